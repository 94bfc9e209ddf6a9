// The AI layer's errors and their German texts, the prompt, and the reading of a model's answer.
#include "kit/records/Intelligence.hpp"

#include "kit/base/Hash.hpp"
#include "kit/base/Json.hpp"
#include "kit/base/Text.hpp"

#include <functional>
#include <nlohmann/json.hpp>

namespace kestrava {
namespace {

// Builds the prompt for a language model and turns the answer into a classification, or into an
// error carrying a German line. An answer passes through stripFences, is cut to the outermost
// braces and parsed as JSON; then the category text is matched against the category table and the
// tags are cleaned. Missing tags are tolerated, whereas a missing or unknown category throws.
// Prompt and matching both draw on ImageCategory::allCases, so they accept and offer the same
// names. The hash functions at the end agree with the defaulted comparisons of their types.
constexpr std::string_view kFence = "```";
constexpr std::size_t kPayloadLimit = 160;
constexpr std::size_t kBodyLimit = 200;
// The prompt asks for up to 5 tags; a sixth is still kept and later ones are dropped.
constexpr std::size_t kMaxTags = 6;
constexpr double kParsedConfidence = 0.75;

std::string describe(IntelligenceError::Kind kind, std::int64_t code, const std::string& payload) {
    using K = IntelligenceError::Kind;
    switch (kind) {
    case K::invalidEndpoint:
        return "Ungültige Adresse: " + payload;
    case K::httpStatus: {
        std::string line = "Server antwortet mit HTTP " + std::to_string(code);
        // An empty body leaves the line ending at the code, as in "HTTP 404". Only this text is
        // shortened; payload() still returns the whole body.
        if (!payload.empty())
            line += ": " + Text::prefixGraphemes(payload, kBodyLimit);
        return line;
    }
    case K::invalidResponse:
        return "Antwort nicht lesbar: " + payload;
    case K::missingModel:
        return "Modell nicht verfügbar: " + payload;
    }
    // Reached only for a kind outside the enumerators, since each of the four cases returns.
    return payload;
}

std::string buildPrompt() {
    std::string categories;
    for (ImageCategory c : ImageCategory::allCases()) {
        if (!categories.empty())
            categories += ", ";
        categories += c.rawValue();
    }
    return "Du bist ein Bildarchivar. Sieh dir das Bild an und antworte ausschließlich mit einem "
           "JSON-Objekt, "
           "ohne Erklärung und ohne Markdown:\n"
           "{\"category\": \"eine Kategorie\", \"tags\": [\"bis zu 5 kurze Stichworte\"]}\n"
           "Erlaubte Kategorien: " +
           categories +
           ".\n"
           "Wähle genau eine. Screenshots haben keine Kamera-Metadaten und zeigen eine Oberfläche.";
}

std::string categoryText(const nlohmann::json& object) {
    // A "category" string, even an empty one, blocks the German fallback key.
    for (const char* key : {"category", "kategorie"}) {
        if (auto text = Json::string(object, key))
            return *text;
    }
    return {};
}

std::vector<std::string> tagsOf(const nlohmann::json& object) {
    std::vector<std::string> tags;
    // value_or returns a vector by value, which the loop keeps alive until it ends. When no list
    // is available the loop runs zero times and the image simply gets no tags.
    for (const std::string& element : Json::strings(object, "tags").value_or(std::vector<std::string>())) {
        std::string tag = Text::trim(element);
        // Blank entries are dropped before the count is checked, so they don't use up one of the
        // six places.
        if (tag.empty())
            continue;
        tags.push_back(std::move(tag));
        if (tags.size() == kMaxTags)
            break;
    }
    return tags;
}

} // namespace

double ImageAIContext::aspectRatio() const {
    // Keeps a missing height from dividing by zero and treats the image as square.
    if (pixelHeight <= 0)
        return 1;
    return static_cast<double>(pixelWidth) / static_cast<double>(pixelHeight);
}

// The description is built from m_payload because the parameter has already been moved from. This
// relies on m_payload being declared before m_description in the class, as members are initialised
// in declaration order.
IntelligenceError::IntelligenceError(Kind kind, std::int64_t code, std::string payload)
    : m_kind(kind), m_code(code), m_payload(std::move(payload)),
      m_description(describe(kind, code, m_payload)) {}

IntelligenceError IntelligenceError::invalidEndpoint(std::string payload) {
    return {Kind::invalidEndpoint, 0, std::move(payload)};
}
IntelligenceError IntelligenceError::httpStatus(std::int64_t code, std::string body) {
    return {Kind::httpStatus, code, std::move(body)};
}
IntelligenceError IntelligenceError::invalidResponse(std::string payload) {
    return {Kind::invalidResponse, 0, std::move(payload)};
}
IntelligenceError IntelligenceError::missingModel(std::string payload) {
    return {Kind::missingModel, 0, std::move(payload)};
}

namespace AIParsing {

const std::string& prompt() {
    static const std::string text = buildPrompt();
    return text;
}

std::string stripFences(std::string_view text) {
    std::string s = Text::trim(text);
    if (s.starts_with(kFence)) {
        // The whole first line goes, including a language name after the fence: a fenced "json"
        // line followed by an object leaves the object. Without a line break the opening fence
        // stays, which classification tolerates because it looks for the braces itself.
        const auto lf = s.find('\n');
        if (lf != std::string::npos)
            s.erase(0, lf + 1);
    }
    if (s.ends_with(kFence))
        s.resize(s.size() - kFence.size());
    return Text::trim(s);
}

std::optional<ImageCategory> category(std::string_view text) {
    const std::string wanted = Text::lower(Text::trim(text));
    if (auto byRaw = ImageCategory::fromRawValue(wanted))
        return byRaw;
    // Titles start with a capital, so they are lower-cased for the comparison too: "Tiere" becomes
    // "tiere", matches no raw name, then matches the title of animals.
    for (ImageCategory c : ImageCategory::allCases())
        if (Text::lower(c.title()) == wanted)
            return c;
    return std::nullopt;
}

AIClassification classification(std::string_view text, std::string_view provider) {
    const std::string s = stripFences(text);
    const auto open = s.find('{');
    const auto close = s.rfind('}');
    // The last test catches a closing brace that stands only before the opening one, as in "} {",
    // where the length computed below would wrap around.
    if (open == std::string::npos || close == std::string::npos || close < open)
        throw IntelligenceError::invalidResponse(Text::prefixGraphemes(text, kPayloadLimit));

    // Cuts away chatter around the object, so "Hier: {...} Fertig" yields just the braces and
    // their content. The view points into s, which must outlive it.
    const std::string_view part = std::string_view(s).substr(open, close - open + 1);
    const std::optional<nlohmann::json> object = Json::parse(part);
    if (!object || !object->is_object())
        throw IntelligenceError::invalidResponse(Text::prefixGraphemes(part, kPayloadLimit));

    const std::string wanted = categoryText(*object);
    const auto found = category(wanted);
    if (!found)
        throw IntelligenceError::invalidResponse("Unbekannte Kategorie: " + wanted);
    // The prompt requests no confidence value, so each parsed answer gets the same fixed one.
    return AIClassification{*found, kParsedConfidence, tagsOf(*object), std::string(provider)};
}

} // namespace AIParsing

} // namespace kestrava

std::size_t
std::hash<kestrava::ImageAIContext>::operator()(const kestrava::ImageAIContext& c) const noexcept {
    // All three compared fields go in, so equal contexts have equal hashes.
    std::size_t h = std::hash<std::int64_t>{}(c.pixelWidth);
    kestrava::hashCombine(h, std::hash<std::int64_t>{}(c.pixelHeight));
    kestrava::hashCombine(h, std::hash<bool>{}(c.hasCameraMetadata));
    return h;
}

std::size_t
std::hash<kestrava::AIClassification>::operator()(const kestrava::AIClassification& c) const noexcept {
    std::size_t h = std::hash<std::string_view>{}(c.category.rawValue());
    // 0.0 and -0.0 compare equal but may hash differently; mapping both to 0.0 keeps equal values
    // on equal hashes.
    kestrava::hashCombine(h, std::hash<double>{}(c.confidence == 0 ? 0.0 : c.confidence));
    kestrava::hashCombine(h, c.tags.size());
    for (const auto& tag : c.tags)
        kestrava::hashCombine(h, std::hash<std::string>{}(tag));
    kestrava::hashCombine(h, std::hash<std::string>{}(c.provider));
    return h;
}
