#pragma once
// What every AI classifier shares: the provider interface, the values that
// travel through it, the errors of the AI layer and the rules that turn a
// language model's answer text into a category with tags.
#include "kit/records/ImageTypes.hpp"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrava {

/// Facts about the full image (not its preview) that accompany a preview.
struct ImageAIContext {
    std::int64_t pixelWidth = 0;
    std::int64_t pixelHeight = 0;
    bool hasCameraMetadata = false;

    /// Width divided by height; 1 when the height is 0 or negative.
    double aspectRatio() const;

    bool operator==(const ImageAIContext&) const = default;
};

/// A provider's answer for one image.
struct AIClassification {
    ImageCategory category = ImageCategory::other;
    double confidence = 0; ///< 0 to 1
    std::vector<std::string> tags;
    std::string provider; ///< display name of the provider that answered

    /// Compares all four fields; a NaN confidence never equals anything.
    bool operator==(const AIClassification&) const = default;
};

/// The typed error of the AI layer. `what()` gives its one German line.
class IntelligenceError : public std::exception {
  public:
    enum class Kind { invalidEndpoint, httpStatus, invalidResponse, missingModel };

    /// "Ungültige Adresse: " + payload.
    static IntelligenceError invalidEndpoint(std::string payload);
    /// "Server antwortet mit HTTP <code>", then ": " and the first 200 characters of a non-empty body.
    static IntelligenceError httpStatus(std::int64_t code, std::string body);
    /// "Antwort nicht lesbar: " + payload.
    static IntelligenceError invalidResponse(std::string payload);
    /// "Modell nicht verfügbar: " + payload.
    static IntelligenceError missingModel(std::string payload);

    Kind kind() const { return m_kind; }
    /// The text payload; for `httpStatus` the response body.
    const std::string& payload() const { return m_payload; }
    /// The status code of `httpStatus`, 0 for the other kinds.
    std::int64_t statusCode() const { return m_code; }
    const std::string& description() const { return m_description; }
    const char* what() const noexcept override { return m_description.c_str(); }

  private:
    IntelligenceError(Kind kind, std::int64_t code, std::string payload);

    Kind m_kind;
    std::int64_t m_code;
    std::string m_payload;
    std::string m_description;
};

/// A failure of the HTTP layer itself (no connection, time-out, TLS, cancelled),
/// passed to the caller unchanged with the HTTP layer's own German description.
class TransportError : public std::exception {
  public:
    enum class Kind { refused, hostNotFound, timedOut, tls, aborted, invalidAddress, other };

    TransportError(Kind kind, std::string description)
        : m_kind(kind), m_description(std::move(description)) {}

    Kind kind() const { return m_kind; }
    const std::string& description() const { return m_description; }
    const char* what() const noexcept override { return m_description.c_str(); }

  private:
    Kind m_kind;
    std::string m_description;
};

/// An AI classifier. Implementations are immutable and may be used from several
/// threads at once. The two operations block and are meant for a worker thread;
/// they end early with `TransportError` (kind `aborted`) when `stop` is requested.
/// Every failure is an `IntelligenceError` or a `TransportError`; both give the
/// German line for the user from `what()`.
class IntelligenceProviding {
  public:
    virtual ~IntelligenceProviding() = default;

    /// The provider's name, copied into `AIClassification::provider`.
    virtual std::string displayName() const = 0;
    /// True for the on-device and the Ollama provider.
    virtual bool isLocal() const = 0;
    /// Classifies one JPEG preview.
    virtual AIClassification classify(std::span<const std::uint8_t> jpegData, const ImageAIContext& context,
                                      std::stop_token stop) const = 0;
    /// One German status line for the settings window.
    virtual std::string testConnection(std::stop_token stop) const = 0;
};

/// The prompt that the network clients send and the rules for reading answers.
namespace AIParsing {

/// The four-line German prompt; built once, safe to call from any thread.
const std::string& prompt();

/// Removes a Markdown code fence (three grave accents) around an answer.
std::string stripFences(std::string_view text);

/// Maps a category text (raw value or German title, any letter case) to a
/// category; anything else, synonyms and plurals included, gives nothing.
std::optional<ImageCategory> category(std::string_view text);

/// Reads the answer's JSON object from the first "{" to the last "}".
/// Fails only with `IntelligenceError` of kind `invalidResponse`.
AIClassification classification(std::string_view text, std::string_view provider);

} // namespace AIParsing

} // namespace kestrava

template <> struct std::hash<kestrava::ImageAIContext> {
    std::size_t operator()(const kestrava::ImageAIContext& c) const noexcept;
};

template <> struct std::hash<kestrava::AIClassification> {
    std::size_t operator()(const kestrava::AIClassification& c) const noexcept;
};
