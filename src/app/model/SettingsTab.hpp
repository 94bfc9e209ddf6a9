#pragma once
// The four tabs of the settings window; the model's value selects the one shown.
#include <array>
#include <optional>
#include <string_view>

namespace kestrava::app {

enum class SettingsTab { general, quality, ai, appearance };

inline constexpr std::array<SettingsTab, 4> kAllSettingsTabs = {SettingsTab::general, SettingsTab::quality,
                                                                SettingsTab::ai, SettingsTab::appearance};

/// "general", "quality", "ai", "appearance".
constexpr std::string_view rawValue(SettingsTab tab) {
    switch (tab) {
    case SettingsTab::general:
        return "general";
    case SettingsTab::quality:
        return "quality";
    case SettingsTab::ai:
        return "ai";
    case SettingsTab::appearance:
        return "appearance";
    }
    return "general";
}

/// The tab whose raw value is exactly the text; nothing for any other text.
constexpr std::optional<SettingsTab> settingsTabFromRawValue(std::string_view raw) {
    for (SettingsTab tab : kAllSettingsTabs)
        if (rawValue(tab) == raw)
            return tab;
    return std::nullopt;
}

} // namespace kestrava::app
