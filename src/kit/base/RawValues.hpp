#pragma once
// The small enumerations of the engine (formats, categories, modes, actions,
// notes, phases) share one pattern: a struct around an enum `Value` whose
// cases run 0, 1, 2 … in the order of a constexpr row table in its source
// file; each row holds the case's stored name (`raw`) and its other fixed
// texts and values. From the table come the list of all cases, and from
// that the lookup by stored name.
#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace kestrava {

/// The row of an enumeration whose cases have nothing fixed but their stored
/// name and their German title.
struct NamedCase {
    std::string_view raw;
    std::string_view title;
};

/// Every case of an enumeration struct, in the order of its row table: row i
/// belongs to the case whose `Value` is i.
template <class Case, class Row, std::size_t N> constexpr std::array<Case, N> casesOf(const Row (&)[N]) {
    std::array<Case, N> all{};
    for (std::size_t i = 0; i < N; ++i)
        all[i] = Case(static_cast<typename Case::Value>(i));
    return all;
}

/// The case whose rawValue() equals `raw` exactly, or nothing.
template <typename Case, std::size_t N>
std::optional<Case> caseNamed(const std::array<Case, N>& all, std::string_view raw) {
    for (Case c : all)
        if (c.rawValue() == raw)
            return c;
    return std::nullopt;
}

} // namespace kestrava
