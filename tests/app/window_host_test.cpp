// Secondary windows driven by the real main loop under Xvfb.
#include <X11/keysym.h>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include "app/window_geometry.h"
#include "app/window_host.h"
#include "tests/app/loop_test_support.h"
#include "tests/app/x11_helpers.h"

namespace {

using plexo::testing::ContentLog;
using plexo::testing::recording;

// Tests that open secondary windows through the real main loop, with each window's content
// recording its lifecycle into a ContentLog that the test keeps and reads afterwards.
class WindowHost : public plexo::testing::LoopTest {
protected:
    // Uses the same string as title and id, so a test names each window once; the recording
    // content writes into `log`, from which the tests read the window handle and the attach,
    // paint, detach, release and destroy counts.
    app::WindowOptions options(const std::string& id, std::shared_ptr<ContentLog> log) {
        app::WindowOptions o;
        o.title = id;
        o.id = id;
        o.content = recording(std::move(log));
        return o;
    }
};

// The window asks for 100 × 50 but is expected to come up at 160 × 120, so both dimensions are
// raised to the minimum on their own.
TEST_F(WindowHost, RequestedSizeIsRaisedToTheMinimumAndTheBackgroundIsPainted) {
    auto log = std::make_shared<ContentLog>();
    app::WindowOptions o = options("small", log);
    o.width = 100;
    o.height = 50;
    app::openWindow(o);
    EXPECT_EQ(loop().secondaryWindows().size(), 0u);  // effective at the next drain
    // The open request is only queued, so the window can be checked only after loop passes have
    // drained it.
    passes(2);
    ASSERT_EQ(loop().secondaryWindows().size(), 1u);
    int width = 0, height = 0;
    glfwGetWindowSize(log->window, &width, &height);
    EXPECT_EQ(width, 160);
    EXPECT_EQ(height, 120);
    EXPECT_EQ(log->attaches, 1);
    EXPECT_GE(log->paints, 1);  // the first paint (and any the window system asked for)
    EXPECT_TRUE(plexo::testing::eventuallyIdle([&] { passes(3); }, log->paints));  // then nothing
    // (80, 60) is the centre of the 160 × 120 window, read back from the X server rather than from
    // GL, so it shows what was actually presented.
    const auto pixel = plexo::testing::screenPixel(log->window, 80, 60);
    EXPECT_NEAR(pixel.r, 41, 3);  // the default background (0.16, 0.18, 0.2)
    EXPECT_NEAR(pixel.g, 46, 3);
    EXPECT_NEAR(pixel.b, 51, 3);
}

// A request without content never reaches the queue, so its onClose is expected never to run;
// closing the empty id matches no window either.
TEST_F(WindowHost, WindowsWithoutContentAreNotOpened) {
    app::WindowOptions o;
    int closed = 0;
    o.onClose = [&] { ++closed; };
    app::openWindow(o);  // no content: ignored altogether
    app::closeWindow("");
    passes(2);
    EXPECT_EQ(loop().secondaryWindows().size(), 0u);
    EXPECT_EQ(closed, 0);
}

TEST_F(WindowHost, ClosingAnIdClosesOnlyTheFirstWindowWithIt) {
    auto firstLog = std::make_shared<ContentLog>();
    auto secondLog = std::make_shared<ContentLog>();
    int firstClosed = 0, secondClosed = 0;
    app::WindowOptions a = options("twin", firstLog);
    a.onClose = [&] { ++firstClosed; };
    app::WindowOptions b = options("twin", secondLog);
    b.onClose = [&] { ++secondClosed; };
    app::openWindow(a);
    app::openWindow(b);
    passes(2);
    ASSERT_EQ(loop().secondaryWindows().size(), 2u);

    // Both windows carry the id "twin"; closing by id is expected to remove the one opened first
    // (a), leaving b at secondary(0).
    app::closeWindow("twin");
    passes(1);
    ASSERT_EQ(loop().secondaryWindows().size(), 1u);
    EXPECT_EQ(secondary(0)->window, secondLog->window);
    EXPECT_EQ(firstClosed, 1);
    EXPECT_EQ(secondClosed, 0);
    // The closed window's content sees one detach and one release, and its log marks the window
    // destroyed.
    EXPECT_TRUE(firstLog->destroyed);
    EXPECT_EQ(firstLog->detaches, 1);
    EXPECT_EQ(firstLog->releases, 1);
}

// Both windows get the same WM_DELETE_WINDOW, so the closable flag alone decides why only the
// plain one goes away.
TEST_F(WindowHost, NonClosableWindowIgnoresTheCloseButtonButClosesById) {
    auto fixedLog = std::make_shared<ContentLog>();
    auto plainLog = std::make_shared<ContentLog>();
    app::WindowOptions fixed = options("fixed", fixedLog);
    fixed.closable = false;
    app::openWindow(fixed);
    app::openWindow(options("plain", plainLog));
    passes(2);
    ASSERT_EQ(loop().secondaryWindows().size(), 2u);

    plexo::testing::sendCloseRequest(fixedLog->window);
    plexo::testing::sendCloseRequest(plainLog->window);
    passes(3);
    ASSERT_EQ(loop().secondaryWindows().size(), 1u);
    EXPECT_EQ(secondary(0)->window, fixedLog->window);
    EXPECT_TRUE(plainLog->destroyed);

    // Closing by id is expected to bypass closable = false: one pass later no secondary window
    // remains.
    app::closeWindow("fixed");
    passes(1);
    EXPECT_EQ(loop().secondaryWindows().size(), 0u);
}

// While a modal window is open, the main content is updated with InputMode::Withheld, and the main
// window's focus and close requests go to the modal.
TEST_F(WindowHost, ModalWindowTakesTheMainWindowsInputAndCloseButton) {
    auto modalLog = std::make_shared<ContentLog>();
    app::WindowOptions modal = options("modal", modalLog);
    modal.modal = true;
    app::openWindow(modal);
    passes(2);
    // The loop's state names the modal window, and the main content's most recent update was given
    // Withheld.
    ASSERT_EQ(loop().state().modalWindow, modalLog->window);
    EXPECT_EQ(mainLog->inputs.back(), app::InputMode::Withheld);

    // Focus given to the main window goes on to the modal window. (Retried: a window of another
    // test program shown meanwhile takes the focus for itself.)
    bool modalFocused = false;
    // Up to five tries of two passes each; the loop ends as soon as the modal window reports
    // GLFW_FOCUSED.
    for (int attempt = 0; attempt < 5 && !modalFocused; ++attempt) {
        glfwFocusWindow(mainWindow());
        passes(2);
        modalFocused = glfwGetWindowAttrib(modalLog->window, GLFW_FOCUSED) == GLFW_TRUE;
    }
    EXPECT_TRUE(modalFocused);

    // The main window's close button and Escape are redirected / ignored: the program keeps running.
    plexo::testing::sendCloseRequest(mainWindow());
    // release = false leaves Escape held across the next passes, so a handler acting on a held key
    // would still get its chance to close something.
    plexo::testing::sendKey(mainWindow(), XK_Escape, /*release=*/false);
    passes(3);  // Escape stays held down all along
    // Neither the close request nor Escape marked the main window for closing, and the modal
    // window is still open.
    EXPECT_FALSE(glfwWindowShouldClose(mainWindow()));
    EXPECT_EQ(loop().secondaryWindows().size(), 1u);
    plexo::testing::sendKeyRelease(mainWindow(), XK_Escape);
    passes(1);

    // Closing the modal window gives the input back in the very frame it goes away.
    app::closeWindow("modal");
    // A single runPass instead of passes(1), so exactly one main update can be checked: the pass
    // that removes the modal already updates the main content with Enabled.
    const int updatesBefore = mainLog->updates;
    ASSERT_TRUE(loop().runPass());
    EXPECT_EQ(loop().secondaryWindows().size(), 0u);
    EXPECT_EQ(mainLog->updates, updatesBefore + 1);
    EXPECT_EQ(mainLog->inputs.back(), app::InputMode::Enabled);
    EXPECT_EQ(loop().state().modalWindow, nullptr);
}

TEST_F(WindowHost, OnCloseRunsAfterTheWindowIsGoneAndWhenCreationFails) {
    auto log = std::make_shared<ContentLog>();
    bool sawWindowGone = false;
    app::WindowOptions o = options("short-lived", log);
    // The callback checks the state at the moment it runs: the window is destroyed, its content
    // detached once, and the list of secondary windows is already empty.
    o.onClose = [&] {
        sawWindowGone = log->destroyed && log->detaches == 1 && loop().secondaryWindows().size() == 0;
    };
    app::openWindow(o);
    passes(2);
    app::closeWindow("short-lived");
    passes(1);
    EXPECT_TRUE(sawWindowGone);

    // No content made: onClose at the drain, no window.
    int failedNull = 0;
    // Its content factory returns an empty pointer, so no window is made, yet onClose must still
    // run once.
    app::WindowOptions nothing = options("null", log);
    nothing.content = [] { return std::unique_ptr<app::WindowContent>(); };
    nothing.onClose = [&] { ++failedNull; };
    app::openWindow(nothing);
    // The content refuses to attach: released and destroyed, then onClose.
    auto refusing = std::make_shared<ContentLog>();
    int failedAttach = 0;
    app::WindowOptions refused = options("refused", refusing);
    // Attach fails here; onClose adds 1 if the window is already destroyed and 100 otherwise, so
    // failedAttach == 1 proves that destruction came first.
    refused.content = recording(refusing, plexo::testing::AttachResult::Fails);
    refused.onClose = [&] { failedAttach += refusing->destroyed ? 1 : 100; };
    app::openWindow(refused);
    // One pass drains both queued requests, and both failure paths run their onClose in it.
    passes(1);
    EXPECT_EQ(failedNull, 1);
    EXPECT_EQ(failedAttach, 1);
    EXPECT_EQ(refusing->releases, 1);
    EXPECT_EQ(loop().secondaryWindows().size(), 0u);
}

// A TopRight window is expected 16 pixels in from the right edge and 16 down from the top of its
// monitor's work area.
TEST_F(WindowHost, TopRightWindowSitsInTheCornerOfTheWorkArea) {
    auto log = std::make_shared<ContentLog>();
    app::WindowOptions o = options("corner", log);
    o.width = 300;
    o.height = 200;
    o.position = app::WindowPosition::TopRight;
    app::openWindow(o);
    passes(2);
    ASSERT_EQ(loop().secondaryWindows().size(), 1u);
    app::WorkArea area;
    ASSERT_TRUE(app::workAreaFor(log->window, area));
    int x = 0, y = 0;
    glfwGetWindowPos(log->window, &x, &y);
    // For example, a work area at x = 0 that is 1920 wide puts the 300-wide window's left edge at
    // 1920 − 16 − 300 = 1604.
    EXPECT_EQ(x, area.x + area.width - 16 - 300);
    EXPECT_EQ(y, area.y + 16);
}

TEST_F(WindowHost, HideRequestWhileASecondaryWindowIsOpenIsDropped) {
    app::openWindow(options("keeps-main-visible", std::make_shared<ContentLog>()));
    passes(2);
    // The flag is set directly, as a tray action would set it; one pass later the loop has cleared
    // it, has not hidden to the tray, and the main window is still visible.
    loop().state().hideRequested = true;
    passes(1);
    EXPECT_FALSE(loop().state().hideRequested);
    EXPECT_FALSE(loop().state().hiddenInTray);
    EXPECT_EQ(glfwGetWindowAttrib(mainWindow(), GLFW_VISIBLE), GLFW_TRUE);
}

// Shutdown must run onClose for open windows and for requests still queued.
TEST_F(WindowHost, ShutdownDestroysEveryWindowAndRunsItsOnClose) {
    int closed = 0;
    for (const char* id : {"a", "b"}) {
        app::WindowOptions o = options(id, std::make_shared<ContentLog>());
        o.onClose = [&] { ++closed; };
        app::openWindow(o);
    }
    passes(2);
    // Opened after the last pass, so this request is never drained; shutdown still counts it,
    // which makes the total 3 rather than 2.
    app::WindowOptions pending = options("never-drained", std::make_shared<ContentLog>());
    pending.onClose = [&] { ++closed; };
    app::openWindow(pending);
    loop().shutdown();
    EXPECT_EQ(closed, 3);
}

// computeGeometry turns a logical size and minimum into pixels at a UI scale and clamps them to
// the work area.
TEST(WindowGeometry, LogicalSizesScaleAndFitTheWorkArea) {
    struct Case {
        app::GeometryRequest request;
        app::PixelGeometry expected;
    };
    // Each request lists size, minimum size, scale and work-area size. Traced: 1360 × 1.5 = 2040
    // and 820 × 1.5 = 1230; against a 1900 × 1000 work area both are clamped. A negative height
    // becomes 0, and a 10 × 0 minimum at scale 2 becomes 20 × 0. Scale 0 is floored to 0.01, so 10
    // × 0.01 rounds down to 0.
    const Case cases[] = {
        {{1360, 820, 0, 0, 1.0f, 1920, 1040}, {1360, 820, 0, 0}},
        {{1360, 820, 0, 0, 1.5f, 3840, 2100}, {2040, 1230, 0, 0}},      // moved to a 150 % monitor
        {{1360, 820, 0, 0, 1.5f, 1900, 1000}, {1900, 1000, 0, 0}},      // limited by the work area
        {{1440, 900, 1440, 900, 1.0f, 1280, 700}, {1280, 700, 1280, 700}},  // minimum shrinks with it
        {{100, 100, 300, 200, 1.0f, 0, 0}, {300, 200, 300, 200}},       // minimum beats the size
        {{0, -5, 10, 0, 2.0f, 0, 0}, {0, 0, 20, 0}},                    // no size: only limits
        {{10, 10, 0, 0, 0.0f, 0, 0}, {0, 0, 0, 0}},                     // scale floor 0.01
    };
    for (const Case& c : cases) {
        const app::PixelGeometry g = app::computeGeometry(c.request);
        // Names the failing case in the output, since the cases have no names of their own.
        SCOPED_TRACE(testing::Message() << c.request.width << "x" << c.request.height << " @" << c.request.scale);
        EXPECT_EQ(g.width, c.expected.width);
        EXPECT_EQ(g.height, c.expected.height);
        EXPECT_EQ(g.minWidth, c.expected.minWidth);
        EXPECT_EQ(g.minHeight, c.expected.minHeight);
    }
}

// fitFactor is the factor below 1 that shrinks a design size, already multiplied by the UI scale,
// onto the work area; it never goes below kMinimumFit, and it stays 1 when a size is 0.
TEST(WindowGeometry, DesignSizesShrinkOntoSmallScreensDownToTheBound) {
    struct Case {
        int designWidth, designHeight, availableWidth, availableHeight;
        float scale, fit;
    };
    // At 200 % the 1440 × 900 design needs 2880 × 1800; on 2560 × 1400 the width allows 0.889 and
    // the height 0.778, and the smaller one, 1400 / 1800, wins.
    const Case cases[] = {
        {1440, 900, 1920, 1040, 1.0f, 1.0f},           // fits: nothing changes
        {1440, 900, 1440, 900, 1.0f, 1.0f},            // exactly the design size
        {1440, 900, 1280, 800, 1.0f, 800.0f / 900},    // Steam Deck, full screen: the height decides
        {1360, 820, 1280, 800, 1.0f, 1280.0f / 1360},  // the installer there: the width decides
        {1440, 900, 2560, 1400, 2.0f, 1400.0f / 1800}, // 200 % on a screen too small for it
        {1440, 900, 800, 600, 1.0f, app::kMinimumFit}, // below the bound: clamped (the page body scrolls)
        {1440, 900, 0, 0, 1.0f, 1.0f},                 // unknown work area
        {0, 0, 1280, 800, 1.0f, 1.0f},                 // no design size
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.designWidth << "x" << c.designHeight << " on " << c.availableWidth << "x"
                                        << c.availableHeight << " @" << c.scale);
        // Compared within 1e-5, since the expected fractions are float divisions.
        EXPECT_NEAR(app::fitFactor(c.designWidth, c.designHeight, c.availableWidth, c.availableHeight, c.scale), c.fit, 1e-5f);
    }
}

}  // namespace
