#pragma once
// Classification through a vision model on an Ollama server, usually the
// user's own computer: "api/generate" with the prompt and one preview, and
// "api/tags" for the connection test.
#include "kit/records/Intelligence.hpp"

#include <string>

namespace kestrava {

class OllamaProvider final : public IntelligenceProviding {
  public:
    /// Both texts are kept as entered; a bad address fails at the first request.
    OllamaProvider(std::string baseURLString, std::string model)
        : m_baseURLString(std::move(baseURLString)), m_model(std::move(model)) {}

    std::string displayName() const override { return "Ollama"; }
    bool isLocal() const override { return true; }
    const std::string& baseURLString() const { return m_baseURLString; }
    const std::string& model() const { return m_model; }

    /// Sends the prompt and the preview; the context stays on this computer.
    AIClassification classify(std::span<const std::uint8_t> jpegData, const ImageAIContext& context,
                              std::stop_token stop) const override;
    /// Says whether the server answers and whether the model is installed.
    std::string testConnection(std::stop_token stop) const override;

  private:
    std::string m_baseURLString;
    std::string m_model;
};

} // namespace kestrava
