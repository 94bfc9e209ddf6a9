// The area averaging behind every thumbnail and grey raster: a decoded JPEG
// (DCT-scaled to 750 × 500) fitted to the scan's 512 pixels, and the grey
// rasters the hashes, the sharpness and the face search take from that
// thumbnail.
#include <cstdint>
#include <vector>

#include <benchmark/benchmark.h>

#include "kit/analysis/Picture.hpp"

namespace {

using namespace kestrava;

Picture noise(int width, int height) {
    Picture picture{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 4)};
    std::uint32_t state = 99;
    for (auto& b : picture.rgba) {
        state = state * 1664525u + 1013904223u;
        b = static_cast<std::uint8_t>(state >> 24);
    }
    return picture;
}

void BM_FitThumbnail(benchmark::State& state) {
    const Picture decoded = noise(750, 500);
    for (auto _ : state)
        benchmark::DoNotOptimize(Pictures::resized(decoded, 512, 341));
}
BENCHMARK(BM_FitThumbnail)->Unit(benchmark::kMicrosecond);

void BM_GreyRaster(benchmark::State& state) {
    const Picture thumbnail = noise(512, 341);
    const int width = static_cast<int>(state.range(0)), height = static_cast<int>(state.range(1));
    for (auto _ : state)
        benchmark::DoNotOptimize(Pictures::greyRaster(thumbnail, width, height));
}
BENCHMARK(BM_GreyRaster)
    ->Args({9, 8})
    ->Args({32, 32})
    ->Args({128, 128})
    ->Args({320, 213})
    ->Args({512, 341})
    ->Unit(benchmark::kMicrosecond);

// The same rasters averaged from the thumbnail's grey picture, as the scan takes them.
void BM_GreyRasterFromGrey(benchmark::State& state) {
    const GreyPicture grey = *Pictures::grey(noise(512, 341));
    const int width = static_cast<int>(state.range(0)), height = static_cast<int>(state.range(1));
    for (auto _ : state)
        benchmark::DoNotOptimize(Pictures::greyRaster(grey, width, height));
}
BENCHMARK(BM_GreyRasterFromGrey)
    ->Args({9, 8})
    ->Args({32, 32})
    ->Args({128, 128})
    ->Args({320, 213})
    ->Unit(benchmark::kMicrosecond);

} // namespace
