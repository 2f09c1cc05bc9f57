/*
 * Runs postJson and the downloads against a TLS loopback server to check certificate verification:
 * a request succeeds only when the trusted file or chosen bundle holds that server's certificate,
 * redirects must not fall back to plain HTTP, and the host CA bundle is taken from a candidate
 * list in order. The test hooks setTrustedCaFileForTests and setCaBundleCandidatesForTests replace
 * what is trusted, and the fixture's destructor clears the trusted file so the next test starts
 * without it. The plain server_ from the base fixture serves as the downgrade target and shows
 * that plain HTTP still works without a bundle.
 */
#include "core/network/download.h"
#include "core/network/http_client.h"
#include "core/network/tls_trust_for_tests.h"
#include "tests/core/network/network_test_env.h"

#include <gtest/gtest.h>

#include "core/network/ca_bundle.h"

namespace {

using core::network::downloadToFile;
using core::network::postJson;
using plexo::testing::HttpResponse;
using plexo::testing::HttpServer;
using plexo::testing::HttpServerKind;

class TlsTest : public plexo::testing::NetworkTest {
protected:
    ~TlsTest() override { core::network::testing::setTrustedCaFileForTests({}); }
    // A second server beside the fixture's plain one, serving HTTPS with its own certificate.
    HttpServer tls_{HttpServerKind::Tls};
};

TEST_F(TlsTest, ATrustedCertificateCarriesRequests) {
    core::network::testing::setTrustedCaFileForTests(tls_.certificateFile());
    tls_.setRoute("/api/submit.php", HttpResponse::withBody(200, R"({"ok":true})"));
    const auto posted = postJson(tls_.url("/api/submit.php"), "{}", 30, nullptr);
    EXPECT_TRUE(posted.ok) << posted.error;
    EXPECT_EQ(posted.body, R"({"ok":true})");
    // The same route fetched by GET, since it is not restricted to POST.
    EXPECT_TRUE(downloadToFile(tls_.url("/api/submit.php"), temp_ / "f", {}, 30, nullptr));
    EXPECT_EQ(plexo::testing::readFile(temp_ / "f"), R"({"ok":true})");
    // Two requests: both calls were verified and carried through.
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
    // Zero: the handshake fails before any HTTP request is read.
    EXPECT_EQ(tls_.requestCount(), 0u);

    // Trusting some other certificate does not help either.
    HttpServer other(HttpServerKind::Tls);
    // A different server's certificate does not cover tls_.
    core::network::testing::setTrustedCaFileForTests(other.certificateFile());
    EXPECT_EQ(postJson(tls_.url("/x"), "{}", 30, nullptr).error, "网络请求失败");
}

TEST_F(TlsTest, ARedirectNeverLeavesTls) {
    core::network::testing::setTrustedCaFileForTests(tls_.certificateFile());
    server_.setRoute("/plain", HttpResponse::withBody(200, "downgraded"));
    tls_.setRoute("/r", HttpResponse::withBody(302, "", {{"Location", server_.url("/plain")}}));
    EXPECT_FALSE(downloadToFile(tls_.url("/r"), temp_ / "f", {}, 30, nullptr));
    // The plain server must never be contacted.
    EXPECT_EQ(server_.requestCount(), 0u);
    EXPECT_FALSE(std::filesystem::exists(temp_ / "f"));
}

// The host's CA bundle is looked for where each distribution keeps it; the first readable file
// is the one trusted, and with none an HTTPS request fails naming every place looked at.
TEST_F(TlsTest, TheFirstReadableCaBundleOfTheCandidatesIsTrusted) {
    tls_.setRoute("/x", HttpResponse::withBody(200, "hello"));
    // A folder named like a bundle is not a readable file, so it is passed over.
    std::filesystem::create_directories(temp_ / "a-folder.pem");
    core::network::testing::setCaBundleCandidatesForTests(
        {temp_ / "missing.pem", temp_ / "a-folder.pem", tls_.certificateFile(), "/etc/ssl/certs/ca-certificates.crt"});
    // Of the four candidates, the third is the first readable file and is chosen.
    EXPECT_EQ(core::network::findCaBundle().file, tls_.certificateFile().string());
    const auto posted = postJson(tls_.url("/x"), "{}", 30, nullptr);
    EXPECT_TRUE(posted.ok) << posted.error;

    // An earlier bundle that does not hold the server's issuer is not passed over for a later one.
    HttpServer other(HttpServerKind::Tls);
    core::network::testing::setCaBundleCandidatesForTests({other.certificateFile(), tls_.certificateFile()});
    // The first candidate is readable but lacks tls_'s issuer, so it is used anyway and the
    // request fails.
    EXPECT_EQ(postJson(tls_.url("/x"), "{}", 30, nullptr).error, "网络请求失败");
    // Still 1, from the successful request earlier in this test.
    EXPECT_EQ(tls_.requestCount(), 1u);
}

TEST_F(TlsTest, WithoutACaBundleHttpsFailsNamingThePathsTriedAndPlainHttpStillWorks) {
    const std::filesystem::path first = temp_ / "etc/ssl/certs/ca-certificates.crt";
    const std::filesystem::path second = temp_ / "etc/pki/tls/certs/ca-bundle.crt";
    core::network::testing::setCaBundleCandidatesForTests({first, second});
    tls_.setRoute("/x", HttpResponse::withBody(200, "secret"));
    const auto posted = postJson(tls_.url("/x"), "{}", 30, nullptr);
    EXPECT_FALSE(posted.ok);
    // The error names each candidate in the order given.
    EXPECT_EQ(posted.error, "找不到 CA 证书文件，无法验证 HTTPS 连接（已查找：" + first.string() + "、" + second.string() + "）");
    const auto fetched = core::network::downloadWithResult(tls_.url("/x"), temp_ / "f", 30, {}, nullptr);
    EXPECT_EQ(fetched.error, posted.error);
    EXPECT_FALSE(std::filesystem::exists(temp_ / "f"));
    EXPECT_EQ(tls_.requestCount(), 0u) << "nothing may reach the server unverified";

    server_.setRoute("/plain", HttpResponse::withBody(200, "fine"));
    EXPECT_TRUE(postJson(server_.url("/plain"), "{}", 30, nullptr).ok);

    // A bundle that appears later is found by the next request.
    std::filesystem::create_directories(second.parent_path());
    // The copied file is found without restarting anything, so the lookup is redone per request.
    std::filesystem::copy_file(tls_.certificateFile(), second);
    EXPECT_TRUE(postJson(tls_.url("/x"), "{}", 30, nullptr).ok);
}

TEST_F(TlsTest, SslCertFileComesBeforeTheDistributionsPlaces) {
    tls_.setRoute("/x", HttpResponse::withBody(200, "hello"));
    plexo::testing::ScopedEnv chosen("SSL_CERT_FILE", tls_.certificateFile().string());
    const std::vector<std::string> candidates = core::network::caBundleCandidates();
    ASSERT_GE(candidates.size(), 2u);
    // SSL_CERT_FILE is the first candidate, followed by the distribution paths.
    EXPECT_EQ(candidates[0], tls_.certificateFile().string());
    EXPECT_EQ(candidates[1], "/etc/ssl/certs/ca-certificates.crt");
    EXPECT_TRUE(postJson(tls_.url("/x"), "{}", 30, nullptr).ok);
}

}  // namespace
