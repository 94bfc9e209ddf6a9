#pragma once
// The scan: source folders in, a complete scan result out, in phases of
// parallel work with progress reports and cooperative cancellation.
#include "kit/platform/FileAccess.hpp"
#include "kit/records/ScanModels.hpp"
#include "kit/scan/ScanSupport.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

namespace kestrava::ScanPipeline {

using ProgressHandler = std::function<void(const ScanProgress&)>;
using Clock = std::function<std::chrono::steady_clock::time_point()>;

// What a scan takes from the machine; tests inject them.
struct Environment {
    int processorCount = 0; // 0: the machine's own count
    Clock now;              // empty: the monotonic clock
    // Where the walk, the metadata and the digests read; null: the live file
    // system. Must outlive the scan.
    FileAccess::FileSystem* fileSystem = nullptr;
};

// Width of the metadata and hashing waves: the processor count within 2…8.
int waveWidth(int processorCount);
// Width of the fingerprint waves: 2 below four processors, else half the wave width.
int perceptualWidth(int processorCount);

// Never fails; a cancelled scan returns what it gathered. The stop token is
// read before every file of every phase and before each costly step of a
// file, so a stop ends the scan after the files in hand: a wave that a stop
// cut short is dropped whole, finished waves stay. The progress handler is
// called from the calling thread only, one report at a time.
ScanResult scan(const ScanRequest& request, const ProgressHandler& progress = {}, std::stop_token stop = {},
                const Environment& environment = {});

struct CategorizeOutcome {
    std::vector<ScannedImage> images;
    std::vector<DuplicateCluster> clusters;
    std::vector<std::string> failures; // at most five lines
};

// Asks the provider for the keepers and single images, one at a time, and
// hands a keeper's answer on to its whole cluster.
CategorizeOutcome categorize(std::vector<ScannedImage> images, std::vector<DuplicateCluster> clusters,
                             const IntelligenceProviding& provider, const ScanOptions& options,
                             std::chrono::steady_clock::time_point started, const ProgressHandler& progress,
                             std::stop_token stop = {}, const Clock& now = {});

} // namespace kestrava::ScanPipeline
