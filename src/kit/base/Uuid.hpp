#pragma once
// Random UUIDs and their text form: 8-4-4-4-12 hexadecimal digits with
// hyphens, written in upper case, read in either case. Run records and the
// executor's part files are named by them.
#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrava {

struct Uuid {
    std::array<std::uint8_t, 16> bytes{};

    /// A fresh random (version 4) UUID.
    static Uuid random();
    /// Reads 8-4-4-4-12 hexadecimal digits (upper, lower or mixed case);
    /// anything else, braces and surrounding spaces included, gives nothing.
    static std::optional<Uuid> fromString(std::string_view text);
    /// Upper-case 8-4-4-4-12 text.
    std::string uuidString() const;

    friend bool operator==(const Uuid&, const Uuid&) = default;
    friend auto operator<=>(const Uuid&, const Uuid&) = default;
};

/// Upper-case text of a fresh random UUID.
std::string makeUuidString();

} // namespace kestrava
