// Runs a whole scan on a folder and prints images per second, phase times and
// peak memory; then decodes the same thumbnails alone, with as many workers as
// the fingerprint waves use, so the ratio scan / decode-only can be read off.
// --record writes every image's hashes, sharpness and face quality and the
// clusters to a file; --expect compares a run with such a file, so a change
// of the image code can show that it changed no result.
//
//   scan FOLDER [--faces] [--no-exact] [--processors N] [--clusters-json FILE] [--no-decode]
//        [--record FILE] [--expect FILE]
#include "kit/analysis/Hashing.hpp"
#include "kit/scan/FileIndexer.hpp"
#include "kit/scan/ScanPipeline.hpp"

#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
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

// Processor seconds of the whole process so far (user and system): on a
// machine that other work shares, a steadier measure of the work than the
// wall clock.
double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double loadAverage() {
    double load[1] = {0};
    return getloadavg(load, 1) == 1 ? load[0] : 0;
}

int usage() {
    std::fprintf(stderr, "usage: scan FOLDER [--faces] [--no-exact] [--processors N] [--clusters-json FILE] "
                         "[--no-decode] [--record FILE] [--expect FILE]\n");
    return 2;
}

// A double written so that reading it back gives the same bits.
std::string exact(std::optional<double> value) {
    if (!value)
        return "-";
    char buffer[32];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, *value).ptr;
    return std::string(buffer, end);
}

std::string hex(std::uint64_t value) {
    char buffer[17];
    std::snprintf(buffer, sizeof buffer, "%016llx", static_cast<unsigned long long>(value));
    return buffer;
}

// One line per image (path, both hashes, sharpness, face quality), then one
// line per cluster (its members' paths, keeper first).
std::vector<std::string> resultLines(const ScanResult& result) {
    std::vector<std::string> lines;
    for (const ScannedImage& image : result.images) {
        std::string line = "image\t" + image.relativePath + "\t";
        line += image.hashes ? hex(image.hashes->dHash) + "\t" + hex(image.hashes->pHash) : "-\t-";
        line += "\t" + exact(image.sharpness) + "\t" + exact(image.faceQuality);
        lines.push_back(std::move(line));
    }
    for (const DuplicateCluster& c : result.clusters) {
        std::string line = "cluster";
        for (std::int64_t id : c.members)
            line += "\t" + result.image(id)->relativePath;
        lines.push_back(std::move(line));
    }
    return lines;
}

// Prints the lines that differ from the recorded ones; true when none does.
bool matchesRecord(const std::vector<std::string>& lines, const std::string& file) {
    std::ifstream in(file);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", file.c_str());
        return false;
    }
    std::vector<std::string> expected;
    for (std::string line; std::getline(in, line);)
        expected.push_back(line);
    std::size_t differences = 0;
    for (std::size_t i = 0; i < std::max(lines.size(), expected.size()); ++i) {
        const std::string got = i < lines.size() ? lines[i] : "(none)";
        const std::string want = i < expected.size() ? expected[i] : "(none)";
        if (got == want)
            continue;
        if (++differences <= 10)
            std::printf("  differs: %s\n  recorded: %s\n", got.c_str(), want.c_str());
    }
    std::printf("results %s: %zu of %zu lines differ from %s\n", differences ? "CHANGED" : "unchanged",
                differences, expected.size(), file.c_str());
    return differences == 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2)
        return usage();
    std::string folder = argv[1], clustersJson, record, expect;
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
        else if (!std::strcmp(argv[i], "--record") && i + 1 < argc)
            record = argv[++i];
        else if (!std::strcmp(argv[i], "--expect") && i + 1 < argc)
            expect = argv[++i];
        else
            return usage();
    }

    ScanRequest request;
    request.sources = {ScanSource(folder, true)};
    request.options.useVision = faces;
    request.options.detectExact = exact;

    std::map<std::string, double> phaseStart;
    const double cpuStart = cpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    auto progress = [&](const ScanProgress& p) {
        const std::string phase(p.phase.rawValue());
        if (!phaseStart.count(phase))
            phaseStart[phase] = Seconds(std::chrono::steady_clock::now() - start).count();
    };
    ScanResult result = ScanPipeline::scan(request, progress, {}, {processors, {}});
    const double scanSeconds = Seconds(std::chrono::steady_clock::now() - start).count();
    const double scanCpu = cpuSeconds() - cpuStart;
    const long scanPeak = peakMemoryKiB();

    std::printf("images %zu, skipped %zu, clusters %zu, pairs %zu, duplicates %lld\n", result.images.size(),
                result.skipped.size(), result.clusters.size(), result.pairs.size(),
                static_cast<long long>(result.duplicateCount()));
    std::printf("scan %.2f s (processor time %.2f s), %.1f images/s, faces %s, processors %d, load %.1f\n",
                scanSeconds, scanCpu, static_cast<double>(result.images.size()) / scanSeconds,
                faces ? "on" : "off", processors, loadAverage());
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

    bool unchanged = true;
    if (!record.empty() || !expect.empty()) {
        const std::vector<std::string> lines = resultLines(result);
        if (!record.empty()) {
            std::ofstream out(record);
            for (const std::string& line : lines)
                out << line << "\n";
        }
        if (!expect.empty())
            unchanged = matchesRecord(lines, expect);
    }

    if (decode) {
        // Decode only, as wide as the fingerprint waves, each worker pulling the next file.
        const int workers = ScanPipeline::perceptualWidth(processors);
        std::atomic<std::size_t> next{0};
        const double cpu0 = cpuSeconds();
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
        const double decodeCpu = cpuSeconds() - cpu0;
        const double perceptual = phaseStart.count("matching") && phaseStart.count("perceptual")
                                      ? phaseStart["matching"] - phaseStart["perceptual"]
                                      : 0;
        std::printf("decode-only %.2f s (processor time %.2f s) with %d workers, load %.1f\n", decodeSeconds,
                    decodeCpu, workers, loadAverage());
        std::printf("ratio scan / decode-only %.2f (fingerprint phase alone %.2f), processor time %.2f\n",
                    scanSeconds / decodeSeconds, perceptual / decodeSeconds, scanCpu / decodeCpu);
    }
    return unchanged ? 0 : 1;
}
