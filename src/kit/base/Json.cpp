// The JSON field readers: find a key, check the type, read the value.
#include "kit/base/Json.hpp"

#include <limits>
#include <nlohmann/json.hpp>

namespace kestrava::Json {

using nlohmann::json;

namespace {

// The reader of one type applied to the value under a key.
template <class Read>
auto field(const json& object, std::string_view key, Read read) -> decltype(read(object)) {
    // A missing key and a value of the wrong type both end as nullopt, so callers of the keyed
    // readers cannot tell them apart.
    const json* value = member(object, key);
    return value ? read(*value) : std::nullopt;
}

// Lets a null from `member` pass through, so the lookup's result can be handed over unchecked.
const json* ofType(const json* value, bool (json::*is)() const noexcept) {
    return value && (value->*is)() ? value : nullptr;
}

} // namespace

std::optional<json> parse(std::string_view text) {
    // The last argument turns exceptions off: a syntax error then yields a discarded value, which
    // must be tested for before the document is used.
    json j = json::parse(text.begin(), text.end(), nullptr, false);
    if (j.is_discarded())
        return std::nullopt;
    return j;
}

// The pointer leads into `object` itself, so it must not outlive that document or be kept across
// changes to it. A JSON null under the key still gives a pointer.
const json* member(const json& object, std::string_view key) {
    if (!object.is_object())
        return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

const json* present(const json& object, std::string_view key) {
    const json* value = member(object, key);
    return value && !value->is_null() ? value : nullptr;
}

std::optional<std::string> asString(const json& value) {
    return value.is_string() ? std::optional(value.get<std::string>()) : std::nullopt;
}

std::optional<bool> asBool(const json& value) {
    return value.is_boolean() ? std::optional(value.get<bool>()) : std::nullopt;
}

std::optional<double> asNumber(const json& value) {
    // Integers are converted as well, and beyond 2^53 they may lose their last digits.
    return value.is_number() ? std::optional(value.get<double>()) : std::nullopt;
}

std::optional<std::uint64_t> asUnsigned(const json& value) {
    // The parser stores whole numbers without a minus sign as unsigned, so 5 is read while -5 and
    // 5.0 give nothing.
    return value.is_number_unsigned() ? std::optional(value.get<std::uint64_t>()) : std::nullopt;
}

std::optional<std::int64_t> asInt64(const json& value) {
    // Has to be tested first, because is_number_integer is also true for unsigned values. Without
    // the range check 9223372036854775808, one above the largest int64, would turn negative.
    if (value.is_number_unsigned()) {
        auto u = value.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return std::nullopt;
        return static_cast<std::int64_t>(u);
    }
    // What is left here is stored as signed, as parsed negative numbers are, and fits as it is.
    if (value.is_number_integer())
        return value.get<std::int64_t>();
    return std::nullopt;
}

std::optional<std::vector<std::string>> asStrings(const json& value) {
    if (!value.is_array())
        return std::nullopt;
    std::vector<std::string> out;
    out.reserve(value.size());
    for (const json& element : value) {
        // One element of another type rejects the whole list: ["a", 1] gives nothing, not a
        // shortened list. An empty array gives an empty list, which is distinct from nothing.
        if (!element.is_string())
            return std::nullopt;
        out.push_back(element.get<std::string>());
    }
    return out;
}

std::optional<std::string> string(const json& object, std::string_view key) {
    return field(object, key, asString);
}
std::optional<bool> boolean(const json& object, std::string_view key) {
    return field(object, key, asBool);
}
std::optional<double> number(const json& object, std::string_view key) {
    return field(object, key, asNumber);
}
std::optional<std::uint64_t> unsignedNumber(const json& object, std::string_view key) {
    return field(object, key, asUnsigned);
}
std::optional<std::int64_t> int64(const json& object, std::string_view key) {
    return field(object, key, asInt64);
}
std::optional<std::vector<std::string>> strings(const json& object, std::string_view key) {
    return field(object, key, asStrings);
}

// The result points into `parent` and shares its lifetime.
const json* object(const json& parent, std::string_view key) {
    return ofType(member(parent, key), &json::is_object);
}

// An empty array still gives a pointer, so null means missing or of another type, not without
// elements.
const json* array(const json& parent, std::string_view key) {
    return ofType(member(parent, key), &json::is_array);
}

} // namespace kestrava::Json
