// Thumbnails and JPEG previews: the image layer decodes and fits the picture by
// area averaging in its stored orientation, row by row as the decoder gives
// them; here it is turned upright.
#include "kit/analysis/Hashing.hpp"

#include <algorithm>
#include <exception>
#include <limits>

#include "kit/platform/ImageAccess.hpp"

namespace kestrava {
namespace {

int clampedSize(std::int64_t size) {
    return static_cast<int>(std::clamp<std::int64_t>(size, 0, std::numeric_limits<int>::max()));
}

// Turns a fitted picture upright.
std::optional<Picture> finish(std::optional<DecodedImage> decoded) {
    if (!decoded || decoded->width < 1 || decoded->height < 1)
        return std::nullopt;
    try {
        Picture picture{decoded->width, decoded->height, std::move(decoded->rgba)};
        if (decoded->orientation < 2 || decoded->orientation > 8)
            return picture;
        return Pictures::oriented(picture, decoded->orientation);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

} // namespace

std::optional<Picture> ImageDecoder::thumbnail(const std::filesystem::path& path, std::int64_t maxPixelSize) {
    const int maxSide = clampedSize(maxPixelSize);
    return finish(ImageAccess::fitted(path, maxSide));
}

std::optional<Picture> ImageDecoder::jpegThumbnail(std::span<const std::uint8_t> jpeg,
                                                   std::int64_t maxPixelSize) {
    const int maxSide = clampedSize(maxPixelSize);
    return finish(ImageAccess::fittedJpeg(jpeg, maxSide));
}

std::optional<std::vector<std::uint8_t>> ImageDecoder::jpegData(const Picture& picture, double quality) {
    return ImageAccess::jpegData(picture.rgba, picture.width, picture.height, quality);
}

std::optional<std::vector<std::uint8_t>>
ImageDecoder::thumbnailJPEG(const std::filesystem::path& path, std::int64_t maxPixelSize, double quality) {
    const auto picture = thumbnail(path, maxPixelSize);
    if (!picture)
        return std::nullopt;
    return jpegData(*picture, quality);
}

} // namespace kestrava
