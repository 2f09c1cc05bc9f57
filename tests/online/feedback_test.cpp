/*
 * Drives `submit_feedback` against the fixture's local HTTP server, whose base URL every fixture
 * test sets as the update origin. It checks the JSON body with its four fields: qq, version, txt
 * and error, where error is the masked joined text of the run error log. It checks how the
 * server's answer becomes an ok flag plus a cleaned message, that an oversized answer counts as a
 * transport failure, and that nothing is sent without a valid origin. A last test covers
 * `mask_home_folder`'s replacement of HOME by ~.
 */
#include "online/feedback.h"

#include "core/util/version.h"
#include "mods/json.h"
#include "online/endpoints.h"
#include "tests/core/network/network_test_env.h"

#include <gtest/gtest.h>

namespace plexo::online {
namespace {

using plexo::testing::HttpResponse;
using plexo::testing::ScopedEnv;

class FeedbackTest : public plexo::testing::NetworkTest {
protected:
    // Uses `server_`, which the `NetworkTest` base has already constructed when this member is
    // initialized.
    ScopedEnv origin_{std::string(kUpdateOriginVariable), server_.baseUrl()};
};

TEST_F(FeedbackTest, TheServerReceivesJsonThatRoundTrips) {
    RunErrorLog log;
    log.report_error("下载失败：\"A\"\\B");
    log.report_error(std::string(3000, 'z'));
    // The contact, the free text and the log together make the request; its error field comes from
    // the log.
    FeedbackRequest request = make_feedback_request("12345@qq.com", "第一行\n第二行 \"引号\" \\ \t制表", log);
    server_.setRoute("/api/submit.php", HttpResponse::withBody(200, R"({"success":true})"), "POST");

    const FeedbackResult result = submit_feedback(request, nullptr);
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(result.message, "反馈提交成功");

    const auto requests = server_.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, "/api/submit.php");
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
    const std::string& body = requests[0].body;
    EXPECT_EQ(body, feedback_body(request));
    // Keys come in the order qq, version, txt, with no blanks between tokens.
    EXPECT_TRUE(body.starts_with("{\"qq\":\"12345@qq.com\",\"version\":\"2.1.6\",\"txt\":\""));
    // Newlines and tabs inside values are escaped, so the first raw blank of any kind is a space
    // inside a value.
    EXPECT_EQ(body.find_first_of(" \n\t"), body.find(' '));  // the only blanks are inside values
    const plexo::json::Value sent = plexo::json::parse_object(body, "bad");
    EXPECT_EQ(sent.object.size(), 4u);
    EXPECT_EQ(plexo::json::get_string(sent, "qq"), "12345@qq.com");
    EXPECT_EQ(plexo::json::get_string(sent, "version"), core::util::kPlexoVersion);
    EXPECT_EQ(plexo::json::get_string(sent, "txt"), request.txt);
    // The two log lines joined by a newline, the 3000-byte line already cut to 2048 bytes.
    EXPECT_EQ(plexo::json::get_string(sent, "error"), "下载失败：\"A\"\\B\n" + std::string(2048, 'z'));
}

TEST_F(FeedbackTest, AnswersAreReadIntoAMessage) {
    struct Case {
        HttpResponse response;
        bool ok;
        std::string message;
    };
    // 252 + 3 + 3 = 258 bytes. Byte 256 falls inside "试", so it is dropped, leaving 252 'a' plus
    // "测", 255 bytes.
    const std::string long_message = std::string(252, 'a') + "测试";  // the 256-byte cut splits the second character
    // `success` must be the JSON boolean true, and any non-200 status gives "HTTP <code>" whatever
    // the body says. A missing or non-string message falls back to the default text. Tab becomes a
    // space and trailing whitespace is trimmed. Malformed UTF-8 becomes U+FFFD.
    const Case cases[] = {
        {HttpResponse::withBody(200, R"({"success":true})"), true, "反馈提交成功"},
        {HttpResponse::withBody(200, R"({"success":true,"message":"已收到\t谢谢\n  "})"), true, "已收到 谢谢"},
        {HttpResponse::withBody(200, R"({"success":false,"message":"内容过短"})"), false, "内容过短"},
        {HttpResponse::withBody(200, R"({"success":"true"})"), false, "反馈提交失败"},
        {HttpResponse::withBody(200, R"({"success":true,"message":42})"), true, "反馈提交成功"},
        {HttpResponse::withBody(200, "<html><body>502 Bad Gateway</body></html>"), false, "反馈提交失败"},
        {HttpResponse::withBody(200, "{\"success\":true,\"message\":\"" + long_message + "\"}"), true,
         std::string(252, 'a') + "测"},
        {HttpResponse::withBody(200, "{\"success\":true,\"message\":\"ok\xff\"}"), true, "ok\xEF\xBF\xBD"},
        {HttpResponse::withBody(500, R"({"success":false,"message":"服务器错误"})"), false, "HTTP 500"},
        {HttpResponse::withBody(404, "not found"), false, "HTTP 404"},
    };
    for (const Case& c : cases) {
        server_.setRoute("/api/submit.php", c.response);
        // An empty request is enough, since only the handling of the answer is under test.
        const FeedbackResult result = submit_feedback(FeedbackRequest{}, nullptr);
        EXPECT_EQ(result.ok, c.ok) << c.response.body;
        EXPECT_EQ(result.message, c.message) << c.response.body;
    }
}

TEST_F(FeedbackTest, AnOversizedAnswerIsATransportFailure) {
    server_.setRoute("/api/submit.php",
                     HttpResponse::withBody(200, "{\"success\":true,\"message\":\"" + std::string(5 << 20, 'x') + "\"}"));
    const FeedbackResult result = submit_feedback(FeedbackRequest{}, nullptr);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.message, "网络请求失败");
}

// An empty origin and a remote http origin each give their own message, and the request counter
// shows neither reached the server.
TEST_F(FeedbackTest, WithoutAServiceNothingIsSent) {
    {
        ScopedEnv unset(std::string(kUpdateOriginVariable), "");
        EXPECT_EQ(submit_feedback(FeedbackRequest{}, nullptr).message, "反馈提交失败：未配置在线服务地址");
    }
    {
        ScopedEnv remote_http(std::string(kUpdateOriginVariable), "http://feedback.example.org");
        EXPECT_EQ(submit_feedback(FeedbackRequest{}, nullptr).message, "反馈提交失败：在线服务地址无效");
    }
    EXPECT_EQ(server_.requestCount(), 0u);
}

TEST(FeedbackHomeFolderTest, TheHomeFolderReadsAsTilde) {
    ScopedEnv home("HOME", "/home/ann");
    EXPECT_EQ(mask_home_folder("无法写入文件：/home/ann/Plexo/mods/1：权限不足"), "无法写入文件：~/Plexo/mods/1：权限不足");
    // Only a whole path component is replaced: `/home/anna` is left alone while a final bare
    // `/home/ann` becomes ~.
    EXPECT_EQ(mask_home_folder("/home/anna/x and /home/ann"), "/home/anna/x and ~");
    // A dot after the folder name is not a boundary, so `/home/ann.old` stays.
    EXPECT_EQ(mask_home_folder("/home/ann.old/x"), "/home/ann.old/x");
    RunErrorLog log;
    log.report_error("路径：/home/ann/游戏");
    // `make_feedback_request` masks the home folder in the error text it takes from the log.
    EXPECT_EQ(make_feedback_request("q", "t", log).error, "路径：~/游戏");

    // With HOME set to "/", nothing is masked.
    ScopedEnv root("HOME", "/");
    EXPECT_EQ(mask_home_folder("/etc/x"), "/etc/x");
}

}  // namespace
}  // namespace plexo::online
