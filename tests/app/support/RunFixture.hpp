#pragma once
// A small sorting run for the model's tests: a folder "Fotos" with a photo
// and its copy, a fake scan that finds both as one cluster, a fake planner
// that moves the copy into "Doppelte Bilder", and the real executor with the
// real run log. Gates let a test hold the scan, a plan or the execution.
#include "app/model/AppModel.hpp"
#include "kit/platform/FileAccess.hpp"
#include "support/FakeServices.hpp"
#include "support/TempDir.hpp"

#include <atomic>
#include <cerrno>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace kestrava::test {

struct RunFixture {
    TempDir dir;
    std::string photos = dir / "Fotos";
    std::string duplicates = dir / "Fotos/Doppelte Bilder";
    std::string runs = dir / "runs";
    std::shared_ptr<FakeDesktop> desktop = std::make_shared<FakeDesktop>();
    app::AppServices services;

    std::atomic<int> scans{0};
    std::atomic<int> plans{0};
    std::atomic<int> executions{0};
    /// Run on the worker before the scan, each plan (with the plan's number,
    /// from 1) and the execution; a test holds the step there.
    std::function<void()> beforeScan;
    std::function<void(int)> beforePlan;
    std::function<void()> beforeExecute;
    /// File access for a run log whose record saves all fail (EIO); the
    /// journal is still written.
    FileAccess::FaultInjectingFileSystem failingRecords{
        FileAccess::real(), [](FileAccess::Operation op, const std::string& path, const std::string&) {
            return op == FileAccess::Operation::writeFileAtomically && path.ends_with(".json") ? EIO : 0;
        }};

    RunFixture();
    /// A model over these services with "Fotos" as its only source.
    std::unique_ptr<app::AppModel> makeModel(std::optional<RunStore> store = {});
    /// Holds the execution at `gate` until the test opens it; `executing`
    /// turns true once it waits there.
    void holdExecution(Gate& gate, std::atomic<bool>& executing);
    /// Another copy of a.jpg in "Fotos" that the fake scan finds, with a
    /// sidecar file of that name when one is given.
    void addCopy(const std::string& name, const std::string& sidecar = {});
    /// What the fake scan finds: a.jpg (the keeper) and its copies.
    ScanResult result() const;
    /// The fake planner's plan of `result()`.
    SortPlan plan() const;

    /// The photos in "Fotos", in the order of their ids.
    std::vector<std::string> names = {"a.jpg", "a kopie.jpg"};
    /// Sidecar file names by the name of their photo.
    std::map<std::string, std::string> sidecars;
};

/// Delivers what the model's jobs hand back until `done` holds; false after
/// the time limit.
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10));

} // namespace kestrava::test
