// The hash band index against the literal search, perceptual scores and limits, and the pair builder.
#include "kit/analysis/Hashing.hpp"
#include "kit/analysis/Similarity.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>

using namespace kestrava;

namespace {

using Entries = std::vector<std::pair<std::int64_t, std::uint64_t>>;

// The band search written out literally: ordered maps, one examined set per
// id across its bands, the mark set before the distance test, a global key set.
std::vector<HashCandidate> referenceCandidates(const Entries& entries, std::int64_t maxDistance,
                                               std::int64_t limit) {
    // The ordered map hands out ids in ascending order, so each bucket filled from it below lists
    // its ids ascending too. That order decides which ids survive the limit.
    std::map<std::int64_t, std::uint64_t> hashes(entries.begin(), entries.end());
    std::array<std::map<int, std::vector<std::int64_t>>, 8> bands;
    for (const auto& [id, h] : hashes)
        for (int i = 0; i < 8; ++i)
            bands[i][static_cast<int>((h >> (8 * i)) & 0xFF)].push_back(id);
    std::set<std::pair<std::int64_t, std::int64_t>> keys;
    std::vector<HashCandidate> result;
    for (const auto& [id, h] : hashes) {
        std::set<std::int64_t> examined;
        for (int i = 0; i < 8; ++i) {
            const auto& bucket = bands[i][static_cast<int>((h >> (8 * i)) & 0xFF)];
            // Only the first `limit` ids of a bucket are looked at, which are its smallest. The id
            // doing the search counts towards them if it is among them.
            const auto count = std::min<std::int64_t>(static_cast<std::int64_t>(bucket.size()), limit);
            for (std::int64_t k = 0; k < count; ++k) {
                const std::int64_t p = bucket[static_cast<std::size_t>(k)];
                if (p == id || !examined.insert(p).second)
                    continue;
                const std::int64_t d = DHash::hamming(h, hashes[p]);
                if (d > maxDistance)
                    continue;
                // A pair can turn up from both of its ends, so the key puts the smaller id first.
                // With a cut bucket one end may be the only way in: for ids 1, 4, 7 and limit 1, 4
                // finds 1 but 1 does not find 4.
                if (keys.insert({std::min(id, p), std::max(id, p)}).second)
                    result.push_back({std::min(id, p), std::max(id, p), d});
            }
        }
    }
    std::sort(result.begin(), result.end(),
              [](auto& x, auto& y) { return x.a != y.a ? x.a < y.a : x.b < y.b; });
    return result;
}

std::vector<HashCandidate> bruteForce(const Entries& entries, std::int64_t maxDistance) {
    std::vector<HashCandidate> result;
    // With distinct ids, `i < j` takes each unordered pair once and leaves out an entry paired
    // with itself.
    for (const auto& [i, hi] : entries)
        for (const auto& [j, hj] : entries)
            if (i < j && DHash::hamming(hi, hj) <= maxDistance)
                result.push_back({i, j, DHash::hamming(hi, hj)});
    std::sort(result.begin(), result.end(),
              [](auto& x, auto& y) { return x.a != y.a ? x.a < y.a : x.b < y.b; });
    return result;
}

// Families of near copies: a few random centres, each copy a handful of bit
// flips away, ids shuffled so that the input order means nothing.
Entries clusteredHashes(std::size_t count, std::size_t centres, int maxFlips, unsigned seed) {
    std::mt19937_64 rng(seed);
    std::vector<std::uint64_t> centre(centres);
    for (auto& c : centre)
        c = rng();
    std::vector<std::int64_t> ids(count);
    // Ids run 1, 4, 7 and so on: distinct, but with gaps, so that an id cannot pass for a position
    // in the list.
    for (std::size_t i = 0; i < count; ++i)
        ids[i] = static_cast<std::int64_t>(i * 3 + 1);
    std::shuffle(ids.begin(), ids.end(), rng);
    Entries entries;
    for (std::size_t i = 0; i < count; ++i) {
        std::uint64_t h = centre[rng() % centres];
        // Draws 0 to maxFlips inclusive. The same bit may be drawn twice and cancel out, so
        // maxFlips is an upper bound on the distance from the centre, and two copies of one centre
        // differ in at most twice as many bits.
        const int flips = static_cast<int>(rng() % static_cast<unsigned>(maxFlips + 1));
        for (int f = 0; f < flips; ++f)
            h ^= std::uint64_t{1} << (rng() % 64);
        entries.push_back({ids[i], h});
    }
    return entries;
}

} // namespace

TEST(HashBandIndex, EqualsBruteForceWhileBucketsStayUnderTheLimit) {
    // 3000 hashes over 256 byte values make about 12 ids per bucket on average, far below the
    // limit of 512 used here.
    const Entries entries = clusteredHashes(3000, 400, 5, 7);
    const HashBandIndex index(entries);
    // 7 is the largest distance at which the bands miss nothing: seven flipped bits touch at most
    // seven of the eight bytes, so one byte still agrees. Eight flips, one in each byte, would
    // leave no shared bucket.
    for (std::int64_t maxDistance : {0, 4, 7}) {
        const auto found = index.candidates(maxDistance, 512);
        EXPECT_EQ(found, bruteForce(entries, maxDistance)) << maxDistance;
        // Two empty lists would also be equal, so the comparison above needs this to mean
        // something.
        EXPECT_FALSE(found.empty());
    }
}

TEST(HashBandIndex, HonoursTheBucketLimitLikeTheLiteralSearch) {
    // Few centres and a small limit: most buckets overflow.
    const Entries entries = clusteredHashes(6000, 30, 6, 11);
    const HashBandIndex index(entries);
    for (std::int64_t limit : {1, 7, 64}) {
        const auto found = index.candidates(7, limit);
        EXPECT_EQ(found, referenceCandidates(entries, 7, limit)) << limit;
        // Strictly fewer pairs than brute force shows that the limit really cut something off.
        EXPECT_LT(found.size(), bruteForce(entries, 7).size()) << limit;
    }
}

TEST(HashBandIndex, SixHundredIdenticalHashes) {
    Entries entries;
    // Ids go in from 599 down to 0, so the ascending order expected below has to come from the
    // index.
    for (std::int64_t id = 599; id >= 0; --id)
        entries.push_back({id, 0xDEADBEEFCAFEF00Dull});
    const HashBandIndex index(entries);
    const auto found = index.candidates(0, 512);
    // The first 512 ids pair among themselves, 512 * 511 / 2 = 130,816, and the 88 later ids each
    // find those 512, another 45,056. Together that is 175,872.
    EXPECT_EQ(found.size(), 175'872u);
    // Two ids from 512 up never meet, because neither is within the first 512 of a bucket.
    EXPECT_TRUE(std::none_of(found.begin(), found.end(), [](const HashCandidate& c) { return c.a >= 512; }));
    EXPECT_TRUE(std::is_sorted(found.begin(), found.end(),
                               [](auto& x, auto& y) { return x.a != y.a ? x.a < y.a : x.b < y.b; }));
    EXPECT_TRUE(index.candidates(0, 0).empty());
    // Band 3 is bits 24 to 31, which hold 0xCA in this hash. The bucket itself is not cut; the
    // limit applies only to a search.
    EXPECT_EQ(index.bucket(3, 0xCA).size(), 600u);
    EXPECT_EQ(index.bucket(3, 0xCA).front(), 0);
}

namespace {} // namespace

TEST(PerceptualSimilarity, MaxBitsTable) {
    struct Row {
        double threshold;
        std::int64_t bound;
    };
    // The rows follow 64 * (100 - threshold) / 100 rounded up and held between 0 and 7. For 92
    // that is 5.12, so 6, although six differing bits score only 90.625: the bound preselects, and
    // the score decides. NaN gets the widest bound.
    for (const Row& r :
         {Row{90, 7}, Row{90.5, 7}, Row{91, 6}, Row{92, 6}, Row{92.5, 5}, Row{93.5, 5}, Row{94, 4},
          Row{95, 4}, Row{95.5, 3}, Row{96.5, 3}, Row{97, 2}, Row{98, 2}, Row{98.5, 1}, Row{99.5, 1},
          Row{100, 0}, Row{101, 0}, Row{85, 7}, Row{std::nan(""), 7}})
        EXPECT_EQ(PerceptualSimilarity::maxBits(r.threshold), r.bound) << r.threshold;
}

TEST(PerceptualSimilarity, ScoreIsTheLowerSimilarity) {
    // Five of 64 bits differ in both hashes: 100 * 59 / 64 = 92.1875, which a double holds
    // exactly, so plain equality works.
    EXPECT_EQ(PerceptualSimilarity::score({0, 0}, {0x1F, 0x1F}), 92.1875);
    // Three bits would give 95.3125 and six give 90.625; the lower one counts.
    EXPECT_EQ(PerceptualSimilarity::score({0, 0}, {0x7, 0x3F}), 90.625);
    EXPECT_EQ(PerceptualSimilarity::score({5, 9}, {5, 9}), 100.0);
}

TEST(PairBuilder, ExactPairsAreStarsFromTheSmallestId) {
    const std::vector<ScannedImage> images{{.id = 9, .sha256 = "x"},
                                           {.id = 2, .sha256 = "x"},
                                           {.id = 4, .sha256 = "y"},
                                           {.id = 5, .sha256 = "x"},
                                           {.id = 7},
                                           {.id = 8}};
    // Three equal files give two pairs, 2-5 and 2-9, but not 5-9. Images 7 and 8 carry no checksum
    // and must not match each other for that.
    const auto pairs = PairBuilder::exactPairs(images);
    ASSERT_EQ(pairs.size(), 2u);
    EXPECT_EQ(pairs[0], SimilarityPair(2, 5, 100.0, true));
    EXPECT_EQ(pairs[1], SimilarityPair(2, 9, 100.0, true));
}

TEST(PairBuilder, ThresholdBoundaryAndExclusions) {
    const PerceptualHashes base{0xF0F0F0F0F0F0F0F0ull, 0x0F0F0F0F0F0F0F0Full};
    // Flips the lowest d1 and d2 bits, so the distances to `base` are exactly d1 and d2.
    auto flipped = [&](int d1, int d2) {
        return PerceptualHashes{base.dHash ^ ((std::uint64_t{1} << d1) - 1),
                                base.pHash ^ ((std::uint64_t{1} << d2) - 1)};
    };
    // 1 and 2: distances 5 and 5; 1 and 3: 3 and 6; 1 and 4: identical but 4 excluded; 5 has no hashes.
    const PerceptualHashes far{base.dHash ^ (0x7ull << 40), base.pHash ^ (0x3Full << 40)};
    const std::vector<ScannedImage> images{{.id = 3, .hashes = far},
                                           {.id = 1, .hashes = base},
                                           {.id = 2, .hashes = flipped(5, 5)},
                                           {.id = 4, .hashes = base},
                                           {.id = 5}};
    // Image 3 comes within the bound of 6 for threshold 92, but its 6 pHash bits score 90.625 and
    // drop it.
    const auto pairs = PairBuilder::perceptualPairs(images, 92, {4});
    ASSERT_EQ(pairs.size(), 1u);
    EXPECT_EQ(pairs[0], SimilarityPair(1, 2, 92.1875, false));

    const std::vector<ScannedImage> boundary{{.id = 0, .hashes = base}, {.id = 1, .hashes = flipped(5, 0)}};
    // The score equals the threshold here, and that is enough.
    EXPECT_EQ(PairBuilder::perceptualPairs(boundary, 92.1875, {}).size(), 1u);
    // `maxBits` turns NaN into 7, yet no score is at least NaN, so no pair comes out.
    EXPECT_TRUE(PairBuilder::perceptualPairs(boundary, std::nan(""), {}).empty());
    EXPECT_TRUE(PairBuilder::perceptualPairs(std::span(boundary).first(1), 90, {}).empty());
    const std::vector<ScannedImage> same{{.id = 7, .hashes = base}, {.id = 3, .hashes = base}};
    EXPECT_EQ(PairBuilder::perceptualPairs(same, 100, {}), std::vector{SimilarityPair(3, 7, 100.0, false)});
}

TEST(PairBuilder, PerceptualPairsEqualAllPairsReference) {
    const Entries d = clusteredHashes(2500, 300, 6, 3);
    std::mt19937_64 rng(5);
    std::vector<ScannedImage> images;
    for (const auto& [id, h] : d) {
        // pHash close to a function of the dHash so that pairs agree in both, with noise.
        std::uint64_t p = h * 0x9E3779B97F4A7C15ull;
        // About a third of the images get one pHash bit flipped, so two copies with the same dHash
        // can score 98.4375 instead of 100.
        if (rng() % 3 == 0)
            p ^= std::uint64_t{1} << (rng() % 64);
        images.push_back({.id = id, .hashes = PerceptualHashes{h, p}});
    }
    for (double threshold : {90.0, 92.0, 94.0, 100.0}) {
        std::vector<SimilarityPair> expected;
        const std::int64_t bound = PerceptualSimilarity::maxBits(threshold);
        for (const auto& x : images)
            for (const auto& y : images) {
                if (x.id >= y.id)
                    continue;
                // One close hash makes a candidate, but the score takes the worse one: distances
                // of 5 and 30 bits pass here and then fail with 53.125.
                const bool candidate = DHash::hamming(x.hashes->dHash, y.hashes->dHash) <= bound ||
                                       DHash::hamming(x.hashes->pHash, y.hashes->pHash) <= bound;
                const double score = PerceptualSimilarity::score(*x.hashes, *y.hashes);
                if (candidate && score >= threshold)
                    expected.emplace_back(x.id, y.id, score, false);
            }
        std::sort(expected.begin(), expected.end(),
                  [](auto& x, auto& y) { return x.a != y.a ? x.a < y.a : x.b < y.b; });
        EXPECT_EQ(PairBuilder::perceptualPairs(images, threshold, {}), expected) << threshold;
        // Keeps the comparison from passing on two empty lists, also at 100, where both hashes
        // must be identical.
        EXPECT_FALSE(expected.empty()) << threshold;
    }
}
