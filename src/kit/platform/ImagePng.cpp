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

std::optional<std::vector<std::uint8_t>> pngEncode(std::span<const std::uint8_t> rgba, int width, int height,
                                                   bool withAlpha) {
    const std::int64_t bytes = pictureBytes(width, height, 4);
    if (bytes <= 0 || static_cast<std::int64_t>(rgba.size()) != bytes) return std::nullopt;
    std::vector<std::uint8_t> rgb;
    if (!withAlpha) {
        rgb.reserve(static_cast<std::size_t>(bytes / 4 * 3));
        for (std::size_t i = 0; i < rgba.size(); i += 4)
            rgb.insert(rgb.end(), rgba.begin() + i, rgba.begin() + i + 3);
    }
    const void* pixels = withAlpha ? static_cast<const void*>(rgba.data()) : rgb.data();
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(width);
    image.height = static_cast<png_uint_32>(height);
    image.format = withAlpha ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
    ImageFreer freer{&image};
    // The first call only measures the file.
    png_alloc_size_t size = 0;
    if (!png_image_write_to_memory(&image, nullptr, &size, 0, pixels, 0, nullptr) || size == 0)
        return std::nullopt;
    std::vector<std::uint8_t> file(size);
    if (!png_image_write_to_memory(&image, file.data(), &size, 0, pixels, 0, nullptr)) return std::nullopt;
    file.resize(size);
    return file;
}

} // namespace kestrava::ImageCodecs
