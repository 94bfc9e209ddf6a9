// Planning a large library: 100,000 images in 30,000 clusters, every image
// with one sidecar, names that collide across folders.
#include "kit/sorting/DestinationPlan.hpp"

#include <benchmark/benchmark.h>

#include <string>

using namespace kestrava;

namespace {

PlanRequest largeRequest(std::function<bool(const std::string&)> fileExists, std::string destination) {
    constexpr std::int64_t kImages = 100'000;
    constexpr std::int64_t kClusters = 30'000;
    PlanRequest r;
    r.images.reserve(kImages);
    for (std::int64_t id = 0; id < kImages; ++id) {
        // 500 folders with 200 files each, the same 200 names in every folder.
        const std::string folder = "/bench/library/f" + std::to_string(id / 200);
        const std::string name = "IMG_" + std::to_string(id % 200);
        const std::string url = folder + "/" + name + ".JPG";
        r.images.push_back(
            {.id = id,
             .url = url,
             .sourceRoot = "/bench/library",
             .relativePath = url.substr(std::string_view("/bench/library/").size()),
             .metadata = {.fileSize = 3'000'000 + id},
             .sha256 = std::string(64, 'a'),
             .sidecarAttachments = {{.url = url + ".xmp", .isShared = false, .isSpecific = true}}});
    }
    // Disjoint clusters of 2 to 4 members (90,000 images in all) spread over
    // the library by a fixed permutation; the rest stay single.
    std::int64_t slot = 0;
    for (std::int64_t c = 0; c < kClusters; ++c) {
        DuplicateCluster cluster;
        cluster.id = c;
        for (std::int64_t k = 0; k < 2 + c % 3; ++k, ++slot)
            cluster.members.push_back(slot * 7919 % kImages);
        cluster.keeperID = cluster.members.front();
        r.clusters.push_back(std::move(cluster));
    }
    r.destination = std::move(destination);
    r.destinationIsWritable = true;
    r.availableBytes = std::int64_t{1} << 50;
    r.fileExists = std::move(fileExists);
    return r;
}

void BM_PlanImaginedDisk(benchmark::State& state) {
    const PlanRequest request = largeRequest(
        [](const std::string& p) { return p == "/bench/Doppelte Bilder"; }, "/bench/Doppelte Bilder");
    for (auto _ : state) {
        SortPlan plan = Planner::makePlan(request);
        benchmark::DoNotOptimize(plan);
        state.counters["quarantined"] = static_cast<double>(plan.summary.quarantineCount);
    }
}
BENCHMARK(BM_PlanImaginedDisk)->Unit(benchmark::kMillisecond)->UseRealTime();

// With the file layer's own existence test (the destination does not exist,
// so every lookup is a real lstat that fails).
void BM_PlanDefaultExistenceTest(benchmark::State& state) {
    const PlanRequest request =
        largeRequest(defaultFileExists, "/nonexistent-kestrava-bench/Doppelte Bilder");
    for (auto _ : state) {
        SortPlan plan = Planner::makePlan(request);
        benchmark::DoNotOptimize(plan);
    }
}
BENCHMARK(BM_PlanDefaultExistenceTest)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

namespace {

void BM_PlanWithoutSidecars(benchmark::State& state) {
    PlanRequest request = largeRequest([](const std::string& p) { return p == "/bench/Doppelte Bilder"; },
                                       "/bench/Doppelte Bilder");
    request.options.includeSidecars = false;
    for (auto _ : state) {
        SortPlan plan = Planner::makePlan(request);
        benchmark::DoNotOptimize(plan);
    }
}
BENCHMARK(BM_PlanWithoutSidecars)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
