// Pairs of duplicates: exact pairs from equal SHA-256 digests and visual pairs
// from the two perceptual hashes, found through the band index so that no scan
// compares every image with every other one.
#pragma once

#include <cstdint>
#include <span>
#include <unordered_set>
#include <vector>

#include "kit/analysis/Hashing.hpp"
#include "kit/records/ScanModels.hpp"

namespace kestrava {

namespace PerceptualSimilarity {

/// The lower of the two hash similarities, in percent (0…100).
double score(const PerceptualHashes& x, const PerceptualHashes& y);

/// Candidate distance bound for a threshold in percent: for 90 and above the
/// ceiling of (100 − min(t, 100)) / 100 × 64, else (also for a threshold that
/// is not a number) 7. 94 gives 4, 100 gives 0.
std::int64_t maxBits(double threshold);

} // namespace PerceptualSimilarity

namespace PairBuilder {

/// Partners per band bucket that each image meets in the visual search.
inline constexpr std::int64_t bucketLimit = 512;

/// For each group of images with one digest, a pair from the smallest id to
/// each other id (score 100, exact). Images without a digest take no part.
/// Sorted by a, then b.
std::vector<SimilarityPair> exactPairs(std::span<const ScannedImage> images);

/// Visual pairs (exact false) of the images that have hashes and are not in
/// `exclude`: candidates in the dHash or the pHash index within
/// `maxBits(threshold)`, kept when their score reaches the threshold (a
/// threshold that is not a number keeps nothing). Sorted by a, then b.
std::vector<SimilarityPair> perceptualPairs(std::span<const ScannedImage> images, double threshold,
                                            const std::unordered_set<std::int64_t>& exclude);

} // namespace PairBuilder
} // namespace kestrava
