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

struct TransferMode {
    enum Value : std::uint8_t { copy, move };
    Value value = move;

    constexpr TransferMode() = default;
    constexpr TransferMode(Value v) : value(v) {}
    friend constexpr bool operator==(TransferMode a, TransferMode b) { return a.value == b.value; }

    std::string_view rawValue() const;
    std::string_view title() const;
    static const std::array<TransferMode, 2>& allCases();
    static std::optional<TransferMode> fromRawValue(std::string_view raw);
};

struct AIProviderKind {
    enum Value : std::uint8_t { appleVision, deepseek, openrouter, ollama };
    Value value = appleVision;

    constexpr AIProviderKind() = default;
    constexpr AIProviderKind(Value v) : value(v) {}
    friend constexpr bool operator==(AIProviderKind a, AIProviderKind b) { return a.value == b.value; }

    std::string_view rawValue() const;
    std::string_view title() const;
    bool isLocal() const;
    static const std::array<AIProviderKind, 4>& allCases();
    static std::optional<AIProviderKind> fromRawValue(std::string_view raw);
};

struct ScanOptions {
    bool includeSubfolders = true;
    ImageFormatSet enabledFormats = ImageFormatSet::all();
    bool detectExact = true;
    bool useVision = true;
    double similarityThreshold = 92;
    bool includeSidecars = true;
    QualityWeights weights = QualityWeights::standard;
    TransferMode transferMode = TransferMode::move;
    PathTemplate pathTemplate{"{year}", false}; // "template" in the stored form
    bool aiEnabled = false;
    AIProviderKind aiProvider = AIProviderKind::appleVision;
    bool categorizeWithAI = true;
    std::int64_t aiMaxImages = 60;
    bool aiUnlimited = false;
    std::string ollamaModel = "llava";
    std::string ollamaURL = "http://127.0.0.1:11434";
    std::string deepseekBaseURL = "https://api.deepseek.com";
    std::string deepseekModel = "deepseek-flash";
    std::string openrouterBaseURL = "https://openrouter.ai/api/v1";
    std::string openrouterModel;

    friend bool operator==(const ScanOptions&, const ScanOptions&) = default;

    // Absent when unlimited; negative limits count as 0.
    std::optional<std::int64_t> aiLimit() const;
    std::int64_t hashMaxDistance() const;

    // The stored form: all twenty keys in their fixed order.
    nlohmann::ordered_json toJson() const;
    // Its text; a text field that is not UTF-8 is written with U+FFFD in
    // place of each bad sequence, never thrown over.
    std::string toJsonString() const;
    // Tolerant of missing keys and nulls, strict about present ones: a value
    // of the wrong type or an unknown name gives nothing, never a partial record.
    static std::optional<ScanOptions> fromJson(const nlohmann::json& j);
    // Nothing when the text is not a readable record.
    static std::optional<ScanOptions> fromJsonString(std::string_view text);
};

} // namespace kestrava
