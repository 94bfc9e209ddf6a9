// The quality weights' normalization and the JSON forms of the weights and the scores.
#include "kit/records/QualityScore.hpp"

#include "kit/base/Json.hpp"

#include <cmath>
#include <nlohmann/json.hpp>

namespace kestrava {

// The values follow the field order: resolution, file size, exif, format. They sum to 100, so
// normalized() can return them without scaling.
const QualityWeights QualityWeights::standard{40, 20, 20, 20};

// Scaling keeps the ratios: weights 20, 10, 10, 10 sum to 50, so the factor is 2 and the result is
// 40, 20, 20, 20. A negative sum also falls back to the standard, since it is not above 0.001.
QualityWeights QualityWeights::normalized() const {
    const double sum = total();
    // An infinite or NaN weight would turn every score into NaN.
    if (!std::isfinite(sum) || !(sum > 0.001))
        return standard;
    const double f = 100 / sum;
    return {resolution * f, fileSize * f, exif * f, format * f};
}

nlohmann::ordered_json toJson(const QualityWeights& w) {
    return {{"resolution", w.resolution}, {"fileSize", w.fileSize}, {"exif", w.exif}, {"format", w.format}};
}

// The numbers are taken over as read, without a range check or scaling. A set that sums to 0 is
// therefore accepted here and only replaced once normalized() is called.
std::optional<QualityWeights> qualityWeightsFromJson(const nlohmann::json& j) {
    auto resolution = Json::number(j, "resolution");
    auto fileSize = Json::number(j, "fileSize");
    auto exif = Json::number(j, "exif");
    auto format = Json::number(j, "format");
    if (!resolution || !fileSize || !exif || !format)
        return std::nullopt;
    return QualityWeights{*resolution, *fileSize, *exif, *format};
}

nlohmann::ordered_json toJson(const QualityScore& s) {
    nlohmann::ordered_json j = {{"total", s.total},
                                {"resolutionPoints", s.resolutionPoints},
                                {"fileSizePoints", s.fileSizePoints},
                                {"exifPoints", s.exifPoints},
                                {"formatPoints", s.formatPoints},
                                {"megapixels", s.megapixels},
                                {"bytesPerPixel", s.bytesPerPixel}};
    // An absent measurement is left out rather than written as null, which lets the reader below
    // tell absent from 0.
    if (s.sharpness)
        j["sharpness"] = *s.sharpness;
    if (s.faceQuality)
        j["faceQuality"] = *s.faceQuality;
    return j;
}

std::optional<QualityScore> qualityScoreFromJson(const nlohmann::json& j) {
    QualityScore s;
    // Each entry pairs a key with a pointer to the field it fills. The first one spells out
    // std::pair because it fixes the element type of the list; the others are converted to it. One
    // missing or unusable number rejects the whole score.
    for (auto [key, field] : {std::pair{"total", &s.total},
                              {"resolutionPoints", &s.resolutionPoints},
                              {"fileSizePoints", &s.fileSizePoints},
                              {"exifPoints", &s.exifPoints},
                              {"formatPoints", &s.formatPoints},
                              {"megapixels", &s.megapixels},
                              {"bytesPerPixel", &s.bytesPerPixel}}) {
        auto value = Json::number(j, key);
        if (!value)
            return std::nullopt;
        *field = *value;
    }
    // These two are optional: when no value is present the field stays absent and reading goes on.
    for (auto [key, field] : {std::pair{"sharpness", &s.sharpness}, {"faceQuality", &s.faceQuality}}) {
        if (const nlohmann::json* value = Json::present(j, key)) {
            *field = Json::asNumber(*value);
            // A value that is there but is not a number rejects the score, instead of passing for
            // an absent measurement.
            if (!*field)
                return std::nullopt;
        }
    }
    return s;
}

} // namespace kestrava
