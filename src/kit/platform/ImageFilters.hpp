// The colour conversions and filters of OpenCV's image processing that the
// on-device scene labeller measures with, on plain rasters.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kit/base/Status.hpp"

namespace kestrava {

/// 8-bit pixels of 1 (grey) or 3 (RGB, or HSV) interleaved channels, rows top
/// to bottom, no padding: bytes.size() == width * height * channels.
struct Raster {
    int width = 0;
    int height = 0;
    int channels = 0;
    std::vector<std::uint8_t> bytes;

    bool empty() const { return width < 1 || height < 1; }
    const std::uint8_t* row(int y) const {
        return bytes.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width) * channels;
    }

    bool operator==(const Raster&) const = default;
};

namespace ImageFilters {

/// Why a filter could not run: an inconsistent raster, or the library's own
/// text when it failed.
struct Failure {
    std::string text;
};

/// A filter's output, or why it could not run.
template <class T> using Filtered = Result<T, Failure>;

/// The grey raster of an RGB raster (OpenCV's integer BT.601 weights); fails
/// for a raster that is not a consistent RGB one.
Filtered<Raster> grey(const Raster& rgb);

/// The HSV raster of an RGB raster: hue in 0…179 (degrees halved),
/// saturation and value in 0…255. Fails like grey().
Filtered<Raster> hsv(const Raster& rgb);

/// Area-averaging resize to exactly width × height; fails for an inconsistent
/// raster or a target smaller than 1 × 1.
Filtered<Raster> areaResized(const Raster& raster, int width, int height);

/// Per channel, the largest minus the smallest value of each pixel's 3 × 3
/// neighbourhood (pixels outside the raster left out); fails for an
/// inconsistent raster.
Filtered<Raster> localRange(const Raster& raster);

/// Mean and standard deviation of a grey raster's values.
struct MeanSpread {
    double mean = 0;   ///< average value, 0…255
    double spread = 0; ///< standard deviation
};
/// The mean and spread of a grey raster; fails for an inconsistent or
/// multi-channel raster.
Filtered<MeanSpread> meanAndSpread(const Raster& grey);

} // namespace ImageFilters
} // namespace kestrava
