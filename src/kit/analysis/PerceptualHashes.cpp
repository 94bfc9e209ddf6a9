// The perceptual measures on grey rasters: difference hash, DCT hash and
// sharpness. The floating-point order of the DCT hash is part of the hash:
// this file is compiled without FMA contraction and without fast-math.
#include "kit/analysis/Hashing.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "kit/analysis/HashingParts.hpp"

namespace kestrava {
namespace {

// The DCT-II basis, built in exactly this order of operations: the odd number
// as a double times pi, times u, times 1/64, the cosine, then the scale.
std::array<std::array<double, 32>, 8> dctRows() {
    constexpr double pi = 3.141592653589793;
    constexpr double c0 = 0.1767766952966369; // sqrt(1/32)
    constexpr double c1 = 0.25;               // sqrt(2/32)
    std::array<std::array<double, 32>, 8> d{};
    for (int u = 0; u < 8; ++u) {
        // With these two scales each row of the basis has unit length, so the constant row u = 0
        // is comparable with the cosine rows. For u = 1, x = 0 the entry is cos(pi / 64) × 0.25,
        // about 0.2497.
        const double scale = u == 0 ? c0 : c1;
        for (int x = 0; x < 32; ++x) {
            const double odd = static_cast<double>(2 * x + 1);
            d[u][x] = std::cos(odd * pi * static_cast<double>(u) * 0.015625) * scale;
        }
    }
    return d;
}

// N must equal width × height; any other size gives an absent result, so the copy below fills the
// whole array. The fixed-size array is what lets the result pass to the fixed-extent spans of the
// hashOfRaster and scoreOfRaster functions.
template <std::size_t N>
std::optional<std::array<std::uint8_t, N>> render(const GreyPicture& picture, int width, int height) {
    auto grey = Pictures::greyRaster(picture, width, height);
    if (!grey || grey->size() != N)
        return std::nullopt;
    std::array<std::uint8_t, N> raster;
    std::copy(grey->begin(), grey->end(), raster.begin());
    return raster;
}

// The gate of both hashes: a picture whose 9 × 8 averages are all equal gets neither, even if it
// has fine detail that averages out.
std::optional<std::array<std::uint8_t, 72>> nonFlatDHashRaster(const GreyPicture& picture) {
    auto raster = render<72>(picture, kDHashRasterWidth, kDHashRasterHeight);
    if (!raster || isFlat(*raster))
        return std::nullopt;
    return raster;
}

} // namespace

// Needs side × side values and a side of at least 3, since border pixels lack a neighbour and are
// skipped. The sums are exact integers: l lies in -1020…1020, so at side 128 the squares can reach
// 15876 × 1040400, about 1.65e10, which needs 64 bits.
double detail::laplacianVariance(std::span<const std::uint8_t> p, int side) {
    std::int64_t sum = 0;
    std::int64_t sumOfSquares = 0;
    for (int r = 1; r < side - 1; ++r) {
        for (int c = 1; c < side - 1; ++c) {
            const int at = r * side + c;
            const std::int64_t l =
                std::int64_t{p[at - 1]} + p[at + 1] + p[at - side] + p[at + side] - 4 * std::int64_t{p[at]};
            sum += l;
            sumOfSquares += l * l;
        }
    }
    const double count = static_cast<double>(side - 2) * static_cast<double>(side - 2);
    const double mean = static_cast<double>(sum) / count;
    // Mean of squares minus square of mean; rounding can push a variance near zero slightly below
    // it, hence the floor at 0.
    return std::max(static_cast<double>(sumOfSquares) / count - mean * mean, 0.0);
}

std::optional<std::uint64_t> DHash::hash(const Picture& picture) {
    const auto grey = Pictures::grey(picture);
    return grey ? hash(*grey) : std::nullopt;
}

std::optional<std::uint64_t> DHash::hash(const GreyPicture& picture) {
    const auto raster = nonFlatDHashRaster(picture);
    if (!raster)
        return std::nullopt;
    return hashOfRaster(*raster);
}

std::optional<std::uint64_t> DHash::hash(const std::filesystem::path& path) {
    const auto picture = ImageDecoder::thumbnail(path, 64);
    return picture ? hash(*picture) : std::nullopt;
}

std::optional<std::uint64_t> PHash::hash(const Picture& picture) {
    const auto grey = Pictures::grey(picture);
    return grey ? hash(*grey) : std::nullopt;
}

std::optional<std::uint64_t> PHash::hash(const GreyPicture& picture) {
    // The 9 × 8 raster serves only as the flatness test here; the hash itself comes from the 32 ×
    // 32 one.
    if (!nonFlatDHashRaster(picture))
        return std::nullopt;
    const auto raster = render<1024>(picture, kPHashRasterSide, kPHashRasterSide);
    if (!raster)
        return std::nullopt;
    return hashOfRaster(*raster);
}

std::optional<std::uint64_t> PHash::hash(const std::filesystem::path& path) {
    const auto picture = ImageDecoder::thumbnail(path, 32);
    return picture ? hash(*picture) : std::nullopt;
}

double Sharpness::score(const Picture& picture) {
    const auto grey = Pictures::grey(picture);
    return grey ? score(*grey) : 0.0;
}

// There is no flatness gate: a flat picture has variance 0 and scores 0, the same value a failed
// rendering gives.
double Sharpness::score(const GreyPicture& picture) {
    const auto raster = render<16384>(picture, kSharpnessRasterSide, kSharpnessRasterSide);
    return raster ? scoreOfRaster(*raster) : 0.0;
}

// Looks for the first neighbouring pair that differs. An empty or one-value raster has no such
// pair and counts as flat.
bool isFlat(std::span<const std::uint8_t> raster) {
    return std::adjacent_find(raster.begin(), raster.end(), std::not_equal_to<>()) == raster.end();
}

std::uint64_t DHash::hashOfRaster(std::span<const std::uint8_t, 72> p) {
    std::uint64_t hash = 0;
    for (int r = 0; r < 8; ++r) {
        for (int c = 0; c < 8; ++c) {
            // Rows are 9 wide, so c + 1 stays in the row. For r = 1, c = 2 this compares p[11]
            // with p[12] and sets bit 10; equal pixels leave the bit clear.
            if (p[r * 9 + c] > p[r * 9 + c + 1])
                hash |= std::uint64_t{1} << (8 * r + c);
        }
    }
    return hash;
}

std::uint64_t PHash::hashOfRaster(std::span<const std::uint8_t, 1024> p) {
    const auto d = dctRows();
    // Row pass: only the 8 lowest frequencies reach the column pass.
    double t[32][8];
    for (int y = 0; y < 32; ++y) {
        for (int u = 0; u < 8; ++u) {
            double sum = 0.0;
            for (int x = 0; x < 32; ++x)
                sum += static_cast<double>(p[y * 32 + x]) * d[u][x];
            t[y][u] = sum;
        }
    }
    std::array<double, 63> values{};
    for (int v = 0; v < 8; ++v) {
        for (int u = 0; u < 8; ++u) {
            // The DC term only carries the mean brightness. Leaving it out shifts the indices down
            // by one: v = 1, u = 0 lands in values[7], and the last, v = u = 7, in values[62].
            if (v == 0 && u == 0)
                continue;
            double sum = 0.0;
            for (int y = 0; y < 32; ++y)
                sum += t[y][u] * d[v][y];
            values[static_cast<std::size_t>(8 * v + u - 1)] = sum;
        }
    }
    // Sorted as a copy, because the position in values decides the bit.
    std::array<double, 63> sorted = values;
    std::sort(sorted.begin(), sorted.end());
    // The middle of 63 values, with 31 on either side. Since the comparison is strict, at most 31
    // bits are set, and fewer when values tie with the median.
    const double median = sorted[31];
    std::uint64_t hash = 0;
    for (std::size_t k = 0; k < values.size(); ++k) {
        if (values[k] > median)
            hash |= std::uint64_t{1} << k;
    }
    return hash;
}

double Sharpness::scoreOfRaster(std::span<const std::uint8_t, 16384> p) {
    const double variance = detail::laplacianVariance(p, kSharpnessRasterSide);
    // A variance of 90 scores 0.5 and one of 270 scores 0.75. The variance is never negative, so
    // the divisor is at least 90.
    return variance / (variance + 90.0);
}

} // namespace kestrava
