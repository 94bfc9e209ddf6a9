#pragma once
// The HTTP layer of the AI clients, on libcurl: one fresh handle per call with
// no cookies, cache or stored credentials, http and https only, cancellable
// through a stop token, with German texts for the common transport failures.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrava::Http {

/// An address split by the URL parser. `url` is the parser's written form.
struct ParsedURL {
    std::string url;
    std::string scheme; ///< lower case
    std::string host;   ///< IPv6 hosts keep their brackets
};

/// Parses an absolute URL; a text the parser refuses (blanks, no scheme …) gives nothing.
std::optional<ParsedURL> parseURL(std::string_view text);

/// The URL with `component` appended to its path, exactly one "/" in between;
/// query and fragment stay where they are. Nothing when `base` does not parse.
std::optional<std::string> appendingPathComponent(std::string_view base, std::string_view component);

/// True for a host that names this computer: "localhost" (and its
/// subdomains), "ip6-localhost", "ip6-loopback", 127.0.0.0/8 and 0.0.0.0 in
/// any IPv4 spelling, ::1, :: and the local IPv4 addresses mapped into IPv6;
/// with or without brackets, a trailing dot or a zone.
bool isLoopbackHost(std::string_view host);

/// Standard Base64 (RFC 4648, section 4) with padding and without line breaks.
std::string base64(std::span<const std::uint8_t> bytes);

struct Request {
    std::string method = "GET";
    std::string url;
    /// Header lines as name and value; a value holding a control character is refused.
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    /// The call fails when no byte moves for this long (connecting included); 0 = no limit.
    std::chrono::seconds idleTimeout{0};
    /// The call fails when it takes longer than this in all; 0 = no limit.
    std::chrono::seconds totalTimeout{0};
    /// Redirects are followed only when asked, and never for requests that carry a secret.
    bool followRedirects = false;
};

/// Most bytes a response body may hold; far beyond any real answer, so a
/// broken or hostile server cannot fill the memory.
inline constexpr std::size_t kMaxResponseBytes = std::size_t{8} << 20;

struct Response {
    long status = 0;
    std::string body;
};

/// The body as text; the empty text when it is not valid UTF-8.
std::string bodyText(const Response& response);

/// Throws `IntelligenceError::httpStatus` with the code and `bodyText` unless
/// the status lies in 200 to 299. Every occurrence of `secret` in the body
/// reads "***": some services echo the request in their error page.
void requireSuccess(const Response& response, std::string_view secret = {});

/// Sends the request and waits for the whole answer. Any HTTP status is a
/// response; transport failures throw `TransportError` with a German
/// description, `aborted` when `stop` was requested, `other` for a body
/// larger than `kMaxResponseBytes`. A host for which `isLoopbackHost` holds
/// is reached directly, whatever proxy the environment names; other hosts
/// follow the environment's proxy variables, no_proxy included.
Response perform(const Request& request, std::stop_token stop);

} // namespace kestrava::Http
