// Recovery of runs whose process died: their journals become records, with
// the checks of undo, and their part files are cleared away.
#include "kit/sorting/RunLog.hpp"

#include "kit/base/Json.hpp"
#include "kit/base/Paths.hpp"
#include "kit/sorting/RunLogParts.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <iterator>
#include <set>
#include <span>

namespace kestrava {

using namespace RunLogParts;

namespace {

// Only the executor's own hidden part file beside the destination is ever
// taken as one: a damaged or forged journal cannot point recovery elsewhere.
bool isPartFileOf(const std::string& part, const RunEntry& entry) {
    return FileAccess::isPartFileName(Paths::lastComponent(part)) && Paths::standardized(part) == part &&
           Paths::parent(part) == Paths::parent(entry.destinationPath);
}

std::vector<std::string_view> journalLines(std::string_view data) {
    std::vector<std::string_view> lines;
    std::string_view rest(data);
    while (!rest.empty()) {
        std::size_t newline = rest.find('\n');
        lines.push_back(rest.substr(0, newline));
        rest = newline == std::string_view::npos ? std::string_view() : rest.substr(newline + 1);
    }
    return lines;
}

// The entries a journal leaves placed, in order, each with the part file it
// was copied to, and the copies of moves whose sources stayed.
struct PlacedEntries {
    std::vector<RunEntry> entries;
    std::vector<std::string> parts; // beside `entries`
    std::vector<RunEntry> leftCopies;
};

// Replays the entry lines of a journal: a withdrawn entry takes back the
// last placed one that equals it, and a left copy turns it into one.
PlacedEntries replay(std::span<const std::string_view> lines) {
    PlacedEntries placed;
    std::vector<RunEntry>& entries = placed.entries;
    std::vector<std::string>& parts = placed.parts;
    for (std::string_view text : lines) {
        auto j = Json::parse(text);
        if (!j || !j->is_object() || j->size() != 1)
            continue; // a line cut short by the crash
        auto entry = RunRecordCoding::entryFromJson(j->begin().value());
        if (!entry)
            continue;
        const std::string& kind = j->begin().key();
        if (kind == kPlaced) {
            parts.push_back(Json::string(j->begin().value(), kPartPath).value_or(std::string()));
            entries.push_back(std::move(*entry));
        } else if (kind == kWithdrawn || kind == kLeftCopy) {
            auto found = std::find(entries.rbegin(), entries.rend(), *entry);
            if (found == entries.rend())
                continue;
            parts.erase(parts.begin() + (std::next(found).base() - entries.begin()));
            entries.erase(std::next(found).base());
            if (kind == kLeftCopy)
                placed.leftCopies.push_back(std::move(*entry));
        }
    }
    return placed;
}

// The very file the run placed: the part file keeps device, inode, size and
// modification time through its rename. A file system that keeps no change
// times (exfat-fuse reports a copy's modification time as its change time)
// leaves this as the one proof.
bool isPlacedFile(const FileAccess::ResourceValues& values, const PlacedFile& placed) {
    return values.isRegularFile && placed.isIdentityOf(values);
}

constexpr std::string_view kNotProvenNote =
    ": Lauf abgebrochen – die Datei im Zielordner stammt nicht nachweislich von diesem Lauf und bleibt "
    "wie das Original erhalten: ";

// The places a record's files had before and after: its entries' and its
// left copies'.
std::vector<RunEntry> withLeftCopies(std::vector<RunEntry> entries, const std::vector<RunEntry>& leftCopies) {
    entries.insert(entries.end(), leftCopies.begin(), leftCopies.end());
    return entries;
}

constexpr std::string_view kUndoLeftoverNote =
    ": Lauf abgebrochen – beim Rückgängigmachen blieb am früheren Ort eine Datei, die nicht nachweislich "
    "von diesem Schritt stammt; sie bleibt erhalten: ";

// One step of an undo's move back, as its journal line names it.
struct UndoStepLine {
    FileAccess::MoveStep step;
    std::string path;
    std::string destinationPath;
    Date at;
};

std::vector<UndoStepLine> undoStepLines(std::span<const std::string_view> lines) {
    std::vector<UndoStepLine> steps;
    for (std::string_view text : lines) {
        auto j = Json::parse(text);
        if (!j || !j->is_object() || j->size() != 1 || j->begin().key() != kUndoStep)
            continue;
        const nlohmann::json& body = j->begin().value();
        auto step = moveStepNamed(Json::string(body, kStep).value_or(std::string()));
        auto path = Json::string(body, kStepPath);
        auto destination = Json::string(body, kStepDestination);
        auto at = body.is_object() ? body.find(std::string(kStepTime)) : body.end();
        if (!step || !path || !destination || at == body.end() || !at->is_number_integer())
            continue;
        const auto nanoseconds = at->get<std::int64_t>();
        auto date = dateFromUnixTime(nanoseconds / 1'000'000'000, nanoseconds % 1'000'000'000);
        if (nanoseconds < 0 || !date)
            continue;
        steps.push_back({*step, std::move(*path), std::move(*destination), *date});
    }
    return steps;
}

} // namespace

bool RunRecord::isRecoveryNote(std::string_view line) {
    return line.find(kNotProvenNote) != std::string_view::npos ||
           line.find(kUndoLeftoverNote) != std::string_view::npos;
}

bool RunStore::removeUndoStepLeftovers(RunRecord& record, std::string_view journal) const {
    const std::vector<std::string_view> lines = journalLines(journal);
    if (lines.empty())
        return false;
    const std::vector<UndoStepLine> steps = undoStepLines(std::span(lines).subspan(1));
    const std::string root = standardizedRoot(record.destinationRoot);
    const std::vector<RunEntry> all = withLeftCopies(record.entries, record.leftCopies);
    std::vector<std::pair<const RunEntry*, std::string>> left; // what stayed where a step made a name
    for (const UndoStepLine& line : steps) {
        auto entry = std::find_if(all.begin(), all.end(), [&](const RunEntry& e) {
            return e.destinationPath == line.destinationPath;
        });
        // Only a name the undo makes at the entry's former folder, and only
        // for an entry whose places lie within the run's roots.
        if (entry == all.end() || root.empty() || !isNormalizedAbsolute(entry->destinationPath) ||
            !Paths::isInside(entry->destinationPath, root) || !isNormalizedAbsolute(entry->sourcePath) ||
            !sourcePlaceOf(record, entry->sourcePath) || !isNormalizedAbsolute(line.path) ||
            Paths::parent(line.path) != Paths::parent(entry->sourcePath) ||
            line.path == entry->destinationPath)
            continue;
        if (line.step == FileAccess::MoveStep::partFile) {
            if (FileAccess::isPartFileName(Paths::lastComponent(line.path)) && isRegularFile(m_fs, line.path))
                (void)m_fs.removeFile(line.path);
            continue;
        }
        if (line.step == FileAccess::MoveStep::rename)
            continue;
        // What a step left matters only while the run's file still lies at
        // its destination: once it has gone, the move back went through.
        auto atDestination = m_fs.resourceValues(entry->destinationPath);
        if (!atDestination || !atDestination->isRegularFile ||
            !RunLogParts::isPlacedFile(m_fs, *entry, *atDestination))
            continue;
        auto made = m_fs.resourceValues(line.path);
        if (!made)
            continue;
        bool stepsOwn = false;
        if (line.step == FileAccess::MoveStep::link) {
            // The link's second name of the run's own file: without it the
            // file is again only in the duplicates folder.
            stepsOwn = made->isRegularFile && made->isSameFile(*atDestination);
        } else {
            // An empty file made since the line: FAT keeps times in steps
            // of two seconds.
            stepsOwn = made->isRegularFile && made->fileSize == 0 && made->modificationDate &&
                       *made->modificationDate >= line.at - std::chrono::seconds(2);
        }
        if (!(stepsOwn && m_fs.removeFile(line.path).ok()))
            left.emplace_back(&*entry, line.path);
    }
    // Judged once every step has had its turn (a link line names the path a
    // later placeholder takes). A copy of the run's file that went through
    // stays for the next undo to judge; anything else stays, and the user
    // hears of it.
    std::set<std::string> noted;
    for (const auto& [entry, path] : left) {
        auto now = m_fs.resourceValues(path);
        if (!now || (now->isRegularFile && holdSameBytes(m_fs, path, entry->destinationPath)) ||
            !noted.insert(path).second)
            continue;
        std::string note = Paths::lastComponent(entry->sourcePath) + std::string(kUndoLeftoverNote) + path;
        if (std::find(record.failures.begin(), record.failures.end(), note) == record.failures.end())
            record.failures.push_back(std::move(note));
    }
    return !steps.empty();
}

std::vector<RunRecord> RunStore::recoverJournals() const {
    std::vector<RunRecord> unsaved;
    auto names = m_fs.listDirectory(m_directory);
    if (!names)
        return unsaved;
    // A live run holds its journal's lock; only a dead run's can be taken.
    std::vector<std::pair<std::string, FileAccess::FileLock>> dead;
    bool anyLive = false;
    for (const std::string& name : *names) {
        if (!runFileID(name, kJournalSuffix))
            continue;
        std::string path = Paths::join(m_directory, name);
        auto lock = m_fs.lockFile(path);
        if (lock)
            dead.emplace_back(std::move(path), std::move(*lock));
        else if (lock.status().code() == EWOULDBLOCK)
            anyLive = true;
    }
    // Recovery clears away the part files a dead run left in its folders;
    // those of a live run look the same. While one lives, the dead wait.
    if (anyLive)
        return unsaved;
    for (const auto& [path, lock] : dead) {
        if (auto record = recoverJournal(path))
            unsaved.push_back(std::move(*record));
    }
    return unsaved;
}

std::set<std::string> RunStore::removeDeadPartFiles(const RunRecord& record,
                                                    const std::vector<RunEntry>& entries) const {
    // A run writes its part files beside its targets, and an undo across
    // volumes beside the former places: only the destination root and the
    // folders of the entries are looked at, each without its subfolders,
    // and only those that lie within the run's roots.
    const std::string root = standardizedRoot(record.destinationRoot);
    auto withinRoots = [&](const std::string& folder) {
        if (!root.empty() && Paths::isSameOrInside(folder, root))
            return true;
        return std::any_of(record.sourceRoots.begin(), record.sourceRoots.end(), [&](const std::string& r) {
            const std::string source = standardizedRoot(r);
            return !source.empty() && Paths::isSameOrInside(folder, source);
        });
    };
    std::set<std::string> folders;
    if (!root.empty())
        folders.insert(root);
    for (const RunEntry& entry : entries) {
        for (const std::string* path : {&entry.destinationPath, &entry.sourcePath}) {
            if (!isNormalizedAbsolute(*path))
                continue;
            std::string folder = Paths::parent(*path);
            if (withinRoots(folder))
                folders.insert(std::move(folder));
        }
    }
    std::set<std::string> withParts;
    for (const std::string& folder : folders) {
        auto values = m_fs.resourceValues(folder);
        if (!values || !values->isDirectory)
            continue; // a link in the folder's place is not entered
        auto names = m_fs.listDirectory(folder);
        if (!names)
            continue;
        for (const std::string& name : *names) {
            if (!FileAccess::isPartFileName(name))
                continue;
            // A part file is never the only copy: its source stays until
            // the part has its final name.
            const std::string path = Paths::join(folder, name);
            if (isRegularFile(m_fs, path) && m_fs.removeFile(path).ok())
                withParts.insert(folder);
        }
    }
    return withParts;
}

void RunStore::removeUndoPlaceholders(const RunRecord& record, const std::set<std::string>& withParts,
                                      Date undoStart) const {
    // Moving a photo back across volumes onto a drive without a rename that
    // never replaces, undo claims the former place with an empty file and
    // renames its part file over it. Killed in between, the empty file would
    // make the next undo put the photo beside it under another name. FAT
    // keeps times in steps of two seconds.
    const Date since = undoStart - std::chrono::seconds(2);
    for (const RunEntry& entry : withLeftCopies(record.entries, record.leftCopies)) {
        if (!withParts.count(Paths::parent(entry.sourcePath)) || refusal(record, entry))
            continue;
        auto atSource = m_fs.resourceValues(entry.sourcePath);
        auto atDestination = m_fs.resourceValues(entry.destinationPath);
        if (!atSource || !atSource->isRegularFile || atSource->fileSize != 0 || !atSource->modificationDate ||
            *atSource->modificationDate < since)
            continue;
        if (atDestination && atDestination->isRegularFile && atDestination->fileSize > 0)
            (void)m_fs.removeFile(entry.sourcePath);
    }
}

bool RunStore::createdByRun(const RunRecord& record, const RunEntry& entry, Date runStart) const {
    auto values = m_fs.resourceValues(entry.destinationPath);
    if (!values || !values->isRegularFile)
        return false;
    if (entry.placed && isPlacedFile(*values, *entry.placed))
        return true;
    // Where the journal knows the bytes the run wrote, they decide: a drive
    // that sets times on rename gives its file other facts than its part had.
    if (entry.placed && entry.placed->sha256)
        return values->fileSize == entry.placed->size &&
               sha256(m_fs, entry.destinationPath) == entry.placed->sha256;
    // Only a run's own duplicates folder receives its copies.
    const std::string root = standardizedRoot(record.destinationRoot);
    if (root.empty() || Paths::lastComponent(root) != Planner::quarantineFolder)
        return false;
    // A copy is a new file, born after its run began; a file that was there
    // before the journal, such as the user's own twin of a photo, is not.
    const std::optional<Date> born = values->creationDate ? values->creationDate : values->statusChangeDate;
    return born && *born >= runStart;
}

void RunStore::removeHalfDoneRename(const RunEntry& entry, const std::string& part) const {
    // Link, then unlink the part: a kill in between leaves the part under
    // two names. Placeholder, then rename over it: an empty file under the
    // photo's name. Either name at the destination is the run's own only
    // as long as it is that: anything else there stays.
    const std::string& dst = entry.destinationPath;
    auto atPart = m_fs.resourceValues(part);
    auto atDestination = m_fs.resourceValues(dst);
    if (!atPart || !atDestination || !atDestination->isRegularFile)
        return;
    if (atDestination->isSameFile(*atPart) || atDestination->fileSize == 0)
        (void)m_fs.removeFile(dst);
}

bool RunStore::keepsRecoveredEntry(const RunRecord& record, const RunEntry& entry, const std::string& part,
                                   Date runStart, std::vector<std::string>& notes) const {
    // A journal is outside input like a record: an entry that undo would
    // refuse is kept as it stands, and nothing is removed for it.
    if (refusal(record, entry))
        return true;
    // The entry is written before its rename. While its part file is still
    // there the rename never finished: the part is only a copy of a source
    // that was never removed, and whatever stands at the destination now is
    // not this run's, but for what a rename's fallback left half done.
    if (isPartFileOf(part, entry) && isRegularFile(m_fs, part)) {
        removeHalfDoneRename(entry, part);
        (void)m_fs.removeFile(part);
        return false;
    }
    if (!m_fs.exists(entry.destinationPath))
        return false;
    // A move that died before removing its source: the photo never left,
    // so the fresh copy goes and the entry with it. Only a copy this run
    // made is removed; any other file stays, and so does the photo, and
    // the entry is dropped so that no undo takes the file for the run's.
    if (entry.action.isMoving() && holdSameBytes(m_fs, entry.sourcePath, entry.destinationPath)) {
        if (!createdByRun(record, entry, runStart)) {
            notes.push_back(Paths::lastComponent(entry.sourcePath) + std::string(kNotProvenNote) +
                            entry.destinationPath);
            return false;
        }
        if (m_fs.removeFile(entry.destinationPath).ok())
            return false;
    }
    return true;
}

Date RunStore::journalStart(const std::string& path, const RunRecord& header) const {
    // The journal file is made before the run's first copy; its birth is the
    // run's start, whatever date its first line claims.
    auto values = m_fs.resourceValues(path);
    if (values && values->creationDate)
        return *values->creationDate;
    return header.date;
}

bool RunStore::markCutShort(const RunRecord& header, RunRecord& saved) const {
    // Nothing to offer for a run undone, or one that moved nothing.
    if (!saved.undoable())
        return true;
    // An undo holds the journal with that mark in its header. A run's own
    // journal beside its record means the process died before the user saw
    // the run end.
    const bool undo = header.undoInterrupted;
    if (saved.interrupted && (saved.undoInterrupted || !undo))
        return true;
    saved.interrupted = true;
    saved.undoInterrupted = saved.undoInterrupted || undo;
    return save(saved).ok();
}

std::optional<RunRecord> RunStore::recoverJournal(const std::string& path) const {
    auto data = m_fs.readFile(path);
    if (!data)
        return std::nullopt;
    // The first line goes out whole before anything is moved: a journal
    // without a line break died at that write (a run before its first file,
    // an undo before its first step), and its record, if any, stays as it is.
    if (data->find('\n') == std::string::npos) {
        (void)m_fs.removeFile(path);
        return std::nullopt;
    }
    const std::vector<std::string_view> lines = journalLines(*data);
    auto record = RunRecordCoding::decode(lines.front());
    if (!record || runFileID(Paths::lastComponent(path), kJournalSuffix) != record->id)
        return std::nullopt; // not ours to judge: leave it
    const std::string saved = recordPath(record->id);
    if (m_fs.exists(saved)) {
        // The run ended but died before removing its journal, or an undo of
        // it died (it holds the journal's name while it runs): its part
        // files beside the former places go, and the run is marked.
        auto text = m_fs.readFile(saved);
        auto finished = text ? RunRecordCoding::decode(*text) : std::nullopt;
        if (finished && finished->id == record->id) {
            const std::set<std::string> withParts =
                removeDeadPartFiles(*finished, withLeftCopies(finished->entries, finished->leftCopies));
            const std::size_t failures = finished->failures.size();
            // A dead undo's journal names each step it took; one from before
            // it did is judged by the older rule.
            if (record->undoInterrupted && !removeUndoStepLeftovers(*finished, *data))
                removeUndoPlaceholders(*finished, withParts, journalStart(path, *record));
            bool kept = markCutShort(*record, *finished);
            if (kept && finished->failures.size() != failures && finished->undoable())
                kept = save(*finished).ok();
            if (!kept)
                return finished; // the journal stays for the next load
        } else {
            removeDeadPartFiles(*record, {});
        }
        (void)m_fs.removeFile(path);
        return std::nullopt;
    }
    const Date start = journalStart(path, *record);
    const PlacedEntries placed = replay(std::span(lines).subspan(1));
    for (std::size_t i = 0; i < placed.entries.size(); ++i) {
        if (keepsRecoveredEntry(*record, placed.entries[i], placed.parts[i], start, record->failures))
            record->entries.push_back(placed.entries[i]);
    }
    // Undo checks them as it checks the entries of any record.
    record->leftCopies.insert(record->leftCopies.end(), placed.leftCopies.begin(), placed.leftCopies.end());
    removeDeadPartFiles(*record, withLeftCopies(placed.entries, placed.leftCopies));
    // A run's own journal never carries an undo's mark, and nobody has left
    // a run whose end was never shown (a header from before the key existed
    // would read as left).
    record->undoInterrupted = false;
    record->interrupted = record->undoable();
    record->left = false;
    if (!save(*record))
        return record; // the journal stays for the next load
    (void)m_fs.removeFile(path);
    return std::nullopt;
}

} // namespace kestrava
