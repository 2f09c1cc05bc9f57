#include "core/network/download.h"
#include "core/network/http_client.h"
#include "core/network/tls_trust_for_tests.h"
#include "tests/core/network/network_test_env.h"

#include <gtest/gtest.h>

namespace {

using core::network::downloadToFile;
using core::network::postJson;
using plexo::testing::HttpResponse;
using plexo::testing::HttpServer;
using plexo::testing::HttpServerKind;

class TlsTest : public plexo::testing::NetworkTest {
protected:
    ~TlsTest() override { core::network::testing::setTrustedCaFileForTests({}); }
    HttpServer tls_{HttpServerKind::Tls};
};

TEST_F(TlsTest, ATrustedCertificateCarriesRequests) {
    core::network::testing::setTrustedCaFileForTests(tls_.certificateFile());
    tls_.setRoute("/api/submit.php", HttpResponse::withBody(200, R"({"ok":true})"));
    const auto posted = postJson(tls_.url("/api/submit.php"), "{}", 30, nullptr);
    EXPECT_TRUE(posted.ok) << posted.error;
    EXPECT_EQ(posted.body, R"({"ok":true})");
    EXPECT_TRUE(downloadToFile(tls_.url("/api/submit.php"), temp_ / "f", {}, 30, nullptr));
    EXPECT_EQ(plexo::testing::readFile(temp_ / "f"), R"({"ok":true})");
    EXPECT_EQ(tls_.requestCount(), 2u);
}

TEST_F(TlsTest, AnUntrustedCertificateFailsTheRequest) {
    tls_.setRoute("/x", HttpResponse::withBody(200, "secret"));
    const auto posted = postJson(tls_.url("/x"), "{}", 30, nullptr);
    EXPECT_FALSE(posted.ok);
    EXPECT_EQ(posted.error, "网络请求失败");
    EXPECT_EQ(posted.body, "");
    EXPECT_FALSE(downloadToFile(tls_.url("/x"), temp_ / "f", {}, 30, nullptr));
    EXPECT_FALSE(std::filesystem::exists(temp_ / "f"));
    EXPECT_EQ(tls_.requestCount(), 0u);

    // Trusting some other certificate does not help either.
    HttpServer other(HttpServerKind::Tls);
    core::network::testing::setTrustedCaFileForTests(other.certificateFile());
    EXPECT_EQ(postJson(tls_.url("/x"), "{}", 30, nullptr).error, "网络请求失败");
}

TEST_F(TlsTest, ARedirectNeverLeavesTls) {
    core::network::testing::setTrustedCaFileForTests(tls_.certificateFile());
    server_.setRoute("/plain", HttpResponse::withBody(200, "downgraded"));
    tls_.setRoute("/r", HttpResponse::withBody(302, "", {{"Location", server_.url("/plain")}}));
    EXPECT_FALSE(downloadToFile(tls_.url("/r"), temp_ / "f", {}, 30, nullptr));
    EXPECT_EQ(server_.requestCount(), 0u);
    EXPECT_FALSE(std::filesystem::exists(temp_ / "f"));
}

}  // namespace
