// The counts of the result card, taken from a run record's entries.
#include "app/model/RunSummary.hpp"

#include "kit/records/ImageTypes.hpp"

#include <string_view>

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
    for (const std::string& line : record.failures)
        if (RunSummary::isRecoveryNote(line))
            summary.recoveryNotes.push_back(line);
    return summary;
}

} // namespace

bool RunSummary::isRecoveryNote(const std::string& line) {
    // "<file name>: Lauf abgebrochen – …"; a file name may hold ": " itself.
    static constexpr std::string_view mark = ": Lauf abgebrochen – ";
    return line.find(mark) != std::string::npos;
}

RunSummary RunSummary::finished(const RunRecord& record) {
    RunSummary summary = movedPhotos(record);
    // One line for every file that did not reach its place, photo or sidecar.
    summary.failedCount = static_cast<std::int64_t>(record.failures.size() - summary.recoveryNotes.size());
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

RunSummary RunSummary::incompleteUndo(const RunRecord& record, std::int64_t stillInFolder) {
    RunSummary summary = movedPhotos(record);
    summary.undoIncomplete = true;
    summary.stillInFolder = stillInFolder;
    // Counted among the files still there.
    summary.leftCopies = 0;
    return summary;
}

RunSummary RunSummary::offered(const RunRecord& record, std::int64_t atDestination) {
    // An undo that ended with failures may have been cut short later (or the
    // other way round): either way it has not finished.
    RunSummary summary = record.undoIncomplete    ? incompleteUndo(record, atDestination)
                         : record.undoInterrupted ? interruptedUndo(record, atDestination)
                         : record.interrupted     ? interruptedRun(record)
                                                  : finished(record);
    summary.fromRunLog = true;
    return summary;
}

} // namespace kestrava::app
