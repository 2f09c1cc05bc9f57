#pragma once
// A real HTTP server on 127.0.0.1 for tests: a child process running http_test_server.py (Python's
// standard library) on a free port, scripted by the test through a pipe.
//
//   plexo::testing::HttpServer server;                        // or HttpServer(HttpServerKind::Tls)
//   server.setRoute("/data", HttpResponse::withBody(200, "hello"));
//   ... request server.url("/data?x=1") with the code under test ...
//   EXPECT_EQ(server.requests().at(0).target, "/data?x=1");
//
// Unrouted targets answer 404 "not found". A response can be held at a named gate until the test
// releases it, to observe or cancel a request in flight without sleeping. The TLS variant generates a fresh self-signed
// certificate for 127.0.0.1 with the `openssl` command; certificateFile() is that certificate,
// for the client to trust. Every call throws std::runtime_error when the server cannot be
// started or stops answering. The child is ended by the destructor (and by itself when the
// test process dies, since its command pipe closes).

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace plexo::testing {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// How the answer announces the length of its body.
enum class BodyLength {
    Exact,     // Content-Length of the real body
    Omitted,   // no length; the body ends when the connection closes
    Declared,  // HttpResponse::declaredLength, whatever is sent; then the connection closes
};

struct HttpResponse {
    int status = 200;
    HeaderList headers;                 // sent after the status line (the server adds Date, Server)
    std::string body;
    std::filesystem::path bodyFile;     // when set, sent instead of `body` (large bodies)
    int delayMs = 0;                    // pause before the status line
    std::size_t chunkSize = 0;          // > 0: the body goes out in pieces of this size ...
    int chunkDelayMs = 0;               // ... with this pause after each piece
    BodyLength length = BodyLength::Exact;
    std::uint64_t declaredLength = 0;
    // When set, the answer waits at this gate until releaseGate(gate): before the status line, or
    // with gateAfterBytes after that many bytes of `body` (not with bodyFile).
    std::string gate;
    std::optional<std::size_t> gateAfterBytes;

    static HttpResponse withBody(int status, std::string body, HeaderList headers = {});
};

struct RecordedRequest {
    std::string method;
    std::string target;  // path with query, as sent
    HeaderList headers;  // in the order received
    std::string body;

    // Value of the first header named `name` (ASCII case-insensitive); empty when absent.
    std::string header(std::string_view name) const;
    std::string path() const;  // target without the query
};

enum class HttpServerKind { Plain, Tls };

class HttpServer {
public:
    explicit HttpServer(HttpServerKind kind = HttpServerKind::Plain);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;  // owns a child process and its pipes
    HttpServer& operator=(const HttpServer&) = delete;

    std::uint16_t port() const { return port_; }
    // "http://127.0.0.1:<port>" or "https://..." for the TLS variant.
    std::string baseUrl() const;
    // baseUrl() + target; target starts with "/".
    std::string url(std::string_view target) const;
    // TLS variant: the server's self-signed certificate (PEM). Empty for a plain server.
    const std::filesystem::path& certificateFile() const { return certificate_; }

    // Answers requests for `key` with `response`. `key` is a target with query ("/a?b=1"), which
    // wins, or a bare path matching any query. `method` empty means any method.
    void setRoute(std::string_view key, const HttpResponse& response, std::string_view method = {});
    // The requests take the responses in order; the last one repeats.
    void setRouteSequence(std::string_view key, const std::vector<HttpResponse>& responses,
                          std::string_view method = {});

    // Opens `gate`: held answers go on, later ones pass at once.
    void releaseGate(std::string_view gate);
    // Blocks until `count` answers in total have reached `gate` (throws after 15 s).
    void waitAtGate(std::string_view gate, std::size_t count = 1);

    // Every request received so far (recorded before it is answered), oldest first.
    std::vector<RecordedRequest> requests();
    std::size_t requestCount() { return requests().size(); }
    void clearRequests();

private:
    void start(const std::vector<std::string>& arguments);
    void send(const std::string& line);
    std::string readLine();
    void expectOk();
    void stop();

    HttpServerKind kind_;
    std::filesystem::path workDir_;      // certificate and key of the TLS variant
    std::filesystem::path certificate_;
    pid_t child_ = -1;
    int toChild_ = -1;
    int fromChild_ = -1;
    std::string pending_;                // bytes read from the child beyond the last line
    std::uint16_t port_ = 0;
    std::mutex mutex_;                   // one command at a time on the pipe
};

}  // namespace plexo::testing
