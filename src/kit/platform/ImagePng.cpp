// PNG through libpng's simplified reader, which handles palettes, grey,
// transparency chunks, 16-bit samples and interlacing, and reports errors as
// values. Only the first frame of an animated PNG is read.
#include "kit/platform/ImageCodecs.hpp"

#include <cstdio>
#include <memory>

#include <png.h>

namespace kestrava::ImageCodecs {
namespace {

struct ImageFreer {
    png_image* image;
    ~ImageFreer() { png_image_free(image); }
};

} // namespace

std::optional<Size> pngSize(int fd) {
    FileStream file = openStream(fd);
    if (!file) return std::nullopt;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    ImageFreer freer{&image};
    if (!png_image_begin_read_from_stdio(&image, file.get())) return std::nullopt;
    if (image.width < 1 || image.height < 1) return std::nullopt;
    return Size{image.width, image.height};
}

std::optional<DecodedImage> pngDecode(int fd) {
    FileStream file = openStream(fd);
    if (!file) return std::nullopt;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    ImageFreer freer{&image};
    if (!png_image_begin_read_from_stdio(&image, file.get())) return std::nullopt;
    // libpng's simplified reader works on the whole picture: it alone counts.
    const std::int64_t bytes = pictureBytes(image.width, image.height, 4);
    if (bytes <= 0 || !fitsBudget(bytes)) return std::nullopt;
    // Without gAMA or sRGB chunks libpng would take 16-bit samples as linear
    // light; photo tools write them gamma-encoded like 8-bit ones.
    image.flags |= PNG_IMAGE_FLAG_16BIT_sRGB;
    image.format = PNG_FORMAT_RGBA;
    DecodedImage picture{static_cast<int>(image.width), static_cast<int>(image.height),
                    std::vector<std::uint8_t>(PNG_IMAGE_SIZE(image))};
    if (!png_image_finish_read(&image, nullptr, picture.rgba.data(), 0, nullptr)) return std::nullopt;
    premultiply(picture);
    return picture;
}

} // namespace kestrava::ImageCodecs
