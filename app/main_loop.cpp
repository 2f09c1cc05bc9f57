#include "app/main_loop.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <system_error>

#if defined(__SANITIZE_ADDRESS__)
#include <dlfcn.h>
#include <link.h>
#endif

#include "app/clear_color_content.h"
#include "app/frame_pacing.h"
#include "app/input_registry.h"
#include "app/settings/app_settings.h"
#include "app/title_stats.h"
#include "app/window_callbacks.h"
#include "app/window_geometry.h"
#include "app/window_icon.h"
#include "core/dsl/background_jobs.h"
#include "core/render/current_backend.h"
#include "core/render/font_resolution.h"
#include "core/render/opengl/opengl_render_backend.h"
#include "core/util/program_dir.h"
#include "core/util/large_blocks.h"
#include "core/util/startup_trace.h"
#include "platform/tray_icon.h"

namespace app {

namespace {

#if defined(__SANITIZE_ADDRESS__)
// LeakSanitizer reports at exit, after glfwTerminate has unloaded the GL driver: the driver's own
// caches then show as leaks of an unknown module, which no suppression can name. Sanitizer builds
// keep every library loaded at this point mapped until exit, so the report names them.
void keepLoadedLibrariesForLeakReports() {
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void*) {
            if (info->dlpi_name != nullptr && info->dlpi_name[0] != '\0')
                dlopen(info->dlpi_name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
            return 0;
        },
        nullptr);
}
#else
void keepLoadedLibrariesForLeakReports() {}
#endif

// Polling of a connected gamepad: at the frame rate this long after its last use, then slower.
constexpr double kGamepadActiveSeconds = 3.0;
constexpr double kGamepadIdlePollsPerSecond = 30.0;

core::render::Color settingsClearColor() {
    const auto& c = appSettings().clearColor;
    return {c[0], c[1], c[2], c[3]};
}

// A process started from a deleted directory has no usable working directory; relative asset
// paths then resolve against the program's own folder.
void ensureWorkingDirectory() {
    std::error_code ec;
    const std::filesystem::path current = std::filesystem::current_path(ec);
    if (!ec && !current.empty()) return;
    std::filesystem::current_path(core::util::programDirectory(), ec);
}

}  // namespace

FrameGeometry gatherFrameGeometry(GLFWwindow* window) {
    FrameGeometry g;
    glfwGetFramebufferSize(window, &g.framebufferWidth, &g.framebufferHeight);
    g.scale = windowScale(window);
    int width = 0, height = 0;
    glfwGetWindowSize(window, &width, &height);
    if (width > 0 && height > 0) {
        g.pixelRatio = (static_cast<double>(g.framebufferWidth) / width + static_cast<double>(g.framebufferHeight) / height) * 0.5;
    }
    g.refreshRate = refreshRate(window);
    return g;
}

MainLoop::MainLoop(MainLoopOptions options) : options_(std::move(options)) {}

MainLoop::~MainLoop() { shutdown(); }

bool MainLoop::start() {
    if (glfwStarted_) return window_ != nullptr;
    // A working directory deleted under the program cannot resolve relative asset paths; the program's
    // folder stands in. Linux timers are fine-grained already; nothing to raise here.
    ensureWorkingDirectory();
    // The font lookup lives below the app and does not know its settings: they are handed down here.
    core::render::setFontOverrides(appSettings().textFontFile, appSettings().iconFontFile);
    if (glfwInit() != GLFW_TRUE) return false;
    glfwStarted_ = true;
    loadGamepadMappings();
    core::util::markStartup("glfw started");
    // Requests left from an earlier run of the loop in this process are stale; its shutdown stopped the
    // background jobs, which this run needs again.
    core::dsl::resumeJobs();
    takeInvalidateRequest();
    takeRedrawRequest();
    takeExitRequest();
    takeRaiseRequest();

    // The window is created hidden and shown only once sized and centred, so it never flashes at a
    // default size or position.
    glfwDefaultWindowHints();
    core::render::opengl::requestContextHints();
    glfwWindowHint(GLFW_RESIZABLE, GLFW_TRUE);
    glfwWindowHint(GLFW_FLOATING, GLFW_FALSE);
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    // The class the desktop entry's StartupWMClass names, so docks group the window with its launcher.
    glfwWindowHintString(GLFW_X11_CLASS_NAME, "plexo");
    glfwWindowHintString(GLFW_X11_INSTANCE_NAME, "plexo");
    window_ = glfwCreateWindow(appWindowWidth(), appWindowHeight(), appTitle().c_str(), nullptr, nullptr);
    glfwDefaultWindowHints();
    if (window_ == nullptr) {
        glfwTerminate();
        glfwStarted_ = false;
        return false;
    }
    core::util::markStartup("window created");
    // Fresh loop state for this window; the callbacks write into it, so they are installed last.
    state_ = WindowState{};
    applyInitialGeometry(window_, state_, appWindowWidth(), appWindowHeight(), appMinWidth(), appMinHeight());
    glfwShowWindow(window_);
    if (options_.fullScreen) setFullScreen(window_, state_, true);
    core::util::markStartup("window shown");

    const double now = glfwGetTime();
    state_.perfMonitor = platform::createMonitor();
    restartTimers(now);
    updateFrameInterval(state_, appMaxFps(), refreshRate(window_), now, Recompute::Force);
    if (appShowFrameStats()) glfwSetWindowTitle(window_, initialStatsTitle(appTitle()).c_str());
    installWindowCallbacks(window_, state_);

    // Without a working GL backend nothing can be drawn: undo everything started so far, so a later
    // start() in this process begins from scratch.
    backend_ = std::make_unique<core::render::opengl::OpenGLRenderBackend>(window_, &state_);
    if (!backend_->initialize()) {
        backend_.reset();
        glfwDestroyWindow(window_);
        window_ = nullptr;
        glfwTerminate();
        core::render::opengl::forgetGlEntryPoints();
        glfwStarted_ = false;
        return false;
    }
    core::util::markStartup("backend ready");

    // The content attaches its input hooks to the finished window; the tray icon exists only when
    // the desktop offers one, and the close handling depends on it. The window icon waits for the
    // first frame (runPass): decoding it and handing 512 x 512 pixels to the X server would delay
    // that frame by tens of milliseconds.
    iconApplied_ = false;
    if (options_.mainContent) content_ = options_.mainContent();
    if (!content_) content_ = std::make_unique<ClearColorContent>();
    content_->attach(window_);
    secondary_ = std::make_unique<SecondaryWindows>(window_, options_.fullScreenWindows);
    state_.trayEnabled = appSettings().trayEnabled && platform::showTrayIcon(appSettings().iconPath);
    installMainWindowCloseCallbacks(window_);
    core::dsl::setRedrawRequestHook([] { requestRedraw(); });
    core::util::markStartup("loop started");
    return true;
}

void MainLoop::restartTimers(double now) {
    state_.lastTitleUpdate = now;
    state_.nextFrameDeadline = now;
    state_.lastFrameTime = now;
    if (state_.perfMonitor) state_.perfMonitor->prime();
}

bool MainLoop::anyAnimating() const {
    return (content_ && content_->animating()) || (secondary_ && secondary_->animating());
}

// From the focus callbacks' record: asking the X server would cost a round trip per poll.
GLFWwindow* MainLoop::focusedWindow() const {
    if (window_ != nullptr && state_.focused) return window_;
    for (const auto& w : secondary_->windows()) {
        if (w->window != nullptr && w->state.focused) return w->window;
    }
    return nullptr;
}

bool MainLoop::pollGamepad() {
    GLFWwindow* focused = focusedWindow();
    bool commanded = false;
    const double now = glfwGetTime();
    gamepadPolling_ = focused != nullptr && feedGamepad(focused, gamepad_, now, commanded);
    if (!gamepadPolling_) gamepad_.reset();
    if (commanded || gamepad_.holding()) gamepadUsedAt_ = now;
    return commanded;
}

void MainLoop::waitForEvents() {
    if (options_.beforeIdleWait) options_.beforeIdleWait();
    if (!gamepadPolling_) {
        glfwWaitEvents();
        return;
    }
    // An untouched gamepad costs one short wake-up per poll and no pass of the loop: a pass runs once
    // an event came (the wait returned early, or left input or a dirty window behind) or the gamepad
    // was used. Polls follow the frame rate for a while after the gamepad was last used, then slow
    // to 30 a second, which still answers the next press within a frame or two.
    const bool recentlyUsed = glfwGetTime() - gamepadUsedAt_ < kGamepadActiveSeconds;
    const double period = 1.0 / (recentlyUsed ? std::max(refreshRate(window_), 30.0) : kGamepadIdlePollsPerSecond);
    for (;;) {
        const double started = glfwGetTime();
        glfwWaitEventsTimeout(period);
        if (glfwGetTime() - started < period * 0.9 || wakeRequested() || state_.dirty || inputPending(window_)) return;
        for (const auto& w : secondary_->windows()) {
            if (w->window != nullptr && (w->state.dirty || inputPending(w->window))) return;
        }
        if (pollGamepad() || !gamepadPolling_ || glfwWindowShouldClose(window_) == GLFW_TRUE) return;
    }
}

void MainLoop::closeForGood() {
    state_.exiting = true;
    glfwSetWindowShouldClose(window_, GLFW_TRUE);
}

void MainLoop::hideToTray() {
    backend_->releaseCanvas();
    {
        core::render::CurrentBackendScope scope(backend_.get());
        content_->release();
    }
    glfwHideWindow(window_);
    state_.hiddenInTray = true;
    state_.hideRequested = false;
    state_.dirty = false;
    state_.framesSinceTitle = 0;
    state_.nextFrameDeadline = glfwGetTime();
}

bool MainLoop::runPass() {
    if (window_ == nullptr || glfwWindowShouldClose(window_) == GLFW_TRUE) return false;

    // Requests from the tray and other threads are taken first: quitting must not wait for a frame.
    backend_->makeCurrent();
    (void)platform::trayIconShown();
    if (platform::takeTrayExitRequest()) {
        closeForGood();
        return false;
    }
    if (platform::takeTrayShowRequest() && state_.hiddenInTray) {
        glfwRestoreWindow(window_);
        glfwShowWindow(window_);
        glfwFocusWindow(window_);
        state_.hiddenInTray = false;
        state_.hideRequested = false;
        state_.dirty = true;
        state_.nextFrameDeadline = glfwGetTime();
    }
    if (takeExitRequest()) {
        closeForGood();
        return false;
    }
    if (takeRaiseRequest()) {
        // Another start of the program handed its work over: the user expects this window in front.
        if (glfwGetWindowAttrib(window_, GLFW_ICONIFIED)) glfwRestoreWindow(window_);
        glfwShowWindow(window_);
        glfwFocusWindow(window_);
        state_.hideRequested = false;
        state_.dirty = true;
    }

    // Closed secondary windows go before anything asks which one is modal.
    secondary_->applyCloseRequests();
    secondary_->destroyClosedWindows();
    state_.modalWindow = secondary_->findModalWindow();

    // Hiding to the tray is refused while a secondary window is open: it would be left without its
    // owner on screen. A hidden window only polls, slowly, for the tray's "show" request.
    if (state_.hideRequested && secondary_->size() > 0) state_.hideRequested = false;
    if (state_.hideRequested) {
        backend_->makeCurrent();
        hideToTray();
    }
    if (state_.hiddenInTray) {
        glfwWaitEventsTimeout(0.1);
        restartTimers(glfwGetTime());
        return glfwWindowShouldClose(window_) == GLFW_FALSE;
    }

    // An animation paces itself on the frame deadline; otherwise the loop woke for an event and draws
    // at once.
    const bool animating = anyAnimating();
    if (animating) waitForFrameDeadline(window_, state_);
    const double now = glfwGetTime();
    // Escape closes without a tray and hides with one. A content that reads keys reports after its
    // frame whether it used the press (checked after runFrame below); used Escape never closes.
    const auto escapePressed = [this] {
        if (state_.trayEnabled) {
            state_.hideRequested = true;
            return false;
        }
        glfwSetWindowShouldClose(window_, GLFW_TRUE);
        return true;
    };
    if (state_.modalWindow == nullptr && content_->lastEscape() == EscapeKey::NotTracked &&
        glfwGetKey(window_, GLFW_KEY_ESCAPE) == GLFW_PRESS && escapePressed()) {
        return false;
    }

    // A minimised window has no framebuffer to draw into: it only waits, and draws in full when it
    // comes back.
    applyFullScreenRequest(window_, state_);
    maintainGeometry(window_, state_, appMinWidth(), appMinHeight());
    int fbWidth = 0, fbHeight = 0;
    glfwGetFramebufferSize(window_, &fbWidth, &fbHeight);
    if (fbWidth <= 0 || fbHeight <= 0) {
        waitForEvents();
        state_.dirty = true;
        restartTimers(glfwGetTime());
        return glfwWindowShouldClose(window_) == GLFW_FALSE;
    }

    // Input is withheld from the main window while a modal window is open. The loop sleeps in the
    // event wait unless something animates.
    const FrameGeometry geometry = gatherFrameGeometry(window_);
    pollGamepad();
    runFrame(geometry, now, state_.modalWindow == nullptr ? InputMode::Enabled : InputMode::Withheld, animating);
    if (!iconApplied_ && state_.paintCount > 0) {
        applyWindowIcon(window_);
        iconApplied_ = true;
        // The icon was the last of start-up's large temporaries; what they and the first frame freed
        // need not stay resident.
        core::util::returnFreePagesToTheSystem();
    }
    if (content_->lastEscape() == EscapeKey::Unused && escapePressed()) return false;
    if (anyAnimating()) {
        glfwPollEvents();
    } else {
        waitForEvents();
    }
    return glfwWindowShouldClose(window_) == GLFW_FALSE;
}

void MainLoop::runFrame(const FrameGeometry& g, double now, InputMode input, bool animating) {
    // Finished background jobs change the content, so their completions force a rebuild; only a frame
    // that will really be drawn waits for the deadline that caps the frame rate.
    updateFrameInterval(state_, appMaxFps(), g.refreshRate, now, Recompute::IfDue);
    const bool completionsRan = core::dsl::drainCompletions();
    const bool force = takeInvalidateRequest() || completionsRan;
    const bool redraw = takeRedrawRequest();
    if (state_.dirty || force || redraw || animating || content_->pointerChanged(window_, g.pixelRatio)) {
        sleepUntil(state_.nextFrameDeadline);
    }

    const auto dt = static_cast<float>(now - state_.lastFrameTime);
    state_.lastFrameTime = now;

    // A zero-sized or unscaled framebuffer (mid-resize, minimising) is not drawn; the frame stays due.
    if (g.framebufferWidth <= 0 || g.framebufferHeight <= 0 || g.scale <= 0.0f || g.pixelRatio <= 0.0) {
        state_.dirty = true;
    } else {
        backend_->makeCurrent();
        const FrameUpdate frame{window_, dt, g.framebufferWidth, g.framebufferHeight, g.scale, force, input};
        if (content_->update(frame)) state_.dirty = true;
        if (state_.paintCount == 0) core::util::markStartup("first update");
        secondary_->drainOpenRequests();
        state_.modalWindow = secondary_->findModalWindow();
        if (state_.dirty) {
            const auto started = std::chrono::steady_clock::now();
            backend_->beginFrame({g.framebufferWidth, g.framebufferHeight, g.scale});
            PaintReport report;
            {
                core::render::CurrentBackendScope scope(backend_.get());
                report = content_->paint({g.framebufferWidth, g.framebufferHeight, g.scale, settingsClearColor()});
            }
            addPaintReport(state_, report);
            if (state_.paintCount == 0) core::util::markStartup("first paint recorded");
            backend_->present();
            if (state_.paintCount == 0) core::util::markStartup("first frame presented");
            const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
            if (ms >= 0.0 && ms <= 10000.0) {
                state_.paintMsTotal += ms;
                ++state_.paintCount;
            }
            state_.dirty = false;
            ++state_.framesSinceTitle;
            state_.paintedThisFrame = true;
        }
    }

    // The main window's frame may have asked for secondary windows to open or close; they are handled
    // in this same pass so that the modal state is right for the next input.
    secondary_->runFrames(dt, force);
    secondary_->drainOpenRequests();
    secondary_->applyCloseRequests();
    secondary_->destroyClosedWindows();
    state_.modalWindow = secondary_->findModalWindow();

    updateTitleStatistics(window_, state_, now);
    scheduleNextFrame(state_, anyAnimating(), now);
}

// Order: secondary windows, input hooks, canvas, tray, background jobs and UI resources (with
// this backend current), backend, GLFW.
void MainLoop::shutdown() {
    if (!glfwStarted_) return;
    if (options_.beforeShutdown) options_.beforeShutdown();
    if (secondary_) secondary_->destroyAll();
    if (window_ != nullptr && content_) content_->detach(window_);
    if (backend_) {
        backend_->makeCurrent();
        backend_->releaseCanvas();
    }
    platform::removeTrayIcon();
    {
        core::render::CurrentBackendScope scope(backend_.get());
        core::dsl::setRedrawRequestHook({});
        core::dsl::shutdownJobs();
        if (content_) content_->release();
    }
    content_.reset();
    secondary_.reset();
    backend_.reset();
    if (window_ != nullptr) glfwDestroyWindow(window_);
    window_ = nullptr;
    keepLoadedLibrariesForLeakReports();
    glfwTerminate();
    core::render::opengl::forgetGlEntryPoints();
    glfwStarted_ = false;
    state_.perfMonitor.reset();
}

int MainLoop::run() {
    if (!start()) return -1;
    while (runPass()) {
    }
    shutdown();
    return 0;
}

int runApplication(MainLoopOptions options) {
    MainLoop loop(std::move(options));
    return loop.run();
}

}  // namespace app
