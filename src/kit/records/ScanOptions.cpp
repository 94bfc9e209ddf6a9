#include "kit/records/ScanOptions.hpp"

#include "kit/base/RawValues.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace kestrava {

const std::array<TransferMode, 2>& TransferMode::allCases() {
    static const std::array<TransferMode, 2> all = {copy, move};
    return all;
}

std::optional<TransferMode> TransferMode::fromRawValue(std::string_view raw) {
    return caseNamed(allCases(), raw);
}

std::string_view AIProviderKind::rawValue() const {
    switch (value) {
    case appleVision: return "appleVision";
    case deepseek: return "deepseek";
    case openrouter: return "openrouter";
    case ollama: return "ollama";
    }
    return "appleVision";
}

std::string_view AIProviderKind::title() const {
    switch (value) {
    case appleVision: return "Lokale Bildanalyse (kostenlos)";
    case deepseek: return "DeepSeek (Cloud)";
    case openrouter: return "OpenRouter (Cloud)";
    case ollama: return "Ollama (lokal)";
    }
    return "";
}

const std::array<AIProviderKind, 4>& AIProviderKind::allCases() {
    static const std::array<AIProviderKind, 4> all = {appleVision, deepseek, openrouter, ollama};
    return all;
}

std::optional<AIProviderKind> AIProviderKind::fromRawValue(std::string_view raw) {
    return caseNamed(allCases(), raw);
}

std::optional<std::int64_t> ScanOptions::aiLimit() const {
    if (aiUnlimited)
        return std::nullopt;
    return aiMaxImages < 0 ? 0 : aiMaxImages;
}

std::int64_t ScanOptions::hashMaxDistance() const {
    const double d = std::ceil((100 - similarityThreshold) / 100 * 64);
    if (!std::isfinite(d))
        return 0;
    return static_cast<std::int64_t>(std::clamp(d, -64.0, 64.0));
}

nlohmann::ordered_json ScanOptions::toJson() const {
    nlohmann::ordered_json formats = nlohmann::ordered_json::array();
    for (ImageFormat f : ImageFormat::allCases())
        if (enabledFormats.contains(f))
            formats.push_back(std::string(f.rawValue()));
    nlohmann::ordered_json j;
    j["includeSubfolders"] = includeSubfolders;
    j["enabledFormats"] = formats;
    j["detectExact"] = detectExact;
    j["useVision"] = useVision;
    j["similarityThreshold"] = similarityThreshold;
    j["includeSidecars"] = includeSidecars;
    j["weights"] = kestrava::toJson(weights);
    j["transferMode"] = std::string(transferMode.rawValue());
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

std::string ScanOptions::toJsonString() const { return toJson().dump(); }

namespace {

[[noreturn]] void fail(const std::string& key, const char* what) {
    throw ScanOptionsError("Einstellung \"" + key + "\": " + what);
}

// The value of a key, or nothing when it is missing or null.
const nlohmann::json* present(const nlohmann::json& j, const char* key) {
    auto it = j.find(key);
    if (it == j.end() || it->is_null())
        return nullptr;
    return &*it;
}

void readBool(const nlohmann::json& j, const char* key, bool& field) {
    if (const auto* v = present(j, key)) {
        if (!v->is_boolean())
            fail(key, "kein Wahrheitswert");
        field = v->get<bool>();
    }
}

void readString(const nlohmann::json& j, const char* key, std::string& field) {
    if (const auto* v = present(j, key)) {
        if (!v->is_string())
            fail(key, "kein Text");
        field = v->get<std::string>();
    }
}

void readFormats(const nlohmann::json& j, const char* key, ImageFormatSet& field) {
    if (const auto* v = present(j, key)) {
        if (!v->is_array())
            fail(key, "keine Liste");
        ImageFormatSet set;
        for (const auto& item : *v) {
            if (!item.is_string())
                fail(key, "kein Text");
            auto f = ImageFormat::fromRawValue(item.get<std::string>());
            if (!f)
                fail(key, "unbekanntes Format");
            set.insert(*f);
        }
        field = set;
    }
}

// True when the key was present.
bool readNumber(const nlohmann::json& j, const char* key, double& field) {
    const auto* v = present(j, key);
    if (!v)
        return false;
    if (!v->is_number())
        fail(key, "keine Zahl");
    field = v->get<double>();
    return true;
}

void readWeights(const nlohmann::json& j, const char* key, QualityWeights& field) {
    if (const auto* v = present(j, key)) {
        try {
            field = qualityWeightsFromJson(*v);
        } catch (const nlohmann::json::exception&) {
            fail(key, "unvollständig oder ungültig");
        }
    }
}

// One of the small enumerations, by its stored name.
template <class Case> void readCase(const nlohmann::json& j, const char* key, Case& field) {
    if (const auto* v = present(j, key)) {
        auto c = v->is_string() ? Case::fromRawValue(v->get<std::string>()) : std::nullopt;
        if (!c)
            fail(key, "unbekannter Wert");
        field = *c;
    }
}

void readTemplate(const nlohmann::json& j, const char* key, PathTemplate& field) {
    if (const auto* v = present(j, key)) {
        if (!v->is_object() || !v->contains("pattern") || !v->contains("includeCategory") ||
            !(*v)["pattern"].is_string() || !(*v)["includeCategory"].is_boolean())
            fail(key, "unvollständig oder ungültig");
        field = {(*v)["pattern"].get<std::string>(), (*v)["includeCategory"].get<bool>()};
    }
}

// A whole number; a float with no fraction counts as one.
void readWholeNumber(const nlohmann::json& j, const char* key, std::int64_t& field) {
    if (const auto* v = present(j, key)) {
        if (v->is_number_unsigned() && v->get<std::uint64_t>() > std::uint64_t(INT64_MAX)) {
            fail(key, "zu groß");
        } else if (v->is_number_integer()) {
            field = v->get<std::int64_t>();
        } else if (v->is_number_float() && std::nearbyint(v->get<double>()) == v->get<double>() &&
                   std::fabs(v->get<double>()) < 9.2e18) {
            field = static_cast<std::int64_t>(v->get<double>());
        } else {
            fail(key, "keine ganze Zahl");
        }
    }
}

} // namespace

ScanOptions ScanOptions::fromJson(const nlohmann::json& j) {
    if (!j.is_object())
        throw ScanOptionsError("Die Einstellungen sind kein JSON-Objekt.");
    ScanOptions o;
    o.transferMode = TransferMode::copy; // the fallback of a stored record, unlike the default

    readBool(j, "includeSubfolders", o.includeSubfolders);
    readFormats(j, "enabledFormats", o.enabledFormats);
    readBool(j, "detectExact", o.detectExact);
    readBool(j, "useVision", o.useVision);
    const bool thresholdPresent = readNumber(j, "similarityThreshold", o.similarityThreshold);
    readBool(j, "includeSidecars", o.includeSidecars);
    readWeights(j, "weights", o.weights);
    readCase(j, "transferMode", o.transferMode);
    readTemplate(j, "template", o.pathTemplate);
    readBool(j, "aiEnabled", o.aiEnabled);
    readCase(j, "aiProvider", o.aiProvider);
    readBool(j, "categorizeWithAI", o.categorizeWithAI);
    readWholeNumber(j, "aiMaxImages", o.aiMaxImages);
    readBool(j, "aiUnlimited", o.aiUnlimited);
    readString(j, "ollamaModel", o.ollamaModel);
    readString(j, "ollamaURL", o.ollamaURL);
    readString(j, "deepseekBaseURL", o.deepseekBaseURL);
    readString(j, "deepseekModel", o.deepseekModel);
    readString(j, "openrouterBaseURL", o.openrouterBaseURL);
    readString(j, "openrouterModel", o.openrouterModel);

    if (thresholdPresent) {
        double t = o.similarityThreshold;
        if (std::isnan(t))
            t = 90;
        o.similarityThreshold = std::min(std::max(t, 90.0), 100.0);
    }
    return o;
}

std::optional<ScanOptions> ScanOptions::fromJsonString(std::string_view text) {
    try {
        return fromJson(nlohmann::json::parse(text));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

} // namespace kestrava
