#pragma once
// Secondary top-level windows (the mod installer, the download progress window). Each is a GLFW
// window sharing the main window's GL context, with its own backend, WindowState and content,
// driven by the main loop.
//
// Pages request windows with openWindow / closeWindow on the UI thread; the requests take effect
// at the main loop's next drain, which creates or closes the windows:
//
//   requested --drain--> open --(title-bar close, or an Escape / controller B nothing in it used,
//   if closable | closeWindow(id) | shutdown)-->
//   closing --drain--> destroyed, then onClose runs.   A failed creation runs onClose at once.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/window_content.h"
#include "app/window_state.h"
#include "core/render/render_backend.h"
#include "core/render/render_types.h"

struct GLFWwindow;

namespace app {

enum class WindowPosition : int {
    Centered = 0,  // centred in its monitor's work area
    TopRight = 1,  // top-right corner of the main window's monitor
};

struct WindowOptions {
    std::string title = "Window";       // "Window" when empty
    std::string id = "window";          // identity for closeWindow; the title when empty
    core::render::Color background{0.16f, 0.18f, 0.2f, 1.0f};
    std::int32_t width = 640;           // logical; raised to at least 160 x 120
    std::int32_t height = 420;
    std::int32_t minWidth = 0;          // logical; negative counts as 0
    std::int32_t minHeight = 0;
    bool resizable = true;
    bool closable = true;               // the title-bar close button closes the window
    bool floating = false;              // always on top
    bool modal = false;                 // blocks input to the main window while open
    WindowPosition position = WindowPosition::Centered;
    FileDropHandler onFileDrop;         // becomes the window's WindowState.onFileDrop
    std::function<void()> onClose;      // after destruction, or at once when creation fails
    WindowContentFactory content;       // the window's content (the UI runtime wraps a compose function)
};

// UI thread. Ignored without content; otherwise queued (sizes clamped) and the loop is woken.
void openWindow(WindowOptions options);
// UI thread. Ignored for an empty id; otherwise queued and the loop is woken.
void closeWindow(const std::string& id);
// UI thread. Restores and focuses the open window with that id (at the next drain, so also one
// requested just before); ignored when there is none.
void raiseWindow(const std::string& id);

struct SecondaryWindow {
    GLFWwindow* window = nullptr;
    WindowState state;
    std::unique_ptr<WindowContent> content;
    bool firstPaintPending = true;
    WindowOptions options;
    std::unique_ptr<core::render::RenderBackend> backend;
};

// The main loop's list of open secondary windows.
class SecondaryWindows {
public:
    // `fullScreen`: every window opens full screen on the main window's monitor (Steam's Game Mode).
    explicit SecondaryWindows(GLFWwindow* mainWindow, bool fullScreen = false)
        : mainWindow_(mainWindow), fullScreen_(fullScreen) {}
    ~SecondaryWindows() { destroyAll(); }
    SecondaryWindows(const SecondaryWindows&) = delete;  // owns windows
    SecondaryWindows& operator=(const SecondaryWindows&) = delete;

    // Creates every requested window (a failure runs its onClose).
    void drainOpenRequests();
    // Sets the close flag of the first still-open window with each requested id.
    void applyCloseRequests();
    // Destroys every window whose close flag is set; the others keep their order.
    void destroyClosedWindows();
    // The newest modal window that is not closing, or null.
    GLFWwindow* findModalWindow() const;
    // Updates and, when dirty, paints every open window.
    void runFrames(float dt, bool force);
    // Shutdown: destroys every window, then drops requests that were never drained (running the
    // onClose of each pending open request).
    void destroyAll();

    bool animating() const;
    std::size_t size() const { return windows_.size(); }
    const std::vector<std::unique_ptr<SecondaryWindow>>& windows() const { return windows_; }

private:
    bool create(WindowOptions& options);
    void destroy(std::unique_ptr<SecondaryWindow> window);
    void runFrame(SecondaryWindow& window, float dt, bool force);

    GLFWwindow* mainWindow_ = nullptr;
    bool fullScreen_ = false;
    std::vector<std::unique_ptr<SecondaryWindow>> windows_;
};

}  // namespace app
