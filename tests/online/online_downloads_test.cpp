/*
 * Runs `OnlineDownloads` against the fixture's HTTP server. Each `request_download` first checks
 * installed mods for the same name, may wait in `confirmations()` for `confirm_duplicate` or
 * `dismiss_duplicate`, then looks up the package link, saves, installs and deletes the package.
 * Progress is kept per key, with state, message, byte counts and the button label derived from
 * them. The hooks count progress windows, mod changes and reported errors. Further tests cover
 * `download_package`'s file naming and failure cleanup, the refusal to leave https, a full disk,
 * and the pure display helpers.
 */
#include "online/online_downloads.h"

#include "core/network/tls_trust_for_tests.h"
#include "core/util/path_utf8.h"
#include "mods/installed_mods.h"
#include "tests/online/online_fixture.h"
#include "tests/support/restricted_child.h"

#include <gtest/gtest.h>

namespace plexo::online {
namespace {

namespace fs = std::filesystem;
using plexo::testing::HttpResponse;
using plexo::testing::zipFile;

// Only id, name and txt are set; these tests use the id itself as the progress key.
OnlineMod entry(std::string id, std::string name, std::string txt = "") {
    OnlineMod mod;
    mod.id = std::move(id);
    mod.name = std::move(name);
    mod.txt = std::move(txt);
    return mod;
}

class OnlineDownloadsTest : public plexo::testing::OnlineFixture {
protected:
    // `flow_` is declared before the counters, so its hooks, which capture `this`, are built
    // before those members are initialized.
    OnlineDownloads flow_{program(), [this] { return game(); }, hooks()};
    std::vector<std::string> errors_;
    int windows_opened_ = 0;
    int mods_changed_ = 0;

    // Every hook records into the fixture, except redraw, which is ignored.
    OnlineDownloadHooks hooks() {
        OnlineDownloadHooks h;
        h.open_progress_window = [this] { ++windows_opened_; };
        h.mods_changed = [this] { ++mods_changed_; };
        h.report_error = [this](const std::string& message) { errors_.push_back(message); };
        h.request_redraw = [] {};
        return h;
    }

    // Pumps events until the key is no longer active and returns what `drainUntil` returns.
    bool finish(const std::string& key) {
        return drainUntil([&] { return !flow_.is_active(key); });
    }

    std::vector<std::string> installedNames() {
        std::vector<std::string> names;
        for (const auto& mod : plexo::mods::list_installed(program())) names.push_back(mod.name);
        return names;
    }
};

TEST_F(OnlineDownloadsTest, ADownloadedModIsInstalledAndItsPackageRemoved) {
    serveLink("id", "17", "17.zip", zipAnswer(plexo::testing::validModEntries()));
    // Before any request there is no progress entry; a null pointer gives the plain "下载" label.
    EXPECT_EQ(download_button_label(flow_.progress("17").get()), "下载");
    flow_.request_download(entry("17", "青眼白龙 新卡图", "高清"));
    // The key is active right after the call, before any event is pumped.
    EXPECT_TRUE(flow_.is_active("17"));
    ASSERT_TRUE(finish("17"));

    const auto progress = flow_.progress("17");
    ASSERT_NE(progress, nullptr);
    EXPECT_EQ(progress->state.load(), DownloadState::Done) << progress->message;
    EXPECT_EQ(progress->message, "");
    EXPECT_EQ(download_button_label(progress.get()), "已完成");
    // Success sets a time at which the finished entry is to be hidden.
    EXPECT_GT(progress->hide_at.time_since_epoch().count(), 0);
    EXPECT_EQ(flow_.window_keys(), (std::vector<std::string>{"17"}));
    EXPECT_EQ(flow_.display_name("17"), "青眼白龙 新卡图");
    EXPECT_EQ(windows_opened_, 1);
    EXPECT_EQ(mods_changed_, 1);
    EXPECT_TRUE(errors_.empty());
    EXPECT_EQ(installedNames(), (std::vector<std::string>{"青眼白龙 新卡图"}));
    // After a successful install the downloaded package is gone from the downloads folder.
    EXPECT_EQ(plexo::testing::entriesOf(downloads()), std::vector<std::string>{});
}

TEST_F(OnlineDownloadsTest, AnInstalledNameAsksBeforeInstallingACopy) {
    serveLink("id", "1", "1.zip", zipAnswer(plexo::testing::validModEntries("one")));
    serveLink("id", "2", "2.zip", zipAnswer(plexo::testing::validModEntries("two")));
    flow_.request_download(entry("1", "卡图包"));
    ASSERT_TRUE(finish("1"));

    const OnlineMod copy = entry("2", "卡图包");
    flow_.request_download(copy);
    // The first mod already installed the name "卡图包", so the second waits for confirmation and its
    // label shows the check state.
    ASSERT_TRUE(drainUntil([&] { return !flow_.confirmations().empty(); }));
    EXPECT_EQ(flow_.confirmations().front().id, "2");
    EXPECT_EQ(download_button_label(flow_.progress("2").get()), "检查中…");
    // Dismissing drops the confirmation and the progress entry entirely, so the key reads as never
    // requested.
    flow_.dismiss_duplicate(copy);
    EXPECT_FALSE(flow_.is_active("2"));
    EXPECT_EQ(flow_.progress("2"), nullptr);
    EXPECT_TRUE(flow_.confirmations().empty());

    flow_.request_download(copy);
    ASSERT_TRUE(drainUntil([&] { return !flow_.confirmations().empty(); }));
    // Confirming installs a second mod with the same name.
    flow_.confirm_duplicate(copy);
    ASSERT_TRUE(finish("2"));
    EXPECT_EQ(flow_.progress("2")->state.load(), DownloadState::Done);
    EXPECT_EQ(installedNames(), (std::vector<std::string>{"卡图包", "卡图包"}));
}

TEST_F(OnlineDownloadsTest, PressingAgainWhileActiveDoesNothing) {
    HttpResponse held = zipAnswer(plexo::testing::validModEntries());
    // The gate holds the response body until it is released, pinning the flow in Downloading.
    held.gate = "body";
    serveLink("id", "5", "5.zip", held);
    flow_.request_download(entry("5", "A"));
    ASSERT_TRUE(drainUntil([&] { return flow_.progress("5")->state.load() == DownloadState::Downloading; }));
    server_.waitAtGate("body");
    EXPECT_EQ(flow_.progress("5")->state.load(), DownloadState::Downloading);
    EXPECT_EQ(download_button_label(flow_.progress("5").get()), "下载中…");
    // Pressing again while the key is active starts nothing; the single `as=link` request below
    // proves it.
    flow_.request_download(entry("5", "A"));
    flow_.request_download(entry("5", "A"));
    server_.releaseGate("body");
    ASSERT_TRUE(finish("5"));
    EXPECT_EQ(flow_.progress("5")->state.load(), DownloadState::Done);
    int link_requests = 0;
    for (const auto& request : server_.requests()) link_requests += request.target.find("as=link") != std::string::npos;
    EXPECT_EQ(link_requests, 1);
    EXPECT_EQ(installedNames().size(), 1u);
}

TEST_F(OnlineDownloadsTest, AFailedFlowIsReportedAndPressingAgainRetries) {
    serveLink("id", "8", "8.zip", HttpResponse::withBody(404, "gone"));
    flow_.request_download(entry("8", "B"));
    ASSERT_TRUE(finish("8"));
    EXPECT_EQ(flow_.progress("8")->state.load(), DownloadState::Failed);
    // A failed download sets a message that is also passed once to `report_error`.
    EXPECT_EQ(flow_.progress("8")->message, "下载失败：下载失败");
    EXPECT_EQ(errors_, (std::vector<std::string>{"下载失败：下载失败"}));
    EXPECT_EQ(download_button_label(flow_.progress("8").get()), "失败");

    // The same key can be requested again after a failure. The window list keeps one entry, and
    // only the success counts as a mod change.
    serveLink("id", "8", "8.zip", zipAnswer(plexo::testing::validModEntries()));
    flow_.request_download(entry("8", "B"));
    ASSERT_TRUE(finish("8"));
    EXPECT_EQ(flow_.progress("8")->state.load(), DownloadState::Done);
    EXPECT_EQ(flow_.window_keys(), (std::vector<std::string>{"8"}));
    EXPECT_EQ(mods_changed_, 1);
}

TEST_F(OnlineDownloadsTest, AFailedDuplicateCheckReturnsTheKeyToIdle) {
    fs::create_directories(temp_.path() / "elsewhere");
    fs::create_directories(program() / "mods");
    // A symlinked store makes the duplicate check fail, before any request, window or write into
    // the target.
    fs::create_symlink(temp_.path() / "elsewhere", program() / "mods/mod");  // a store that must not be followed
    flow_.request_download(entry("3", "E"));
    ASSERT_TRUE(finish("3"));
    // A failed check leaves no progress entry, so the key is idle again.
    EXPECT_EQ(flow_.progress("3"), nullptr);
    EXPECT_TRUE(flow_.window_keys().empty());
    EXPECT_EQ(windows_opened_, 0);
    ASSERT_EQ(errors_.size(), 1u);
    EXPECT_EQ(errors_[0], "检查已安装 MOD 失败：Mod 存储目录不安全");
    EXPECT_TRUE(plexo::testing::entriesOf(temp_.path() / "elsewhere").empty());
    EXPECT_EQ(server_.requestCount(), 0u);
}

TEST_F(OnlineDownloadsTest, CancellingLeavesNoFile) {
    HttpResponse held = zipAnswer(plexo::testing::validModEntries());
    held.gate = "half";
    // The server stops after half the body. The label is received × 100 / total, truncated, as
    // computed below.
    held.gateAfterBytes = held.body.size() / 2;
    serveLink("id", "9", "9.zip", held);
    flow_.request_download(entry("9", "C"));
    ASSERT_TRUE(drainUntil([&] { return flow_.progress("9")->state.load() == DownloadState::Downloading; }));
    server_.waitAtGate("half");
    ASSERT_TRUE(drainUntil([&] { return flow_.progress("9")->received_bytes.load() > 0; }));
    EXPECT_EQ(download_button_label(flow_.progress("9").get()),
              std::to_string(held.body.size() / 2 * 100 / held.body.size()) + "%");

    // A cancel marks the key Failed with "已取消" at once; a second cancel returns false because
    // nothing is active.
    EXPECT_TRUE(flow_.cancel_download("9"));
    EXPECT_FALSE(flow_.is_active("9"));
    EXPECT_EQ(flow_.progress("9")->state.load(), DownloadState::Failed);
    EXPECT_EQ(flow_.progress("9")->message, "已取消");
    EXPECT_FALSE(flow_.cancel_download("9"));
    server_.releaseGate("half");
    // The worker sees the cancel within its poll interval and removes its temporary file.
    EXPECT_TRUE(drainUntil([&] { return plexo::testing::entriesOf(downloads()).empty(); }));
    EXPECT_TRUE(installedNames().empty());
    EXPECT_TRUE(errors_.empty());
    EXPECT_EQ(mods_changed_, 0);

    // A cancel while checking returns the key to idle.
    flow_.request_download(entry("10", "D"));
    // Cancelling during the duplicate check drops the progress entry instead of marking it Failed.
    EXPECT_TRUE(flow_.cancel_download("10"));
    EXPECT_EQ(flow_.progress("10"), nullptr);
    // Waits for the duplicate-check task of key 10 to end, and shows that it leaves no
    // confirmation behind.
    ASSERT_TRUE(settle("plexo.online.duplicate.10"));
    EXPECT_TRUE(flow_.confirmations().empty());
}

TEST_F(OnlineDownloadsTest, FailuresKeepThePackageOnlyWhenItWasSaved) {
    const std::string zip_slip_target = (temp_.path() / "outside.bin").string();
    struct Case {
        const char* what;
        HttpResponse response;
        std::string message_prefix;
        bool package_kept;
    };
    HttpResponse short_body = zipAnswer(plexo::testing::validModEntries());
    // The declared length is 1000 bytes more than the body, so the transfer ends short.
    short_body.length = plexo::testing::BodyLength::Declared;
    short_body.declaredLength = short_body.body.size() + 1000;
    // A package that arrived whole but fails to install is kept and named in the message. Failures
    // before the file is complete leave no file behind.
    const Case cases[] = {
        {"a ZIP that is no mod", zipAnswer({zipFile("readme.txt", "hello")}), "安装失败：", true},
        {"HTML served with 200", HttpResponse::withBody(200, "<!DOCTYPE html><p>登录后下载</p>"), "安装失败：", true},
        {"zip-slip", zipAnswer({zipFile("0000/3a/../../../../outside.bin", "evil"), zipFile("0000/3a/card.bin", "x")}),
         "安装失败：", true},
        {"404", HttpResponse::withBody(404, "gone"), "下载失败：下载失败", false},
        {"short body", short_body, "下载失败：下载失败", false},
        {"redirect to file:", HttpResponse::withBody(302, "", {{"Location", "file:///etc/passwd"}}), "下载失败：下载失败", false},
    };
    // The game folder is snapshotted so the final comparison shows that no failing case wrote into
    // it.
    const auto outside_before = plexo::testing::snapshotTree(temp_.path() / "G");
    int n = 0;
    for (const Case& c : cases) {
        // Each case gets its own id, f0, f1 and so on, so the keys never collide.
        const std::string id = "f" + std::to_string(n++);
        serveLink("id", id, id + ".zip", c.response);
        flow_.request_download(entry(id, "失败包"));
        ASSERT_TRUE(finish(id)) << c.what;
        const auto progress = flow_.progress(id);
        EXPECT_EQ(progress->state.load(), DownloadState::Failed) << c.what;
        EXPECT_TRUE(progress->message.starts_with(c.message_prefix)) << c.what << ": " << progress->message;
        const auto files = plexo::testing::entriesOf(downloads());
        if (c.package_kept) {
            ASSERT_EQ(files.size(), 1u) << c.what;
            const fs::path package = downloads() / files[0];
            EXPECT_TRUE(progress->message.ends_with("；安装包已保留：" + package.string())) << c.what;
            // Removed so the next case again expects an empty downloads folder.
            fs::remove(package);
        } else {
            EXPECT_TRUE(files.empty()) << c.what;
            EXPECT_EQ(progress->message.find("安装包已保留"), std::string::npos) << c.what;
        }
        EXPECT_EQ(errors_.back(), progress->message) << c.what;
    }
    EXPECT_FALSE(fs::exists(zip_slip_target));
    // Nothing was created beside the fixture's folders, and the zip-slip target does not exist.
    EXPECT_EQ(plexo::testing::entriesOf(temp_.path()),
              (std::vector<std::string>{"G", "P", "served", "vantix_test_network_cache"}));
    EXPECT_EQ(plexo::testing::treeDiff(outside_before, plexo::testing::snapshotTree(temp_.path() / "G")), "");
    EXPECT_TRUE(installedNames().empty());
}

TEST_F(OnlineDownloadsTest, HttpsNeverFallsBackToHttp) {
    // The catalogue is served over TLS and redirects the download to the plain-http server. The
    // failure, plus zero requests on that server, shows the redirect was not followed.
    plexo::testing::HttpServer tls(plexo::testing::HttpServerKind::Tls);
    core::network::testing::setTrustedCaFileForTests(tls.certificateFile());
    server_.setRoute("/mods/files/plain.zip", zipAnswer(plexo::testing::validModEntries()));
    tls.setRoute("/mods/api.php", HttpResponse::withBody(200, R"({"ok":true,"download_url":"/files/a.zip"})"));
    tls.setRoute("/mods/files/a.zip", HttpResponse::withBody(302, "", {{"Location", server_.url("/mods/files/plain.zip")}}));
    plexo::testing::ScopedEnv origin(std::string(kCatalogueOriginVariable), tls.baseUrl());
    flow_.request_download(entry("t", "TLS"));
    const bool finished = finish("t");
    // Trust is reset before any ASSERT, so a failed assertion cannot leave the test CA trusted.
    core::network::testing::setTrustedCaFileForTests({});
    ASSERT_TRUE(finished);
    EXPECT_EQ(flow_.progress("t")->message, "下载失败：下载失败");
    EXPECT_EQ(server_.requestCount(), 0u);
}

TEST_F(OnlineDownloadsTest, PackageNamesAreSafeAndNeverReplaceAFile) {
    // An existing file that no case may overwrite.
    plexo::testing::writeFile(downloads() / "keep.zip", "mine");
    struct Case {
        OnlineMod entry;
        plexo::testing::HeaderList headers;
        std::string file;
    };
    std::string long_name;
    for (int i = 0; i < 100; ++i) long_name += "龙";
    // Cases run in order, so a2 finds a1's file and gets " (1)". The rules shown: '/' becomes '_',
    // an empty name becomes `mod_<id>`, a `Content-Disposition` `filename*` wins, trailing dots
    // and spaces are trimmed, and a `NUL` name gets a '_' prefix.
    const Case cases[] = {
        {entry("a1", "A/B"), {}, "A_B.zip"},
        {entry("a2", "A/B"), {}, "A_B (1).zip"},
        {entry("42", ""), {}, "mod_42.zip"},
        {entry("cd", "x"), {{"Content-Disposition", "attachment; filename*=UTF-8''%E6%B5%8B%E8%AF%95.zip"}}, "测试.zip"},
        {entry("k", "keep"), {}, "keep (1).zip"},
        {entry("dots", "v1. "), {}, "v1.zip"},
        {entry("nul", "NUL"), {}, "_NUL.zip"},
    };
    for (const Case& c : cases) {
        serveLink("id", c.entry.id, c.entry.id + ".zip", HttpResponse::withBody(200, "zip of " + c.entry.id, c.headers));
        const SavedFile saved = download_package(c.entry, downloads(), {}, nullptr);
        ASSERT_TRUE(saved.ok) << c.file << ": " << saved.error;
        EXPECT_EQ(saved.path, downloads() / c.file);
        EXPECT_EQ(plexo::testing::readFile(saved.path), "zip of " + c.entry.id);
    }
    EXPECT_EQ(plexo::testing::readFile(downloads() / "keep.zip"), "mine");

    serveLink("id", "long", "long.zip", HttpResponse::withBody(200, "long"));
    // 100 three-byte characters plus ".zip" are too long. The name is cut to at most
    // `kMaxFileNameBytes`, stays valid UTF-8 and keeps its ".zip".
    const SavedFile saved = download_package(entry("long", long_name), downloads(), {}, nullptr);
    ASSERT_TRUE(saved.ok) << saved.error;
    const std::string name = saved.path.filename().string();
    EXPECT_TRUE(name.ends_with(".zip"));
    EXPECT_TRUE(name.starts_with("龙龙龙"));
    EXPECT_LE(name.size(), kMaxFileNameBytes);
    EXPECT_TRUE(core::util::isValidUtf8(name));

    // Downloads by name when there is no id.
    serveLink("name", "%E5%90%8D", "byname.zip", HttpResponse::withBody(200, "by name"));
    EXPECT_TRUE(download_package(entry("", "名"), downloads(), {}, nullptr).ok);
    EXPECT_EQ(plexo::testing::readFile(downloads() / "名.zip"), "by name");
}

TEST_F(OnlineDownloadsTest, AFullDiskFailsTheSaveAndLeavesNothing) {
    const fs::path small = temp_.path() / "small";
    fs::create_directories(small);
    serveLink("id", "big", "big.zip", HttpResponse::withBody(200, std::string(256 * 1024, 'z')));
    // The lambda runs in a child with a tiny disk and returns an empty string on success. The test
    // is skipped when such a child cannot be run.
    const plexo::testing::ChildOutcome outcome = plexo::testing::runWithTinyDisk(small, [&]() -> std::string {
        const SavedFile saved = download_package(entry("big", "Big"), small / "downloads", {}, nullptr);
        if (saved.ok) return "saved on a full disk";
        if (saved.error != "下载失败：下载失败") return "unexpected error " + saved.error;
        if (!plexo::testing::entriesOf(small / "downloads").empty()) return "a file was left behind";
        return "";
    });
    if (!outcome.ran) GTEST_SKIP() << outcome.detail;
    EXPECT_EQ(outcome.detail, "");
}

TEST(OnlineDownloadDisplayTest, ValuesShownWhileDownloading) {
    // -1 means an unknown total. The percentage is truncated (999/1000 gives 99) and capped at
    // 100.
    EXPECT_EQ(download_percent(0, 0), -1);
    EXPECT_EQ(download_percent(50, 0), -1);
    EXPECT_EQ(download_percent(999, 1000), 99);
    EXPECT_EQ(download_percent(2000, 1000), 100);
    // Bytes below 1024 print as integers, larger sizes with one decimal, and GB is the largest
    // unit: 3 TiB prints as 3072.0 GB.
    EXPECT_EQ(format_size(0), "0 B");
    EXPECT_EQ(format_size(1023), "1023 B");
    EXPECT_EQ(format_size(1536), "1.5 KB");
    EXPECT_EQ(format_size(5.0 * 1024 * 1024), "5.0 MB");
    EXPECT_EQ(format_size(3.0 * 1024 * 1024 * 1024 * 1024), "3072.0 GB");
    // A speed of 1 B/s gives no text.
    EXPECT_EQ(speed_text(1), "");
    EXPECT_EQ(speed_text(2048), "2.0 KB/s");
    // `remaining_seconds(received, total, speed)` is (total − received) / speed, so (20 − 10) / 4
    // = 2.5. It is empty when the total is 0, nothing remains, or the speed is 0.
    EXPECT_EQ(remaining_seconds(10, 0, 5), std::nullopt);   // no total: unknown
    EXPECT_EQ(remaining_seconds(10, 10, 5), std::nullopt);
    EXPECT_EQ(remaining_seconds(10, 20, 0), std::nullopt);
    EXPECT_EQ(remaining_seconds(10, 20, 4), 2.5);
    EXPECT_EQ(remaining_time_text(std::nullopt), "—");
    EXPECT_EQ(remaining_time_text(-1.0), "—");
    // Seconds round up, so 2.1 shows 3秒. From an hour on, hours and minutes are shown, and 1e300
    // is capped at 10000小时.
    EXPECT_EQ(remaining_time_text(2.1), "3秒");
    EXPECT_EQ(remaining_time_text(61), "1分1秒");
    EXPECT_EQ(remaining_time_text(3600), "1小时0分");
    EXPECT_EQ(remaining_time_text(7322), "2小时2分");
    EXPECT_EQ(remaining_time_text(1e300), "10000小时0分");
}

TEST(OnlineDownloadDisplayTest, SpeedIsSmoothedOverQuarterSeconds) {
    using namespace std::chrono_literals;
    OnlineDownloadProgress progress;
    const auto t0 = std::chrono::steady_clock::time_point(10s);
    // The first sample only sets the reference time; the speed stays 0.
    progress.sample(t0);
    progress.received_bytes = 1000;
    progress.sample(t0 + 100ms);  // too soon: nothing changes
    EXPECT_EQ(progress.speed, 0);
    progress.sample(t0 + 500ms);
    // 1000 bytes over 0.5 s gives 2000 B/s, taken as is for the first rate.
    EXPECT_DOUBLE_EQ(progress.speed, 2000);
    progress.received_bytes = 1000 + 4000;
    progress.sample(t0 + 1500ms);
    // 4000 bytes over 1 s gives 4000. Each later rate is blended as 0.25 new + 0.75 old, giving
    // 2500.
    EXPECT_DOUBLE_EQ(progress.speed, 0.25 * 4000 + 0.75 * 2000);
    progress.received_bytes = 10;  // a restarted transfer never gives a negative speed
    progress.sample(t0 + 2500ms);
    // A drop in the byte count counts as a rate of 0, so the speed decays to 0.75 × 2500 = 1875.
    EXPECT_DOUBLE_EQ(progress.speed, 0.75 * 2500);
    progress.state = DownloadState::Downloading;
    EXPECT_EQ(download_button_label(&progress), "下载中…");
    progress.total_bytes = 40;
    // 10 of 40 bytes received gives 25%.
    EXPECT_EQ(download_button_label(&progress), "25%");
    progress.state = DownloadState::Installing;
    EXPECT_EQ(download_button_label(&progress), "安装中…");
}

}  // namespace
}  // namespace plexo::online
