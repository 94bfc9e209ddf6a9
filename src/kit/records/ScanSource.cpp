// Source folders, their saved list, and the file URLs they are stored as.
#include "kit/records/ScanSource.hpp"

#include "kit/base/Json.hpp"
#include "kit/base/Paths.hpp"
#include "kit/base/Text.hpp"

#include <cctype>
#include <functional>
#include <nlohmann/json.hpp>

namespace kestrava {

// Keeps the user's source folders and converts them to and from a saved JSON list in which each
// path is a file URL. This constructor standardizes the path, but a path read back is kept as
// written, so id() standardizes again on each call. Writing runs from the list through toJson to
// FileURL::fromPath; reading runs the other way through FileURL::toPath, and one unreadable entry
// fails the whole list.
ScanSource::ScanSource(std::string_view url, bool includeSubfolders)
    : url(Paths::standardized(url)), includeSubfolders(includeSubfolders) {}

std::string ScanSource::id() const {
    return Paths::standardized(url);
}

std::string ScanSource::name() const {
    std::string last = Paths::lastComponent(url);
    return last.empty() ? url : last;
}

nlohmann::ordered_json ScanSource::toJson() const {
    return {{"url", FileURL::fromPath(url)}, {"includeSubfolders", includeSubfolders}};
}

std::optional<ScanSource> ScanSource::fromJson(const nlohmann::json& j) {
    auto u = Json::string(j, "url");
    auto f = Json::boolean(j, "includeSubfolders");
    std::optional<std::string> path = u ? FileURL::toPath(*u) : std::nullopt;
    if (!path || !f)
        return std::nullopt;
    // Built empty and then filled, because the two-argument constructor would standardize the
    // path.
    ScanSource s;
    s.url = std::move(*path);
    s.includeSubfolders = *f;
    return s;
}

std::string ScanSource::listToJsonString(std::span<const ScanSource> sources) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const ScanSource& s : sources)
        list.push_back(s.toJson());
    // Paths are bytes; an invalid UTF-8 sequence is already percent-encoded.
    return list.dump();
}

std::optional<std::vector<ScanSource>> ScanSource::listFromJsonString(std::string_view text) {
    auto j = Json::parse(text);
    if (!j || !j->is_array())
        return std::nullopt;
    std::vector<ScanSource> out;
    out.reserve(j->size());
    for (const auto& entry : *j) {
        std::optional<ScanSource> s = fromJson(entry);
        if (!s)
            return std::nullopt;
        out.push_back(std::move(*s));
    }
    return out;
}

// Covers the same two stored fields as operator==, so equal sources hash alike. It does not use
// id(): two spellings of one folder are different keys here.
std::size_t hashValue(const ScanSource& s) {
    return std::hash<std::string>()(s.url) * 31 + (s.includeSubfolders ? 1 : 0);
}

namespace FileURL {

namespace {
// '%', '?' and '#' are deliberately absent from this list. fromPath therefore escapes them, and
// toPath can read a bare one as URL syntax.
bool keepsAsIs(unsigned char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    switch (c) {
    case '-':
    case '.':
    case '_':
    case '~':
    case '/':
    case '!':
    case '$':
    case '&':
    case '\'':
    case '(':
    case ')':
    case '*':
    case '+':
    case ',':
    case ';':
    case '=':
    case ':':
    case '@':
        return true;
    default:
        return false;
    }
}

} // namespace

std::string fromPath(std::string_view path) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out = "file://";
    out.reserve(out.size() + path.size());
    for (char ch : path) {
        // A plain char may be signed, and a byte above 0x7F would then give a negative index into
        // `digits`. As unsigned, the bytes C3 BC of "ü" become "%C3%BC".
        const auto c = static_cast<unsigned char>(ch);
        if (keepsAsIs(c)) {
            out += ch;
            continue;
        }
        out += '%';
        out += digits[c >> 4];
        out += digits[c & 0xF];
    }
    return out;
}

std::optional<std::string> toPath(std::string_view text) {
    constexpr std::string_view scheme = "file://";
    if (text.size() < scheme.size())
        return std::nullopt;
    for (std::size_t i = 0; i < scheme.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != scheme[i])
            return std::nullopt;
    text.remove_prefix(scheme.size());
    if (text.starts_with("localhost"))
        text.remove_prefix(9);
    if (text.empty() || text.front() != '/')
        return std::nullopt;
    // A query or fragment has no place in a folder URL.
    if (text.find_first_of("?#") != std::string_view::npos)
        return std::nullopt;
    std::string path;
    path.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            path += text[i];
            continue;
        }
        // An escape needs two more characters; with "/%4" i is 1 and i + 2 equals the size 3, so
        // it is refused.
        if (i + 2 >= text.size())
            return std::nullopt;
        const int hi = Text::hexDigitValue(text[i + 1]);
        const int lo = Text::hexDigitValue(text[i + 2]);
        if (hi < 0 || lo < 0)
            return std::nullopt;
        const char c = static_cast<char>(hi * 16 + lo);
        // An embedded NUL would cut the path short wherever it is used as a C string.
        if (c == '\0')
            return std::nullopt;
        path += c;
        // Skips the two digits; the loop's own step passes the '%'.
        i += 2;
    }
    // Runs after decoding, so a final "%2F" is trimmed too. The size test keeps the root: "///"
    // ends as "/".
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

} // namespace FileURL

} // namespace kestrava
