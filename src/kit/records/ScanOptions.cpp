// The scan settings' modes and providers, and their stored JSON form read back key by key.
#include "kit/records/ScanOptions.hpp"

#include "kit/base/Json.hpp"
#include "kit/base/RawValues.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>

namespace kestrava {

namespace {

// Writes scan settings to JSON, reads them back and derives two working limits from them. Names
// and titles come from two tables indexed by enum value. Writing puts down every field as it
// stands; reading starts from the defaults, replaces a field for each key that is present, and
// gives up at the first value it refuses. Fields can be assigned without checks, so the threshold
// is brought into range on reading and the derived limits guard themselves against odd values.
constexpr NamedCase kTransferModes[] = {{"copy", "Kopieren"}, {"move", "Verschieben"}};

// One provider's stored name, shown title and locality; its place in the table is what ties it to
// an enum value.
struct ProviderRow {
    std::string_view raw, title;
    bool isLocal;
};
// Row order must match AIProviderKind::Value, because the accessors index with the enum value:
// ollama is 3 and reads the fourth row. A row moved without the enum would give a provider another
// one's name, and that name would go into stored records.
constexpr ProviderRow kProviders[] = {
    {"appleVision", "Lokale Bildanalyse (kostenlos)", true},
    {"deepseek", "DeepSeek (Cloud)", false},
    {"openrouter", "OpenRouter (Cloud)", false},
    {"ollama", "Ollama (lokal)", true},
};

} // namespace

// Indexes without a range check, so `value` has to be one of the enumerators; copy is 0 and reads
// the first row.
std::string_view TransferMode::rawValue() const {
    return kTransferModes[value].raw;
}
std::string_view TransferMode::title() const {
    return kTransferModes[value].title;
}

const std::array<TransferMode, 2>& TransferMode::allCases() {
    // A static array built at compile time, so the returned reference stays valid for the whole
    // run.
    static constexpr std::array<TransferMode, 2> all = casesOf<TransferMode>(kTransferModes);
    return all;
}

std::optional<TransferMode> TransferMode::fromRawValue(std::string_view raw) {
    return caseNamed(allCases(), raw);
}

std::string_view AIProviderKind::rawValue() const {
    return kProviders[value].raw;
}
std::string_view AIProviderKind::title() const {
    return kProviders[value].title;
}
bool AIProviderKind::isLocal() const {
    return kProviders[value].isLocal;
}

const std::array<AIProviderKind, 4>& AIProviderKind::allCases() {
    static constexpr std::array<AIProviderKind, 4> all = casesOf<AIProviderKind>(kProviders);
    return all;
}

std::optional<AIProviderKind> AIProviderKind::fromRawValue(std::string_view raw) {
    return caseNamed(allCases(), raw);
}

// Absent means no limit at all, while 0 means no images, so callers must keep the two apart. With
// aiUnlimited set, aiMaxImages is not looked at; otherwise 60 gives 60 and -5 gives 0.
std::optional<std::int64_t> ScanOptions::aiLimit() const {
    if (aiUnlimited)
        return std::nullopt;
    return aiMaxImages < 0 ? 0 : aiMaxImages;
}

std::int64_t ScanOptions::hashMaxDistance() const {
    // At threshold 92 this is 8 / 100 * 64 = 5.12, rounded up to 6 bits; 90 gives 6.4 and so 7,
    // and 100 gives 0, which accepts equal hashes only.
    const double d = std::ceil((100 - similarityThreshold) / 100 * 64);
    // NaN fails both range comparisons below and would reach the cast, so it is caught first.
    if (std::isnan(d))
        return 0;
    // A double at or past ±2^63 has no int64 value: converting it would be
    // undefined, so the result stops at the integer's limits.
    constexpr double limit = 9223372036854775808.0; // 2^63
    // Here 2^63 itself must be caught, as the largest int64 is one less.
    if (d >= limit)
        return std::numeric_limits<std::int64_t>::max();
    // A strict comparison is enough on this side, because -2^63 is itself an int64 value.
    if (d < -limit)
        return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(d);
}

nlohmann::ordered_json ScanOptions::toJson() const {
    // Goes through allCases rather than the set, so the array order follows that list and equal
    // settings give equal text.
    nlohmann::ordered_json formats = nlohmann::ordered_json::array();
    for (ImageFormat f : ImageFormat::allCases())
        if (enabledFormats.contains(f))
            formats.push_back(std::string(f.rawValue()));
    // An ordered_json keeps keys in the order they are first assigned, so the sequence of these
    // lines is the key order of the stored text.
    nlohmann::ordered_json j;
    j["includeSubfolders"] = includeSubfolders;
    j["enabledFormats"] = formats;
    j["detectExact"] = detectExact;
    j["useVision"] = useVision;
    j["similarityThreshold"] = similarityThreshold;
    j["includeSidecars"] = includeSidecars;
    // Qualified because the member toJson hides the free function of that name inside this class.
    j["weights"] = kestrava::toJson(weights);
    j["transferMode"] = std::string(transferMode.rawValue());
    // A list of pairs that each begin with a string becomes a JSON object, not an array.
    j["template"] = {{"pattern", pathTemplate.pattern}, {"includeCategory", pathTemplate.includeCategory}};
    j["aiEnabled"] = aiEnabled;
    j["aiProvider"] = std::string(aiProvider.rawValue());
    j["categorizeWithAI"] = categorizeWithAI;
    j["aiMaxImages"] = aiMaxImages;
    j["ollamaModel"] = ollamaModel;
    j["ollamaURL"] = ollamaURL;
    j["deepseekBaseURL"] = deepseekBaseURL;
    j["deepseekModel"] = deepseekModel;
    j["openrouterBaseURL"] = openrouterBaseURL;
    j["openrouterModel"] = openrouterModel;
    j["aiUnlimited"] = aiUnlimited;
    return j;
}

std::string ScanOptions::toJsonString() const {
    // A text that is not UTF-8 could only come from the caller; it is stored
    // with U+FFFD rather than losing the whole record.
    return toJson().dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

namespace {

using nlohmann::json;

// Reads the value of one key with `read`, the reader of its kind: a missing
// or null key leaves the field alone, a value `read` refuses fails the read.
template <class T, class Read> bool readKey(const json& j, const char* key, T& field, Read read) {
    const json* value = Json::present(j, key);
    if (!value)
        return true;
    std::optional<T> got = read(*value);
    if (!got)
        return false;
    // Assigned only after a successful read, so a refused value never touches the field.
    field = std::move(*got);
    return true;
}

// Refuses the whole array when one entry is not a known format name, instead of dropping that
// entry.
std::optional<ImageFormatSet> formats(const json& value) {
    if (!value.is_array())
        return std::nullopt;
    ImageFormatSet set;
    for (const json& item : value) {
        auto f = Json::asCase<ImageFormat>(item);
        if (!f)
            return std::nullopt;
        set.insert(*f);
    }
    return set;
}

std::optional<PathTemplate> folderTemplate(const json& value) {
    auto pattern = Json::string(value, "pattern");
    auto includeCategory = Json::boolean(value, "includeCategory");
    // Both parts are required once the object is there, unlike the top-level keys, which may be
    // missing.
    if (!pattern || !includeCategory)
        return std::nullopt;
    return PathTemplate{std::move(*pattern), *includeCategory};
}

// A whole number; a float with no fraction counts as one.
std::optional<std::int64_t> wholeNumber(const json& value) {
    // Integers are tried first, because passing a large one through double could change its value.
    if (auto whole = Json::asInt64(value))
        return whole;
    // 60.0 is taken as 60 and 60.5 is refused. NaN fails the equality, since it never equals
    // itself; infinity passes it but fails the size test. The bound 9.2e18 lies just under 2^63,
    // so the cast is always defined.
    if (value.is_number_float() && std::nearbyint(value.get<double>()) == value.get<double>() &&
        std::fabs(value.get<double>()) < 9.2e18)
        return static_cast<std::int64_t>(value.get<double>());
    return std::nullopt;
}

} // namespace

std::optional<ScanOptions> ScanOptions::fromJson(const json& j) {
    if (!j.is_object())
        return std::nullopt;
    ScanOptions o;
    o.transferMode = TransferMode::copy; // the fallback of a stored record, unlike the default

    // The chain stops at the first refused value. Fields read before it are already set in `o`,
    // which is why `o` is dropped as a whole below. Keys not named here are ignored.
    const bool read = readKey(j, "includeSubfolders", o.includeSubfolders, Json::asBool) &&
                      readKey(j, "enabledFormats", o.enabledFormats, formats) &&
                      readKey(j, "detectExact", o.detectExact, Json::asBool) &&
                      readKey(j, "useVision", o.useVision, Json::asBool) &&
                      readKey(j, "similarityThreshold", o.similarityThreshold, Json::asNumber) &&
                      readKey(j, "includeSidecars", o.includeSidecars, Json::asBool) &&
                      readKey(j, "weights", o.weights, qualityWeightsFromJson) &&
                      readKey(j, "transferMode", o.transferMode, Json::asCase<TransferMode>) &&
                      readKey(j, "template", o.pathTemplate, folderTemplate) &&
                      readKey(j, "aiEnabled", o.aiEnabled, Json::asBool) &&
                      readKey(j, "aiProvider", o.aiProvider, Json::asCase<AIProviderKind>) &&
                      readKey(j, "categorizeWithAI", o.categorizeWithAI, Json::asBool) &&
                      readKey(j, "aiMaxImages", o.aiMaxImages, wholeNumber) &&
                      readKey(j, "aiUnlimited", o.aiUnlimited, Json::asBool) &&
                      readKey(j, "ollamaModel", o.ollamaModel, Json::asString) &&
                      readKey(j, "ollamaURL", o.ollamaURL, Json::asString) &&
                      readKey(j, "deepseekBaseURL", o.deepseekBaseURL, Json::asString) &&
                      readKey(j, "deepseekModel", o.deepseekModel, Json::asString) &&
                      readKey(j, "openrouterBaseURL", o.openrouterBaseURL, Json::asString) &&
                      readKey(j, "openrouterModel", o.openrouterModel, Json::asString);
    if (!read)
        return std::nullopt;

    // Only a stored threshold is brought into 90 to 100: 85 becomes 90, 120 becomes 100 and 95
    // stays. A missing or null key leaves the default, which is already in range.
    if (Json::present(j, "similarityThreshold")) {
        double t = o.similarityThreshold;
        // std::max and std::min would hand a NaN first argument straight through, so it has to be
        // replaced before them.
        if (std::isnan(t))
            t = 90;
        o.similarityThreshold = std::min(std::max(t, 90.0), 100.0);
    }
    return o;
}

std::optional<ScanOptions> ScanOptions::fromJsonString(std::string_view text) {
    auto j = Json::parse(text);
    // Text that does not parse and a record that is refused give the same empty result.
    return j ? fromJson(*j) : std::nullopt;
}

} // namespace kestrava
