#pragma once
// The parameters of a Ui's per-frame calls (Ui::update, Ui::paint, Ui::release).

#include "core/dsl/ui_window.h"
#include "core/render/render_types.h"

namespace core::dsl {

struct UpdateParams {
    float dt = 0;                  // seconds since the previous frame
    int framebufferWidth = 0;
    int framebufferHeight = 0;
    float scale = 1;               // content scale: logical size = framebuffer size / scale
    bool force = false;            // rebuild and repaint everything
    InputAccess input = InputAccess::Enabled;
};

struct PaintParams {
    int framebufferWidth = 0;
    int framebufferHeight = 0;
    float scale = 1;
    core::render::Color clearColor;
};

enum class ReleaseScope {
    GpuResources,  // text atlases and images; the next paint redraws everything
    Everything,    // also the tree, the retained tables, the StateStore and focus
};

}  // namespace core::dsl
