// The file executor: part file, journal line, rename without replacing,
// folder sync, and only then removal of a move's source.
#include "kit/FileOps.hpp"

#include "kit/Paths.hpp"
#include "kit/Uuid.hpp"

#include <algorithm>
#include <thread>

namespace kestrava {

using FileAccess::Status;

// A total of zero or less yields 0 instead of a division by zero, and the cap keeps the result at
// 1 or below. With 3 of 4 completed it returns 0.75.
double ExecutionProgress::fraction() const {
    if (total <= 0)
        return 0.0;
    return std::min(1.0, static_cast<double>(completed) / static_cast<double>(total));
}

namespace {

// The path is appended to the text for each known kind. A value outside the enumerators falls past
// the switch and yields the bare path.
std::string describe(FileOperationError::Kind kind, const std::string& path) {
    switch (kind) {
    case FileOperationError::Kind::missingSource:
        return "Quelldatei fehlt: " + path;
    case FileOperationError::Kind::destinationExists:
        return "Ziel existiert bereits: " + path;
    case FileOperationError::Kind::sourceRemovalFailed:
        return "Kopie geschrieben, aber Quelle nicht entfernt: " + path;
    }
    return path;
}

} // namespace

// The text is built from m_kind and m_path, not from the parameter, which has been moved from by
// then. This relies on both members being declared before m_description, since members are
// initialised in declaration order.
FileOperationError::FileOperationError(Kind kind, std::string path)
    : m_kind(kind), m_path(std::move(path)), m_description(describe(m_kind, m_path)) {}

namespace FileExecutor {

// The part file lies in the destination folder itself, so the later rename stays within one
// directory. The fresh UUID keeps parallel or leftover part files from colliding.
std::string partFilePath(const std::string& folder) {
    return Paths::join(folder, "." + makeUuidString() + ".kestrava-part");
}

// Returns the planned path if it is free, else the first free numbered one: with "a.jpg" and "a
// (2).jpg" taken, the result is "a (3).jpg". This is only a look at the current state;
// renameNoReplace in copyAtomically still decides whether the name can be used.
std::string uniqueDestination(const std::string& planned, FileAccess::FileSystem& fs) {
    if (!fs.exists(planned))
        return planned;
    std::string folder = Paths::parent(planned);
    std::string stem = Paths::stem(planned);
    std::string ext = Paths::extension(planned);
    auto candidate = [&](const std::string& number) {
        std::string name = stem + " (" + number + ")";
        // A name without an extension gets no trailing dot.
        if (!ext.empty())
            name += "." + ext;
        return Paths::join(folder, name);
    };
    for (int n = 2; n <= 9999; ++n) {
        std::string path = candidate(std::to_string(n));
        if (!fs.exists(path))
            return path;
    }
    // After "(9999)" a UUID takes the place of the number, and this path is returned without
    // another existence check.
    return candidate(makeUuidString());
}

namespace {

// The failure of one step: empty on success, else the German description.
using StepError = std::string;

// Carries out single items for execute. The journal may be null, in which case files are placed
// without any record of them.
class Execution {
public:
    Execution(FileAccess::FileSystem& fs, RunEntrySink* journal) : m_fs(fs), m_journal(journal) {}

    // One item; on success `entry` is its run entry.
    StepError perform(const PlanItem& item, RunEntry& entry);
    StepError performSidecar(const SidecarMove& move, PlanAction action, RunEntry& entry);

private:
    StepError place(const std::string& from, const std::string& to, PlanAction action, RunEntry& entry,
                    bool measureSize);
    StepError copyAtomically(const std::string& from, const std::string& to, RunEntry& entry, bool measureSize);
    // The journal's own result is dropped, so the caller reports the error that led to the
    // withdrawal.
    void withdraw(const RunEntry& entry) {
        if (m_journal)
            (void)m_journal->withdrawn(entry);
    }

    FileAccess::FileSystem& m_fs;
    RunEntrySink* m_journal;
};

// A taken destination is no error here, because the photo moves on to a numbered name. Hash and
// size come from the plan, so place is told not to measure.
StepError Execution::perform(const PlanItem& item, RunEntry& entry) {
    if (!m_fs.exists(item.source))
        return FileOperationError::missingSource(item.source).errorDescription();
    if (Status st = m_fs.createDirectories(Paths::parent(item.destination)); !st)
        return st.message();
    std::string target = uniqueDestination(item.destination, m_fs);
    // The entry must be complete before place runs, since copyAtomically hands it to the journal.
    // It holds the name actually chosen, not the planned one.
    entry = RunEntry{item.source, target, item.action, item.sha256, item.fileSize};
    return place(item.source, target, item.action, entry, false);
}

// Unlike a photo, a sidecar is never renamed: a taken destination is an error. The entry starts
// with no hash and size 0, and the size is filled in from the finished part file.
StepError Execution::performSidecar(const SidecarMove& move, PlanAction action, RunEntry& entry) {
    if (!m_fs.exists(move.source))
        return FileOperationError::missingSource(move.source).errorDescription();
    if (m_fs.exists(move.destination))
        return FileOperationError::destinationExists(move.destination).errorDescription();
    if (Status st = m_fs.createDirectories(Paths::parent(move.destination)); !st)
        return st.message();
    entry = RunEntry{move.source, move.destination, action, std::nullopt, 0};
    return place(move.source, move.destination, action, entry, true);
}

StepError Execution::place(const std::string& from, const std::string& to, PlanAction action, RunEntry& entry,
                           bool measureSize) {
    if (action == PlanAction::skip) {
        entry.destinationPath = from;
        return {};
    }
    if (action == PlanAction::copy)
        return copyAtomically(from, to, entry, measureSize);
    // A move is copy, rename and removal also on one volume: the source goes
    // only once a complete, synced copy carries the final name.
    if (Paths::standardized(from) == Paths::standardized(to))
        return {};
    if (StepError error = copyAtomically(from, to, entry, measureSize); !error.empty())
        return error;
    // If the source can't be removed, the move counts as failed: the entry is withdrawn, and
    // execute then records a failure and leaves the item's sidecars alone.
    if (Status st = m_fs.removeFile(from); !st) {
        withdraw(entry);
        return FileOperationError::sourceRemovalFailed(from).errorDescription();
    }
    return {};
}

// The order is copy to the part file, measure, journal, rename, sync the folder. Until the rename
// nothing exists under the final name, so a failed or partial copy is never visible there.
StepError Execution::copyAtomically(const std::string& from, const std::string& to, RunEntry& entry,
                                    bool measureSize) {
    std::string folder = Paths::parent(to);
    std::string part = partFilePath(folder);
    // Tries to remove the part file but returns the error of the step that failed, whatever the
    // removal yields.
    auto failWith = [&](const Status& st) {
        (void)m_fs.removeFile(part);
        return st.message();
    };
    if (Status st = m_fs.copyFile(from, part); !st)
        return failWith(st);
    // Measured before the journal call so that the journalled entry already has the size. If the
    // values can't be read, the size is 0.
    if (measureSize) {
        auto values = m_fs.resourceValues(part);
        entry.fileSize = values ? values->fileSize : 0;
    }
    // The journal hears of the file before it gets its name, so no crash can
    // leave a placed file that the run log does not know.
    if (m_journal) {
        if (Status st = m_journal->placed(entry, part); !st)
            return failWith(st);
    }
    // A file that took the name since the check makes this fail instead of being overwritten. The
    // journal already has the entry by now, so it must be withdrawn as well.
    if (Status st = m_fs.renameNoReplace(part, to); !st) {
        withdraw(entry);
        return failWith(st);
    }
    // Without a durable rename a crash could lose both names of the photo
    // once its source is removed; the fresh copy is taken back instead.
    if (Status st = m_fs.syncDirectory(folder); !st) {
        (void)m_fs.removeFile(to);
        withdraw(entry);
        return st.message();
    }
    return {};
}

// Holds the callback by reference, so it must not outlive the call to execute that creates it.
struct Reporter {
    const ProgressCallback& callback;
    ExecutionProgress progress;

    // Photos and sidecars share the failures list, so failed can exceed completed: one finished
    // photo with two failed sidecars reports completed 1 and failed 2.
    void report(std::int64_t completed, const ExecutionOutcome& outcome) {
        progress.completed = completed;
        progress.bytesWritten = outcome.bytesWritten;
        progress.failed = static_cast<std::int64_t>(outcome.failures.size());
        if (callback)
            callback(progress);
    }
};

// Runs only after the photo itself succeeded. A failing sidecar is recorded and the next one is
// still tried; the photo stays placed, and sidecar sizes are not added to bytesWritten.
void performSidecars(Execution& execution, const PlanItem& item, ExecutionOutcome& outcome) {
    for (const SidecarMove& move : item.sidecars) {
        RunEntry entry;
        if (StepError error = execution.performSidecar(move, item.action, entry); !error.empty()) {
            outcome.failures.push_back({move.source, "Begleitdatei: " + error});
            continue;
        }
        outcome.entries.push_back(std::move(entry));
    }
}

} // namespace

// Works through the items in plan order and collects failures instead of ending at the first. A
// stop request is honoured between items only, so a photo that has begun is finished together with
// its sidecars, and the outcome keeps what was done up to then.
ExecutionOutcome execute(const SortPlan& plan, const ProgressCallback& progress, RunEntrySink* journal,
                         std::stop_token stop, FileAccess::FileSystem& fileSystem) {
    // The pointers refer into plan.items, so the plan must stay unchanged during the run.
    // Filtering first keeps skipped items out of the progress total.
    std::vector<const PlanItem*> work;
    for (const PlanItem& item : plan.items) {
        if (item.action != PlanAction::skip)
            work.push_back(&item);
    }
    ExecutionOutcome outcome;
    // Without work the callback is never invoked.
    if (work.empty())
        return outcome;
    Execution execution(fileSystem, journal);
    Reporter reporter{progress, {0, static_cast<std::int64_t>(work.size()), {}, 0, 0}};
    for (std::size_t i = 0; i < work.size(); ++i) {
        if (stop.stop_requested()) {
            outcome.cancelled = true;
            break;
        }
        const PlanItem& item = *work[i];
        reporter.progress.currentName = Paths::lastComponent(item.source);
        // Each item reports before and after its work, so two items give completed 0, 1, 1, 2.
        reporter.report(static_cast<std::int64_t>(i), outcome);
        RunEntry entry;
        if (StepError error = execution.perform(item, entry); !error.empty()) {
            outcome.failures.push_back({item.source, error});
        } else {
            outcome.entries.push_back(std::move(entry));
            outcome.bytesWritten += item.fileSize;
            performSidecars(execution, item, outcome);
        }
        reporter.report(static_cast<std::int64_t>(i + 1), outcome);
        std::this_thread::yield();
    }
    return outcome;
}

} // namespace FileExecutor

} // namespace kestrava
