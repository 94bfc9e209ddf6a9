/*
 * Checks the candidate search of HashBandIndex against two simpler searches. Random clusters of
 * hashes go into the index and into either a comparison of all pairs, which is exact, or a literal
 * band search, which also reproduces the loss caused by a bucket limit. All searches return pairs
 * with the smaller id first, sorted by both ids, so whole lists can be compared. The seeds are
 * fixed, which keeps the input the same on each run with the same library.
 */
#include "kit/Hashing.hpp"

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
std::vector<HashCandidate> referenceCandidates(const Entries& entries, std::int64_t maxDistance, std::int64_t limit) {
    std::map<std::int64_t, std::uint64_t> hashes(entries.begin(), entries.end());
    std::array<std::map<int, std::vector<std::int64_t>>, 8> bands;
    // Walking the map in id order leaves every bucket sorted by id, so the limit below keeps the
    // smallest ids.
    for (const auto& [id, h] : hashes)
        for (int i = 0; i < 8; ++i)
            bands[i][static_cast<int>((h >> (8 * i)) & 0xFF)].push_back(id);
    std::set<std::pair<std::int64_t, std::int64_t>> keys;
    std::vector<HashCandidate> result;
    for (const auto& [id, h] : hashes) {
        std::set<std::int64_t> examined;
        for (int i = 0; i < 8; ++i) {
            const auto& bucket = bands[i][static_cast<int>((h >> (8 * i)) & 0xFF)];
            // The limit cuts only the partners that are looked at. An id beyond the cut still
            // searches the first ones of its bucket.
            const auto count = std::min<std::int64_t>(static_cast<std::int64_t>(bucket.size()), limit);
            for (std::int64_t k = 0; k < count; ++k) {
                const std::int64_t p = bucket[static_cast<std::size_t>(k)];
                if (p == id || !examined.insert(p).second)
                    continue;
                const std::int64_t d = DHash::hamming(h, hashes[p]);
                if (d > maxDistance)
                    continue;
                // A pair can turn up from both of its ends; the ordered key lets it in once.
                if (keys.insert({std::min(id, p), std::max(id, p)}).second)
                    result.push_back({std::min(id, p), std::max(id, p), d});
            }
        }
    }
    std::sort(result.begin(), result.end(), [](auto& x, auto& y) { return x.a != y.a ? x.a < y.a : x.b < y.b; });
    return result;
}

std::vector<HashCandidate> bruteForce(const Entries& entries, std::int64_t maxDistance) {
    std::vector<HashCandidate> result;
    for (const auto& [i, hi] : entries)
        for (const auto& [j, hj] : entries)
            if (i < j && DHash::hamming(hi, hj) <= maxDistance)
                result.push_back({i, j, DHash::hamming(hi, hj)});
    std::sort(result.begin(), result.end(), [](auto& x, auto& y) { return x.a != y.a ? x.a < y.a : x.b < y.b; });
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
    // The ids run 1, 4, 7 and so on: unique, but with gaps, so an id mistaken for a position shows
    // up.
    for (std::size_t i = 0; i < count; ++i)
        ids[i] = static_cast<std::int64_t>(i * 3 + 1);
    std::shuffle(ids.begin(), ids.end(), rng);
    Entries entries;
    for (std::size_t i = 0; i < count; ++i) {
        std::uint64_t h = centre[rng() % centres];
        const int flips = static_cast<int>(rng() % static_cast<unsigned>(maxFlips + 1));
        // The same bit may be drawn twice and flip back, so a copy is at most maxFlips away from
        // its centre, and two copies of one centre at most twice that.
        for (int f = 0; f < flips; ++f)
            h ^= std::uint64_t{1} << (rng() % 64);
        entries.push_back({ids[i], h});
    }
    return entries;
}

} // namespace

TEST(HashBandIndex, EqualsBruteForceWhileBucketsStayUnderTheLimit) {
    const Entries entries = clusteredHashes(3000, 400, 5, 7);
    const HashBandIndex index(entries);
    // Up to 7 differing bits touch at most 7 of the 8 bands, so one band is equal and the pair
    // shares a bucket. From 8 on, a pair could differ in every band, and the index would no longer
    // have to match the full comparison.
    for (std::int64_t maxDistance : {0, 4, 7}) {
        const auto found = index.candidates(maxDistance, 512);
        EXPECT_EQ(found, bruteForce(entries, maxDistance)) << maxDistance;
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
        // Proves that the limit really dropped pairs; otherwise the comparison above would say
        // nothing about it.
        EXPECT_LT(found.size(), bruteForce(entries, 7).size()) << limit;
    }
}

TEST(HashBandIndex, SixHundredIdenticalHashes) {
    Entries entries;
    for (std::int64_t id = 599; id >= 0; --id)
        entries.push_back({id, 0xDEADBEEFCAFEF00Dull});
    const HashBandIndex index(entries);
    const auto found = index.candidates(0, 512);
    // Every id meets the 512 smallest: 512 * 511 / 2 = 130816 pairs among those, plus 88 * 512 =
    // 45056 with the remaining 88 ids, together 175872.
    EXPECT_EQ(found.size(), 175'872u);
    EXPECT_TRUE(std::none_of(found.begin(), found.end(), [](const HashCandidate& c) { return c.a >= 512; }));
    EXPECT_TRUE(std::is_sorted(found.begin(), found.end(),
                               [](auto& x, auto& y) { return x.a != y.a ? x.a < y.a : x.b < y.b; }));
    EXPECT_TRUE(index.candidates(0, 0).empty());
    // Band 3 is the fourth byte from the low end, 0xCA here. The bucket itself is not cut by a
    // limit, and it is sorted although the ids went in from high to low.
    EXPECT_EQ(index.bucket(3, 0xCA).size(), 600u);
    EXPECT_EQ(index.bucket(3, 0xCA).front(), 0);
}
