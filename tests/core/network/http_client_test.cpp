/*
 * Tests postJson, the JSON POST call, against the shared loopback server: what goes on the wire,
 * and how status codes, bad URLs, cancellation, time-outs, cut-short answers and refused
 * connections map to the returned result. Unlike the download functions, postJson keeps the status
 * and body of an error answer and reports distinct error messages for URL, cancel, connect and
 * transfer failures. The last test checks that a proxy named by the environment is used once the
 * fixture's proxy bypass is lifted.
 */
#include "core/network/http_client.h"
#include "tests/core/network/network_test_env.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using core::network::postJson;
using plexo::testing::HttpResponse;
using plexo::testing::ScopedEnv;
using plexo::testing::secondsSince;
using Clock = std::chrono::steady_clock;

class PostJsonTest : public plexo::testing::NetworkTest {};

// A loopback port nobody listens on (bound and released at once).
int closedPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // The zeroed address leaves port 0, so bind lets the kernel pick a free loopback port, which
    // getsockname reads back and ntohs turns into host order.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

TEST_F(PostJsonTest, SendsTheBodyAsJsonAndReturnsTheAnswer) {
    // The route is registered for POST only.
    server_.setRoute("/api/submit.php", HttpResponse::withBody(200, R"({"ok":true})"), "POST");
    // Larger than libcurl's threshold for "Expect: 100-continue", with multi-byte text.
    const std::string body = R"({"msg":")" + std::string(3000, 'x') + "\xE4\xB8\xAD\"}";

    const auto result = postJson(server_.url("/api/submit.php"), body, 30, nullptr);

    EXPECT_TRUE(result.ok);
    EXPECT_EQ(result.status, 200);
    EXPECT_EQ(result.body, R"({"ok":true})");
    EXPECT_EQ(result.error, "");
    EXPECT_EQ(result.extra, "");
    const auto requests = server_.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/api/submit.php");
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
    EXPECT_EQ(requests[0].header("User-Agent"), "plexo/1.0");
    EXPECT_EQ(requests[0].header("Content-Length"), std::to_string(body.size()));
    // No Expect value arrives, so the 3000-byte body is sent without waiting for a 100-continue
    // answer.
    EXPECT_EQ(requests[0].header("Expect"), "");
    // The body must arrive byte for byte, multi-byte text included.
    EXPECT_EQ(requests[0].body, body);
}

TEST_F(PostJsonTest, KeepsTheQueryInTheRequestPath) {
    server_.setRoute("/api/submit.php", HttpResponse::withBody(200, "{}"));
    // The query, including its existing %20 escape, must reach the server unchanged.
    const auto result = postJson(server_.url("/api/submit.php?action=update&v=1.2%203"), "{}", 30, nullptr);
    EXPECT_TRUE(result.ok) << result.error;
    ASSERT_EQ(server_.requestCount(), 1u);
    EXPECT_EQ(server_.requests()[0].target, "/api/submit.php?action=update&v=1.2%203");
}

TEST_F(PostJsonTest, ErrorStatusesFailButKeepTheirBody) {
    // 302 without a Location header is an error here rather than a redirect.
    for (int status : {500, 404, 302}) {
        SCOPED_TRACE(status);
        server_.setRoute("/e", HttpResponse::withBody(status, R"({"error":"boom"})"));
        const auto result = postJson(server_.url("/e"), "{}", 30, nullptr);
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.status, status);
        EXPECT_EQ(result.body, R"({"error":"boom"})");
        // The error is "HTTP " followed by the code, for example "HTTP 500", while status and body
        // keep the server's answer.
        EXPECT_EQ(result.error, "HTTP " + std::to_string(status));
    }
}

TEST_F(PostJsonTest, RejectsBadUrlsWithoutSendingAnything) {
    struct Case {
        std::string url;
        std::string error;
    };
    // Empty text and invalid bytes give one message; unsupported schemes, plain words and a URL
    // without a host give another.
    const std::vector<Case> cases = {
        {"", "URL 无效"},
        {"http://127.0.0.1/\xFF\xFE", "URL 无效"},
        {"ftp://127.0.0.1:" + std::to_string(server_.port()) + "/x", "URL 解析失败"},
        {"file:///etc/hostname", "URL 解析失败"},
        {"no url at all", "URL 解析失败"},
        {"http://", "URL 解析失败"},
    };
    for (const Case& c : cases) {
        const auto result = postJson(c.url, "{}", 30, nullptr);
        EXPECT_FALSE(result.ok) << c.url;
        EXPECT_EQ(result.error, c.error) << c.url;
        EXPECT_EQ(result.status, 0) << c.url;
    }
    // None of the rejected URLs may produce a request.
    EXPECT_EQ(server_.requestCount(), 0u);
}

TEST_F(PostJsonTest, CancelBeforeTheCallSendsNothing) {
    std::atomic<bool> cancel{true};
    const auto result = postJson(server_.url("/api"), "{}", 30, &cancel);
    EXPECT_FALSE(result.ok);
    // A flag already set yields the dedicated cancel message.
    EXPECT_EQ(result.error, "请求已取消");
    EXPECT_EQ(server_.requestCount(), 0u);
}

TEST_F(PostJsonTest, CancelWhileWaitingForTheAnswerEndsPromptly) {
    HttpResponse slow = HttpResponse::withBody(200, "{}");
    slow.delayMs = 10000;
    server_.setRoute("/slow", slow);
    std::atomic<bool> cancel{false};
    // Raises the flag after 300 ms while the server holds its answer for 10 s.
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        cancel = true;
    });
    const auto start = Clock::now();
    const auto result = postJson(server_.url("/slow"), "{}", 30, &cancel);
    // Joined before the checks, since destroying a joinable std::thread calls std::terminate.
    canceller.join();
    EXPECT_EQ(result.error, "请求已取消");
    // Under 3 s shows the wait is interrupted by the flag, not by the 30 s timeout or the 10 s
    // delay.
    EXPECT_LT(secondsSince(start), 3.0);
}

TEST_F(PostJsonTest, ASilentServerFailsAfterAboutTheTimeout) {
    HttpResponse silent = HttpResponse::withBody(200, "{}");
    silent.delayMs = 10000;
    server_.setRoute("/silent", silent);
    // 0 counts as one second rather than "no time-out".
    for (int timeout : {0, 1}) {
        SCOPED_TRACE(timeout);
        const auto start = Clock::now();
        const auto result = postJson(server_.url("/silent"), "{}", timeout, nullptr);
        const double elapsed = secondsSince(start);
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.error, "网络请求失败");
        // Both 0 and 1 must end after about one second.
        EXPECT_GE(elapsed, 0.9);
        EXPECT_LT(elapsed, 4.0);
    }
}

TEST_F(PostJsonTest, AnAnswerCutShortIsAFailure) {
    HttpResponse cut = HttpResponse::withBody(200, R"({"ok":tr)");
    cut.length = plexo::testing::BodyLength::Declared;
    // 100 bytes announced while only 8 are sent.
    cut.declaredLength = 100;
    server_.setRoute("/cut", cut);
    const auto result = postJson(server_.url("/cut"), "{}", 30, nullptr);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error, "网络请求失败");
    // The status and the partial body are still reported alongside the failure.
    EXPECT_EQ(result.status, 200);
    EXPECT_EQ(result.body, R"({"ok":tr)");
}

TEST_F(PostJsonTest, NobodyListeningIsAConnectFailure) {
    const auto result = postJson("http://127.0.0.1:" + std::to_string(closedPort()) + "/api", "{}", 30, nullptr);
    EXPECT_FALSE(result.ok);
    // A refused connection has its own message and no status.
    EXPECT_EQ(result.error, "无法连接服务器");
    EXPECT_EQ(result.status, 0);
}

TEST_F(PostJsonTest, GoesThroughTheProxyNamedByTheEnvironment) {
    // The fixture sets no_proxy and NO_PROXY to "*", which would bypass any proxy; unsetting both
    // for this test lets http_proxy take effect.
    ScopedEnv noProxy("no_proxy", std::nullopt);
    ScopedEnv noProxyUpper("NO_PROXY", std::nullopt);
    ScopedEnv proxy("http_proxy", server_.baseUrl());
    // The host does not exist: only the proxy can answer.
    server_.setRoute("http://feedback.plexo.invalid/api/submit.php", HttpResponse::withBody(200, "{}"));
    const auto result = postJson("http://feedback.plexo.invalid/api/submit.php", "{}", 30, nullptr);
    EXPECT_TRUE(result.ok) << result.error;
    ASSERT_EQ(server_.requestCount(), 1u);
    // An absolute-form target proves the request went through the proxy.
    EXPECT_EQ(server_.requests()[0].target, "http://feedback.plexo.invalid/api/submit.php");
}

}  // namespace
