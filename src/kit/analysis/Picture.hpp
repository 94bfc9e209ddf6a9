// A decoded picture and the pixel work on it that is ours: area-averaging
// resampling, turning upright by an EXIF orientation, and grey rasters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace kestrava {

/// A decoded picture: 8-bit RGBA with premultiplied alpha, rows top to bottom,
/// no padding (rgba.size() == width * height * 4). Premultiplied means the
/// colour channels already show the picture composited over black.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;

    bool operator==(const Picture&) const = default;
};

/// A picture's grey raster at its own size (BT.601 luma over black), made
/// once so that the measures which each want their own grey rendering of one
/// picture convert its colours only once.
struct GreyPicture {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> luma;

    /// Not empty, and luma holds exactly width × height bytes.
    bool isConsistent() const {
        return width > 0 && height > 0 &&
               luma.size() == static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    }
};

namespace Pictures {

/// Area-averaging resize of a consistent picture to exactly width × height.
Picture resized(const Picture& picture, int width, int height);

/// Picture turned upright by an EXIF orientation code (1 and unknown codes: unchanged).
Picture oriented(const Picture& picture, std::int64_t orientation);

/// width × height grey bytes, row 0 the top row: the picture composited over
/// black, BT.601 integer luma, stretched over the whole raster by area
/// averaging (which also enlarges). Absent for an empty or inconsistent
/// picture or a raster size below 1.
std::optional<std::vector<std::uint8_t>> greyRaster(const Picture& picture, int width, int height);

/// The picture's grey raster at its own size: greyRaster(picture, width,
/// height) of a consistent picture, without the resampling.
std::vector<std::uint8_t> lumaRaster(const Picture& picture);

/// The picture's grey picture; absent for an empty or inconsistent picture
/// (or when its memory cannot be had).
std::optional<GreyPicture> grey(const Picture& picture);

/// greyRaster() of the picture the grey picture was made of: the same bytes,
/// averaged from its grey values.
std::optional<std::vector<std::uint8_t>> greyRaster(const GreyPicture& grey, int width, int height);

} // namespace Pictures
} // namespace kestrava
