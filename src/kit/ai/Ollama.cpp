// Classification through a vision model on an Ollama server, and its connection test.
#include "kit/ai/Ollama.hpp"

#include "kit/ai/Http.hpp"
#include "kit/base/Json.hpp"

#include <nlohmann/json.hpp>

namespace kestrava {
namespace {

using namespace std::chrono_literals;

// Classifies previews through an Ollama server and tests whether the configured model is installed
// there. Both methods get their address from endpoint, send with Http::perform, and let
// requireSuccess reject a bad status before they read any JSON. classify hands the model's text to
// AIParsing, while testConnection compares the listed names with the configured one.
std::string endpoint(const std::string& base, std::string_view component) {
    auto url = Http::appendingPathComponent(base, component);
    if (!url)
        throw IntelligenceError::invalidEndpoint(base);
    return *url;
}

// "llava:13b" is installed when any "llava…" is.
std::string baseName(const std::string& model) {
    // Takes the first piece between colons that is not empty: "llava:13b" gives "llava" and ":13b"
    // gives "13b". A text of nothing but colons comes back unchanged.
    std::size_t start = 0;
    while (start < model.size()) {
        const std::size_t colon = model.find(':', start);
        const std::size_t end = colon == std::string::npos ? model.size() : colon;
        if (end > start)
            return model.substr(start, end - start);
        start = end + 1;
    }
    return model;
}

std::vector<std::string> installedNames(const std::string& body) {
    const auto answer = Json::parse(body);
    const nlohmann::json* models = answer ? Json::array(*answer, "models") : nullptr;
    if (!models)
        throw IntelligenceError::invalidResponse("Modellliste fehlt.");
    std::vector<std::string> names;
    // An entry that is no object spoils the whole list, while an object without a name is merely
    // skipped. An empty list is valid and leads to the "fehlt" message.
    for (const auto& entry : *models) {
        if (!entry.is_object())
            throw IntelligenceError::invalidResponse("Modellliste fehlt.");
        if (auto name = Json::string(entry, "name"))
            names.push_back(std::move(*name));
    }
    return names;
}

} // namespace

AIClassification OllamaProvider::classify(std::span<const std::uint8_t> jpegData, const ImageAIContext&,
                                          std::stop_token stop) const {
    Http::Request request;
    request.method = "POST";
    request.url = endpoint(m_baseURLString, "api/generate");
    request.headers = {{"Content-Type", "application/json"}};
    // With "stream" off, Ollama sends one JSON object instead of a series, which the single parse
    // below relies on.
    const nlohmann::json body = {
        {"model", m_model},
        {"prompt", AIParsing::prompt()},
        {"images", nlohmann::json::array({Http::base64(jpegData)})},
        {"stream", false},
        {"format", "json"},
        {"options", {{"temperature", 0.1}}},
    };
    // By default dump throws on invalid UTF-8, for instance in the model name; here such bytes are
    // replaced instead.
    request.body = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    // Without streaming, the server can stay silent while the model works, so this also limits
    // that wait.
    request.idleTimeout = 60s;
    request.totalTimeout = 180s;
    // Redirects may be followed because the request carries no key.
    request.followRedirects = true;

    const Http::Response response = Http::perform(request, stop);
    Http::requireSuccess(response);
    const auto answer = Json::parse(response.body);
    const std::optional<std::string> text = answer ? Json::string(*answer, "response") : std::nullopt;
    if (!text)
        throw IntelligenceError::invalidResponse("Ollama liefert kein response-Feld.");
    return AIParsing::classification(*text, displayName());
}

std::string OllamaProvider::testConnection(std::stop_token stop) const {
    Http::Request request;
    request.url = endpoint(m_baseURLString, "api/tags");
    request.idleTimeout = 120s;
    request.totalTimeout = 180s;
    request.followRedirects = true;

    const Http::Response response = Http::perform(request, stop);
    Http::requireSuccess(response);
    const std::vector<std::string> names = installedNames(response.body);
    const std::string base = baseName(m_model);
    for (const auto& name : names)
        if (name.starts_with(base))
            return "Ollama erreichbar, Modell " + m_model + " gefunden (" + std::to_string(names.size()) +
                   " Modelle).";
    // A missing model is a normal result, not an exception.
    return "Ollama erreichbar, aber " + m_model + " fehlt. Im Terminal: ollama pull " + m_model;
}

} // namespace kestrava
