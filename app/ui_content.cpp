/*
 * Wraps a window's Ui behind the WindowContent seam and acts as its UiWindow. The host calls
 * attach, then update, paint and release each frame, then detach. During update, the Ui calls back
 * into takeInput, setCursor, the IME caret and the clipboard, all against the window stored by
 * attach or adopted from the frame. Lazily created GLFW cursors are owned here and destroyed in
 * detach.
 */
#include "app/ui_content.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <cstdlib>
#include <cstring>

#include "app/game_mode.h"
#include "app/input_registry.h"
#include "core/dsl/background_jobs.h"
#include "core/dsl/text_node.h"
#include "platform/ime_bridge.h"
#include "platform/shell_open.h"

namespace app {

// prepare runs on the constructed Ui before any build can happen.
UiContent::UiContent(UiContentOptions options, StaleCheck stale)
    : ui_(std::move(options.rootId), std::move(options.compose)), stale_(std::move(stale)) {
    if (options.prepare) options.prepare(ui_);
}

// The host detaches before destroying the window; nothing here may touch GLFW, which may be gone.
UiContent::~UiContent() = default;

// A null window returns false, which fails the window's creation.
bool UiContent::attach(GLFWwindow* window) {
    if (window == nullptr) return false;
    window_ = window;
    core::dsl::installTextMeasurer();
    platform::installImeFilter(window);
    installInputCallbacks(window);
    return true;
}

void UiContent::detach(GLFWwindow* window) {
    if (window == nullptr) return;
    removeInputCallbacks(window);
    platform::removeImeFilter(window);
    forgetWindowInput(window);
    // The window's cursor goes back to the default first, so it is never left showing a cursor
    // that is about to be destroyed.
    if (arrow_ != nullptr || hand_ != nullptr) glfwSetCursor(window, nullptr);
    if (arrow_ != nullptr) glfwDestroyCursor(arrow_);
    if (hand_ != nullptr) glfwDestroyCursor(hand_);
    arrow_ = hand_ = nullptr;
    // The stored window is cleared only when it is the one being detached.
    if (window == window_) window_ = nullptr;
}

bool UiContent::pointerChanged(GLFWwindow* window, double pixelRatio) const {
    return window != nullptr && pointerChangedSince(window, pixelRatio);
}

bool UiContent::animating() const { return ui_.animating(); }

bool UiContent::update(const FrameUpdate& frame) {
    if (frame.window != nullptr && frame.window != window_) window_ = frame.window;
    core::dsl::UpdateParams params;
    params.dt = frame.dt;
    params.framebufferWidth = frame.framebufferWidth;
    params.framebufferHeight = frame.framebufferHeight;
    params.scale = frame.scale;
    params.force = frame.force;
    // While input is withheld, the Ui still updates and paints but receives no routed input.
    params.input = frame.input == InputMode::Enabled ? core::dsl::InputAccess::Enabled : core::dsl::InputAccess::Withheld;
    // Built here, at the size the update would build at, so the update keeps this tree and paints its
    // differences.
    if (!frame.force && ui_.built && stale_ && frame.scale > 0 && stale_()) {
        // The logical size matches what update would use: a 2880×1800 framebuffer at scale 2
        // builds at 1440×900. The scale > 0 test guards this division.
        ui_.build({static_cast<float>(frame.framebufferWidth) / frame.scale,
                   static_cast<float>(frame.framebufferHeight) / frame.scale});
    }
    // Without a window, the Ui gets no UiWindow, so no input, cursor or clipboard calls reach
    // GLFW.
    return ui_.update(window_ != nullptr ? this : nullptr, params);
}

PaintReport UiContent::paint(const PaintRequest& request) {
    return toPaintReport(ui_.paint({request.framebufferWidth, request.framebufferHeight, request.scale, request.clearColor}));
}

void UiContent::release() { ui_.release(core::dsl::ReleaseScope::Everything); }

EscapeKey UiContent::lastEscape() const {
    switch (ui_.lastEscape()) {
        case core::dsl::EscapeOutcome::Used: return EscapeKey::Used;
        // An unused Escape is reported as Unused only if the last input held a fresh press;
        // repeats alone give UnusedRepeat.
        case core::dsl::EscapeOutcome::Unused: return escapeDown_ ? EscapeKey::Unused : EscapeKey::UnusedRepeat;
        case core::dsl::EscapeOutcome::NotPressed: break;
    }
    return EscapeKey::NotPressed;
}

core::dsl::FrameInput UiContent::takeInput(core::dsl::InputAccess access) {
    // Cleared first, so a frame without a window never reports a fresh press.
    escapeDown_ = false;
    if (window_ == nullptr) return core::dsl::FrameInput::outside();
    escapeDown_ = keyTextInput(window_).escapeDown;
    core::dsl::FrameInput in = takeInputSnapshot(window_, pixelRatioOf(window_), access);
    // The controller's B is a fresh press too, never a repeat.
    for (core::NavigationCommand c : in.navigation.commands) escapeDown_ = escapeDown_ || c == core::NavigationCommand::Back;
    return in;
}

void UiContent::setCursor(core::dsl::CursorShape shape) {
    if (window_ == nullptr) return;
    // A reference to the member, so a cursor created here is cached for later calls.
    GLFWcursor*& cursor = shape == core::dsl::CursorShape::Hand ? hand_ : arrow_;
    if (cursor == nullptr) {
        cursor = glfwCreateStandardCursor(shape == core::dsl::CursorShape::Hand ? GLFW_HAND_CURSOR : GLFW_ARROW_CURSOR);
    }
    glfwSetCursor(window_, cursor);  // null (creation failed) is the default arrow
}

void UiContent::setImeCaretRect(const core::Rect& caret) {
    platform::setImeCaretRect(window_, caret.x, caret.y, caret.w, caret.h);
}

void UiContent::setClipboardText(std::string_view text) {
    if (window_ == nullptr) return;
    const std::string terminated(text);  // GLFW reads up to the first NUL
    glfwSetClipboardString(window_, terminated.c_str());
}

void UiContent::showOnScreenKeyboard() {
    const char* deck = std::getenv("SteamDeck");
    // The keyboard is requested only in Steam Game Mode or when SteamDeck is exactly "1".
    if (!steamGameMode() && !(deck != nullptr && std::strcmp(deck, "1") == 0)) return;
    // Through the same opener as every other link; it may wait on Steam for seconds.
    core::dsl::postTask([] { (void)platform::openWithShell("steam://open/keyboard"); });
}

WindowContentFactory uiContent(UiContentOptions options, StaleCheck stale) {
    // Each call copies the options and the check into a new UiContent, so the factory can be used
    // more than once.
    return [options = std::move(options), stale = std::move(stale)]() -> std::unique_ptr<WindowContent> {
        return std::make_unique<UiContent>(options, stale);
    };
}

// A field-by-field copy of the runtime's paint stats into the host's report type.
PaintReport toPaintReport(const core::dsl::PaintStats& s) {
    PaintReport r;
    r.valid = s.valid;
    r.full = s.full;
    r.canvasUsed = s.canvasUsed;
    r.canvasRecreated = s.canvasRecreated;
    r.width = s.width;
    r.height = s.height;
    r.dirtyRectCount = s.dirtyRectCount;
    r.dirtyPixels = s.dirtyPixels;
    r.copiedPixels = s.copiedPixels;
    r.clears = s.clears;
    r.passes = s.passes;
    r.copies = s.copies;
    r.rectDraws = s.rectDraws;
    r.polygonDraws = s.polygonDraws;
    r.textPreparations = s.textPreparations;
    r.textDraws = s.textDraws;
    r.imageDraws = s.imageDraws;
    return r;
}

}  // namespace app
