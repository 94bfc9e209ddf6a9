#pragma once
// Quality weights (a user setting), the quality score of one image, and the
// ranker that computes scores and picks the keeper of a group of copies.
#include "kit/records/ImageMetadata.hpp"

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>

namespace kestrava {

struct QualityWeights {
    double resolution = 40;
    double fileSize = 20;
    double exif = 20;
    double format = 20;

    static const QualityWeights standard;

    double total() const { return resolution + fileSize + exif + format; }
    // Scaled to sum to 100; degenerate weights (sum not above 0.001, or not a
    // finite number) fall back to the standard weights.
    QualityWeights normalized() const;

    friend bool operator==(const QualityWeights&, const QualityWeights&) = default;
};

struct QualityScore {
    double total = 0;
    double resolutionPoints = 0;
    double fileSizePoints = 0;
    double exifPoints = 0;
    double formatPoints = 0;
    double megapixels = 0;
    double bytesPerPixel = 0;
    std::optional<double> sharpness;
    std::optional<double> faceQuality;

    friend bool operator==(const QualityScore&, const QualityScore&) = default;
};

// JSON forms with keys named as the fields. Readers give nothing for a
// missing required key or a value of the wrong type.
nlohmann::ordered_json toJson(const QualityWeights& w);
std::optional<QualityWeights> qualityWeightsFromJson(const nlohmann::json& j);
nlohmann::ordered_json toJson(const QualityScore& s);
std::optional<QualityScore> qualityScoreFromJson(const nlohmann::json& j);

struct ScannedImage;

/// Pure functions without state.
namespace QualityRanker {

/// Points from resolution, bytes per pixel relative to the format, capture
/// data and format priority, with normalized weights (degenerate or
/// non-finite weights act as the standard ones). Sharpness and face quality
/// stay absent. Non-finite component values count as 0.
QualityScore score(const ImageMetadata& metadata, const QualityWeights& weights);
/// The score of the image's metadata with these weights, carrying the
/// image's sharpness and face quality: what a scanned image is ranked by.
QualityScore score(const ScannedImage& image, const QualityWeights& weights);

/// Whether `a` is the better copy than `b`. Totals at least 2 points apart
/// decide; closer ones go to sharpness, then face quality (each only when both
/// sides have it and they differ by more than 0.01), then the total, then the
/// megapixels. Not transitive; a full tie is false both ways.
bool isBetter(const QualityScore& a, const QualityScore& b);

/// The id of the best image: the first is the current best, and a later one
/// replaces it only when it is better. The result depends on the order, so
/// callers pass images in image order. Absent for an empty list.
std::optional<std::int64_t> keeperID(std::span<const ScannedImage> among);
/// The same for a list of pointers (none may be null).
std::optional<std::int64_t> keeperID(std::span<const ScannedImage* const> among);

} // namespace QualityRanker

} // namespace kestrava
