// Exact and visual pairs of a scan.
#include "kit/analysis/Similarity.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <unordered_map>
#include <utility>

namespace kestrava {
namespace {

// Turns a scan's images into ordered pairs of duplicates in two independent ways. Exact pairs come
// from grouping ids by digest and tying each group to its smallest id. Visual pairs come from two
// searches of the band index, one per hash, whose candidates are merged and then scored on both
// hashes. Both results ascend by a, then b: the exact ones through a final sort, the visual ones
// because the merge keeps the candidates' order.
bool pairLess(const SimilarityPair& x, const SimilarityPair& y) {
    return x.a != y.a ? x.a < y.a : x.b < y.b;
}

// set_union needs both lists sorted by this very order. Two candidates with the same a and b count
// as equal, so a pair found through both hashes is scored once.
bool candidateLess(const HashCandidate& x, const HashCandidate& y) {
    return x.a != y.a ? x.a < y.a : x.b < y.b;
}

// Union of two sorted candidate lists, each pair once.
std::vector<HashCandidate> mergedCandidates(const std::vector<HashCandidate>& first,
                                            const std::vector<HashCandidate>& second) {
    std::vector<HashCandidate> merged;
    merged.reserve(first.size() + second.size());
    std::set_union(first.begin(), first.end(), second.begin(), second.end(), std::back_inserter(merged),
                   candidateLess);
    return merged;
}

} // namespace

// Taking the minimum means both hashes must agree: similarities of 98 and 80 score 80, so at a
// threshold of 90 the pair is dropped although one hash alone would have passed it.
double PerceptualSimilarity::score(const PerceptualHashes& x, const PerceptualHashes& y) {
    return std::min(DHash::similarity(x.dHash, y.dHash), DHash::similarity(x.pHash, y.pHash));
}

std::int64_t PerceptualSimilarity::maxBits(double threshold) {
    // The negated comparison also catches NaN, which would otherwise reach the cast to an integer,
    // where it has no defined result.
    if (!(threshold >= 90))
        return 7;
    // Rounded up so that the bound never cuts off a distance the threshold still allows: 90 gives
    // 6.4 and so 7, 97 gives 1.92 and so 2. The inner minimum keeps a threshold above 100 from
    // making the bound negative.
    return static_cast<std::int64_t>(std::ceil((100.0 - std::min(threshold, 100.0)) / 100.0 * 64.0));
}

std::vector<SimilarityPair> PairBuilder::exactPairs(std::span<const ScannedImage> images) {
    std::unordered_map<std::string, std::vector<std::int64_t>> groups;
    for (const ScannedImage& image : images) {
        if (image.sha256)
            groups[*image.sha256].push_back(image.id);
    }
    std::vector<SimilarityPair> pairs;
    for (auto& [digest, ids] : groups) {
        if (ids.size() < 2)
            continue;
        const std::int64_t smallest = *std::min_element(ids.begin(), ids.end());
        // Ids 4, 7 and 9 with one digest give 4-7 and 4-9 but not 7-9.
        for (std::int64_t id : ids) {
            if (id != smallest)
                pairs.emplace_back(smallest, id, 100.0, true);
        }
    }
    // The map yields its groups in no fixed order, so only this sort makes the result repeatable.
    std::sort(pairs.begin(), pairs.end(), pairLess);
    return pairs;
}

std::vector<SimilarityPair> PairBuilder::perceptualPairs(std::span<const ScannedImage> images,
                                                         double threshold,
                                                         const std::unordered_set<std::int64_t>& exclude) {
    std::vector<std::pair<std::int64_t, PerceptualHashes>> taking;
    for (const ScannedImage& image : images) {
        if (image.hashes && !exclude.contains(image.id))
            taking.emplace_back(image.id, *image.hashes);
    }
    if (taking.size() < 2)
        return {};
    const std::int64_t bound = PerceptualSimilarity::maxBits(threshold);

    std::vector<std::pair<std::int64_t, std::uint64_t>> family;
    family.reserve(taking.size());
    for (const auto& [id, h] : taking)
        family.emplace_back(id, h.dHash);
    const auto dCandidates = HashBandIndex(family).candidates(bound, bucketLimit);
    // Reuses the ids and swaps in the other hash by position, so `taking` must not be reordered
    // before this loop.
    for (std::size_t k = 0; k < taking.size(); ++k)
        family[k].second = taking[k].second.pHash;
    const auto pCandidates = HashBandIndex(std::move(family)).candidates(bound, bucketLimit);

    // Hashes by id for the scoring; a repeated id keeps its last hashes, as the index does.
    std::stable_sort(taking.begin(), taking.end(),
                     [](const auto& x, const auto& y) { return x.first < y.first; });
    auto hashesOf = [&taking](std::int64_t id) -> const PerceptualHashes& {
        // Finds the first entry past `id`; the one before it is the last entry with that id. This
        // holds only for ids present in `taking`, as those of the candidates are.
        auto it = std::upper_bound(taking.begin(), taking.end(), id,
                                   [](std::int64_t key, const auto& entry) { return key < entry.first; });
        return std::prev(it)->second;
    };
    std::vector<SimilarityPair> pairs;
    for (const HashCandidate& c : mergedCandidates(dCandidates, pCandidates)) {
        const double score = PerceptualSimilarity::score(hashesOf(c.a), hashesOf(c.b));
        if (score >= threshold)
            pairs.emplace_back(c.a, c.b, score, false);
    }
    return pairs; // already in (a, b) order: the merged candidates are
}

} // namespace kestrava
