/*
 * Queues requests to open, raise and close secondary windows, and carries them out on the main
 * loop through SecondaryWindows. openWindow, raiseWindow and closeWindow append to a
 * function-local static Requests under its mutex and wake the loop with invalidate.
 * drainOpenRequests, applyCloseRequests and destroyClosedWindows take the queues later. A window
 * is created hidden, sized by applyInitialGeometry, given its own OpenGL backend sharing the main
 * window's context, then callbacks and content, and only then shown. destroy tears these down in
 * order and runs onClose last. runFrame handles full-screen toggles, geometry upkeep and content
 * update, and paints only when dirty or never painted.
 */
#include "app/window_host.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <algorithm>
#include <mutex>
#include <utility>

#include "app/window_callbacks.h"
#include "app/window_geometry.h"
#include "core/render/current_backend.h"
#include "core/render/opengl/opengl_render_backend.h"

namespace app {

namespace {

// Smallest logical size openWindow lets a request ask for.
constexpr std::int32_t kMinRequestedWidth = 160;
constexpr std::int32_t kMinRequestedHeight = 120;

// Requests are made on the UI thread; the lock only guards against a stray caller elsewhere.
struct Requests {
    std::mutex mutex;
    std::vector<WindowOptions> open;
    std::vector<std::string> close;
    std::vector<std::string> raise;
};

Requests& requests() {
    // The queues are built on first use and live until program exit.
    static Requests r;
    return r;
}

std::vector<WindowOptions> takeOpenRequests() {
    std::lock_guard lock(requests().mutex);
    // The whole queue is handed over and an empty one left behind, so requests made while these
    // are processed wait for the next drain.
    return std::exchange(requests().open, {});
}

std::vector<std::string> takeCloseRequests() {
    std::lock_guard lock(requests().mutex);
    return std::exchange(requests().close, {});
}

}  // namespace

void openWindow(WindowOptions options) {
    if (!options.content) return;
    if (options.title.empty()) options.title = "Window";
    // The id falls back to the title, so two untitled-id windows with the same title share an id
    // for closeWindow and raiseWindow.
    if (options.id.empty()) options.id = options.title;
    options.width = std::max(options.width, kMinRequestedWidth);
    options.height = std::max(options.height, kMinRequestedHeight);
    options.minWidth = std::max(options.minWidth, 0);
    options.minHeight = std::max(options.minHeight, 0);
    {
        std::lock_guard lock(requests().mutex);
        requests().open.push_back(std::move(options));
    }
    // The loop is woken after the lock is released.
    invalidate();
}

void raiseWindow(const std::string& id) {
    if (id.empty()) return;
    {
        std::lock_guard lock(requests().mutex);
        requests().raise.push_back(id);
    }
    invalidate();
}

void closeWindow(const std::string& id) {
    if (id.empty()) return;
    {
        std::lock_guard lock(requests().mutex);
        requests().close.push_back(id);
    }
    invalidate();
}

void SecondaryWindows::drainOpenRequests() {
    for (WindowOptions& options : takeOpenRequests()) {
        // A failed creation reports through onClose at once, so the requester is not left waiting
        // for a window that never opens.
        if (!options.content || !create(options)) {
            if (options.onClose) options.onClose();
        }
    }
    // Raise requests are taken after the opens, so a window opened in this same drain can already
    // be raised.
    std::vector<std::string> raise;
    {
        std::lock_guard lock(requests().mutex);
        raise = std::exchange(requests().raise, {});
    }
    for (const std::string& id : raise) {
        for (auto& w : windows_) {
            // Windows already closing are skipped, and only the first match is raised.
            if (w->window == nullptr || w->options.id != id || glfwWindowShouldClose(w->window) == GLFW_TRUE) continue;
            if (glfwGetWindowAttrib(w->window, GLFW_ICONIFIED) == GLFW_TRUE) glfwRestoreWindow(w->window);
            glfwFocusWindow(w->window);
            break;
        }
    }
}

// Creation, each step undone on failure: GLFW window -> geometry -> backend -> callbacks ->
// content attached -> close handling -> listed.
bool SecondaryWindows::create(WindowOptions& options) {
    // Hints are reset so settings from earlier windows do not carry over. The last argument makes
    // the new context share objects with the main window's.
    glfwDefaultWindowHints();
    core::render::opengl::requestContextHints();
    glfwWindowHint(GLFW_RESIZABLE, options.resizable ? GLFW_TRUE : GLFW_FALSE);
    glfwWindowHint(GLFW_FLOATING, options.floating ? GLFW_TRUE : GLFW_FALSE);
    // Shown only once placed, so it never appears at a default spot first.
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    GLFWwindow* glfwWindow =
        glfwCreateWindow(options.width, options.height, options.title.c_str(), nullptr, mainWindow_);
    // Resetting again keeps the hidden-window and other hints from leaking into later
    // glfwCreateWindow calls.
    glfwDefaultWindowHints();
    if (glfwWindow == nullptr) return false;

    auto entry = std::make_unique<SecondaryWindow>();
    entry->window = glfwWindow;
    // The option sizes are logical; geometry is applied while the window is still hidden.
    applyInitialGeometry(glfwWindow, entry->state, options.width, options.height, options.minWidth, options.minHeight);
    if (options.position == WindowPosition::TopRight) placeAtCorner(glfwWindow, mainWindow_);

    // The backend keeps a pointer to entry->state. The entry is heap-owned, so the pointer stays
    // valid after the unique_ptr moves into windows_.
    entry->backend = std::make_unique<core::render::opengl::OpenGLRenderBackend>(glfwWindow, &entry->state);
    if (!entry->backend->initialize()) {
        entry->backend.reset();
        glfwDestroyWindow(glfwWindow);
        return false;
    }

    // Timing fields start at creation time, so the first frame does not see the time since program
    // start.
    const double now = glfwGetTime();
    entry->state.lastTitleUpdate = now;
    entry->state.nextFrameDeadline = now;
    entry->state.lastFrameTime = now;
    installWindowCallbacks(glfwWindow, entry->state);

    entry->content = options.content();
    entry->firstPaintPending = true;
    // On failure the content is detached, then released with this window's backend current, before
    // the backend and window go.
    if (!entry->content || !entry->content->attach(glfwWindow)) {
        if (entry->content) {
            entry->content->detach(glfwWindow);
            core::render::CurrentBackendScope scope(entry->backend.get());
            entry->content->release();
        }
        entry->content.reset();
        entry->backend.reset();
        glfwDestroyWindow(glfwWindow);
        return false;
    }

    entry->state.onFileDrop = options.onFileDrop;
    entry->state.closable = options.closable;
    installSecondaryCloseCallback(glfwWindow);
    glfwShowWindow(glfwWindow);
    // Full screen is applied after showing, through the same path as an F11 press.
    if (fullScreen_) setFullScreen(glfwWindow, entry->state, true);
    if (options.modal || fullScreen_) glfwFocusWindow(glfwWindow);
    // options are moved only on success; on failure drainOpenRequests still holds them and can run
    // onClose.
    entry->options = std::move(options);
    windows_.push_back(std::move(entry));
    return true;
}

void SecondaryWindows::applyCloseRequests() {
    for (const std::string& id : takeCloseRequests()) {
        for (auto& w : windows_) {
            // A window already closing is passed over, so a repeated id request marks the next
            // open window with that id.
            if (w->window != nullptr && w->options.id == id && glfwWindowShouldClose(w->window) == GLFW_FALSE) {
                glfwSetWindowShouldClose(w->window, GLFW_TRUE);
                break;
            }
        }
    }
}

void SecondaryWindows::destroyClosedWindows() {
    std::vector<std::unique_ptr<SecondaryWindow>> closing;
    // stable_partition keeps open windows at the front in their order and gathers the closing ones
    // at the back.
    auto keep = std::stable_partition(windows_.begin(), windows_.end(), [](const auto& w) {
        return w->window != nullptr && glfwWindowShouldClose(w->window) == GLFW_FALSE;
    });
    std::move(keep, windows_.end(), std::back_inserter(closing));
    windows_.erase(keep, windows_.end());
    // Windows are removed from windows_ before destruction, so each onClose sees a list without
    // them.
    for (auto& w : closing) destroy(std::move(w));
}

// Order: canvas, input hooks, retained UI state (with this backend current), backend, GLFW
// window; onClose last, when nothing of the window is left.
void SecondaryWindows::destroy(std::unique_ptr<SecondaryWindow> window) {
    // onClose is copied because the window and its options are freed before it runs.
    std::function<void()> onClose = window->options.onClose;
    if (window->window != nullptr) {
        if (window->backend) {
            // The backend is made current so the canvas is released in this window's context.
            window->backend->makeCurrent();
            window->backend->releaseCanvas();
        }
        if (window->content) {
            window->content->detach(window->window);
            core::render::CurrentBackendScope scope(window->backend.get());
            window->content->release();
        }
        window->content.reset();
        window->backend.reset();
        glfwDestroyWindow(window->window);
        window->window = nullptr;
    }
    window.reset();
    if (onClose) onClose();
}

GLFWwindow* SecondaryWindows::findModalWindow() const {
    // Scanning from the back returns the newest modal window.
    for (auto it = windows_.rbegin(); it != windows_.rend(); ++it) {
        const SecondaryWindow& w = **it;
        if (w.options.modal && w.window != nullptr && glfwWindowShouldClose(w.window) == GLFW_FALSE) return w.window;
    }
    return nullptr;
}

bool SecondaryWindows::animating() const {
    return std::any_of(windows_.begin(), windows_.end(),
                       [](const auto& w) { return w->content != nullptr && w->content->animating(); });
}

void SecondaryWindows::runFrames(float dt, bool force) {
    for (auto& w : windows_) runFrame(*w, dt, force);
}

void SecondaryWindows::runFrame(SecondaryWindow& w, float dt, bool force) {
    if (w.window == nullptr || glfwWindowShouldClose(w.window) == GLFW_TRUE) return;
    w.backend->makeCurrent();
    applyFullScreenRequest(w.window, w.state);
    maintainGeometry(w.window, w.state, w.options.minWidth, w.options.minHeight);

    int fbWidth = 0, fbHeight = 0;
    glfwGetFramebufferSize(w.window, &fbWidth, &fbHeight);
    // A minimised window has a zero framebuffer. It stays dirty so it repaints once restored.
    if (fbWidth < 1 || fbHeight < 1) {
        w.state.dirty = true;
        return;
    }
    // Read after maintainGeometry, so the fit it just set is included.
    const float scale = windowScale(w.window);
    FrameUpdate frame{w.window, dt, fbWidth, fbHeight, scale, force, InputMode::Enabled};
    if (w.content->update(frame)) w.state.dirty = true;
    // Escape or the controller's B that nothing in the window used closes it, as the title bar would.
    if (w.state.closable && w.content->lastEscape() == EscapeKey::Unused) {
        glfwSetWindowShouldClose(w.window, GLFW_TRUE);
        return;
    }
    // Nothing changed and the first paint is done, so the frame is skipped without presenting.
    if (!w.state.dirty && !w.firstPaintPending) return;

    w.backend->beginFrame({fbWidth, fbHeight, scale});
    {
        core::render::CurrentBackendScope scope(w.backend.get());
        w.content->paint({fbWidth, fbHeight, scale, w.options.background});
    }
    // Cleared only after a real paint, so the window's first shown frame is always painted.
    w.firstPaintPending = false;
    w.backend->present();
    ++w.state.framesSinceTitle;
    w.state.dirty = false;
}

void SecondaryWindows::destroyAll() {
    while (!windows_.empty()) {
        // Windows are destroyed front first, in creation order.
        std::unique_ptr<SecondaryWindow> w = std::move(windows_.front());
        windows_.erase(windows_.begin());
        destroy(std::move(w));
    }
    // Close and raise requests are dropped, since their windows are gone.
    takeCloseRequests();
    {
        std::lock_guard lock(requests().mutex);
        requests().raise.clear();
    }
    for (WindowOptions& pending : takeOpenRequests()) {
        // Pending opens never get a window, so their onClose runs as for a failed creation.
        if (pending.onClose) pending.onClose();
    }
}

}  // namespace app
