// The main loop under Xvfb: start-up, wake-ups from other threads, exit paths, pacing and the
// title statistics.
#include <X11/keysym.h>
#include <stdlib.h>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <atomic>
#include <cmath>
#include <string>
#include <thread>

#include "app/frame_pacing.h"
#include "app/title_stats.h"
#include "app/window_geometry.h"
#include "app/window_icon.h"
#include "app/window_state.h"
#include "core/dsl/background_jobs.h"
#include "tests/app/loop_test_support.h"
#include "tests/app/ui_window_support.h"
#include "tests/app/x11_helpers.h"
#include "tests/support/glfw_start.h"

namespace {

using plexo::testing::ContentLog;

// Each test gets a started loop whose main window holds a RecordingContent, with passes that never
// block.
class MainLoop : public plexo::testing::LoopTest {};

TEST_F(MainLoop, OpensTheMainWindowCentredWithTitleIconAndClearColour) {
    passes(2);
    int width = 0, height = 0, x = 0, y = 0;
    glfwGetWindowSize(mainWindow(), &width, &height);
    glfwGetWindowPos(mainWindow(), &x, &y);
    EXPECT_EQ(width, 1440);
    EXPECT_EQ(height, 900);
    app::WorkArea area;
    ASSERT_TRUE(app::workAreaFor(mainWindow(), area));
    // Integer centring: for a 1920 x 1080 work area at 0,0, x = 240 and y = 90.
    EXPECT_EQ(x, area.x + (area.width - 1440) / 2);
    EXPECT_EQ(y, area.y + (area.height - 900) / 2);
    EXPECT_EQ(plexo::testing::windowTitle(mainWindow()), "plexo");
    EXPECT_GT(plexo::testing::windowIconWidth(mainWindow()), 0);

    // The middle of the window shows only the clear colour; a tolerance of 2 allows for rounding
    // 0.965 * 255 and 0.985 * 255.
    const auto pixel = plexo::testing::screenPixel(mainWindow(), 700, 450);
    EXPECT_NEAR(pixel.r, 246, 2);  // (0.965, 0.965, 0.985)
    EXPECT_NEAR(pixel.g, 246, 2);
    EXPECT_NEAR(pixel.b, 251, 2);

    // Frame statistics are off: the title never changes.
    for (int i = 0; i < 3; ++i) {
        // Each invalidation forces a rebuild and a paint, which gives the title three frames in
        // which it could have changed.
        app::invalidate();
        passes(1);
    }
    EXPECT_EQ(plexo::testing::windowTitle(mainWindow()), "plexo");
}

TEST_F(MainLoop, IdleLoopPaintsOnceAndThenNothing) {
    passes(5);  // the first paint, and any the window system asks for while mapping the window
    EXPECT_GE(mainLog->paints, 1);
    EXPECT_EQ(mainLog->forcedUpdates, 0);
    // Windows of other test programs on the same X server may move the focus, which rightly
    // repaints; an idle stretch without any paint must still come about.
    EXPECT_TRUE(plexo::testing::eventuallyIdle([&] { passes(5); }, mainLog->paints));
    // A new framebuffer size makes the window dirty again.
    const int settled = mainLog->paints;
    // The size change alone must cause new paints, with no invalidation.
    glfwSetWindowSize(mainWindow(), 1500, 950);
    passes(3);
    EXPECT_GT(mainLog->paints, settled);
}

TEST_F(MainLoop, InvalidateFromAnotherThreadWakesTheLoopForExactlyOneForcedRebuild) {
    passes(3);
    ASSERT_EQ(mainLog->forcedUpdates, 0);

    // Let the loop block for real; the first time it does, another thread invalidates.
    std::atomic<bool> blocked{false};
    // With the empty event off, the next pass really waits. onIdleWait runs just before the wait,
    // and the other thread then sleeps 50 ms so that invalidate lands while the loop is blocked.
    postBeforeWait = false;
    onIdleWait = [&] { blocked = true; };
    std::thread other([&] {
        while (!blocked.load()) std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));  // well inside glfwWaitEvents
        app::invalidate();
    });
    passes(1);  // returns only once woken
    other.join();
    onIdleWait = nullptr;
    // Non-blocking passes are restored before the checks, so later passes cannot hang.
    postBeforeWait = true;

    passes(4);
    // Five passes after the wake-up together show one forced update, not one per pass.
    EXPECT_EQ(mainLog->forcedUpdates, 1);
}

TEST_F(MainLoop, BackgroundJobCompletionForcesOneRebuild) {
    passes(2);
    std::atomic<bool> done{false};
    // The work returns true at once, and only the completion callback sets done. The test then
    // polls up to 200 passes with a 2 ms sleep each.
    const bool started = core::dsl::runJob(
        "plexo.test.loop_completion", false, [](const std::atomic<bool>&) { return true; },
        [&](bool) { done = true; });
    ASSERT_TRUE(started) << "the job facility must accept jobs in every loop of the process";
    for (int i = 0; i < 200 && !done; ++i) {
        passes(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_TRUE(done);
    passes(2);
    // The completion wakes exactly one forced rebuild, even across the extra passes.
    EXPECT_EQ(mainLog->forcedUpdates, 1);
}

TEST_F(MainLoop, EscapeClosesTheApplication) {
    passes(2);
    // Pressed again each pass: a focus change caused by another program releases held keys.
    bool running = true;
    for (int i = 0; i < 5 && running; ++i) {
        plexo::testing::sendKey(mainWindow(), XK_Escape, /*release=*/false);
        // The loop stops as soon as a pass reports that the loop ended.
        running = loop().runPass();
    }
    EXPECT_FALSE(running);
    EXPECT_TRUE(glfwWindowShouldClose(mainWindow()));
}

TEST_F(MainLoop, EscapeTheContentUsedKeepsTheWindowOpenAnUnusedOneCloses) {
    mainLog->escape = app::EscapeKey::Used;  // a focused field or an open dialog took it
    passes(2);
    // Escape is pressed on four passes and then released, and the content reports Used throughout,
    // so the window must stay open.
    for (int i = 0; i < 4; ++i) {
        plexo::testing::sendKey(mainWindow(), XK_Escape, /*release=*/false);
        passes(1);
    }
    plexo::testing::sendKeyRelease(mainWindow(), XK_Escape);
    passes(1);
    EXPECT_FALSE(glfwWindowShouldClose(mainWindow()));

    mainLog->escape = app::EscapeKey::Unused;
    // Only the escape the content reports changes; the next pass's update reports Unused and the
    // pass ends the loop.
    EXPECT_FALSE(loop().runPass());  // closed right after the frame that reported it
    EXPECT_TRUE(glfwWindowShouldClose(mainWindow()));
}

TEST_F(MainLoop, CloseButtonClosesWithoutTray) {
    passes(2);
    plexo::testing::sendCloseRequest(mainWindow());
    bool running = true;
    // The close request arrives through the window system, so up to five passes are allowed for
    // it.
    for (int i = 0; i < 5 && running; ++i) running = loop().runPass();
    EXPECT_FALSE(running);
}

TEST_F(MainLoop, RequestExitClosesForGood) {
    passes(2);
    app::requestExit();
    // The exit is seen in the very first pass after the request.
    EXPECT_FALSE(loop().runPass());
    EXPECT_TRUE(loop().state().exiting);
    EXPECT_EQ(mainLog->forcedUpdates, 0);  // the exit is taken before the frame
}

TEST(MainLoopRun, ReturnsZeroAfterAnOrderlyShutdown) {
    auto log = std::make_shared<ContentLog>();
    log->onUpdate = [raw = log.get()] {  // not the shared pointer: the log would own itself
        // The exit is requested on the third update, and the empty event keeps run from blocking
        // between updates.
        if (raw->updates == 3) app::requestExit();
        glfwPostEmptyEvent();
    };
    app::MainLoopOptions options;
    options.mainContent = plexo::testing::recording(log);
    options.beforeIdleWait = [] { glfwPostEmptyEvent(); };
    app::MainLoop loop(std::move(options));
    const int rc = loop.run();
    // run returns -1 when it cannot open a window, which is treated as having no display.
    PLEXO_REQUIRE_WINDOW(rc != -1);
    EXPECT_EQ(rc, 0);
    // An orderly shutdown detaches, releases and destroys the content exactly once.
    EXPECT_EQ(log->detaches, 1);
    EXPECT_EQ(log->releases, 1);
    EXPECT_TRUE(log->destroyed);
}

TEST(MainLoopRun, ReturnsMinusOneWithoutADisplay) {
    const char* display = getenv("DISPLAY");
    // The value is copied before unsetenv, which may invalidate the pointer getenv returned.
    const std::string saved = display != nullptr ? display : "";
    unsetenv("DISPLAY");
    app::MainLoop loop;
    EXPECT_EQ(loop.run(), -1);
    // DISPLAY is restored so the window tests after this one in the same program can open windows.
    if (display != nullptr) setenv("DISPLAY", saved.c_str(), 1);
}

TEST(WindowIcon, LogoIsDecodedAndBrokenFilesAreIgnored) {
    // A null window is refused before GLFW is even started.
    EXPECT_FALSE(app::applyWindowIconFrom(nullptr, "assets/plexo/logo.png"));
    PLEXO_REQUIRE_WINDOW(plexo::testing::startGlfw());
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    glfwWindowHint(GLFW_CLIENT_API, GLFW_NO_API);
    GLFWwindow* window = glfwCreateWindow(64, 64, "icon", nullptr, nullptr);
    // The hints are reset so windows created later in the program are not invisible or API-less.
    glfwDefaultWindowHints();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(app::applyWindowIconFrom(window, "assets/plexo/logo.png"));
    EXPECT_FALSE(app::applyWindowIconFrom(window, "assets/plexo/no-such-logo.png"));
    EXPECT_FALSE(app::applyWindowIconFrom(window, "assets/plexo/house.svg"));  // not decodable by stb
    glfwDestroyWindow(window);
    glfwTerminate();
}

TEST(FramePacing, IntervalFollowsTheMonitorUpToTheCap) {
    struct Case {
        double cap, refresh, interval;
    };
    // 90 cap at 60 Hz gives 1/60 and at 144 Hz gives 1/90; a cap of 0 follows 144 Hz; -1 at 1000
    // Hz gives 1/500; 10 Hz gives 1/30; a 0.5 cap gives 1 s.
    const Case cases[] = {
        {90, 60, 1.0 / 60}, {90, 144, 1.0 / 90}, {0, 144, 1.0 / 144}, {-1, 1000, 1.0 / 500},
        {90, 10, 1.0 / 30}, {0.5, 60, 1.0},
    };
    for (const Case& c : cases) {
        app::WindowState state;
        // 10.0 is the current time; Force recomputes whatever the last computation was.
        app::updateFrameInterval(state, c.cap, c.refresh, 10.0, app::Recompute::Force);
        EXPECT_DOUBLE_EQ(state.frameInterval, c.interval) << c.cap << " cap, " << c.refresh << " Hz";
    }

    app::WindowState state;
    app::updateFrameInterval(state, 90, 60, 10.0, app::Recompute::Force);
    // IfDue waits: at 10.4 the 144 Hz rate is ignored, at 10.5 it is taken, and a changed cap at
    // 10.6 is taken at once.
    app::updateFrameInterval(state, 90, 144, 10.4, app::Recompute::IfDue);  // too soon
    EXPECT_DOUBLE_EQ(state.frameInterval, 1.0 / 60);
    app::updateFrameInterval(state, 90, 144, 10.5, app::Recompute::IfDue);  // 0.5 s later
    EXPECT_DOUBLE_EQ(state.frameInterval, 1.0 / 90);
    app::updateFrameInterval(state, 30, 144, 10.6, app::Recompute::IfDue);  // cap changed
    EXPECT_DOUBLE_EQ(state.frameInterval, 1.0 / 30);
}

TEST(FramePacing, DeadlinesAdvanceByOneIntervalAndRestartWhenLate) {
    struct Case {
        bool animating, painted;
        double deadline, now, expected;
    };
    const double f = 0.01;
    // f is the interval; expected deadlines are either one interval past the old deadline or one
    // interval past now.
    const Case cases[] = {
        {false, false, 5.0, 7.0, 7.0},          // idle: right away
        {false, true, 5.0, 5.005, 5.0 + f},     // painted: one interval on
        {true, false, 5.0, 5.005, 5.0 + f},
        {true, false, 5.0, 5.02, 5.02 + f},     // already past: restart from now
        {true, false, 5.0, 4.0, 4.0 + f},       // too far ahead: restart from now
    };
    for (const Case& c : cases) {
        app::WindowState state;
        state.frameInterval = f;
        state.nextFrameDeadline = c.deadline;
        state.paintedThisFrame = c.painted;
        app::scheduleNextFrame(state, c.animating, c.now);
        EXPECT_DOUBLE_EQ(state.nextFrameDeadline, c.expected) << c.animating << c.painted << " " << c.now;
        // Every case checks that scheduling consumes the painted flag.
        EXPECT_FALSE(state.paintedThisFrame);
    }
}

TEST(TitleStatistics, FormatsEachVariant) {
    app::WindowState state;
    state.framesSinceTitle = 120;
    platform::LoadSample load;
    // 120 frames over 2.0 s give 60 FPS; loads that are not valid print n/a.
    EXPECT_EQ(app::formatStatsTitle("plexo", state, 2.0, load), "plexo - 60 FPS | CPU n/a | GPU n/a");
    EXPECT_EQ(app::initialStatsTitle("plexo"), "plexo - 0 FPS");

    load.cpuValid = true;
    load.cpuPercent = 3.4;
    // 5.0 ms over 4 paints gives 1.25 ms, and CPU 3.4 rounds to 3%.
    state.paintMsTotal = 5.0;
    state.paintCount = 4;
    EXPECT_EQ(app::formatStatsTitle("plexo", state, 2.0, load), "plexo - 60 FPS | CPU 3% | GPU 1.25 ms");

    load.gpuValid = true;
    load.gpuPercent = 41.6;
    // Once the GPU percentage is valid, the paint time is labelled Render, and 41.6 shows as 42%.
    EXPECT_EQ(app::formatStatsTitle("plexo", state, 2.0, load), "plexo - 60 FPS | CPU 3% | GPU 42% | Render 1.25 ms");
    state.paintCount = 0;
    // With no paints counted, the render time is left out.
    EXPECT_EQ(app::formatStatsTitle("plexo", state, 2.0, load), "plexo - 60 FPS | CPU 3% | GPU 42%");

    app::PaintReport full;
    full.valid = true;
    full.full = true;
    full.canvasUsed = true;
    full.width = 100;
    full.height = 100;
    full.dirtyRectCount = 1;
    full.copiedPixels = 10000;
    full.clears = 1;
    full.passes = 1;
    full.copies = 1;
    full.rectDraws = 4;
    app::PaintReport partial = full;
    partial.full = false;
    partial.dirtyPixels = 2500;
    partial.rectDraws = 2;
    partial.canvasRecreated = false;
    app::addPaintReport(state, full);
    app::addPaintReport(state, partial);
    // The two valid reports average R (4 + 2) / 2 = 3, and one of the two is full, giving Full
    // 50%. A dirty share of (10000 + 2500) / 20000 matches the 62% shown.
    app::addPaintReport(state, app::PaintReport{});  // not a paint: not counted
    load = {};
    EXPECT_EQ(app::formatStatsTitle("plexo", state, 2.0, load),
              "plexo - 60 FPS | CPU n/a | GPU n/a | Dirty 1.0/62% | Draw R3 P0 TP0 T0 I0 | Pass 1.0 C1.0 B1.0/100% | "
              "Full 50% Cache 100% Re 0%");

    const std::string longTitle(600, 'x');
    // A title of 600 characters comes out as 511.
    EXPECT_EQ(app::formatStatsTitle(longTitle, state, 2.0, load).size(), 511u);
}

}  // namespace
