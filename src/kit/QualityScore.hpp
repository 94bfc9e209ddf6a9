#pragma once
// Quality weights (a user setting) and the quality score of one image.
#include <nlohmann/json.hpp>
#include <optional>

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

// JSON forms with keys named as the fields. Readers throw nlohmann::json
// exceptions on a missing required key or a value of the wrong type.
nlohmann::ordered_json toJson(const QualityWeights& w);
QualityWeights qualityWeightsFromJson(const nlohmann::json& j);
nlohmann::ordered_json toJson(const QualityScore& s);
QualityScore qualityScoreFromJson(const nlohmann::json& j);

} // namespace kestrava
