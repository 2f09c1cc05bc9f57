/*
 * Unit tests for the URL helpers and for cacheFilePath, which maps a key to a file inside a named
 * folder under the temporary directory. escapeUrl must be idempotent and touch only bytes that
 * cannot stand in a URL; urlExtension is a purely textual rule; isHttpUrl is case-sensitive. The
 * cache fixtures point TMPDIR at a private TempDir, so the folders cacheFilePath creates or
 * refuses are the test's own.
 */
#include "core/network/network_cache.h"
#include "core/network/url.h"
#include "core/util/hash.h"
#include "tests/core/network/network_test_env.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

namespace {

using core::network::cacheFilePath;
using core::network::escapeUrl;
using plexo::testing::ScopedEnv;
using plexo::testing::TempDir;

TEST(EscapeUrl, EscapesOnlyWhatCannotStandInAUrl) {
    struct Case {
        std::string in;
        std::string out;
    };
    const std::vector<Case> cases = {
        {"a b", "a%20b"},
        {"\xE4\xB8\xAD", "%E4%B8%AD"},  // one Chinese character, three bytes
        {"\"<>\\^`{|}", "%22%3C%3E%5C%5E%60%7B%7C%7D"},
        {std::string("\t\n\x7f\x00", 4), "%09%0A%7F%00"},
        // Letters, digits, unreserved and reserved characters and existing escapes stay as they are.
        {"https://h.example:8080/a-b.c_d~e/f?g=1&h=%20#i!$'()*+,;=@[]", "https://h.example:8080/a-b.c_d~e/f?g=1&h=%20#i!$'()*+,;=@[]"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(escapeUrl(c.in), c.out) << c.in;
    // Escaping twice gives the same result as once, because existing %XX escapes are left alone.
    EXPECT_EQ(escapeUrl(escapeUrl("/\xE4\xB8\xAD x")), escapeUrl("/\xE4\xB8\xAD x"));
}

TEST(UrlExtension, TakesTheLastSegmentsExtensionBeforeQueryAndFragment) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"https://img.example/a/pic.png", ".png"},
        {"https://img.example/a/pic.tar.GZ?x=1.5", ".GZ"},
        {"https://img.example/a/pic.webp#frag.jpg", ".webp"},
        {"https://img.example/a.b/pic", ""},
        {"https://img.example/a/?q=x.png", ""},
        {"https://img.example", ".example"},  // textual rule: the host is the last segment
        {"", ""},
    };
    for (const auto& [url, ext] : cases) EXPECT_EQ(core::network::urlExtension(url), ext) << url;
}

TEST(IsHttpUrl, AcceptsOnlyLowerCaseHttpSchemes) {
    EXPECT_TRUE(core::network::isHttpUrl("http://a"));
    EXPECT_TRUE(core::network::isHttpUrl("https://a/b"));
    // Upper-case schemes are rejected.
    EXPECT_FALSE(core::network::isHttpUrl("HTTP://a"));
    EXPECT_FALSE(core::network::isHttpUrl("ftp://a"));
    // A single slash after the colon does not match.
    EXPECT_FALSE(core::network::isHttpUrl("http:/a"));
    EXPECT_FALSE(core::network::isHttpUrl(""));
}

class CacheFilePathTest : public ::testing::Test {
protected:
    TempDir temp_;
    ScopedEnv tmpdir_{"TMPDIR", temp_.path().string()};
};

TEST_F(CacheFilePathTest, NamesFilesByTheHashOfTheKey) {
    const std::string key = "https://img.example/a.png";
    // The expected name is "item_" plus the fnv1a64 hash of the key in decimal.
    const auto expectedName = "item_" + std::to_string(core::util::fnv1a64(key));
    const std::filesystem::path dir = temp_ / "vantix_test_image_cache";

    EXPECT_EQ(cacheFilePath(key, "png", "vantix_test_image_cache"), dir / (expectedName + ".png"));
    // A leading dot on the extension is optional, and an empty extension becomes .cache.
    EXPECT_EQ(cacheFilePath(key, ".png", "vantix_test_image_cache"), dir / (expectedName + ".png"));
    EXPECT_EQ(cacheFilePath(key, "", "vantix_test_image_cache"), dir / (expectedName + ".cache"));
    // The folder is created by cacheFilePath itself.
    EXPECT_TRUE(std::filesystem::is_directory(dir));
    // Stable across calls, and distinct keys give distinct names.
    EXPECT_EQ(cacheFilePath(key, ".txt", "f"), cacheFilePath(key, ".txt", "f"));
    EXPECT_NE(cacheFilePath(key, ".txt", "f"), cacheFilePath(key + "__text", ".txt", "f"));
    // The hash is of the key's bytes, printed unsigned: a value above 2^63 must not turn negative.
    EXPECT_EQ(cacheFilePath("", ".txt", "f").filename(), "item_14695981039346656037.txt");
}

TEST_F(CacheFilePathTest, RefusesFoldersOthersCouldTamperWith) {
    const auto shared = temp_ / "shared";
    std::filesystem::create_directory(shared);
    // A world-writable folder is refused with an empty path.
    ASSERT_EQ(::chmod(shared.c_str(), 0777), 0);
    EXPECT_TRUE(cacheFilePath("k", ".txt", "shared").empty());

    std::filesystem::create_directory(temp_ / "elsewhere");
    // A symlinked folder is refused even though its target is a private directory.
    std::filesystem::create_directory_symlink(temp_ / "elsewhere", temp_ / "linked");
    EXPECT_TRUE(cacheFilePath("k", ".txt", "linked").empty());

    // A plain file where the folder should be is refused.
    plexo::testing::writeFile(temp_ / "plain-file", "x");
    EXPECT_TRUE(cacheFilePath("k", ".txt", "plain-file").empty());
}

TEST(CacheFilePath, EmptyWhenTheTemporaryDirectoryIsUnusable) {
    TempDir temp;
    // TMPDIR names a path that does not exist, so no cache path can be made.
    ScopedEnv tmpdir("TMPDIR", (temp / "missing").string());
    EXPECT_TRUE(cacheFilePath("k", ".txt", "f").empty());
}

}  // namespace
