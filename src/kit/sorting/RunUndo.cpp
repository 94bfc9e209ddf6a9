// Undo of a run, last entry first, and the checks every entry must pass
// before undo or recovery acts on it.
#include "kit/sorting/RunLog.hpp"

#include "kit/base/NumberedName.hpp"
#include "kit/base/Paths.hpp"
#include "kit/platform/VolumeProbe.hpp"
#include "kit/sorting/RunLogParts.hpp"
#include "kit/sorting/VolumeInfo.hpp"

#include <algorithm>
#include <cerrno>

namespace kestrava {

using FileAccess::Status;
using namespace RunLogParts;

std::string RunLogParts::standardizedRoot(const std::string& root) {
    if (root.empty() || root.front() != '/' || root.find('\0') != std::string::npos)
        return {};
    return Paths::standardized(root);
}

bool RunLogParts::isNormalizedAbsolute(const std::string& path) {
    return !path.empty() && path.front() == '/' && path.find('\0') == std::string::npos &&
           Paths::standardized(path) == path;
}

namespace {

bool isInsideAnyRoot(const std::string& path, const std::vector<std::string>& roots) {
    return std::any_of(roots.begin(), roots.end(), [&](const std::string& root) {
        std::string standardized = standardizedRoot(root);
        return !standardized.empty() && Paths::isInside(path, standardized);
    });
}

// The mount points of the mount table as it is now.
std::set<std::string> mountPointsNow(FileAccess::FileSystem& fs) {
    std::set<std::string> mounted;
    for (const MountEntry& entry : Volumes::fileSystemProbe(fs).mountTable())
        mounted.insert(entry.mountPoint);
    return mounted;
}

constexpr std::string_view kSameFile = "Früherer Ort und Ziel sind dieselbe Datei, nicht angetastet.";

// A file the run put at the entry's destination and that is gone from there:
// undone before while the original is at its former place (a copy's always
// is), otherwise in neither place, which undo must not pass over as done.
// When the whole duplicates folder (`root`) is not there, the file most
// likely went with an unplugged drive: out of reach, not lost.
void reportGone(FileAccess::FileSystem& fs, const RunEntry& entry, bool originalStays,
                const std::string& root, UndoOutcome& outcome) {
    if (originalStays || fs.exists(entry.sourcePath))
        outcome.skipped.push_back("Fehlt bereits: " + entry.destinationPath);
    else if (!root.empty() && Paths::isInside(entry.destinationPath, root) && !fs.folderExists(root))
        outcome.failed.push_back(
            entry.destinationPath +
            ": Der Zielordner ist nicht erreichbar (etwa ein getrenntes Laufwerk): " + root);
    else
        outcome.failed.push_back(entry.destinationPath +
                                 ": Weder im Zielordner noch am früheren Ort vorhanden.");
}

// Puts the file at `dst` back to `target`, making its folder first.
bool moveBack(FileAccess::FileSystem& fs, const std::string& dst, const std::string& target,
              UndoOutcome& outcome) {
    Status st = fs.createDirectories(Paths::parent(target));
    if (st)
        st = fs.moveItem(dst, target);
    if (!st)
        outcome.failed.push_back(dst + ": " + st.message());
    else
        ++outcome.restored;
    return st.ok();
}

// Takes away the surplus file at `dst`.
void removeSurplus(FileAccess::FileSystem& fs, const std::string& dst, UndoOutcome& outcome) {
    if (Status st = fs.removeFile(dst); !st)
        outcome.failed.push_back(dst + ": " + st.message());
    else
        ++outcome.removed;
}

// A copy that a move wrote but whose source stayed is surplus only while the
// source still holds the same bytes; one whose source has gone since is the
// photo now and goes back to the former place.
void undoLeftCopy(FileAccess::FileSystem& fs, const RunEntry& copy, const std::string& root,
                  UndoOutcome& outcome) {
    const std::string& src = copy.sourcePath;
    const std::string& dst = copy.destinationPath;
    if (!fs.exists(dst)) {
        reportGone(fs, copy, false, root, outcome);
        return;
    }
    if (!fs.exists(src)) {
        moveBack(fs, dst, src, outcome);
        return;
    }
    if (!holdSameBytes(fs, src, dst)) {
        outcome.skipped.push_back("Kopie weicht vom Original ab oder ist nicht lesbar, nicht gelöscht: " +
                                  dst);
        return;
    }
    removeSurplus(fs, dst, outcome);
}

} // namespace

std::optional<std::string> RunStore::refusal(const RunRecord& record, const RunEntry& entry) const {
    const std::string& src = entry.sourcePath;
    const std::string& dst = entry.destinationPath;
    if (!isNormalizedAbsolute(dst) || !isNormalizedAbsolute(src))
        return "Ungültiger Pfad im Protokoll, nicht angetastet.";
    const std::string root = standardizedRoot(record.destinationRoot);
    if (root.empty() || !Paths::isInside(dst, root))
        return "Liegt nicht im Zielordner des Laufs, nicht angetastet.";
    if (!isInsideAnyRoot(src, record.sourceRoots))
        return "Der frühere Ort liegt in keinem Quellordner des Laufs, nicht angetastet.";
    // An entry whose two places are one file would have its "surplus" copy
    // deleted, and with it the only one: by its path, or by an alias (a
    // link to a folder, a bind mount, a second hard link).
    if (src == dst)
        return std::string(kSameFile);
    auto atDestination = m_fs.resourceValues(dst);
    if (atDestination && !atDestination->isRegularFile)
        return "Keine reguläre Datei, nicht angetastet.";
    auto atSource = m_fs.resourceValues(src);
    if (atDestination && atSource && atDestination->isSameFile(*atSource))
        return std::string(kSameFile);
    return std::nullopt;
}

std::map<std::string, std::string> RunStore::mountPointsOf(const std::vector<std::string>& roots,
                                                           const std::vector<std::string>& files) const {
    std::map<std::string, std::string> mountPoints;
    if (roots.empty())
        return mountPoints;
    const std::vector<MountEntry> table = Volumes::fileSystemProbe(m_fs).mountTable();
    for (const std::string& root : roots) {
        const std::string standardized = standardizedRoot(root);
        if (standardized.empty())
            continue;
        // A link to a folder on a card lies on the card.
        auto resolved = m_fs.resolvedPath(standardized);
        const std::string onDisk = resolved ? *resolved : standardized;
        std::string mountPoint = Volumes::volumeRoot(onDisk, table);
        if (mountPoint != "/")
            mountPoints.emplace(root, std::move(mountPoint));
        // A drive mounted on a folder inside the root leaves that folder
        // empty when unplugged, as a root's drive does: noted where the run
        // takes files from it, by the folder as the root reaches it.
        for (const MountEntry& entry : table) {
            if (!Paths::isInside(entry.mountPoint, onDisk))
                continue;
            const std::string_view inside =
                std::string_view(entry.mountPoint).substr(onDisk == "/" ? 1 : onDisk.size() + 1);
            const std::string folder = Paths::join(standardized, inside);
            if (std::any_of(files.begin(), files.end(),
                            [&](const std::string& file) { return Paths::isInside(file, folder); }))
                mountPoints.emplace(folder, entry.mountPoint);
        }
    }
    return mountPoints;
}

std::optional<std::string> RunStore::unreachableRoot(const RunRecord& record, const RunEntry& entry,
                                                     const std::set<std::string>& mounted) const {
    // The innermost root the former place lies in: a drive mounted inside
    // another source counts on its own, whether chosen as a source or noted
    // as a folder a drive was mounted on. A missing root (an unplugged card
    // or drive) is never made again, or the photos would land on the system
    // disk; folders below a root that is there may be.
    std::string root;
    const std::string* named = nullptr;
    const auto consider = [&](const std::string& candidate) {
        std::string standardized = standardizedRoot(candidate);
        if (!standardized.empty() && Paths::isInside(entry.sourcePath, standardized) &&
            standardized.size() > root.size()) {
            root = std::move(standardized);
            named = &candidate;
        }
    };
    for (const std::string& candidate : record.sourceRoots)
        consider(candidate);
    for (const auto& noted : record.sourceMountPoints)
        consider(noted.first);
    if (root.empty())
        return std::nullopt;
    // An unplugged drive leaves its mount point behind as an empty folder on
    // the system disk, so a root on a drive of its own also needs that drive
    // mounted. By its mount point, not its device number: a drive plugged in
    // again may get another.
    auto mountPoint = record.sourceMountPoints.find(*named);
    if (m_fs.folderExists(root) &&
        (mountPoint == record.sourceMountPoints.end() || mounted.count(mountPoint->second)))
        return std::nullopt;
    return "Der Quellordner ist nicht erreichbar (etwa ein getrenntes Laufwerk): " + root;
}

std::string RunStore::restoredPath(const std::string& occupied) const {
    const auto pattern = NumberedName::Pattern::of(occupied);
    auto numbered = [&](int n) { return pattern.with("-wiederhergestellt-" + std::to_string(n)); };
    auto exists = [&](const std::string& path) { return m_fs.exists(path); };
    if (auto free = NumberedName::firstFree(1, 9999, numbered, exists))
        return std::move(free->path);
    return pattern.with("-wiederhergestellt");
}

void RunStore::undoCopy(const RunEntry& entry, UndoOutcome& outcome) const {
    const std::string& dst = entry.destinationPath;
    std::optional<std::string> dstDigest = sha256(m_fs, dst);
    if (entry.sha256 && dstDigest && *dstDigest != *entry.sha256) {
        outcome.skipped.push_back("Inhalt verändert, nicht gelöscht: " + dst);
        return;
    }
    // A copy is surplus only while its original is still there with the
    // same bytes; otherwise it may be the last one.
    if (!dstDigest || !isRegularFile(m_fs, entry.sourcePath) || sha256(m_fs, entry.sourcePath) != dstDigest) {
        outcome.skipped.push_back("Original fehlt oder ist verändert, Kopie nicht gelöscht: " + dst);
        return;
    }
    removeSurplus(m_fs, dst, outcome);
}

void RunStore::undoMove(const RunEntry& entry, UndoOutcome& outcome) const {
    const std::string& src = entry.sourcePath;
    const std::string& dst = entry.destinationPath;
    if (!m_fs.exists(src)) {
        moveBack(m_fs, dst, src, outcome);
        return;
    }
    // The moved copy is surplus only when it and the file at its former
    // place both still carry the recorded digest: an edit to either keeps it.
    // Without a digest (a sidecar) the two must hold the same bytes, as after
    // an undo across volumes that died before removing its copy.
    bool surplus = entry.sha256 ? sha256(m_fs, dst) == entry.sha256 && isRegularFile(m_fs, src) &&
                                      sha256(m_fs, src) == entry.sha256
                                : holdSameBytes(m_fs, src, dst);
    if (surplus) {
        removeSurplus(m_fs, dst, outcome);
        return;
    }
    std::string target = restoredPath(src);
    if (moveBack(m_fs, dst, target, outcome))
        outcome.skipped.push_back("Quelle belegt, wiederhergestellt als " + Paths::lastComponent(target));
}

UndoOutcome RunStore::undo(const RunRecord& record, const UndoProgress& progress) const {
    // While files go back, the run's journal name is held as by a live run:
    // no recovery sweeps the part files of a move back across volumes
    // meanwhile, and after an undo that died the next recovery finds the
    // record beside the dead journal, clears them away and offers the rest
    // of the undo.
    std::unique_ptr<RunJournal> busy;
    if (m_fs.exists(recordPath(record.id))) {
        // Its header tells recovery that an undo, not the run, was cut short.
        RunRecord header = record;
        header.undoInterrupted = true;
        auto journal = beginJournal(header);
        if (journal) {
            busy = std::move(*journal);
        } else if (journal.status().code() == EWOULDBLOCK) {
            // Another window undoes the run right now: one undo at a time.
            UndoOutcome refused;
            refused.busy = true;
            return refused;
        }
    }
    // Read once: the mount points the roots' drives must still have.
    const std::set<std::string> mounted =
        record.sourceMountPoints.empty() ? std::set<std::string>() : mountPointsNow(m_fs);
    const std::string destinationRoot = standardizedRoot(record.destinationRoot);
    UndoOutcome outcome;
    const auto total = static_cast<std::int64_t>(record.entries.size() + record.leftCopies.size());
    std::int64_t done = 0;
    const auto report = [&] {
        if (progress)
            progress(done, total);
    };
    for (auto it = record.entries.rbegin(); it != record.entries.rend(); ++it, ++done) {
        report();
        const RunEntry& entry = *it;
        const std::string& dst = entry.destinationPath;
        if (entry.action == PlanAction::skip) {
            if (!m_fs.exists(dst))
                outcome.skipped.push_back("Fehlt bereits: " + dst);
            continue;
        }
        if (auto reason = refusal(record, entry)) {
            outcome.failed.push_back(dst + ": " + *reason);
            continue;
        }
        // A file goes back only where its root is; the run stays undoable
        // for when the drive is back.
        if (auto unreachable =
                entry.action.isMoving() ? unreachableRoot(record, entry, mounted) : std::nullopt) {
            outcome.failed.push_back(dst + ": " + *unreachable);
            continue;
        }
        if (!m_fs.exists(dst)) {
            reportGone(m_fs, entry, entry.action == PlanAction::copy, destinationRoot, outcome);
            continue;
        }
        if (entry.action == PlanAction::copy)
            undoCopy(entry, outcome);
        else
            undoMove(entry, outcome);
    }
    // The copies a move could not turn into a move, with the same checks as
    // the run's own files: a record is outside input.
    for (auto it = record.leftCopies.rbegin(); it != record.leftCopies.rend(); ++it, ++done) {
        report();
        auto reason = refusal(record, *it);
        if (!reason)
            reason = unreachableRoot(record, *it, mounted);
        if (reason) {
            outcome.failed.push_back(it->destinationPath + ": " + *reason);
            continue;
        }
        undoLeftCopy(m_fs, *it, destinationRoot, outcome);
    }
    report();
    // A record that cannot be saved as undone still shows the run as not
    // undone: the user must hear of it.
    if (outcome.isClean()) {
        if (Status st = markUndone(record); !st)
            outcome.failed.push_back(recordPath(record.id) +
                                     ": Der Lauf konnte nicht als rückgängig gemacht vermerkt werden "
                                     "und erscheint weiter als nicht rückgängig gemacht. " +
                                     st.message());
    }
    if (busy)
        busy->discard();
    return outcome;
}

} // namespace kestrava
