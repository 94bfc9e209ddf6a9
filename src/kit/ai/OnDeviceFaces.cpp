// Face detection for the on-device analysis, on the engine's face detector.
#include "kit/ai/OnDeviceParts.hpp"

#include "kit/ai/OnDevice.hpp"
#include "kit/platform/FaceDetection.hpp"

namespace kestrava::OnDevice::detail {
namespace {

// Here a found face decides a category, so a false one costs more than in the
// scan's face quality: finer size steps and one more agreeing hit.
constexpr FaceDetection::FaceSearch kCountingSearch{1.1, 5};

} // namespace

bool faceCascadeLoads(const std::filesystem::path& cascade) {
    return FaceDetection::cascadeLoads(cascade);
}

std::vector<FaceRect> detectFaces(const Raster& grey) {
    if (grey.empty())
        return {};
    if (grey.channels != 1)
        throw IntelligenceError::invalidResponse(
            "Die Bildanalyse ist fehlgeschlagen: a grey raster is needed");
    const auto found = FaceDetection::frontalFaces(grey.bytes, grey.width, grey.height,
                                                   FaceDetection::Cascade::lbp, kCountingSearch);
    if (!found) {
        if (!FaceDetection::isAvailable())
            throw IntelligenceError::invalidResponse(
                "Die Gesichtserkennung ist nicht verfügbar (OpenCV-Daten fehlen in " +
                FaceDetection::dataFolder().string() + ").");
        throw IntelligenceError::invalidResponse("Die Gesichtserkennung ist fehlgeschlagen.");
    }
    return *found;
}

} // namespace kestrava::OnDevice::detail
