// The network layer on a machine without libcurl: the library is opened on first use, so its
// absence must surface as a failed operation with a reason, never as a crash or a success.

#include "core/network/curl_library_for_tests.h"
#include "core/network/download.h"
#include "core/network/http_client.h"
#include "tests/core/network/network_test_env.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using core::network::HttpResult;
using plexo::testing::entriesOf;
using plexo::testing::HttpResponse;
using plexo::testing::readFile;
using plexo::testing::writeFile;

constexpr const char* kMissingLibrary = "libplexo-absent-curl.so.4";

class WithoutCurlTest : public plexo::testing::NetworkTest {
protected:
    // Before any test of the program could load the real library.
    static void SetUpTestSuite() { ASSERT_TRUE(core::network::testing::setCurlLibraryNameForTests(kMissingLibrary)); }

    WithoutCurlTest() {
        std::filesystem::create_directory(dir_);
        writeFile(kept_, "old content");
        server_.setRoute("/file", HttpResponse::withBody(200, "new content"));
        server_.setRoute("/api", HttpResponse::withBody(200, R"({"ok":true})"), "POST");
    }

    // The library's name, then the loader's reason (whose wording depends on the C library).
    static bool namesTheLibrary(const std::string& error) {
        const std::string prefix = std::string("打开系统库 ") + kMissingLibrary + " 失败：";
        return error.starts_with(prefix) && error.size() > prefix.size();
    }

    const std::filesystem::path dir_ = temp_ / "downloads";
    const std::filesystem::path kept_ = dir_ / "kept.zip";
};

TEST_F(WithoutCurlTest, EveryOperationFailsNamingTheLibraryAndSendsNothing) {
    const struct {
        const char* operation;
        std::function<HttpResult()> run;
    } records[] = {
        {"postJson", [&] { return core::network::postJson(server_.url("/api"), "{}", 5, nullptr); }},
        {"getText", [&] { return core::network::getText(server_.url("/file"), {}, 5, nullptr); }},
        {"downloadWithResult",
         [&] { return core::network::downloadWithResult(server_.url("/file"), dir_ / "fresh.zip", 5, {}, nullptr); }},
    };
    for (const auto& record : records) {
        SCOPED_TRACE(record.operation);
        const HttpResult result = record.run();
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.body, "");
        EXPECT_TRUE(namesTheLibrary(result.error)) << result.error;
    }

    // The forms that answer only true or false: false, an existing destination keeps its bytes and
    // no temporary sibling is left behind.
    std::string text = "stale";
    EXPECT_FALSE(core::network::fetchText(server_.url("/file"), {}, 5, text, nullptr));
    EXPECT_EQ(text, "");
    EXPECT_FALSE(core::network::downloadToFile(server_.url("/file"), kept_, {}, 5, nullptr));
    EXPECT_FALSE(core::network::download(server_.url("/file"), kept_, {}, 5, nullptr));
    EXPECT_EQ(readFile(kept_), "old content");
    EXPECT_EQ(entriesOf(dir_), std::vector<std::string>{"kept.zip"});
    EXPECT_TRUE(server_.requests().empty());
}

TEST_F(WithoutCurlTest, TheFirstChoiceOfLibraryHoldsForTheProcess) {
    (void)core::network::getText(server_.url("/file"), {}, 5, nullptr);  // the load has been tried

    EXPECT_FALSE(core::network::testing::setCurlLibraryNameForTests("libcurl.so.4"));
    const HttpResult result = core::network::postJson(server_.url("/api"), "{}", 5, nullptr);
    EXPECT_FALSE(result.ok);
    EXPECT_TRUE(namesTheLibrary(result.error)) << result.error;
    EXPECT_TRUE(server_.requests().empty());
}

}  // namespace
