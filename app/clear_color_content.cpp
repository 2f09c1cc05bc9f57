/*
 * Clears the screen framebuffer to the requested colour in one full-frame pass and reports it.
 */
#include "app/clear_color_content.h"

#include "core/render/current_backend.h"
#include "core/render/render_backend.h"

namespace app {

PaintReport ClearColorContent::paint(const PaintRequest& request) {
    PaintReport report;
    report.valid = true;
    report.width = request.framebufferWidth;
    report.height = request.framebufferHeight;
    core::render::RenderBackend* backend = core::render::currentBackend();
    // With no current backend, the report is still valid but records no clear, no pass and no full
    // repaint.
    if (backend == nullptr) return report;
    backend->bindScreen();
    // Scissoring is turned off so the clear reaches the whole framebuffer.
    backend->setScissor(core::render::ScissorMode::Off, {}, request.framebufferHeight);
    backend->clear(request.clearColor);
    report.full = true;
    report.clears = 1;
    report.passes = 1;
    return report;
}

}  // namespace app
