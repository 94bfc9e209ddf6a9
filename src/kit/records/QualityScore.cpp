#include "kit/records/QualityScore.hpp"

#include <cmath>

namespace kestrava {

const QualityWeights QualityWeights::standard{40, 20, 20, 20};

QualityWeights QualityWeights::normalized() const {
    const double sum = total();
    // An infinite or NaN weight would turn every score into NaN.
    if (!std::isfinite(sum) || !(sum > 0.001))
        return standard;
    const double f = 100 / sum;
    return {resolution * f, fileSize * f, exif * f, format * f};
}

namespace {
double number(const nlohmann::json& j, const char* key) {
    const auto& v = j.at(key);
    if (!v.is_number())
        throw nlohmann::json::type_error::create(302, std::string(key) + " is not a number", &v);
    return v.get<double>();
}
} // namespace

nlohmann::ordered_json toJson(const QualityWeights& w) {
    return {{"resolution", w.resolution}, {"fileSize", w.fileSize}, {"exif", w.exif}, {"format", w.format}};
}

QualityWeights qualityWeightsFromJson(const nlohmann::json& j) {
    if (!j.is_object())
        throw nlohmann::json::type_error::create(302, "weights is not an object", &j);
    return {number(j, "resolution"), number(j, "fileSize"), number(j, "exif"), number(j, "format")};
}

nlohmann::ordered_json toJson(const QualityScore& s) {
    nlohmann::ordered_json j = {{"total", s.total},
                                {"resolutionPoints", s.resolutionPoints},
                                {"fileSizePoints", s.fileSizePoints},
                                {"exifPoints", s.exifPoints},
                                {"formatPoints", s.formatPoints},
                                {"megapixels", s.megapixels},
                                {"bytesPerPixel", s.bytesPerPixel}};
    if (s.sharpness)
        j["sharpness"] = *s.sharpness;
    if (s.faceQuality)
        j["faceQuality"] = *s.faceQuality;
    return j;
}

QualityScore qualityScoreFromJson(const nlohmann::json& j) {
    QualityScore s;
    s.total = number(j, "total");
    s.resolutionPoints = number(j, "resolutionPoints");
    s.fileSizePoints = number(j, "fileSizePoints");
    s.exifPoints = number(j, "exifPoints");
    s.formatPoints = number(j, "formatPoints");
    s.megapixels = number(j, "megapixels");
    s.bytesPerPixel = number(j, "bytesPerPixel");
    if (j.contains("sharpness") && !j["sharpness"].is_null())
        s.sharpness = number(j, "sharpness");
    if (j.contains("faceQuality") && !j["faceQuality"].is_null())
        s.faceQuality = number(j, "faceQuality");
    return s;
}

} // namespace kestrava
