// Run records as JSON files, the journal of a live run, and undo.
#include "kit/sorting/RunLog.hpp"

#include "kit/analysis/Hashing.hpp"
#include "kit/base/Paths.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <limits>
#include <nlohmann/json.hpp>

namespace kestrava {

using FileAccess::Status;
using nlohmann::json;

// ---------------------------------------------------------------- record

namespace {

std::int64_t countAction(const RunRecord& record, PlanAction action) {
    return std::count_if(record.entries.begin(), record.entries.end(),
                         [&](const RunEntry& e) { return e.action == action; });
}

} // namespace

std::int64_t RunRecord::copyCount() const { return countAction(*this, PlanAction::copy); }
std::int64_t RunRecord::moveCount() const { return countAction(*this, PlanAction::move); }
std::int64_t RunRecord::quarantineCount() const { return countAction(*this, PlanAction::quarantine); }

std::int64_t RunRecord::bytes() const {
    std::int64_t sum = 0;
    for (const RunEntry& e : entries)
        sum += e.fileSize;
    return sum;
}

bool RunRecord::undoable() const { return !undone && !entries.empty(); }

// ---------------------------------------------------------------- coding

namespace RunRecordCoding {

namespace {

void appendNumber(std::string& out, long value, int width) {
    char buf[24];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    (void)ec;
    for (int pad = width - static_cast<int>(end - buf); pad > 0; --pad)
        out += '0';
    out.append(buf, end);
}

// Reads exactly `width` decimal digits.
std::optional<int> digits(std::string_view text, std::size_t at, std::size_t width) {
    if (at + width > text.size())
        return std::nullopt;
    int value = 0;
    for (std::size_t i = at; i < at + width; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return std::nullopt;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

bool hasChar(std::string_view text, std::size_t at, char c) { return at < text.size() && text[at] == c; }

json entryToJson(const RunEntry& e) {
    json j = json::object();
    j["action"] = std::string(e.action.rawValue());
    j["destinationPath"] = e.destinationPath;
    j["fileSize"] = e.fileSize;
    if (e.sha256)
        j["sha256"] = *e.sha256;
    j["sourcePath"] = e.sourcePath;
    return j;
}

json recordToJson(const RunRecord& r) {
    json entries = json::array();
    for (const RunEntry& e : r.entries)
        entries.push_back(entryToJson(e));
    json j = json::object();
    j["date"] = formatDate(r.date);
    j["destinationRoot"] = r.destinationRoot;
    j["entries"] = std::move(entries);
    j["failures"] = r.failures;
    j["id"] = r.id.uuidString();
    j["mode"] = std::string(r.mode.rawValue());
    j["sourceRoots"] = r.sourceRoots;
    j["undone"] = r.undone;
    return j;
}

const json* member(const json& object, const char* key) {
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

std::optional<std::string> requiredString(const json& object, const char* key) {
    const json* value = member(object, key);
    if (!value || !value->is_string())
        return std::nullopt;
    return value->get<std::string>();
}

std::optional<std::vector<std::string>> requiredStrings(const json& object, const char* key) {
    const json* value = member(object, key);
    if (!value || !value->is_array())
        return std::nullopt;
    std::vector<std::string> out;
    for (const json& element : *value) {
        if (!element.is_string())
            return std::nullopt;
        out.push_back(element.get<std::string>());
    }
    return out;
}

std::optional<std::int64_t> requiredInt64(const json& object, const char* key) {
    const json* value = member(object, key);
    if (!value)
        return std::nullopt;
    if (value->is_number_unsigned()) {
        auto u = value->get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return std::nullopt;
        return static_cast<std::int64_t>(u);
    }
    if (value->is_number_integer())
        return value->get<std::int64_t>();
    return std::nullopt;
}

std::optional<RunEntry> entryFromJson(const json& j) {
    if (!j.is_object())
        return std::nullopt;
    auto action = requiredString(j, "action");
    auto destination = requiredString(j, "destinationPath");
    auto size = requiredInt64(j, "fileSize");
    auto source = requiredString(j, "sourcePath");
    if (!action || !destination || !size || !source)
        return std::nullopt;
    auto parsedAction = PlanAction::fromRawValue(*action);
    if (!parsedAction)
        return std::nullopt;
    RunEntry entry{*source, *destination, *parsedAction, std::nullopt, *size};
    if (const json* sha = member(j, "sha256"); sha && !sha->is_null()) {
        if (!sha->is_string())
            return std::nullopt;
        entry.sha256 = sha->get<std::string>();
    }
    return entry;
}

std::optional<RunRecord> recordFromJson(const json& j) {
    if (!j.is_object())
        return std::nullopt;
    auto dateText = requiredString(j, "date");
    auto root = requiredString(j, "destinationRoot");
    auto failures = requiredStrings(j, "failures");
    auto idText = requiredString(j, "id");
    auto modeText = requiredString(j, "mode");
    auto roots = requiredStrings(j, "sourceRoots");
    const json* undone = member(j, "undone");
    const json* entries = member(j, "entries");
    if (!dateText || !root || !failures || !idText || !modeText || !roots || !undone || !undone->is_boolean() ||
        !entries || !entries->is_array())
        return std::nullopt;
    auto date = parseDate(*dateText);
    auto id = Uuid::fromString(*idText);
    auto mode = TransferMode::fromRawValue(*modeText);
    if (!date || !id || !mode)
        return std::nullopt;
    RunRecord record{*id, *date, *mode, *root, *roots, {}, *failures, undone->get<bool>()};
    for (const json& e : *entries) {
        auto entry = entryFromJson(e);
        if (!entry)
            return std::nullopt;
        record.entries.push_back(std::move(*entry));
    }
    return record;
}

// nlohmann never escapes "/", and a "/" can only stand inside a string in
// the dumped text, so escaping afterwards is exact.
std::string escapeSlashes(const std::string& text) {
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    for (char c : text) {
        if (c == '/')
            out += '\\';
        out += c;
    }
    return out;
}

std::optional<std::string> dump(const json& j, int indent) {
    try {
        return escapeSlashes(j.dump(indent, ' ', false, json::error_handler_t::strict));
    } catch (const json::exception&) {
        return std::nullopt; // a text that is not UTF-8
    }
}

std::optional<json> parse(std::string_view text) {
    json j = json::parse(text.begin(), text.end(), nullptr, false);
    if (j.is_discarded())
        return std::nullopt;
    return j;
}

} // namespace

std::string formatDate(Date date) {
    using namespace std::chrono;
    auto seconds = floor<std::chrono::seconds>(date);
    auto day = floor<days>(seconds);
    year_month_day ymd{day};
    hh_mm_ss time{seconds - day};
    std::string out;
    appendNumber(out, static_cast<int>(ymd.year()), 4);
    out += '-';
    appendNumber(out, static_cast<unsigned>(ymd.month()), 2);
    out += '-';
    appendNumber(out, static_cast<unsigned>(ymd.day()), 2);
    out += 'T';
    appendNumber(out, time.hours().count(), 2);
    out += ':';
    appendNumber(out, time.minutes().count(), 2);
    out += ':';
    appendNumber(out, static_cast<long>(time.seconds().count()), 2);
    out += 'Z';
    return out;
}

std::optional<Date> parseDate(std::string_view text) {
    using namespace std::chrono;
    auto year = digits(text, 0, 4), month = digits(text, 5, 2), day = digits(text, 8, 2);
    auto hour = digits(text, 11, 2), minute = digits(text, 14, 2), second = digits(text, 17, 2);
    if (!year || !month || !day || !hour || !minute || !second || !hasChar(text, 4, '-') ||
        !hasChar(text, 7, '-') || !hasChar(text, 10, 'T') ||
        !hasChar(text, 13, ':') || !hasChar(text, 16, ':'))
        return std::nullopt;
    year_month_day ymd{std::chrono::year(*year), std::chrono::month(static_cast<unsigned>(*month)),
                       std::chrono::day(static_cast<unsigned>(*day))};
    if (!ymd.ok() || *hour > 23 || *minute > 59 || *second > 59)
        return std::nullopt;
    std::size_t at = 19;
    if (hasChar(text, at, '.')) {
        std::size_t start = ++at;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9')
            ++at;
        if (at == start)
            return std::nullopt;
    }
    std::chrono::seconds offset{0};
    if (hasChar(text, at, 'Z')) {
        ++at;
    } else if (hasChar(text, at, '+') || hasChar(text, at, '-')) {
        auto offHour = digits(text, at + 1, 2), offMinute = digits(text, at + 4, 2);
        if (!offHour || !offMinute || !hasChar(text, at + 3, ':') || *offHour > 23 || *offMinute > 59)
            return std::nullopt;
        offset = hours(*offHour) + minutes(*offMinute);
        if (text[at] == '-')
            offset = -offset;
        at += 6;
    } else {
        return std::nullopt;
    }
    if (at != text.size())
        return std::nullopt;
    auto local = sys_days(ymd) + hours(*hour) + minutes(*minute) + std::chrono::seconds(*second);
    // A year the date type cannot hold is no date, never a wrapped one.
    return dateFromUnixTime((local - offset).time_since_epoch().count());
}

std::optional<std::string> encode(const RunRecord& record) {
    auto text = dump(recordToJson(record), 2);
    if (text)
        *text += '\n';
    return text;
}

std::optional<RunRecord> decode(std::string_view text) {
    auto j = parse(text);
    return j ? recordFromJson(*j) : std::nullopt;
}

} // namespace RunRecordCoding

// ---------------------------------------------------------------- store

namespace {

constexpr std::string_view kJournalSuffix = ".journal";
constexpr std::string_view kRecordExtension = "json";

bool endsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

std::string runsBelow(const std::string& base) { return Paths::join(Paths::join(base, "Kestrava"), "runs"); }

std::string temporaryRunsDirectory() { return runsBelow(FileAccess::temporaryDirectory()); }

std::optional<std::string> sha256(const std::string& path) { return FileHasher::sha256(path); }

bool isRegularFile(FileAccess::FileSystem& fs, const std::string& path) {
    auto values = fs.resourceValues(path);
    return values && values->isRegularFile;
}

// Both are regular files with the same bytes (by size, then by digest).
bool holdSameBytes(FileAccess::FileSystem& fs, const std::string& a, const std::string& b) {
    auto va = fs.resourceValues(a), vb = fs.resourceValues(b);
    if (!va || !vb || !va->isRegularFile || !vb->isRegularFile || va->fileSize != vb->fileSize)
        return false;
    auto da = sha256(a), db = sha256(b);
    return da && db && *da == *db;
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
    recoverJournals();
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
        if (auto record = RunRecordCoding::decode(*data))
            records.push_back(std::move(*record));
    }
    std::stable_sort(records.begin(), records.end(),
                     [](const RunRecord& a, const RunRecord& b) { return a.date > b.date; });
    return records;
}

Status RunStore::markUndone(const RunRecord& record) const {
    RunRecord copy = record;
    copy.undone = true;
    return save(copy);
}

void RunStore::deleteRecord(const Uuid& id) const { (void)m_fs.removeFile(recordPath(id)); }

// ---------------------------------------------------------------- undo

namespace {

bool isNormalizedAbsolute(const std::string& path) {
    return !path.empty() && path.front() == '/' && path.find('\0') == std::string::npos &&
           Paths::standardized(path) == path;
}

// A root as a record names it, standardized ("/x/y/" is "/x/y"); empty when
// it is not an absolute path.
std::string standardizedRoot(const std::string& root) {
    if (root.empty() || root.front() != '/' || root.find('\0') != std::string::npos)
        return {};
    return Paths::standardized(root);
}

bool isInsideAnyRoot(const std::string& path, const std::vector<std::string>& roots) {
    return std::any_of(roots.begin(), roots.end(), [&](const std::string& root) {
        std::string standardized = standardizedRoot(root);
        return !standardized.empty() && Paths::isInside(path, standardized);
    });
}

bool isSameFile(const FileAccess::ResourceValues& a, const FileAccess::ResourceValues& b) {
    return a.device == b.device && a.inode == b.inode;
}

constexpr std::string_view kSameFile = "Früherer Ort und Ziel sind dieselbe Datei, nicht angetastet.";

} // namespace

std::string RunStore::refusal(const RunRecord& record, const RunEntry& entry) const {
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
    if (atDestination && atSource && isSameFile(*atDestination, *atSource))
        return std::string(kSameFile);
    return {};
}

std::string RunStore::restoredPath(const std::string& occupied) const {
    std::string folder = Paths::parent(occupied);
    std::string stem = Paths::stem(occupied);
    std::string ext = Paths::extension(occupied);
    auto candidate = [&](std::string_view suffix) {
        std::string name = stem + "-wiederhergestellt" + std::string(suffix);
        if (!ext.empty())
            name += "." + ext;
        return Paths::join(folder, name);
    };
    for (int n = 1; n <= 9999; ++n) {
        std::string path = candidate("-" + std::to_string(n));
        if (!m_fs.exists(path))
            return path;
    }
    return candidate("");
}

void RunStore::undoCopy(const RunEntry& entry, UndoOutcome& outcome) const {
    const std::string& dst = entry.destinationPath;
    std::optional<std::string> dstDigest = sha256(dst);
    if (entry.sha256 && dstDigest && *dstDigest != *entry.sha256) {
        outcome.skipped.push_back("Inhalt verändert, nicht gelöscht: " + dst);
        return;
    }
    // A copy is surplus only while its original is still there with the
    // same bytes; otherwise it may be the last one.
    if (!dstDigest || !isRegularFile(m_fs, entry.sourcePath) || sha256(entry.sourcePath) != dstDigest) {
        outcome.skipped.push_back("Original fehlt oder ist verändert, Kopie nicht gelöscht: " + dst);
        return;
    }
    if (Status st = m_fs.removeFile(dst); !st)
        outcome.failed.push_back(dst + ": " + st.message());
    else
        ++outcome.removed;
}

void RunStore::undoMove(const RunEntry& entry, UndoOutcome& outcome) const {
    const std::string& src = entry.sourcePath;
    const std::string& dst = entry.destinationPath;
    auto moveBack = [&](const std::string& target) {
        Status st = m_fs.createDirectories(Paths::parent(target));
        if (st)
            st = m_fs.moveItem(dst, target);
        if (!st)
            outcome.failed.push_back(dst + ": " + st.message());
        else
            ++outcome.restored;
        return st.ok();
    };
    if (!m_fs.exists(src)) {
        moveBack(src);
        return;
    }
    // The moved copy is surplus only when it and the file at its former
    // place both still carry the recorded digest: an edit to either keeps it.
    // Without a digest (a sidecar) the two must hold the same bytes, as after
    // an undo across volumes that died before removing its copy.
    bool surplus =
        entry.sha256 ? sha256(dst) == entry.sha256 && isRegularFile(m_fs, src) && sha256(src) == entry.sha256
                     : holdSameBytes(m_fs, src, dst);
    if (surplus) {
        if (Status st = m_fs.removeFile(dst); !st)
            outcome.failed.push_back(dst + ": " + st.message());
        else
            ++outcome.removed;
        return;
    }
    std::string target = restoredPath(src);
    if (moveBack(target))
        outcome.skipped.push_back("Quelle belegt, wiederhergestellt als " + Paths::lastComponent(target));
}

UndoOutcome RunStore::undo(const RunRecord& record) const {
    UndoOutcome outcome;
    for (auto it = record.entries.rbegin(); it != record.entries.rend(); ++it) {
        const RunEntry& entry = *it;
        const std::string& dst = entry.destinationPath;
        if (entry.action == PlanAction::skip) {
            if (!m_fs.exists(dst))
                outcome.skipped.push_back("Fehlt bereits: " + dst);
            continue;
        }
        if (std::string reason = refusal(record, entry); !reason.empty()) {
            outcome.failed.push_back(dst + ": " + reason);
            continue;
        }
        if (!m_fs.exists(dst)) {
            // A copy that is gone leaves its original untouched; a moved photo
            // back at its former place was undone before. One that is in
            // neither place must not be passed over as done.
            if (entry.action == PlanAction::copy || m_fs.exists(entry.sourcePath))
                outcome.skipped.push_back("Fehlt bereits: " + dst);
            else
                outcome.failed.push_back(dst + ": Weder im Zielordner noch am früheren Ort vorhanden.");
            continue;
        }
        if (entry.action == PlanAction::copy)
            undoCopy(entry, outcome);
        else
            undoMove(entry, outcome);
    }
    // A record that cannot be saved as undone still shows the run as not
    // undone: the user must hear of it.
    if (outcome.isClean()) {
        if (Status st = markUndone(record); !st)
            outcome.failed.push_back(recordPath(record.id) +
                                     ": Der Lauf konnte nicht als rückgängig gemacht vermerkt werden "
                                     "und erscheint weiter als nicht rückgängig gemacht. " +
                                     st.message());
    }
    return outcome;
}

// ---------------------------------------------------------------- journal

namespace {

constexpr std::string_view kPlaced = "placed";
constexpr std::string_view kWithdrawn = "withdrawn";
// The part file a placed entry was copied to, so recovery can tell whether
// its rename happened.
constexpr std::string_view kPartPath = "partPath";
constexpr std::string_view kPartSuffix = ".kestrava-part";

// Exactly the name only this program gives its part files: "." + an
// upper-case UUID + ".kestrava-part".
bool isPartFileName(std::string_view name) {
    if (name.size() <= 1 + kPartSuffix.size() || name.front() != '.' || !name.ends_with(kPartSuffix))
        return false;
    std::string_view id = name.substr(1, name.size() - 1 - kPartSuffix.size());
    auto parsed = Uuid::fromString(id);
    return parsed && parsed->uuidString() == id;
}

// Only the executor's own hidden part file beside the destination is ever
// taken as one: a damaged or forged journal cannot point recovery elsewhere.
bool isPartFileOf(const std::string& part, const RunEntry& entry) {
    return isPartFileName(Paths::lastComponent(part)) && Paths::standardized(part) == part &&
           Paths::parent(part) == Paths::parent(entry.destinationPath);
}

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

Status RunJournal::withdrawn(const RunEntry& entry) { return appendLine(kWithdrawn, entry, {}); }

Status RunJournal::finish(const RunRecord& record) {
    if (Status st = m_store.save(record); !st)
        return st;
    m_finished = true;
    // The record is in place; a journal left over would only be removed by
    // the next recovery, since the record file exists.
    (void)m_store.m_fs.removeFile(m_path);
    m_lock = FileAccess::FileLock();
    return {};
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
    bare.undone = false;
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

void RunStore::recoverJournals() const {
    auto names = m_fs.listDirectory(m_directory);
    if (!names)
        return;
    // A live run holds its journal's lock; only a dead run's can be taken.
    std::vector<std::pair<std::string, FileAccess::FileLock>> dead;
    bool anyLive = false;
    for (const std::string& name : *names) {
        if (!endsWith(name, kJournalSuffix) || name.size() == kJournalSuffix.size())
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
        return;
    for (const auto& [path, lock] : dead)
        recoverJournal(path);
}

void RunStore::removeDeadPartFiles(const std::string& destinationRoot) const {
    // A run writes its part files only in the folders of its targets: below
    // its destination root, never in hidden folders, never through links.
    const std::string root = standardizedRoot(destinationRoot);
    if (root.empty())
        return;
    std::vector<std::string> folders{root};
    while (!folders.empty()) {
        std::string folder = std::move(folders.back());
        folders.pop_back();
        auto names = m_fs.listDirectory(folder);
        if (!names)
            continue;
        for (const std::string& name : *names) {
            std::string path = Paths::join(folder, name);
            if (isPartFileName(name)) {
                // A part file is never the only copy: its source stays until
                // the part has its final name.
                if (isRegularFile(m_fs, path))
                    (void)m_fs.removeFile(path);
                continue;
            }
            if (name.front() == '.')
                continue;
            auto values = m_fs.resourceValues(path);
            if (values && values->isDirectory && !values->isSymbolicLink)
                folders.push_back(std::move(path));
        }
    }
}

void RunStore::recoverJournal(const std::string& path) const {
    auto data = m_fs.readFile(path);
    if (!data)
        return;
    if (data->empty()) {
        (void)m_fs.removeFile(path); // the run died before it began
        return;
    }
    std::vector<std::string_view> lines;
    std::string_view rest(*data);
    while (!rest.empty()) {
        std::size_t newline = rest.find('\n');
        lines.push_back(rest.substr(0, newline));
        rest = newline == std::string_view::npos ? std::string_view() : rest.substr(newline + 1);
    }
    auto record = RunRecordCoding::decode(lines.front());
    if (!record)
        return; // not ours to judge: leave it
    if (m_fs.exists(recordPath(record->id))) {
        (void)m_fs.removeFile(path); // the run ended; only the clean-up was missed
        return;
    }
    std::vector<RunEntry> entries;
    std::vector<std::string> parts; // beside `entries`
    for (std::size_t i = 1; i < lines.size(); ++i) {
        auto j = RunRecordCoding::parse(lines[i]);
        if (!j || !j->is_object() || j->size() != 1)
            continue; // a line cut short by the crash
        auto entry = RunRecordCoding::entryFromJson(j->begin().value());
        if (!entry)
            continue;
        if (j->begin().key() == kPlaced) {
            const json& body = j->begin().value();
            auto part = body.find(kPartPath);
            parts.push_back(part != body.end() && part->is_string() ? part->get<std::string>() : std::string());
            entries.push_back(std::move(*entry));
        } else if (j->begin().key() == kWithdrawn) {
            auto found = std::find(entries.rbegin(), entries.rend(), *entry);
            if (found != entries.rend()) {
                parts.erase(parts.begin() + (std::next(found).base() - entries.begin()));
                entries.erase(std::next(found).base());
            }
        }
    }
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const RunEntry& entry = entries[i];
        // A journal is outside input like a record: an entry that undo would
        // refuse is kept as it stands, and nothing is removed for it.
        if (!refusal(*record, entry).empty()) {
            record->entries.push_back(entry);
            continue;
        }
        // The entry is written before its rename. While its part file is still
        // there the rename never happened: whatever stands at the destination
        // now is not this run's, and the part is only a copy of a source that
        // was never removed.
        if (isPartFileOf(parts[i], entry) && isRegularFile(m_fs, parts[i])) {
            (void)m_fs.removeFile(parts[i]);
            continue;
        }
        if (!m_fs.exists(entry.destinationPath))
            continue;
        // A move that died before removing its source: the photo never left,
        // so the fresh copy goes and the entry with it.
        bool isMove = entry.action == PlanAction::move || entry.action == PlanAction::quarantine;
        if (isMove && holdSameBytes(m_fs, entry.sourcePath, entry.destinationPath) &&
            m_fs.removeFile(entry.destinationPath).ok())
            continue;
        record->entries.push_back(entry);
    }
    removeDeadPartFiles(record->destinationRoot);
    if (save(*record))
        (void)m_fs.removeFile(path);
}

} // namespace kestrava
