// Undo through held folders: the duplicates folder reached by the identity the
// run recorded, the folders below the source roots entered and made without
// following a link, and a file moved back, kept or removed only when it is the
// file the run placed.
#include "kit/sorting/UndoPlaces.hpp"

#include "kit/base/NumberedName.hpp"
#include "kit/base/Paths.hpp"
#include "kit/platform/Digest.hpp"
#include "kit/platform/VolumeProbe.hpp"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <map>
#include <span>

namespace kestrava {

using FileAccess::OpenFile;
using FileAccess::OpenFolder;
using FileAccess::ResourceValues;
using FileAccess::Status;
using namespace RunLogParts;

namespace {

constexpr std::string_view kNotPlaced = "Nicht von diesem Lauf abgelegt, nicht angefasst: ";
// For an entry that knows the bytes the run wrote: a file with other bytes there.
constexpr std::string_view kNoLongerTheRunsFile = "Nicht mehr die Datei dieses Laufs, nicht angefasst: ";
constexpr std::string_view kNotTheRunsFolder = "Der Ordner „Doppelte Bilder“ ist nicht mehr der des Laufs: ";
constexpr std::string_view kOtherDrive = "Am Ort des Quellordners ist ein anderes Laufwerk eingehängt: ";
constexpr std::string_view kOtherFolder = "Am Ort des Quellordners liegt ein anderer Ordner: ";
constexpr std::string_view kUnproven =
    "Das Laufwerk am früheren Ort ist nicht sicher das des Laufs; die Kopie "
    "bleibt in „Doppelte Bilder“: ";
constexpr std::string_view kUnreachable =
    "Der Zielordner ist nicht erreichbar (etwa ein getrenntes Laufwerk): ";
// FAT keeps modification times in steps of 2 seconds.
constexpr std::int64_t kTimeStep = 2'000'000'000;

std::optional<std::int64_t> nanoseconds(const ResourceValues& values) {
    if (!values.modificationDate)
        return std::nullopt;
    return std::chrono::duration_cast<std::chrono::nanoseconds>(values.modificationDate->time_since_epoch())
        .count();
}

std::optional<std::string> digestOf(FileAccess::FileSystem& fs, const OpenFile& file) {
    Digest::Sha256 digest;
    if (!fs.readChunks(file, [&](std::span<const std::uint8_t> bytes) { digest.update(bytes); }))
        return std::nullopt;
    return digest.finalHex();
}

// `path` below `folder` (both standardized), without the folder.
std::string relativeTo(const std::string& path, const std::string& folder) {
    if (path == folder)
        return {};
    return path.substr(folder == "/" ? 1 : folder.size() + 1);
}

// The folder at the absolute path, reached from "/" without following any link.
FileAccess::Result<OpenFolder> openWithoutLinks(FileAccess::FileSystem& fs, const std::string& path) {
    auto top = fs.openFolder("/");
    if (!top)
        return top.status();
    return fs.openFolderBelow(*top, relativeTo(path, "/"));
}

// Two names of one btrfs that differ only in the subvolume: the same drive,
// another folder tree (a snapshot mounted where the subvolume was).
bool otherSubvolume(const std::string& now, const std::string& recorded) {
    constexpr std::string_view mark = ":subvol=";
    const std::size_t at = now.find(mark);
    return at != std::string::npos && recorded.find(mark) == at && now.compare(0, at, recorded, 0, at) == 0;
}

DestinationState stateOf(FileAccess::FileSystem& fs, const RunRecord& record, const ResourceValues& folder) {
    const FileAccess::FileID& recorded = *record.destinationIdentity;
    if (folder.device == recorded.device && folder.inode == recorded.inode)
        return DestinationState::asRecorded;
    // A drive plugged in again: the same file system, under another device
    // number, or with its folders numbered anew where it keeps no inode
    // numbers across mounts.
    if (!record.destinationFileSystem) {
        // Nothing named the file system when the run wrote there (a network
        // share, a system without /dev/disk/by-uuid): mounted again, as after
        // a restart, it shows only in another device number. The folder with
        // the recorded inode, on a file system that keeps inode numbers and
        // is named by nothing now either, is the run's; each of its files
        // must still be the one the run placed.
        if (folder.inode == recorded.inode && Volumes::keepsInodeNumbers(fs, folder.device) &&
            !Volumes::fileSystemUUID(fs, folder.device, record.destinationRoot))
            return DestinationState::remounted;
        return DestinationState::another;
    }
    if (Volumes::fileSystemUUID(fs, folder.device, record.destinationRoot) != record.destinationFileSystem)
        return DestinationState::another;
    if (folder.inode == recorded.inode || !Volumes::keepsInodeNumbers(fs, folder.device))
        return DestinationState::remounted;
    return DestinationState::another;
}

} // namespace

// ---------------------------------------------------------------- the files a run placed

HeldDestination RunLogParts::holdDestination(FileAccess::FileSystem& fs, const RunRecord& record) {
    HeldDestination held;
    const std::string root = standardizedRoot(record.destinationRoot);
    if (root.empty())
        return held;
    auto opened = record.destinationIdentity ? openWithoutLinks(fs, root) : fs.openFolder(root);
    if (!opened && opened.status().code() == ELOOP && record.destinationIdentity) {
        // A base folder chosen through a link: the path is followed up to the
        // folder, which itself must be no link and the very folder of the run
        // (or that folder on its drive plugged in again).
        auto parent = fs.openFolder(Paths::parent(root));
        if (parent)
            opened = fs.openFolderBelow(*parent, Paths::lastComponent(root));
        if (!opened || stateOf(fs, record, opened->values()) == DestinationState::another) {
            held.state = DestinationState::another;
            return held;
        }
    }
    if (!opened) {
        const int code = opened.status().code();
        if (code == ENOENT && !fs.exists(root))
            held.state = DestinationState::missing;
        else if (code == ENOENT || code == ENOTDIR || code == ELOOP)
            held.state = DestinationState::another;
        else {
            held.state = DestinationState::unreadable;
            held.status = opened.status();
        }
        return held;
    }
    held.state =
        record.destinationIdentity ? stateOf(fs, record, opened->values()) : DestinationState::byPath;
    if (held.state != DestinationState::another)
        held.folder = std::move(*opened);
    return held;
}

bool RunLogParts::isPlacedFile(const RunEntry& entry, const ResourceValues& at, const DigestOf& digest,
                               bool numbersKept) {
    if (!at.isRegularFile)
        return false;
    if (!entry.placed)
        return true;
    const PlacedFile& placed = *entry.placed;
    if (placed.isIdentityOf(at))
        return true;
    if (at.fileSize != placed.size)
        return false;
    // The bytes the run wrote tell its file whatever its inode or times: a
    // drive that sets times on rename or numbers its files anew at each
    // mount, a photo copied out and back.
    if (placed.sha256)
        return digest && digest() == placed.sha256;
    const auto modified = nanoseconds(at);
    if (entry.sha256)
        return digest && digest() == entry.sha256;
    // Size and time tell only across a remount or a renumbering; on the
    // drive the run wrote to, which keeps its numbers, they are a coincidence.
    if (numbersKept && at.device == placed.device)
        return false;
    return modified && std::llabs(*modified - placed.modified) < kTimeStep;
}

bool RunLogParts::isPlacedFile(FileAccess::FileSystem& fs, const RunEntry& entry, const ResourceValues& at) {
    return isPlacedFile(
        entry, at, [&] { return sha256(fs, entry.destinationPath); },
        Volumes::keepsInodeNumbers(fs, at.device));
}

std::int64_t RunLogParts::placedFilesRemaining(FileAccess::FileSystem& fs, const RunRecord& record) {
    HeldDestination destination = holdDestination(fs, record);
    if (!destination.isHeld())
        return 0;
    const std::string root = standardizedRoot(record.destinationRoot);
    std::int64_t count = 0;
    std::map<std::uint64_t, bool> numbersKept;
    const auto keepsNumbers = [&](std::uint64_t device) {
        auto known = numbersKept.find(device);
        if (known == numbersKept.end())
            known = numbersKept.emplace(device, Volumes::keepsInodeNumbers(fs, device)).first;
        return known->second;
    };
    auto count1 = [&](const RunEntry& entry) {
        if (entry.action == PlanAction::skip || !isNormalizedAbsolute(entry.destinationPath) ||
            !Paths::isInside(entry.destinationPath, root))
            return;
        const std::string relative = relativeTo(entry.destinationPath, root);
        auto folder =
            fs.openFolderBelow(destination.folder, relativeTo(Paths::parent(entry.destinationPath), root));
        if (!folder)
            return;
        const std::string name = Paths::lastComponent(relative);
        auto values = fs.resourceValuesIn(*folder, name);
        if (!values)
            return;
        const auto digest = [&]() -> std::optional<std::string> {
            auto file = fs.openFileIn(*folder, name);
            return file && file->values().isSameFile(*values) ? digestOf(fs, *file) : std::nullopt;
        };
        if (isPlacedFile(entry, *values, digest, keepsNumbers(values->device)))
            ++count;
    };
    for (const RunEntry& entry : record.entries)
        count1(entry);
    for (const RunEntry& entry : record.leftCopies)
        count1(entry);
    return count;
}

std::optional<std::pair<std::string, std::string>> RunLogParts::sourcePlaceOf(const RunRecord& record,
                                                                              const std::string& sourcePath) {
    // A drive mounted inside another source counts on its own, whether chosen
    // as a source or noted as a folder a drive was mounted on.
    std::optional<std::pair<std::string, std::string>> place;
    const auto consider = [&](const std::string& candidate) {
        std::string standardized = standardizedRoot(candidate);
        if (!standardized.empty() && Paths::isInside(sourcePath, standardized) &&
            (!place || standardized.size() > place->first.size()))
            place.emplace(std::move(standardized), candidate);
    };
    for (const std::string& root : record.sourceRoots)
        consider(root);
    for (const auto& noted : record.sourceMountPoints)
        consider(noted.first);
    return place;
}

// ---------------------------------------------------------------- the places of one undo

namespace UndoPlaces {

// The file found at an entry's destination, in its folder held open.
struct Places::Placed {
    const RunEntry& entry;
    const OpenFolder* root = nullptr;
    std::optional<OpenFolder> subfolder; // when the entry lies deeper than the root
    std::string name;
    ResourceValues values;
    std::optional<FileAccess::Result<OpenFile>> opened;
    std::optional<std::optional<std::string>> digest;

    const std::string& path() const { return entry.destinationPath; }
    const OpenFolder& folder() const { return subfolder ? *subfolder : *root; }
    // The file opened in its folder, once; only while it is the file looked at.
    OpenFile* file(FileAccess::FileSystem& fs) {
        if (!opened)
            opened.emplace(fs.openFileIn(folder(), name));
        if (!*opened || !(*opened)->values().isSameFile(values))
            return nullptr;
        return &**opened;
    }
    const std::optional<std::string>& sha256(FileAccess::FileSystem& fs) {
        if (!digest) {
            OpenFile* open = file(fs);
            digest.emplace(open ? digestOf(fs, *open) : std::nullopt);
        }
        return *digest;
    }
};

Places::Places(FileAccess::FileSystem& fs, const RunRecord& record, RunJournal* journal)
    : m_fs(fs), m_record(record), m_journal(journal), m_root(standardizedRoot(record.destinationRoot)),
      m_destination(holdDestination(fs, record)) {}

const std::optional<std::string>& Places::fileSystemOf(std::uint64_t device, const std::string& path) {
    auto known = m_fileSystems.find(device);
    if (known == m_fileSystems.end())
        known = m_fileSystems.emplace(device, Volumes::fileSystemUUID(m_fs, device, path)).first;
    return known->second;
}

bool Places::keepsNumbers(std::uint64_t device) {
    auto known = m_numbersKept.find(device);
    if (known == m_numbersKept.end())
        known = m_numbersKept.emplace(device, Volumes::keepsInodeNumbers(m_fs, device)).first;
    return known->second;
}

std::optional<std::string> Places::otherDrive(const RunEntry& entry) {
    auto place = sourcePlaceOf(m_record, entry.sourcePath);
    if (!place)
        return std::nullopt;
    const std::string& root = place->first;
    auto held = m_sourceFolders.find(root);
    if (held == m_sourceFolders.end())
        held = m_sourceFolders.emplace(root, m_fs.resourceValuesFollowingLinks(root)).first;
    auto recorded = m_record.sourceFileSystems.find(place->second);
    const bool named = recorded != m_record.sourceFileSystems.end();
    if (named && !held->second)
        return std::string(kOtherDrive) + root;
    // A missing root is out of reach, which the record's checks tell.
    if (!held->second)
        return std::nullopt;
    auto identity = m_record.sourceIdentities.find(place->second);
    const bool identified = identity != m_record.sourceIdentities.end();
    if (!named && !identified)
        return std::nullopt;
    const ResourceValues& folder = *held->second;
    const std::optional<std::string>& now = fileSystemOf(folder.device, root);
    // One that names no file system now may still be the run's: what it
    // holds at a former place is then not taken for the photo itself.
    if (named && now && *now != recorded->second)
        return std::string(otherSubvolume(*now, recorded->second) ? kOtherFolder : kOtherDrive) + root;
    if (!identified)
        return std::nullopt;
    // Another tree of the same drive bound there, or another subvolume,
    // has the drive's name but not the folder's identity. Mounted again
    // under another device number, as for the duplicates folder: the same
    // file system with the same folder, or with its folders numbered anew;
    // without a name, only the folder with the recorded number on a drive
    // that keeps numbers and is named by nothing now either.
    const FileAccess::FileID& was = identity->second;
    if (folder.device == was.device && folder.inode == was.inode)
        return std::nullopt;
    const bool sameDrive = named && now == recorded->second;
    if (sameDrive && (folder.inode == was.inode || !keepsNumbers(folder.device)))
        return std::nullopt;
    if (!named && !now && folder.inode == was.inode && keepsNumbers(folder.device))
        return std::nullopt;
    return std::string(sameDrive || folder.device == was.device ? kOtherFolder : kOtherDrive) + root;
}

bool Places::provenDrive(const RunEntry& entry, const OpenFolder& former) {
    // A card taken out and another with the same photos put in, or a copy
    // of it, holds the recorded bytes at the former place too: only the
    // drive the run recorded by name is known to hold the photo itself.
    auto place = sourcePlaceOf(m_record, entry.sourcePath);
    if (!place)
        return false;
    auto recorded = m_record.sourceFileSystems.find(place->second);
    return recorded != m_record.sourceFileSystems.end() &&
           fileSystemOf(former.values().device, former.path()) == recorded->second;
}

void Places::removeSurplus(Placed& placed, const OpenFolder& former, UndoOutcome& outcome) {
    if (provenDrive(placed.entry, former))
        remove(placed, outcome);
    else
        outcome.failed.push_back(std::string(kUnproven) + placed.path());
}

void Places::reportGone(const RunEntry& entry, bool originalStays, UndoOutcome& outcome) {
    // The run's folder is there without the file. Undone before while the
    // original is at its former place (a copy's always is); otherwise in
    // neither place, which undo must not pass over as done.
    bool atFormerPlace = originalStays;
    if (!atFormerPlace) {
        auto former = formerFolder(entry, false);
        atFormerPlace = former && m_fs.resourceValuesIn(*former, Paths::lastComponent(entry.sourcePath));
    }
    const std::string& dst = entry.destinationPath;
    if (atFormerPlace)
        outcome.skipped.push_back("Fehlt bereits: " + dst);
    else
        outcome.failed.push_back(dst + ": Weder im Zielordner noch am früheren Ort vorhanden.");
}

std::optional<Places::Placed> Places::findPlaced(const RunEntry& entry, bool originalStays,
                                                 UndoOutcome& outcome) {
    const std::string& dst = entry.destinationPath;
    switch (m_destination.state) {
    case DestinationState::another:
        outcome.failed.push_back(dst + ": " + std::string(kNotTheRunsFolder) + m_root);
        return std::nullopt;
    case DestinationState::missing:
        // Most likely gone with an unplugged drive, or another drive is at
        // its place: out of reach, not undone, whatever the former places
        // hold now.
        outcome.failed.push_back(dst + ": " + std::string(kUnreachable) + m_root);
        return std::nullopt;
    case DestinationState::unreadable:
        outcome.failed.push_back(dst + ": " + m_destination.status.message());
        return std::nullopt;
    default:
        break;
    }
    Placed placed{entry};
    placed.name = Paths::lastComponent(dst);
    placed.root = &m_destination.folder;
    const std::string folder = relativeTo(Paths::parent(dst), m_root);
    if (!folder.empty()) {
        auto opened = m_fs.openFolderBelow(m_destination.folder, folder);
        if (!opened) {
            if (opened.status().code() == ENOENT)
                reportGone(entry, originalStays, outcome);
            else
                outcome.failed.push_back(dst + ": " + opened.status().message());
            return std::nullopt;
        }
        placed.subfolder = std::move(*opened);
    }
    auto values = m_fs.resourceValuesIn(placed.folder(), placed.name);
    if (!values) {
        reportGone(entry, originalStays, outcome);
        return std::nullopt;
    }
    placed.values = *values;
    if (!values->isRegularFile) {
        outcome.failed.push_back(dst + ": Keine reguläre Datei, nicht angetastet.");
        return std::nullopt;
    }
    // Where the run knows the bytes it wrote, they decide before anything is
    // done, the file's identity too: an edit in place keeps inode and size,
    // and a tool may set the time back.
    const bool knowsBytes = entry.placed && entry.placed->sha256;
    if (!isPlacedFile(
            entry, placed.values, [&] { return placed.sha256(m_fs); }, keepsNumbers(values->device)) ||
        (knowsBytes && placed.sha256(m_fs) != entry.placed->sha256)) {
        outcome.failed.push_back(std::string(knowsBytes ? kNoLongerTheRunsFile : kNotPlaced) + dst);
        return std::nullopt;
    }
    return placed;
}

FileAccess::Result<OpenFolder> Places::formerFolder(const RunEntry& entry, bool make) {
    // The innermost source root holds the former place; it may itself be a
    // link to a folder, as the run took it, but nothing below it may be.
    std::string root;
    for (const std::string& candidate : m_record.sourceRoots) {
        std::string standardized = standardizedRoot(candidate);
        if (!standardized.empty() && Paths::isInside(entry.sourcePath, standardized) &&
            standardized.size() > root.size())
            root = std::move(standardized);
    }
    if (root.empty())
        return Status::failure(EINVAL);
    auto held = m_sourceRoots.find(root);
    if (held == m_sourceRoots.end())
        held = m_sourceRoots.emplace(root, m_fs.openFolder(root)).first;
    if (!held->second)
        return held->second.status();
    const std::string folder = relativeTo(Paths::parent(entry.sourcePath), root);
    auto opened = m_fs.openFolderBelow(*held->second, folder);
    if (opened || !make || opened.status().code() != ENOENT)
        return opened;
    return m_fs.makeFoldersBelow(*held->second, folder);
}

std::optional<std::string> Places::digestIn(const OpenFolder& folder, const std::string& name,
                                            const ResourceValues& expected) {
    auto file = m_fs.openFileIn(folder, name);
    if (!file || !file->values().isSameFile(expected))
        return std::nullopt;
    return digestOf(m_fs, *file);
}

bool Places::sameBytes(Placed& placed, const OpenFolder& folder, const std::string& name,
                       const ResourceValues& values) {
    if (!values.isRegularFile || values.fileSize != placed.values.fileSize)
        return false;
    const auto& mine = placed.sha256(m_fs);
    return mine && digestIn(folder, name, values) == mine;
}

std::string Places::restoredName(const OpenFolder& folder, const std::string& sourcePath) {
    const auto pattern = NumberedName::Pattern::of(sourcePath);
    auto numbered = [&](int n) { return pattern.with("-wiederhergestellt-" + std::to_string(n)); };
    auto taken = [&](const std::string& path) {
        return m_fs.resourceValuesIn(folder, Paths::lastComponent(path)).has_value();
    };
    if (auto free = NumberedName::firstFree(1, 9999, numbered, taken))
        return Paths::lastComponent(free->path);
    return Paths::lastComponent(pattern.with("-wiederhergestellt"));
}

bool Places::moveBack(Placed& placed, const OpenFolder& folder, const std::string& name,
                      UndoOutcome& outcome) {
    // Each step is journaled before it is taken, so that recovery can take
    // away exactly what a step left when the undo dies right after it.
    FileAccess::MoveStepObserver observe;
    if (m_journal)
        observe = [&](FileAccess::MoveStep step, const std::string& path) {
            return m_journal->undoStep(placed.entry, step, path);
        };
    Status st = m_fs.moveFileBetween(placed.folder(), placed.name, folder, name, placed.values, observe);
    if (!st) {
        outcome.failed.push_back(placed.path() + ": " + st.message());
        return false;
    }
    ++outcome.restored;
    return true;
}

void Places::remove(Placed& placed, UndoOutcome& outcome) {
    // Through the file that was read: another file put at its name since is
    // not removed.
    OpenFile* file = placed.file(m_fs);
    Status st = file ? m_fs.removeOpenFile(*file) : Status::failure(ESTALE);
    if (!st)
        outcome.failed.push_back(placed.path() + ": " + st.message());
    else
        ++outcome.removed;
}

void Places::undoEntry(const RunEntry& entry, UndoOutcome& outcome) {
    const bool copy = entry.action == PlanAction::copy;
    auto placed = findPlaced(entry, copy, outcome);
    if (!placed)
        return;
    if (copy)
        undoCopy(*placed, entry, outcome);
    else
        undoMove(*placed, entry, outcome);
}

void Places::undoCopy(Placed& placed, const RunEntry& entry, UndoOutcome& outcome) {
    const std::string& dst = entry.destinationPath;
    const auto& digest = placed.sha256(m_fs);
    if (entry.sha256 && digest && *digest != *entry.sha256) {
        outcome.skipped.push_back("Inhalt verändert, nicht gelöscht: " + dst);
        return;
    }
    // A copy is surplus only while its original is still there with the
    // same bytes; otherwise it may be the last one.
    auto former = formerFolder(entry, false);
    const std::string name = Paths::lastComponent(entry.sourcePath);
    auto original = former ? m_fs.resourceValuesIn(*former, name) : std::nullopt;
    if (!digest || !original || !original->isRegularFile || digestIn(*former, name, *original) != digest) {
        outcome.skipped.push_back("Original fehlt oder ist verändert, Kopie nicht gelöscht: " + dst);
        return;
    }
    removeSurplus(placed, *former, outcome);
}

void Places::undoMove(Placed& placed, const RunEntry& entry, UndoOutcome& outcome) {
    const std::string name = Paths::lastComponent(entry.sourcePath);
    auto former = formerFolder(entry, false);
    if (!former && former.status().code() != ENOENT) {
        outcome.failed.push_back(entry.destinationPath + ": " + former.status().message());
        return;
    }
    auto atSource = former ? m_fs.resourceValuesIn(*former, name) : std::nullopt;
    if (!atSource) {
        if (!former)
            former = formerFolder(entry, true);
        if (!former)
            outcome.failed.push_back(entry.destinationPath + ": " + former.status().message());
        else
            moveBack(placed, *former, name, outcome);
        return;
    }
    // The moved copy is surplus only when it and the file at its former
    // place both still carry the recorded digest: an edit to either keeps it.
    // Without a digest (a sidecar) the two must hold the same bytes, as after
    // an undo across volumes that died before removing its copy.
    const bool surplus = entry.sha256 ? placed.sha256(m_fs) == entry.sha256 && atSource->isRegularFile &&
                                            digestIn(*former, name, *atSource) == entry.sha256
                                      : sameBytes(placed, *former, name, *atSource);
    if (surplus) {
        removeSurplus(placed, *former, outcome);
        return;
    }
    // Beside another photo only on the run's own drive: on another card of
    // the same name it would leave the card it came from.
    if (!provenDrive(entry, *former)) {
        outcome.failed.push_back(std::string(kUnproven) + placed.path());
        return;
    }
    const std::string target = restoredName(*former, entry.sourcePath);
    if (moveBack(placed, *former, target, outcome))
        outcome.skipped.push_back("Quelle belegt, wiederhergestellt als " + target);
}

void Places::undoLeftCopy(const RunEntry& copy, UndoOutcome& outcome) {
    // A copy that a move wrote but whose source stayed is surplus only while
    // the source still holds the same bytes; one whose source has gone since
    // is the photo now and goes back to the former place.
    auto placed = findPlaced(copy, false, outcome);
    if (!placed)
        return;
    const std::string name = Paths::lastComponent(copy.sourcePath);
    auto former = formerFolder(copy, false);
    if (!former && former.status().code() != ENOENT) {
        outcome.failed.push_back(copy.destinationPath + ": " + former.status().message());
        return;
    }
    auto atSource = former ? m_fs.resourceValuesIn(*former, name) : std::nullopt;
    if (!atSource) {
        if (!former)
            former = formerFolder(copy, true);
        if (!former)
            outcome.failed.push_back(copy.destinationPath + ": " + former.status().message());
        else
            moveBack(*placed, *former, name, outcome);
        return;
    }
    if (!sameBytes(*placed, *former, name, *atSource)) {
        outcome.skipped.push_back("Kopie weicht vom Original ab oder ist nicht lesbar, nicht gelöscht: " +
                                  copy.destinationPath);
        return;
    }
    removeSurplus(*placed, *former, outcome);
}

} // namespace UndoPlaces
} // namespace kestrava
