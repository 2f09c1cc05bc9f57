#pragma once
// A window content without a UI: every paint clears the window to the requested colour.

#include "app/window_content.h"

namespace app {

class ClearColorContent final : public WindowContent {
public:
    bool attach(GLFWwindow*) override { return true; }
    void detach(GLFWwindow*) override {}
    bool pointerChanged(GLFWwindow*, double) const override { return false; }
    bool animating() const override { return false; }
    bool update(const FrameUpdate&) override { return false; }
    PaintReport paint(const PaintRequest& request) override;
    void release() override {}
};

}  // namespace app
