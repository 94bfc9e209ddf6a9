#pragma once
// The run log: one JSON record per executed sorting run, kept in one folder,
// read back newest first, and undone on request without ever overwriting a
// file. While a run is under way its entries go into a journal beside the
// records, so that a run cut short by a crash can still be undone.
#include "kit/base/Date.hpp"
#include "kit/base/Uuid.hpp"
#include "kit/platform/FileAccess.hpp"
#include "kit/records/ScanOptions.hpp"
#include "kit/sorting/DestinationPlan.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace kestrava {

/// What identifies a file a run placed: its identity as its final name shows
/// it after the last rename (a journal line, written before that rename,
/// holds the part file's), and the digest of the bytes the run wrote.
struct PlacedFile {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    /// Modification time in nanoseconds since the epoch.
    std::int64_t modified = 0;
    /// SHA-256 (lower-case hex) of the bytes written, taken as they were
    /// copied; absent in records written before runs kept it. Stored under
    /// "sha256" inside "placed" only when known.
    std::optional<std::string> sha256;

    friend bool operator==(const PlacedFile&, const PlacedFile&) = default;

    /// The file's facts, without a digest; nothing when the file system gives
    /// no identity.
    static std::optional<PlacedFile> of(const FileAccess::ResourceValues& values);
    /// Whether `values` have this file's device, inode, size and modification time.
    bool isIdentityOf(const FileAccess::ResourceValues& values) const;
};

/// One file operation of a run.
struct RunEntry {
    std::string sourcePath;      ///< absolute path before the run
    std::string destinationPath; ///< absolute path where the run put it
    PlanAction action;
    std::optional<std::string> sha256; ///< lower-case hex; absent for sidecars
    std::int64_t fileSize = 0;         ///< planned size of an image, measured size of a sidecar
    /// The file the run placed at `destinationPath`; absent in records
    /// written before runs kept it. Stored under "placed" only when known.
    std::optional<PlacedFile> placed;

    friend bool operator==(const RunEntry&, const RunEntry&) = default;
};

/// One executed run.
struct RunRecord {
    Uuid id;
    Date date;
    TransferMode mode = TransferMode::move;
    std::string destinationRoot; ///< empty when the plan had none
    std::vector<std::string> sourceRoots;
    std::vector<RunEntry> entries;     ///< in execution order
    std::vector<std::string> failures; ///< "file name: message"
    bool undone = false;
    /// Copies a move wrote whose source it could not remove: not part of the
    /// run, but undo takes each away again when it holds its source's bytes.
    /// Stored under "leftCopies" only when there are any.
    std::vector<RunEntry> leftCopies;
    /// The run was cut short (stopped by quitting before its last item, its
    /// process dead while files moved or before its journal was removed, or
    /// an undo of it cut short): it is offered for undo at every start until
    /// the user is done with it. Stored under "interrupted" only when set.
    bool interrupted = false;
    /// An undo of the run was cut short: some of its files may be back
    /// already. Stored under "undoInterrupted" only when set.
    bool undoInterrupted = false;
    /// The mount point of the drive each source root lay on when the run
    /// began, keyed by the root as `sourceRoots` names it; roots on the
    /// system's root file system have none. Also, keyed by the folder as a
    /// root reaches it, the mount point of each drive mounted inside a root
    /// that the run took files from. Undo puts nothing back below such a
    /// root or folder while its mount point is not mounted. Stored under
    /// "sourceMountPoints" only when there are any.
    std::map<std::string, std::string> sourceMountPoints;
    /// The identity of the duplicates folder (`destinationRoot`) the run
    /// wrote into; undo reaches it by this identity. Stored under
    /// "destinationIdentity" only when known.
    std::optional<FileAccess::FileID> destinationIdentity;
    /// The UUID of the file system the duplicates folder lay on, where the
    /// system names one: a drive plugged in again gets another device
    /// number. Stored under "destinationFileSystem" only when known.
    std::optional<std::string> destinationFileSystem;
    /// The UUID of the file system each source root lay on, keyed by the
    /// root as `sourceRoots` names it, where the system names one. Stored
    /// under "sourceFileSystems" only when there are any.
    std::map<std::string, std::string> sourceFileSystems;
    /// The identity (device and inode) of the folder at each source root and
    /// each folder `sourceMountPoints` notes, keyed like `sourceFileSystems`,
    /// links followed: another folder put there since (a bind mount of
    /// another tree) is not the run's. Stored under "sourceIdentities" only
    /// when there are any.
    std::map<std::string, FileAccess::FileID> sourceIdentities;
    /// The user left the run's card ("Weitere Fotos sortieren", a new start,
    /// a change of folders or destination): it is offered no more. Always
    /// stored; a record written before the key existed counts as left unless
    /// it is marked as cut short.
    bool left = false;
    /// An undo of the run ended with entries it failed or refused. Stored
    /// under "undoIncomplete" only when set.
    bool undoIncomplete = false;

    friend bool operator==(const RunRecord&, const RunRecord&) = default;

    std::int64_t copyCount() const;
    std::int64_t moveCount() const;
    std::int64_t quarantineCount() const;
    /// Sum of `fileSize` over all entries.
    std::int64_t bytes() const;
    /// Not undone, and at least one entry or left copy.
    bool undoable() const;
    /// Undoable and not left by the user: while one of its files still lies
    /// where it put it (`RunStore::filesAtDestination`), the run is offered
    /// at start, the newest first. No mark is asked: a full disk or a kill
    /// can only offer a run once more, never hide one.
    bool offerable() const { return undoable() && !left; }
    /// Whether a line of `failures` is a note of recovery ("<name>: Lauf
    /// abgebrochen – …", a file it left alone) rather than a file the run
    /// failed to place.
    static bool isRecoveryNote(std::string_view line);
};

/// What one undo did.
struct UndoOutcome {
    /// Another undo of the run holds its lock: nothing was done.
    bool busy = false;
    /// The undo's journal could not be begun (a full or read-only disk, no
    /// permission, another kind of file at its name): nothing was done. The
    /// system's description of why.
    std::optional<std::string> journalFailure;
    /// The run's duplicates folder was out of reach (its drive away, another
    /// folder at its place): its files are out of sight, not gone.
    bool destinationOutOfReach = false;
    std::int64_t restored = 0;        ///< moved back, or restored beside the former place
    std::int64_t removed = 0;         ///< surplus copies deleted
    std::vector<std::string> skipped; ///< entries left alone or restored under a new name
    std::vector<std::string> failed;  ///< "destination path: description"

    bool isClean() const { return failed.empty() && !busy && !journalFailure; }
};

/// Called by undo before each entry and left copy and once at the end, with
/// the number handled so far and the number in all.
using UndoProgress = std::function<void(std::int64_t done, std::int64_t total)>;

/// The JSON form of a run record: pretty-printed, keys sorted, every "/"
/// written as "\/", dates in whole UTC seconds with "Z", "sha256", "placed"
/// and "destinationIdentity" left out when absent, "leftCopies",
/// "sourceMountPoints", "sourceFileSystems" and "sourceIdentities" when
/// empty, "interrupted", "undoIncomplete" and "undoInterrupted" when false.
namespace RunRecordCoding {

/// Fails (nothing) only when a text is not valid UTF-8.
std::optional<std::string> encode(const RunRecord& record);
/// Strict: a missing or mistyped required key, an unknown action or mode, a
/// malformed id or date, or an integer beyond 64 bits gives nothing.
/// Unknown keys are ignored; "sha256", "placed", "leftCopies",
/// "sourceMountPoints", "sourceFileSystems", "sourceIdentities",
/// "destinationIdentity", "left", "interrupted", "undoIncomplete" and
/// "undoInterrupted" may be missing or null.
std::optional<RunRecord> decode(std::string_view json);

/// "2025-01-09T11:20:00Z"; the fraction of a second is dropped.
std::string formatDate(Date date);
/// The internet date-time form (RFC 3339): "Z" or a "+hh:mm" offset, an
/// optional fraction (dropped). Anything else gives nothing.
std::optional<Date> parseDate(std::string_view text);

} // namespace RunRecordCoding

/// Receives the entries of a run while the executor places its files.
class RunEntrySink {
  public:
    virtual ~RunEntrySink() = default;
    /// The file's copy is complete and synced in `partPath` and is about to be
    /// renamed to the entry's destination. A failure stops that file: it is
    /// not placed.
    virtual FileAccess::Status placed(const RunEntry& entry, const std::string& partPath) = 0;
    /// A file announced with `placed` did not end up as announced (its
    /// rename failed, or it was taken back).
    virtual FileAccess::Status withdrawn(const RunEntry& entry) = 0;
    /// A move announced with `placed` wrote its copy under the entry's
    /// destination but could not remove its source: no entry of the run, but
    /// a left copy. A sink that keeps no left copies withdraws the entry.
    virtual FileAccess::Status leftBehind(const RunEntry& entry) { return withdrawn(entry); }
};

class RunStore;

/// The journal of one live run: a file "<id>.journal" in the store's folder,
/// locked while this object lives, one synced line per entry. `finish`
/// turns it into the run record; a journal left by a process that died is
/// turned into a record by the next `RunStore::loadAll`.
class RunJournal : public RunEntrySink {
  public:
    ~RunJournal() override = default;
    RunJournal(const RunJournal&) = delete;
    RunJournal& operator=(const RunJournal&) = delete;

    FileAccess::Status placed(const RunEntry& entry, const std::string& partPath) override;
    FileAccess::Status withdrawn(const RunEntry& entry) override;
    FileAccess::Status leftBehind(const RunEntry& entry) override;
    /// An undo is about to take a step of moving the entry's file back that
    /// makes `path`: a synced line, so that recovery can take away what the
    /// step leaves when the undo dies right after it.
    FileAccess::Status undoStep(const RunEntry& entry, FileAccess::MoveStep step, const std::string& path);
    /// Saves the record (atomically) and removes the journal. When the save
    /// fails the journal stays, so the run can still be recovered and undone.
    FileAccess::Status finish(const RunRecord& record);
    const std::string& path() const { return m_path; }

  private:
    friend class RunStore;
    RunJournal(const RunStore& store, std::string path, FileAccess::FileLock lock);
    /// Removes the journal without a record, then lets its lock go.
    void discard();
    FileAccess::Status appendLine(std::string_view kind, const RunEntry& entry, const std::string& partPath);
    /// Appends one line of JSON text (nothing: not writable as UTF-8).
    FileAccess::Status appendText(std::optional<std::string> text);

    const RunStore& m_store;
    std::string m_path;
    FileAccess::FileLock m_lock;
    // An append that failed may have left part of its line behind.
    bool m_lineTorn = false;
};

/// The folder of run records and the operations on it.
class RunStore {
  public:
    explicit RunStore(std::string directory, FileAccess::FileSystem& fileSystem = FileAccess::real());

    const std::string& directory() const { return m_directory; }
    FileAccess::FileSystem& fileSystem() const { return m_fs; }

    /// $XDG_DATA_HOME (or ~/.local/share)/Kestrava/runs; without a home
    /// folder the temporary folder's Kestrava/runs, which `save` creates
    /// private to this user.
    static std::string defaultDirectory();

    /// Path of the record file: directory + upper-case id + ".json".
    std::string recordPath(const Uuid& id) const;
    /// Creates the folder and writes the record atomically under its id,
    /// replacing an older file of the same record.
    FileAccess::Status save(const RunRecord& record) const;
    /// Every readable record, newest first; equal dates in file-name order.
    /// A record is the file "<upper-case id>.json" holding that id; any other
    /// file is passed over. Turns journals of dead runs into records first
    /// (not while another run is live), with the checks of undo, and clears
    /// away their part files and the temporary files of its own record
    /// writes that died. A run whose process died while its files moved,
    /// before its journal was removed, or while it was being undone, is
    /// marked `interrupted` (and `undoInterrupted` for the undo). A record
    /// recovered or marked that cannot be saved (a full disk) is given as
    /// recovered all the same, and its journal stays for the next load.
    /// Never clears a mark. Never fails: an unlistable folder gives an empty
    /// list, an unreadable file is left out.
    std::vector<RunRecord> loadAll() const;
    /// Saves the record as undone, without the marks of a run cut short.
    FileAccess::Status markUndone(const RunRecord& record) const;
    /// The user left the run's card: its record file, as it is on disk now,
    /// is saved again with `left`. Writes nothing when it is already left;
    /// fails when it cannot be read or saved.
    FileAccess::Status markLeft(const Uuid& id) const;
    /// How many of the run's files, its left copies included, still lie
    /// where the run put them: what an undo of it has still to take back,
    /// by undo's own checks (`RunLogParts::placedFilesRemaining`): none
    /// while the duplicates folder at its path is not the run's.
    std::int64_t filesAtDestination(const RunRecord& record) const;
    /// Removes the record's file; errors are dropped.
    void deleteRecord(const Uuid& id) const;
    /// For each root that lies on a drive other than the system's root file
    /// system (links resolved), the mount point of that drive: the longest
    /// mount point of the mount table that holds it; and for each drive
    /// mounted on a folder inside a root that holds one of `files`, that
    /// folder as the root names it, with its mount point. For
    /// `sourceMountPoints`.
    std::map<std::string, std::string> mountPointsOf(const std::vector<std::string>& roots,
                                                     const std::vector<std::string>& files = {}) const;
    /// Undoes a run, last entry first, then takes away its left copies that
    /// still hold their sources' bytes. A file goes back only below a source
    /// root that still exists as a folder, and, where the record names the
    /// root's mount point, while that is still mounted (whatever device it
    /// has now), and where it names the root's file system, while no other
    /// is there; a missing root is never created, and below a root no link
    /// is followed. The duplicates folder is reached by the identity the run
    /// recorded for it, and a file there is moved back, kept or removed only
    /// when it is the one the run placed (`RunLogParts::isPlacedFile`), and
    /// removed as surplus only where the file system at its former place is
    /// by its UUID the one the run recorded. Nothing is done without the
    /// undo's journal and the run's lock (`busy`, `journalFailure`). Otherwise
    /// never fails; saves the record as undone when no entry failed, and
    /// reports a failure of that save in `failed`; otherwise, when its file
    /// is there and not undone, saves it with `undoIncomplete` (a failure of
    /// that save is dropped). While it runs it holds
    /// the journal name of a saved record's run, so that recovery leaves its
    /// part files alone until it has ended, and if it dies clears them away
    /// and marks the run as one whose undo was cut short.
    UndoOutcome undo(const RunRecord& record, const UndoProgress& progress = {}) const;

    /// Starts the journal of a run. `header` gives id, date, mode and roots,
    /// and with `undoInterrupted` marks the journal an undo holds; its
    /// entries and left copies are ignored. Fails when the folder or the
    /// journal cannot be created or locked: then no file must be moved.
    FileAccess::Result<std::unique_ptr<RunJournal>> beginJournal(const RunRecord& header) const;

  private:
    friend class RunJournal;
    FileAccess::Status createDirectory() const;
    /// The lock every record write holds, waiting a little for another
    /// holder; holds nothing when it cannot be had.
    FileAccess::FileLock saveLock() const;
    /// Removes the temporary files of record writes whose process died.
    void removeDeadTemporaryFiles() const;
    /// Recovers the journals of dead runs; gives the records recovered or
    /// marked that could not be saved.
    std::vector<RunRecord> recoverJournals() const;
    /// Turns one dead run's journal into its record, or marks the record of
    /// a run that ended but whose journal stayed; the journal then goes. A
    /// record that cannot be saved is given back, and the journal stays.
    std::optional<RunRecord> recoverJournal(const std::string& path) const;
    /// Marks the saved record of a dead journal's run as cut short; false
    /// when the mark is needed but cannot be saved.
    bool markCutShort(const RunRecord& header, RunRecord& saved) const;
    /// Whether a journal's placed entry belongs in the recovered record; an
    /// unfinished copy of it (its part file with what a rename without
    /// replacing left half done, or a move's fresh copy beside a source that
    /// stayed) is removed instead, the copy only when the run made it (see
    /// `createdByRun`). An entry left out without its file removed gets a
    /// line in `notes`.
    bool keepsRecoveredEntry(const RunRecord& record, const RunEntry& entry, const std::string& part,
                             Date runStart, std::vector<std::string>& notes) const;
    /// Removes what a rename of `part` to the entry's destination left when
    /// it died between its two calls on a file system without a rename that
    /// never replaces: a second name of the part, or an empty placeholder.
    void removeHalfDoneRename(const RunEntry& entry, const std::string& part) const;
    /// Whether the file at the entry's destination can only be a copy the
    /// run made: it is the very file the journal says the run placed (device,
    /// inode, size and modification time), or it lies in a destination root
    /// named "Doppelte Bilder" and was born (or, where the file system keeps
    /// no birth time, last changed) no earlier than `runStart`.
    bool createdByRun(const RunRecord& record, const RunEntry& entry, Date runStart) const;
    /// The birth time of the journal file, else the date its first line gives.
    Date journalStart(const std::string& path, const RunRecord& header) const;
    /// Removes the part files in the destination root and in the folders of
    /// the entries (their places before and after the run) that lie within
    /// the record's roots; subfolders are not entered.
    /// Gives the folders it removed a part file from.
    std::set<std::string> removeDeadPartFiles(const RunRecord& record,
                                              const std::vector<RunEntry>& entries) const;
    /// Removes the empty file an undo that died left at a former place when
    /// it claimed the name for a part file from another volume (see
    /// `removeHalfDoneRename`): only beside a part file it left
    /// (`withParts`), only one made since the undo began (`undoStart`), and
    /// only while the photo still lies at its destination.
    void removeUndoPlaceholders(const RunRecord& record, const std::set<std::string>& withParts,
                                Date undoStart) const;
    /// Takes away what each step named in a dead undo's journal (its whole
    /// text) left at the record's former places while the run's file still
    /// lies at its destination: a part file, an empty placeholder made since
    /// its line, a second name of the run's own file. Anything else there
    /// stays, with a note in the record's failures. False when the journal
    /// names no step (one written before undo named its steps).
    bool removeUndoStepLeftovers(RunRecord& record, std::string_view journal) const;
    /// Why undo and recovery must leave an entry alone (nothing when they may
    /// act on it): a path not absolute and normalized, a moved file outside
    /// the destination root or a former place outside every source root, a
    /// destination that is not a regular file, or two places that are one
    /// file (by path, or by device and inode).
    std::optional<std::string> refusal(const RunRecord& record, const RunEntry& entry) const;
    /// The failure line of an entry whose former place lies below a source
    /// root that is not there as a folder, or whose recorded mount point is
    /// not among `mounted` (the mount points now); nothing when it is there.
    std::optional<std::string> unreachableRoot(const RunRecord& record, const RunEntry& entry,
                                               const std::set<std::string>& mounted) const;

    std::string m_directory;
    FileAccess::FileSystem& m_fs;
};

} // namespace kestrava
