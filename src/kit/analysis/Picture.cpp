// The pixel work on decoded pictures: area-averaging resampling in integers
// (the image layer's, which decoders feed row by row), the eight EXIF
// orientations, and BT.601 grey rasters.
#include "kit/analysis/Picture.hpp"

#include <algorithm>
#include <cstring>
#include <new>

#include "kit/platform/ImageReduction.hpp"

namespace kestrava {
namespace {

// BT.601 weights in 1/256; premultiplied colour is already over black.
void luma(const std::uint8_t* rgba, std::uint8_t* grey, std::size_t pixels) {
    // The weights add up to 256 and 128 rounds to nearest, so the result fits a byte: white gives
    // (65280 + 128) >> 8 = 255, pure red 19763 >> 8 = 77.
    for (std::size_t i = 0; i < pixels; ++i, rgba += 4)
        grey[i] = static_cast<std::uint8_t>((77u * rgba[0] + 150u * rgba[1] + 29u * rgba[2] + 128u) >> 8);
}

// Guards the raw pointer reads of the grey conversions. The width is widened before multiplying,
// so the product is not computed in int.
bool isConsistent(const Picture& picture) {
    return picture.width > 0 && picture.height > 0 &&
           picture.rgba.size() == static_cast<std::size_t>(picture.width) * picture.height * 4;
}

} // namespace

namespace Pictures {

// Makes no check of its own: the buffer goes over as a bare pointer, so rgba must hold width ×
// height × 4 bytes.
Picture resized(const Picture& picture, int width, int height) {
    return Picture{
        width, height,
        AreaReduction::resample(picture.rgba.data(), picture.width, picture.height, 4, width, height)};
}

// Walks the output and looks up the source pixel (sx, sy) for each position, so every output pixel
// is written exactly once. Values outside 2…8 return an unchanged copy.
Picture oriented(const Picture& picture, std::int64_t orientation) {
    if (orientation < 2 || orientation > 8)
        return picture;
    const int w = picture.width;
    const int h = picture.height;
    // Orientations 5 to 8 exchange rows and columns, so a 4 × 3 source becomes 3 × 4.
    const bool swaps = orientation >= 5;
    Picture out{swaps ? h : w, swaps ? w : h, std::vector<std::uint8_t>(picture.rgba.size())};
    for (int y = 0; y < out.height; ++y) {
        for (int x = 0; x < out.width; ++x) {
            int sx = x, sy = y;
            switch (orientation) {
            case 2:
                sx = w - 1 - x;
                break;
            case 3:
                sx = w - 1 - x;
                sy = h - 1 - y;
                break;
            case 4:
                sy = h - 1 - y;
                break;
            case 5:
                sx = y;
                sy = x;
                break;
            // A quarter turn clockwise: with a 4 × 3 source, output (0, 0) reads source (0, 2),
            // the bottom left corner.
            case 6:
                sx = y;
                sy = h - 1 - x;
                break;
            case 7:
                sx = w - 1 - y;
                sy = h - 1 - x;
                break;
            // A quarter turn counter-clockwise: output (0, 0) reads the top right corner.
            case 8:
                sx = w - 1 - y;
                sy = x;
                break;
            }
            std::memcpy(&out.rgba[(static_cast<std::size_t>(y) * out.width + x) * 4],
                        &picture.rgba[(static_cast<std::size_t>(sy) * w + sx) * 4], 4);
        }
    }
    return out;
}

std::optional<std::vector<std::uint8_t>> greyRaster(const Picture& picture, int width, int height) {
    if (!isConsistent(picture) || width < 1 || height < 1)
        return std::nullopt;
    try {
        if (width == picture.width && height == picture.height)
            return lumaRaster(picture);
        // Row by row: the full-size grey picture is never held.
        AreaReduction reduction(picture.width, picture.height, 1, width, height);
        // One row buffer is reused for the whole picture. All rows must be added, top to bottom,
        // before take() collects the result.
        std::vector<std::uint8_t> row(static_cast<std::size_t>(picture.width));
        const std::size_t stride = static_cast<std::size_t>(picture.width) * 4;
        for (int y = 0; y < picture.height; ++y) {
            luma(picture.rgba.data() + static_cast<std::size_t>(y) * stride, row.data(), picture.width);
            reduction.addRow(row.data());
        }
        return reduction.take();
    } catch (...) {
        // Any failure, running out of memory included, becomes an absent result instead of
        // reaching the caller as an exception.
        return std::nullopt;
    }
}

// Expects a consistent picture; greyRaster() and grey() check that first, and both also catch a
// failed allocation from here.
std::vector<std::uint8_t> lumaRaster(const Picture& picture) {
    std::vector<std::uint8_t> grey(static_cast<std::size_t>(picture.width) * picture.height);
    luma(picture.rgba.data(), grey.data(), grey.size());
    return grey;
}

std::optional<GreyPicture> grey(const Picture& picture) {
    if (!isConsistent(picture))
        return std::nullopt;
    try {
        return GreyPicture{picture.width, picture.height, lumaRaster(picture)};
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

// Averaging the grey values is averaging the colour picture's grey rows: the
// reduction takes the same rows either way.
std::optional<std::vector<std::uint8_t>> greyRaster(const GreyPicture& grey, int width, int height) {
    if (!grey.isConsistent() || width < 1 || height < 1)
        return std::nullopt;
    // At equal size nothing needs averaging, and the caller gets its own copy of the values.
    if (width == grey.width && height == grey.height)
        return grey.luma;
    try {
        return AreaReduction::resample(grey.luma.data(), grey.width, grey.height, 1, width, height);
    } catch (...) {
        return std::nullopt;
    }
}

} // namespace Pictures
} // namespace kestrava
