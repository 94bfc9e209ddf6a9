// Visual pairs for 1,000,000 images with random hashes: every band bucket
// overflows the limit, so each image meets 8 × 512 partners per hash family
// (about 8·10⁹ partner checks in all). Prints the seconds of one full run.
#include <benchmark/benchmark.h>

#include <random>

#include "kit/analysis/Similarity.hpp"

using namespace kestrava;

namespace {

void BM_PerceptualPairs(benchmark::State& state) {
    const auto count = static_cast<std::size_t>(state.range(0));
    std::mt19937_64 rng(42);
    std::vector<ScannedImage> images(count);
    for (std::size_t i = 0; i < count; ++i) {
        images[i].id = static_cast<std::int64_t>(i);
        images[i].hashes = PerceptualHashes{rng(), rng()};
    }
    std::size_t found = 0;
    for (auto _ : state) {
        const auto pairs = PairBuilder::perceptualPairs(images, 92, {});
        found = pairs.size();
        benchmark::DoNotOptimize(pairs.data());
    }
    state.counters["pairs"] = static_cast<double>(found);
}
BENCHMARK(BM_PerceptualPairs)
    ->Arg(100'000)
    ->Arg(1'000'000)
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->UseRealTime();

} // namespace
