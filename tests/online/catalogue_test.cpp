/*
 * Tests the online catalogue client against a local HTTP test server whose base URL is set in the
 * catalogue origin variable. fetch_page encodes an OnlineQuery into a request, then reads the JSON
 * reply into an OnlinePage. It tolerates odd field types but turns bad shapes and failed requests
 * into a message, with page 1, total 1 and sort "desc" as defaults. fetch_download_link reads a
 * download address the same way. Relative image and download addresses resolve under the origin's
 * "/mods/" path. Further tests cover URL encoding, Content-Disposition file names and file-name
 * sanitising.
 */
#include "online/catalogue.h"

#include "core/network/tls_trust_for_tests.h"
#include "core/util/path_utf8.h"
#include "online/endpoints.h"
#include "tests/core/network/network_test_env.h"

#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <thread>

namespace plexo::online {
namespace {

using plexo::testing::HttpResponse;
using plexo::testing::HttpServer;
using plexo::testing::HttpServerKind;
using plexo::testing::ScopedEnv;

// A page as a real catalogue sends it: keys spelled in every accepted way, numbers for some ids,
// relative and absolute image addresses, a stray non-object element.
const char* kRealisticPage = R"({
  "ok": true,
  "data": [
    {"id": 17, "mod_id": "x", "name": "青眼白龙 新卡图", "txt": "高清卡图", "time": "2024-05-01 12:00",
     "Image_address": "/img/1.png", "tags": ["卡图", 3, "高清", null]},
    {"ID": "abc", "name": "决斗场景包", "image": "https://cdn.example.org/p/2.jpg", "tags": "not-a-list"},
    {"mod_id": 42, "name": "", "preview": "previews/3.webp", "time": 1714560000},
    5,
    {"id": "", "ID": -7.9, "preview_url": "//img/4.gif"}
  ],
  "pagination": {"page": 0, "total_pages": 5, "sort_order": "random"}
})";

class CatalogueTest : public plexo::testing::NetworkTest {
protected:
    // The member sets the origin variable to the server from NetworkTest for each test's lifetime,
    // so every request reaches that server.
    ScopedEnv origin_{std::string(kCatalogueOriginVariable), server_.baseUrl()};

    // Serves the response on the single API route and fetches one page. nullptr means no cancel
    // flag.
    OnlinePage answer_query(const HttpResponse& response, const OnlineQuery& query = {}) {
        server_.setRoute("/mods/api.php", response);
        return fetch_page(query, nullptr);
    }
};

TEST_F(CatalogueTest, QueryUrlsEncodeTheFilters) {
    OnlineQuery query;
    query.page = 0;
    query.name = "a b&c";
    // Page 0 is sent as page=1. In the name, the space becomes %20 and the & becomes %26.
    EXPECT_EQ(query_url(query), server_.baseUrl() + "/mods/api.php?action=query&page=1&name=a%20b%26c");
    query.page = 3;
    query.name.clear();
    query.tag = "卡图/1";
    // The tag is percent-encoded byte by byte as UTF-8, and its '/' is encoded too.
    EXPECT_EQ(query_url(query), server_.baseUrl() + "/mods/api.php?action=query&page=3&tag=%E5%8D%A1%E5%9B%BE%2F1");
    // Letters, digits and - . _ ~ pass through. A space becomes %20 rather than '+', and '+' and
    // '%' themselves are encoded.
    EXPECT_EQ(url_encode("AZaz09-._~ +%"), "AZaz09-._~%20%2B%25");
    // A non-empty id selects by id and drops the name. With an empty id, the name is sent instead.
    EXPECT_EQ(download_link_url("17", "名"), server_.baseUrl() + "/mods/api.php?action=download&as=link&id=17");
    EXPECT_EQ(download_link_url("", "名 A"), server_.baseUrl() + "/mods/api.php?action=download&as=link&name=%E5%90%8D%20A");
}

TEST_F(CatalogueTest, ARealisticPageIsRead) {
    OnlineQuery query;
    query.name = "青眼";
    query.sort = "asc";
    const OnlinePage page = answer_query(HttpResponse::withBody(200, kRealisticPage), query);
    ASSERT_TRUE(page.ok) << page.error;
    EXPECT_EQ(page.error, "");
    // Of the five data elements, the bare number 5 is dropped, leaving four items.
    ASSERT_EQ(page.items.size(), 4u);
    const std::string base = server_.baseUrl() + "/mods/";

    // "id" wins over "mod_id" here, and the number 17 becomes the text "17".
    EXPECT_EQ(page.items[0].id, "17");
    EXPECT_EQ(page.items[0].name, "青眼白龙 新卡图");
    EXPECT_EQ(page.items[0].txt, "高清卡图");
    EXPECT_EQ(page.items[0].time, "2024-05-01 12:00");
    // The value under "Image_address" resolves under base, and its leading slash does not repeat.
    EXPECT_EQ(page.items[0].preview_url, base + "img/1.png");
    // The non-string tags 3 and null are dropped and the strings keep their order.
    EXPECT_EQ(page.items[0].tags, (std::vector<std::string>{"卡图", "高清"}));

    EXPECT_EQ(page.items[1].id, "abc");
    EXPECT_EQ(page.items[1].preview_url, "https://cdn.example.org/p/2.jpg");
    // A tags value that is not a list gives no tags.
    EXPECT_TRUE(page.items[1].tags.empty());

    EXPECT_EQ(page.items[2].id, "42");
    EXPECT_EQ(page.items[2].name, "");
    // A numeric time is kept as its digits.
    EXPECT_EQ(page.items[2].time, "1714560000");
    EXPECT_EQ(page.items[2].preview_url, base + "previews/3.webp");

    // The empty "id" is passed over for "ID", and -7.9 is cut toward zero to "-7".
    EXPECT_EQ(page.items[3].id, "-7");
    // Leading slashes are stripped, so "//img/4.gif" is not taken as a host-relative address.
    EXPECT_EQ(page.items[3].preview_url, base + "img/4.gif");

    // Page 0 reads as 1, and the unknown sort order "random" reads as "desc".
    EXPECT_EQ(page.page, 1u);
    EXPECT_EQ(page.total_pages, 5u);
    EXPECT_EQ(page.sort_order, "desc");

    const auto requests = server_.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, "/mods/api.php?action=query&page=1&name=%E9%9D%92%E7%9C%BC");
    // The sort is sent as the X-Sort-Order header, not in the query string.
    EXPECT_EQ(requests[0].header("X-Sort-Order"), "asc");
}

TEST_F(CatalogueTest, BadAnswersBecomeTheirMessages) {
    struct Case {
        const char* what;
        HttpResponse response;
        std::string error;
    };
    const std::string transport = "加载 MOD 列表失败：网络请求失败";
    const Case cases[] = {
        {"malformed JSON", HttpResponse::withBody(200, R"({"ok":true,"data":[)"), "接口返回异常：不是有效的 JSON 对象"},
        {"top-level array", HttpResponse::withBody(200, R"([{"ok":true}])"), "接口返回异常：不是有效的 JSON 对象"},
        {"HTML with 200", HttpResponse::withBody(200, "<!DOCTYPE html><p>维护中</p>"), "接口返回异常：不是有效的 JSON 对象"},
        {"data an object", HttpResponse::withBody(200, R"({"ok":true,"data":{"id":1}})"), "接口返回异常：data 不是数组"},
        {"data missing", HttpResponse::withBody(200, R"({"ok":true})"), "接口返回异常：data 不是数组"},
        {"ok the string true", HttpResponse::withBody(200, R"({"ok":"true","data":[]})"), "接口返回失败"},
        {"ok 1", HttpResponse::withBody(200, R"({"ok":1,"data":[]})"), "接口返回失败"},
        {"service error", HttpResponse::withBody(200, R"({"ok":false,"error":"服务维护中"})"), "服务维护中"},
        {"numeric error", HttpResponse::withBody(200, R"({"ok":false,"error":503})"), "503"},
        {"empty body", HttpResponse::withBody(200, ""), transport},
        {"404", HttpResponse::withBody(404, "not found"), transport},
        {"500 with JSON", HttpResponse::withBody(500, R"({"ok":false,"error":"内部错误"})"), transport},
        {"5 MiB", HttpResponse::withBody(200, R"({"ok":true,"data":[],"pad":")" + std::string(5 << 20, 'x') + "\"}"),
         transport},
    };
    for (const Case& c : cases) {
        const OnlinePage page = answer_query(c.response);
        EXPECT_FALSE(page.ok) << c.what;
        EXPECT_EQ(page.error, c.error) << c.what;
        EXPECT_TRUE(page.items.empty()) << c.what;
        EXPECT_EQ(page.page, 1u) << c.what;
        EXPECT_EQ(page.total_pages, 1u) << c.what;
        EXPECT_EQ(page.sort_order, "desc") << c.what;
    }
}

TEST_F(CatalogueTest, OddFieldsAndPaginationAreToleratedSafely) {
    struct Case {
        const char* what;
        std::string body;
        std::uint32_t page;
        std::uint32_t total;
        std::string sort;
    };
    const std::uint32_t max = std::numeric_limits<std::uint32_t>::max();
    const Case cases[] = {
        {"huge", R"({"ok":true,"data":[],"pagination":{"page":1e300,"total_pages":-1e300,"sort_order":"asc"}})", max, 1, "asc"},
        {"zero", R"({"ok":true,"data":[],"pagination":{"page":0,"total_pages":0}})", 1, 1, "desc"},
        {"text", R"({"ok":true,"data":[],"pagination":{"page":"3","total_pages":"9","sort_order":"ASC"}})", 1, 1, "desc"},
        {"fractions", R"({"ok":true,"data":[],"pagination":{"page":2.9,"total_pages":4294967296}})", 2, max, "desc"},
        {"not an object", R"({"ok":true,"data":[],"pagination":[2,3]})", 1, 1, "desc"},
    };
    for (const Case& c : cases) {
        const OnlinePage page = answer_query(HttpResponse::withBody(200, c.body));
        ASSERT_TRUE(page.ok) << c.what;
        EXPECT_EQ(page.page, c.page) << c.what;
        EXPECT_EQ(page.total_pages, c.total) << c.what;
        EXPECT_EQ(page.sort_order, c.sort) << c.what;
    }

    const OnlinePage odd = answer_query(HttpResponse::withBody(
        200, "{\"ok\":true,\"data\":[{\"id\":true,\"ID\":[1],\"mod_id\":\"\",\"name\":\"A\xff\xc0\",\"tags\":[\"t\xe4\"]}]}"));
    ASSERT_TRUE(odd.ok);
    ASSERT_EQ(odd.items.size(), 1u);
    EXPECT_EQ(odd.items[0].id, "");
    EXPECT_EQ(odd.items[0].name, "A\xEF\xBF\xBD\xEF\xBF\xBD");
    EXPECT_EQ(odd.items[0].tags, (std::vector<std::string>{"t\xEF\xBF\xBD"}));
}

TEST_F(CatalogueTest, AStalledRequestEndsWhenCancelled) {
    HttpResponse held = HttpResponse::withBody(200, R"({"ok":true,"data":[]})");
    // The gate holds the answer, so the request stays open until released.
    held.gate = "list";
    server_.setRoute("/mods/api.php", held);
    std::atomic<bool> cancel{false};
    OnlinePage page;
    std::thread job([&] { page = fetch_page(OnlineQuery{}, &cancel); });
    // Waiting at the gate ensures the request reached the server before cancelling, so the cancel
    // stops a live request.
    server_.waitAtGate("list");
    cancel = true;
    job.join();
    // The gate is opened only after the join, so the server is never left holding a request.
    server_.releaseGate("list");
    EXPECT_FALSE(page.ok);
    EXPECT_EQ(page.error, "加载 MOD 列表失败：网络请求失败");
}

TEST_F(CatalogueTest, DownloadLinksAreResolved) {
    struct Case {
        std::string body;
        std::string url;
        std::string error;
    };
    const std::string base = server_.baseUrl() + "/mods/";
    const Case cases[] = {
        {R"({"ok":true,"download_url":"/files/a.zip"})", base + "files/a.zip", ""},
        {R"({"ok":true,"download_url":"https://cdn.example.org/a.zip"})", "https://cdn.example.org/a.zip", ""},
        {R"({"ok":true,"download_url":""})", "", "下载失败：未获取到 download_url"},
        {R"({"ok":true})", "", "下载失败：未获取到 download_url"},
        {R"({"ok":false,"error":"文件不存在"})", "", "下载失败：文件不存在"},
        {R"({"ok":false})", "", "下载失败：接口返回失败"},
        {R"(["https://x"])", "", "下载失败：接口格式异常"},
        {"<html>", "", "接口返回异常：不是有效的 JSON 对象"},
    };
    for (const Case& c : cases) {
        server_.setRoute("/mods/api.php", HttpResponse::withBody(200, c.body));
        const DownloadLink link = fetch_download_link("9", "名", nullptr);
        EXPECT_EQ(link.url, c.url) << c.body;
        EXPECT_EQ(link.error, c.error) << c.body;
    }
    server_.setRoute("/mods/api.php", HttpResponse::withBody(404, "gone"));
    // A failed request gets the download prefix plus the transport text.
    EXPECT_EQ(fetch_download_link("9", "", nullptr).error, "下载失败：网络请求失败");
}

TEST_F(CatalogueTest, WithoutACatalogueNothingIsSent) {
    // An empty origin counts as unset. No request is sent, as requestCount checks, and relative
    // addresses resolve to "".
    ScopedEnv unset(std::string(kCatalogueOriginVariable), "");
    EXPECT_EQ(fetch_page(OnlineQuery{}, nullptr).error, "加载 MOD 列表失败：未配置在线服务地址");
    EXPECT_EQ(fetch_download_link("1", "", nullptr).error, "下载失败：未配置在线服务地址");
    EXPECT_EQ(resolve_catalogue_url("img/1.png"), "");
    EXPECT_EQ(server_.requestCount(), 0u);
}

TEST(CatalogueTlsTest, PagesComeOverHttps) {
    plexo::testing::TempDir temp;
    ScopedEnv tmpdir("TMPDIR", temp.path().string());
    // no_proxy set to "*" keeps the request to the local TLS server off any configured proxy.
    ScopedEnv no_proxy("no_proxy", "*");
    HttpServer server(HttpServerKind::Tls);
    // The client trusts the test server's own certificate for this fetch, and the trust is cleared
    // right after it.
    core::network::testing::setTrustedCaFileForTests(server.certificateFile());
    ScopedEnv origin(std::string(kCatalogueOriginVariable), server.baseUrl());
    server.setRoute("/mods/api.php", HttpResponse::withBody(200, kRealisticPage));
    const OnlinePage page = fetch_page(OnlineQuery{}, nullptr);
    core::network::testing::setTrustedCaFileForTests({});
    EXPECT_TRUE(page.ok) << page.error;
    EXPECT_EQ(page.items.size(), 4u);
    EXPECT_EQ(page.items[0].preview_url, server.baseUrl() + "/mods/img/1.png");
}

TEST(CatalogueNamesTest, ResolveKeepsAbsoluteUrls) {
    ScopedEnv origin(std::string(kCatalogueOriginVariable), "https://mods.example.org");
    EXPECT_EQ(resolve_catalogue_url(""), "");
    EXPECT_EQ(resolve_catalogue_url("https://cdn/x.png"), "https://cdn/x.png");
    EXPECT_EQ(resolve_catalogue_url("http://cdn/x.png"), "http://cdn/x.png");
    EXPECT_EQ(resolve_catalogue_url("HTTPS://cdn/x.png"), "https://mods.example.org/mods/HTTPS://cdn/x.png");
    // All leading slashes are stripped before joining with the "/mods/" base.
    EXPECT_EQ(resolve_catalogue_url("///img/1.png"), "https://mods.example.org/mods/img/1.png");
}

TEST(CatalogueNamesTest, ContentDispositionNames) {
    struct Case {
        std::string headers;
        std::string name;
    };
    const Case cases[] = {
        {"HTTP/1.1 200 OK\r\nContent-Disposition: attachment; filename*=UTF-8''%E6%B5%8B%E8%AF%95.zip\r\n\r\n", "测试.zip"},
        {"Content-Disposition: attachment; filename=\"CON.zip\"\r\n", "_CON.zip"},
        {"Content-Disposition: attachment; filename=a+b%2fc.zip; size=3\r\n", "a+b_c.zip"},
        {"Content-Disposition: attachment; filename=\"x%00y.zip\"\r\n", "x_y.zip"},
        {"Content-Disposition: attachment; filename=\"../../.bashrc\"\r\n", ".._.._.bashrc"},
        {"Content-Disposition: attachment; filename=%zz%4.zip\r\n", "%zz%4.zip"},
        {"Content-Disposition: attachment; filename=\"%C3%28.zip\"\r\n", "\xEF\xBF\xBD(.zip"},
        {"Content-Disposition: attachment\r\nX-Note: ''\r\n", ""},
        {"Content-Type: application/zip\r\n", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(filename_from_content_disposition(c.headers), c.name) << c.headers;
}

TEST(CatalogueNamesTest, SanitizedNamesAreSafeFileNames) {
    struct Case {
        std::string text;
        std::string name;
    };
    const Case cases[] = {
        {"A/B", "A_B"},
        {"a\\b|c\"d*e:f<g>h?i", "a_b_c_d_e_f_g_h_i"},
        {". . ..", "mod"},
        {"", "mod"},
        {"name. ", "name"},
        {"CON", "_CON"},
        {"con.tar.gz", "_con.tar.gz"},
        {"LPT9.zip", "_LPT9.zip"},
        {"COM0.zip", "COM0.zip"},
        {"CONSOLE.zip", "CONSOLE.zip"},
        {std::string("a\0b\x1f\x7f", 5), "a_b__"},
    };
    for (const Case& c : cases) EXPECT_EQ(sanitize_file_name(c.text), c.name) << c.text;

    std::string chinese;
    // Each "测" is three UTF-8 bytes, so this name is 300 bytes long.
    for (int i = 0; i < 100; ++i) chinese += "测";
    // Cutting to kMaxFileNameBytes never splits a character and keeps a ".zip" extension.
    for (const std::string& text : {chinese, chinese + ".zip", std::string(400, 'x') + ".zip"}) {
        const std::string name = sanitize_file_name(text);
        EXPECT_LE(name.size(), kMaxFileNameBytes);
        EXPECT_TRUE(core::util::isValidUtf8(name));
        EXPECT_EQ(name.ends_with(".zip"), text.ends_with(".zip"));
    }
}

}  // namespace
}  // namespace plexo::online
