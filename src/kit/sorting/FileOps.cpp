// The file executor: part file, journal line, rename without replacing,
// folder sync, and only then removal of a move's source.
#include "kit/sorting/FileOps.hpp"

#include "kit/base/NumberedName.hpp"
#include "kit/base/Paths.hpp"
#include "kit/base/Uuid.hpp"
#include "kit/platform/Digest.hpp"
#include "kit/sorting/DuplicatesFolder.hpp"

#include <algorithm>
#include <cerrno>
#include <optional>
#include <span>
#include <thread>
#include <unordered_map>
#include <utility>
#include <variant>

namespace kestrava {

namespace FileExecutor {

std::string uniqueDestination(const std::string& planned, FileAccess::FileSystem& fs) {
    auto exists = [&](const std::string& path) { return fs.exists(path); };
    if (!exists(planned))
        return planned;
    const auto pattern = NumberedName::Pattern::of(planned);
    auto numbered = [&](int n) { return pattern.with(" (" + std::to_string(n) + ")"); };
    if (auto free = NumberedName::firstFree(2, 9999, numbered, exists))
        return std::move(free->path);
    return pattern.with(" (" + makeUuidString() + ")");
}

namespace {

using FileAccess::OpenFile;
using FileAccess::OpenFolder;
using FileAccess::Status;

// Why one file could not be handled: the executor's own error, or the
// platform's for a file operation that failed. Default: nothing failed.
class [[nodiscard]] StepStatus {
  public:
    StepStatus() = default;
    StepStatus(FileOperationError error) : m_failure(std::move(error)) {}
    StepStatus(Status status) {
        if (!status.ok())
            m_failure = status;
    }

    bool ok() const { return std::holds_alternative<std::monostate>(m_failure); }
    explicit operator bool() const { return ok(); }
    // The German line of the failure.
    std::string message() const {
        if (const auto* error = std::get_if<FileOperationError>(&m_failure))
            return error->errorDescription();
        if (const auto* status = std::get_if<Status>(&m_failure))
            return status->message();
        return {};
    }

  private:
    std::variant<std::monostate, FileOperationError, Status> m_failure;
};

// The run entry of a file placed, or why it was not.
using StepResult = Result<RunEntry, StepStatus>;

// Each folder name of a path below the root as the duplicates folder stores it.
std::string storableRelativePath(std::string_view relative) {
    std::string stored;
    for (std::size_t start = 0; start <= relative.size();) {
        const std::size_t slash = std::min(relative.find('/', start), relative.size());
        if (!stored.empty())
            stored += '/';
        stored += storableName(relative.substr(start, slash - start));
        start = slash + 1;
    }
    return stored;
}

// The folder a file is written into, held open: the run's root itself, or a
// folder opened for the file.
struct TargetFolder {
    FileAccess::OpenFolder opened;
    const FileAccess::OpenFolder* root = nullptr;
    bool belowRoot = false; // the root or a folder inside it
    std::string path;       // standardized, with the folder names it was made with

    const FileAccess::OpenFolder& get() const { return root ? *root : opened; }
};

class Execution {
  public:
    Execution(const SortPlan& plan, FileAccess::FileSystem& fs, RunEntrySink* journal);

    StepResult perform(const PlanItem& item);
    StepResult performSidecar(const SidecarMove& move, PlanAction action);
    // Why nothing more may be placed: the destination root is not the folder
    // the plan noted (or, for a plan that noted none, the one first found),
    // or no longer at its path. Once so, the run has stopped for good.
    std::optional<FileOperationError> destinationRootGone();
    std::vector<RunEntry> takeLeftCopies() { return std::move(m_leftCopies); }

  private:
    bool rootStillInPlace();
    FileOperationError stop();
    Result<TargetFolder, StepStatus> folderFor(const std::string& target);
    FileAccess::Result<OpenFile> open(const std::string& source);
    StepStatus openFailure(const std::string& source, const Status& status) const;
    StepStatus checkStillAsPlanned(const PlanItem& item, const FileAccess::ResourceValues& source);
    const std::string* keptFileWithIdentity(const FileAccess::ResourceValues& source);
    bool inDuplicates(const PlanItem& item, const std::string& path);
    bool keepsCopyOutside(const PlanItem& item);
    StepStatus transfer(const OpenFile& source, const std::string& to, PlanAction action, RunEntry& entry,
                        bool sidecar);
    StepStatus copyAtomically(const OpenFile& source, const std::string& to, RunEntry& entry, bool sidecar,
                              std::optional<PlacedFile>& announced);
    StepStatus nameIn(const std::string& folder, std::string& name, bool sidecar);
    void withdraw(const RunEntry& entry) {
        if (m_journal)
            (void)m_journal->withdrawn(entry);
    }

    const SortPlan& m_plan;
    FileAccess::FileSystem& m_fs;
    RunEntrySink* m_journal;
    std::vector<std::string> m_roots;         // standardized, longest first
    std::optional<std::string> m_destination; // standardized
    std::optional<FileAccess::FileID> m_rootID;
    FileAccess::OpenFolder m_root; // held from the first check on
    std::optional<FileOperationError> m_stopped;
    std::unordered_map<std::int64_t, const PlanItem*> m_keeperByCluster;
    std::unordered_multimap<std::int64_t, const PlanItem*> m_stayingByCluster; // keeper included
    // The identity of every file the plan keeps, read once before the first item.
    std::optional<std::unordered_map<FileAccess::FileID, std::string, FileAccess::FileIDHash>> m_kept;
    std::vector<RunEntry> m_leftCopies;
    std::optional<DuplicatesFolders> m_duplicates; // made at the first keeper check
};

Execution::Execution(const SortPlan& plan, FileAccess::FileSystem& fs, RunEntrySink* journal)
    : m_plan(plan), m_fs(fs), m_journal(journal) {
    for (const std::string& root : plan.sourceRoots) {
        if (!root.empty())
            m_roots.push_back(Paths::standardized(root));
    }
    std::sort(m_roots.begin(), m_roots.end(),
              [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    if (plan.destinationRoot && !plan.destinationRoot->empty())
        m_destination = Paths::standardized(*plan.destinationRoot);
    m_rootID = plan.destinationIdentity;
    for (const PlanItem& item : plan.items) {
        if (item.isKeeper && item.clusterID)
            m_keeperByCluster.emplace(*item.clusterID, &item);
        if (!item.action.isMoving() && item.clusterID)
            m_stayingByCluster.emplace(*item.clusterID, &item);
    }
}

// The source is read and removed through descriptors reached from its root
// without following links: a file or folder swapped for a link after the
// scan cannot bring an outside file into the run, or take one out.
FileAccess::Result<OpenFile> Execution::open(const std::string& source) {
    const std::string path = Paths::standardized(source);
    std::string root = Paths::parent(path);
    for (const std::string& candidate : m_roots) {
        if (Paths::isInside(path, candidate)) {
            root = candidate;
            break;
        }
    }
    return m_fs.openFileBelow(root, source);
}

StepStatus Execution::openFailure(const std::string& source, const Status& status) const {
    if (status.code() == ENOENT)
        return FileOperationError::missingSource(source);
    if (status.code() == ELOOP)
        return FileOperationError::linkedSource(source);
    // The file layer refuses a FIFO, a device or a socket with EPERM, whose
    // own text ("not permitted") would not say what is wrong.
    if (status.code() == EPERM) {
        auto values = m_fs.resourceValues(source);
        if (values && !values->isRegularFile && !values->isDirectory && !values->isSymbolicLink)
            return FileOperationError::notRegularFile(source);
    }
    return status;
}

// A plan may stay on screen for a long time: what it was made from must
// still hold when its item comes up, or the item is left alone.
StepStatus Execution::checkStillAsPlanned(const PlanItem& item, const FileAccess::ResourceValues& source) {
    if (item.modificationDate &&
        (source.fileSize != item.fileSize || source.modificationDate != *item.modificationDate))
        return FileOperationError::sourceChanged(item.source);
    if (item.clusterID) {
        auto found = m_keeperByCluster.find(*item.clusterID);
        if (found != m_keeperByCluster.end() && found->second != &item) {
            const std::string& keeper = found->second->source;
            // With a duplicates folder among the sources, a keeper there
            // would take the photo at home into that folder with it, unless
            // another copy stays outside.
            if (item.action.isMoving() && !inDuplicates(item, item.source) && inDuplicates(item, keeper) &&
                !keepsCopyOutside(item))
                return FileOperationError::keeperInDestination(keeper);
            auto values = m_fs.resourceValues(keeper);
            if (!values || !values->isRegularFile)
                return FileOperationError::keeperMissing(keeper);
            // One file reached twice (a linked source, a bind mount, a hard
            // link) must not lose its last name to its own "duplicate".
            if (values->isSameFile(source))
                return FileOperationError::sameFileAsKept(keeper);
        }
    }
    if (const std::string* kept = keptFileWithIdentity(source))
        return FileOperationError::sameFileAsKept(*kept);
    return {};
}

// In a duplicates folder, or in the run's own, as the planner tells them.
bool Execution::inDuplicates(const PlanItem& item, const std::string& path) {
    if (!m_duplicates) {
        m_duplicates.emplace(m_fs, m_destination, m_rootID);
        std::vector<std::string> members;
        for (const PlanItem& planned : m_plan.items) {
            if (planned.clusterID)
                members.push_back(planned.source);
        }
        m_duplicates->survey(members);
    }
    if (!m_destination &&
        Paths::isInside(Paths::standardized(path), Paths::parent(Paths::standardized(item.destination))))
        return true;
    return m_duplicates->contains(path);
}

// Whether a member of the item's group that stays in place lies outside the
// duplicates folders, and is still there.
bool Execution::keepsCopyOutside(const PlanItem& item) {
    auto [first, last] = m_stayingByCluster.equal_range(*item.clusterID);
    for (auto it = first; it != last; ++it) {
        const std::string& staying = it->second->source;
        if (inDuplicates(item, staying))
            continue;
        auto values = m_fs.resourceValues(staying);
        if (values && values->isRegularFile)
            return true;
    }
    return false;
}

const std::string* Execution::keptFileWithIdentity(const FileAccess::ResourceValues& source) {
    if (!m_kept) {
        m_kept.emplace();
        for (const PlanItem& item : m_plan.items) {
            if (item.action != PlanAction::skip)
                continue;
            auto values = m_fs.resourceValues(item.source);
            if (!values || !values->isRegularFile)
                continue;
            if (auto id = values->fileID())
                m_kept->emplace(*id, item.source);
        }
    }
    auto id = source.fileID();
    if (!id)
        return nullptr;
    auto found = m_kept->find(*id);
    return found == m_kept->end() ? nullptr : &found->second;
}

StepResult Execution::perform(const PlanItem& item) {
    if (!m_fs.exists(item.source))
        return StepStatus(FileOperationError::missingSource(item.source));
    if (item.action == PlanAction::skip)
        return RunEntry{item.source, item.source, item.action, item.sha256, item.fileSize};
    auto source = open(item.source);
    if (!source)
        return openFailure(item.source, source.status());
    if (StepStatus st = checkStillAsPlanned(item, source->values()); !st)
        return st;
    std::string target = uniqueDestination(item.destination, m_fs);
    RunEntry entry{item.source, target, item.action, item.sha256, item.fileSize};
    if (StepStatus st = transfer(*source, target, item.action, entry, false); !st)
        return st;
    return entry;
}

StepResult Execution::performSidecar(const SidecarMove& move, PlanAction action) {
    if (auto gone = destinationRootGone())
        return StepStatus(std::move(*gone));
    if (!m_fs.exists(move.source))
        return StepStatus(FileOperationError::missingSource(move.source));
    if (m_fs.exists(move.destination))
        return StepStatus(FileOperationError::destinationExists(move.destination));
    if (action == PlanAction::skip)
        return RunEntry{move.source, move.source, action, std::nullopt, 0};
    auto source = open(move.source);
    if (!source)
        return openFailure(move.source, source.status());
    RunEntry entry{move.source, move.destination, action, std::nullopt, 0};
    if (StepStatus st = transfer(*source, move.destination, action, entry, true); !st)
        return st;
    return entry;
}

std::optional<FileOperationError> Execution::destinationRootGone() {
    if (m_stopped)
        return m_stopped;
    if (!m_destination)
        return std::nullopt;
    if (m_root.descriptor() < 0) {
        // Never made here: a missing root is an unplugged drive or a folder
        // taken away, and a new one would hide the photos from the user.
        auto opened = m_fs.openFolder(*m_destination);
        if (!opened)
            return stop();
        const FileAccess::FileID found{opened->values().device, opened->values().inode};
        if (!m_rootID)
            m_rootID = found; // a plan that noted none: the folder as found now
        if (found != *m_rootID)
            return stop();
        m_root = std::move(*opened);
    }
    if (!rootStillInPlace())
        return stop();
    return std::nullopt;
}

// The root's path still leads to the folder the run holds: not renamed away,
// and no empty mount point or other folder in its place.
bool Execution::rootStillInPlace() {
    const auto values = m_fs.resourceValuesFollowingLinks(*m_destination);
    return values && values->isDirectory && FileAccess::FileID{values->device, values->inode} == *m_rootID;
}

FileOperationError Execution::stop() {
    if (!m_stopped)
        m_stopped = FileOperationError::destinationRootGone(m_destination.value_or(std::string()));
    return *m_stopped;
}

// Inside the run's root, folders are made and opened below the root held
// open, never by path; the root itself is never made. A target outside it
// (a plan without a root, or made by hand) has its folder made and opened
// by its path.
Result<TargetFolder, StepStatus> Execution::folderFor(const std::string& target) {
    const std::string folder = Paths::parent(Paths::standardized(target));
    TargetFolder held;
    held.path = folder;
    if (m_destination && Paths::isSameOrInside(folder, *m_destination)) {
        if (m_root.descriptor() < 0)
            return StepStatus(stop());
        held.belowRoot = true;
        if (folder == *m_destination) {
            held.root = &m_root;
            return held;
        }
        const std::size_t prefix = *m_destination == "/" ? 1 : m_destination->size() + 1;
        const std::string relative = folder.substr(prefix);
        auto made = m_fs.makeFoldersBelow(m_root, relative);
        // The folders inside the root are ours to name: a name the drive
        // refuses is changed as a file's would be.
        if (!made && mayBeRefusedName(made.status().code())) {
            if (std::string storable = storableRelativePath(relative); storable != relative) {
                auto again = m_fs.makeFoldersBelow(m_root, storable);
                if (again) {
                    made = std::move(again);
                    held.path = Paths::join(*m_destination, storable);
                }
            }
        }
        if (!made)
            return StepStatus(made.status());
        held.opened = std::move(*made);
        return held;
    }
    if (Status st = m_fs.createDirectories(folder); !st)
        return StepStatus(st);
    auto opened = m_fs.openFolder(folder);
    if (!opened)
        return StepStatus(opened.status());
    held.opened = std::move(*opened);
    return held;
}

StepStatus Execution::transfer(const OpenFile& source, const std::string& to, PlanAction action,
                               RunEntry& entry, bool sidecar) {
    std::optional<PlacedFile> announced; // the placed file as the journal knows it
    if (action == PlanAction::copy)
        return copyAtomically(source, to, entry, sidecar, announced);
    // A move is copy, rename and removal also on one volume: the source goes
    // only once a complete, synced copy carries the final name.
    if (Paths::standardized(source.path()) == Paths::standardized(to))
        return {};
    if (StepStatus st = copyAtomically(source, to, entry, sidecar, announced); !st)
        return st;
    if (Status st = m_fs.removeOpenFile(source); !st) {
        // Another program took the source away after the copy was written:
        // the copy now carries the photo, so it stays placed and logged, and
        // undo can bring it back.
        if (st.code() == ENOENT && !m_fs.exists(source.path()))
            return {};
        // The copy stays at its final name: the run record, and the journal
        // for a run that dies, name it, so that undo can take it away again.
        if (m_journal) {
            RunEntry told = entry; // as its journal line has it, for recovery to match
            told.placed = std::move(announced);
            (void)m_journal->leftBehind(told);
        }
        m_leftCopies.push_back(entry);
        return FileOperationError::sourceRemovalFailed(source.path());
    }
    return {};
}

// A photo takes the first free numbered name; a sidecar keeps its name or fails.
StepStatus Execution::nameIn(const std::string& folder, std::string& name, bool sidecar) {
    const std::string path = Paths::join(folder, name);
    if (!sidecar) {
        name = Paths::lastComponent(uniqueDestination(path, m_fs));
        return {};
    }
    if (m_fs.exists(path))
        return FileOperationError::destinationExists(path);
    return {};
}

StepStatus Execution::copyAtomically(const OpenFile& source, const std::string& to, RunEntry& entry,
                                     bool sidecar, std::optional<PlacedFile>& announced) {
    auto folder = folderFor(to);
    if (!folder)
        return folder.status();
    const OpenFolder& into = folder->get();
    // The part file is named by its path for the journal, and written, renamed
    // and removed in the folder held open, wherever that folder goes meanwhile.
    const std::string part = FileAccess::partFilePath(folder->path);
    const std::string partName = Paths::lastComponent(part);
    std::string name = Paths::lastComponent(to);
    auto failWith = [&](StepStatus st) {
        (void)m_fs.removeFileIn(into, partName);
        return st;
    };
    // A folder whose name was changed may hold the name already.
    if (folder->path != Paths::parent(Paths::standardized(to))) {
        if (StepStatus st = nameIn(folder->path, name, sidecar); !st)
            return st;
        entry.destinationPath = Paths::join(folder->path, name);
    }
    // The digest of the bytes as they are written: the run's file is known
    // by them wherever a drive renumbers it or sets its times.
    Digest::Sha256 digest;
    auto copied = m_fs.copyOpenFileInto(source, into, partName,
                                        [&](std::span<const std::uint8_t> bytes) { digest.update(bytes); });
    if (!copied)
        return failWith(copied.status());
    if (sidecar)
        entry.fileSize = copied->fileSize;
    const std::optional<std::string> sha256 = digest.finalHex();
    // The journal names the part file, which a recovery finds by its identity
    // or its bytes.
    entry.placed = PlacedFile::of(*copied);
    if (entry.placed)
        entry.placed->sha256 = sha256;
    announced = entry.placed;
    // The journal hears of the file before it gets its name, so no crash can
    // leave a placed file that the run log does not know.
    auto announce = [&] { return m_journal ? m_journal->placed(entry, part) : Status(); };
    if (Status st = announce(); !st)
        return failWith(st);
    if (Status st = m_fs.renameNoReplaceIn(into, partName, name); !st) {
        withdraw(entry);
        // The name in the duplicates folder is ours to choose: one its drive
        // refuses (FAT, exFAT, NTFS) is stored with those characters changed,
        // and the record keeps where the photo came from.
        if (!folder->belowRoot || !mayBeRefusedName(st.code()) || storableName(name) == name)
            return failWith(st);
        name = storableName(name);
        if (StepStatus named = nameIn(folder->path, name, sidecar); !named)
            return failWith(named);
        entry.destinationPath = Paths::join(folder->path, name);
        if (Status again = announce(); !again)
            return failWith(again);
        if (Status again = m_fs.renameNoReplaceIn(into, partName, name); !again) {
            withdraw(entry);
            return failWith(again);
        }
    }
    // The copy counts only when it carries its name in a folder of the root
    // the run began with, on the root's file system, and the root's path
    // still leads there: a root renamed, swapped or unplugged meanwhile, or
    // another drive mounted on a folder inside it, would leave the photo
    // where nobody looks, and the record naming a place it is not. Folders
    // are compared, not the copy: an overlay gives its files the devices of
    // its layers.
    const auto atName = m_fs.resourceValuesIn(into, name);
    const bool isCopy = atName && atName->isSameFile(*copied);
    if (folder->belowRoot) {
        if (!isCopy || into.values().device != m_rootID->device || m_stopped || !rootStillInPlace()) {
            if (isCopy || !atName) // another file put at the name is not ours to remove
                (void)m_fs.removeFileIn(into, name);
            withdraw(entry);
            return stop();
        }
    }
    // Without a durable rename a crash could lose both names of the photo
    // once its source is removed; the fresh copy is taken back instead.
    if (Status st = m_fs.syncFolder(into); !st) {
        (void)m_fs.removeFileIn(into, name);
        withdraw(entry);
        return st;
    }
    // The record keeps the file as its final name shows it: some drives
    // (fusefat) set the modification time on a rename.
    if (isCopy) {
        if (auto settled = PlacedFile::of(*atName)) {
            settled->sha256 = sha256;
            entry.placed = std::move(settled);
        }
    }
    return {};
}

struct Reporter {
    const ProgressCallback& callback;
    ExecutionProgress progress;

    void report(std::int64_t completed, const ExecutionOutcome& outcome) {
        progress.completed = completed;
        progress.bytesWritten = outcome.bytesWritten;
        progress.failed = static_cast<std::int64_t>(outcome.failures.size());
        if (callback)
            callback(progress);
    }
};

// An item that did not reach its place fails together with its sidecars,
// which stay with it: every file that did not move is told, whatever the cause.
void fail(const PlanItem& item, const std::string& message, ExecutionOutcome& outcome) {
    outcome.failures.push_back({item.source, message});
    for (const SidecarMove& move : item.sidecars)
        outcome.failures.push_back({move.source, "Begleitdatei: " + message});
}

// Every item from `first` on fails untouched with its sidecars, for one reason.
void failRemaining(const std::vector<const PlanItem*>& work, std::size_t first, const std::string& message,
                   ExecutionOutcome& outcome) {
    for (std::size_t i = first; i < work.size(); ++i)
        fail(*work[i], message, outcome);
}

// A sidecar planned under its photo's name takes the name the photo got (a
// free number, a name its drive takes): under the planned one it would pair
// with another photo.
SidecarMove besidePhoto(SidecarMove move, const PlanItem& item, const std::string& photo) {
    const std::string planned = Paths::standardized(item.destination);
    const std::string sidecar = Paths::standardized(move.destination);
    if (Paths::standardized(photo) == planned || Paths::parent(sidecar) != Paths::parent(planned) ||
        Paths::stem(sidecar) != Paths::stem(planned))
        return move;
    std::string name = Paths::stem(photo);
    if (const std::string extension = Paths::extension(sidecar); !extension.empty())
        name += "." + extension;
    move.destination = Paths::join(Paths::parent(photo), name);
    return move;
}

void performSidecars(Execution& execution, const PlanItem& item, const std::string& photo,
                     ExecutionOutcome& outcome) {
    for (const SidecarMove& planned : item.sidecars) {
        const SidecarMove move = besidePhoto(planned, item, photo);
        StepResult placed = execution.performSidecar(move, item.action);
        if (!placed) {
            outcome.failures.push_back({move.source, "Begleitdatei: " + placed.status().message()});
            continue;
        }
        outcome.entries.push_back(std::move(*placed));
    }
}

} // namespace

ExecutionOutcome execute(const SortPlan& plan, const ProgressCallback& progress, RunEntrySink* journal,
                         std::stop_token stop, FileAccess::FileSystem& fileSystem) {
    std::vector<const PlanItem*> work;
    for (const PlanItem& item : plan.items) {
        if (item.action != PlanAction::skip)
            work.push_back(&item);
    }
    ExecutionOutcome outcome;
    if (work.empty())
        return outcome;
    Execution execution(plan, fileSystem, journal);
    Reporter reporter{progress, {0, static_cast<std::int64_t>(work.size()), {}, 0, 0}};
    for (std::size_t i = 0; i < work.size(); ++i) {
        if (stop.stop_requested()) {
            outcome.cancelled = true;
            break;
        }
        const PlanItem& item = *work[i];
        reporter.progress.currentName = Paths::lastComponent(item.source);
        reporter.report(static_cast<std::int64_t>(i), outcome);
        if (auto gone = execution.destinationRootGone()) {
            failRemaining(work, i, gone->errorDescription(), outcome);
            reporter.report(static_cast<std::int64_t>(work.size()), outcome);
            break;
        }
        if (StepResult placed = execution.perform(item); !placed) {
            fail(item, placed.status().message(), outcome);
        } else {
            const std::string photo = placed->destinationPath;
            outcome.entries.push_back(std::move(*placed));
            outcome.bytesWritten += item.fileSize;
            performSidecars(execution, item, photo, outcome);
        }
        reporter.report(static_cast<std::int64_t>(i + 1), outcome);
        std::this_thread::yield();
    }
    outcome.leftCopies = execution.takeLeftCopies();
    return outcome;
}

} // namespace FileExecutor

} // namespace kestrava
