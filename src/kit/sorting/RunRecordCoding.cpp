// Run records and entries in their JSON form, and the record's own counts.
#include "kit/sorting/RunLog.hpp"

#include "kit/base/Json.hpp"
#include "kit/sorting/RunLogParts.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <nlohmann/json.hpp>

namespace kestrava {

using nlohmann::json;

// ---------------------------------------------------------------- record

std::optional<PlacedFile> PlacedFile::of(const FileAccess::ResourceValues& values) {
    // An inode of 0 or a missing modification time cannot tell one file from another, so no
    // identity is made at all; isIdentityOf then answers false for such a file.
    if (values.inode == 0 || !values.modificationDate)
        return std::nullopt;
    // Kept as a plain count of nanoseconds since the epoch: the JSON form stores it as an integer,
    // so a time read back still compares exactly.
    const auto modified =
        std::chrono::duration_cast<std::chrono::nanoseconds>(values.modificationDate->time_since_epoch());
    return PlacedFile{values.device, values.inode, values.fileSize, modified.count(), std::nullopt};
}

// Sends the current values through of(), so both sides are converted the same way. All four facts
// must match: a file rewritten in place with the same size still fails on its modification time.
// The digest is not compared here, so a caller who needs the bytes checked has to do that itself.
bool PlacedFile::isIdentityOf(const FileAccess::ResourceValues& values) const {
    const auto now = of(values);
    return now && now->device == device && now->inode == inode && now->size == size &&
           now->modified == modified;
}

namespace {

// Looks at `entries` alone; copies held in `leftCopies` are not part of the counts.
std::int64_t countAction(const RunRecord& record, PlanAction action) {
    return std::count_if(record.entries.begin(), record.entries.end(),
                         [&](const RunEntry& e) { return e.action == action; });
}

} // namespace

std::int64_t RunRecord::copyCount() const {
    return countAction(*this, PlanAction::copy);
}
std::int64_t RunRecord::moveCount() const {
    return countAction(*this, PlanAction::move);
}
std::int64_t RunRecord::quarantineCount() const {
    return countAction(*this, PlanAction::quarantine);
}

// Adds the sizes noted in the entries without asking the disk; left copies are not included, and a
// record without entries gives 0.
std::int64_t RunRecord::bytes() const {
    std::int64_t sum = 0;
    for (const RunEntry& e : entries)
        sum += e.fileSize;
    return sum;
}

// Left copies alone are enough: a run whose moves all ended as copies has no entries, yet there is
// something to take back. Recovery also sets `interrupted` from this answer.
bool RunRecord::undoable() const {
    return !undone && (!entries.empty() || !leftCopies.empty());
}

// ---------------------------------------------------------------- coding

namespace RunRecordCoding {

namespace {

// Pads with zeros up to `width` but does not cut: 7 at width 2 gives "07", while 12345 at width 4
// stays "12345".
void appendNumber(std::string& out, long value, int width) {
    // A 64-bit number needs at most 20 characters with its sign, so to_chars cannot run out of
    // room and its error code can be ignored.
    char buf[24];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    (void)ec;
    for (int pad = width - static_cast<int>(end - buf); pad > 0; --pad)
        out += '0';
    out.append(buf, end);
}

// Reads exactly `width` decimal digits.
std::optional<int> digits(std::string_view text, std::size_t at, std::size_t width) {
    // Text that is too short gives no value instead of a read past its end, which lets parseDate
    // ask for all its fields before it has checked the length.
    if (at + width > text.size())
        return std::nullopt;
    int value = 0;
    for (std::size_t i = at; i < at + width; ++i) {
        // Signs and spaces are refused too, so "+7" or " 7" does not pass as a two-digit field.
        if (text[i] < '0' || text[i] > '9')
            return std::nullopt;
        // "59" goes 0, 5, 59. With the widths used here, four at most, the value stays below 10000
        // and cannot overflow.
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

// A position at or past the end is simply no match, so callers may probe beyond the text.
bool hasChar(std::string_view text, std::size_t at, char c) {
    return at < text.size() && text[at] == c;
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

} // namespace

// Fields without a value are left out, not written as null, and entryFromJson reads their absence
// as empty. nlohmann's default object sorts its keys, so the order of these assignments does not
// show in the text.
json entryToJson(const RunEntry& e) {
    json j = json::object();
    j["action"] = std::string(e.action.rawValue());
    j["destinationPath"] = e.destinationPath;
    j["fileSize"] = e.fileSize;
    if (e.placed) {
        // nlohmann turns a list of pairs that each begin with a string into an object, not an
        // array.
        j["placed"] = {{"device", e.placed->device},
                       {"inode", e.placed->inode},
                       {"modified", e.placed->modified},
                       {"size", e.placed->size}};
        // The digest of the placed file lies inside "placed"; the entry's own "sha256" below is a
        // separate value, and either can be there without the other.
        if (e.placed->sha256)
            j["placed"]["sha256"] = *e.placed->sha256;
    }
    if (e.sha256)
        j["sha256"] = *e.sha256;
    j["sourcePath"] = e.sourcePath;
    return j;
}

// The keys that recordFromJson insists on are written unconditionally; the others appear just when
// they hold something. A new key has to be optional on reading, or records already on disk would
// no longer decode.
json recordToJson(const RunRecord& r) {
    json entries = json::array();
    for (const RunEntry& e : r.entries)
        entries.push_back(entryToJson(e));
    json j = json::object();
    j["date"] = formatDate(r.date);
    if (r.destinationIdentity)
        j["destinationIdentity"] = {{"device", r.destinationIdentity->device},
                                    {"inode", r.destinationIdentity->inode}};
    if (r.destinationFileSystem)
        j["destinationFileSystem"] = *r.destinationFileSystem;
    j["destinationRoot"] = r.destinationRoot;
    j["entries"] = std::move(entries);
    j["failures"] = r.failures;
    j["id"] = r.id.uuidString();
    // Only a run cut short carries the marks, and only until the user is
    // done with it: every other record keeps its form.
    if (r.interrupted)
        j["interrupted"] = true;
    // Only a run that could not remove a source has any: the records of
    // every other run keep their form.
    if (!r.leftCopies.empty()) {
        json copies = json::array();
        for (const RunEntry& e : r.leftCopies)
            copies.push_back(entryToJson(e));
        j["leftCopies"] = std::move(copies);
    }
    // Written even when false: without the key the reader works the value out from the marks, and
    // a record with neither mark would come back as left.
    j["left"] = r.left;
    j["mode"] = std::string(r.mode.rawValue());
    // Only roots on drives of their own have one.
    if (!r.sourceMountPoints.empty())
        j["sourceMountPoints"] = r.sourceMountPoints;
    if (!r.sourceFileSystems.empty())
        j["sourceFileSystems"] = r.sourceFileSystems;
    if (!r.sourceIdentities.empty()) {
        json identities = json::object();
        for (const auto& [place, id] : r.sourceIdentities)
            identities[place] = {{"device", id.device}, {"inode", id.inode}};
        j["sourceIdentities"] = std::move(identities);
    }
    j["sourceRoots"] = r.sourceRoots;
    j["undone"] = r.undone;
    if (r.undoIncomplete)
        j["undoIncomplete"] = true;
    if (r.undoInterrupted)
        j["undoInterrupted"] = true;
    return j;
}

// Gives a whole entry or none. The two callers treat a failure differently: replaying a journal
// skips that line, while reading a record gives up the whole record.
std::optional<RunEntry> entryFromJson(const json& j) {
    if (!j.is_object())
        return std::nullopt;
    const json* action = Json::member(j, "action");
    auto parsedAction = action ? Json::asCase<PlanAction>(*action) : std::nullopt;
    auto destination = Json::string(j, "destinationPath");
    auto size = Json::int64(j, "fileSize");
    auto source = Json::string(j, "sourcePath");
    if (!parsedAction || !destination || !size || !source)
        return std::nullopt;
    // The order matters: source and destination are both strings, so swapping them would compile
    // and reverse the direction of an undo.
    RunEntry entry{*source, *destination, *parsedAction, std::nullopt, *size};
    // A missing digest is fine, but one that is there and not a string refuses the entry, so
    // damage is not mistaken for an entry without a digest.
    if (const json* sha = Json::present(j, "sha256")) {
        entry.sha256 = Json::asString(*sha);
        if (!entry.sha256)
            return std::nullopt;
    }
    if (const json* placed = Json::present(j, "placed")) {
        if (!placed->is_object())
            return std::nullopt;
        auto device = Json::unsignedNumber(*placed, "device");
        auto inode = Json::unsignedNumber(*placed, "inode");
        auto modified = Json::int64(*placed, "modified");
        auto placedSize = Json::int64(*placed, "size");
        if (!device || !inode || !modified || !placedSize)
            return std::nullopt;
        // Size comes before modification time here, unlike the alphabetical order of the JSON
        // keys; both are 64-bit integers, so a mix-up would not be caught by the compiler.
        entry.placed = PlacedFile{*device, *inode, *placedSize, *modified, std::nullopt};
        // Records and journals written before runs kept the placed bytes' digest have none.
        if (const json* sha = Json::present(*placed, "sha256")) {
            entry.placed->sha256 = Json::asString(*sha);
            if (!entry.placed->sha256)
                return std::nullopt;
        }
    }
    return entry;
}

std::optional<std::string> dump(const json& j, int indent) {
    try {
        return escapeSlashes(j.dump(indent, ' ', false, json::error_handler_t::strict));
    } catch (const json::exception&) {
        return std::nullopt; // a text that is not UTF-8
    }
}

namespace {

// Reads in three steps: required keys, their conversion, then the optional keys. An optional key
// may be missing, but a value of the wrong type refuses the whole record, so callers do not get a
// half-read one.
std::optional<RunRecord> recordFromJson(const json& j) {
    if (!j.is_object())
        return std::nullopt;
    auto dateText = Json::string(j, "date");
    auto root = Json::string(j, "destinationRoot");
    auto failures = Json::strings(j, "failures");
    auto idText = Json::string(j, "id");
    const json* modeValue = Json::member(j, "mode");
    auto roots = Json::strings(j, "sourceRoots");
    auto undone = Json::boolean(j, "undone");
    const json* entries = Json::array(j, "entries");
    if (!dateText || !root || !failures || !idText || !modeValue || !roots || !undone || !entries)
        return std::nullopt;
    auto date = parseDate(*dateText);
    auto id = Uuid::fromString(*idText);
    auto mode = Json::asCase<TransferMode>(*modeValue);
    if (!date || !id || !mode)
        return std::nullopt;
    // Entries start empty and are filled below. Source roots and failures are both read as lists
    // of strings, so their places in this list must not be swapped.
    RunRecord record{*id, *date, *mode, *root, *roots, {}, *failures, *undone};
    // Stops at the first bad entry. Those already added stay in `into`, which does no harm because
    // both callers then drop the record.
    auto readEntries = [](const json& list, std::vector<RunEntry>& into) {
        for (const json& e : list) {
            auto entry = entryFromJson(e);
            if (!entry)
                return false;
            into.push_back(std::move(*entry));
        }
        return true;
    };
    if (!readEntries(*entries, record.entries))
        return std::nullopt;
    // Records written before left copies were kept have no such key.
    if (const json* copies = Json::present(j, "leftCopies")) {
        if (!copies->is_array() || !readEntries(*copies, record.leftCopies))
            return std::nullopt;
    }
    // Records written before mount points were noted, and those of runs
    // whose roots all lay on the system disk, have no such key.
    if (const json* mounts = Json::present(j, "sourceMountPoints")) {
        if (!mounts->is_object())
            return std::nullopt;
        // This `root` is the key of the pair and hides the destination root of the same name
        // above.
        for (const auto& [root, mountPoint] : mounts->items()) {
            auto text = Json::asString(mountPoint);
            if (!text)
                return std::nullopt;
            record.sourceMountPoints.emplace(root, std::move(*text));
        }
    }
    if (const json* identity = Json::present(j, "destinationIdentity")) {
        // A value that is not an object yields neither number, so the check below refuses it
        // together with one that lacks a field.
        auto device = identity->is_object() ? Json::unsignedNumber(*identity, "device") : std::nullopt;
        auto inode = identity->is_object() ? Json::unsignedNumber(*identity, "inode") : std::nullopt;
        if (!device || !inode)
            return std::nullopt;
        record.destinationIdentity = FileAccess::FileID{*device, *inode};
    }
    if (const json* system = Json::present(j, "destinationFileSystem")) {
        record.destinationFileSystem = Json::asString(*system);
        if (!record.destinationFileSystem)
            return std::nullopt;
    }
    if (const json* systems = Json::present(j, "sourceFileSystems")) {
        if (!systems->is_object())
            return std::nullopt;
        for (const auto& [root, uuid] : systems->items()) {
            auto text = Json::asString(uuid);
            if (!text)
                return std::nullopt;
            record.sourceFileSystems.emplace(root, std::move(*text));
        }
    }
    if (const json* identities = Json::present(j, "sourceIdentities")) {
        if (!identities->is_object())
            return std::nullopt;
        for (const auto& [place, id] : identities->items()) {
            auto device = id.is_object() ? Json::unsignedNumber(id, "device") : std::nullopt;
            auto inode = id.is_object() ? Json::unsignedNumber(id, "inode") : std::nullopt;
            if (!device || !inode)
                return std::nullopt;
            record.sourceIdentities.emplace(place, FileAccess::FileID{*device, *inode});
        }
    }
    // Records of runs that were not cut short have no such keys.
    for (auto [key, flag] :
         {std::pair{"interrupted", &record.interrupted}, std::pair{"undoIncomplete", &record.undoIncomplete},
          std::pair{"undoInterrupted", &record.undoInterrupted}}) {
        // These marks have to be read before "left", whose fallback depends on two of them.
        if (const json* mark = Json::present(j, key)) {
            auto value = Json::asBool(*mark);
            if (!value)
                return std::nullopt;
            *flag = *value;
        }
    }
    // Before the key existed only a run marked as cut short was offered
    // again: every other one counts as left.
    if (const json* left = Json::present(j, "left")) {
        auto value = Json::asBool(*left);
        if (!value)
            return std::nullopt;
        record.left = *value;
    } else {
        // An old record with "interrupted" set becomes not left; one with no marks becomes left.
        // An incomplete undo has no say in it.
        record.left = !record.interrupted && !record.undoInterrupted;
    }
    return record;
}

} // namespace

// Writes UTC in whole seconds, such as 2024-03-05T07:08:09Z; a fraction of a second is lost, so a
// decoded date can be slightly earlier than the one encoded.
std::string formatDate(Date date) {
    using namespace std::chrono;
    // floor rounds towards the past also before 1970: half a second before the epoch gives
    // 1969-12-31T23:59:59Z, where a plain cast would give the epoch itself.
    auto seconds = floor<std::chrono::seconds>(date);
    auto day = floor<days>(seconds);
    year_month_day ymd{day};
    // The rest of the day cannot be negative after the floor. 86461 seconds is day 1 and 61
    // seconds, so 1970-01-02T00:01:01Z.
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

// Accepts more than formatDate writes: a fraction of a second and a numeric offset as well as Z.
// The result is in UTC.
std::optional<Date> parseDate(std::string_view text) {
    using namespace std::chrono;
    auto year = digits(text, 0, 4), month = digits(text, 5, 2), day = digits(text, 8, 2);
    auto hour = digits(text, 11, 2), minute = digits(text, 14, 2), second = digits(text, 17, 2);
    if (!year || !month || !day || !hour || !minute || !second || !hasChar(text, 4, '-') ||
        !hasChar(text, 7, '-') || !hasChar(text, 10, 'T') || !hasChar(text, 13, ':') ||
        !hasChar(text, 16, ':'))
        return std::nullopt;
    year_month_day ymd{std::chrono::year(*year), std::chrono::month(static_cast<unsigned>(*month)),
                       std::chrono::day(static_cast<unsigned>(*day))};
    // ok() refuses days the calendar lacks, such as 30 February. A leap second written as 60 is
    // refused too.
    if (!ymd.ok() || *hour > 23 || *minute > 59 || *second > 59)
        return std::nullopt;
    // The fixed part, from the year to the seconds, takes 19 characters; from here the length
    // varies.
    std::size_t at = 19;
    if (hasChar(text, at, '.')) {
        // The digits of a fraction are passed over and not kept, so 09.999Z reads as 09Z; a point
        // with no digit after it is refused.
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
        // `at` stands on the sign: two digits, a colon and two digits follow, six characters in
        // all, which is what `at` moves on by below.
        auto offHour = digits(text, at + 1, 2), offMinute = digits(text, at + 4, 2);
        if (!offHour || !offMinute || !hasChar(text, at + 3, ':') || *offHour > 23 || *offMinute > 59)
            return std::nullopt;
        offset = hours(*offHour) + minutes(*offMinute);
        if (text[at] == '-')
            offset = -offset;
        at += 6;
    } else {
        // A time without a zone could mean different moments, so it is refused instead of being
        // taken as UTC.
        return std::nullopt;
    }
    if (at != text.size())
        return std::nullopt;
    // The fields are first counted as if they were UTC, then the offset is taken off:
    // 2024-01-01T00:30:00+01:00 becomes 2023-12-31T23:30:00Z, with the day and year carried over
    // by the arithmetic.
    auto local = sys_days(ymd) + hours(*hour) + minutes(*minute) + std::chrono::seconds(*second);
    // A year the date type cannot hold is no date, never a wrapped one.
    return dateFromUnixTime((local - offset).time_since_epoch().count());
}

// Gives no text when some string in the record is not UTF-8, so a caller must check before writing
// anything.
std::optional<std::string> encode(const RunRecord& record) {
    auto text = dump(recordToJson(record), 2);
    if (text)
        *text += '\n';
    return text;
}

// Recovery uses this for saved records and for the first line of a journal, so both must keep the
// same form. Text that is not JSON and JSON that is not a record both give no value.
std::optional<RunRecord> decode(std::string_view text) {
    auto j = Json::parse(text);
    return j ? recordFromJson(*j) : std::nullopt;
}

} // namespace RunRecordCoding

} // namespace kestrava
