#pragma once
// The places one undo works in: the run's duplicates folder, reached by the
// identity the run recorded for it, and the folders below the source roots,
// entered and made without following a link. Every file goes back, stays or
// goes away through these held folders, and only when it is the file the run
// placed. Internal to the run log.
#include "kit/sorting/RunLog.hpp"
#include "kit/sorting/RunLogParts.hpp"

#include <map>
#include <optional>
#include <string>

namespace kestrava::UndoPlaces {

class Places {
  public:
    /// Reaches the record's duplicates folder once, for the whole undo. Each
    /// step of moving a file back goes into `journal` (when given) before it
    /// is taken; a line that cannot be written stops that move.
    Places(FileAccess::FileSystem& fs, const RunRecord& record, RunJournal* journal = nullptr);

    /// The failure line of an entry whose source root (or the folder inside
    /// one that a drive of its own was mounted on) now holds another file
    /// system than the one the run recorded for it, or another folder than
    /// the one it recorded; nothing otherwise.
    std::optional<std::string> otherDrive(const RunEntry& entry);
    /// Undoes one copy or move that passed the record's checks.
    void undoEntry(const RunEntry& entry, UndoOutcome& outcome);
    /// Takes away a copy a move left beside its source, or puts it back when
    /// its source has gone since.
    void undoLeftCopy(const RunEntry& copy, UndoOutcome& outcome);
    /// Whether the run's duplicates folder was reached for this undo.
    bool reachesDestination() const { return m_destination.isHeld(); }

  private:
    struct Placed;

    std::optional<Placed> findPlaced(const RunEntry& entry, bool originalStays, UndoOutcome& outcome);
    void reportGone(const RunEntry& entry, bool originalStays, UndoOutcome& outcome);
    /// The folder of the entry's former place, below its source root; made
    /// (without following a link) when `make` is set.
    FileAccess::Result<FileAccess::OpenFolder> formerFolder(const RunEntry& entry, bool make);
    std::optional<std::string> digestIn(const FileAccess::OpenFolder& folder, const std::string& name,
                                        const FileAccess::ResourceValues& expected);
    bool sameBytes(Placed& placed, const FileAccess::OpenFolder& folder, const std::string& name,
                   const FileAccess::ResourceValues& values);
    std::string restoredName(const FileAccess::OpenFolder& folder, const std::string& sourcePath);
    bool moveBack(Placed& placed, const FileAccess::OpenFolder& folder, const std::string& name,
                  UndoOutcome& outcome);
    void remove(Placed& placed, UndoOutcome& outcome);
    /// Whether the file system at the entry's former place (held in
    /// `former`) is by its UUID the one the run recorded for its root.
    bool provenDrive(const RunEntry& entry, const FileAccess::OpenFolder& former);
    /// Removes a copy whose former place holds its bytes, only on a proven
    /// drive; elsewhere it stays, as a failure.
    void removeSurplus(Placed& placed, const FileAccess::OpenFolder& former, UndoOutcome& outcome);
    /// The file system named at `device`, by a path on it; asked once per device.
    const std::optional<std::string>& fileSystemOf(std::uint64_t device, const std::string& path);
    bool keepsNumbers(std::uint64_t device);
    void undoCopy(Placed& placed, const RunEntry& entry, UndoOutcome& outcome);
    void undoMove(Placed& placed, const RunEntry& entry, UndoOutcome& outcome);

    FileAccess::FileSystem& m_fs;
    const RunRecord& m_record;
    RunJournal* m_journal;
    std::string m_root; // the duplicates folder, standardized
    RunLogParts::HeldDestination m_destination;
    // Source roots held as they are reached, the folders now at the places
    // the record names, and the file systems by device number.
    std::map<std::string, FileAccess::Result<FileAccess::OpenFolder>> m_sourceRoots;
    std::map<std::string, std::optional<FileAccess::ResourceValues>> m_sourceFolders;
    std::map<std::uint64_t, std::optional<std::string>> m_fileSystems;
    // Whether the drive with a device number keeps its inode numbers.
    std::map<std::uint64_t, bool> m_numbersKept;
};

} // namespace kestrava::UndoPlaces
