// The band index over 64-bit hashes: buckets by each byte, and the candidate
// pairs within a distance, searched on up to eight threads.
#include "kit/analysis/Hashing.hpp"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <thread>
#include <vector>

namespace kestrava {

namespace {

// Band 0 is the lowest byte: for 0xA1B2, band 0 gives 0xB2 and band 1 gives 0xA1.
int byteOf(std::uint64_t hash, int band) {
    return static_cast<int>((hash >> (8 * band)) & 0xFF);
}

// Bit i set when byte i of both hashes agrees.
unsigned sharedBands(std::uint64_t a, std::uint64_t b) {
    const std::uint64_t x = a ^ b;
    unsigned mask = 0;
    for (int band = 0; band < 8; ++band) {
        // A zero byte in the XOR means agreement. 0x1234 and 0x1299 differ in byte 0 alone, so the
        // mask is 0xFE.
        if (((x >> (8 * band)) & 0xFF) == 0)
            mask |= 1u << band;
    }
    return mask;
}

// The first bucketLimit positions of every bucket with their hashes side by
// side, so the inner loop reads memory in order.
struct BucketHeads {
    // Bucket k of a band spans offsets[k] up to but excluding offsets[k + 1]; the 257th entry
    // closes bucket 255.
    std::array<std::array<std::uint32_t, 257>, 8> offsets{};
    std::array<std::vector<std::uint32_t>, 8> positions;
    std::array<std::vector<std::uint64_t>, 8> hashes;
    // Bit b: the position is among the heads of its band-b bucket.
    std::vector<std::uint8_t> headBands;
};

// Holds references, so the index and the heads must outlive it. The worker threads share it and
// only read.
struct CandidateSearch {
    const std::vector<std::uint64_t>& hashes;
    const std::vector<std::int64_t>& ids;
    const BucketHeads& heads;
    std::int64_t maxDistance;
};

// Partners of one position within the bound. The distance test comes first;
// a partner is dropped when it was met in an earlier band, or when the pair is
// also reached from the partner's side (the partner's scan, the smaller id,
// already reported it).
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__SANITIZE_THREAD__) &&                             \
    !defined(__SANITIZE_ADDRESS__)
__attribute__((target_clones("popcnt", "default")))
#endif
void searchRange(const CandidateSearch& s, std::uint32_t begin, std::uint32_t end, std::vector<std::uint32_t>& seen,
                 std::vector<HashCandidate>& out) {
    for (std::uint32_t i = begin; i < end; ++i) {
        const std::uint64_t h = s.hashes[i];
        // The stamp differs for each position and is never the initial 0, so seen needs no
        // clearing between positions.
        const std::uint32_t stamp = i + 1;
        for (int band = 0; band < 8; ++band) {
            const int key = byteOf(h, band);
            const std::uint32_t from = s.heads.offsets[band][key];
            const std::uint32_t to = s.heads.offsets[band][key + 1];
            const std::uint64_t* partnerHashes = s.heads.hashes[band].data();
            for (std::uint32_t j = from; j < to; ++j) {
                // The set bits of the XOR are the Hamming distance, which is the same in whichever
                // band the partner turns up.
                const std::int64_t d = __builtin_popcountll(h ^ partnerHashes[j]);
                if (d > s.maxDistance)
                    continue;
                const std::uint32_t p = s.heads.positions[band][j];
                if (p == i || seen[p] == stamp)
                    continue;
                seen[p] = stamp;
                // Positions follow ascending ids, so the smaller position goes first and every
                // pair has a < b.
                if (p > i) {
                    out.push_back({s.ids[i], s.ids[p], d});
                } else if ((sharedBands(h, s.hashes[p]) & s.heads.headBands[i]) == 0) {
                    // Reached when i is no head in any band it shares with p, so p's scan could
                    // not meet it. With a limit of 2 and a bucket of positions 0, 1 and 5, the
                    // scan of 0 meets only 1; the scan of 5 has to report (0, 5) and (1, 5).
                    out.push_back({s.ids[p], s.ids[i], d});
                }
            }
        }
    }
}

// Copies the start of each bucket and builds new offsets for the shortened lists, so the offsets
// passed in do not fit the result.
BucketHeads makeHeads(const std::array<std::array<std::uint32_t, 257>, 8>& offsets,
                      const std::array<std::vector<std::uint32_t>, 8>& members,
                      const std::vector<std::uint64_t>& hashes, std::uint32_t limit) {
    BucketHeads heads;
    heads.headBands.assign(hashes.size(), 0);
    for (int band = 0; band < 8; ++band) {
        auto& positions = heads.positions[band];
        auto& headHashes = heads.hashes[band];
        for (int key = 0; key < 256; ++key) {
            heads.offsets[band][key] = static_cast<std::uint32_t>(positions.size());
            const std::uint32_t from = offsets[band][key];
            const std::uint32_t to = std::min(offsets[band][key + 1], from + limit);
            for (std::uint32_t j = from; j < to; ++j) {
                const std::uint32_t p = members[band][j];
                positions.push_back(p);
                headHashes.push_back(hashes[p]);
                // One position can be a head in several bands, hence the OR.
                heads.headBands[p] |= static_cast<std::uint8_t>(1u << band);
            }
        }
        heads.offsets[band][256] = static_cast<std::uint32_t>(positions.size());
    }
    return heads;
}

} // namespace

HashBandIndex::HashBandIndex(std::vector<std::pair<std::int64_t, std::uint64_t>> entries) {
    // Stability keeps entries of one id in input order, which the duplicate rule below depends on:
    // (7, A), (3, B), (7, C) becomes ids 3, 7 with hashes B, C.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const auto& x, const auto& y) { return x.first < y.first; });
    m_ids.reserve(entries.size());
    m_hashes.reserve(entries.size());
    for (std::size_t k = 0; k < entries.size(); ++k) {
        if (k + 1 < entries.size() && entries[k + 1].first == entries[k].first)
            continue; // a later entry for the same id wins
        assert(entries[k].first >= 0 && entries[k].first <= 0xFFFFFFFFll &&
               "image id outside 0 ... 2^32 - 1");
        m_ids.push_back(entries[k].first);
        m_hashes.push_back(entries[k].second);
    }
    // Counting sort per band; positions go in ascending, so buckets list ids ascending.
    const auto n = static_cast<std::uint32_t>(m_ids.size());
    for (int band = 0; band < 8; ++band) {
        std::array<std::uint32_t, 257> counts{};
        // Counting one slot higher lets the running sum yield bucket starts. Bytes 2, 0, 2 give
        // offsets 0, 1, 1, 3: key 0 holds one position, key 1 none, key 2 two.
        for (std::uint64_t h : m_hashes)
            ++counts[byteOf(h, band) + 1];
        for (int key = 0; key < 256; ++key)
            counts[key + 1] += counts[key];
        m_offsets[band] = counts;
        std::vector<std::uint32_t> members(n);
        // Placing a position advances its bucket's cursor, so this works on a copy and the stored
        // offsets stay bucket starts.
        std::array<std::uint32_t, 257> next = counts;
        for (std::uint32_t i = 0; i < n; ++i)
            members[next[byteOf(m_hashes[i], band)]++] = i;
        m_members[band] = std::move(members);
    }
}

// Lists the whole bucket, without the limit that candidates applies; a band outside 0 to 7 gives
// an empty list.
std::vector<std::int64_t> HashBandIndex::bucket(int band, std::uint8_t key) const {
    std::vector<std::int64_t> result;
    if (band < 0 || band > 7)
        return result;
    for (std::uint32_t j = m_offsets[band][key]; j < m_offsets[band][key + 1]; ++j)
        result.push_back(m_ids[m_members[band][j]]);
    return result;
}

// A pair must share at least one byte to be found. Up to distance 7 that is certain, as seven
// differing bits cannot touch all eight bytes; farther pairs may go unseen. The bucket limit can
// drop more.
std::vector<HashCandidate> HashBandIndex::candidates(std::int64_t maxDistance,
                                                     std::int64_t bucketLimit) const {
    const auto n = static_cast<std::uint32_t>(m_ids.size());
    if (n < 2 || bucketLimit <= 0 || maxDistance < 0)
        return {};
    // Capping at n before the cast keeps a huge limit from being cut off in 32 bits.
    const auto limit = static_cast<std::uint32_t>(std::min<std::int64_t>(bucketLimit, n));
    const BucketHeads heads = makeHeads(m_offsets, m_members, m_hashes, limit);
    const CandidateSearch search{m_hashes, m_ids, heads, maxDistance};

    constexpr std::uint32_t chunk = 4096;
    const std::uint32_t chunkCount = (n + chunk - 1) / chunk;
    // Each chunk writes to its own list, so the threads need no lock.
    std::vector<std::vector<HashCandidate>> found(chunkCount);
    std::atomic<std::uint32_t> nextChunk{0};
    auto work = [&] {
        // Each worker has its own marks and keeps them across chunks, since stamps do not repeat.
        std::vector<std::uint32_t> seen(n, 0);
        for (std::uint32_t c = nextChunk++; c < chunkCount; c = nextChunk++)
            searchRange(search, c * chunk, std::min(n, (c + 1) * chunk), seen, found[c]);
    };
    // 10000 hashes make three chunks, so at most three threads run; an unknown core count of 0
    // counts as one.
    const unsigned threads = std::min({8u, std::max(1u, std::thread::hardware_concurrency()), chunkCount});
    if (threads <= 1) {
        work();
    } else {
        // Leaving this block joins the threads, so all lists are complete before they are merged.
        std::vector<std::jthread> pool;
        for (unsigned t = 0; t < threads; ++t)
            pool.emplace_back(work);
    }

    std::vector<HashCandidate> result;
    std::size_t total = 0;
    for (const auto& part : found)
        total += part.size();
    result.reserve(total);
    for (const auto& part : found)
        result.insert(result.end(), part.begin(), part.end());
    // Pairs reported from the larger side arrive out of order; sorting by both ids makes the
    // result independent of the thread count.
    std::sort(result.begin(), result.end(), [](const HashCandidate& x, const HashCandidate& y) {
        return x.a != y.a ? x.a < y.a : x.b < y.b;
    });
    return result;
}

} // namespace kestrava
