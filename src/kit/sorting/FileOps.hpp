#pragma once
// Carrying a sort plan out on disk. Every file is first written as a hidden
// part file beside its target and then renamed to its final name, so no
// target folder ever holds a half-written file under a real name; a move
// removes its source only after that rename has been made durable. Nothing
// is ever replaced: an image whose planned name is taken gets a free name,
// a sidecar whose planned name is taken fails.
#include "kit/platform/FileAccess.hpp"
#include "kit/sorting/DestinationPlan.hpp"
#include "kit/sorting/RunLog.hpp"

#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>
#include <vector>

namespace kestrava {

/// One progress report of an execution.
struct ExecutionProgress {
    std::int64_t completed = 0;    ///< items finished (0 before the first)
    std::int64_t total = 0;        ///< items whose action is not `skip`
    std::string currentName;       ///< file name of the source in hand
    std::int64_t bytesWritten = 0; ///< planned sizes of the items placed; sidecars do not count
    std::int64_t failed = 0;       ///< failures so far, items and sidecars

    /// 0 when `total` is 0 or less, else completed / total capped at 1.
    double fraction() const;
};

/// One file that could not be handled.
struct ExecutionFailure {
    std::string source;  ///< the image or sidecar that failed
    std::string message; ///< German; "Begleitdatei: " + … for a sidecar

    friend bool operator==(const ExecutionFailure&, const ExecutionFailure&) = default;
};

/// The result of one execution.
struct ExecutionOutcome {
    std::vector<RunEntry> entries;          ///< per file placed: an item, then its sidecars
    std::vector<ExecutionFailure> failures; ///< in processing order
    bool cancelled = false;                 ///< stopped at a check before its last item
    std::int64_t bytesWritten = 0;
    /// Moves that placed their copy but could not remove their source
    /// ("Kopie geschrieben, aber Quelle nicht entfernt"): where each copy
    /// stayed, as the entry it would have had. No part of `entries`.
    std::vector<RunEntry> leftCopies;
};

/// The executor's own failures, as values: each becomes the message of an
/// `ExecutionFailure`, never an exception.
class FileOperationError {
  public:
    enum class Kind {
        missingSource,       ///< nothing at the source of an item or sidecar
        destinationExists,   ///< a sidecar's planned target is taken
        sourceRemovalFailed, ///< a move placed its copy but could not remove the source
        linkedSource,        ///< the source is a link, or a link lies below its source root
        sourceChanged,       ///< size or modification time differ from the scan's
        keeperMissing,       ///< the keeper of the item's cluster is gone (path: the keeper)
        sameFileAsKept,      ///< the source is a file the plan keeps (path: the kept file)
        notRegularFile,      ///< the source is a FIFO, a device or a socket
        /// the cluster's keeper lies in a duplicates folder and no other copy stays
        /// outside such folders (path: the keeper)
        keeperInDestination,
        destinationRootGone, ///< the run's duplicates folder vanished or moved to another device (path: it)
    };

    FileOperationError(Kind kind, std::string path);
    static FileOperationError missingSource(std::string path) {
        return {Kind::missingSource, std::move(path)};
    }
    static FileOperationError destinationExists(std::string path) {
        return {Kind::destinationExists, std::move(path)};
    }
    static FileOperationError sourceRemovalFailed(std::string path) {
        return {Kind::sourceRemovalFailed, std::move(path)};
    }
    static FileOperationError linkedSource(std::string path) { return {Kind::linkedSource, std::move(path)}; }
    static FileOperationError sourceChanged(std::string path) {
        return {Kind::sourceChanged, std::move(path)};
    }
    static FileOperationError keeperMissing(std::string path) {
        return {Kind::keeperMissing, std::move(path)};
    }
    static FileOperationError sameFileAsKept(std::string path) {
        return {Kind::sameFileAsKept, std::move(path)};
    }
    static FileOperationError notRegularFile(std::string path) {
        return {Kind::notRegularFile, std::move(path)};
    }
    static FileOperationError keeperInDestination(std::string path) {
        return {Kind::keeperInDestination, std::move(path)};
    }
    static FileOperationError destinationRootGone(std::string path) {
        return {Kind::destinationRootGone, std::move(path)};
    }

    Kind kind() const { return m_kind; }
    const std::string& path() const { return m_path; }
    /// A fixed German prefix ("Quelldatei fehlt: ", "Ziel existiert bereits: ",
    /// "Kopie geschrieben, aber Quelle nicht entfernt: " …) followed by the path.
    const std::string& errorDescription() const { return m_description; }

  private:
    Kind m_kind;
    std::string m_path;
    std::string m_description;
};

namespace FileExecutor {

using ProgressCallback = std::function<void(const ExecutionProgress&)>;

/// Performs every item whose action is not `skip`, in plan order, with its
/// sidecars, one after another. Never fails: each problem becomes one
/// failure and the work goes on. Each source is opened below the longest of
/// the plan's source roots that holds it (its own folder when none does)
/// without following links, and must be a regular file. Before an item is
/// touched, its source must still have the scan's size and modification
/// time (where the plan carries them), its cluster's keeper must still
/// exist, and it must not be the same file (device and inode) as its keeper
/// or any other file the plan keeps; a file from outside the duplicates
/// folders is never moved into one while its cluster's keeper lies in one
/// (`DuplicatesFolders::contains`, also through links and in the letter
/// case of a drive that folds it). Otherwise the item fails untouched. A move whose source another
/// program removed after the copy was written counts as placed: its copy
/// is then the photo, and its entry lets undo bring it back. `progress` is
/// called before and after each started item on the calling thread. `stop`
/// is checked before each item; an item that has started is finished with
/// its sidecars. The plan's destination root is never made. It must be the
/// folder the plan noted (`SortPlan::destinationIdentity`; for a plan that
/// noted none, the folder found at the first file), and is held open for
/// the run: files and the folders inside it are written through it, and
/// before each file its path must still lead to it (an unplugged drive
/// leaves its empty mount point on the system disk). A file counts as placed
/// only when, with its final name, it lies on the root's device and the
/// root's path still leads there; otherwise it is taken away again and its
/// source stays. Either way the run stops, and that file and every later
/// one fail untouched. A name inside the root that the drive refuses, for
/// a file or a folder (FAT, exFAT and NTFS refuse `"*:<>?\|`, control
/// characters and a trailing dot or space), is stored as `storableName`
/// gives it, a photo's then numbered as usual, and its entry names the place
/// it got. Every file that does not reach its place is one
/// failure: an item that fails, for whatever reason, fails together with
/// its sidecars, which stay with it. `journal`, when given, hears of every file just before
/// its final rename and of every such file that then did not stay placed;
/// a file whose announcement fails is not placed. Each entry's `placed`
/// holds the SHA-256 of the bytes written, taken as they were copied, and
/// the file's identity as its final name shows it (the journal hears of the
/// part file's). A sidecar planned under its photo's name takes the name the
/// photo got. Every file operation goes through `fileSystem`.
ExecutionOutcome execute(const SortPlan& plan, const ProgressCallback& progress = {},
                         RunEntrySink* journal = nullptr, std::stop_token stop = {},
                         FileAccess::FileSystem& fileSystem = FileAccess::real());

/// The planned target when nothing is there, else "stem (2).ext" … "stem
/// (9999).ext", and when all are taken "stem (<UUID>).ext" unchecked.
std::string uniqueDestination(const std::string& planned,
                              FileAccess::FileSystem& fileSystem = FileAccess::real());

} // namespace FileExecutor

} // namespace kestrava
