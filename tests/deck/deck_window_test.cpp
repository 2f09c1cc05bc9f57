// The windows on the Steam Deck's 1280 × 800 screen (an Xvfb of that size, tests/deck/deck_screen.h):
// each window is sized and scaled the way the window host does it, keeps its design size in logical
// units, lies inside the screen with every node of every page and dialog, and takes clicks at the
// scaled places. Screenshots (deck-home-screenshot.png, deck-mods-screenshot.png) go to the working
// directory.
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <X11/keysym.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/gamepad.h"
#include "core/dsl/background_jobs.h"
#include "pages/app.h"
#include "pages/install_queue.h"
#include "pages/installer/installer_model.h"
#include "pages/installer/installer_window.h"
#include "pages/online/online_model.h"
#include "pages/online/online_page.h"
#include "tests/app/ui_window_support.h"
#include "tests/app/x11_input.h"
#include "tests/deck/deck_screen.h"
#include "tests/pages/app_fixture.h"
#include "tests/support/zip_builder.h"

namespace {

namespace fs = std::filesystem;
using namespace plexo::pages;
using plexo::testing::readFile;
using plexo::testing::writeFile;

constexpr int kScreenWidth = 1280;
constexpr int kScreenHeight = 800;

class DeckScreen : public plexo::testing::UiCanvasTest {
protected:
    plexo::testing::FakeMachine machine;
    std::unique_ptr<App> app;

    void SetUp() override {
        if (!plexo::testing::xvfbInstalled())
            GTEST_SKIP() << plexo::testing::lacks("xvfb", "no /usr/bin/Xvfb (scripts/setup installs it)");
        std::string problem;
        ASSERT_TRUE(plexo::testing::startDeckScreen(problem)) << problem;
    }
    void TearDown() override {
        UiCanvasTest::TearDown();
        app.reset();
    }

    bool openMain(AppOptions options, bool fullScreen = false) {
        app = std::make_unique<App>(std::move(options));
        App* state = app.get();
        return startFitted({"plexo", [state](core::dsl::Ui& ui, const core::dsl::Screen& screen) { state->compose(ui, screen); }, {}},
                           1440, 900, fullScreen);
    }
    // Frames with job completions between them until `done` holds; `rebuild` forces every frame's
    // rebuild (a window whose data changes without a completion, like the installer's queue).
    bool runUntil(const std::function<bool()>& done, bool rebuild = false) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (;;) {
            frames(1, core::dsl::drainCompletions() || rebuild);
            if (done()) return true;
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    void key(unsigned long keysym) {
        plexo::testing::sendKeyStroke(window(), keysym, 0);
        frames(2);
    }
    fs::path gameUser() {
        const fs::path user = machine.addLibrary("Steam", {"111"}) / "111";
        machine.configure(user);
        writeFile(user / "0000/3a/x.bin", "game x");
        return user;
    }

    // The window lies on the screen, is drawn at its design size in logical units, and every node that
    // is painted lies inside it. A scroll viewport stands for its content (scrolled-away rows are meant
    // to be cut off), except the main window's page body, which scrolls only when the window is too
    // small for the page; other clipping nodes do not stand for their children either: what they would
    // cut off is exactly what must not be.
    void expectFits(const std::string& what, float designWidth, float designHeight) {
        SCOPED_TRACE(what);
        int x = 0, y = 0, width = 0, height = 0, fbWidth = 0, fbHeight = 0;
        glfwGetWindowPos(window(), &x, &y);
        glfwGetWindowSize(window(), &width, &height);
        glfwGetFramebufferSize(window(), &fbWidth, &fbHeight);
        EXPECT_GE(x, 0);
        EXPECT_GE(y, 0);
        EXPECT_LE(x + width, kScreenWidth);
        EXPECT_LE(y + height, kScreenHeight);
        const float logicalWidth = fbWidth / scale(), logicalHeight = fbHeight / scale();
        EXPECT_NEAR(logicalWidth, designWidth, 2.0f);
        EXPECT_NEAR(logicalHeight, designHeight, 2.0f);

        const std::string pageBody = ui().qualify("content.body");
        std::vector<std::string> outside;
        std::vector<const core::dsl::Node*> stack(ui().roots.begin(), ui().roots.end());
        int checked = 0;
        while (!stack.empty()) {
            const core::dsl::Node* n = stack.back();
            stack.pop_back();
            if (n->opacity <= 0.001f) continue;
            const core::Rect& f = n->frame;
            // The page body's content holder takes its bottom padding too (its children are checked); a
            // node over the whole window (a menu's click catcher) shows only what lies in the window.
            const bool coversWindow = f.x <= 0 && f.y <= 0 && f.x + f.w >= logicalWidth && f.y + f.h >= logicalHeight;
            if (f.w > 0 && f.h > 0 && n->id != pageBody + ".content" && !coversWindow) {
                ++checked;
                if (f.x < -0.5f || f.y < -0.5f || f.x + f.w > logicalWidth + 0.5f || f.y + f.h > logicalHeight + 0.5f)
                    outside.push_back(n->id);
            }
            if (n->clipChildren && !n->scrollId.empty() && n->id != pageBody) continue;
            for (const core::dsl::Node* c : n->children) stack.push_back(c);
        }
        EXPECT_GT(checked, 3);
        EXPECT_TRUE(outside.empty()) << outside.size() << " nodes outside, first " << outside.front() << ", last " << outside.back();
    }
    void expectMainFits(const std::string& what) { expectFits(what, 1440, 900); }
};

TEST_F(DeckScreen, TheMainWindowFitsTheScreenAtItsDesignSizeOnEveryPageAndTakesClicks) {
    const fs::path user = gameUser();
    const std::uint64_t first = machine.installMod(user, "红图", "3a/x.bin", "mod 红图");
    machine.installMod(user, "蓝图", "3a/y.bin", "mod 蓝图");
    PLEXO_REQUIRE_WINDOW(openMain(machine.options()));
    int width = 0, height = 0;
    glfwGetWindowSize(window(), &width, &height);
    EXPECT_EQ(width, kScreenWidth);
    EXPECT_EQ(height, kScreenHeight);
    EXPECT_NEAR(scale(), 800.0f / 900.0f, 0.001f);
    ASSERT_TRUE(runUntil([&] { return app->loaded && shown("content.home.metric.percent.value"); }));
    expectMainFits("home");
    frames(10);
    EXPECT_TRUE(readCanvas().savePng("deck-home-screenshot.png"));

    // The clicks land at the scaled places: each nav item opens its page.
    click("sidebar.nav.mods.hit");
    const std::string row = "content.mods.item." + std::to_string(first);
    ASSERT_TRUE(runUntil([&] { return shown(row + ".switch.hit"); }));
    expectMainFits("mods");
    click(row + ".switch.hit");
    ASSERT_TRUE(runUntil([&] { return !app->modsPage.busy && readFile(user / "0000/3a/x.bin") == "mod 红图"; }));
    frames(20);  // the switch's knob settles
    EXPECT_TRUE(readCanvas().savePng("deck-mods-screenshot.png"));
    ASSERT_TRUE(shown("content.mods.save"));

    click(row + ".more");
    ASSERT_TRUE(runUntil([&] { return shown("mods.menu.item.1"); }));
    expectMainFits("mods, the row's menu");
    key(XK_Escape);
    ASSERT_FALSE(shown("mods.menu.item.1"));

    click("content.mods.profile.field");
    ASSERT_TRUE(runUntil([&] { return shown("content.mods.profile.item.0"); }));
    expectMainFits("mods, the profiles select");
    click("content.mods.profile.item.0");  // "保存为新方案…"
    ASSERT_TRUE(runUntil([&] { return shown("mods.profile.name.input"); }));
    expectMainFits("mods, the profile name dialog");
    key(XK_Escape);
    ASSERT_TRUE(runUntil([&] { return !shown("mods.profile.name.input"); }));

    click("sidebar.nav.download.hit");
    ASSERT_TRUE(runUntil([&] { return app->page == Page::Online; }));
    frames(5);
    expectMainFits("online");

    click("sidebar.nav.settings.hit");
    ASSERT_TRUE(runUntil([&] { return app->page == Page::Settings; }));
    expectMainFits("settings");
    click("content.settings.feedback.button.bg");
    ASSERT_TRUE(runUntil([&] { return shown("settings.feedback.dialog"); }));
    expectMainFits("settings, the feedback dialog");
    key(XK_Escape);
    EXPECT_FALSE(shown("settings.feedback.dialog"));

    click("sidebar.nav.home.hit");
    ASSERT_TRUE(runUntil([&] { return app->page == Page::Home; }));
}

TEST_F(DeckScreen, StartUpDialogsFit) {
    machine.addLibrary("Steam", {"111", "222"});
    PLEXO_REQUIRE_WINDOW(openMain(machine.options()));
    ASSERT_TRUE(runUntil([&] { return shown("startup.user_choice"); }));
    expectMainFits("the user choice");
    key(XK_Down);
    key(XK_Return);
    ASSERT_TRUE(runUntil([&] { return shown("startup.game_path_detected"); }));
    expectMainFits("the detected path");
    click("startup.game_path_detected.confirm.bg");
    EXPECT_FALSE(shown("startup.game_path_detected"));
}

TEST_F(DeckScreen, TheManualEntryDialogFits) {
    PLEXO_REQUIRE_WINDOW(openMain(machine.options()));
    ASSERT_TRUE(runUntil([&] { return shown("startup.manual_entry"); }));
    expectMainFits("the manual entry");
}

TEST_F(DeckScreen, FullScreenTakesTheWholeScreenAtTheDesignSize) {
    gameUser();
    PLEXO_REQUIRE_WINDOW(openMain(machine.options(), true));
    ASSERT_TRUE(runUntil([&] {
        int width = 0, height = 0;
        glfwGetWindowSize(window(), &width, &height);
        return width == kScreenWidth && height == kScreenHeight && app->loaded;
    }));
    EXPECT_TRUE(windowState().fullScreen);
    EXPECT_NE(glfwGetWindowMonitor(window()), nullptr);
    expectMainFits("full screen");
}

TEST_F(DeckScreen, F11TogglesFullScreenAndBack) {
    gameUser();
    PLEXO_REQUIRE_WINDOW(openMain(machine.options()));
    ASSERT_TRUE(runUntil([&] { return app->loaded; }));
    int x = 0, y = 0;
    glfwGetWindowPos(window(), &x, &y);
    plexo::testing::sendKeyStroke(window(), XK_F11, 0);
    ASSERT_TRUE(runUntil([&] { return windowState().fullScreen; }));
    EXPECT_NE(glfwGetWindowMonitor(window()), nullptr);
    expectMainFits("full screen by F11");
    plexo::testing::sendKeyStroke(window(), XK_F11, 0);
    ASSERT_TRUE(runUntil([&] { return !windowState().fullScreen; }));
    EXPECT_EQ(glfwGetWindowMonitor(window()), nullptr);
    frames(3);
    expectMainFits("windowed again");
    click("sidebar.nav.mods.hit");
    EXPECT_TRUE(runUntil([&] { return app->page == Page::Mods; })) << "clicks still land after the round trip";
}

TEST_F(DeckScreen, TheInstallerAndItsCompletionDialogFit) {
    using namespace plexo::installer;
    const fs::path user = gameUser();
    install_queue().clear_items();
    installer_ui_state() = InstallerUiState{};
    auto options = std::make_shared<InstallerWindowOptions>();
    options->program_dir = machine.program();
    options->game_user_dir = [user] { return user; };
    PLEXO_REQUIRE_WINDOW(startFitted({"installer", [options](core::dsl::Ui& ui, const core::dsl::Screen& screen) {
                                          compose_installer(ui, screen, options);
                                      }, {}},
                                     kInstallerWidth, kInstallerHeight));
    EXPECT_NEAR(scale(), 1280.0f / 1360.0f, 0.001f);
    expectFits("the installer", kInstallerWidth, kInstallerHeight);

    const fs::path zip = machine.drive() / "needs name.zip";
    plexo::testing::writeZip(zip, {plexo::testing::zipFile("0000/3a/x.bin", "mod data")});
    install_queue().add_sources({zip}, machine.program());
    ASSERT_TRUE(runUntil([&] { return shown("installer.completion.dialog"); }, true));
    expectFits("the completion dialog", kInstallerWidth, kInstallerHeight);
    click("installer.completion.cancel.bg");
    ASSERT_TRUE(runUntil([&] { return !shown("installer.completion.dialog"); }, true));
    install_queue().clear_items();
    installer_ui_state() = InstallerUiState{};
}

TEST_F(DeckScreen, TheDownloadWindowFitsUnscaled) {
    OnlinePageModel model(machine.program(), [] { return fs::path(); }, OnlinePageHooks{});
    PLEXO_REQUIRE_WINDOW(startFitted({"plexo.progress", [&model](core::dsl::Ui& ui, const core::dsl::Screen& screen) {
                                          buildProgressWindow(ui, model, screen.width, screen.height);
                                      }, {}},
                                     480, 560));
    EXPECT_FLOAT_EQ(scale(), 1.0f) << "a window that fits keeps its scale";
    expectFits("the download window", 480, 560);
}

// The whole way with the controller alone: an injected gamepad state (no device), read by the same
// code the main loop reads a real one with, at the Deck's scale.
class DeckController : public DeckScreen {
protected:
    app::GamepadSnapshot pad;

    void SetUp() override {
        DeckScreen::SetUp();
        app::setGamepadSource([this](app::GamepadSnapshot& out) {
            out = pad;
            return true;
        });
    }
    void TearDown() override {
        app::setGamepadSource({});
        DeckScreen::TearDown();
    }
    // A press and release of `button`, with frames between, as a thumb makes it.
    void press(int button) {
        pad.buttons[static_cast<std::size_t>(button)] = true;
        frames(2, core::dsl::drainCompletions());
        pad.buttons[static_cast<std::size_t>(button)] = false;
        frames(2, core::dsl::drainCompletions());
    }
    std::string focus() { return ui().navFocusId; }
    // Presses `button` until the focus is on `id` (qualified), at most `limit` times.
    bool moveTo(int button, const std::string& id, int limit = 8) {
        for (int i = 0; i < limit && focus() != ui().qualify(id); ++i) press(button);
        return focus() == ui().qualify(id);
    }
};

TEST_F(DeckController, DrivesThePagesTheModsListItsMenuAndTheOrder) {
    const fs::path user = gameUser();
    const std::uint64_t red = machine.installMod(user, "红图", "3a/x.bin", "mod 红图");
    const std::uint64_t blue = machine.installMod(user, "蓝图", "3a/y.bin", "mod 蓝图");
    PLEXO_REQUIRE_WINDOW(openMain(machine.options()));
    ASSERT_TRUE(runUntil([&] { return app->loaded; }));
    EXPECT_FALSE(shown("focus_ring")) << "no ring before the controller is used";

    // D-pad to "模组管理" and A.
    press(GLFW_GAMEPAD_BUTTON_DPAD_DOWN);
    EXPECT_EQ(focus(), ui().qualify("sidebar.nav.home.hit")) << "the first press lands at the top of the sidebar";
    EXPECT_TRUE(shown("focus_ring"));
    ASSERT_TRUE(moveTo(GLFW_GAMEPAD_BUTTON_DPAD_DOWN, "sidebar.nav.mods.hit"));
    press(GLFW_GAMEPAD_BUTTON_A);
    ASSERT_TRUE(runUntil([&] { return app->page == Page::Mods && shown("content.mods.item." + std::to_string(red) + ".switch.hit"); }));

    // Into the list, along the first row to its switch; A toggles it and the game file changes.
    const std::string row = "content.mods.item." + std::to_string(red);
    press(GLFW_GAMEPAD_BUTTON_DPAD_RIGHT);
    ASSERT_TRUE(focus().find("content.mods.item.") != std::string::npos) << "into the list: " << focus();
    ASSERT_TRUE(moveTo(GLFW_GAMEPAD_BUTTON_DPAD_RIGHT, row + ".switch.hit", 4)) << focus();
    press(GLFW_GAMEPAD_BUTTON_A);
    ASSERT_TRUE(runUntil([&] { return !app->modsPage.busy && readFile(user / "0000/3a/x.bin") == "mod 红图"; }));

    // X opens the row's "⋯" menu, B closes it and only it.
    press(GLFW_GAMEPAD_BUTTON_X);
    ASSERT_TRUE(runUntil([&] { return shown("mods.menu.item.1"); }));
    press(GLFW_GAMEPAD_BUTTON_B);
    EXPECT_FALSE(shown("mods.menu.item.1"));
    EXPECT_EQ(app->page, Page::Mods);

    // Y lifts the row, down moves it below the second, A drops it with the order save of a drag.
    ASSERT_EQ(app->mods.front().id, red);
    press(GLFW_GAMEPAD_BUTTON_Y);
    EXPECT_EQ(app->modsPage.dragging_mod, red);
    press(GLFW_GAMEPAD_BUTTON_DPAD_DOWN);
    press(GLFW_GAMEPAD_BUTTON_A);
    ASSERT_TRUE(runUntil([&] { return !app->modsPage.busy && !app->modsPage.order_dirty; }));
    ASSERT_EQ(app->mods.front().id, blue);
    const std::string order = readFile(machine.program() / "mods/order.txt");
    EXPECT_LT(order.find(std::to_string(blue)), order.find(std::to_string(red))) << order;

    // Y then B puts the row back.
    press(GLFW_GAMEPAD_BUTTON_Y);
    press(GLFW_GAMEPAD_BUTTON_DPAD_UP);
    press(GLFW_GAMEPAD_BUTTON_B);
    EXPECT_EQ(app->modsPage.dragging_mod, 0u);
    EXPECT_EQ(app->mods.front().id, blue);

    // LB and RB cycle the pages, round the end; B brings the focus back to the sidebar.
    press(GLFW_GAMEPAD_BUTTON_RIGHT_BUMPER);
    EXPECT_EQ(app->page, Page::Online);
    press(GLFW_GAMEPAD_BUTTON_RIGHT_BUMPER);
    EXPECT_EQ(app->page, Page::Settings);
    press(GLFW_GAMEPAD_BUTTON_RIGHT_BUMPER);
    EXPECT_EQ(app->page, Page::Home);
    press(GLFW_GAMEPAD_BUTTON_LEFT_BUMPER);
    EXPECT_EQ(app->page, Page::Settings);
    press(GLFW_GAMEPAD_BUTTON_B);
    EXPECT_EQ(focus(), ui().qualify("sidebar.nav.settings.hit"));

    // The mouse hides the ring.
    plexo::testing::warpPointer(window(), 700, 400);
    frames(3);
    EXPECT_FALSE(shown("focus_ring"));
}

}  // namespace
