// Escape in the real main loop with a real UI content: a press that closes a dialog closes only the
// dialog, the held key's auto-repeat (X key presses without releases, as detectable auto-repeat
// delivers them) never closes the window after it, and a fresh press with no dialog closes it.
#include <X11/keysym.h>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <memory>

#include "app/main_loop.h"
#include "app/ui_content.h"
#include "components/dialog.h"
#include "core/dsl/background_jobs.h"
#include "tests/app/ui_window_support.h"
#include "tests/app/x11_helpers.h"

namespace {

using core::dsl::Node;
using core::dsl::NodeKind;

class EscapeInTheLoop : public ::testing::Test {
protected:
    void SetUp() override {
        app::MainLoopOptions options;
        options.mainContent = app::uiContent({"esc", [this](core::dsl::Ui& ui, const core::dsl::Screen& s) {
                                                  Node& bg = ui.node(NodeKind::Rect, "bg");
                                                  bg.width = core::dsl::fixedSize(s.width);
                                                  bg.height = core::dsl::fixedSize(s.height);
                                                  bg.fillColor = {0.95f, 0.95f, 0.97f, 1};
                                                  components::DialogProps d{ui, "dlg"};
                                                  d.open = dialogOpen;
                                                  d.screenWidth = s.width;
                                                  d.screenHeight = s.height;
                                                  d.onClose = [this] { dialogOpen = false; };
                                                  components::dialog(d);
                                              }, {}});
        // Passes never block: an empty event wakes every wait.
        options.beforeIdleWait = [] { glfwPostEmptyEvent(); };
        loop_ = std::make_unique<app::MainLoop>(std::move(options));
        const bool started = loop_->start();
        if (!started) loop_.reset();
        PLEXO_REQUIRE_WINDOW(started);
    }

    void TearDown() override {
        loop_.reset();
        core::dsl::resumeJobs();  // later window tests of this program decode pictures on the pool
    }

    // Passes after an Escape key press (a repeat while the key is down: no release comes between). A
    // pass reads the events that arrived at its end, so the frame that sees the key is the next one.
    // False once the loop ended.
    bool passesWithEscape() {
        plexo::testing::sendKey(loop_->window(), XK_Escape, /*release=*/false);
        for (int i = 0; i < 3; ++i) {
            if (!loop_->runPass()) return false;
        }
        return true;
    }

    std::unique_ptr<app::MainLoop> loop_;
    bool dialogOpen = false;
};

TEST_F(EscapeInTheLoop, HeldEscapeThatClosedADialogNeverClosesTheWindowAFreshPressDoes) {
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(loop_->runPass());
    dialogOpen = true;
    app::invalidate();
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(loop_->runPass());
    ASSERT_TRUE(dialogOpen);

    // The press closes the dialog only.
    ASSERT_TRUE(passesWithEscape());
    EXPECT_FALSE(dialogOpen);
    EXPECT_FALSE(glfwWindowShouldClose(loop_->window()));

    // Held on: the auto-repeat finds no dialog and nothing else that takes Escape, yet the window stays.
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(passesWithEscape()) << "auto-repeat " << i << " closed the window";
    }
    plexo::testing::sendKeyRelease(loop_->window(), XK_Escape);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(loop_->runPass());
    EXPECT_FALSE(glfwWindowShouldClose(loop_->window()));

    // A fresh press with no dialog open does what Escape does without one: the window closes.
    EXPECT_FALSE(passesWithEscape());
    EXPECT_TRUE(glfwWindowShouldClose(loop_->window()));
}

}  // namespace
