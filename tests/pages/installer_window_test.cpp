// The installer window under Xvfb in the real main loop (it is a secondary window of the window host),
// driven by real X input: files dropped through XDND as a file manager drops them, clicks, keys, and a
// stand-in zenity for the file dialog. Packages are real ZIP files installed into a temporary store.
// Screenshots (installer-screenshot.png, installer-completion-screenshot.png) go to the working directory.
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/main_loop.h"
#include "app/ui_content.h"
#include "app/window_state.h"
#include "core/render/current_backend.h"
#include "core/util/path_utf8.h"
#include "mods/installed_mods_lock.h"
#include "mods/json.h"
#include "pages/app.h"
#include "pages/install_queue.h"
#include "pages/installer/installer_model.h"
#include "pages/installer/installer_window.h"
#include "pages/open_request.h"
#include "platform/child_process.h"
#include "platform/single_instance.h"
#include "core/util/program_dir.h"
#include "tests/app/ui_window_support.h"
#include "tests/app/x11_input.h"
#include "tests/mods/install_fixture.h"
#include "tests/pages/app_fixture.h"
#include "tests/support/stand_in_programs.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tree_snapshot.h"
#include "tests/support/zip_builder.h"

namespace {

namespace fs = std::filesystem;
using namespace plexo::installer;
using namespace plexo::testing;

const std::string kModJson = R"({"name": "青眼白龙", "txt": "简介"})";

std::vector<ZipEntryInput> readyPackage() {
    return {zipFile("Mod/mod.json", kModJson), zipFile("Mod/0000/3a/x.bin", "mod data")};
}

std::vector<ZipEntryInput> packageWithoutModJson() { return {zipFile("0000/3a/x.bin", "mod data")}; }

// One main loop for the whole program, never shut down: its shutdown ends GLFW, which unloads the GL
// driver, and what the driver keeps until exit would then be reported as leaks from frames no one can
// name (see tests/app/ui_window_support.h). Each test puts its own content into the main window.
struct SharedLoop {
    std::unique_ptr<app::MainLoop> loop;
    bool tried = false;
    core::dsl::Ui::ComposeFunction mainCompose;  // the current test's main window; empty: nothing
};

SharedLoop& sharedLoop() {
    static SharedLoop* shared = new SharedLoop;  // reachable until exit, destroyed never
    return *shared;
}

class InstallerWindow : public ::testing::Test {
protected:
    TempDir dir;
    InstallFixture f{dir.path()};
    std::unique_ptr<plexo::pages::App> state;
    app::MainLoop* loop = nullptr;

    void SetUp() override {
        f.game_file("3a/x.bin", "game x");
        resetInstaller();
    }

    void TearDown() override {
        waitForBatchEnd();
        if (loop != nullptr) {
            // The installer closes (its close handler runs) and the main window forgets the App.
            if (installer() != nullptr) glfwSetWindowShouldClose(installerWindow(), GLFW_TRUE);
            sharedLoop().mainCompose = nullptr;
            app::invalidate();
            for (int i = 0; i < 50 && (installer() != nullptr || loop->secondaryWindows().size() > 0); ++i) loop->runPass();
            loop->runPass();
        }
        state.reset();
        resetInstaller();
    }

    static void waitForBatchEnd() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (install_queue().snapshot().installing && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    // The queue and the window's state are process-wide: every test starts from an empty list.
    static void resetInstaller() {
        waitForBatchEnd();
        install_queue().clear_items();
        installer_ui_state() = InstallerUiState{};
    }

    // The main loop, with the App as the main window's content when `withApp`.
    bool startLoop(bool withApp, const std::function<void(plexo::pages::AppOptions&)>& adjust = {}) {
        SharedLoop& shared = sharedLoop();
        if (!shared.tried) {
            shared.tried = true;
            app::MainLoopOptions options;
            options.mainContent = app::uiContent({"plexo", [](core::dsl::Ui& ui, const core::dsl::Screen& screen) {
                                                      if (sharedLoop().mainCompose) sharedLoop().mainCompose(ui, screen);
                                                  }, {}});
            options.beforeIdleWait = [] { glfwPostEmptyEvent(); };
            auto created = std::make_unique<app::MainLoop>(std::move(options));
            if (created->start()) shared.loop = std::move(created);
        }
        if (!shared.loop) return false;
        loop = shared.loop.get();
        if (withApp) {
            writeFile(f.program() / "start.ini",
                      "steam_dir=" + (dir.path() / "steam").string() + "\nsteam_dir_scanned=true\ngame_user_dir=" +
                          f.game().string() + "\n");
            plexo::pages::AppOptions appOptions;
            appOptions.programDir = f.program();
            appOptions.scanRoots = plexo::game::ScanRoots{{dir.path() / "nowhere"}, {}};
            appOptions.legacyCandidates = std::vector<fs::path>{};
            appOptions.openInstaller = installerOpener(f.program());
            if (adjust) adjust(appOptions);
            state = std::make_unique<plexo::pages::App>(std::move(appOptions));
            plexo::pages::App* app = state.get();
            shared.mainCompose = [app](core::dsl::Ui& ui, const core::dsl::Screen& screen) { app->compose(ui, screen); };
            app::invalidate();
            loop->runPass();
        }
        return true;
    }

    // Opens the installer the way the main window does, without sources.
    bool openInstaller() {
        open_installer_window({f.program(), [this] { return f.game(); }, {}}, {});
        return runUntil([&] { return installer() != nullptr; });
    }

    void passes(int count) {
        for (int i = 0; i < count; ++i) ASSERT_TRUE(loop->runPass());
    }

    bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(15)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            if (!loop->runPass()) return false;
            if (done()) return true;
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    app::SecondaryWindow* installerEntry() {
        for (const auto& w : loop->secondaryWindows().windows())
            if (w->options.id == kInstallerWindowId && w->window != nullptr) return w.get();
        return nullptr;
    }
    app::UiContent* installer() {
        app::SecondaryWindow* w = installerEntry();
        return w != nullptr ? dynamic_cast<app::UiContent*>(w->content.get()) : nullptr;
    }
    GLFWwindow* installerWindow() { return installerEntry()->window; }
    core::dsl::Ui& ui() { return installer()->ui(); }
    core::dsl::Ui& mainUi() { return dynamic_cast<app::UiContent*>(loop->content())->ui(); }

    std::string textIn(core::dsl::Ui& in, const std::string& id) {
        const core::dsl::Node* node = in.find(id);
        return node != nullptr ? node->text : "<absent>";
    }
    std::string text(const std::string& id) { return textIn(ui(), id); }
    bool shown(const std::string& id) { return ui().find(id) != nullptr; }
    std::size_t rowCount() { return install_queue().snapshot().items.size(); }

    bool settled() {
        for (const InstallItem& item : install_queue().snapshot().items)
            if (item.state == ItemState::Inspecting) return false;
        return true;
    }

    void pointAt(GLFWwindow* window, core::dsl::Ui& in, const std::string& id) {
        const core::dsl::Node* node = in.find(id);
        ASSERT_NE(node, nullptr) << id;
        warpPointer(window, static_cast<int>(node->frame.x + node->frame.w / 2),
                    static_cast<int>(node->frame.y + node->frame.h / 2));
        passes(3);
    }
    void clickIn(GLFWwindow* window, core::dsl::Ui& in, const std::string& id) {
        pointAt(window, in, id);
        sendButton(window, kLeftButton, true);
        passes(2);
        sendButton(window, kLeftButton, false);
        passes(3);
    }
    void click(const std::string& id) { clickIn(installerWindow(), ui(), id); }
    void key(unsigned long keysym, unsigned int mods = 0) {
        sendKeyStroke(installerWindow(), keysym, mods);
        passes(3);
    }

    XdndDropReport drop(const std::vector<fs::path>& paths) {
        std::vector<std::string> utf8;
        for (const fs::path& p : paths) utf8.push_back(core::util::pathToUtf8(p));
        return dropFiles(installerWindow(), utf8, 200, 400, [this] { passes(1); });
    }

    bool saveScreenshot(const char* file) {
        app::SecondaryWindow* w = installerEntry();
        w->backend->makeCurrent();
        return readCanvas(w->backend.get()).savePng(file);
    }
};

TEST_F(InstallerWindow, ADroppedZipIsInstalledFromTheMainWindowsButton) {
    PLEXO_REQUIRE_WINDOW(startLoop(true));
    ASSERT_TRUE(runUntil([&] { return state->loaded; }));
    clickIn(loop->window(), mainUi(), "sidebar.nav.mods.hit");
    clickIn(loop->window(), mainUi(), "content.mods.install.bg");
    ASSERT_TRUE(runUntil([&] { return installer() != nullptr; })) << "the installer window did not open";
    EXPECT_EQ(text("installer.list.empty"), "拖入 ZIP 后将在这里显示安装进度");
    EXPECT_EQ(text("installer.footer.status.detail"), "尚未选择文件");

    const fs::path zip = f.zip("青眼白龙 新卡图.zip", readyPackage());
    const TreeSnapshot game = snapshotTree(f.game());
    const XdndDropReport report = drop({zip});
    EXPECT_TRUE(report.finished);
    ASSERT_TRUE(runUntil([&] { return text("installer.item.0.status") == "已就绪"; })) << text("installer.item.0.status");
    EXPECT_EQ(text("installer.item.0.name"), "青眼白龙 新卡图.zip");
    EXPECT_EQ(text("installer.list.title"), "安装列表  (1)");
    EXPECT_EQ(text("installer.install.text"), "开始安装 (1)");

    click("installer.install.bg");
    ASSERT_TRUE(runUntil([&] { return text("installer.item.0.status") == "已完成"; })) << text("installer.item.0.status");
    EXPECT_EQ(text("installer.item.0.percent"), "100%");
    EXPECT_EQ(text("installer.install.text"), "开始安装 (0)");

    // The store holds the mod, disabled; the game folder is untouched until it is enabled.
    const plexo::json::Value info = plexo::json::parse_object(readFile(f.store() / "mod/1/mod.json"), "mod.json");
    EXPECT_EQ(plexo::json::find(info, "name")->string, "青眼白龙");
    EXPECT_FALSE(fs::exists(f.store() / "enabled/1"));
    EXPECT_EQ(treeDiff(game, snapshotTree(f.game())), "");
    // The main window's list reloads with the new mod.
    ASSERT_TRUE(runUntil([&] { return state->mods.size() == 1; }));
    EXPECT_EQ(state->mods[0].name, "青眼白龙");
    EXPECT_FALSE(state->mods[0].enabled);

    // Opening it again raises the same window; the queue kept its row.
    EXPECT_TRUE(state->openInstaller({}));
    passes(3);
    EXPECT_EQ(loop->secondaryWindows().size(), 1u);
    EXPECT_EQ(text("installer.item.0.status"), "已完成");
}

TEST_F(InstallerWindow, DropsQueueEachFileOnceAndFeedTheCompletionDialogItsImage) {
    PLEXO_REQUIRE_WINDOW(startLoop(false));
    ASSERT_TRUE(openInstaller());
    const fs::path zip = f.zip("卡图.zip", readyPackage());
    const fs::path lower = f.zip("a.zip", readyPackage());
    const fs::path upper = f.zip("A.zip", readyPackage());
    writeFile(dir.path() / "pkg/x.rar", "rar");
    writeFile(dir.path() / "folder/Mod/mod.json", kModJson);
    writeFile(dir.path() / "folder/Mod/0000/3a/x.bin", "folder data");
    fs::create_directory_symlink(dir.path() / "pkg", dir.path() / "linked");

    // The same ZIP three times (twice, once through a linked folder), two files differing in case, a
    // folder and a .rar.
    drop({zip, zip, dir.path() / "linked/卡图.zip", lower, upper, dir.path() / "folder", dir.path() / "pkg/x.rar"});
    ASSERT_TRUE(runUntil([&] { return settled() && text("installer.item.3.status") == "已就绪"; }));
    ASSERT_EQ(rowCount(), 4u);
    EXPECT_EQ(text("installer.item.0.name"), "卡图.zip");
    EXPECT_EQ(text("installer.item.1.name"), "a.zip");
    EXPECT_EQ(text("installer.item.2.name"), "A.zip");
    EXPECT_EQ(text("installer.item.3.name"), "folder");
    EXPECT_EQ(text("installer.item.3.file.label"), "DIR");
    EXPECT_NE(text("installer.item.3.size"), "—");
    EXPECT_EQ(text("installer.footer.status.detail"), "列表中有 4 个文件");

    // A browser's link is ignored.
    dropUriList(installerWindow(), "https://example.com/mod.zip\r\n", 200, 400, [this] { passes(1); });
    passes(3);
    EXPECT_EQ(rowCount(), 4u);

    // With the completion dialog open, a text file and a PNG: the PNG becomes the image.
    drop({f.zip("无信息.zip", packageWithoutModJson())});
    ASSERT_TRUE(runUntil([&] { return shown("installer.completion.dialog"); }));
    EXPECT_TRUE(shown("installer.completion.image.empty"));
    writeFile(dir.path() / "notes.txt", "text");
    writeFile(dir.path() / "cover.png", "png bytes");
    drop({dir.path() / "notes.txt", dir.path() / "cover.png"});
    passes(3);
    EXPECT_EQ(installer_ui_state().draft_image, dir.path() / "cover.png");
    EXPECT_TRUE(shown("installer.completion.image.preview"));
    EXPECT_EQ(rowCount(), 5u) << "nothing is queued while the dialog is open";
}

TEST_F(InstallerWindow, TheCompletionDialogOpensOnceAndTheTypedNameIsInstalled) {
    PLEXO_REQUIRE_WINDOW(startLoop(false));
    ASSERT_TRUE(openInstaller());
    drop({f.zip("r1.zip", readyPackage()), f.zip("r2.zip", readyPackage()), f.zip("r3.zip", readyPackage()),
          f.zip("needs name.zip", packageWithoutModJson())});
    ASSERT_TRUE(runUntil([&] { return settled() && shown("installer.completion.dialog"); }));
    EXPECT_EQ(text("installer.completion.title"), "补全 Mod 信息");
    EXPECT_EQ(text("installer.completion.file"), "needs name.zip");
    ASSERT_TRUE(saveScreenshot("installer-completion-screenshot.png"));

    // Cancelled, it stays "待补全" and does not come back by itself.
    click("installer.completion.cancel.bg");
    passes(5);
    EXPECT_FALSE(shown("installer.completion.dialog"));
    EXPECT_EQ(text("installer.item.3.status"), "待补全");
    EXPECT_EQ(text("installer.install.text"), "开始安装 (3)");

    // A click on its row reopens it; the name typed replaces the prefilled one.
    click("installer.item.3.hit");
    ASSERT_TRUE(shown("installer.completion.dialog"));
    click("installer.completion.name.hit");
    key(XK_a, kControlMask);
    key(XK_b, kShiftMask);
    key(XK_l);
    key(XK_space);
    key(XK_e, kShiftMask);
    EXPECT_EQ(installer_ui_state().draft_name, "Bl E");
    click("installer.completion.confirm.bg");
    EXPECT_FALSE(shown("installer.completion.dialog"));
    EXPECT_EQ(text("installer.item.3.status"), "已就绪");
    EXPECT_EQ(text("installer.install.text"), "开始安装 (4)");

    // Enter starts the batch (no dialog is open).
    key(XK_Return);
    ASSERT_TRUE(runUntil([&] { return text("installer.item.3.status") == "已完成"; })) << text("installer.item.3.status");
    const plexo::json::Value info = plexo::json::parse_object(readFile(f.store() / "mod/4/mod.json"), "mod.json");
    EXPECT_EQ(plexo::json::find(info, "name")->string, "Bl E");
}

TEST_F(InstallerWindow, HoveringAFailedRowShowsWhy) {
    PLEXO_REQUIRE_WINDOW(startLoop(false));
    ASSERT_TRUE(openInstaller());
    drop({f.zip("no-game-folder.zip", {zipFile("Mod/mod.json", kModJson), zipFile("Mod/zz/x.bin", "x")}),
          f.zip("escape.zip", {zipFile("0000/3a/x.bin", "x"), zipFile("../evil.bin", "x")}),
          f.zip("ok.zip", readyPackage())});
    ASSERT_TRUE(runUntil([&] { return settled() && text("installer.item.2.status") == "已就绪"; }));
    const QueueSnapshot inspected = install_queue().snapshot();
    for (int row : {0, 1}) {
        const std::string id = "installer.item." + std::to_string(row);
        EXPECT_EQ(text(id + ".status"), "失败");
        EXPECT_FALSE(shown(id + ".error.tooltip"));
        pointAt(installerWindow(), ui(), id + ".hit");
        ASSERT_TRUE(runUntil([&] { return shown(id + ".error.tooltip"); })) << id;
        const InstallItem& item = inspected.items[static_cast<std::size_t>(row)];
        const std::string tip = text(id + ".error.tooltip.text");
        EXPECT_EQ(tip, failure_text(item.code, item.message));
        EXPECT_NE(tip.find(row == 0 ? "未找到游戏目录" : "不安全"), std::string::npos) << tip;
    }

    // The game's 0000 gone before the batch: the row fails with the reason.
    fs::remove_all(f.game_0000());
    click("installer.install.bg");
    ASSERT_TRUE(runUntil([&] { return text("installer.item.2.status") == "失败"; }));
    pointAt(installerWindow(), ui(), "installer.item.2.hit");
    ASSERT_TRUE(runUntil([&] { return shown("installer.item.2.error.tooltip"); }));
    EXPECT_EQ(text("installer.item.2.error.tooltip.text"), "game_user_dir/0000 不存在或不是目录");
}

// An installed copy keeps its data folder apart from the program, with no folder index of its own: the
// window finds the index delivered beside the program, as the install step and plexoctl do.
TEST_F(InstallerWindow, PackagesFoundThroughTheFolderIndexInstallFromADataFolderWithoutAnIndex) {
    fs::remove(f.program() / "data/folder_index.txt");
    PLEXO_REQUIRE_WINDOW(startLoop(false));
    ASSERT_TRUE(openInstaller());
    drop({f.zip("pack.zip", {zipFile("pack/mod.json", kModJson), zipFile("pack/ff/ffee0005", "mod ff")}),
          f.zip("nothing.zip", {zipFile("readme.txt", "no game data")})});
    // The rows as drawn, not the queue: it settles between two passes, before the window shows it.
    ASSERT_TRUE(runUntil([&] {
        return rowCount() == 2 && text("installer.item.0.status") != "解析中" && text("installer.item.1.status") != "解析中";
    }));
    const QueueSnapshot inspected = install_queue().snapshot();
    // Without a 0000 folder the package needs completion, like plexoctl inspect says.
    EXPECT_EQ(text("installer.item.0.status"), "待补全") << inspected.items[0].message;
    EXPECT_EQ(text("installer.item.1.status"), "失败");
    EXPECT_EQ(inspected.items[1].message, "未找到游戏目录");

    ASSERT_TRUE(runUntil([&] { return shown("installer.completion.dialog"); }));
    click("installer.completion.confirm.bg");
    EXPECT_EQ(text("installer.item.0.status"), "已就绪");
    click("installer.install.bg");
    ASSERT_TRUE(runUntil([&] { return text("installer.item.0.status") == "已完成"; })) << text("installer.item.0.status");
    EXPECT_EQ(readFile(f.store() / "mod/1/0000/ff/ffee0005"), "mod ff");
}

// A copy of the built program `name` in the test's program directory, which is writable and so its
// data folder (portable use), as it is of the window under test.
fs::path portableCopy(const InstallFixture& f, const char* name) {
    const fs::path copy = f.program() / name;
    fs::copy_file(core::util::programDirectory() / name, copy, fs::copy_options::overwrite_existing);
    return copy;
}

// `plexo FILE...` started while a window runs on the same data folder: the files reach that window's
// installer, the window comes to the front, and the second start exits at once. A start on another data
// folder runs beside it.
TEST_F(InstallerWindow, ALaterStartHandsItsPackagesToTheRunningWindow) {
    auto inbox = std::make_shared<plexo::pages::OpenInbox>([] { app::invalidate(); });
    PLEXO_REQUIRE_WINDOW(startLoop(true, [&](plexo::pages::AppOptions& options) { options.openInbox = inbox; }));
    platform::InstanceClaim claim = platform::claimInstance(platform::instanceSocketPath(f.program()), {},
                                                            [inbox](std::vector<std::string> arguments) {
                                                                inbox->push(std::move(arguments));
                                                                app::requestRaise();
                                                            });
    ASSERT_NE(claim.listener, nullptr) << claim.problem;
    glfwHideWindow(loop->window());
    passes(2);

    const fs::path plexo = portableCopy(f, "plexo");
    const fs::path zip = f.zip("青眼 pack.zip", readyPackage());
    const auto started = std::chrono::steady_clock::now();
    const platform::ChildResult second = platform::runChild(
        {{plexo.string(), "file://" + zip.string(), "notes.txt"}, std::chrono::seconds(20)});
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    ASSERT_EQ(second.outcome, platform::ChildOutcome::Exited) << second.message;
    EXPECT_EQ(second.exitStatus, 0) << second.errorOutput;
    std::printf("the second start handed over and exited in %.3f s\n", seconds);

    ASSERT_TRUE(runUntil([&] { return installer() != nullptr && rowCount() == 1; }));
    EXPECT_EQ(text("installer.item.0.name"), "青眼 pack.zip");
    ASSERT_TRUE(runUntil([&] { return text("installer.item.0.status") == "已就绪"; }));
    EXPECT_FALSE(fs::exists(f.store() / "mod/1")) << "nothing installs before 开始安装";
    EXPECT_EQ(glfwGetWindowAttrib(loop->window(), GLFW_VISIBLE), GLFW_TRUE) << "the window came to the front";
    // Relative to the second start's working folder, and said, not dropped.
    EXPECT_NE(state->modsMessage.find("无法打开：" + (fs::current_path() / "notes.txt").string() + "（不是 ZIP 文件或文件夹）"),
              std::string::npos)
        << state->modsMessage;

    // Another data folder (the build's own program, installed use): it does not hand over but runs, until
    // the watchdog stops it.
    const fs::path elsewhere = dir.path() / "elsewhere";
    fs::create_directories(elsewhere / "home");
    const platform::ChildResult beside = platform::runChild(
        {{"env", "XDG_DATA_HOME=" + (elsewhere / "data").string(), "HOME=" + (elsewhere / "home").string(), "timeout",
          "-s", "TERM", "3", (core::util::programDirectory() / "plexo").string()},
         std::chrono::seconds(30)});
    EXPECT_EQ(beside.exitStatus, 124) << "it should have run until stopped: " << beside.errorOutput;
    passes(3);
    EXPECT_EQ(rowCount(), 1u);
}

// plexoctl changing the store while the window runs: the mods page shows it without a restart.
TEST_F(InstallerWindow, AChangeMadeByPlexoctlReachesTheOpenModsPage) {
    ASSERT_TRUE(f.install(f.zip("a.zip", readyPackage())).success);
    PLEXO_REQUIRE_WINDOW(startLoop(true, [](plexo::pages::AppOptions& options) {
        options.storeWatch = plexo::pages::AppOptions::StoreWatch::On;
    }));
    clickIn(loop->window(), mainUi(), "sidebar.nav.mods.hit");
    ASSERT_TRUE(runUntil([&] { return state->loaded && state->mods.size() == 1; }));
    ASSERT_FALSE(state->mods[0].enabled);

    const platform::ChildResult enabled =
        platform::runChild({{portableCopy(f, "plexoctl").string(), "enable", "1"}, std::chrono::seconds(30)});
    ASSERT_EQ(enabled.exitStatus, 0) << enabled.output << enabled.errorOutput;
    const auto changed = std::chrono::steady_clock::now();
    ASSERT_TRUE(runUntil([&] { return state->mods.size() == 1 && state->mods[0].enabled; }, std::chrono::seconds(10)));
    std::printf("the mods page showed the change after %.3f s\n",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - changed).count());
    EXPECT_EQ(readFile(f.game_0000() / "3a/x.bin"), "mod data");
}

TEST_F(InstallerWindow, ADropDuringABatchChangesNothingAndSaysWhy) {
    PLEXO_REQUIRE_WINDOW(startLoop(false));
    ASSERT_TRUE(openInstaller());
    drop({f.zip("已安装的 Mod.zip", readyPackage())});
    ASSERT_TRUE(runUntil([&] { return text("installer.item.0.status") == "已就绪"; }));
    click("installer.install.bg");
    ASSERT_TRUE(runUntil([&] { return text("installer.item.0.status") == "已完成"; }));
    drop({f.zip("first.zip", readyPackage()), f.zip("second.zip", readyPackage()),
          f.zip("broken.zip", {zipFile("0000/3a/x.bin", "x"), zipFile("../evil.bin", "x")}),
          f.zip("needs name.zip", packageWithoutModJson())});
    ASSERT_TRUE(runUntil([&] { return settled() && shown("installer.completion.dialog"); }));
    click("installer.completion.cancel.bg");
    {
        // The store's lock held here parks the batch at its first install.
        std::unique_lock store(plexo::mods::installed_mods_lock(f.program()));
        click("installer.install.bg");
        ASSERT_TRUE(runUntil([&] { return text("installer.item.1.status") == "安装中"; }));
        EXPECT_EQ(text("installer.item.2.status"), "等待中");
        EXPECT_EQ(text("installer.install.text"), "正在安装");
        EXPECT_EQ(text("installer.footer.status.title"), "正在安装");
        pointAt(installerWindow(), ui(), "installer.item.3.hit");
        ASSERT_TRUE(runUntil([&] { return shown("installer.item.3.error.tooltip"); }));
        passes(10);  // the tooltip fades in
        ASSERT_TRUE(saveScreenshot("installer-screenshot.png"));

        drop({f.zip("late.zip", readyPackage())});
        passes(3);
        EXPECT_EQ(rowCount(), 5u);
        EXPECT_EQ(text("installer.footer.status.title"), kBusyMessage);
        // The legacy import's folders are refused the same way, and it is told so.
        EXPECT_FALSE(open_installer_window({f.program(), [this] { return f.game(); }, {}}, {dir.path() / "pkg"}));
        passes(2);
        EXPECT_EQ(rowCount(), 5u);
        EXPECT_EQ(loop->secondaryWindows().size(), 1u);
        // Closing the window leaves the batch running; reopening shows the same rows.
        glfwSetWindowShouldClose(installerWindow(), GLFW_TRUE);
        ASSERT_TRUE(runUntil([&] { return installer() == nullptr; }));
        EXPECT_TRUE(install_queue().snapshot().installing);
        ASSERT_TRUE(openInstaller());
        EXPECT_EQ(text("installer.item.1.status"), "安装中");
        // A new window offers the pending completion again.
        ASSERT_TRUE(runUntil([&] { return shown("installer.completion.dialog"); }));
        key(XK_Escape);
        EXPECT_FALSE(shown("installer.completion.dialog"));
    }
    ASSERT_TRUE(runUntil([&] { return text("installer.install.text") == "开始安装 (0)"; }));
    EXPECT_EQ(text("installer.item.2.status"), "已完成");
    EXPECT_EQ(text("installer.item.4.status"), "待补全");
    // The next accepted drop clears the message.
    drop({f.zip("late.zip", readyPackage())});
    ASSERT_TRUE(runUntil([&] { return rowCount() == 6; }));
    passes(2);
    EXPECT_EQ(text("installer.footer.status.title"), "就绪");
}

TEST_F(InstallerWindow, CtrlOPicksPackagesDeleteRemovesTheHoveredRowAndTheModFolderOpens) {
    const fs::path one = f.zip("one.zip", readyPackage());
    const fs::path two = f.zip("two.zip", readyPackage());
    StandInPrograms programs;
    // PATH holds only the stand-ins: the script uses shell built-ins alone.
    const std::string answer = (dir.path() / "answer").string();
    writeFile(answer, "");
    programs.add("zenity", "echo \"$@\" >> \"$LOG\"; if [ -e '" + answer + "' ]; then printf '%s\\n' '" + one.string() +
                               "' '" + two.string() + "'; exit 0; fi; exit 1");
    PLEXO_REQUIRE_WINDOW(startLoop(false));
    ASSERT_TRUE(openInstaller());
    key(XK_o, kControlMask);
    ASSERT_TRUE(runUntil([&] { return rowCount() == 2 && settled(); })) << text("installer.footer.status.title");
    passes(2);
    EXPECT_EQ(text("installer.item.0.name"), "one.zip");
    EXPECT_EQ(text("installer.item.1.name"), "two.zip");
    const std::string args = programs.log("zenity");
    EXPECT_NE(args.find("--multiple"), std::string::npos) << args;
    EXPECT_NE(args.find("ZIP Mod 安装包"), std::string::npos) << args;

    // Cancelled: nothing changes.
    fs::remove(dir.path() / "answer");
    key(XK_o, kControlMask);
    ASSERT_TRUE(runUntil([&] { return programs.log("zenity").size() > args.size(); }));
    passes(5);
    EXPECT_EQ(rowCount(), 2u);

    pointAt(installerWindow(), ui(), "installer.item.0.hit");
    key(XK_Delete);
    ASSERT_EQ(rowCount(), 1u);
    passes(2);
    EXPECT_EQ(text("installer.item.0.name"), "two.zip");

    // "打开模组目录" creates the store's mod folder and hands it to the desktop; a failure says so.
    programs.add("xdg-open", "printf '%s' \"$1\" > \"$LOG\"");
    click("installer.footer.folder.bg");
    ASSERT_TRUE(runUntil([&] { return !programs.log("xdg-open").empty(); }));
    EXPECT_EQ(programs.log("xdg-open"), (f.program() / "mods/mod").string());
    EXPECT_TRUE(fs::is_directory(f.program() / "mods/mod"));
    programs.add("xdg-open", "exit 4");
    click("installer.footer.folder.bg");
    ASSERT_TRUE(runUntil([&] { return text("installer.footer.status.title") == kOpenFolderFailedMessage; }));
}

}  // namespace
