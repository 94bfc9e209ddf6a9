// The small sorting run the model's tests start, undo and wait on.
#include "support/RunFixture.hpp"

#include "app/model/QtPaths.hpp"
#include "kit/analysis/Hashing.hpp"
#include "kit/base/Paths.hpp"

#include <QCoreApplication>
#include <QThread>

namespace kestrava::test {

// Sets up a sorting run whose scan and plan are made up from `names` and `sidecars`, while the
// files on disk and their execution are real. The service functions capture this fixture, so it
// must stay in place and outlive their use; in return, hooks and copies added later still take
// effect. Each function counts its call before it runs its hook, so a test sees the count rise
// while the step is held.
RunFixture::RunFixture() {
    writeFile(photos + "/a.jpg", "photo a");
    writeFile(photos + "/a kopie.jpg", "photo a");
    services = fakeServices(dir.str(), desktop);
    services.scan = [this](const ScanRequest&, const ScanPipeline::ProgressHandler&, std::stop_token) {
        ++scans;
        if (beforeScan)
            beforeScan();
        return result();
    };
    services.makePlan = [this](const PlanRequest& request, std::stop_token) {
        // Keeps this call's own number, even if another plan raises the counter meanwhile.
        const int number = ++plans;
        if (beforePlan)
            beforePlan(number);
        SortPlan plan;
        plan.runID = request.runID;
        plan.destinationRoot = request.destination;
        plan.sourceRoots = {photos};
        plan.options = request.options;
        for (const ScannedImage& image : request.images) {
            PlanItem item;
            item.id = item.imageID = image.id;
            item.source = image.url;
            item.clusterID = 0;
            item.isKeeper = image.id == 0;
            item.action = item.isKeeper ? PlanAction::skip : PlanAction::quarantine;
            // With `duplicates` as the destination, "a kopie.jpg" goes to "Fotos/Doppelte Bilder/a
            // kopie.jpg". The keeper, and every photo when no destination is given, keeps its own
            // path.
            item.destination = item.isKeeper || !request.destination
                                   ? image.url
                                   : *request.destination + "/" + Paths::lastComponent(image.url);
            // Hashed from the file on disk, so each listed photo must exist there when the plan is
            // made.
            item.sha256 = FileHasher::sha256(image.url);
            item.fileSize = image.metadata.fileSize;
            // A sidecar is planned only along with a photo that moves, under its own name in the
            // same destination.
            if (auto sidecar = sidecars.find(Paths::lastComponent(image.url));
                sidecar != sidecars.end() && !item.isKeeper && request.destination)
                item.sidecars = {
                    {photos + "/" + sidecar->second, *request.destination + "/" + sidecar->second}};
            plan.items.push_back(item);
            if (!item.isKeeper) {
                ++plan.summary.quarantineCount;
                plan.summary.duplicateBytes += item.fileSize;
            }
        }
        return plan;
    };
    services.execute = [this](const SortPlan& plan, const FileExecutor::ProgressCallback& progress,
                              RunEntrySink* journal, std::stop_token stop) {
        ++executions;
        if (beforeExecute)
            beforeExecute();
        return FileExecutor::execute(plan, progress, journal, stop);
    };
}

std::unique_ptr<app::AppModel> RunFixture::makeModel(std::optional<RunStore> store) {
    auto model = std::make_unique<app::AppModel>(services, std::move(store));
    model->addSources({app::QtPaths::toUrl(photos)});
    model->waitForJobs();
    return model;
}

void RunFixture::holdExecution(Gate& gate, std::atomic<bool>& executing) {
    // Both references are kept in the hook, so the gate and the flag must outlive the execution.
    // The result of the wait is ignored: after the gate's default limit of 10 seconds the
    // execution goes on.
    beforeExecute = [&gate, &executing] {
        executing = true;
        gate.waitOpen();
    };
}

void RunFixture::addCopy(const std::string& name, const std::string& sidecar) {
    // The same content as a.jpg, which keeps the copy's hash equal and its size at the 7 bytes
    // that result() reports.
    writeFile(photos + "/" + name, "photo a");
    names.push_back(name);
    if (sidecar.empty())
        return;
    writeFile(photos + "/" + sidecar, "sidecar of " + name);
    sidecars[name] = sidecar;
}

ScanResult RunFixture::result() const {
    ScanResult result;
    for (const std::string& name : names) {
        ScannedImage image;
        // The id is the index in `names`, so the first name gets 0 and becomes the keeper.
        image.id = static_cast<std::int64_t>(result.images.size());
        image.url = photos + "/" + name;
        image.sourceRoot = photos;
        image.relativePath = name;
        image.metadata.fileSize = 7;
        result.images.push_back(image);
    }
    std::vector<std::int64_t> members;
    for (const ScannedImage& image : result.images) {
        members.push_back(image.id);
        // Pairs each copy with the keeper, not with other copies: three names give (0, 1) and (0,
        // 2).
        if (image.id > 0)
            result.pairs.push_back(SimilarityPair(0, image.id, 100, true));
    }
    result.clusters = {DuplicateCluster(0, members, 0, 100, true, true, false)};
    result.scannedRoots = {photos};
    return result;
}

SortPlan RunFixture::plan() const {
    PlanRequest request;
    const ScanResult found = result();
    request.images = found.images;
    request.clusters = found.clusters;
    request.destination = duplicates;
    request.runID = makeUuidString();
    // Goes through the service, so this call also counts in `plans` and runs `beforePlan`.
    return services.makePlan(request, {});
}

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The condition is tested before the deadline, so one that already holds succeeds even with a
    // limit of zero.
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    return true;
}

} // namespace kestrava::test
