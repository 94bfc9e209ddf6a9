// The counts of the result card, taken from a run record's entries.
#include "app/model/RunSummary.hpp"

#include "kit/records/ImageTypes.hpp"

namespace kestrava::app {

namespace {

// The photos among the entries: every moved file but a sidecar, which
// travels with its photo and is not a duplicate of its own. The files
// count the sidecars too.
RunSummary movedPhotos(const RunRecord& record) {
    RunSummary summary;
    for (const RunEntry& entry : record.entries) {
        if (!entry.action.isMoving())
            continue;
        ++summary.movedFiles;
        if (SupportedFiles::isSidecar(entry.sourcePath))
            continue;
        ++summary.quarantineCount;
        summary.duplicateBytes += entry.fileSize;
    }
    summary.leftCopies = static_cast<std::int64_t>(record.leftCopies.size());
    return summary;
}

} // namespace

RunSummary RunSummary::finished(const RunRecord& record) {
    RunSummary summary = movedPhotos(record);
    // One line for every file that did not reach its place, photo or sidecar.
    summary.failedCount = static_cast<std::int64_t>(record.failures.size());
    return summary;
}

RunSummary RunSummary::interruptedRun(const RunRecord& record) {
    RunSummary summary = movedPhotos(record);
    summary.interrupted = true;
    return summary;
}

RunSummary RunSummary::interruptedUndo(const RunRecord& record, std::int64_t stillInFolder) {
    RunSummary summary = interruptedRun(record);
    summary.stillInFolder = stillInFolder;
    // The undo that was cut short may have taken some of them away already.
    summary.leftCopies = 0;
    return summary;
}

} // namespace kestrava::app
