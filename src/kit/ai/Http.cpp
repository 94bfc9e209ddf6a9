// The AI clients' HTTP requests on libcurl, cancellable, with German transport failures.
#include "kit/ai/Http.hpp"

#include "kit/base/Text.hpp"
#include "kit/platform/Digest.hpp"
#include "kit/records/Intelligence.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <memory>
#include <mutex>

namespace kestrava::Http {
namespace {

// Carries out blocking HTTP requests on libcurl and reports transport failures as TransportError.
// perform builds the header list, lets configure set up a fresh handle, and runs the transfer,
// during which curl calls appendBody for the data and checkStop for cancellation. Both callbacks
// reach their state through raw pointers into perform's frame, so that state must outlive the
// transfer. configure also uses parseURL and isLoopbackHost to decide whether a proxy may be used.
// The deleters free curl's objects on every way out, exceptions included.
struct CurlDeleter {
    void operator()(CURL* h) const noexcept { curl_easy_cleanup(h); }
};
struct CurlUrlDeleter {
    void operator()(CURLU* u) const noexcept { curl_url_cleanup(u); }
};
struct SlistDeleter {
    void operator()(curl_slist* l) const noexcept { curl_slist_free_all(l); }
};
struct CurlStringDeleter {
    void operator()(char* s) const noexcept { curl_free(s); }
};
using CurlHandle = std::unique_ptr<CURL, CurlDeleter>;
using CurlUrl = std::unique_ptr<CURLU, CurlUrlDeleter>;
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;
using CurlString = std::unique_ptr<char, CurlStringDeleter>;

// curl_global_init has to finish before curl is used elsewhere. call_once makes threads that
// arrive together wait for the first one, so each entry point that touches curl can simply call
// this.
void initializeOnce() {
    static std::once_flag flag;
    std::call_once(flag, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Curl allocates the text it returns. The copy goes into a std::string and curl's buffer is freed
// through CurlString, even if copying throws. A part the URL lacks gives nothing.
std::optional<std::string> urlPart(CURLU* u, CURLUPart part) {
    char* raw = nullptr;
    if (curl_url_get(u, part, &raw, 0) != CURLUE_OK || raw == nullptr)
        return std::nullopt;
    CurlString owned(raw);
    return std::string(owned.get());
}

// Changes ASCII letters only and ignores the locale, so the bytes of UTF-8 characters pass through
// untouched.
std::string lowerAscii(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// Curl reports in English; the user reads German.
TransportError transportError(CURLcode code) {
    using K = TransportError::Kind;
    // perform also passes in codes of its own choosing: the abort code for a stop requested before
    // the start, and the file size code when appendBody hit the limit.
    switch (code) {
    case CURLE_COULDNT_CONNECT:
        return {K::refused,
                "Keine Verbindung zum Server: Verbindung abgelehnt oder Server nicht erreichbar."};
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        return {K::hostNotFound, "Der Server wurde nicht gefunden. Bitte die Adresse prüfen."};
    case CURLE_OPERATION_TIMEDOUT:
        return {K::timedOut, "Zeitüberschreitung: Der Server hat nicht rechtzeitig geantwortet."};
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_USE_SSL_FAILED:
        return {K::tls, "Die sichere Verbindung (TLS) zum Server ist fehlgeschlagen."};
    case CURLE_ABORTED_BY_CALLBACK:
        return {K::aborted, "Die Anfrage wurde abgebrochen."};
    // A redirect to another scheme ends here too, because configure limits the protocols for
    // redirects as well.
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
        return {K::invalidAddress, "Die Adresse wird nicht unterstützt: nur http und https sind möglich."};
    case CURLE_FILESIZE_EXCEEDED:
        return {K::other, "Die Antwort des Servers ist zu groß (mehr als 8 MiB)."};
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
        return {K::other, "Die Verbindung zum Server wurde unterbrochen."};
    default:
        return {K::other, std::string("Netzwerkfehler: ") + curl_easy_strerror(code)};
    }
}

// The loop variable must be unsigned: as a signed char, every byte of a UTF-8 umlaut would be
// negative, compare below 0x20 and count as a control character.
bool hasControlCharacter(std::string_view s) {
    for (unsigned char c : s)
        if (c < 0x20 || c == 0x7F)
            return true;
    return false;
}

// The flag tells perform that the size limit ended the transfer, since curl itself reports just a
// general write error.
struct BodySink {
    std::string* body;
    bool overflowed = false;
};

std::size_t appendBody(char* data, std::size_t size, std::size_t count, void* user) {
    auto* sink = static_cast<BodySink*>(user);
    // The body never grows past the limit, so the subtraction below cannot wrap. With 8,388,600 of
    // 8,388,608 bytes held, a chunk of 8 still fits and one of 9 ends the transfer.
    const std::size_t n = size * count;
    // Curl checks an announced length itself; this catches chunked and unannounced bodies.
    if (n > kMaxResponseBytes - sink->body->size()) {
        sink->overflowed = true;
        return 0; // ends the transfer with a write error
    }
    sink->body->append(data, n);
    return n;
}

// Curl calls this during the transfer, also while no data moves, about once a second. A result
// other than 0 makes it give up with CURLE_ABORTED_BY_CALLBACK, so a stop can take a moment to
// show.
int checkStop(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<const std::stop_token*>(user)->stop_requested() ? 1 : 0;
}

// Returns a null list when the request has no headers. A refused header throws here, before
// perform has created a handle or sent anything.
Slist headerList(const Request& request) {
    Slist list;
    for (const auto& [name, value] : request.headers) {
        // A line break inside a value would start a header of its own.
        if (hasControlCharacter(name) || hasControlCharacter(value))
            throw TransportError(TransportError::Kind::other,
                                 "Die Anfrage enthält unzulässige Steuerzeichen und wurde nicht gesendet.");
        std::string line = name + ": " + value;
        // Curl copies the line, so the local string may go. On failure it returns null and leaves
        // the old list alone, which `list` then still owns and frees.
        curl_slist* next = curl_slist_append(list.get(), line.c_str());
        if (next == nullptr)
            throw TransportError(TransportError::Kind::other, "Netzwerkfehler: zu wenig Speicher.");
        (void)list.release();
        // Appending to a list that is not empty returns the same head. Without the release before
        // it, this reset would free the very list it is about to hold.
        list.reset(next);
    }
    return list;
}

// Curl copies the URL but keeps plain pointers to the header list, the request body, the sink and
// the stop token. All of them must stay alive and in place until curl_easy_perform returns.
void configure(CURL* h, const Request& request, curl_slist* headers, BodySink* body,
               const std::stop_token* stop) {
    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    // Keeps curl from using signals for timeouts, which would disturb a program with several
    // threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, request.followRedirects ? 1L : 0L);
    // A sixth redirect fails the transfer and gets the general network error text.
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(h, CURLOPT_UNRESTRICTED_AUTH, 0L);
    curl_easy_setopt(h, CURLOPT_NETRC, static_cast<long>(CURL_NETRC_IGNORED));
    curl_easy_setopt(h, CURLOPT_VERBOSE, 0L);
    // Traffic to this computer never goes through a proxy: an environment
    // proxy would otherwise receive the previews meant for a local server,
    // and a key. Other hosts follow the environment, its no_proxy included.
    if (const auto parsed = parseURL(request.url); parsed && isLoopbackHost(parsed->host))
        curl_easy_setopt(h, CURLOPT_PROXY, "");
    curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxResponseBytes));
    if (request.method == "POST") {
        curl_easy_setopt(h, CURLOPT_POST, 1L);
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
        // The explicit length lets the body contain zero bytes; otherwise curl would measure it
        // with strlen.
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    } else if (request.method != "GET") {
        curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    if (headers != nullptr)
        curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    // Two limits make up the idle timeout: one for connecting, and one for less than 1 byte per
    // second over the same time. Waiting for a silent server counts as idle. Both end as
    // `timedOut`.
    if (request.idleTimeout.count() > 0) {
        curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, static_cast<long>(request.idleTimeout.count()));
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(request.idleTimeout.count()));
    }
    if (request.totalTimeout.count() > 0)
        curl_easy_setopt(h, CURLOPT_TIMEOUT, static_cast<long>(request.totalTimeout.count()));
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, appendBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, body);
    // Progress reports are off by default, and then curl would never call checkStop.
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, checkStop);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, stop);
}

} // namespace

std::optional<ParsedURL> parseURL(std::string_view text) {
    initializeOnce();
    CurlUrl u(curl_url());
    if (!u)
        return std::nullopt;
    const std::string owned(text);
    // Curl reads a C string and would stop at a zero byte, accepting the front part of a text that
    // is not a URL as a whole.
    if (owned.find('\0') != std::string::npos ||
        curl_url_set(u.get(), CURLUPART_URL, owned.c_str(), 0) != CURLUE_OK)
        return std::nullopt;
    auto url = urlPart(u.get(), CURLUPART_URL);
    auto scheme = urlPart(u.get(), CURLUPART_SCHEME);
    auto host = urlPart(u.get(), CURLUPART_HOST);
    // The host may be absent, as in a file URL, and is then empty; callers that need one must
    // check.
    if (!url || !scheme)
        return std::nullopt;
    return ParsedURL{*url, lowerAscii(*scheme), host ? lowerAscii(*host) : std::string()};
}

std::optional<std::string> appendingPathComponent(std::string_view base, std::string_view component) {
    initializeOnce();
    CurlUrl u(curl_url());
    const std::string owned(base);
    if (!u || owned.find('\0') != std::string::npos ||
        curl_url_set(u.get(), CURLUPART_URL, owned.c_str(), 0) != CURLUE_OK)
        return std::nullopt;
    // Working on the path alone leaves query and fragment in place. "/v1" and "/v1/" both become
    // "/v1/api/tags" for the component "api/tags"; a component with a leading "/" would double the
    // slash.
    std::string path = urlPart(u.get(), CURLUPART_PATH).value_or("/");
    if (path.empty() || path.back() != '/')
        path += '/';
    path += component;
    if (curl_url_set(u.get(), CURLUPART_PATH, path.c_str(), 0) != CURLUE_OK)
        return std::nullopt;
    return urlPart(u.get(), CURLUPART_URL);
}

bool isLoopbackHost(std::string_view host) {
    // 127.0.0.0/8, and 0.0.0.0, which Linux connects to this computer.
    auto isLocalIPv4 = [](std::uint32_t address) { return (address >> 24) == 127 || address == 0; };
    std::string h = lowerAscii(std::string(host));
    // The length test keeps a lone "[" from counting as a pair, and keeps the size minus 2 below
    // from wrapping.
    const bool bracketed = h.size() >= 2 && h.front() == '[' && h.back() == ']';
    if (bracketed)
        h = h.substr(1, h.size() - 2);
    if (bracketed || h.find(':') != std::string::npos) {
        // An IPv6 literal, its zone aside: ::1, the unspecified ::, and the
        // local IPv4 addresses mapped into IPv6.
        h = h.substr(0, h.find('%'));
        in6_addr a{};
        if (::inet_pton(AF_INET6, h.c_str(), &a) != 1)
            return false;
        if (IN6_IS_ADDR_LOOPBACK(&a) || IN6_IS_ADDR_UNSPECIFIED(&a))
            return true;
        const std::uint8_t* b = a.s6_addr;
        return IN6_IS_ADDR_V4MAPPED(&a) &&
               isLocalIPv4(std::uint32_t{b[12]} << 24 | std::uint32_t{b[13]} << 16 |
                           std::uint32_t{b[14]} << 8 | b[15]);
    }
    // An IPv4 address in any form the resolver takes ("127.1", "0x7f.1", "2130706433").
    if (!h.empty() && h.find_first_not_of("0123456789abcdefx.") == std::string::npos) {
        // A name made of these characters, such as "cafe", fails inet_aton and goes on to the name
        // test. The address arrives in network order, hence ntohl before the top byte is read.
        in_addr a{};
        if (::inet_aton(h.c_str(), &a) != 0)
            return isLocalIPv4(ntohl(a.s_addr));
    }
    // Names of this computer that never leave it; a fully qualified name may end in a dot.
    if (h.ends_with('.'))
        h.pop_back();
    // The dot in ".localhost" matters: without it, "notlocalhost" would pass as this computer.
    return h == "localhost" || h.ends_with(".localhost") || h == "ip6-localhost" || h == "ip6-loopback";
}

std::string base64(std::span<const std::uint8_t> bytes) {
    return Digest::base64(bytes);
}

std::string bodyText(const Response& response) {
    return Text::isValidUTF8(response.body) ? response.body : std::string();
}

// A redirect that was not followed, such as 302, counts as a failure too.
void requireSuccess(const Response& response, std::string_view secret) {
    if (response.status >= 200 && response.status <= 299)
        return;
    std::string body = bodyText(response);
    Text::replaceAll(body, secret, "***");
    throw IntelligenceError::httpStatus(response.status, std::move(body));
}

Response perform(const Request& request, std::stop_token stop) {
    initializeOnce();
    if (stop.stop_requested())
        throw transportError(CURLE_ABORTED_BY_CALLBACK);
    Slist headers = headerList(request);
    // Declared after the header list, so the handle is destroyed before the list it points to.
    CurlHandle h(curl_easy_init());
    if (!h)
        throw TransportError(TransportError::Kind::other,
                             "Netzwerkfehler: libcurl lässt sich nicht starten.");
    Response response;
    BodySink sink{&response.body};
    configure(h.get(), request, headers.get(), &sink, &stop);
    const CURLcode code = curl_easy_perform(h.get());
    // On failure the part of the body received so far is dropped with the exception. An HTTP
    // status such as 404 is no failure here; judging it is left to requireSuccess.
    if (code != CURLE_OK)
        throw transportError(sink.overflowed ? CURLE_FILESIZE_EXCEEDED : code);
    curl_easy_getinfo(h.get(), CURLINFO_RESPONSE_CODE, &response.status);
    return response;
}

} // namespace kestrava::Http
