#pragma once
// Classification through a cloud service that speaks the OpenAI-compatible
// chat-completions protocol (DeepSeek, OpenRouter), with an automatic model
// choice that is remembered per API root for the life of the process.
#include "kit/records/Intelligence.hpp"

#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace kestrava {

class CloudProvider final : public IntelligenceProviding {
  public:
    /// An empty `model` means that a model is picked from the service's list.
    CloudProvider(std::string displayName, std::string baseURLString, std::string model, std::string apiKey,
                  std::vector<std::string> autoModelCandidates)
        : m_displayName(std::move(displayName)), m_baseURLString(std::move(baseURLString)),
          m_model(std::move(model)), m_apiKey(std::move(apiKey)),
          m_autoModelCandidates(std::move(autoModelCandidates)) {}

    std::string displayName() const override { return m_displayName; }
    bool isLocal() const override { return false; }
    const std::string& baseURLString() const { return m_baseURLString; }
    const std::string& model() const { return m_model; }
    const std::string& apiKey() const { return m_apiKey; }
    const std::vector<std::string>& autoModelCandidates() const { return m_autoModelCandidates; }

    /// Sends the prompt and the preview as a data URL with the key as bearer token.
    AIClassification classify(std::span<const std::uint8_t> jpegData, const ImageAIContext& context,
                              std::stop_token stop) const override;
    /// Lists the service's models; a refused key reads "Ungültiger API-Schlüssel (HTTP …)."
    std::string testConnection(std::stop_token stop) const override;

    /// The root trimmed, without trailing "/", then "/" and `path`. Fails with
    /// `invalidEndpoint` (payload: the root as entered) when that is no URL, or
    /// when it is not https and its host is not a loopback address: a key never
    /// travels in the clear.
    static std::string endpointURL(std::string_view baseURLString, std::string_view path);
    /// The "id" texts of a "models" answer in order; anything unreadable gives none.
    static std::vector<std::string> modelIDs(std::string_view data);
    /// A preferred candidate the service offers, else the first vision-like id,
    /// else the first id; fails with `invalidResponse` "Keine Modelle gefunden.".
    static std::string pickVisionModel(std::string_view data, const std::vector<std::string>& candidates);

  private:
    std::string m_displayName;
    std::string m_baseURLString;
    std::string m_model;
    std::string m_apiKey;
    std::vector<std::string> m_autoModelCandidates;
};

/// Remembers the automatic model choice per API root (the text exactly as
/// passed). Failures are not remembered. The lock guards only the map, never a
/// request: two first calls for one root may both fetch the list.
class CloudModelResolver {
  public:
    static CloudModelResolver& shared();

    std::string resolve(const std::string& baseURL, const std::vector<std::string>& candidates,
                        const std::string& apiKey, std::stop_token stop);

  private:
    std::mutex m_mutex;
    std::unordered_map<std::string, std::string> m_cache;
};

} // namespace kestrava
