// The quality ranker: score of one image, the pairwise order of two scores
// and the keeper choice of a group.
#include "kit/records/QualityScore.hpp"

#include "kit/records/ScanModels.hpp"

#include <cmath>

namespace kestrava::QualityRanker {

namespace {
// log2(25): 24 megapixels or more give the full resolution fraction.
constexpr double kLog2Of25 = 4.643856189774724;

// NaN and both infinities become 0, as do negatives, so an infinite ratio earns no points rather
// than full ones. A finite 1.7 becomes 1 and 0.4 stays 0.4.
double clamp01(double v) {
    if (!std::isfinite(v) || v < 0)
        return 0;
    return v > 1 ? 1 : v;
}

// Shared by both keeperID overloads: `at` turns an index into an image, whether the span holds
// images or pointers. One pass keeps the best so far. Because only a strictly better image
// replaces it, a tie leaves the earlier image as keeper.
template <class Quality> std::optional<std::int64_t> pickKeeper(std::size_t count, const Quality& at) {
    if (count == 0)
        return std::nullopt;
    std::size_t best = 0;
    for (std::size_t i = 1; i < count; ++i)
        if (isBetter(at(i).quality, at(best).quality))
            best = i;
    return at(best).id;
}
} // namespace

QualityScore score(const ImageMetadata& metadata, const QualityWeights& weights) {
    const QualityWeights w = weights.normalized();
    const double pixels =
        static_cast<double>(metadata.pixelWidth) * static_cast<double>(metadata.pixelHeight);
    const double megapixels = pixels / 1'000'000;
    // Without pixel dimensions the size component becomes 0 instead of dividing by zero.
    const double bytesPerPixel = pixels > 0 ? static_cast<double>(metadata.fileSize) / pixels : 0;

    // The logarithm makes extra pixels count less and less: 12 megapixels give log2(13) /
    // log2(25), about 0.80, not half of what 24 give. The 1 added inside keeps an image of 0
    // megapixels at 0.
    const double resolution = clamp01(std::log2(1 + megapixels) / kLog2Of25);
    const double size = clamp01(bytesPerPixel / metadata.format.typicalBytesPerPixel());
    const double exif = clamp01(metadata.exifCompleteness());
    // A priority of 20 or more earns the full format weight; 10 earns half of it.
    const double format = std::min(metadata.format.priority() / 20, 1.0);

    QualityScore s;
    s.resolutionPoints = w.resolution * resolution;
    s.fileSizePoints = w.fileSize * size;
    s.exifPoints = w.exif * exif;
    s.formatPoints = w.format * format;
    s.total = s.resolutionPoints + s.fileSizePoints + s.exifPoints + s.formatPoints;
    s.megapixels = megapixels;
    s.bytesPerPixel = bytesPerPixel;
    return s;
}

// Sharpness and face quality add no points to the total; they are copied along because isBetter
// reads them when two totals are close.
QualityScore score(const ScannedImage& image, const QualityWeights& weights) {
    QualityScore result = score(image.metadata, weights);
    result.sharpness = image.sharpness;
    result.faceQuality = image.faceQuality;
    return result;
}

// For example, totals of 80 and 78.5 are 1.5 apart, so sharpness of 0.60 against 0.70 makes the
// second copy the better one despite its lower total. At 80 against 78 the total alone decides.
bool isBetter(const QualityScore& a, const QualityScore& b) {
    const double d = std::abs(a.total - b.total);
    if (d >= 2)
        return a.total > b.total;
    if (a.sharpness && b.sharpness && std::abs(*a.sharpness - *b.sharpness) > 0.01)
        return *a.sharpness > *b.sharpness;
    if (a.faceQuality && b.faceQuality && std::abs(*a.faceQuality - *b.faceQuality) > 0.01)
        return *a.faceQuality > *b.faceQuality;
    // A smaller gap is treated as rounding noise, so the megapixels decide instead.
    if (d > 0.0001)
        return a.total > b.total;
    return a.megapixels > b.megapixels;
}

// Compares the `quality` stored in each image and computes no score, so the images must be scored
// beforehand. The lambda's explicit reference return type avoids copying a whole ScannedImage per
// comparison.
std::optional<std::int64_t> keeperID(std::span<const ScannedImage> among) {
    return pickKeeper(among.size(), [&](std::size_t i) -> const ScannedImage& { return among[i]; });
}

std::optional<std::int64_t> keeperID(std::span<const ScannedImage* const> among) {
    return pickKeeper(among.size(), [&](std::size_t i) -> const ScannedImage& { return *among[i]; });
}

} // namespace kestrava::QualityRanker
