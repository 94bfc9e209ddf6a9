// The folder of run records: where it is, saving, loading and removing records.
#include "kit/sorting/RunLog.hpp"

#include "kit/analysis/Hashing.hpp"
#include "kit/base/Paths.hpp"
#include "kit/sorting/RunLogParts.hpp"

#include <algorithm>
#include <cerrno>

namespace kestrava {

using FileAccess::Status;
using namespace RunLogParts;

bool RunLogParts::endsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

std::optional<std::string> RunLogParts::sha256(FileAccess::FileSystem& fs, const std::string& path) {
    return FileHasher::sha256(path, fs);
}

bool RunLogParts::isRegularFile(FileAccess::FileSystem& fs, const std::string& path) {
    auto values = fs.resourceValues(path);
    return values && values->isRegularFile;
}

bool RunLogParts::holdSameBytes(FileAccess::FileSystem& fs, const std::string& a, const std::string& b) {
    auto va = fs.resourceValues(a), vb = fs.resourceValues(b);
    if (!va || !vb || !va->isRegularFile || !vb->isRegularFile || va->fileSize != vb->fileSize)
        return false;
    auto da = sha256(fs, a), db = sha256(fs, b);
    return da && db && *da == *db;
}

namespace {

constexpr std::string_view kRecordExtension = "json";

std::string runsBelow(const std::string& base) {
    return Paths::join(Paths::join(base, "Kestrava"), "runs");
}

std::string temporaryRunsDirectory() {
    return runsBelow(FileAccess::temporaryDirectory());
}

} // namespace

RunStore::RunStore(std::string directory, FileAccess::FileSystem& fileSystem)
    : m_directory(std::move(directory)), m_fs(fileSystem) {}

std::string RunStore::defaultDirectory() {
    if (auto home = FileAccess::dataHome())
        return runsBelow(*home);
    return temporaryRunsDirectory();
}

std::string RunStore::recordPath(const Uuid& id) const {
    return Paths::join(m_directory, id.uuidString() + "." + std::string(kRecordExtension));
}

Status RunStore::createDirectory() const {
    // The fallback in the shared temporary folder must belong to this user
    // alone: the records name private paths, and undo acts on them.
    if (m_directory == temporaryRunsDirectory()) {
        if (Status st = m_fs.createPrivateDirectory(Paths::parent(m_directory)); !st)
            return st;
        return m_fs.createPrivateDirectory(m_directory);
    }
    return m_fs.createDirectories(m_directory);
}

Status RunStore::save(const RunRecord& record) const {
    if (Status st = createDirectory(); !st)
        return st;
    auto text = RunRecordCoding::encode(record);
    if (!text)
        return Status::failure(EILSEQ);
    return m_fs.writeFileAtomically(recordPath(record.id), *text);
}

std::vector<RunRecord> RunStore::loadAll() const {
    std::vector<Uuid> recovered;
    return loadAll(recovered);
}

std::vector<RunRecord> RunStore::loadAll(std::vector<Uuid>& recovered) const {
    recovered = recoverJournals();
    auto names = m_fs.listDirectory(m_directory);
    if (!names)
        return {};
    std::vector<RunRecord> records;
    // The listing comes in byte order of the names: that is the order of
    // records with equal dates.
    for (const std::string& name : *names) {
        if (Paths::extension(name) != kRecordExtension)
            continue;
        auto data = m_fs.readFile(Paths::join(m_directory, name));
        if (!data)
            continue;
        auto record = RunRecordCoding::decode(*data);
        if (!record)
            continue;
        if (record->interrupted && !record->undone)
            offerOnce(*record, name, recovered);
        records.push_back(std::move(*record));
    }
    std::stable_sort(records.begin(), records.end(),
                     [](const RunRecord& a, const RunRecord& b) { return a.date > b.date; });
    return records;
}

void RunStore::offerOnce(RunRecord& record, const std::string& name, std::vector<Uuid>& recovered) const {
    // Only the record's own file: clearing the mark of another file that
    // holds the same record would write a second file and leave the mark.
    if (Paths::join(m_directory, name) != recordPath(record.id))
        return;
    RunRecord cleared = record;
    cleared.interrupted = false;
    // A mark that stays would offer the run at every start.
    if (!save(cleared))
        return;
    record = std::move(cleared);
    if (std::find(recovered.begin(), recovered.end(), record.id) == recovered.end())
        recovered.push_back(record.id);
}

Status RunStore::markUndone(const RunRecord& record) const {
    RunRecord copy = record;
    copy.undone = true;
    return save(copy);
}

void RunStore::deleteRecord(const Uuid& id) const {
    (void)m_fs.removeFile(recordPath(id));
}

} // namespace kestrava
