// Fingerprints per second on 512-pixel thumbnails: the two hashes, the
// sharpness and the face analysis with each cascade, as the scan's workers
// call them (one thread).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>

#include "kit/analysis/Hashing.hpp"
#include "kit/platform/FaceDetection.hpp"

using namespace kestrava;

namespace {

// Fills a picture whose colour channels differ: a smooth wave with a fine ripple in red, a
// wrapping ramp in green and an XOR pattern in blue. It uses no random source, so every run hashes
// the same pixels.
Picture thumbnail(int w = 512, int h = 384) {
    Picture p{w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 4)};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            auto* px = &p.rgba[(static_cast<std::size_t>(y) * w + x) * 4];
            // The two waves add at most 100 and 20 to the middle value, so s stays between 8 and
            // 248 and the clamp only guards later changes to these factors. At x = 0, y = 0 both
            // sines are 0 and s is 128.
            const double s = 128 + 100 * std::sin(x * 0.05) * std::cos(y * 0.07) + 20 * std::sin(x * 0.9 + y);
            px[0] = static_cast<std::uint8_t>(std::clamp(s, 0.0, 255.0));
            // The mask makes the ramp start again after 255: x = 100, y = 0 gives 300, stored as
            // 44.
            px[1] = static_cast<std::uint8_t>((x * 3 + y) & 0xFF);
            px[2] = static_cast<std::uint8_t>((x ^ y) & 0xFF);
            px[3] = 255;
        }
    return p;
}

void BM_Hashes(benchmark::State& state) {
    const Picture p = thumbnail();
    for (auto _ : state) {
        benchmark::DoNotOptimize(DHash::hash(p));
        benchmark::DoNotOptimize(PHash::hash(p));
    }
    // One item is one picture with both hashes, so the rate reads as pictures per second, not
    // hashes per second.
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Hashes);

void BM_HashesAndSharpness(benchmark::State& state) {
    const Picture p = thumbnail();
    for (auto _ : state) {
        benchmark::DoNotOptimize(DHash::hash(p));
        benchmark::DoNotOptimize(PHash::hash(p));
        benchmark::DoNotOptimize(Sharpness::score(p));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HashesAndSharpness);

void BM_FaceQuality(benchmark::State& state) {
    const Picture p = thumbnail();
    for (auto _ : state)
        benchmark::DoNotOptimize(VisionAnalysis::faceQuality(p));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FaceQuality)->Unit(benchmark::kMillisecond);

// The detector runs on a copy of at most 320 pixels.
void BM_FaceDetection(benchmark::State& state) {
    const Picture p = thumbnail(320, 240);
    // Made before the timed loop at the picture's own size, so the figure holds neither the grey
    // conversion nor any scaling.
    const auto grey = *Pictures::greyRaster(p, p.width, p.height);
    const auto cascade = state.range(0) == 0 ? FaceDetection::Cascade::lbp : FaceDetection::Cascade::haar;
    state.SetLabel(state.range(0) == 0 ? "lbp" : "haar");
    for (auto _ : state)
        benchmark::DoNotOptimize(FaceDetection::frontalFaces(grey, p.width, p.height, cascade));
    state.SetItemsProcessed(state.iterations());
}
// Argument 0 runs the lbp cascade and 1 the haar cascade, on the same raster, so the two times
// compare directly.
BENCHMARK(BM_FaceDetection)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace
