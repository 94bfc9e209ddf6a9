#pragma once
// One source folder chosen by the user, with its own include-subfolders flag,
// and its stored form in the saved source list.
#include <cstddef>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kestrava {

struct ScanSource {
    /// The folder's path. The constructor stores it standardized; a value
    /// assigned later or read from the stored form is kept as given.
    std::string url;
    bool includeSubfolders = true;

    ScanSource() = default;
    /// Standardizes the path ("." and ".." resolved, no trailing "/").
    ScanSource(std::string_view url, bool includeSubfolders);

    /// The identity: the standardized path, recomputed on every call, so two
    /// spellings of one folder are one source even after a read-back.
    std::string id() const;
    /// Last path component, or the whole path when that is empty.
    std::string name() const;

    /// Equality over both fields as stored (not the identity).
    friend bool operator==(const ScanSource&, const ScanSource&) = default;

    /// {"url": file URL text, "includeSubfolders": bool}.
    nlohmann::ordered_json toJson() const;
    /// Both keys required; the URL must be an absolute file URL. Stored as
    /// written, without standardizing. Nothing when unreadable.
    static std::optional<ScanSource> fromJson(const nlohmann::json& j);

    /// The saved source list: a JSON array of the objects above, in order.
    static std::string listToJsonString(std::span<const ScanSource> sources);
    /// Nothing when the text is not such an array or any entry is unreadable.
    static std::optional<std::vector<ScanSource>> listFromJsonString(std::string_view text);
};

std::size_t hashValue(const ScanSource& s);

/// File URL text for a path and back.
namespace FileURL {
/// "file://" + the path, percent-encoded byte by byte (letters, digits,
/// "-._~/" and a few path-safe signs stay as they are).
std::string fromPath(std::string_view path);
/// The path of a "file://" URL with an empty or "localhost" host, decoded and
/// without a trailing "/" (except for the root). Nothing for anything else,
/// including a relative path, bad escapes or an embedded NUL.
std::optional<std::string> toPath(std::string_view text);
} // namespace FileURL

} // namespace kestrava

template <> struct std::hash<kestrava::ScanSource> {
    std::size_t operator()(const kestrava::ScanSource& v) const noexcept { return kestrava::hashValue(v); }
};
