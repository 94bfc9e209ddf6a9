// Classification through an OpenAI-compatible cloud service, with its remembered model choice.
#include "kit/ai/CloudClient.hpp"

#include "kit/ai/Http.hpp"
#include "kit/base/Json.hpp"
#include "kit/base/Text.hpp"

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>

namespace kestrava {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Searched as substrings of lowercased model ids, so each word must itself be lower case.
constexpr std::array<std::string_view, 4> kVisionWords = {"vision", "vl", "flash", "gemini"};

// Shared by testConnection and the resolver for fetching the model list, with the same timeouts as
// a classification.
Http::Request authorizedGet(const std::string& url, const std::string& apiKey) {
    Http::Request request;
    request.url = url;
    request.headers = {{"Authorization", "Bearer " + apiKey}};
    request.idleTimeout = 60s;
    request.totalTimeout = 120s;
    return request;
}

// Builds a single user message holding the prompt and the photo. The photo travels inline as a
// base64 data URL, so it needs no separate upload.
std::string chatBody(const std::string& model, std::span<const std::uint8_t> jpegData) {
    const json text = {{"type", "text"}, {"text", AIParsing::prompt()}};
    const json image = {{"type", "image_url"},
                        {"image_url", {{"url", "data:image/jpeg;base64," + Http::base64(jpegData)}}}};
    const json message = {{"role", "user"}, {"content", json::array({text, image})}};
    const json body = {
        {"model", model},
        {"temperature", 0.1},
        {"response_format", {{"type", "json_object"}}},
        {"messages", json::array({message})},
    };
    // With the replace handler, invalid UTF-8, for instance in the model name, becomes a
    // replacement character; the default handler would throw.
    return body.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Each step yields null if the one before failed, so malformed JSON, empty choices or a missing
// content all end in the same exception. One choice that is not an object rejects the whole
// answer, although only the first is read.
std::string messageContent(const std::string& body) {
    const auto answer = Json::parse(body);
    const json* choices = answer ? Json::array(*answer, "choices") : nullptr;
    const bool allObjects =
        choices && !choices->empty() &&
        std::all_of(choices->begin(), choices->end(), [](const json& c) { return c.is_object(); });
    const json* message = allObjects ? Json::object(choices->front(), "message") : nullptr;
    std::optional<std::string> content = message ? Json::string(*message, "content") : std::nullopt;
    if (!content)
        throw IntelligenceError::invalidResponse("Kein choices[0].message.content.");
    return std::move(*content);
}

} // namespace

// Trailing slashes are stripped before joining, so a base ending in "/v1//" and the path "models"
// give "/v1/models".
std::string CloudProvider::endpointURL(std::string_view baseURLString, std::string_view path) {
    std::string root = Text::trim(baseURLString);
    while (!root.empty() && root.back() == '/')
        root.pop_back();
    const auto parsed = Http::parseURL(root + "/" + std::string(path));
    if (!parsed)
        throw IntelligenceError::invalidEndpoint(std::string(baseURLString));
    // Plain http is accepted for loopback hosts only, because the requests carry the API key in a
    // header.
    if (parsed->scheme != "https" && !(parsed->scheme == "http" && Http::isLoopbackHost(parsed->host)))
        throw IntelligenceError::invalidEndpoint(std::string(baseURLString) + " (nur https erlaubt)");
    return parsed->url;
}

// An unreadable answer or a list with an entry that is not an object gives an empty result, not an
// exception. Objects without a string id are skipped.
std::vector<std::string> CloudProvider::modelIDs(std::string_view data) {
    const auto answer = Json::parse(data);
    const json* list = answer ? Json::array(*answer, "data") : nullptr;
    if (!list ||
        !std::all_of(list->begin(), list->end(), [](const json& entry) { return entry.is_object(); }))
        return {};
    std::vector<std::string> ids;
    for (const auto& entry : *list) {
        if (auto id = Json::string(entry, "id"))
            ids.push_back(std::move(*id));
    }
    return ids;
}

// Candidates are tried in their own order, not the service's: candidates a, b against ids b, a
// pick a. Next comes the first id containing a vision word, then simply the first id. An empty
// list throws.
std::string CloudProvider::pickVisionModel(std::string_view data,
                                           const std::vector<std::string>& candidates) {
    const std::vector<std::string> ids = modelIDs(data);
    for (const auto& candidate : candidates)
        for (const auto& id : ids)
            if (id == candidate)
                return candidate;
    if (ids.empty())
        throw IntelligenceError::invalidResponse("Keine Modelle gefunden.");
    for (const auto& id : ids) {
        const std::string lowered = Text::lower(id);
        for (std::string_view word : kVisionWords)
            if (lowered.find(word) != std::string::npos)
                return id;
    }
    return ids.front();
}

AIClassification CloudProvider::classify(std::span<const std::uint8_t> jpegData, const ImageAIContext&,
                                         std::stop_token stop) const {
    // A configured model wins; otherwise the resolver picks one, which may cost an extra request
    // on first use.
    const std::string model =
        !m_model.empty()
            ? m_model
            : CloudModelResolver::shared().resolve(m_baseURLString, m_autoModelCandidates, m_apiKey, stop);
    Http::Request request;
    request.method = "POST";
    request.url = endpointURL(m_baseURLString, "chat/completions");
    request.headers = {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + m_apiKey}};
    request.body = chatBody(model, jpegData);
    request.idleTimeout = 60s;
    request.totalTimeout = 120s;

    const Http::Response response = Http::perform(request, stop);
    Http::requireSuccess(response, m_apiKey);
    return AIParsing::classification(messageContent(response.body), m_displayName);
}

std::string CloudProvider::testConnection(std::stop_token stop) const {
    const Http::Response response =
        Http::perform(authorizedGet(endpointURL(m_baseURLString, "models"), m_apiKey), stop);
    // Must precede requireSuccess so that a rejected key gets its own message.
    if (response.status == 401 || response.status == 403)
        throw IntelligenceError::invalidResponse("Ungültiger API-Schlüssel (HTTP " +
                                                 std::to_string(response.status) + ").");
    Http::requireSuccess(response, m_apiKey);
    if (!m_model.empty())
        return "Verbunden \xE2\x80\x93 Modell \xE2\x80\x9E" + m_model + "\xE2\x80\x9C verf\xC3\xBCgbar.";
    return "Verbunden \xE2\x80\x93 automatisches Spar-Modell aktiv: " +
           pickVisionModel(response.body, m_autoModelCandidates) + ".";
}

// The static local is created on first use, and its initialisation is thread-safe. All providers
// thus share one cache that lasts as long as the process.
CloudModelResolver& CloudModelResolver::shared() {
    static CloudModelResolver resolver;
    return resolver;
}

// The cache key is the base URL alone, so a hit returns the earlier choice even if candidates or
// key differ now. An exception leaves the cache unchanged, and the next call asks again.
std::string CloudModelResolver::resolve(const std::string& baseURL,
                                        const std::vector<std::string>& candidates, const std::string& apiKey,
                                        std::stop_token stop) {
    {
        std::lock_guard lock(m_mutex);
        if (auto it = m_cache.find(baseURL); it != m_cache.end())
            return it->second;
    }
    // The lock is not held during the request, so a slow service does not block other lookups. Two
    // threads may then both ask, and the later one overwrites the entry.
    const Http::Response response =
        Http::perform(authorizedGet(CloudProvider::endpointURL(baseURL, "models"), apiKey), stop);
    Http::requireSuccess(response, apiKey);
    std::string choice = CloudProvider::pickVisionModel(response.body, candidates);
    std::lock_guard lock(m_mutex);
    m_cache[baseURL] = choice;
    return choice;
}

} // namespace kestrava
