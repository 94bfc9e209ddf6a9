// The Ollama and cloud clients and the HTTP layer against a fake server on
// 127.0.0.1. The API key used here must never show up in any output, so
// comparisons that involve it use EXPECT_TRUE instead of printing values.
#include "kit/ai/CloudClient.hpp"
#include "kit/ai/Http.hpp"
#include "kit/ai/Ollama.hpp"
#include "kit/records/Intelligence.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <httplib.h>
#include <mutex>
#include <netinet/in.h>
#include <nlohmann/json.hpp>
#include <optional>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace kestrava;
using namespace std::chrono_literals;
using nlohmann::json;

namespace {

const std::string kKey = "sk-test-0123456789abcdef";
const std::vector<std::uint8_t> kJpeg = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J',
                                         'F',  'I',  'F',  0x00, 0xFF, 0xD9};

struct Recorded {
    std::string method;
    std::string path;
    httplib::Headers headers;
    std::string body;
};

struct Reply {
    int status = 200;
    std::string body;
    std::string contentType = "application/json";
    bool chunked = false; ///< sent in pieces without announcing its length
};

// A server on 127.0.0.1 with a random port that records every request and
// answers with whatever the test's handler returns.
class FakeServer {
  public:
    using Handler = std::function<Reply(const Recorded&)>;

    // Binds first, so the port is known and an unusable address throws before a thread exists;
    // LoopbackHostsNeverGoThroughTheProxy relies on that throw. The lambdas capture this, so the
    // object must stay where it was built.
    explicit FakeServer(Handler handler, std::string host = "127.0.0.1")
        : m_handler(std::move(handler)), m_host(std::move(host)) {
        auto serve = [this](const httplib::Request& req, httplib::Response& res) {
            Recorded r{req.method, req.path, req.headers, req.body};
            {
                // Recorded before the handler runs, so the entry is there by the time a client has
                // its answer. The lock ends with this block because a handler may stall for
                // seconds, and requests() would have to wait that long.
                std::lock_guard lock(m_mutex);
                m_requests.push_back(r);
            }
            const Reply reply = m_handler(r);
            res.status = reply.status;
            if (!reply.chunked) {
                res.set_content(reply.body, reply.contentType.c_str());
                return;
            }
            // The library calls this provider after the lambda has returned and reply is gone, so
            // the body is copied into it. A body of 100000 bytes goes out as 65536 and then 34464
            // bytes; the next call finds offset at the end and calls done().
            res.set_chunked_content_provider(
                reply.contentType, [body = reply.body](std::size_t offset, httplib::DataSink& sink) {
                    if (offset < body.size())
                        return sink.write(body.data() + offset,
                                          std::min<std::size_t>(64 * 1024, body.size() - offset));
                    sink.done();
                    return true;
                });
        };
        m_server.Get(".*", serve);
        m_server.Post(".*", serve);
        m_port = m_server.bind_to_any_port(m_host);
        if (m_port < 0)
            throw std::runtime_error("cannot listen on " + m_host);
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
        // Waiting until the loop runs keeps the destructor of a very short test from calling
        // stop() before there is anything to stop, which could leave join() waiting.
        while (!m_server.is_running())
            std::this_thread::sleep_for(1ms);
    }
    ~FakeServer() {
        // The flag goes first: a handler inside stall() then leaves its loop within about 10 ms,
        // and join() need not wait out the rest of the 10 s. The join must come before the members
        // go away, as the thread uses them.
        m_stopping = true;
        m_server.stop();
        m_thread.join();
    }

    std::string root(const std::string& path = "") const {
        // A host with a colon is an IPv6 address and needs brackets in a URL, so ::1 becomes
        // [::1]. The path is appended as given, which lets tests choose the slashes at the end.
        const std::string host = m_host.find(':') == std::string::npos ? m_host : "[" + m_host + "]";
        return "http://" + host + ":" + std::to_string(m_port) + path;
    }
    std::vector<Recorded> requests() const {
        std::lock_guard lock(m_mutex);
        return m_requests;
    }
    // For handlers that hold the answer back: returns when the server shuts down.
    void stall() const {
        // 1000 rounds of 10 ms cap the delay at 10 s, so a client that does not give up still gets
        // an answer and the test fails instead of hanging.
        for (int i = 0; i < 1000 && !m_stopping; ++i)
            std::this_thread::sleep_for(10ms);
    }

  private:
    Handler m_handler;
    std::string m_host;
    httplib::Server m_server;
    int m_port = 0;
    std::thread m_thread;
    mutable std::mutex m_mutex;
    std::vector<Recorded> m_requests;
    std::atomic<bool> m_stopping{false};
};

std::string header(const Recorded& r, const std::string& name) {
    auto it = r.headers.find(name);
    return it == r.headers.end() ? std::string() : it->second;
}

// The model's text becomes a string inside the outer JSON, with its quotes escaped, so the client
// has to parse twice: the envelope first, then the text in response.
std::string ollamaAnswer(const std::string& modelText) {
    return json{{"response", modelText}}.dump();
}
// json::array is spelled out because nlohmann::json reads a braced list of pairs that start with a
// string as an object. The result has the shape {"choices":[{"message":{"content":...}}]}.
std::string chatAnswer(const std::string& content) {
    return json{{"choices", json::array({{{"message", {{"content", content}}}}})}}.dump();
}
std::string modelList(const std::vector<std::string>& ids) {
    json data = json::array();
    for (const auto& id : ids)
        data.push_back({{"id", id}, {"object", "model"}});
    return json{{"data", data}}.dump();
}

// The German line of whatever the call throws, or "" when it returns.
template <class F> std::string failureOf(F&& call) {
    // EXPECT_ macros inside the call record their failure without throwing, so a test can check
    // the returned value in here and compare the thrown line outside.
    try {
        call();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

// A proxy on 127.0.0.1 that only counts the connections it is offered and
// closes them: a request that reaches it never reaches its server.
class FakeProxy {
  public:
    FakeProxy() {
        m_socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_socket < 0 || ::bind(m_socket, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(m_socket, 16) != 0 ||
            ::getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("fake proxy cannot listen");
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] {
            while (!m_stopping) {
                // poll gives up after 10 ms so that the loop looks at m_stopping again; a bare
                // accept would block while no client comes and leave the destructor waiting in
                // join().
                pollfd waiting{m_socket, POLLIN, 0};
                if (::poll(&waiting, 1, 10) <= 0)
                    continue;
                const int client = ::accept4(m_socket, nullptr, nullptr, SOCK_CLOEXEC);
                if (client >= 0) {
                    // Counted before the close, so a client that notices the hang-up finds its
                    // connection already included in hits().
                    ++m_hits;
                    ::close(client);
                }
            }
        });
    }
    ~FakeProxy() {
        m_stopping = true;
        m_thread.join();
        ::close(m_socket);
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(m_port); }
    int hits() const { return m_hits; }

  private:
    int m_socket = -1;
    int m_port = 0;
    std::thread m_thread;
    std::atomic<bool> m_stopping{false};
    std::atomic<int> m_hits{0};
};

// Sets environment variables for one scope and puts the old values back.
class ScopedEnvironment {
  public:
    void set(const std::string& name, const std::string& value) {
        // The old value is copied before setenv replaces it, since the pointer from getenv may not
        // outlive that call. nullopt stands for a variable that was not set, which is later
        // removed again rather than left empty.
        const char* old = std::getenv(name.c_str());
        m_saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        ::setenv(name.c_str(), value.c_str(), 1);
    }
    ~ScopedEnvironment() {
        // Goes backwards so that a name set twice ends with its first value: after 1 was replaced
        // by 2 and then by 3, the saved values come back as 2 and then 1.
        for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it)
            it->second ? ::setenv(it->first.c_str(), it->second->c_str(), 1) : ::unsetenv(it->first.c_str());
    }

  private:
    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

// Every client test runs as on a desktop whose session names a proxy: traffic
// to the fake servers on this computer must still go straight to them.
class AIClients : public ::testing::Test {
  protected:
    // Both spellings of each variable are set because programs differ in which one they read. The
    // exception list names a host that no fake server uses, so it cannot account for a direct
    // connection: the clients must recognise this computer themselves.
    void SetUp() override {
        for (const char* name :
             {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
            m_environment.set(name, m_proxy.url());
        // A list of exceptions of its own, as many sessions have one.
        for (const char* name : {"no_proxy", "NO_PROXY"})
            m_environment.set(name, "intranet.example");
    }
    void TearDown() override {
        EXPECT_EQ(m_proxy.hits(), m_expectedProxyHits) << "connections offered to the proxy";
    }

    // Declared before m_environment and so destroyed after it: the variables are put back before
    // the proxy they point at closes.
    FakeProxy m_proxy;
    int m_expectedProxyHits = 0;
    ScopedEnvironment m_environment;
};

} // namespace

// The root ends in a slash, and the recorded path must still begin with a single one. The answer
// gives a category and tags but no number, so the expected 0.75 comes from the client's side.
TEST_F(AIClients, OllamaGenerateRequestAndAnswer) {
    FakeServer server([](const Recorded&) {
        return Reply{200, ollamaAnswer("{\"category\":\"food\",\"tags\":[\"Brot\"]}")};
    });
    const OllamaProvider provider(server.root("/"), "llava:13b");
    const AIClassification got = provider.classify(kJpeg, {4000, 3000, true}, {});
    EXPECT_EQ(got, (AIClassification{ImageCategory::food, 0.75, {"Brot"}, "Ollama"}));

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].path, "/api/generate");
    EXPECT_EQ(header(requests[0], "Content-Type"), "application/json");
    const json body = json::parse(requests[0].body);
    EXPECT_EQ(body["model"], "llava:13b");
    EXPECT_EQ(body["prompt"], AIParsing::prompt());
    EXPECT_EQ(body["images"], json::array({Http::base64(kJpeg)}));
    EXPECT_EQ(body["stream"], false);
    EXPECT_EQ(body["format"], "json");
    EXPECT_EQ(body["options"], (json{{"temperature", 0.1}}));
    EXPECT_EQ(body.size(), 6u); // the context stays on this computer
}

TEST_F(AIClients, OllamaFailures) {
    struct Case {
        Reply reply;
        std::string line;
    };
    const std::string body300(300, 'x');
    // An error body is cut to 200 of its 300 characters, and bytes that are not valid UTF-8 are
    // left out together with the colon. A 200 answer gives the same line whether the response
    // field is missing, is not a string, or the body is no JSON.
    const std::vector<Case> cases = {
        {{404, "nope", "text/plain"}, "Server antwortet mit HTTP 404: nope"},
        {{500, body300, "text/plain"}, "Server antwortet mit HTTP 500: " + std::string(200, 'x')},
        {{503, "\xFF\xFE", "text/plain"}, "Server antwortet mit HTTP 503"},
        {{200, "{\"x\":1}"}, "Antwort nicht lesbar: Ollama liefert kein response-Feld."},
        {{200, "{\"response\":5}"}, "Antwort nicht lesbar: Ollama liefert kein response-Feld."},
        {{200, "<html>"}, "Antwort nicht lesbar: Ollama liefert kein response-Feld."},
        {{200, ollamaAnswer("{\"category\":\"cats\"}")}, "Antwort nicht lesbar: Unbekannte Kategorie: cats"},
    };
    for (const auto& c : cases) {
        FakeServer server([&](const Recorded&) { return c.reply; });
        const OllamaProvider provider(server.root(), "llava");
        EXPECT_EQ(failureOf([&] { provider.classify(kJpeg, {}, {}); }), c.line);
    }
    EXPECT_EQ(failureOf([] { OllamaProvider("::bad", "llava").classify(kJpeg, {}, {}); }),
              "Ung\xC3\xBCltige Adresse: ::bad");
    // The Ollama address is taken as typed: the leading space makes it invalid and shows up in the
    // line as a second blank. CloudProvider::endpointURL, in contrast, trims its root.
    EXPECT_EQ(failureOf([] { OllamaProvider(" http://127.0.0.1:1", "llava").testConnection({}); }),
              "Ung\xC3\xBCltige Adresse:  http://127.0.0.1:1");
}

TEST_F(AIClients, OllamaConnectionTest) {
    struct Case {
        std::string model;
        std::string tags;
        std::string line;
    };
    // The tag after the colon does not have to agree: llava is satisfied by llava:latest, and
    // llava:13b by llava:7b. The number in the line counts the whole list, not the matches. An
    // entry without a name simply does not match, while a missing list or an entry that is no
    // object is an error.
    const std::vector<Case> cases = {
        {"llava", R"({"models":[{"name":"llava:latest"},{"name":"mistral:7b"}]})",
         "Ollama erreichbar, Modell llava gefunden (2 Modelle)."},
        {"llava:13b", R"({"models":[{"name":"llava:7b"}]})",
         "Ollama erreichbar, Modell llava:13b gefunden (1 Modelle)."},
        {"llava", R"({"models":[]})", "Ollama erreichbar, aber llava fehlt. Im Terminal: ollama pull llava"},
        {"", R"({"models":[{"name":"x"}]})", "Ollama erreichbar, Modell  gefunden (1 Modelle)."},
        {"llava", R"({"models":[{"model":"llava"},{"name":"mistral"}]})",
         "Ollama erreichbar, aber llava fehlt. Im Terminal: ollama pull llava"},
        {"llava", R"({"other":[]})", "Antwort nicht lesbar: Modellliste fehlt."},
        {"llava", R"({"models":[1]})", "Antwort nicht lesbar: Modellliste fehlt."},
    };
    for (const auto& c : cases) {
        FakeServer server([&](const Recorded&) { return Reply{200, c.tags}; });
        const OllamaProvider provider(server.root("/sub/"), c.model);
        // Checks two outcomes at once. A row whose line starts with Ollama must return it, and the
        // outer comparison then expects no exception; the other rows must throw their line, and a
        // plain return would leave the outer text empty.
        EXPECT_EQ(failureOf([&] { EXPECT_EQ(provider.testConnection({}), c.line); }),
                  c.line.starts_with("Ollama") ? "" : c.line);
        const auto requests = server.requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].method, "GET");
        EXPECT_EQ(requests[0].path, "/sub/api/tags");
    }
}

TEST_F(AIClients, TransportFailuresKeepTheirOwnGermanLine) {
    std::string root;
    {
        // This server exists just to obtain a free port and is shut down at the end of the scope,
        // so the address is well formed but nobody listens there.
        FakeServer closed([](const Recorded&) { return Reply{}; });
        root = closed.root();
    }
    try {
        OllamaProvider(root, "llava").testConnection({});
        ADD_FAILURE() << "no failure";
    } catch (const TransportError& e) {
        EXPECT_EQ(e.kind(), TransportError::Kind::refused);
        EXPECT_EQ(std::string(e.what()),
                  "Keine Verbindung zum Server: Verbindung abgelehnt oder Server nicht erreichbar.");
    }
    EXPECT_EQ(failureOf([] { OllamaProvider("file:///etc/passwd", "llava").testConnection({}); }),
              "Die Adresse wird nicht unterst\xC3\xBCtzt: nur http und https sind m\xC3\xB6glich.");
}

TEST(Http, LoopbackHosts) {
    for (const char* host : {"localhost",
                             "LOCALHOST",
                             "localhost.",
                             "ollama.localhost",
                             "ip6-localhost",
                             "ip6-loopback",
                             "127.0.0.1",
                             "127.0.0.2",
                             "127.255.255.254",
                             "127.1",
                             "0x7f.1",
                             "2130706433",
                             "0.0.0.0",
                             "0",
                             "::1",
                             "[::1]",
                             "[0:0:0:0:0:0:0:1]",
                             "[::1%25lo]",
                             "::",
                             "[::]",
                             "[::ffff:127.0.0.1]",
                             "[::ffff:7f00:2]",
                             "[::ffff:0.0.0.0]"})
        EXPECT_TRUE(Http::isLoopbackHost(host)) << host;
    for (const char* host :
         {"", "example.org", "localhost.example.org", "notlocalhost", "127.0.0.1.example.org", "128.0.0.1",
          "10.0.0.1", "0.0.0.1", "1.0.0.0", "[::2]", "::ffff:10.0.0.1", "[::ffff:128.0.0.1]", "[fe80::1]",
          "127.0.0.1 x", "ip6-localhost.example.org", "[localhost]"})
        EXPECT_FALSE(Http::isLoopbackHost(host)) << host;
}

TEST_F(AIClients, LoopbackHostsNeverGoThroughTheProxy) {
    const Reply tags{200, R"({"models":[{"name":"llava"}]})"};
    // Every spelling of this computer reaches the server directly; the proxy
    // (TearDown) sees nothing.
    struct Case {
        std::string serverHost;
        std::vector<std::string> spellings;
    };
    const std::vector<Case> cases = {
        {"127.0.0.1",
         {"127.0.0.1", "localhost", "LOCALHOST", "0.0.0.0", "127.1", "[::ffff:127.0.0.1]", "0x7f.1"}},
        {"127.0.0.2", {"127.0.0.2"}},
        {"::1", {"[::1]", "[0:0:0:0:0:0:0:1]"}},
    };
    for (const Case& c : cases) {
        // The server's mutex rules out moving or copying it, so emplace builds it in place. The
        // optional also lets it outlive the try block that catches a failed bind.
        std::optional<FakeServer> server;
        try {
            server.emplace([&](const Recorded&) { return tags; }, c.serverHost);
        } catch (const std::runtime_error&) {
            continue; // a machine without IPv6
        }
        const std::string port = server->root().substr(server->root().rfind(':') + 1);
        for (const std::string& host : c.spellings)
            EXPECT_EQ(
                failureOf([&] { OllamaProvider("http://" + host + ":" + port, "llava").testConnection({}); }),
                "")
                << host;
        EXPECT_EQ(server->requests().size(), c.spellings.size()) << c.serverHost;
    }
    // Names that only the hosts file may know: found or not, never the proxy's.
    for (const std::string host : {"ip6-localhost", "ip6-loopback", "localhost."}) {
        // Port 1 is expected to have no listener, so a direct call is refused or fails at the
        // name, and either is accepted. The one line ruled out below is what a client reports when
        // the proxy hangs up.
        Http::Request request;
        request.url = "http://" + host + ":1/api/tags";
        request.totalTimeout = 5s;
        const std::string line = failureOf([&] { Http::perform(request, {}); });
        EXPECT_NE(line, "Die Verbindung zum Server wurde unterbrochen.") << host;
    }
    // The key for a cloud root on this computer stays here as well.
    FakeServer server([&](const Recorded&) { return tags; });
    const std::string localhost = "http://localhost:" + server.root().substr(server.root().rfind(':') + 1);
    const CloudProvider cloud("DeepSeek", localhost + "/v1", "llava", kKey, {});
    EXPECT_EQ(failureOf([&] { cloud.testConnection({}); }), "");
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_TRUE(header(requests[0], "Authorization") == "Bearer " + kKey);
}

TEST_F(AIClients, OtherHostsKeepTheProxyAndTheUsersExceptions) {
    // A name that no resolver knows: through the proxy the call reaches the
    // proxy, which hangs up; directly it fails at the name (or, without a
    // network, at the time-out), and the proxy (TearDown) sees only the first call.
    const std::string hungUp = "Die Verbindung zum Server wurde unterbrochen.";
    Http::Request request;
    request.url = "http://kestrava-test.invalid/api/tags";
    request.totalTimeout = 5s;
    EXPECT_EQ(failureOf([&] { Http::perform(request, {}); }), hungUp);
    // TearDown compares the total at the end, so if a call in the loop below went to the proxy as
    // well, the count would be above one and the test would fail.
    m_expectedProxyHits = 1;

    // The three forms are the exact name, a domain ending in a comma-separated list with a blank,
    // and the wildcard. NO_PROXY keeps its value from SetUp, so the lower-case variable has to be
    // the one that takes effect.
    for (const std::string exceptions : {"kestrava-test.invalid", "example.org, .invalid", "*"}) {
        ScopedEnvironment environment;
        environment.set("no_proxy", exceptions);
        const std::string line = failureOf([&] { Http::perform(request, {}); });
        EXPECT_NE(line, hungUp) << exceptions;
        EXPECT_NE(line, "") << exceptions;
    }
}

TEST_F(AIClients, IdleTimeOut) {
    FakeServer server([&](const Recorded&) { return Reply{200, "{}"}; });
    // The handler needs the server it belongs to, which does not exist yet when the lambda is
    // made; the pointer is filled in before the first request is sent.
    FakeServer* self = nullptr;
    FakeServer slow([&](const Recorded&) {
        self->stall();
        return Reply{200, "{}"};
    });
    self = &slow;
    Http::Request request;
    request.url = slow.root("/models");
    request.idleTimeout = 1s;
    try {
        Http::perform(request, {});
        ADD_FAILURE() << "no time-out";
    } catch (const TransportError& e) {
        EXPECT_EQ(e.kind(), TransportError::Kind::timedOut);
        // The literal is split because a hex escape takes in all hex digits that follow, and the b
        // of the second half would be read as part of \xBC.
        EXPECT_EQ(std::string(e.what()), "Zeit\xC3\xBC"
                                         "berschreitung: Der Server hat nicht rechtzeitig geantwortet.");
    }
    request.url = server.root("/models");
    EXPECT_EQ(Http::perform(request, {}).status, 200); // the same settings pass when the server answers
}

TEST_F(AIClients, OversizedAnswersAreRefused) {
    struct Case {
        std::size_t size;
        bool chunked;
    };
    // Exactly the limit must pass and one byte more must fail. With chunked set no length is
    // announced, so the client can tell just by counting the bytes it receives.
    for (const Case c : {Case{Http::kMaxResponseBytes, false}, Case{Http::kMaxResponseBytes + 1, false},
                         Case{Http::kMaxResponseBytes, true}, Case{Http::kMaxResponseBytes + 1, true}}) {
        FakeServer server([&](const Recorded&) {
            return Reply{200, std::string(c.size, 'x'), "text/plain", c.chunked};
        });
        Http::Request request;
        request.url = server.root("/big");
        std::size_t received = 0;
        const std::string line = failureOf([&] { received = Http::perform(request, {}).body.size(); });
        if (c.size <= Http::kMaxResponseBytes) {
            EXPECT_EQ(line, "") << c.chunked;
            EXPECT_EQ(received, c.size);
        } else {
            EXPECT_EQ(line, "Die Antwort des Servers ist zu gro\xC3\x9F (mehr als 8 MiB).") << c.chunked;
        }
    }
    // What the user reads when a server sends too much.
    FakeServer server([](const Recorded&) {
        // The text in response fills the limit by itself and the JSON around it adds 15 bytes, so
        // an otherwise well-formed answer is refused for its size.
        return Reply{200, ollamaAnswer(std::string(Http::kMaxResponseBytes, ' ')), "application/json", true};
    });
    EXPECT_EQ(failureOf([&] { OllamaProvider(server.root(), "llava").classify(kJpeg, {}, {}); }),
              "Die Antwort des Servers ist zu gro\xC3\x9F (mehr als 8 MiB).");
}

TEST_F(AIClients, CancellationEndsAWaitingCall) {
    FakeServer* self = nullptr;
    FakeServer server([&](const Recorded&) {
        self->stall();
        return Reply{200, "{}"};
    });
    self = &server;
    const OllamaProvider provider(server.root(), "llava");
    std::stop_source source;
    // Declared after source, so it is joined before source goes away. The 200 ms give the call
    // time to reach the server and wait there; a stop requested at once could end it before it is
    // sent.
    std::jthread canceller([&] {
        std::this_thread::sleep_for(200ms);
        source.request_stop();
    });
    const auto start = std::chrono::steady_clock::now();
    try {
        provider.classify(kJpeg, {}, source.get_token());
        ADD_FAILURE() << "not cancelled";
    } catch (const TransportError& e) {
        EXPECT_EQ(e.kind(), TransportError::Kind::aborted);
        EXPECT_EQ(std::string(e.what()), "Die Anfrage wurde abgebrochen.");
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s); // the server would hold back for 10 s
    // A token stopped beforehand sends nothing at all.
    const auto before = server.requests().size();
    EXPECT_EQ(failureOf([&] { provider.testConnection(source.get_token()); }),
              "Die Anfrage wurde abgebrochen.");
    EXPECT_EQ(server.requests().size(), before);
}

TEST_F(AIClients, CloudEndpointURL) {
    // Blanks around the root and slashes at its end are dropped, then a single slash joins the
    // path, whether or not the root had one.
    EXPECT_EQ(CloudProvider::endpointURL("  http://127.0.0.1:8080/v1//  ", "chat/completions"),
              "http://127.0.0.1:8080/v1/chat/completions");
    EXPECT_EQ(CloudProvider::endpointURL("https://openrouter.ai/api/v1", "models"),
              "https://openrouter.ai/api/v1/models");
    EXPECT_EQ(CloudProvider::endpointURL("http://localhost:9/", "models"), "http://localhost:9/models");
    EXPECT_EQ(CloudProvider::endpointURL("http://[::1]:9", "models"), "http://[::1]:9/models");
    struct Refused {
        std::string root;
        std::string line;
    };
    // An address that cannot be read gets the short line. One that can be read but is neither
    // https nor plain http to this computer gets the addition about https. The line repeats the
    // root as typed, blanks included.
    const std::vector<Refused> refused = {
        {" ::no url ", "Ung\xC3\xBCltige Adresse:  ::no url "},
        {"", "Ung\xC3\xBCltige Adresse: "},
        {"http://api.example.com/v1",
         "Ung\xC3\xBCltige Adresse: http://api.example.com/v1 (nur https erlaubt)"},
        {"http://127.0.0.1.example.com",
         "Ung\xC3\xBCltige Adresse: http://127.0.0.1.example.com (nur https erlaubt)"},
        {"ftp://127.0.0.1/", "Ung\xC3\xBCltige Adresse: ftp://127.0.0.1/ (nur https erlaubt)"},
    };
    for (const auto& r : refused)
        EXPECT_EQ(failureOf([&] { CloudProvider::endpointURL(r.root, "models"); }), r.line);
}

TEST_F(AIClients, CloudChatRequestAndAnswer) {
    // The model wraps its JSON in a Markdown code fence, which the client has to strip. There are
    // no tags and no number in it, so an empty list and 0.75 are expected.
    FakeServer server([](const Recorded&) {
        return Reply{200, chatAnswer("```json\n{\"category\":\"vehicles\"}\n```")};
    });
    const CloudProvider provider("DeepSeek", server.root("/v1/"), "deepseek-flash", kKey, {});
    EXPECT_EQ(provider.classify(kJpeg, {}, {}),
              (AIClassification{ImageCategory::vehicles, 0.75, {}, "DeepSeek"}));

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].path, "/v1/chat/completions");
    EXPECT_EQ(header(requests[0], "Content-Type"), "application/json");
    EXPECT_TRUE(header(requests[0], "Authorization") == "Bearer " + kKey);
    const json expected = {
        {"model", "deepseek-flash"},
        {"temperature", 0.1},
        {"response_format", {{"type", "json_object"}}},
        {"messages",
         json::array(
             {{{"role", "user"},
               {"content", json::array({{{"type", "text"}, {"text", AIParsing::prompt()}},
                                        {{"type", "image_url"},
                                         {"image_url",
                                          {{"url", "data:image/jpeg;base64," + Http::base64(kJpeg)}}}}})}}})},
    };
    EXPECT_EQ(json::parse(requests[0].body), expected);
}

TEST_F(AIClients, CloudChatFailures) {
    struct Case {
        Reply reply;
        std::string line;
    };
    const std::vector<Case> cases = {
        {{200, "{\"choices\":[]}"}, "Antwort nicht lesbar: Kein choices[0].message.content."},
        {{200, "{\"choices\":[{\"message\":{\"content\":null}}]}"},
         "Antwort nicht lesbar: Kein choices[0].message.content."},
        {{200, "nope"}, "Antwort nicht lesbar: Kein choices[0].message.content."},
        {{429, "slow down", "text/plain"}, "Server antwortet mit HTTP 429: slow down"},
        {{302, ""}, "Server antwortet mit HTTP 302"}, // a redirect is never followed with the key
    };
    for (const auto& c : cases) {
        FakeServer server([&](const Recorded&) { return c.reply; });
        const CloudProvider provider("OpenRouter", server.root(), "m", kKey, {});
        const std::string line = failureOf([&] { provider.classify(kJpeg, {}, {}); });
        EXPECT_EQ(line, c.line);
        EXPECT_TRUE(line.find(kKey) == std::string::npos);
        // One request per case: neither the 429 nor the 302 may lead to a second call.
        EXPECT_EQ(server.requests().size(), 1u);
    }
}

TEST_F(AIClients, KeyEchoedInAnErrorPageIsBlanked) {
    FakeServer server([](const Recorded& r) {
        return Reply{400, "bad header: " + header(r, "Authorization"), "text/plain"};
    });
    // The two providers reach an error line in three ways: the chat call, the model list of a
    // connection test and, with an empty model name, the list fetched before the chat. The echoed
    // key must come out as *** in all three.
    const CloudProvider fixed("DeepSeek", server.root(), "m", kKey, {});
    const CloudProvider automatic("DeepSeek", server.root("/echo"), "", kKey, {});
    for (const std::string& line :
         {failureOf([&] { fixed.classify(kJpeg, {}, {}); }), failureOf([&] { fixed.testConnection({}); }),
          failureOf([&] { automatic.classify(kJpeg, {}, {}); })}) {
        EXPECT_TRUE(line == "Server antwortet mit HTTP 400: bad header: Bearer ***");
        EXPECT_TRUE(line.find(kKey) == std::string::npos);
    }
}

TEST_F(AIClients, KeyWithLineBreakIsNeverSent) {
    FakeServer server([](const Recorded&) { return Reply{200, modelList({"a"})}; });
    // Sent as it stands, the line break would end the Authorization header and begin a header of
    // its own. The call must fail before anything goes out, hence the empty record below.
    const CloudProvider provider("DeepSeek", server.root(), "m", kKey + "\r\nX-Injected: 1", {});
    const std::string line = failureOf([&] { provider.testConnection({}); });
    EXPECT_EQ(line, "Die Anfrage enth\xC3\xA4lt unzul\xC3\xA4ssige Steuerzeichen und wurde nicht gesendet.");
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(AIClients, PickVisionModel) {
    struct Case {
        std::vector<std::string> candidates;
        std::string data;
        std::string pick; // empty: fails
    };
    // Candidates come first and in their own order, so A wins though B is listed earlier. Next
    // comes the first id that looks like a vision model, Foo-VL-7B before bar-vision, and last the
    // first id of the list. Entries without a string id are passed over, and a list with no usable
    // id is an error.
    const std::vector<Case> cases = {
        {{"A", "B"}, modelList({"B", "x", "A"}), "A"},
        {{"Z"}, modelList({"chat-basic", "Foo-VL-7B", "bar-vision"}), "Foo-VL-7B"},
        {{}, modelList({"alpha", "beta"}), "alpha"},
        {{}, R"({"data":[{"id":1},{"name":"x"},{"id":"gemini-pro"}]})", "gemini-pro"},
        {{"A"}, R"({"data":[]})", ""},
        {{"A"}, "not json", ""},
        {{"A"}, R"({"data":["A"]})", ""},
    };
    for (const auto& c : cases) {
        const std::string line =
            failureOf([&] { EXPECT_EQ(CloudProvider::pickVisionModel(c.data, c.candidates), c.pick); });
        EXPECT_EQ(line, c.pick.empty() ? "Antwort nicht lesbar: Keine Modelle gefunden." : "") << c.data;
    }
    EXPECT_EQ(CloudProvider::modelIDs(modelList({"b", "a"})), (std::vector<std::string>{"b", "a"}));
}

TEST_F(AIClients, ResolverFetchesTheListOncePerRoot) {
    // Changed by the test and read on server threads, hence atomic. It starts at 500 so that the
    // first look at the model list fails.
    std::atomic<int> modelsStatus{500};
    FakeServer server([&](const Recorded& r) {
        if (r.path.ends_with("/models"))
            return Reply{modelsStatus.load(),
                         modelsStatus == 200 ? modelList({"x", "google/gemini-2.0-flash"}) : "down"};
        return Reply{200, chatAnswer("{\"category\":\"people\"}")};
    });
    const CloudProvider provider("OpenRouter", server.root("/resolver"), "", kKey,
                                 {"google/gemini-2.0-flash"});
    auto modelsRequests = [&] {
        int n = 0;
        for (const auto& r : server.requests())
            n += r.path == "/resolver/models" ? 1 : 0;
        return n;
    };

    EXPECT_EQ(failureOf([&] { provider.classify(kJpeg, {}, {}); }), "Server antwortet mit HTTP 500: down");
    modelsStatus = 200;
    EXPECT_EQ(provider.classify(kJpeg, {}, {}).category, ImageCategory(ImageCategory::people));
    EXPECT_EQ(provider.classify(kJpeg, {}, {}).category, ImageCategory(ImageCategory::people));
    EXPECT_EQ(modelsRequests(), 2); // the failure was not remembered, the success was

    const auto requests = server.requests();
    // The record runs: failed list, second list, chat, chat. Index 1 is therefore the list request
    // that succeeded, and back() is a chat request, whose body must name the model chosen from the
    // list.
    EXPECT_TRUE(header(requests[1], "Authorization") == "Bearer " + kKey);
    EXPECT_EQ(json::parse(requests.back().body)["model"], "google/gemini-2.0-flash");
}

TEST_F(AIClients, CloudConnectionTest) {
    struct Case {
        std::string model;
        Reply reply;
        std::string result; // returned line, or the failure's line
    };
    // 401 and 403 are reported as a bad key without the server's text, while 429 keeps the general
    // line. A fixed model need not be in the list to get the success line. An empty one is
    // resolved from the list, where the candidate wins over chat although chat comes first.
    const std::vector<Case> cases = {
        {"m", {401, "bad key"}, "Antwort nicht lesbar: Ung\xC3\xBCltiger API-Schl\xC3\xBCssel (HTTP 401)."},
        {"m", {403, ""}, "Antwort nicht lesbar: Ung\xC3\xBCltiger API-Schl\xC3\xBCssel (HTTP 403)."},
        {"m", {429, "later"}, "Server antwortet mit HTTP 429: later"},
        {"gone-model",
         {200, modelList({"other"})},
         "Verbunden \xE2\x80\x93 Modell \xE2\x80\x9Egone-model\xE2\x80\x9C verf\xC3\xBCgbar."},
        {"",
         {200, modelList({"chat", "qwen/qwen2.5-vl-7b-instruct"})},
         "Verbunden \xE2\x80\x93 automatisches Spar-Modell aktiv: qwen/qwen2.5-vl-7b-instruct."},
        {"", {200, modelList({})}, "Antwort nicht lesbar: Keine Modelle gefunden."},
    };
    for (const auto& c : cases) {
        FakeServer server([&](const Recorded&) { return c.reply; });
        const CloudProvider provider("OpenRouter", server.root("/api/v1"), c.model, kKey,
                                     {"qwen/qwen2.5-vl-7b-instruct"});
        std::string got;
        const std::string failure = failureOf([&] { got = provider.testConnection({}); });
        EXPECT_EQ(failure.empty() ? got : failure, c.result);
        EXPECT_TRUE(got.find(kKey) == std::string::npos && failure.find(kKey) == std::string::npos);
        const auto requests = server.requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].method, "GET");
        EXPECT_EQ(requests[0].path, "/api/v1/models");
        EXPECT_TRUE(header(requests[0], "Authorization") == "Bearer " + kKey);
    }
}

TEST_F(AIClients, CloudRefusesPlainHttpToAnotherHost) {
    // No server is needed: a request that went out would use the proxy from SetUp, and TearDown
    // would count it. Both calls must refuse the address with the same line.
    const CloudProvider provider("DeepSeek", "http://api.deepseek.example", "m", kKey, {});
    const std::string line = failureOf([&] { provider.classify(kJpeg, {}, {}); });
    EXPECT_EQ(line, "Ung\xC3\xBCltige Adresse: http://api.deepseek.example (nur https erlaubt)");
    EXPECT_EQ(failureOf([&] { provider.testConnection({}); }), line);
}
