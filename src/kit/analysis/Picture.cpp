// The pixel work on decoded pictures: area-averaging resampling in integers,
// the eight EXIF orientations, and BT.601 grey rasters.
#include "kit/analysis/Picture.hpp"

#include <algorithm>
#include <cstring>

namespace kestrava {
namespace {

// Per output index: first source index and the integer overlap of each source
// pixel with the output span, in units of 1/destination of a source pixel.
// The weights of one output pixel add up to the source length.
struct AxisWeights {
    std::vector<int> first;
    std::vector<std::vector<std::uint32_t>> weights;
};

AxisWeights areaWeights(int source, int destination) {
    AxisWeights axis;
    axis.first.resize(destination);
    axis.weights.resize(destination);
    const std::int64_t s = source;
    const std::int64_t d = destination;
    for (std::int64_t o = 0; o < d; ++o) {
        std::int64_t start = o * s;
        std::int64_t end = (o + 1) * s;
        std::int64_t i = start / d;
        axis.first[o] = static_cast<int>(i);
        for (; i * d < end && i < s; ++i) {
            std::int64_t overlap = std::min(end, (i + 1) * d) - std::max(start, i * d);
            axis.weights[o].push_back(static_cast<std::uint32_t>(overlap));
        }
    }
    return axis;
}

std::vector<std::uint8_t> resampleArea(const std::uint8_t* source, int sw, int sh, int channels, int dw,
                                       int dh) {
    const AxisWeights xs = areaWeights(sw, dw);
    const AxisWeights ys = areaWeights(sh, dh);
    const std::uint64_t divisor = static_cast<std::uint64_t>(sw) * static_cast<std::uint64_t>(sh);
    std::vector<std::uint8_t> out(static_cast<std::size_t>(dw) * dh * channels);
    std::vector<std::uint64_t> column(static_cast<std::size_t>(sw) * channels);
    for (int oy = 0; oy < dh; ++oy) {
        std::fill(column.begin(), column.end(), 0);
        for (std::size_t k = 0; k < ys.weights[oy].size(); ++k) {
            const std::uint8_t* row = source + static_cast<std::size_t>(ys.first[oy] + k) * sw * channels;
            const std::uint64_t w = ys.weights[oy][k];
            for (std::size_t i = 0; i < column.size(); ++i)
                column[i] += row[i] * w;
        }
        std::uint8_t* target = out.data() + static_cast<std::size_t>(oy) * dw * channels;
        for (int ox = 0; ox < dw; ++ox) {
            for (int c = 0; c < channels; ++c) {
                std::uint64_t sum = 0;
                for (std::size_t k = 0; k < xs.weights[ox].size(); ++k)
                    sum += column[(xs.first[ox] + k) * channels + c] * xs.weights[ox][k];
                target[ox * channels + c] = static_cast<std::uint8_t>((sum + divisor / 2) / divisor);
            }
        }
    }
    return out;
}

bool isConsistent(const Picture& picture) {
    return picture.width > 0 && picture.height > 0 &&
           picture.rgba.size() == static_cast<std::size_t>(picture.width) * picture.height * 4;
}

} // namespace

namespace Pictures {

Picture resized(const Picture& picture, int width, int height) {
    return Picture{width, height,
                   resampleArea(picture.rgba.data(), picture.width, picture.height, 4, width, height)};
}

Picture oriented(const Picture& picture, std::int64_t orientation) {
    if (orientation < 2 || orientation > 8)
        return picture;
    const int w = picture.width;
    const int h = picture.height;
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
            case 6:
                sx = y;
                sy = h - 1 - x;
                break;
            case 7:
                sx = w - 1 - y;
                sy = h - 1 - x;
                break;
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
        std::vector<std::uint8_t> grey(static_cast<std::size_t>(picture.width) * picture.height);
        for (std::size_t i = 0; i < grey.size(); ++i) {
            const std::uint8_t* p = &picture.rgba[i * 4];
            // BT.601 weights in 1/256; premultiplied colour is already over black.
            grey[i] = static_cast<std::uint8_t>((77u * p[0] + 150u * p[1] + 29u * p[2] + 128u) >> 8);
        }
        return resampleArea(grey.data(), picture.width, picture.height, 1, width, height);
    } catch (...) {
        return std::nullopt;
    }
}

} // namespace Pictures
} // namespace kestrava
