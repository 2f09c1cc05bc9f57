#include "app/main_loop.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <chrono>
#include <filesystem>
#include <system_error>

#include "app/clear_color_content.h"
#include "app/frame_pacing.h"
#include "app/settings/app_settings.h"
#include "app/title_stats.h"
#include "app/window_callbacks.h"
#include "app/window_geometry.h"
#include "app/window_icon.h"
#include "core/dsl/background_jobs.h"
#include "core/render/current_backend.h"
#include "core/render/opengl/opengl_render_backend.h"
#include "core/util/program_dir.h"
#include "platform/tray_icon.h"

namespace app {

namespace {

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
    g.scale = contentScale(window);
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
    // Step 1-3: working directory, GLFW (the 1 ms timer resolution needs nothing here).
    ensureWorkingDirectory();
    if (glfwInit() != GLFW_TRUE) return false;
    glfwStarted_ = true;
    // Requests left from an earlier run of the loop in this process are stale; its shutdown stopped the
    // background jobs, which this run needs again.
    core::dsl::resumeJobs();
    takeInvalidateRequest();
    takeRedrawRequest();
    takeExitRequest();

    // Step 4-5: the main window, shown once sized and centred.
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
    applyInitialGeometry(window_, appWindowWidth(), appWindowHeight(), appMinWidth(), appMinHeight());
    glfwShowWindow(window_);

    // Step 6-9: loop state, frame interval, title, window callbacks.
    const double now = glfwGetTime();
    state_ = WindowState{};
    state_.perfMonitor = platform::createMonitor();
    restartTimers(now);
    updateFrameInterval(state_, appMaxFps(), refreshRate(window_), now, Recompute::Force);
    if (appShowFrameStats()) glfwSetWindowTitle(window_, initialStatsTitle(appTitle()).c_str());
    installWindowCallbacks(window_, state_);

    // Step 10: the backend.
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

    // Step 11-13: icon, content and its input hooks, tray, close handling.
    applyWindowIcon(window_);
    if (options_.mainContent) content_ = options_.mainContent();
    if (!content_) content_ = std::make_unique<ClearColorContent>();
    content_->attach(window_);
    secondary_ = std::make_unique<SecondaryWindows>(window_);
    state_.trayEnabled = appSettings().trayEnabled && platform::showTrayIcon(appSettings().iconPath);
    installMainWindowCloseCallbacks(window_);
    core::dsl::setRedrawRequestHook([] { requestRedraw(); });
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

void MainLoop::waitForEvents() {
    if (options_.beforeIdleWait) options_.beforeIdleWait();
    glfwWaitEvents();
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

    // Step 1-5: context, tray requests, exit request.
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

    // Step 6: secondary window bookkeeping.
    secondary_->applyCloseRequests();
    secondary_->destroyClosedWindows();
    state_.modalWindow = secondary_->findModalWindow();

    // Step 7-8: hiding to the tray; a hide request while a secondary window is open is dropped.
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

    // Step 9-11: pacing while animating, Escape.
    const bool animating = anyAnimating();
    if (animating) waitForFrameDeadline(window_, state_);
    const double now = glfwGetTime();
    // Escape closes without a tray and hides with one. A content that reads keys reports after its
    // frame whether it used the press (step 15); used Escape never closes.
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

    // Step 12-13: geometry; a minimised window only waits.
    maintainGeometry(window_, state_, appMinWidth(), appMinHeight());
    int fbWidth = 0, fbHeight = 0;
    glfwGetFramebufferSize(window_, &fbWidth, &fbHeight);
    if (fbWidth <= 0 || fbHeight <= 0) {
        waitForEvents();
        state_.dirty = true;
        restartTimers(glfwGetTime());
        return glfwWindowShouldClose(window_) == GLFW_FALSE;
    }

    // Step 14-16: the frame, an Escape nothing in it used, then wait.
    const FrameGeometry geometry = gatherFrameGeometry(window_);
    runFrame(geometry, now, state_.modalWindow == nullptr ? InputMode::Enabled : InputMode::Withheld, animating);
    if (content_->lastEscape() == EscapeKey::Unused && escapePressed()) return false;
    if (anyAnimating()) {
        glfwPollEvents();
    } else {
        waitForEvents();
    }
    return glfwWindowShouldClose(window_) == GLFW_FALSE;
}

void MainLoop::runFrame(const FrameGeometry& g, double now, InputMode input, bool animating) {
    // Step 1-3: interval, cross-thread requests, wait for the deadline when a frame is due.
    updateFrameInterval(state_, appMaxFps(), g.refreshRate, now, Recompute::IfDue);
    const bool completionsRan = core::dsl::drainCompletions();
    const bool force = takeInvalidateRequest() || completionsRan;
    const bool redraw = takeRedrawRequest();
    if (state_.dirty || force || redraw || animating || content_->pointerChanged(window_, g.pixelRatio)) {
        sleepUntil(state_.nextFrameDeadline);
    }

    // Step 4: frame delta.
    const auto dt = static_cast<float>(now - state_.lastFrameTime);
    state_.lastFrameTime = now;

    // Step 5: the main window.
    if (g.framebufferWidth <= 0 || g.framebufferHeight <= 0 || g.scale <= 0.0f || g.pixelRatio <= 0.0) {
        state_.dirty = true;
    } else {
        backend_->makeCurrent();
        const FrameUpdate frame{window_, dt, g.framebufferWidth, g.framebufferHeight, g.scale, force, input};
        if (content_->update(frame)) state_.dirty = true;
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
            backend_->present();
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

    // Step 6-7: secondary windows, then the requests made meanwhile.
    secondary_->runFrames(dt, force);
    secondary_->drainOpenRequests();
    secondary_->applyCloseRequests();
    secondary_->destroyClosedWindows();
    state_.modalWindow = secondary_->findModalWindow();

    // Step 8-9: title statistics and the next deadline.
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
