#pragma once
// Reading the stored name of one of the small enumerations (the case name as
// text) back into its case.
#include <array>
#include <optional>
#include <string_view>

namespace kestrava {

// The case whose rawValue() equals `raw` exactly, or nothing.
template <typename Case, std::size_t N>
std::optional<Case> caseNamed(const std::array<Case, N>& all, std::string_view raw) {
    for (Case c : all)
        if (c.rawValue() == raw)
            return c;
    return std::nullopt;
}

} // namespace kestrava
