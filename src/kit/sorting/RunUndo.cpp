// Undo of a run, last entry first, and the checks every entry must pass
// before undo or recovery acts on it.
#include "kit/sorting/RunLog.hpp"

#include "kit/base/Paths.hpp"
#include "kit/platform/VolumeProbe.hpp"
#include "kit/sorting/RunLogParts.hpp"
#include "kit/sorting/UndoPlaces.hpp"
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
    // A missing root (an unplugged card or drive) is never made again, or
    // the photos would land on the system disk; folders below a root that is
    // there may be.
    auto place = sourcePlaceOf(record, entry.sourcePath);
    if (!place)
        return std::nullopt;
    const auto& [root, named] = *place;
    // An unplugged drive leaves its mount point behind as an empty folder on
    // the system disk, so a root on a drive of its own also needs that drive
    // mounted. By its mount point, not its device number: a drive plugged in
    // again may get another.
    auto mountPoint = record.sourceMountPoints.find(named);
    if (m_fs.folderExists(root) &&
        (mountPoint == record.sourceMountPoints.end() || mounted.count(mountPoint->second)))
        return std::nullopt;
    return "Der Quellordner ist nicht erreichbar (etwa ein getrenntes Laufwerk): " + root;
}

UndoOutcome RunStore::undo(const RunRecord& record, const UndoProgress& progress) const {
    // While files go back, the run's journal name is held as by a live run:
    // one undo of a run at a time, no recovery sweeps the part files of a
    // move back across volumes meanwhile, and after an undo that died the
    // next recovery finds the record beside the dead journal, clears them
    // away and offers the rest of the undo. Without it nothing moves.
    const auto notBegun = [](const Status& st) {
        UndoOutcome refused;
        if (st.code() == EWOULDBLOCK)
            refused.busy = true; // another window undoes the run right now
        else
            refused.journalFailure = st.message();
        return refused;
    };
    if (!m_fs.exists(recordPath(record.id))) {
        // A run whose record could not be saved: an undo that died would
        // leave a journal that recovery turns into a record without the
        // run's entries, so the record goes first. A journal the run left
        // beside it is then only what recovery would remove.
        if (Status st = save(record); !st)
            return notBegun(st);
        const std::string stale =
            Paths::join(m_directory, record.id.uuidString() + std::string(kJournalSuffix));
        if (m_fs.exists(stale)) {
            auto dead = m_fs.lockFile(stale);
            if (!dead)
                return notBegun(dead.status());
            (void)m_fs.removeFile(stale);
        }
    }
    // Its header tells recovery that an undo, not the run, was cut short.
    RunRecord header = record;
    header.undoInterrupted = true;
    auto journal = beginJournal(header);
    if (!journal)
        return notBegun(journal.status());
    std::unique_ptr<RunJournal> busy = std::move(*journal);
    // Read once: the mount points the roots' drives must still have.
    const std::set<std::string> mounted =
        record.sourceMountPoints.empty() ? std::set<std::string>() : mountPointsNow(m_fs);
    UndoPlaces::Places places(m_fs, record, busy.get());
    UndoOutcome outcome;
    const auto total = static_cast<std::int64_t>(record.entries.size() + record.leftCopies.size());
    std::int64_t done = 0;
    const auto report = [&] {
        if (progress)
            progress(done, total);
    };
    // A record is outside input: every file passes the same checks, the
    // copies a move could not turn into a move included.
    const auto checked = [&](const RunEntry& entry, bool moving) {
        auto reason = refusal(record, entry);
        // A file goes back only where its root is, on the drive it came
        // from; the run stays undoable for when that drive is back.
        if (!reason && moving)
            reason = unreachableRoot(record, entry, mounted);
        if (!reason)
            reason = places.otherDrive(entry);
        if (reason)
            outcome.failed.push_back(entry.destinationPath + ": " + *reason);
        return !reason;
    };
    for (auto it = record.entries.rbegin(); it != record.entries.rend(); ++it, ++done) {
        report();
        const RunEntry& entry = *it;
        if (entry.action == PlanAction::skip) {
            if (!m_fs.exists(entry.destinationPath))
                outcome.skipped.push_back("Fehlt bereits: " + entry.destinationPath);
            continue;
        }
        if (checked(entry, entry.action.isMoving()))
            places.undoEntry(entry, outcome);
    }
    for (auto it = record.leftCopies.rbegin(); it != record.leftCopies.rend(); ++it, ++done) {
        report();
        if (checked(*it, true))
            places.undoLeftCopy(*it, outcome);
    }
    report();
    outcome.destinationOutOfReach = !places.reachesDestination();
    if (outcome.isClean()) {
        // A record that cannot be saved as undone still shows the run as not
        // undone: the user must hear of it.
        RunRecord finished = record;
        finished.undoIncomplete = false;
        if (Status st = markUndone(finished); !st)
            outcome.failed.push_back(recordPath(record.id) +
                                     ": Der Lauf konnte nicht als rückgängig gemacht vermerkt werden "
                                     "und erscheint weiter als nicht rückgängig gemacht. " +
                                     st.message());
    } else if (!record.undone && m_fs.exists(recordPath(record.id))) {
        // The undo has ended, with files left where they are: the card says
        // so. Best effort, as the offer does not depend on it.
        RunRecord incomplete = record;
        incomplete.undoIncomplete = true;
        incomplete.undoInterrupted = false;
        (void)save(incomplete);
    }
    busy->discard();
    return outcome;
}

} // namespace kestrava
