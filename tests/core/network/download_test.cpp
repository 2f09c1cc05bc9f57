/*
 * Exercises the file download and text fetch functions against a loopback HTTP server from the
 * shared network fixture, checking both the returned result and what lands on disk. Each
 * DownloadTest works in a fresh downloads folder inside the fixture's temporary directory, and
 * most checks end by listing that folder, so a leftover temporary or partial file fails the test.
 * Responses are scripted per route, including chunk sizes, delays and declared lengths, which lets
 * progress, cancellation, stall time-outs and short bodies be driven deterministically.
 * FetchTextTest instead watches the network cache folder under the redirected temporary directory,
 * which text fetches must leave empty.
 */
#include "core/network/download.h"
#include "core/network/network_cache.h"
#include "tests/core/network/network_test_env.h"

#include <signal.h>
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>

namespace {

using core::network::download;
using core::network::downloadToFile;
using core::network::downloadWithResult;
using core::network::fetchText;
using core::network::getText;
using plexo::testing::BodyLength;
using plexo::testing::entriesOf;
using plexo::testing::HttpResponse;
using plexo::testing::readFile;
using plexo::testing::writeFile;
using plexo::testing::secondsSince;
using Clock = std::chrono::steady_clock;

// Seeds the generator with the size, so a given size always yields the same bytes; each 64-bit
// draw is truncated to a char. Non-repeating content makes a truncated or reordered body fail the
// comparison with readFile.
std::string randomBytes(size_t size) {
    std::mt19937_64 random(size);
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    return bytes;
}

// dir_ and dest_ are initialised before the constructor body runs, so create_directory sees the
// final path; the base fixture's temporary directory, proxy variables and server are already set
// up by then.
class DownloadTest : public plexo::testing::NetworkTest {
protected:
    DownloadTest() { std::filesystem::create_directory(dir_); }
    const std::filesystem::path dir_ = temp_ / "downloads";
    // Tests that succeed expect this to be the only entry in dir_, so any temporary name the
    // download writes through must be gone afterwards.
    const std::filesystem::path dest_ = dir_ / "mod.zip.part";
};

TEST_F(DownloadTest, SavesTheBodyAndKeepsTheResponseHeaders) {
    // 1 << 20 is 1,048,576 bytes of random content.
    const std::string body = randomBytes(1 << 20);
    server_.setRoute("/files/mod", HttpResponse::withBody(200, body, {{"Content-Disposition", "attachment; filename=\"a b.zip\""}}));

    // downloadWithResult takes the timeout before the progress callback and cancel flag, whereas
    // download and downloadToFile take the header lines first and then the timeout.
    const auto result = downloadWithResult(server_.url("/files/mod"), dest_, 120, {}, nullptr);

    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(result.status, 200);
    EXPECT_EQ(result.error, "");
    EXPECT_EQ(readFile(dest_), body);
    EXPECT_EQ(entriesOf(dir_), std::vector<std::string>{"mod.zip.part"});  // no temporary left over
    // extra carries the raw response header block, status line first with CRLF line ends, so a
    // caller can read headers such as Content-Disposition itself.
    EXPECT_TRUE(result.extra.starts_with("HTTP/1.1 200")) << result.extra;
    EXPECT_NE(result.extra.find("Content-Disposition: attachment; filename=\"a b.zip\"\r\n"), std::string::npos);
    const auto request = server_.requests().at(0);
    EXPECT_EQ(request.method, "GET");
    // Every request must carry the fixed user agent even though no header lines were passed.
    EXPECT_EQ(request.header("User-Agent"), "plexo/1.0");
}

TEST_F(DownloadTest, SendsHeaderLinesInOrderAndEscapesTheUrl) {
    server_.setRoute("/q", HttpResponse::withBody(200, "x"));
    // Header lines are whole "Name: value" strings; the URL mixes a raw space, raw multi-byte
    // bytes and an existing %20 escape.
    ASSERT_TRUE(download(server_.url("/q?name=a b\xE4\xB8\xAD&tag=%20"), dest_, {"X-Sort-Order: desc", "X-Second: 2"}, 30, nullptr));
    const auto request = server_.requests().at(0);
    // Only the raw bytes are percent-encoded; the existing %20 in tag passes through unchanged
    // instead of becoming %2520.
    EXPECT_EQ(request.target, "/q?name=a%20b%E4%B8%AD&tag=%20");
    EXPECT_EQ(request.header("X-Sort-Order"), "desc");
    std::vector<std::string> ours;
    for (const auto& [name, value] : request.headers) {
        if (name.starts_with("X-")) ours.push_back(name);
    }
    // Collecting the X- names in arrival order checks that the caller's header lines are sent in
    // the order given.
    EXPECT_EQ(ours, (std::vector<std::string>{"X-Sort-Order", "X-Second"}));
}

TEST_F(DownloadTest, ErrorStatusesFailAndSaveNothing) {
    // The 302 route has no Location header, so it must be treated as an error status rather than
    // followed.
    for (int status : {404, 500, 403, 302}) {
        SCOPED_TRACE(status);
        server_.setRoute("/missing", HttpResponse::withBody(status, "<html>error page</html>"));
        const auto result = downloadWithResult(server_.url("/missing"), dest_, 120, {}, nullptr);
        EXPECT_FALSE(result.ok);
        // On failure status is reported as 0 even though the server answered with a code, and
        // error is the fixed download failure message.
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.error, "下载失败");
        // Not even an empty destination file may be created.
        EXPECT_EQ(entriesOf(dir_), std::vector<std::string>{});

        // A failed download leaves an existing destination as it was.
        writeFile(dir_ / "kept", "old content");
        // downloadToFile onto an existing file: the failure must not truncate or replace it.
        EXPECT_FALSE(downloadToFile(server_.url("/missing"), dir_ / "kept", {}, 30, nullptr));
        EXPECT_EQ(readFile(dir_ / "kept"), "old content");
        EXPECT_EQ(entriesOf(dir_), std::vector<std::string>{"kept"});
        // Removed so the next status starts from an empty folder, which the check near the top of
        // the loop needs.
        std::filesystem::remove(dir_ / "kept");
    }
}

TEST_F(DownloadTest, FollowsRedirectsAndReportsTheFinalHeaders) {
    // Location is a relative path, resolved against the original server.
    server_.setRoute("/old", HttpResponse::withBody(302, "moved", {{"Location", "/new"}, {"X-Hop", "first"}}));
    server_.setRoute("/new", HttpResponse::withBody(200, "content", {{"X-Final", "yes"}}));
    const auto result = downloadWithResult(server_.url("/old"), dest_, 120, {}, nullptr);
    ASSERT_TRUE(result.ok);
    EXPECT_EQ(readFile(dest_), "content");
    EXPECT_TRUE(result.extra.starts_with("HTTP/1.1 200")) << result.extra;
    EXPECT_NE(result.extra.find("X-Final: yes"), std::string::npos);
    // extra holds only the final response's headers; those of the 302 hop must not be merged in.
    EXPECT_EQ(result.extra.find("X-Hop"), std::string::npos);

    // Only http and https are ever fetched, also through a redirect.
    server_.setRoute("/to-file", HttpResponse::withBody(302, "", {{"Location", "file:///etc/hostname"}}));
    EXPECT_FALSE(downloadToFile(server_.url("/to-file"), dest_, {}, 30, nullptr));
    EXPECT_FALSE(downloadToFile("file:///etc/hostname", dest_, {}, 30, nullptr));
    // The ftp scheme is refused even though the URL points at the live loopback server's port.
    EXPECT_FALSE(downloadToFile("ftp://127.0.0.1:" + std::to_string(server_.port()) + "/x", dest_, {}, 30, nullptr));
}

TEST_F(DownloadTest, ProgressIsMonotonicWithTheAnnouncedTotal) {
    const std::string body = randomBytes(3 << 20);
    struct Case {
        BodyLength length;
        std::uint64_t expectedTotal;
    };
    // With Exact the server sends Content-Length, so every callback must report the full size as
    // total; with Omitted there is no length and total stays 0 on every call.
    for (const Case c : {Case{BodyLength::Exact, body.size()}, Case{BodyLength::Omitted, 0}}) {
        HttpResponse response = HttpResponse::withBody(200, body);
        response.length = c.length;
        // 256 KiB chunks split the 3,145,728-byte body into 12 pieces (3,145,728 / 262,144),
        // giving several progress calls.
        response.chunkSize = 256 * 1024;
        server_.setRoute("/big", response);
        std::vector<std::pair<std::uint64_t, std::uint64_t>> calls;
        const auto result = downloadWithResult(
            server_.url("/big"), dest_, 120, [&](std::uint64_t got, std::uint64_t total) { calls.emplace_back(got, total); }, nullptr);
        ASSERT_TRUE(result.ok);
        ASSERT_FALSE(calls.empty());
        for (size_t i = 0; i < calls.size(); ++i) {
            EXPECT_EQ(calls[i].second, c.expectedTotal);
            if (i > 0) {
                // Strictly increasing: a callback repeating the same byte count fails here.
                EXPECT_GT(calls[i].first, calls[i - 1].first);
            }
        }
        // The last call must report the whole body.
        EXPECT_EQ(calls.back().first, body.size());
        EXPECT_EQ(readFile(dest_), body);
    }
}

TEST_F(DownloadTest, CancelDuringASlowDownloadLeavesNoFile) {
    HttpResponse slow = HttpResponse::withBody(200, randomBytes(64 * 1024));
    slow.chunkSize = 1024;
    slow.chunkDelayMs = 100;  // over six seconds for the whole body
    server_.setRoute("/slow", slow);
    writeFile(dest_, "stale");  // the result's destination is deleted on failure
    std::atomic<bool> cancel{false};
    const auto start = Clock::now();
    const auto result = downloadWithResult(
        server_.url("/slow"), dest_, 120, [&](std::uint64_t got, std::uint64_t) {
            // The flag is raised from inside the progress callback once four 1 KiB chunks have
            // arrived, roughly 0.4 s into the transfer.
            if (got >= 4096) cancel = true;
        },
        &cancel);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error, "下载失败");
    // Under 3 s, far below the 6.4 s the whole body needs (64 chunks of 100 ms), shows the flag is
    // polled during the transfer and not only at the end.
    EXPECT_LT(secondsSince(start), 3.0);
    // The stale destination written before the call is gone too, leaving the folder empty.
    EXPECT_EQ(entriesOf(dir_), std::vector<std::string>{});
}

TEST_F(DownloadTest, CancelBeforeTheCallSendsNothing) {
    std::atomic<bool> cancel{true};
    std::string text = "previous";
    // Each entry point checks the flag before sending; fetchText also clears its output string on
    // failure.
    EXPECT_FALSE(download(server_.url("/x"), dest_, {}, 30, &cancel));
    EXPECT_FALSE(downloadWithResult(server_.url("/x"), dest_, 30, {}, &cancel).ok);
    EXPECT_FALSE(fetchText(server_.url("/x"), {}, 30, text, &cancel));
    EXPECT_EQ(text, "");
    // No request may reach the server at all.
    EXPECT_EQ(server_.requestCount(), 0u);
    EXPECT_EQ(entriesOf(dir_), std::vector<std::string>{});
}

TEST_F(DownloadTest, StallsLongerThanTheTimeoutFail) {
    HttpResponse silent = HttpResponse::withBody(200, "late");
    // The silent response waits 10 s before sending anything; the stalled one sends a first 1 KiB
    // piece and then waits 10 s.
    silent.delayMs = 10000;
    HttpResponse stalled = HttpResponse::withBody(200, randomBytes(4096));
    stalled.chunkSize = 1024;
    stalled.chunkDelayMs = 10000;  // one piece, then silence
    for (const HttpResponse& response : {silent, stalled}) {
        server_.setRoute("/stall", response);
        const auto start = Clock::now();
        // A one-second timeout, so the wait must end long before either 10 s delay.
        EXPECT_FALSE(downloadToFile(server_.url("/stall"), dest_, {}, 1, nullptr));
        const double elapsed = secondsSince(start);
        // Between 0.9 and 4 s: the time-out must apply both to a server that never starts
        // answering and to a stall in the middle of the body.
        EXPECT_GE(elapsed, 0.9);
        EXPECT_LT(elapsed, 4.0);
        EXPECT_EQ(entriesOf(dir_), std::vector<std::string>{});
    }
}

TEST_F(DownloadTest, ABodyShorterThanAnnouncedFails) {
    HttpResponse cut = HttpResponse::withBody(200, randomBytes(1024));
    // Content-Length announces 4096 bytes while only 1024 are sent, so the transfer ends short.
    cut.length = BodyLength::Declared;
    cut.declaredLength = 4096;
    server_.setRoute("/cut", cut);
    EXPECT_FALSE(downloadWithResult(server_.url("/cut"), dest_, 30, {}, nullptr).ok);
    // The partial 1024 bytes must not be kept.
    EXPECT_EQ(entriesOf(dir_), std::vector<std::string>{});
}

TEST_F(DownloadTest, AFailedWriteKeepsTheOldFile) {
    // A file-size limit makes write() fail with EFBIG like a full disk would, also for root.
    server_.setRoute("/big", HttpResponse::withBody(200, randomBytes(1 << 20)));
    writeFile(dest_, "old content");
    // The current limit is saved so it can be restored once the download returns.
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    // Ignoring SIGXFSZ first is required: with the default action, exceeding the file-size limit
    // would kill the test process instead of making write() fail.
    auto previousHandler = ::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = old;
    // A 64 KiB soft limit, far below the 1 MiB body, so writing fails partway through.
    limited.rlim_cur = 64 * 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    // The limit and handler are restored right after the call, before the expectations, so the
    // test's own reads and later writes are not limited.
    const bool ok = downloadToFile(server_.url("/big"), dest_, {}, 30, nullptr);
    ::setrlimit(RLIMIT_FSIZE, &old);
    ::signal(SIGXFSZ, previousHandler);

    EXPECT_FALSE(ok);
    EXPECT_EQ(readFile(dest_), "old content");
    // No temporary sibling may remain beside the untouched destination.
    EXPECT_EQ(entriesOf(dir_), std::vector<std::string>{"mod.zip.part"});
}

TEST_F(DownloadTest, RefusesRequestsThatCannotBeSentSafely) {
    server_.setRoute("/x", HttpResponse::withBody(200, "x"));
    // A CRLF inside a header line would add a second header, so the whole request must be refused.
    EXPECT_FALSE(download(server_.url("/x"), dest_, {"X-A: 1\r\nX-Injected: 2"}, 30, nullptr));
    // The parent folder does not exist.
    EXPECT_FALSE(download(server_.url("/x"), dir_ / "no-such-folder" / "f", {}, 30, nullptr));
    // An empty destination path.
    EXPECT_FALSE(download(server_.url("/x"), {}, {}, 30, nullptr));
    // A raw 0xFF byte in the path.
    EXPECT_FALSE(download(server_.url("/x\xFF"), dest_, {}, 30, nullptr));
    // Each refusal must happen before anything is sent.
    EXPECT_EQ(server_.requestCount(), 0u);
}

class FetchTextTest : public plexo::testing::NetworkTest {
protected:
    // The fixture points TMPDIR at temp_, so the cache folder of the network code lands here.
    std::filesystem::path cacheDir() const { return temp_ / std::string(core::network::kNetworkCacheFolder); }
};

TEST_F(FetchTextTest, ReturnsTheTextAndLeavesNoFile) {
    server_.setRoute("/mods/api.php", HttpResponse::withBody(200, R"({"data":[]})"));
    std::string text;
    ASSERT_TRUE(fetchText(server_.url("/mods/api.php?action=query&page=1"), {"X-Sort-Order: desc"}, 30, text, nullptr));
    EXPECT_EQ(text, R"({"data":[]})");
    // The fetch creates the cache folder but must leave no file in it.
    EXPECT_TRUE(std::filesystem::is_directory(cacheDir()));
    EXPECT_EQ(entriesOf(cacheDir()), std::vector<std::string>{});

    const auto result = getText(server_.url("/mods/api.php"), {}, 30, nullptr);
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(result.status, 200);
    EXPECT_EQ(result.body, R"({"data":[]})");
    // Unlike downloadWithResult, getText leaves extra empty and returns the body in memory.
    EXPECT_EQ(result.extra, "");
}

TEST_F(FetchTextTest, EmptyDocumentsAndErrorsFail) {
    // An empty 200 answer counts as a failure, the same as a 404.
    server_.setRoute("/empty", HttpResponse::withBody(200, ""));
    server_.setRoute("/gone", HttpResponse::withBody(404, R"({"error":"gone"})"));
    for (const char* target : {"/empty", "/gone"}) {
        SCOPED_TRACE(target);
        std::string text = "previous";
        EXPECT_FALSE(fetchText(server_.url(target), {}, 30, text, nullptr));
        EXPECT_EQ(text, "");
        const auto result = getText(server_.url(target), {}, 30, nullptr);
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.body, "");
        // Both cases give status 0, an empty body and the fixed network request failure message.
        EXPECT_EQ(result.error, "网络请求失败");
        EXPECT_EQ(entriesOf(cacheDir()), std::vector<std::string>{});
    }
}

}  // namespace
