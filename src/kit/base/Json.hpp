#pragma once
// Reading values out of JSON documents that come from outside: the stored
// settings, run records and journals, and the answers of AI servers. Each
// reader finds a key and checks its type, and gives nothing where the
// document holds something else; none of them throws.
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrava::Json {

/// The document in `text`; nothing when it is not JSON.
std::optional<nlohmann::json> parse(std::string_view text);

/// The value under `key`; null when `object` is not an object or has no such key.
const nlohmann::json* member(const nlohmann::json& object, std::string_view key);
/// As `member`, with a JSON null counted as missing.
const nlohmann::json* present(const nlohmann::json& object, std::string_view key);

/// One value read as one type; nothing when it holds another type.
std::optional<std::string> asString(const nlohmann::json& value);
std::optional<bool> asBool(const nlohmann::json& value);
/// Any JSON number, as a 64-bit float.
std::optional<double> asNumber(const nlohmann::json& value);
/// A non-negative whole number (no float).
std::optional<std::uint64_t> asUnsigned(const nlohmann::json& value);
/// A whole number within 64 signed bits (no float).
std::optional<std::int64_t> asInt64(const nlohmann::json& value);
/// An array whose elements are all strings.
std::optional<std::vector<std::string>> asStrings(const nlohmann::json& value);
/// A case of one of the small enumerations by its stored name (`fromRawValue`).
template <class Case> std::optional<Case> asCase(const nlohmann::json& value) {
    const std::optional<std::string> raw = asString(value);
    return raw ? Case::fromRawValue(*raw) : std::nullopt;
}

/// The value under `key` read as one type; nothing when the key is missing
/// or holds another type.
std::optional<std::string> string(const nlohmann::json& object, std::string_view key);
std::optional<bool> boolean(const nlohmann::json& object, std::string_view key);
std::optional<double> number(const nlohmann::json& object, std::string_view key);
std::optional<std::uint64_t> unsignedNumber(const nlohmann::json& object, std::string_view key);
std::optional<std::int64_t> int64(const nlohmann::json& object, std::string_view key);
std::optional<std::vector<std::string>> strings(const nlohmann::json& object, std::string_view key);
/// The value under `key` when it is an object, or an array; null otherwise.
const nlohmann::json* object(const nlohmann::json& parent, std::string_view key);
const nlohmann::json* array(const nlohmann::json& parent, std::string_view key);

} // namespace kestrava::Json
