// Quitting while a scan and a photo count run: both are stopped and waited
// for before the model goes away, and no worker thread stays behind.
#include "app/model/AppModel.hpp"
#include "app/model/QtPaths.hpp"
#include "kit/scan/FileIndexer.hpp"
#include "support/FakeServices.hpp"
#include "support/TempDir.hpp"

#include <filesystem>
#include <gtest/gtest.h>
#include <thread>

using namespace kestrava;
using namespace kestrava::app;
using namespace std::chrono_literals;

namespace {

// True when the stop came within the limit; the limit only keeps a broken
// build from hanging.
bool waitForStop(std::stop_token stop, std::chrono::seconds limit = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!stop.stop_requested()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

} // namespace

TEST(Quit, StopsAndWaitsForTheScanAndTheCounts) {
    kestrava::test::TempDir dir;
    std::filesystem::create_directories(dir / "Fotos");
    const int threadsBefore = test::threadCount();
    std::atomic<bool> scanStopped = false, countStopped = false, finished = false;
    test::Gate scanRunning, countRunning;
    {
        AppServices services = test::fakeServices(dir.str());
        services.scan = [&](const ScanRequest&, const ScanPipeline::ProgressHandler&, std::stop_token stop) {
            scanRunning.open();
            scanStopped = waitForStop(stop);
            return ScanResult{};
        };
        services.countImages = [&](const ScanSource&, const ScanOptions&, const std::optional<std::string>&,
                                   const std::function<void(std::int64_t)>&,
                                   std::stop_token stop) -> std::int64_t {
            countRunning.open();
            countStopped = waitForStop(stop);
            throw FileIndexer::CountCancelled();
        };
        auto model = std::make_unique<AppModel>(std::move(services));
        model->addSources({QtPaths::toUrl(dir / "Fotos")});
        model->scan().start(model->scanRequest(), [&](const ScanResult&) { finished = true; });
        ASSERT_TRUE(scanRunning.waitOpen());
        ASSERT_TRUE(countRunning.waitOpen());
        model->prepareToQuit();
        EXPECT_FALSE(model->scan().isScanning());
        model.reset();
    }
    EXPECT_TRUE(scanStopped);
    EXPECT_TRUE(countStopped);
    EXPECT_FALSE(finished);
    // A pool thread that has reported itself finished still takes a moment to leave the process.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (test::threadCount() != threadsBefore && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(test::threadCount(), threadsBefore);
}
