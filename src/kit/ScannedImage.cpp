// The scanned image's constructor and hash, kept apart from the other scan
// records because they need the quality ranker and the metadata record.
#include "kit/ScanModels.hpp"

#include <functional>

namespace kestrava {

namespace {
// The result depends on the order of the calls, so the same tags in another order normally give
// another hash.
void combine(std::size_t& seed, std::size_t value) {
    seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

// An absent value gives 0, while a present one whose own hash is 0 gives 1, so the two stay apart.
template <class T> std::size_t hashOptional(const std::optional<T>& v) {
    return v ? std::hash<T>()(*v) * 3 + 1 : 0;
}
} // namespace

// Without a given quality the score is computed with the standard weights. It reads this->metadata
// because the parameter of that name has been moved from, so metadata must be declared before
// quality in the class.
ScannedImage::ScannedImage(std::int64_t id, std::string url, std::string sourceRoot, std::string relativePath,
                           ImageMetadata metadata, std::optional<std::string> sha256,
                           std::optional<PerceptualHashes> hashes, std::optional<double> sharpness,
                           std::optional<double> faceQuality, std::optional<ImageCategory> category,
                           std::vector<std::string> tags, std::vector<SidecarAttachment> sidecarAttachments,
                           std::optional<QualityScore> quality, std::vector<ScanNote> notes)
    : id(id), url(std::move(url)), sourceRoot(std::move(sourceRoot)), relativePath(std::move(relativePath)),
      metadata(std::move(metadata)), sha256(std::move(sha256)), hashes(hashes), sharpness(sharpness),
      faceQuality(faceQuality), category(category), tags(std::move(tags)),
      sidecarAttachments(std::move(sidecarAttachments)),
      quality(quality ? *quality : QualityRanker::score(this->metadata, QualityWeights::standard)),
      notes(std::move(notes)) {}

// Only total and megapixels of the quality are mixed in, so images that differ just in its other
// fields share a hash. Equal hashes therefore do not prove equal images.
std::size_t hashValue(const ScannedImage& image) {
    std::size_t seed = std::hash<std::int64_t>()(image.id);
    combine(seed, std::hash<std::string>()(image.url));
    combine(seed, std::hash<std::string>()(image.sourceRoot));
    combine(seed, std::hash<std::string>()(image.relativePath));
    combine(seed, hashValue(image.metadata));
    combine(seed, hashOptional(image.sha256));
    combine(seed, hashOptional(image.hashes));
    combine(seed, hashOptional(image.sharpness));
    combine(seed, hashOptional(image.faceQuality));
    // The added 1 keeps a category with value 0 distinct from no category.
    combine(seed, image.category ? image.category->value + 1u : 0u);
    for (const std::string& t : image.tags)
        combine(seed, std::hash<std::string>()(t));
    for (const SidecarAttachment& s : image.sidecarAttachments)
        combine(seed, hashValue(s));
    combine(seed, std::hash<double>()(image.quality.total));
    combine(seed, std::hash<double>()(image.quality.megapixels));
    for (ScanNote n : image.notes)
        combine(seed, n.value + 1u);
    return seed;
}

} // namespace kestrava
