// The online page in the main window and the download-progress window under Xvfb, driven by real X
// input against a catalogue on the loopback server. Screenshots (online-screenshot.png,
// online-detail-screenshot.png, download-progress-screenshot.png) go to the working directory.
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <X11/keysym.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "core/dsl/background_jobs.h"
#include "core/util/utf8.h"
#include "pages/app.h"
#include "pages/online/online_model.h"
#include "pages/online/online_page.h"
#include "tests/app/ui_window_support.h"
#include "tests/app/x11_input.h"
#include "tests/core/network/network_test_env.h"
#include "tests/online/online_fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace plexo::pages;
using plexo::online::DownloadState;
using plexo::testing::HttpResponse;
using plexo::testing::ScopedEnv;
using Clock = std::chrono::steady_clock;

std::string entryJson(const std::string& id, const std::string& name, const std::string& txt,
                      const std::string& tags) {
    // One catalogue entry with a fixed date. `tags` is pasted in as raw JSON array content, so
    // callers pass quoted strings or an empty string.
    return R"({"id":")" + id + R"(","name":")" + name + R"(","txt":")" + txt + R"(","time":"2024-05-01","tags":[)" +
           tags + "]}";
}

std::string pageJson(const std::vector<std::string>& entries, int page, int total) {
    std::string data;
    // Joins the entries with commas, putting a comma before every entry except the first.
    for (const std::string& e : entries) data += (data.empty() ? "" : ",") + e;
    // Unlike the model test's helper, this pagination has no sort_order field.
    return R"({"ok":true,"data":[)" + data + R"(],"pagination":{"page":)" + std::to_string(page) +
           R"(,"total_pages":)" + std::to_string(total) + "}}";
}

std::string queryTarget(int page, const std::string& name = "") {
    // The name is appended without encoding and must match the server's recorded target exactly.
    return "/mods/api.php?action=query&page=" + std::to_string(page) + (name.empty() ? "" : "&name=" + name);
}

// A window of the test's own with a catalogue on the loopback server, a program folder whose
// start.ini names a game folder beside it, and helpers to drive frames and input.
class OnlineWindowTest : public plexo::testing::UiCanvasTest {
protected:
    // temp_ is declared first, because tmpdir_ below reads its path during construction.
    plexo::testing::TempDir temp_;
    // Both spellings of no_proxy are set to "*", so requests to the loopback server do not go
    // through any proxy from the environment.
    ScopedEnv noProxy_{"no_proxy", "*"};
    ScopedEnv noProxyUpper_{"NO_PROXY", "*"};
    ScopedEnv tmpdir_{"TMPDIR", temp_.path().string()};
    plexo::testing::HttpServer server_;
    // server_ is declared before origin_, because this initializer needs the server's base URL.
    ScopedEnv origin_{std::string(plexo::online::kCatalogueOriginVariable), server_.baseUrl()};

    fs::path program() const { return temp_.path() / "P"; }
    fs::path game() const { return temp_.path() / "G"; }

    // Creates the program folder with a folder index, a game folder holding one original card
    // file, and a start.ini whose game_user_dir points at that game folder.
    void SetUp() override {
        fs::create_directories(program() / "data");
        plexo::testing::writeFile(program() / "data/folder_index.txt", "3a\n2d\nsound\n");
        plexo::testing::writeFile(game() / "0000/3a/card.bin", "original card");
        plexo::testing::writeFile(program() / "start.ini", "steam_dir=" + temp_.path().string() +
                                                               "\nsteam_dir_scanned=true\ngame_user_dir=" +
                                                               game().string() + "\n");
    }

    // Frames with job completions in between, as the main loop runs them, until `done` holds. Each
    // frame rebuilds, as the download progress's wake-up makes the main loop do.
    bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        // The time limit is measured from entry into this loop.
        const auto deadline = Clock::now() + limit;
        for (;;) {
            // Applies finished job results before drawing, so the frame and the `done` check both
            // see them.
            core::dsl::drainCompletions();
            frames(1, true);
            if (done()) return true;
            // The condition is checked once more after the deadline passes, so a result from the
            // final frame still counts.
            if (Clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    // A button's face carries its disabled state (components::button).
    bool disabled(const std::string& buttonId) {
        // Returns false when the face node is absent, so a button that is not shown reads as
        // enabled.
        const core::dsl::Node* face = ui().find(buttonId + ".bg");
        return face != nullptr && face->disabled;
    }
    std::size_t queries() {
        std::size_t n = 0;
        // Counts only catalogue queries, not download-link or file requests.
        for (const auto& request : server_.requests()) n += request.target.find("action=query") != std::string::npos;
        return n;
    }
};

// Runs the whole App on the online page, with the progress window's open and close hooks replaced
// by counters.
class OnlinePageWindow : public OnlineWindowTest {
protected:
    std::unique_ptr<App> app;
    int windowsOpened = 0, windowsClosed = 0;

    void TearDown() override {
        // The window is torn down first, while the App that the compose callback points to still
        // exists.
        UiCanvasTest::TearDown();
        app.reset();
    }

    bool open() {
        AppOptions options;
        options.programDir = program();
        // The App reads its program folder from these options, which is where SetUp wrote
        // start.ini.
        app = std::make_unique<App>(options);
        // The progress window is shown by its own test; here only its requests are counted.
        app->onlinePage->hooks.open_window = [this] { ++windowsOpened; };
        app->onlinePage->hooks.close_window = [this] { ++windowsClosed; };
        app->page = Page::Online;
        App* state = app.get();
        // The compose lambda captures a raw pointer to the App, which stays valid until TearDown
        // resets `app`.
        return start({"plexo", [state](core::dsl::Ui& ui, const core::dsl::Screen& screen) { state->compose(ui, screen); }, {}});
    }
    OnlinePageModel& model() { return *app->onlinePage; }
};

// The first page is held at the gate, so the loading texts and the disabled next button can be
// checked. It then checks the card texts, the clipping of a very long name, both page turns served
// from the cache, and a refresh that asks once more.
TEST_F(OnlinePageWindow, FirstDisplayPagingFromTheCacheAndRefresh) {
    const std::string longText(300, 'x');
    HttpResponse first = HttpResponse::withBody(
        200, pageJson({entryJson("1", "青眼白龙 新卡图", longText, R"("卡图","高清")"),
                       entryJson("2", std::string(400, 'N'), "短", ""), entryJson("3", "黑魔导", "说明", R"("动画")")},
                      1, 2));
    // Holds the page-1 answer until releaseGate, so several frames can be drawn in the loading
    // state.
    first.gate = "list";
    server_.setRoute(queryTarget(1), first);
    server_.setRoute(queryTarget(2), HttpResponse::withBody(200, pageJson({entryJson("4", "第二页", "", "")}, 2, 2)));
    PLEXO_REQUIRE_WINDOW(open());
    ASSERT_TRUE(runUntil([&] { return shown("content.online.empty"); }));
    EXPECT_EQ(textOf("content.online.empty"), "正在加载在线 MOD…");
    EXPECT_EQ(textOf("content.online.refresh.text"), "加载中…");
    EXPECT_TRUE(disabled("content.online.next"));
    server_.releaseGate("list");
    ASSERT_TRUE(runUntil([&] { return shown("online.item.0"); }));
    EXPECT_EQ(textOf("online.item.0.name"), "青眼白龙 新卡图");
    // A 300-character description is cut to its first 64 characters and followed by "...".
    EXPECT_EQ(textOf("online.item.0.summary"), std::string(64, 'x') + "...");
    EXPECT_EQ(textOf("online.item.0.meta"), "卡图 · 高清    2024-05-01");
    // Entry 2 has no tags, so its meta line starts with the no-tags text.
    EXPECT_EQ(textOf("online.item.1.meta"), "暂无标签    2024-05-01");
    EXPECT_EQ(textOf("online.item.0.download.text"), "下载");
    EXPECT_EQ(textOf("content.online.page"), "第 1 / 2 页");
    EXPECT_TRUE(disabled("content.online.prev"));
    // An endless name stays inside its card.
    const core::dsl::Node* name = ui().find("online.item.1.text");
    const core::dsl::Node* cardNode = ui().find("online.item.1");
    ASSERT_NE(name, nullptr);
    ASSERT_NE(cardNode, nullptr);
    EXPECT_TRUE(name->clipChildren);
    // The 400-character name's node clips its children, and its right edge does not pass the
    // card's right edge.
    EXPECT_LE(name->frame.x + name->frame.w, cardNode->frame.x + cardNode->frame.w);
    // Waits for the prefetch of page 2 to finish, so the page turns below come from the cache and
    // the screenshot shows a settled page.
    ASSERT_TRUE(runUntil([&] { return core::dsl::backgroundJobs().jobState(kOnlinePrefetchJob) != core::dsl::kJobRunning; }));
    frames(3);
    EXPECT_TRUE(readCanvas().savePng("online-screenshot.png"));

    const std::size_t asked = queries();
    EXPECT_EQ(asked, 2u) << "page 1 and the prefetch of page 2";
    click("content.online.next.bg");
    // The click's frames apply the cached page 2 at once, so no runUntil is needed.
    EXPECT_EQ(textOf("online.item.0.name"), "第二页");
    EXPECT_EQ(textOf("content.online.page"), "第 2 / 2 页");
    EXPECT_TRUE(disabled("content.online.next"));
    click("content.online.prev.bg");
    EXPECT_EQ(textOf("online.item.0.name"), "青眼白龙 新卡图");
    EXPECT_EQ(queries(), asked) << "both pages came from the cache";
    click("content.online.refresh.bg");
    ASSERT_TRUE(runUntil([&] { return !model().loading; }));
    EXPECT_EQ(queries(), asked + 1);
}

// Keystrokes into the focused search box must send one query after the debounce. The failed answer
// then replaces the cards with the error text, and the same text reaches the app's error log.
TEST_F(OnlinePageWindow, TypingQueriesOnceAfterTheDebounceAndErrorsShowInPlaceOfTheCards) {
    server_.setRoute(queryTarget(1), HttpResponse::withBody(200, pageJson({entryJson("1", "甲", "", "")}, 1, 1)));
    server_.setRoute(queryTarget(1, "abc"), HttpResponse::withBody(200, R"({"ok":false,"error":"搜索服务维护中"})"));
    PLEXO_REQUIRE_WINDOW(open());
    ASSERT_TRUE(runUntil([&] { return shown("online.item.0"); }));
    // Clicking the search field gives it focus, so the keystrokes below go into typed_search.
    click("content.online.search");
    // Clears the first page's requests, so only the typed query is counted.
    server_.clearRequests();
    Clock::time_point lastKey;
    for (char c : std::string("abc")) {
        plexo::testing::sendKeyStroke(window(), static_cast<unsigned long>(c), 0);
        frames(1);
        lastKey = Clock::now();
    }
    EXPECT_EQ(model().typed_search, "abc");
    ASSERT_TRUE(runUntil([&] { return server_.requestCount() > 0; }));
    EXPECT_GE(Clock::now() - lastKey, std::chrono::milliseconds(400));
    ASSERT_TRUE(runUntil([&] { return shown("content.online.error"); }));
    const auto requests = server_.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, queryTarget(1, "abc"));
    EXPECT_EQ(textOf("content.online.error"), "搜索服务维护中");
    EXPECT_FALSE(shown("online.item.0"));
    // The failed answer has no pagination; the page line still reads 1 of 1.
    EXPECT_EQ(textOf("content.online.page"), "第 1 / 1 页");
    EXPECT_EQ(app->errorLog.error_log_text(), "搜索服务维护中");
}

// Opens the detail dialog on an entry with seven tags, which shows five chips and a "+2" chip, and
// on an entry with every field empty, which shows the fallback title, description and tag text.
// Escape closes the dialog as well as the close button does.
TEST_F(OnlinePageWindow, TheDetailDialogShowsFiveChipsAndTheRest) {
    server_.setRoute(queryTarget(1),
                     HttpResponse::withBody(
                         200, pageJson({entryJson("77", "七个标签", "一段描述", R"("一","二","三","四","五","六","七")"),
                                        entryJson("78", "", "", "")},
                                       1, 1)));
    PLEXO_REQUIRE_WINDOW(open());
    ASSERT_TRUE(runUntil([&] { return shown("online.item.0"); }));
    click("online.item.0.hit");
    ASSERT_TRUE(shown("online.detail"));
    EXPECT_EQ(textOf("online.detail.title"), "七个标签");
    EXPECT_EQ(textOf("online.detail.description"), "一段描述");
    EXPECT_EQ(textOf("online.detail.id"), "77");
    EXPECT_EQ(textOf("online.detail.time"), "2024-05-01");
    // Chips 0 to 4 show the first five tags, chip 5 holds the "+2" counter, and there is no chip
    // 6.
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(shown("online.detail.tag." + std::to_string(i)));
    EXPECT_EQ(textOf("online.detail.tag.5.text"), "+2");
    EXPECT_FALSE(shown("online.detail.tag.6"));
    frames(3);
    EXPECT_TRUE(readCanvas().savePng("online-detail-screenshot.png"));
    click("online.detail.close.bg");
    EXPECT_FALSE(shown("online.detail"));

    click("online.item.1.hit");
    EXPECT_EQ(textOf("online.detail.title"), "未命名 MOD");
    EXPECT_EQ(textOf("online.detail.description"), "暂无描述");
    EXPECT_EQ(textOf("online.detail.tag.0.text"), "暂无标签");
    EXPECT_FALSE(shown("online.detail.tag.1"));
    plexo::testing::sendKeyStroke(window(), XK_Escape, 0);
    frames(2);
    EXPECT_FALSE(shown("online.detail"));
}

TEST_F(OnlinePageWindow, ADownloadFromItsCardInstallsReloadsTheModsAndAsksBeforeACopy) {
    server_.setRoute(queryTarget(1),
                     HttpResponse::withBody(200, pageJson({entryJson("5", "青眼白龙", "高清", R"("卡图")")}, 1, 1)));
    // The body is a real zip, written to disk and read back, so the install step has a valid
    // package.
    HttpResponse zip = HttpResponse::withBody(200, "");
    {
        const fs::path file = temp_.path() / "served.zip";
        plexo::testing::writeZip(file, plexo::testing::validModEntries());
        zip.body = plexo::testing::readFile(file);
    }
    // 64-byte chunks with the gate at half the size let the label show a percentage other than 0%
    // before the release.
    zip.chunkSize = 64;
    zip.gate = "body";
    zip.gateAfterBytes = zip.body.size() / 2;
    // The link answer gives the relative path /files/5.zip; the file itself is routed under
    // /mods/, where the test expects that path to be fetched.
    server_.setRoute("/mods/api.php?action=download&as=link&id=5",
                     HttpResponse::withBody(200, R"({"ok":true,"download_url":"/files/5.zip"})"));
    server_.setRoute("/mods/files/5.zip", zip);
    PLEXO_REQUIRE_WINDOW(open());
    ASSERT_TRUE(runUntil([&] { return shown("online.item.0"); }));
    // The program folder starts with no installed mods.
    const std::size_t modsBefore = 0;

    click("online.item.0.download.bg");
    // "检查中…" until the check's answer is applied (the frames of the click may already apply it).
    const std::string pressed = textOf("online.item.0.download.text");
    // The click runs frames, so the check's answer and even the first bytes may already be
    // applied. Any of the three labels is accepted.
    EXPECT_TRUE(pressed == "检查中…" || pressed == "下载中…" || pressed.find('%') != std::string::npos) << pressed;
    ASSERT_TRUE(runUntil([&] { return model().downloads.progress("5")->state.load() == DownloadState::Downloading; }));
    server_.waitAtGate("body");
    ASSERT_TRUE(runUntil([&] {
        const std::string label = textOf("online.item.0.download.text");
        return label.find('%') != std::string::npos && label != "0%";
    }));
    EXPECT_EQ(windowsOpened, 1);
    EXPECT_TRUE(shown("online.item.0.download.cancel"));
    // The window closed by its title bar: the download goes on and the page offers it again.
    model().windowClosed(model().window_generation);
    ASSERT_TRUE(runUntil([&] { return shown("content.online.tasks"); }));
    EXPECT_EQ(textOf("content.online.tasks.text"), "下载任务（1）");
    click("content.online.tasks.bg");
    // Clicking the tasks button asks for the window again and hides the button.
    EXPECT_EQ(windowsOpened, 2);
    EXPECT_FALSE(shown("content.online.tasks"));

    server_.releaseGate("body");
    ASSERT_TRUE(runUntil([&] { return textOf("online.item.0.download.text") == "已完成"; }));
    // A finished install reloads the app's mods list, so the new mod appears at its end under the
    // catalogue name.
    ASSERT_TRUE(runUntil([&] { return app->mods.size() == modsBefore + 1; })) << "the mods list reloads";
    EXPECT_EQ(app->mods.back().name, "青眼白龙");
    // The done label returns to the download label once the item's hide delay has passed; this
    // test allows 5 s.
    ASSERT_TRUE(runUntil([&] { return textOf("online.item.0.download.text") == "下载"; }, std::chrono::seconds(5)));
    EXPECT_EQ(windowsClosed, 1) << "the window closes with its last item";

    // Pressed again: the same name is installed, so the page asks first.
    zip.gate.clear();
    zip.gateAfterBytes.reset();
    server_.setRoute("/mods/files/5.zip", zip);
    click("online.item.0.download.bg");
    // A mod with the same name is already installed, so pressing download shows a confirmation
    // dialog instead of starting.
    ASSERT_TRUE(runUntil([&] { return shown("online.duplicate"); }));
    EXPECT_EQ(textOf("online.duplicate.title"), "MOD 似乎已安装");
    EXPECT_EQ(textOf("online.duplicate.message"), "已安装同名 MOD“青眼白龙”，是否仍要下载并安装副本？");
    click("online.duplicate.cancel.bg");
    EXPECT_FALSE(shown("online.duplicate"));
    // Cancelling the dialog starts nothing, and the button keeps its download label.
    EXPECT_EQ(textOf("online.item.0.download.text"), "下载");

    click("online.item.0.download.bg");
    ASSERT_TRUE(runUntil([&] { return shown("online.duplicate"); }));
    click("online.duplicate.confirm.bg");
    // Confirming installs a second mod of the same name.
    ASSERT_TRUE(runUntil([&] { return app->mods.size() == modsBefore + 2; }));
}

// The progress window's content on a page model of its own, with real downloads behind it.
class ProgressWindow : public OnlineWindowTest {
protected:
    std::vector<std::string> errors;
    std::unique_ptr<OnlinePageModel> model;

    // The window is torn down before the model that the build callback points to.
    void TearDown() override {
        UiCanvasTest::TearDown();
        model.reset();
    }
    bool open() {
        OnlinePageHooks hooks;
        hooks.report_error = [this](const std::string& message) { errors.push_back(message); };
        model = std::make_unique<OnlinePageModel>(program(), [this] { return game(); }, hooks);
        OnlinePageModel* page = model.get();
        return start({"plexo.progress", [page](core::dsl::Ui& ui, const core::dsl::Screen& screen) {
                          // Each frame ticks the model at the current time before building, so
                          // items whose hide time has passed leave without any other driver.
                          page->tick(Clock::now());
                          buildProgressWindow(ui, *page, screen.width, screen.height);
                      }, {}});
    }
    // Routes the link request for `id` to a download_url of /files/<id>.zip and serves `response`
    // at /mods/files/<id>.zip.
    void serve(const std::string& id, HttpResponse response) {
        server_.setRoute("/mods/api.php?action=download&as=link&id=" + id,
                         HttpResponse::withBody(200, R"({"ok":true,"download_url":"/files/)" + id + R"(.zip"})"));
        server_.setRoute("/mods/files/" + id + ".zip", response);
    }
    HttpResponse zipBody(const std::vector<plexo::testing::ZipEntryInput>& entries) {
        // served_ numbers the files, so that each call writes a zip of its own rather than
        // overwriting the last.
        const fs::path file = temp_.path() / ("z" + std::to_string(served_++) + ".zip");
        plexo::testing::writeZip(file, entries);
        return HttpResponse::withBody(200, plexo::testing::readFile(file));
    }
    plexo::online::OnlineMod entry(const std::string& id, const std::string& name) {
        plexo::online::OnlineMod mod;
        mod.id = id;
        mod.name = name;
        return mod;
    }
    int served_ = 0;
};

// Drives the progress list through failed installs, a download with a known length, and one with
// no length. Done and cancelled items leave after their delay, while failures stay until closed,
// and only the packages that failed to install remain on disk.
TEST_F(ProgressWindow, ItemsGoThroughDownloadingToDoneAndFailuresStayUntilClosed) {
    // 3 and 4 cannot be installed; 1 is held halfway with a known length; 2 is held with no length.
    serve("3", zipBody({plexo::testing::zipFile("readme.txt", "no game files")}));
    serve("4", zipBody({plexo::testing::zipFile("notes.txt", "no game files either")}));
    HttpResponse known = zipBody(plexo::testing::validModEntries("a"));
    known.gate = "known";
    known.gateAfterBytes = known.body.size() / 2;
    serve("1", known);
    HttpResponse unknown = zipBody(plexo::testing::validModEntries("b"));
    // With the length omitted, no percentage or time left can be computed, which the "—" checks
    // below depend on.
    unknown.length = plexo::testing::BodyLength::Omitted;
    unknown.gate = "unknown";
    unknown.gateAfterBytes = 10;
    serve("2", unknown);
    PLEXO_REQUIRE_WINDOW(open());

    const auto status = [&](int index) { return textOf("download.progress.item." + std::to_string(index) + ".status"); };
    // Reads received bytes from the download's record, and treats a missing record as 0 received
    // bytes.
    const auto received = [&](const std::string& key) {
        const auto record = model->downloads.progress(key);
        return record ? record->received_bytes.load() : 0;
    };
    model->pressDownload(entry("3", "坏包"));
    // The list keeps the order of the presses, so items 0 and 1 are the two failures and item 2 is
    // the next download.
    ASSERT_TRUE(runUntil([&] { return status(0) == "失败"; }));
    model->pressDownload(entry("4", "另一个坏包"));
    ASSERT_TRUE(runUntil([&] { return status(1) == "失败"; }));
    const std::string longName = "青眼白龙 新卡图 一个非常非常非常非常非常非常长的名字";
    model->pressDownload(entry("1", longName));
    ASSERT_TRUE(runUntil([&] { return received("1") > 0; }));
    frames(2, true);
    EXPECT_EQ(textOf("download.title"), "下载任务");
    EXPECT_EQ(textOf("download.subtitle"), "3 个任务");
    EXPECT_EQ(status(2), "正在下载");
    // The long name is shortened with the same ellipsize call at 28, so the expected text comes
    // from that function rather than a fixed string.
    EXPECT_EQ(textOf("download.progress.item.2.name"), core::util::ellipsize(longName, 28));
    EXPECT_EQ(textOf("download.progress.item.2.percent"), model->buttonLabel(entry("1", longName)));
    EXPECT_NE(textOf("download.progress.item.2.percent").find('%'), std::string::npos);
    EXPECT_TRUE(shown("download.progress.item.2.cancel"));
    EXPECT_NE(textOf("download.progress.item.0.message").find("安装失败："), std::string::npos);
    EXPECT_NE(textOf("download.progress.item.0.message").find("；安装包已保留："), std::string::npos);
    EXPECT_TRUE(shown("download.progress.item.0.close"));
    frames(3);
    EXPECT_TRUE(readCanvas().savePng("download-progress-screenshot.png"));

    server_.releaseGate("known");
    ASSERT_TRUE(runUntil([&] { return status(2) == "已完成"; }));
    EXPECT_EQ(textOf("download.progress.item.2.percent"), "100%");

    // The done item leaves after 1.5 s; the failures stay.
    ASSERT_TRUE(runUntil([&] { return textOf("download.subtitle") == "2 个任务"; }, std::chrono::seconds(5)));

    // No length: "—" for the percentage and the time left, "下载中…" on the card; the window's "取消"
    // stops it and it reads 已取消.
    model->pressDownload(entry("2", "黑魔导"));
    ASSERT_TRUE(runUntil([&] { return received("2") > 0; }));
    frames(2, true);
    EXPECT_EQ(textOf("download.progress.item.2.percent"), "—");
    EXPECT_EQ(textOf("download.progress.item.2.remaining"), "—");
    // With no known length, the card shows the downloading text instead of a percentage.
    EXPECT_EQ(model->buttonLabel(entry("2", "黑魔导")), "下载中…");
    click("download.progress.item.2.cancel.bg");
    // Clicking the list's cancel button updates the status and the card label in the same frames.
    EXPECT_EQ(status(2), "已取消");
    EXPECT_EQ(model->buttonLabel(entry("2", "黑魔导")), "已取消");
    // Releasing the gate after the cancel lets the held request end, so its job can stop and the
    // item can leave on schedule.
    server_.releaseGate("unknown");

    // The cancelled item leaves after 1.5 s too; the failures stay until "×".
    ASSERT_TRUE(runUntil([&] { return textOf("download.subtitle") == "2 个任务"; }, std::chrono::seconds(5)));
    EXPECT_EQ(status(0), "失败");
    EXPECT_EQ(status(1), "失败");
    // Item 1 is closed first, so index 0 still names the other failure when it is clicked.
    click("download.progress.item.1.close.bg");
    click("download.progress.item.0.close.bg");
    // With the last item closed, the subtitle reads zero tasks and the model marks the window as
    // closed.
    EXPECT_EQ(textOf("download.subtitle"), "0 个任务");
    EXPECT_FALSE(model->progress_window_open);
    // Each failed install reported one error; the cancel reported none.
    EXPECT_EQ(errors.size(), 2u);
    // Two packages remain: the zips of the two failed installs. The done and the cancelled
    // downloads leave no file.
    ASSERT_TRUE(runUntil([&] { return plexo::testing::entriesOf(program() / "downloads").size() == 2; }))
        << "only the packages that failed to install are kept";
}

}  // namespace
