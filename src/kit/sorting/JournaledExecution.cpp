// A plan carried out as a journaled run that ends in its run record.
#include "kit/sorting/JournaledExecution.hpp"

#include "kit/base/Paths.hpp"
#include "kit/platform/VolumeProbe.hpp"

#include <chrono>

namespace kestrava::FileExecutor {

JournaledRun executeJournaled(const SortPlan& plan, const RunStore& store, const ProgressCallback& progress,
                              std::stop_token stop, const Executor& executor) {
    JournaledRun run;
    RunRecord& record = run.record;
    record.id = Uuid::random();
    record.date = std::chrono::system_clock::now();
    record.mode = plan.mode;
    record.destinationRoot = plan.destinationRoot.value_or(std::string());
    record.sourceRoots = plan.sourceRoots;
    // Noted before the first file moves, and in the journal's header, so that
    // no undo puts a photo under the empty folder of an unplugged drive, or
    // onto another drive mounted in its place, and a recovered run's undo
    // knows them too.
    std::vector<std::string> sources;
    sources.reserve(plan.items.size());
    for (const PlanItem& item : plan.items)
        sources.push_back(item.source);
    record.sourceMountPoints = store.mountPointsOf(plan.sourceRoots, sources);
    // What undo checks its places by: the duplicates folder the run writes
    // into, and the file systems it takes its photos from and writes to.
    FileAccess::FileSystem& fs = store.fileSystem();
    record.destinationIdentity = plan.destinationIdentity;
    if (record.destinationIdentity)
        record.destinationFileSystem =
            Volumes::fileSystemUUID(fs, record.destinationIdentity->device, record.destinationRoot);
    const auto noteFileSystem = [&](const std::string& place) {
        if (auto uuid = Volumes::fileSystemUUIDAt(fs, place))
            record.sourceFileSystems.emplace(place, std::move(*uuid));
        // The folder itself: another tree of the same drive put at the
        // place later has the drive's UUID too.
        if (auto folder = fs.resourceValuesFollowingLinks(place); folder && folder->isDirectory)
            record.sourceIdentities.emplace(place, FileAccess::FileID{folder->device, folder->inode});
    };
    for (const std::string& root : plan.sourceRoots)
        noteFileSystem(root);
    for (const auto& noted : record.sourceMountPoints)
        noteFileSystem(noted.first);

    auto journal = store.beginJournal(record);
    if (!journal) {
        run.journal = journal.status();
        return run;
    }
    run.outcome = executor ? executor(plan, progress, journal->get(), stop)
                           : execute(plan, progress, journal->get(), stop, store.fileSystem());

    record.date = std::chrono::system_clock::now();
    record.entries = run.outcome.entries;
    record.leftCopies = run.outcome.leftCopies;
    // Stopped before its last item: the next start offers the run for undo.
    record.interrupted = run.outcome.cancelled;
    for (const ExecutionFailure& failure : run.outcome.failures)
        record.failures.push_back(Paths::lastComponent(failure.source) + ": " + failure.message);
    run.saved = (*journal)->finish(record);
    return run;
}

} // namespace kestrava::FileExecutor
