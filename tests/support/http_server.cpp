/*
 * Runs a Python HTTP server as a child process and scripts it over two pipes. The constructor
 * builds the command line, and for TLS it first makes a key and certificate with `openssl`.
 * `start` spawns the child with its stdin and stdout on the pipes and reads the "PORT n" greeting.
 * Each command is one JSON line written under `mutex_`, answered by "OK" or by "REQ" lines ending
 * in "END". Byte fields travel hex-encoded both ways, so newlines, spaces and NULs survive the
 * line protocol. `stop` closes the command pipe, waits for the child, kills it if needed, and
 * removes the TLS folder.
 */
#include "tests/support/http_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "core/util/ascii.h"

// Passed to `posix_spawnp` so that children inherit the test's environment.
extern char** environ;

namespace plexo::testing {
namespace {

// How long `readLine` waits for output from the child before giving up with "no reply".
constexpr int kReplyTimeoutMs = 20000;

// Writes two lowercase digits per byte, high nibble first, so "\n" (0x0A) becomes "0a"; empty
// input gives an empty string.
std::string hex(std::string_view bytes) {
    constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        out.push_back(kDigits[c >> 4]);
        out.push_back(kDigits[c & 0x0F]);
    }
    return out;
}

int hexDigit(char c) {
    const int value = core::util::asciiHexValue(c);
    if (value < 0) throw std::runtime_error("http test server: bad hex digit in reply");
    return value;
}

// A lone "-" means an empty field: `requests` splits its reply on whitespace, so an empty token
// could not be sent. For example "6869" gives "hi", and an odd length throws.
std::string unhex(std::string_view text) {
    if (text == "-") return {};
    if (text.size() % 2 != 0) throw std::runtime_error("http test server: odd hex field in reply");
    std::string out;
    out.reserve(text.size() / 2);
    for (size_t i = 0; i < text.size(); i += 2) out.push_back(static_cast<char>(hexDigit(text[i]) * 16 + hexDigit(text[i + 1])));
    return out;
}

// Splits on CRLF, and a last line without CRLF is still taken. Lines without a colon, such as a
// blank one, are skipped. Leading spaces of the value are dropped but trailing ones are kept, and
// the name stays as received.
HeaderList parseHeaderBlock(std::string_view block) {
    HeaderList headers;
    while (!block.empty()) {
        const size_t end = block.find("\r\n");
        const std::string_view line = block.substr(0, end);
        block = end == std::string_view::npos ? std::string_view() : block.substr(end + 2);
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        std::string_view value = line.substr(colon + 1);
        while (value.starts_with(' ')) value.remove_prefix(1);
        headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    }
    return headers;
}

// All strings are hex, so no JSON escaping is needed. An unset `gateAfterBytes` is sent as -1, and
// the length mode as a word.
std::string responseJson(const HttpResponse& r) {
    std::ostringstream out;
    out << "{\"status\":" << r.status << ",\"headers\":[";
    for (size_t i = 0; i < r.headers.size(); ++i) {
        out << (i ? "," : "") << "[\"" << hex(r.headers[i].first) << "\",\"" << hex(r.headers[i].second) << "\"]";
    }
    out << "],\"body\":\"" << hex(r.body) << "\",\"file\":\"" << hex(r.bodyFile.native()) << "\""
        << ",\"delay_ms\":" << r.delayMs << ",\"chunk_size\":" << r.chunkSize << ",\"chunk_delay_ms\":" << r.chunkDelayMs
        << ",\"length\":\""
        << (r.length == BodyLength::Exact ? "exact" : r.length == BodyLength::Omitted ? "omitted" : "declared")
        << "\",\"declared_length\":" << r.declaredLength << ",\"gate\":\"" << hex(r.gate) << "\""
        << ",\"gate_after\":" << (r.gateAfterBytes ? static_cast<long long>(*r.gateAfterBytes) : -1LL) << "}";
    return out.str();
}

// Runs argv[0] (looked up on PATH) and waits for it; its output is discarded. Returns the exit status, -1 when it could not run.
int runAndWait(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string pythonInterpreter() {
    // The distribution's interpreter first; a python3 earlier on PATH may be a slow version-manager shim.
    if (::access("/usr/bin/python3", X_OK) == 0) return "/usr/bin/python3";
    // A bare name, which `posix_spawnp` in `start` resolves on PATH.
    return "python3";
}

}  // namespace

// All other fields keep their defaults: exact length, no delay, no gate.
HttpResponse HttpResponse::withBody(int status, std::string body, HeaderList headers) {
    HttpResponse response;
    response.status = status;
    response.body = std::move(body);
    response.headers = std::move(headers);
    return response;
}

std::string RecordedRequest::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (core::util::asciiEqualsIgnoringCase(key, name)) return value;
    }
    return {};
}

// Takes everything before the first '?', for example "/a?b=1" gives "/a". A target without '?' is
// returned whole, since `find` gives npos.
std::string RecordedRequest::path() const { return target.substr(0, target.find('?')); }

HttpServer::HttpServer(HttpServerKind kind) : kind_(kind) {
    // The call is process-wide and made only once, however many servers a test creates.
    static std::once_flag ignorePipeSignal;
    // A child that died must show up as a failed write, not end the test program.
    std::call_once(ignorePipeSignal, [] { ::signal(SIGPIPE, SIG_IGN); });

    // Python's `-I` runs in isolated mode, ignoring PYTHON* variables and the user's
    // site-packages.
    std::vector<std::string> arguments{pythonInterpreter(), "-I", PLEXO_HTTP_TEST_SERVER_SCRIPT};
    if (kind_ == HttpServerKind::Tls) {
        std::string pattern = (std::filesystem::temp_directory_path() / "plexo-tls-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("http test server: mkdtemp failed");
        // This is set before `openssl` runs, so a later failure in `start` still lets `stop`
        // remove the folder.
        workDir_ = pattern;
        certificate_ = workDir_ / "cert.pem";
        const std::filesystem::path key = workDir_ / "key.pem";
        const int rc = runAndWait({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                                   "-nodes", "-keyout", key.string(), "-out", certificate_.string(), "-days", "2",
                                   "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost"});
        if (rc != 0) {
            std::error_code ignored;
            std::filesystem::remove_all(workDir_, ignored);
            throw std::runtime_error("http test server: openssl could not create a certificate");
        }
        arguments.insert(arguments.end(), {"--cert", certificate_.string(), "--key", key.string()});
    }
    // The destructor does not run when a constructor throws, so a child already spawned, or the
    // TLS folder, is cleaned up here before rethrowing.
    try {
        start(arguments);
    } catch (...) {
        stop();
        throw;
    }
}

HttpServer::~HttpServer() { stop(); }

void HttpServer::start(const std::vector<std::string>& arguments) {
    int input[2];
    int output[2];
    // O_CLOEXEC keeps the parent's pipe ends out of the child. Only the dup2 copies on stdin and
    // stdout survive exec. Otherwise the child would hold its own input's write end and never see
    // end of input when `stop` closes `toChild_`.
    if (::pipe2(input, O_CLOEXEC) != 0) throw std::runtime_error("http test server: pipe failed");
    if (::pipe2(output, O_CLOEXEC) != 0) {
        ::close(input[0]);
        ::close(input[1]);
        throw std::runtime_error("http test server: pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    std::vector<char*> args;
    for (const std::string& a : arguments) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const int rc = posix_spawnp(&child_, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(input[0]);
    ::close(output[1]);
    toChild_ = input[1];
    fromChild_ = output[0];
    // `child_` is reset so that `stop` does not wait for a process that never started. The pipe
    // descriptors are already stored, so `stop` closes them.
    if (rc != 0) {
        child_ = -1;
        throw std::runtime_error("http test server: cannot start " + arguments[0]);
    }
    const std::string line = readLine();
    if (!line.starts_with("PORT ")) throw std::runtime_error("http test server: unexpected greeting '" + line + "'");
    // A greeting of "PORT 8080" gives 8080. A non-numeric tail makes `std::stoi` throw, which the
    // constructor's catch handles like any other failure.
    port_ = static_cast<std::uint16_t>(std::stoi(line.substr(5)));
}

// Every handle is reset after release, so calling this twice is harmless. Polling 300 times every
// 10 ms gives the child about 3 s to exit before SIGKILL, and `waitpid` reaps it in both cases.
void HttpServer::stop() {
    if (toChild_ >= 0) ::close(toChild_);  // end of input makes the server exit
    toChild_ = -1;
    if (child_ > 0) {
        int status = 0;
        bool exited = false;
        for (int i = 0; i < 300 && !exited; ++i) {
            exited = ::waitpid(child_, &status, WNOHANG) == child_;
            if (!exited) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (!exited) {
            ::kill(child_, SIGKILL);
            ::waitpid(child_, &status, 0);
        }
        child_ = -1;
    }
    if (fromChild_ >= 0) ::close(fromChild_);
    fromChild_ = -1;
    if (!workDir_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(workDir_, ignored);
    }
}

std::string HttpServer::baseUrl() const {
    return std::string(kind_ == HttpServerKind::Tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

std::string HttpServer::url(std::string_view target) const { return baseUrl() + std::string(target); }

// Loops over partial writes and retries on EINTR. Because SIGPIPE is ignored, a dead child shows
// up as EPIPE here and becomes an exception.
void HttpServer::send(const std::string& line) {
    std::string_view rest = line;
    while (!rest.empty()) {
        const ssize_t n = ::write(toChild_, rest.data(), rest.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw std::runtime_error("http test server: command pipe closed");
        rest.remove_prefix(static_cast<size_t>(n));
    }
}

// Keeps bytes beyond the first newline in `pending_`, since one read can hold several lines or
// half of one. The returned line has no '\n'. A timeout or poll error throws "no reply", and end
// of file throws "exited".
std::string HttpServer::readLine() {
    for (;;) {
        const size_t end = pending_.find('\n');
        if (end != std::string::npos) {
            std::string line = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            return line;
        }
        pollfd pfd{fromChild_, POLLIN, 0};
        const int ready = ::poll(&pfd, 1, kReplyTimeoutMs);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) throw std::runtime_error("http test server: no reply");
        char buffer[65536];
        const ssize_t n = ::read(fromChild_, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw std::runtime_error("http test server: exited");
        pending_.append(buffer, static_cast<size_t>(n));
    }
}

void HttpServer::expectOk() {
    const std::string reply = readLine();
    if (reply != "OK") throw std::runtime_error("http test server: command refused: " + reply);
}

void HttpServer::setRoute(std::string_view key, const HttpResponse& response, std::string_view method) {
    setRouteSequence(key, {response}, method);
}

// The mutex is held across the write and its "OK", so the replies of callers on other threads
// cannot be swapped. An empty method hex-encodes to "", meaning any method.
void HttpServer::setRouteSequence(std::string_view key, const std::vector<HttpResponse>& responses,
                                  std::string_view method) {
    if (responses.empty()) throw std::invalid_argument("http test server: a route needs a response");
    std::string line = "{\"cmd\":\"route\",\"key\":\"" + hex(key) + "\",\"method\":\"" + hex(method) + "\",\"responses\":[";
    for (size_t i = 0; i < responses.size(); ++i) {
        if (i > 0) line += ',';
        line += responseJson(responses[i]);
    }
    line += "]}\n";
    std::lock_guard lock(mutex_);
    send(line);
    expectOk();
}

std::vector<RecordedRequest> HttpServer::requests() {
    std::lock_guard lock(mutex_);
    send("{\"cmd\":\"requests\"}\n");
    std::vector<RecordedRequest> result;
    // Each line is "REQ method target headers body" with hex or "-" fields, and "END" closes the
    // list. A missing field stays empty, which `unhex` turns into an empty string.
    for (std::string line = readLine(); line != "END"; line = readLine()) {
        std::istringstream fields(line);
        std::string tag, method, target, headers, body;
        fields >> tag >> method >> target >> headers >> body;
        if (tag != "REQ") throw std::runtime_error("http test server: unexpected reply '" + line + "'");
        RecordedRequest request;
        request.method = unhex(method);
        request.target = unhex(target);
        request.headers = parseHeaderBlock(unhex(headers));
        request.body = unhex(body);
        result.push_back(std::move(request));
    }
    return result;
}

void HttpServer::releaseGate(std::string_view gate) {
    std::lock_guard lock(mutex_);
    send("{\"cmd\":\"release\",\"gate\":\"" + hex(gate) + "\"}\n");
    expectOk();
}

// The wait happens in the child, so the pipe, and with it every other command, is blocked until it
// answers. The 20 s read timeout applies to that answer.
void HttpServer::waitAtGate(std::string_view gate, std::size_t count) {
    std::lock_guard lock(mutex_);
    send("{\"cmd\":\"wait\",\"gate\":\"" + hex(gate) + "\",\"count\":" + std::to_string(count) + "}\n");
    expectOk();
}

void HttpServer::clearRequests() {
    std::lock_guard lock(mutex_);
    send("{\"cmd\":\"clear\"}\n");
    expectOk();
}

}  // namespace plexo::testing
