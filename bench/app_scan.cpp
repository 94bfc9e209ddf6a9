// Runs the whole scan of a folder through the application's own model and
// scan controller, under the offscreen platform, and compares it with the
// engine's scan of the same folder in the same process. A 10 ms timer on the
// main thread records how late it fires, so the longest stall of the main
// thread during the scan can be read off. Last, a scan is started once more
// and the model is told to quit in its middle: how long stopping takes.
//
//   app_scan FOLDER [--faces] [--rounds N]
#include "app/model/AppModel.hpp"
#include "kit/scan/ScanPipeline.hpp"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

using namespace kestrava;
using namespace kestrava::app;
using Seconds = std::chrono::duration<double>;

namespace {

struct AppRun {
    double seconds = 0;
    double longestStallMs = 0;
    std::size_t images = 0;
    std::int64_t reportsShown = 0;
};

ScanOptions benchOptions(bool faces) {
    ScanOptions options;
    options.useVision = faces;
    return options;
}

double engineScan(const std::string& folder, bool faces, std::size_t& images) {
    ScanRequest request;
    request.sources = {ScanSource(folder, true)};
    request.options = benchOptions(faces);
    const auto start = std::chrono::steady_clock::now();
    const ScanResult result = ScanPipeline::scan(request);
    images = result.images.size();
    return Seconds(std::chrono::steady_clock::now() - start).count();
}

// The main thread's lateness: a 10 ms timer whose every firing is compared
// with the one before.
class StallMeter {
  public:
    StallMeter() {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(10);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            m_longest = std::max(m_longest, now - m_last - 10'000'000);
            m_last = now;
        });
    }
    void start() {
        m_clock.start();
        m_last = 0;
        m_longest = 0;
        m_timer.start();
    }
    double stop() {
        m_timer.stop();
        return static_cast<double>(m_longest) / 1e6;
    }

  private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_longest = 0;
};

AppServices benchServices(const QString& workDirectory) {
    AppServices services = AppServices::real();
    services.workDirectory = workDirectory; // no saved setting is read or written
    return services;
}

AppRun appScan(const std::string& folder, bool faces, const QString& workDirectory) {
    AppModel model(benchServices(workDirectory));
    model.setSources({ScanSource(folder, true)});
    model.setOptions(benchOptions(faces));
    AppRun run;
    QObject::connect(&model.scan(), &ScanController::progressChanged, [&] { ++run.reportsShown; });
    StallMeter stalls;
    QEventLoop loop;
    stalls.start();
    const auto start = std::chrono::steady_clock::now();
    model.scan().start(model.scanRequest(), [&](const ScanResult& result) {
        run.seconds = Seconds(std::chrono::steady_clock::now() - start).count();
        run.images = result.images.size();
        loop.quit();
    });
    loop.exec();
    run.longestStallMs = stalls.stop();
    return run;
}

// Starts a scan, lets it reach its fingerprint phase and then quits the
// model: the time until every job has stopped.
double quitDuringScan(const std::string& folder, bool faces, const QString& workDirectory) {
    auto model = std::make_unique<AppModel>(benchServices(workDirectory));
    model->setSources({ScanSource(folder, true)});
    model->setOptions(benchOptions(faces));
    QEventLoop loop;
    QObject::connect(&model->scan(), &ScanController::progressChanged, [&] {
        const auto& p = model->scan().progress();
        if (p && p->phase == ScanProgress::Phase::perceptual && p->processed * 3 >= p->total)
            loop.quit();
    });
    bool finished = false;
    model->scan().start(model->scanRequest(), [&](const ScanResult&) {
        finished = true;
        loop.quit();
    });
    loop.exec();
    if (finished)
        return -1;
    const auto start = std::chrono::steady_clock::now();
    model->prepareToQuit();
    model.reset();
    return Seconds(std::chrono::steady_clock::now() - start).count() * 1000;
}

int usage() {
    std::fprintf(stderr, "usage: app_scan FOLDER [--faces] [--rounds N]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2)
        return usage();
    const std::string folder = argv[1];
    bool faces = false;
    int rounds = 3;
    for (int i = 2; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--faces"))
            faces = true;
        else if (!std::strcmp(argv[i], "--rounds") && i + 1 < argc)
            rounds = std::max(1, std::atoi(argv[++i]));
        else
            return usage();
    }
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    QTemporaryDir work;

    std::size_t images = 0;
    engineScan(folder, faces, images); // warms the page cache
    std::vector<double> engine, app, stalls;
    std::int64_t reports = 0;
    for (int round = 0; round < rounds; ++round) {
        engine.push_back(engineScan(folder, faces, images));
        const AppRun run = appScan(folder, faces, work.path());
        app.push_back(run.seconds);
        stalls.push_back(run.longestStallMs);
        reports = run.reportsShown;
        std::printf(
            "round %d: engine %.2f s, app %.2f s, longest main-thread stall %.1f ms, %lld reports shown\n",
            round + 1, engine.back(), run.seconds, run.longestStallMs, static_cast<long long>(reports));
        std::fflush(stdout);
    }
    std::sort(engine.begin(), engine.end());
    std::sort(app.begin(), app.end());
    const double engineMedian = engine[engine.size() / 2], appMedian = app[app.size() / 2];
    std::printf("images %zu, faces %s\n", images, faces ? "on" : "off");
    std::printf("engine scan median %.2f s, app scan median %.2f s, ratio app/engine %.3f\n", engineMedian,
                appMedian, appMedian / engineMedian);
    // On a busy machine the fastest round of each says most about the cost itself.
    std::printf("engine scan fastest %.2f s, app scan fastest %.2f s, ratio app/engine %.3f\n",
                engine.front(), app.front(), app.front() / engine.front());
    std::printf("longest main-thread stall over all rounds %.1f ms\n",
                *std::max_element(stalls.begin(), stalls.end()));
    std::vector<double> quits;
    for (int round = 0; round < rounds; ++round)
        if (const double ms = quitDuringScan(folder, faces, work.path()); ms >= 0)
            quits.push_back(ms);
    if (quits.empty()) {
        std::printf("quit during scan: the scan always ended before it could be stopped\n");
        return 0;
    }
    std::sort(quits.begin(), quits.end());
    std::printf(
        "quit during scan (%zu rounds): every job stopped after %.0f ms (median), %.0f ms (longest)\n",
        quits.size(), quits[quits.size() / 2], quits.back());
    return 0;
}
