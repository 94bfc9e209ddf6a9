#pragma once
// The user settings that govern a scan, its plan and the optional AI step.
#include "kit/records/ImageTypes.hpp"
#include "kit/records/PathTemplate.hpp"
#include "kit/records/QualityScore.hpp"

#include <array>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace kestrava {

/// What a plan does with duplicates.
struct TransferMode {
    /// The modes.
    enum Value : std::uint8_t {
        copy, ///< "Kopieren"
        move, ///< "Verschieben"
    };
    Value value = move; ///< the mode

    /// Move.
    constexpr TransferMode() = default;
    /// The mode `v`.
    constexpr TransferMode(Value v) : value(v) {}
    /// Same mode.
    friend constexpr bool operator==(TransferMode a, TransferMode b) { return a.value == b.value; }

    /// The stored name ("copy", "move").
    std::string_view rawValue() const;
    /// The German name shown.
    std::string_view title() const;
    /// Both modes, copy first.
    static const std::array<TransferMode, 2>& allCases();
    /// The mode of a stored name; absent for any other text.
    static std::optional<TransferMode> fromRawValue(std::string_view raw);
};

/// Which AI provider the factory builds.
struct AIProviderKind {
    /// The providers.
    enum Value : std::uint8_t {
        appleVision, ///< the on-device analysis (stored under this name)
        deepseek,    ///< the DeepSeek cloud service
        openrouter,  ///< the OpenRouter cloud service
        ollama,      ///< an Ollama server
    };
    Value value = appleVision; ///< the provider

    /// The on-device analysis.
    constexpr AIProviderKind() = default;
    /// The provider `v`.
    constexpr AIProviderKind(Value v) : value(v) {}
    /// Same provider.
    friend constexpr bool operator==(AIProviderKind a, AIProviderKind b) { return a.value == b.value; }

    /// The stored name ("appleVision", "deepseek", "openrouter", "ollama").
    std::string_view rawValue() const;
    /// The German name shown.
    std::string_view title() const;
    /// Whether pictures stay on this computer or the user's own server.
    bool isLocal() const;
    /// All four providers in list order.
    static const std::array<AIProviderKind, 4>& allCases();
    /// The provider of a stored name; absent for any other text.
    static std::optional<AIProviderKind> fromRawValue(std::string_view raw);
};

/// The user settings of a scan, its plan and the AI step. Fields are assigned
/// without checks; reading the stored form checks them.
struct ScanOptions {
    bool includeSubfolders = true;                           ///< given to each newly added source
    ImageFormatSet enabledFormats = ImageFormatSet::all();   ///< formats the indexer takes
    bool detectExact = true;                                 ///< exact copies by SHA-256
    bool useVision = true;                                   ///< face quality while fingerprinting
    double similarityThreshold = 92;                         ///< least similarity of a visual pair, percent
    bool includeSidecars = true;                             ///< sidecars collected and moved along
    QualityWeights weights = QualityWeights::standard;       ///< weights of the quality score
    TransferMode transferMode = TransferMode::move;          ///< what the plan does with duplicates
    PathTemplate pathTemplate{"{year}", false};              ///< "template" in the stored form
    bool aiEnabled = false;                                  ///< the AI step is on
    AIProviderKind aiProvider = AIProviderKind::appleVision; ///< the provider the factory builds
    bool categorizeWithAI = true;                     ///< categorizing runs when this and aiEnabled are on
    std::int64_t aiMaxImages = 60;                    ///< most images per scan for the AI step
    bool aiUnlimited = false;                         ///< lifts aiMaxImages
    std::string ollamaModel = "llava";                ///< model name sent to Ollama
    std::string ollamaURL = "http://127.0.0.1:11434"; ///< Ollama server address
    std::string deepseekBaseURL = "https://api.deepseek.com";       ///< DeepSeek API root
    std::string deepseekModel = "deepseek-flash";                   ///< model name for DeepSeek
    std::string openrouterBaseURL = "https://openrouter.ai/api/v1"; ///< OpenRouter API root
    std::string openrouterModel; ///< model name for OpenRouter; empty lets the client pick

    /// Compares all twenty fields.
    friend bool operator==(const ScanOptions&, const ScanOptions&) = default;

    /// Absent when unlimited; negative limits count as 0.
    std::optional<std::int64_t> aiLimit() const;
    /// Most differing bits of a visual pair's hashes at the threshold: the
    /// ceiling of (100 − threshold) / 100 × 64 for any threshold, held at the
    /// limits of the integer where it passes them (0 for a threshold that is
    /// not a number).
    std::int64_t hashMaxDistance() const;

    /// The stored form: all twenty keys in their fixed order.
    nlohmann::ordered_json toJson() const;
    /// Its text; a text field that is not UTF-8 is written with U+FFFD in
    /// place of each bad sequence, never thrown over.
    std::string toJsonString() const;
    /// Tolerant of missing keys and nulls, strict about present ones: a value
    /// of the wrong type or an unknown name gives nothing, never a partial record.
    static std::optional<ScanOptions> fromJson(const nlohmann::json& j);
    /// Nothing when the text is not a readable record.
    static std::optional<ScanOptions> fromJsonString(std::string_view text);
};

} // namespace kestrava
