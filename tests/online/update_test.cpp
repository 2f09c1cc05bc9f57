/*
 * Tests of the update check: how versions are compared, how answers are parsed, how download
 * addresses are resolved, how the update and version actions are merged, how downloads are
 * checked, and how a finished download is reported. Each test sets the update origin variable
 * through ScopedEnv, pointing it at a fixed address, at the loopback server, or at nothing. The
 * download tests also check that a saved package is never executable, and the finishing tests
 * check that only its folder is handed to the opener.
 */
#include "online/update.h"

#include "online/endpoints.h"
#include "platform/shell_open.h"
#include "tests/support/stand_in_programs.h"
#include "tests/core/network/network_test_env.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>

namespace plexo::online {
namespace {

using plexo::testing::HttpResponse;
using plexo::testing::ScopedEnv;

// Builds a successful answer body with the given version and title. The values are pasted in
// without escaping, so they must not contain quotes or backslashes.
std::string answer(const std::string& version, const std::string& title = "") {
    return R"({"ok":true,"version":")" + version + R"(","title":")" + title + R"("})";
}

// The cases show that components compare as numbers, so 2.1.10 beats 2.1.9, and that missing
// trailing components count as zero. A malformed string on either side is never newer: a prefix,
// an empty component, a space, a suffix, or a component above 4294967295.
TEST(UpdateVersionTest, VersionsCompareNumerically) {
    struct Case {
        const char* candidate;
        const char* current;
        bool newer;
    };
    const Case cases[] = {
        {"2.1.7", "2.1.6", true},   {"2.1.6", "2.1.6", false}, {"2.1.10", "2.1.9", true}, {"2.1.9", "2.1.10", false},
        {"2.2", "2.2.0", false},    {"2.2.0.1", "2.2", true},  {"3", "2.9.9", true},     {"v2.2", "2.1.6", false},
        {"2..2", "2.1.6", false},   {".3", "2.1.6", false},    {"3.", "2.1.6", false},   {"", "2.1.6", false},
        {"2.1.7", "", false},       {"2.1.7 ", "2.1.6", false}, {"4294967296", "1", false}, {"4294967295", "1", true},
        {"2.1.7-beta", "2.1.6", false},
    };
    // Prints the failing pair so that one broken case can be told apart from the rest.
    for (const Case& c : cases) EXPECT_EQ(is_newer(c.candidate, c.current), c.newer) << c.candidate << " vs " << c.current;
}

TEST(UpdateVersionTest, AnswersAreRead) {
    // The origin is a fixed address, so relative download addresses can be checked against known
    // text.
    ScopedEnv origin(std::string(kUpdateOriginVariable), "https://up.example.org");
    // This answer checks several rules: latest_version takes precedence over version, notice drops
    // empty and non-string items, a numeric published_at becomes text, and files/setup.exe
    // resolves below /api on the origin.
    const UpdateInfo info = parse_update_info(
        R"({"ok":true,"latest_version":"2.2.0","version":"9","title":"新版本","notice":["","修复问题",3,"新增功能"],
            "force_update":true,"download_url":"files/setup.exe","published_at":20240501,
            "sha256":"ABCDEF","size":1024})",
        "2.1.6");
    ASSERT_TRUE(info.ok) << info.error;
    EXPECT_EQ(info.version, "2.2.0");
    EXPECT_EQ(info.title, "新版本");
    EXPECT_EQ(info.notice, (std::vector<std::string>{"修复问题", "新增功能"}));
    EXPECT_TRUE(info.force_update);
    EXPECT_EQ(info.download_url, "https://up.example.org/api/files/setup.exe");
    EXPECT_EQ(info.published_at, "20240501");
    EXPECT_TRUE(info.update_available);
    EXPECT_EQ(info.sha256, "ABCDEF");
    EXPECT_EQ(info.size, 1024u);

    struct Case {
        const char* body;
        const char* error;
    };
    // Only an object whose ok is the boolean true is accepted. The string "true" fails like false,
    // and an error text from the server replaces the generic message.
    const Case failures[] = {
        {"<html>", "接口返回异常：不是有效的 JSON 对象"},
        {"[1]", "接口返回异常：不是有效的 JSON 对象"},
        {R"({"ok":false})", "版本查询失败"},
        {R"({"ok":"true","version":"3"})", "版本查询失败"},
        {R"({"ok":false,"error":"维护中"})", "维护中"},
        {R"({"ok":true,"version":""})", "版本查询失败：缺少 version"},
    };
    for (const Case& c : failures) {
        const UpdateInfo failed = parse_update_info(c.body, "2.1.6");
        EXPECT_FALSE(failed.ok) << c.body;
        EXPECT_EQ(failed.error, c.error) << c.body;
    }
    // force_update must be a JSON boolean, so "yes" reads as false. An equal version offers no
    // update, and an absent size stays unset.
    const UpdateInfo plain = parse_update_info(R"({"ok":true,"version":"2.1.6","force_update":"yes"})", "2.1.6");
    EXPECT_FALSE(plain.force_update);
    EXPECT_FALSE(plain.update_available);
    EXPECT_FALSE(plain.size.has_value());

    // A path that starts with a slash goes directly on the origin without /api. Absolute addresses
    // and the empty string pass through unchanged.
    EXPECT_EQ(resolve_update_url("/dl/setup.exe"), "https://up.example.org/dl/setup.exe");
    EXPECT_EQ(resolve_update_url("http://cdn.example.org/s.exe"), "http://cdn.example.org/s.exe");
    EXPECT_EQ(resolve_update_url(""), "");
}

class UpdateTest : public plexo::testing::NetworkTest {
protected:
    // Points every update request of these tests at the loopback server.
    ScopedEnv origin_{std::string(kUpdateOriginVariable), server_.baseUrl()};

    // Routes the two actions that check_for_update queries.
    void answers(const HttpResponse& update, const HttpResponse& version) {
        server_.setRoute("/api/submit.php?action=update", update);
        server_.setRoute("/api/submit.php?action=version", version);
    }
};

TEST_F(UpdateTest, TheTwoActionsAreMerged) {
    struct Case {
        const char* what;
        HttpResponse update;
        HttpResponse version;
        bool ok;
        std::string version_text;  // or the error
        std::string title;
    };
    const auto ok = [](const std::string& body) { return HttpResponse::withBody(200, body); };
    const HttpResponse missing = HttpResponse::withBody(404, "no");
    // The higher version wins, and a tie goes to the update action. If one action fails through a
    // 404 or a body that is not JSON, the other is used. If both fail, the error of the version
    // action is kept when it answered, and the network message is used when neither was reached.
    const Case cases[] = {
        {"update newer", ok(answer("2.1.7", "u")), ok(answer("2.1.6", "v")), true, "2.1.7", "u"},
        {"version newer", ok(answer("2.1.7", "u")), ok(answer("2.1.8", "v")), true, "2.1.8", "v"},
        {"tie", ok(answer("2.1.6", "u")), ok(answer("2.1.6", "v")), true, "2.1.6", "u"},
        {"update unreachable", missing, ok(answer("2.1.7", "v")), true, "2.1.7", "v"},
        {"version unreachable", ok(answer("2.1.5", "u")), missing, true, "2.1.5", "u"},
        {"version not JSON", ok(answer("2.1.5", "u")), ok("<html>"), true, "2.1.5", "u"},
        {"both fail", missing, ok(R"({"ok":false})"), false, "版本查询失败", ""},
        {"both unreachable", missing, missing, false, "版本查询失败：网络请求失败", ""},
    };
    for (const Case& c : cases) {
        answers(c.update, c.version);
        const UpdateInfo info = check_for_update("2.1.6", nullptr);
        EXPECT_EQ(info.ok, c.ok) << c.what;
        EXPECT_EQ(c.ok ? info.version : info.error, c.version_text) << c.what;
        EXPECT_EQ(info.title, c.title) << c.what;
        // A plain string comparison is enough here because every expected version has the same
        // length and prefix as 2.1.6.
        EXPECT_EQ(info.update_available, c.ok && c.version_text > "2.1.6") << c.what;
    }
}

TEST_F(UpdateTest, WithoutAServiceNothingIsSent) {
    // An empty origin means no service is configured, and the zero request count shows that
    // neither call reached the server.
    ScopedEnv unset(std::string(kUpdateOriginVariable), "");
    EXPECT_EQ(check_for_update("2.1.6", nullptr).error, "版本查询失败：未配置在线服务地址");
    EXPECT_EQ(download_update(temp_ / "downloads", UpdateInfo{}, {}, nullptr).error, "下载失败：未配置在线服务地址");
    EXPECT_EQ(server_.requestCount(), 0u);
}

TEST_F(UpdateTest, PackagesAreCheckedAndNeverExecutable) {
    const std::string package = "MZ fake installer";
    // A well-formed 64-character digest that cannot match, so only the comparison itself fails.
    const std::string sha(64, 'a');  // not this package's
    server_.setRoute("/api/submit.php?action=download", HttpResponse::withBody(200, package));
    server_.setRoute("/dl/setup.exe", HttpResponse::withBody(200, package));
    const std::filesystem::path dir = update_download_dir(temp_ / "P");
    EXPECT_EQ(dir, temp_ / "P" / "downloads");

    struct Case {
        const char* what;
        std::string url;
        std::string sha256;
        std::optional<std::uint64_t> size;
        std::string file;  // empty: refused with "更新包校验失败"
    };
    // The order matters: the second case finds plexo_update.exe already present and gets the "
    // (1)" name instead of overwriting it. An empty url falls back to the download action.
    const Case cases[] = {
        {"no checks, default URL", "", "", std::nullopt, "plexo_update.exe"},
        {"relative URL, size matches", server_.url("/dl/setup.exe"), "", package.size(), "plexo_update (1).exe"},
        {"size differs", "", "", package.size() + 1, ""},
        {"sha256 differs", "", sha, std::nullopt, ""},
    };
    for (const Case& c : cases) {
        UpdateInfo info;
        info.download_url = c.url;
        info.sha256 = c.sha256;
        info.size = c.size;
        const UpdateDownload download = download_update(dir, info, {}, nullptr);
        if (c.file.empty()) {
            EXPECT_FALSE(download.ok) << c.what;
            EXPECT_EQ(download.error, "更新包校验失败") << c.what;
            continue;
        }
        ASSERT_TRUE(download.ok) << c.what << ": " << download.error;
        EXPECT_EQ(download.path, dir / c.file) << c.what;
        EXPECT_EQ(plexo::testing::readFile(download.path), package);
        struct ::stat st {};
        ASSERT_EQ(::stat(download.path.c_str(), &st), 0);
        // None of the execute bits (user, group, others) may be set on any saved package.
        EXPECT_EQ(st.st_mode & 0111, 0u) << c.what;
    }
    // Refused packages are gone; nothing else was left behind.
    EXPECT_EQ(plexo::testing::entriesOf(dir), (std::vector<std::string>{"plexo_update (1).exe", "plexo_update.exe"}));
}

TEST_F(UpdateTest, AMatchingChecksumIsAccepted) {
    const std::string package(100000, 'p');
    server_.setRoute("/api/submit.php?action=download", HttpResponse::withBody(200, package));
    UpdateInfo info;
    // sha256 of 100000 'p' bytes, computed below with the system's sha256sum for independence.
    const std::filesystem::path sample = temp_ / "sample";
    plexo::testing::writeFile(sample, package);
    // The path is wrapped in single quotes so the shell reads it as one word.
    const std::string command = "sha256sum '" + sample.string() + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char digest[65] = {};
    // sha256sum prints the 64 hex digits before the file name, so only those are read. The zeroed
    // 65th byte ends the string.
    ASSERT_EQ(std::fread(digest, 1, 64, pipe), 64u);
    ::pclose(pipe);
    info.sha256 = std::string(digest);
    // Upper case shows that the digest comparison ignores case. The size is set as well, so both
    // checks run and pass.
    for (char& c : info.sha256) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));  // case does not matter
    info.size = package.size();
    const UpdateDownload download = download_update(temp_ / "downloads", info, {}, nullptr);
    ASSERT_TRUE(download.ok) << download.error;
    EXPECT_EQ(download.path.filename(), "plexo_update.exe");
}

TEST_F(UpdateTest, FinishingOpensTheFolderNotTheFile) {
    const std::filesystem::path file = temp_ / "P/downloads/plexo_update.exe";
    std::vector<std::filesystem::path> opened;
    // The opener returns false to show that the success message does not depend on whether a file
    // manager opened.
    const FolderOpener opener = [&](const std::filesystem::path& folder) {
        opened.push_back(folder);
        return false;  // no file manager: the message is the same
    };
    UpdateDownload done;
    done.ok = true;
    done.path = file;
    EXPECT_EQ(finish_update_download(done, opener),
              "新版本安装包已下载到：" + file.string() + "，为安全起见不会自动运行，请手动安装");
    // The opener gets the parent folder of the package, not the package file itself.
    EXPECT_EQ(opened, (std::vector<std::filesystem::path>{temp_ / "P/downloads"}));

    UpdateDownload failed;
    failed.error = "更新包校验失败";
    EXPECT_EQ(finish_update_download(failed, opener), "更新包校验失败");
    // A failed download returns its error unchanged and never calls the opener.
    EXPECT_EQ(opened.size(), 1u);
}

// With the real opener, the desktop's handler (a stand-in xdg-open on PATH) is handed the folder,
// never the downloaded file, which xdg-open would pass to Wine.
TEST_F(UpdateTest, TheDesktopIsAskedToOpenTheFolder) {
    plexo::testing::StandInPrograms programs;
    programs.add("xdg-open", "printf '%s' \"$1\" > \"$LOG\"");
    UpdateDownload done;
    done.ok = true;
    done.path = temp_ / "P/downloads/plexo_update.exe";
    const FolderOpener opener = [](const std::filesystem::path& folder) {
        return platform::openWithShell(folder.string());
    };
    EXPECT_EQ(finish_update_download(done, opener),
              "新版本安装包已下载到：" + done.path.string() + "，为安全起见不会自动运行，请手动安装");
    EXPECT_EQ(programs.log("xdg-open"), (temp_ / "P/downloads").string());
}

}  // namespace
}  // namespace plexo::online
