// The journal of a live run: one synced line per placed or withdrawn entry,
// written through the lock that marks the run as live.
#include "kit/sorting/RunLog.hpp"

#include "kit/base/Paths.hpp"
#include "kit/sorting/RunLogParts.hpp"

#include <cerrno>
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
    auto text = RunRecordCoding::dump(line, -1);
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
