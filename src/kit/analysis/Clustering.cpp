// Union-find grouping of the pairs, keeper choice and the cluster order.
#include "kit/analysis/Clustering.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>

#include "kit/base/Text.hpp"
#include "kit/records/QualityScore.hpp"

namespace kestrava::ClusterBuilder {
namespace {

// Disjoint sets over ids without ranks: the root of a pair's first id wins,
// which keeps the grouping a function of the pair order alone.
class UnionFind {
  public:
    // An id seen for the first time becomes its own root, so ids that belong to no image can be
    // passed too. Otherwise one pass climbs to the root and a second hangs every id on the way
    // directly under it: with 3 under 2 under 1, find(3) returns 1 and leaves 3 under 1.
    std::int64_t find(std::int64_t x) {
        auto [it, added] = m_parent.try_emplace(x, x);
        if (added)
            return x;
        std::int64_t root = it->second;
        // Every stored parent is itself a key, because unite only links roots that find has
        // registered, so operator[] inserts nothing here.
        while (m_parent[root] != root)
            root = m_parent[root];
        for (std::int64_t at = x; m_parent[at] != root;) {
            // The old parent has to be read before it is overwritten, or the rest of the path
            // would be lost.
            const std::int64_t next = m_parent[at];
            m_parent[at] = root;
            at = next;
        }
        return root;
    }

    // The pairs (5, 3) and (3, 9) put 3 under 5 and then 9 under 5, since the root of the first id
    // stays root even when its number is larger.
    void unite(std::int64_t a, std::int64_t b) {
        const std::int64_t ra = find(a);
        const std::int64_t rb = find(b);
        if (ra != rb)
            m_parent[rb] = ra;
    }

  private:
    std::unordered_map<std::int64_t, std::int64_t> m_parent;
};

// A NaN total (only possible from broken weights) would break the sort's
// ordering; it sorts as the lowest total instead.
double sortableTotal(const ScannedImage& image) {
    const double total = image.quality.total;
    return std::isnan(total) ? -std::numeric_limits<double>::infinity() : total;
}

// clusterComesFirst tests with != and then >. A NaN differs from everything yet is greater than
// nothing, which would make the order inconsistent; two replaced scores simply tie.
double sortableScore(double score) {
    return std::isnan(score) ? -std::numeric_limits<double>::infinity() : score;
}

// Capture dates of all members, sorted; absent when one has none.
std::optional<std::vector<Date>> dates(std::span<const ScannedImage* const> members) {
    std::vector<Date> result;
    for (const ScannedImage* image : members) {
        if (!image->metadata.captureDate)
            return std::nullopt;
        result.push_back(*image->metadata.captureDate);
    }
    // isBurst takes the first and last entry as the earliest and latest capture.
    std::sort(result.begin(), result.end());
    return result;
}

// The list is taken by value because it is reordered here. With totals 0.9 for id 4 and 0.7 for
// ids 2 and 8, and 8 as keeper, the result is 8, 4, 2.
std::vector<std::int64_t> orderedMembers(std::vector<const ScannedImage*> members, std::int64_t keeper) {
    std::stable_sort(members.begin(), members.end(), [keeper](const ScannedImage* x, const ScannedImage* y) {
        // True when exactly one of the two is the keeper; an image compared with itself falls
        // through and yields false, as the sort requires.
        if ((x->id == keeper) != (y->id == keeper))
            return x->id == keeper;
        const double tx = sortableTotal(*x);
        const double ty = sortableTotal(*y);
        if (tx != ty)
            return tx > ty;
        return x->id < y->id;
    });
    std::vector<std::int64_t> ids;
    for (const ScannedImage* image : members)
        ids.push_back(image->id);
    return ids;
}

DuplicateCluster makeCluster(const std::vector<const ScannedImage*>& members, double bestScore) {
    // The keeper is dereferenced unchecked; clusters() passes groups of at least two images.
    const std::int64_t keeper = *QualityRanker::keeperID(std::span<const ScannedImage* const>(members));
    std::unordered_map<std::string, int> digests;
    bool everyMemberHasDigest = true;
    for (const ScannedImage* image : members) {
        if (image->sha256)
            ++digests[*image->sha256];
        else
            everyMemberHasDigest = false;
    }
    const bool hasExactPair =
        std::any_of(digests.begin(), digests.end(), [](const auto& d) { return d.second >= 2; });
    // Digests A, A, B give an exact pair but no exact cluster, and so do A, A and a member without
    // a digest.
    const bool isExact = hasExactPair && digests.size() == 1 && everyMemberHasDigest;
    // The id 0 is a placeholder that clusters() replaces once the final order is known.
    return DuplicateCluster(0, orderedMembers(members, keeper), keeper, bestScore, isExact, hasExactPair,
                            isBurst(std::span<const ScannedImage* const>(members)));
}

bool clusterComesFirst(const DuplicateCluster& x, const DuplicateCluster& y) {
    if (x.members.size() != y.members.size())
        return x.members.size() > y.members.size();
    const double sx = sortableScore(x.bestScore);
    const double sy = sortableScore(y.bestScore);
    if (sx != sy)
        return sx > sy;
    // Groups share no members, so their smallest ids differ and this last step leaves no ties.
    return *std::min_element(x.members.begin(), x.members.end()) <
           *std::min_element(y.members.begin(), y.members.end());
}

} // namespace

bool isBurst(std::span<const ScannedImage* const> members) {
    if (members.size() < 3)
        return false;
    std::set<std::string> models;
    for (const ScannedImage* image : members) {
        // Normalising to NFC lets differently composed spellings of one model name count as the
        // same entry in the set.
        if (image->metadata.cameraModel)
            models.insert(Text::nfc(*image->metadata.cameraModel));
    }
    if (models.size() != 1)
        return false;
    const auto sorted = dates(members);
    if (!sorted || sorted->empty())
        return false;
    // The limit is inclusive: captures at 12.0, 13.5 and 15.0 seconds are a burst, with the last
    // at 15.1 they are not.
    return std::chrono::duration<double>(sorted->back() - sorted->front()).count() <= 3.0;
}

bool isBurst(std::span<const ScannedImage> members) {
    std::vector<const ScannedImage*> pointers;
    for (const ScannedImage& image : members)
        pointers.push_back(&image);
    return isBurst(std::span<const ScannedImage* const>(pointers));
}

std::vector<DuplicateCluster> clusters(std::span<const ScannedImage> images,
                                       std::span<const SimilarityPair> pairs) {
    if (pairs.empty())
        return {};
    UnionFind sets;
    for (const ScannedImage& image : images)
        sets.find(image.id);
    for (const SimilarityPair& pair : pairs)
        sets.unite(pair.a, pair.b);

    // Groups keep the order of `images`.
    std::unordered_map<std::int64_t, std::size_t> groupOfRoot;
    std::vector<std::vector<const ScannedImage*>> groups;
    std::vector<std::int64_t> groupRoots;
    for (const ScannedImage& image : images) {
        const std::int64_t root = sets.find(image.id);
        // A new root receives the index of the group appended just below, so groups and groupRoots
        // stay parallel.
        auto [it, added] = groupOfRoot.try_emplace(root, groups.size());
        if (added) {
            groups.emplace_back();
            groupRoots.push_back(root);
        }
        groups[it->second].push_back(&image);
    }
    std::unordered_map<std::int64_t, double> bestScore;
    for (const SimilarityPair& pair : pairs) {
        // Both ids of a pair share one root by now, so looking up pair.a is enough.
        double& best = bestScore.try_emplace(sets.find(pair.a), 0.0).first->second;
        // std::max returns its first argument when the comparison fails, so a NaN score leaves the
        // best value untouched.
        best = std::max(best, pair.score);
    }

    std::vector<DuplicateCluster> result;
    for (std::size_t g = 0; g < groups.size(); ++g) {
        // A group of one is an image without a partner, or one linked only to ids that are not
        // images.
        if (groups[g].size() < 2)
            continue;
        result.push_back(makeCluster(groups[g], bestScore[groupRoots[g]]));
    }
    std::stable_sort(result.begin(), result.end(), clusterComesFirst);
    // Ids are positions, so they can be given only after sorting.
    for (std::size_t i = 0; i < result.size(); ++i)
        result[i].id = static_cast<std::int64_t>(i);
    return result;
}

} // namespace kestrava::ClusterBuilder
