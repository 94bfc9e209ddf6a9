// Duplicate clusters: the connected groups of images that the similarity pairs
// link, each with its keeper (the best copy), its members in display order and
// a few flags. Pure functions, safe on any thread.
#pragma once

#include <span>
#include <vector>

#include "kit/records/ScanModels.hpp"

namespace kestrava::ClusterBuilder {

/// Groups the images that the pairs link, directly or through other ids (an id
/// that is no image still links, but never becomes a member). Every cluster
/// has two or more members, keeper first, then by descending quality total
/// (a total that is not a number counts as the lowest), then ascending id.
/// Clusters come larger first, then by higher best pair score, then by smaller
/// smallest member id; `id` is the position. The same images and pairs give
/// the same clusters in the same order whatever the qualities; only keepers
/// and member order follow them. No pairs give no clusters. Image ids must be
/// unique.
std::vector<DuplicateCluster> clusters(std::span<const ScannedImage> images,
                                       std::span<const SimilarityPair> pairs);

/// Three or more images of one camera model (images without a model do not
/// count against it, but one must have it), all with capture dates no more
/// than 3 seconds apart.
bool isBurst(std::span<const ScannedImage* const> members);
bool isBurst(std::span<const ScannedImage> members);

} // namespace kestrava::ClusterBuilder
