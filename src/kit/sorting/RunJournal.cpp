// The journal of a live run: one synced line per placed or withdrawn entry,
// written through the lock that marks the run as live.
#include "kit/sorting/RunLog.hpp"

#include "kit/base/Paths.hpp"
#include "kit/sorting/RunLogParts.hpp"

#include <cerrno>
#include <chrono>
#include <nlohmann/json.hpp>

namespace kestrava {

using FileAccess::Status;
using nlohmann::json;
using namespace RunLogParts;

namespace {

std::string journalPath(const std::string& directory, const Uuid& id) {
    return Paths::join(directory, id.uuidString() + std::string(kJournalSuffix));
}

} // namespace

RunJournal::RunJournal(const RunStore& store, std::string path, FileAccess::FileLock lock)
    : m_store(store), m_path(std::move(path)), m_lock(std::move(lock)) {}

Status RunJournal::appendLine(std::string_view kind, const RunEntry& entry, const std::string& partPath) {
    json line = json::object();
    json body = RunRecordCoding::entryToJson(entry);
    if (!partPath.empty())
        body[std::string(kPartPath)] = partPath;
    line[std::string(kind)] = std::move(body);
    return appendText(RunRecordCoding::dump(line, -1));
}

Status RunJournal::appendText(std::optional<std::string> text) {
    if (!text)
        return Status::failure(EILSEQ);
    *text += '\n';
    // A failed append may have written half a line; without a line break of
    // its own the next entry would be glued to it and lost to recovery.
    if (m_lineTorn)
        text->insert(text->begin(), '\n');
    // Through the locked descriptor: a file put at the path by anyone else
    // would be unlocked, and taken for a dead run's journal.
    Status st = m_store.m_fs.appendToLockedFile(m_lock, *text);
    m_lineTorn = !st.ok();
    return st;
}

Status RunJournal::placed(const RunEntry& entry, const std::string& partPath) {
    return appendLine(kPlaced, entry, partPath);
}

Status RunJournal::withdrawn(const RunEntry& entry) {
    return appendLine(kWithdrawn, entry, {});
}

Status RunJournal::leftBehind(const RunEntry& entry) {
    return appendLine(kLeftCopy, entry, {});
}

std::string_view RunLogParts::moveStepName(FileAccess::MoveStep step) {
    switch (step) {
    case FileAccess::MoveStep::partFile:
        return "partFile";
    case FileAccess::MoveStep::placeholder:
        return "placeholder";
    case FileAccess::MoveStep::link:
        return "link";
    case FileAccess::MoveStep::rename:
        break;
    }
    return "rename";
}

std::optional<FileAccess::MoveStep> RunLogParts::moveStepNamed(std::string_view name) {
    for (auto step : {FileAccess::MoveStep::partFile, FileAccess::MoveStep::placeholder,
                      FileAccess::MoveStep::link, FileAccess::MoveStep::rename})
        if (moveStepName(step) == name)
            return step;
    return std::nullopt;
}

Status RunJournal::undoStep(const RunEntry& entry, FileAccess::MoveStep step, const std::string& path) {
    json body = json::object();
    body[std::string(kStep)] = std::string(moveStepName(step));
    body[std::string(kStepPath)] = path;
    body[std::string(kStepDestination)] = entry.destinationPath;
    body[std::string(kStepTime)] = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                       std::chrono::system_clock::now().time_since_epoch())
                                       .count();
    json line = json::object();
    line[std::string(kUndoStep)] = std::move(body);
    return appendText(RunRecordCoding::dump(line, -1));
}

Status RunJournal::finish(const RunRecord& record) {
    if (Status st = m_store.save(record); !st)
        return st;
    // The record is in place. Should the process die before the journal is
    // gone, the next recovery finds both and offers the run, whose end
    // nobody saw.
    discard();
    return {};
}

void RunJournal::discard() {
    (void)m_store.m_fs.removeFile(m_path);
    m_lock = FileAccess::FileLock();
}

FileAccess::Result<std::unique_ptr<RunJournal>> RunStore::beginJournal(const RunRecord& header) const {
    if (Status st = createDirectory(); !st)
        return st;
    std::string path = journalPath(m_directory, header.id);
    auto lock = m_fs.lockFile(path);
    if (!lock)
        return lock.status();
    if (header.undoInterrupted) {
        // An undo of this run died and its journal waits for recovery (which
        // waits while any run is live): what its last step left goes first,
        // or this undo would take the step for a file of the user's and
        // its lines would go with this journal. Then a fresh journal.
        auto dead = m_fs.readFile(path);
        if (!dead)
            return dead.status();
        if (!dead->empty()) {
            RunRecord record = header;
            (void)removeUndoStepLeftovers(record, *dead);
            if (Status st = m_fs.removeFile(path); !st)
                return st;
            lock = m_fs.lockFile(path);
            if (!lock)
                return lock.status();
        }
    }
    RunRecord bare = header;
    bare.entries.clear();
    bare.failures.clear();
    bare.leftCopies.clear();
    bare.undone = false;
    bare.interrupted = false;
    auto text = RunRecordCoding::dump(RunRecordCoding::recordToJson(bare), -1);
    if (!text)
        return Status::failure(EILSEQ);
    *text += '\n';
    if (Status st = m_fs.appendToLockedFile(*lock, *text); !st) {
        (void)m_fs.removeFile(path);
        return st;
    }
    return std::unique_ptr<RunJournal>(new RunJournal(*this, std::move(path), std::move(*lock)));
}

} // namespace kestrava
