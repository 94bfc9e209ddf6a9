// Runs a whole scan on a folder and prints images per second, phase times and
// peak memory; then decodes the same thumbnails alone, with as many workers as
// the fingerprint waves use, so the ratio scan / decode-only can be read off.
//
//   scan FOLDER [--faces] [--no-exact] [--processors N] [--clusters-json FILE] [--no-decode]
#include "kit/analysis/Hashing.hpp"
#include "kit/scan/FileIndexer.hpp"
#include "kit/scan/ScanPipeline.hpp"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <vector>

using namespace kestrava;
using Seconds = std::chrono::duration<double>;

namespace {

long peakMemoryKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

int usage() {
    std::fprintf(stderr, "usage: scan FOLDER [--faces] [--no-exact] [--processors N] [--clusters-json FILE] "
                         "[--no-decode]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2)
        return usage();
    std::string folder = argv[1], clustersJson;
    bool faces = false, exact = true, decode = true;
    int processors = static_cast<int>(std::thread::hardware_concurrency());
    for (int i = 2; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--faces"))
            faces = true;
        else if (!std::strcmp(argv[i], "--no-exact"))
            exact = false;
        else if (!std::strcmp(argv[i], "--no-decode"))
            decode = false;
        else if (!std::strcmp(argv[i], "--processors") && i + 1 < argc)
            processors = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--clusters-json") && i + 1 < argc)
            clustersJson = argv[++i];
        else
            return usage();
    }

    ScanRequest request;
    request.sources = {ScanSource(folder, true)};
    request.options.useVision = faces;
    request.options.detectExact = exact;

    std::map<std::string, double> phaseStart;
    const auto start = std::chrono::steady_clock::now();
    auto progress = [&](const ScanProgress& p) {
        const std::string phase(p.phase.rawValue());
        if (!phaseStart.count(phase))
            phaseStart[phase] = Seconds(std::chrono::steady_clock::now() - start).count();
    };
    ScanResult result = ScanPipeline::scan(request, progress, {}, {processors, {}});
    const double scanSeconds = Seconds(std::chrono::steady_clock::now() - start).count();
    const long scanPeak = peakMemoryKiB();

    std::printf("images %zu, skipped %zu, clusters %zu, pairs %zu, duplicates %lld\n", result.images.size(),
                result.skipped.size(), result.clusters.size(), result.pairs.size(),
                static_cast<long long>(result.duplicateCount()));
    std::printf("scan %.2f s, %.1f images/s, faces %s, processors %d\n", scanSeconds,
                static_cast<double>(result.images.size()) / scanSeconds, faces ? "on" : "off", processors);
    const char* order[] = {"indexing", "metadata",     "hashing", "perceptual",
                           "matching", "categorizing", "done"};
    double previous = -1;
    std::string previousName;
    for (const char* name : order) {
        if (!phaseStart.count(name))
            continue;
        if (previous >= 0)
            std::printf("  %-11s %.2f s\n", previousName.c_str(), phaseStart[name] - previous);
        previous = phaseStart[name];
        previousName = name;
    }
    std::printf("peak memory after scan %.1f MiB\n", static_cast<double>(scanPeak) / 1024);

    if (!clustersJson.empty()) {
        nlohmann::json out = nlohmann::json::array();
        for (const DuplicateCluster& c : result.clusters) {
            nlohmann::json members = nlohmann::json::array();
            for (std::int64_t id : c.members)
                members.push_back(result.image(id)->relativePath);
            out.push_back(members);
        }
        std::ofstream(clustersJson) << out.dump(1) << "\n";
    }

    if (decode) {
        // Decode only, as wide as the fingerprint waves, each worker pulling the next file.
        const int workers = ScanPipeline::perceptualWidth(processors);
        std::atomic<std::size_t> next{0};
        const auto t0 = std::chrono::steady_clock::now();
        {
            std::vector<std::jthread> threads;
            for (int w = 0; w < workers; ++w)
                threads.emplace_back([&] {
                    for (std::size_t i = next++; i < result.images.size(); i = next++)
                        (void)ImageDecoder::thumbnail(result.images[i].url, 512);
                });
        }
        const double decodeSeconds = Seconds(std::chrono::steady_clock::now() - t0).count();
        const double perceptual = phaseStart.count("matching") && phaseStart.count("perceptual")
                                      ? phaseStart["matching"] - phaseStart["perceptual"]
                                      : 0;
        std::printf("decode-only %.2f s with %d workers\n", decodeSeconds, workers);
        std::printf("ratio scan / decode-only %.2f (fingerprint phase alone %.2f)\n",
                    scanSeconds / decodeSeconds, perceptual / decodeSeconds);
    }
    return 0;
}
