// What the run log's files share: the JSON coding of records and entries, the
// kinds of journal lines, the file checks of undo and recovery, and what tells
// the files a run placed. Internal to the run log.
#pragma once

#include "kit/sorting/RunLog.hpp"

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace kestrava {
namespace RunRecordCoding {

nlohmann::json entryToJson(const RunEntry& e);
nlohmann::json recordToJson(const RunRecord& r);
/// Strict as `decode`; nothing for an entry that is not readable.
std::optional<RunEntry> entryFromJson(const nlohmann::json& j);
/// The text of `j`, every "/" written as "\/"; nothing when a text is not UTF-8.
std::optional<std::string> dump(const nlohmann::json& j, int indent);

} // namespace RunRecordCoding

namespace RunLogParts {

inline constexpr std::string_view kJournalSuffix = ".journal";
inline constexpr std::string_view kPlaced = "placed";
inline constexpr std::string_view kWithdrawn = "withdrawn";
// A placed move whose copy stayed beside its source: a left copy.
inline constexpr std::string_view kLeftCopy = "leftCopy";
// The part file a placed entry was copied to, so recovery can tell whether
// its rename happened.
inline constexpr std::string_view kPartPath = "partPath";
// A step of an undo's move back, written before the step is taken: its kind,
// the path it makes, the entry's destination and when it was written.
inline constexpr std::string_view kUndoStep = "undoStep";
inline constexpr std::string_view kStep = "step";
inline constexpr std::string_view kStepPath = "path";
inline constexpr std::string_view kStepDestination = "destinationPath";
inline constexpr std::string_view kStepTime = "at";
/// The name of a step in a journal line, and the step a name gives.
std::string_view moveStepName(FileAccess::MoveStep step);
std::optional<FileAccess::MoveStep> moveStepNamed(std::string_view name);

bool endsWith(std::string_view text, std::string_view suffix);
/// The length of an upper-case run id in a file name.
inline constexpr std::size_t kRunIdLength = 36;
/// The run id a file of the run log names: exactly "<upper-case id>" +
/// `suffix` (".json", ".journal"); a copy under another name names none.
std::optional<Uuid> runFileID(std::string_view name, std::string_view suffix);
/// `FileHasher::sha256` of the file, read through `fs`.
std::optional<std::string> sha256(FileAccess::FileSystem& fs, const std::string& path);
bool isRegularFile(FileAccess::FileSystem& fs, const std::string& path);
/// Both are regular files with the same bytes (by size, then by digest).
bool holdSameBytes(FileAccess::FileSystem& fs, const std::string& a, const std::string& b);
/// A root as a record names it, standardized ("/x/y/" is "/x/y"); empty when
/// it is not an absolute path.
std::string standardizedRoot(const std::string& root);
/// An absolute path without NUL, "." or ".." components and trailing "/".
bool isNormalizedAbsolute(const std::string& path);

// ---------------------------------------------------------------- the files a run placed

/// How the duplicates folder of a record stands at its path now.
enum class DestinationState {
    byPath,     ///< the record names no identity (written before runs kept it): as the path leads
    asRecorded, ///< the folder the run wrote into: same device and inode
    /// On the file system the run wrote to (same UUID), plugged in again: under
    /// another device number, or, where the file system keeps no inode
    /// numbers across mounts (FAT, exFAT, FUSE drives), as another inode.
    remounted,
    another,    ///< another folder, a link or a file is at the path
    missing,    ///< nothing is at the path (a drive that is not plugged in)
    unreadable, ///< the path cannot be followed (see `status`)
};

/// The duplicates folder of a record, held open when it is the run's.
struct HeldDestination {
    DestinationState state = DestinationState::missing;
    /// Held for `byPath`, `asRecorded` and `remounted`.
    FileAccess::OpenFolder folder;
    /// Why the path could not be followed, for `unreadable`.
    FileAccess::Status status;

    bool isHeld() const { return folder.descriptor() >= 0; }
};

/// Reaches the record's duplicates folder. With a recorded identity no link
/// on the way is followed; only where the path to it runs through a link
/// (a base folder chosen through one) is it reached as the path leads, and
/// then only the very folder of the run (device and inode) is taken. A
/// record without an identity reaches it as its path leads.
HeldDestination holdDestination(FileAccess::FileSystem& fs, const RunRecord& record);

/// The SHA-256 of a file at hand, asked for only when needed; absent when it
/// cannot be read.
using DigestOf = std::function<std::optional<std::string>()>;

/// Whether `atDestination`, the entry found at the entry's destination in
/// the run's duplicates folder (links not followed), is the file the run
/// placed there: the same device, inode, size and modification time; else,
/// where the placed file's digest is known, the file's bytes carry it, and
/// nothing else tells (a file copied back by hand, a drive plugged in again
/// or one that sets times on rename); else, where the entry has the scan's
/// digest, the file's bytes carry that; else the same size and a
/// modification time within the 2 seconds FAT keeps (a drive plugged in
/// again gives its files other device and, on FUSE drives, inode numbers).
/// The last check is not made when `numbersKept` says the drive keeps inode
/// numbers and the file lies on the recorded device: there another number
/// is another file. `digest` is asked only for the second check. An entry
/// without the placed file's facts (a record written before runs kept them)
/// cannot tell: true for any regular file, and the older checks of undo
/// apply. The folder itself must have been found to be the run's
/// (`holdDestination`).
bool isPlacedFile(const RunEntry& entry, const FileAccess::ResourceValues& atDestination,
                  const DigestOf& digest, bool numbersKept = false);
/// `isPlacedFile` with the digest read from the entry's destination path.
bool isPlacedFile(FileAccess::FileSystem& fs, const RunEntry& entry,
                  const FileAccess::ResourceValues& atDestination);
/// How many of the record's files, its left copies included, still lie in
/// its duplicates folder as the run placed them (`isPlacedFile`), looked at
/// through the folder `holdDestination` reaches; none when the folder at the
/// path is not the run's or is not there.
std::int64_t placedFilesRemaining(FileAccess::FileSystem& fs, const RunRecord& record);

/// The innermost place the entry's former place lies below: one of the
/// record's source roots, or a folder inside one on which the run noted a
/// drive (`sourceMountPoints`). Gives the place standardized and its key as
/// the record names it; nothing when the former place lies in none.
std::optional<std::pair<std::string, std::string>> sourcePlaceOf(const RunRecord& record,
                                                                 const std::string& sourcePath);

} // namespace RunLogParts
} // namespace kestrava
