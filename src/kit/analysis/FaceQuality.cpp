// The quality of the best frontal face in a picture: found by the platform's
// face detector, scored by the sharpness and size of the face region.
#include "kit/analysis/Hashing.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "kit/analysis/HashingParts.hpp"
#include "kit/platform/FaceDetection.hpp"

namespace kestrava {
namespace {

// Longest side of the copy faces are searched on.
constexpr int kFaceSearchSide = 320;

// Box average of a region of a grey raster onto side × side pixels; each
// target pixel averages the whole source pixels its box covers (at least one).
std::vector<std::uint8_t> regionRaster(std::span<const std::uint8_t> grey, int width, const FaceRect& r,
                                       int side) {
    std::vector<std::uint8_t> out(static_cast<std::size_t>(side) * static_cast<std::size_t>(side));
    for (int ty = 0; ty < side; ++ty) {
        const int y0 = r.y + ty * r.height / side;
        const int y1 = std::max(y0 + 1, r.y + (ty + 1) * r.height / side);
        for (int tx = 0; tx < side; ++tx) {
            const int x0 = r.x + tx * r.width / side;
            const int x1 = std::max(x0 + 1, r.x + (tx + 1) * r.width / side);
            std::int64_t total = 0;
            for (int y = y0; y < y1; ++y)
                for (int x = x0; x < x1; ++x)
                    total += grey[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                                  static_cast<std::size_t>(x)];
            const std::int64_t count = std::int64_t{y1 - y0} * (x1 - x0);
            out[static_cast<std::size_t>(ty * side + tx)] =
                static_cast<std::uint8_t>((total + count / 2) / count);
        }
    }
    return out;
}

} // namespace

double VisionAnalysis::faceQualityOf(std::span<const std::uint8_t> grey, int width, int height,
                                     const FaceRect& face) {
    const FaceRect r{std::clamp(face.x, 0, width - 1), std::clamp(face.y, 0, height - 1), 0, 0};
    const FaceRect inside{r.x, r.y, std::clamp(face.width, 1, width - r.x),
                          std::clamp(face.height, 1, height - r.y)};
    constexpr int side = 64;
    const double v = detail::laplacianVariance(regionRaster(grey, width, inside, side), side);
    const double sharpness = v / (v + 90.0);
    const double shorter = static_cast<double>(std::min(width, height));
    const double sizeFactor =
        std::min(1.0, static_cast<double>(std::min(inside.width, inside.height)) / (0.3 * shorter));
    return sharpness * (0.5 + 0.5 * sizeFactor);
}

std::optional<double> VisionAnalysis::faceQuality(const Picture& picture) {
    const auto grey = Pictures::grey(picture);
    return grey ? faceQuality(*grey) : std::nullopt;
}

std::optional<double> VisionAnalysis::faceQuality(const GreyPicture& picture) {
    if (!picture.isConsistent())
        return std::nullopt;
    // The search raster is the grey picture's area average: the same bytes as
    // averaging the colour picture's grey values (greyRaster).
    const std::vector<std::uint8_t>& grey = picture.luma;
    // Faces are looked for on a copy of at most 320 pixels (faces below 6 % of
    // the frame are not looked for anyway): a third of the detector's time at 512.
    const int longer = std::max(picture.width, picture.height);
    const double scale = longer > kFaceSearchSide ? static_cast<double>(kFaceSearchSide) / longer : 1.0;
    const int searchWidth = std::max(1, static_cast<int>(std::lround(picture.width * scale)));
    const int searchHeight = std::max(1, static_cast<int>(std::lround(picture.height * scale)));
    std::optional<std::vector<std::uint8_t>> small;
    if (scale < 1.0 && !(small = Pictures::greyRaster(picture, searchWidth, searchHeight)))
        return std::nullopt;
    const auto faces = FaceDetection::frontalFaces(small ? *small : grey, searchWidth, searchHeight);
    if (!faces || faces->empty())
        return std::nullopt;
    double best = 0.0;
    for (const FaceRect& found : *faces) {
        const FaceRect face{static_cast<int>(found.x / scale), static_cast<int>(found.y / scale),
                            static_cast<int>(std::lround(found.width / scale)),
                            static_cast<int>(std::lround(found.height / scale))};
        best = std::max(best, faceQualityOf(grey, picture.width, picture.height, face));
    }
    return best;
}

std::optional<double> VisionAnalysis::faceQuality(const std::filesystem::path& path) {
    const auto picture = ImageDecoder::thumbnail(path, 512);
    return picture ? faceQuality(*picture) : std::nullopt;
}

} // namespace kestrava
