// What the fingerprint files share; internal to the analysis core.
#pragma once

#include <cstdint>
#include <span>

namespace kestrava::detail {

/// Variance of the 4-neighbour Laplacian over the inner pixels of a side × side raster.
double laplacianVariance(std::span<const std::uint8_t> raster, int side);

} // namespace kestrava::detail
