#pragma once
// A Ui driven without a window: a fake UiWindow whose pointer, buttons, wheel and keys the test
// sets, and a recording backend to paint into.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/dsl/ui.h"
#include "core/render/current_backend.h"
#include "tests/core/render/recording_backend.h"

namespace plexo::testing {

// A node of `kind` placed at r's position with r's fixed size.
inline core::dsl::Node& box(core::dsl::Ui& ui, std::string_view id, core::Rect r,
                            core::dsl::NodeKind kind = core::dsl::NodeKind::Rect) {
    core::dsl::Node& n = ui.node(kind, id);
    n.hasX = n.hasY = true;
    n.x = r.x;
    n.y = r.y;
    n.width = core::dsl::fixedSize(r.w);
    n.height = core::dsl::fixedSize(r.h);
    return n;
}

// Keeps the input between frames the way the window host does: positions and buttons persist,
// movement and edges are measured against the last frame, keys and wheel are taken once.
class FakeWindow final : public core::dsl::UiWindow {
public:
    double x = -1000, y = -1000;
    bool down = false;
    bool rightDown = false;
    double wheelY = 0;
    core::KeyboardEvent keys;
    std::vector<core::dsl::CursorShape> cursors;
    std::vector<core::Rect> carets;
    std::vector<std::string> clipboard;  // every text put on the clipboard, in order
    core::NavigationEvent navigation;    // the controller's commands for the next frame
    int onScreenKeyboards = 0;           // showOnScreenKeyboard calls

    core::dsl::FrameInput takeInput(core::dsl::InputAccess access) override {
        core::dsl::FrameInput in;
        core::PointerEvent& p = in.pointer;
        p.x = x;
        p.y = y;
        p.dx = x - lastX_;
        p.dy = y - lastY_;
        p.down = down;
        p.pressed = down && !lastDown_;
        p.released = !down && lastDown_;
        p.rightDown = rightDown;
        p.rightPressed = rightDown && !lastRight_;
        p.rightReleased = !rightDown && lastRight_;
        lastX_ = x;
        lastY_ = y;
        lastDown_ = down;
        lastRight_ = rightDown;
        in.scroll.y = std::exchange(wheelY, 0);
        in.keyboard = std::exchange(keys, {});
        in.navigation = std::exchange(navigation, {});
        if (access == core::dsl::InputAccess::Withheld) return core::dsl::FrameInput::outside();
        return in;
    }
    void setCursor(core::dsl::CursorShape shape) override { cursors.push_back(shape); }
    void setImeCaretRect(const core::Rect& caret) override { carets.push_back(caret); }
    void setClipboardText(std::string_view text) override { clipboard.emplace_back(text); }
    void showOnScreenKeyboard() override { ++onScreenKeyboards; }

private:
    double lastX_ = -1000, lastY_ = -1000;
    bool lastDown_ = false;
    bool lastRight_ = false;
};

struct UiHarness {
    core::dsl::Ui ui;
    FakeWindow window;
    RecordingBackend backend;
    int width = 400;
    int height = 300;
    float scale = 1;

    explicit UiHarness(core::dsl::Ui::ComposeFunction compose) : ui("t", std::move(compose)) {}

    bool frame(float dt = 1.0f / 60, core::dsl::InputAccess input = core::dsl::InputAccess::Enabled, bool force = false) {
        core::dsl::UpdateParams p;
        p.dt = dt;
        p.framebufferWidth = width;
        p.framebufferHeight = height;
        p.scale = scale;
        p.force = force;
        p.input = input;
        return ui.update(&window, p);
    }
    core::dsl::PaintStats paint() {
        core::render::CurrentBackendScope scope(&backend);
        backend.reset();
        return ui.paint({width, height, scale, {0.1f, 0.1f, 0.1f, 1}});
    }
    // A frame, painted when it reports a change (as the window host does); empty stats otherwise.
    core::dsl::PaintStats step(float dt = 1.0f / 60) {
        if (!frame(dt)) {
            backend.reset();
            return {};
        }
        return paint();
    }
    void moveTo(double px, double py) {
        window.x = px;
        window.y = py;
        frame();
    }
    void press() {
        window.down = true;
        frame();
    }
    void release() {
        window.down = false;
        frame();
    }
};

}  // namespace plexo::testing
