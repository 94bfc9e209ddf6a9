// The folder of run records: where it is, saving, loading and removing records.
#include "kit/sorting/RunLog.hpp"

#include "kit/analysis/Hashing.hpp"
#include "kit/base/Paths.hpp"
#include "kit/sorting/RunLogParts.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

namespace kestrava {

using FileAccess::Status;
using namespace RunLogParts;

bool RunLogParts::endsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

std::optional<std::string> RunLogParts::sha256(FileAccess::FileSystem& fs, const std::string& path) {
    return FileHasher::sha256(path, fs);
}

std::optional<Uuid> RunLogParts::runFileID(std::string_view name, std::string_view suffix) {
    if (name.size() != kRunIdLength + suffix.size() || !endsWith(name, suffix))
        return std::nullopt;
    const std::string id(name.substr(0, kRunIdLength));
    auto parsed = Uuid::fromString(id);
    if (!parsed || parsed->uuidString() != id)
        return std::nullopt;
    return parsed;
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
constexpr std::string_view kSaveLockName = ".records.lock";

// The id a record file's name gives: exactly "<upper-case id>.json".
std::optional<Uuid> recordFileID(std::string_view name) {
    return runFileID(name, "." + std::string(kRecordExtension));
}

// The name an atomic write of a record gives its temporary file, and no
// other: "." + "<upper-case id>.json" + ".kestrava-save-" + six letters or
// digits. A user's ".<id>.json.backup" is not one.
bool isRecordTemporaryName(const std::string& name) {
    constexpr std::string_view kMarker = ".kestrava-save-";
    constexpr std::size_t kSuffixLength = 6;
    const std::size_t recordLength = kRunIdLength + 1 + kRecordExtension.size();
    if (name.size() != 1 + recordLength + kMarker.size() + kSuffixLength || name.front() != '.' ||
        !recordFileID(std::string_view(name).substr(1, recordLength)) ||
        name.compare(1 + recordLength, kMarker.size(), kMarker) != 0)
        return false;
    return std::all_of(name.end() - kSuffixLength, name.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    });
}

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

FileAccess::FileLock RunStore::saveLock() const {
    // Held only while one record is written, so the wait is short. Without
    // the lock the record is written all the same: it guards only against
    // the clean-up taking a live write's temporary file for a dead one's.
    const std::string path = Paths::join(m_directory, std::string(kSaveLockName));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    for (;;) {
        auto lock = m_fs.lockFile(path);
        if (lock)
            return std::move(*lock);
        if (lock.status().code() != EWOULDBLOCK || std::chrono::steady_clock::now() > deadline)
            return {};
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

Status RunStore::save(const RunRecord& record) const {
    if (Status st = createDirectory(); !st)
        return st;
    auto text = RunRecordCoding::encode(record);
    if (!text)
        return Status::failure(EILSEQ);
    const FileAccess::FileLock writing = saveLock();
    return m_fs.writeFileAtomically(recordPath(record.id), *text);
}

void RunStore::removeDeadTemporaryFiles() const {
    auto names = m_fs.listDirectory(m_directory);
    if (!names || std::none_of(names->begin(), names->end(), isRecordTemporaryName))
        return;
    // While the lock is held no record is being written: every temporary
    // file there is left by a write whose process died.
    auto lock = m_fs.lockFile(Paths::join(m_directory, std::string(kSaveLockName)));
    if (!lock)
        return; // a write is under way: the next load clears them away
    for (const std::string& name : *names) {
        const std::string path = Paths::join(m_directory, name);
        if (isRecordTemporaryName(name) && isRegularFile(m_fs, path))
            (void)m_fs.removeFile(path);
    }
}

std::vector<RunRecord> RunStore::loadAll() const {
    // Recovered, but not saved: shown as recovered, so that a full disk
    // hides no run.
    std::vector<RunRecord> unsaved = recoverJournals();
    removeDeadTemporaryFiles();
    auto names = m_fs.listDirectory(m_directory);
    if (!names)
        return unsaved;
    std::vector<RunRecord> records;
    // The listing comes in byte order of the names: that is the order of
    // records with equal dates.
    for (const std::string& name : *names) {
        // One record per run: a copy of a record under another name (which
        // no dismissal of the card would ever reach) is passed over.
        const std::optional<Uuid> id = recordFileID(name);
        if (!id)
            continue;
        auto data = m_fs.readFile(Paths::join(m_directory, name));
        if (!data)
            continue;
        auto record = RunRecordCoding::decode(*data);
        if (!record || record->id != *id)
            continue;
        auto recovered = std::find_if(unsaved.begin(), unsaved.end(),
                                      [&](const RunRecord& r) { return r.id == record->id; });
        if (recovered != unsaved.end()) {
            records.push_back(std::move(*recovered));
            unsaved.erase(recovered);
            continue;
        }
        records.push_back(std::move(*record));
    }
    for (RunRecord& record : unsaved)
        records.push_back(std::move(record));
    std::stable_sort(records.begin(), records.end(),
                     [](const RunRecord& a, const RunRecord& b) { return a.date > b.date; });
    return records;
}

Status RunStore::markUndone(const RunRecord& record) const {
    RunRecord copy = record;
    copy.undone = true;
    copy.interrupted = false;
    copy.undoInterrupted = false;
    return save(copy);
}

Status RunStore::markLeft(const Uuid& id) const {
    // The file as it is now, not as the caller read it: an undo may have
    // saved it since.
    auto data = m_fs.readFile(recordPath(id));
    if (!data)
        return data.status();
    auto record = RunRecordCoding::decode(*data);
    if (!record || record->id != id)
        return Status::failure(EINVAL);
    if (record->left)
        return {};
    record->left = true;
    return save(*record);
}

std::int64_t RunStore::filesAtDestination(const RunRecord& record) const {
    // What undo would take back: the files the run placed, in the folder it
    // placed them in, by the same checks.
    return placedFilesRemaining(m_fs, record);
}

void RunStore::deleteRecord(const Uuid& id) const {
    (void)m_fs.removeFile(recordPath(id));
}

} // namespace kestrava
