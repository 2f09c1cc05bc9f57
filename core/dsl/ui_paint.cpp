// Painting: the retained canvas is repainted only where the frame update found changes, each
// dirty pixel box in its own scissored pass, and then copied to the window.
//
// A pass (the whole tree culled to one box) has two walks over the frame's draw list: first every
// text in the box lays out and rasterises its glyphs, so atlas uploads happen before any drawing;
// then every primitive touching the box draws, scissored to the box and to its clipping ancestors.
#include <algorithm>
#include <cmath>

#include "core/dsl/dirty_region.h"
#include "core/dsl/ui.h"
#include "core/render/current_backend.h"
#include "core/render/render_backend.h"

namespace core::dsl {

namespace {

using core::render::PixelRect;
using core::render::RenderBackend;
using core::render::ScissorMode;

thread_local PaintStats tPublished;

PixelRect intersectPixels(const PixelRect& a, const PixelRect& b) {
    const float x0 = std::max(a.x, b.x), y0 = std::max(a.y, b.y);
    const float x1 = std::min(a.x + a.w, b.x + b.w), y1 = std::min(a.y + a.h, b.y + b.h);
    if (!(x1 > x0) || !(y1 > y0)) return {};
    return {x0, y0, x1 - x0, y1 - y0};
}

bool emptyPixels(const PixelRect& r) { return !(r.w > 0) || !(r.h > 0); }

class TreePainter {
public:
    TreePainter(Ui& ui, RenderBackend& backend, PaintStats& stats, int width, int height)
        : ui_(ui), backend_(backend), stats_(stats), w_(width), h_(height) {}

    // One pass culled to `box` (framebuffer pixels). With `scissored` every draw is scissored to the
    // box and its clip; otherwise only clipped draws set a scissor.
    void paint(const PixelRect& box, bool scissored) {
        ++stats_.passes;
        const std::vector<DrawItem>& items = ui_.retained.drawList;
        for (const DrawItem& item : items) {
            if (item.kind != DrawKind::Text || emptyPixels(intersectPixels(item.bounds, box))) continue;
            (void)item.record->text->primitive.vertices();
            ++stats_.textPreparations;
        }
        scissorOn_ = false;
        for (const DrawItem& item : items) {
            PixelRect area = box;
            if (item.clipped) area = intersectPixels(area, item.clip);
            if (emptyPixels(area) || emptyPixels(intersectPixels(item.bounds, area))) continue;
            if (scissored || item.clipped) {
                scissor(area);
            } else if (scissorOn_) {
                backend_.setScissor(ScissorMode::Off, {}, h_);
                scissorOn_ = false;
            }
            draw(item);
        }
    }

private:
    void scissor(const PixelRect& area) {
        if (scissorOn_ && area == scissor_) return;
        backend_.setScissor(ScissorMode::On, area, h_);
        scissor_ = area;
        scissorOn_ = true;
    }

    void draw(const DrawItem& item) {
        NodeRecord& rec = *item.record;
        switch (item.kind) {
            case DrawKind::Rect:
                rec.rect->primitive.draw(w_, h_);
                ++stats_.rectDraws;
                break;
            case DrawKind::Polygon:
                rec.polygon->primitive.draw(w_, h_);
                ++stats_.polygonDraws;
                break;
            case DrawKind::Text:
                rec.text->primitive.draw(w_, h_);
                ++stats_.textDraws;
                break;
            case DrawKind::Image:
                if (!rec.image->primitive.hasImage()) break;
                rec.image->primitive.draw(w_, h_);
                ++stats_.imageDraws;
                break;
        }
    }

    Ui& ui_;
    RenderBackend& backend_;
    PaintStats& stats_;
    int w_;
    int h_;
    bool scissorOn_ = false;
    PixelRect scissor_;
};

}  // namespace

const PaintStats& lastPaintStats() { return tPublished; }
void publishPaintStats(const PaintStats& stats) { tPublished = stats; }

PaintStats Ui::paint(const PaintParams& params) {
    const int W = params.framebufferWidth;
    const int H = params.framebufferHeight;
    UiRetained& r = retained;
    PaintStats stats;
    stats.valid = true;
    stats.width = W;
    stats.height = H;
    const auto publish = [&] {
        publishPaintStats(stats);
        return stats;
    };
    RenderBackend* backend = core::render::currentBackend();
    if (backend == nullptr || W < 1 || H < 1) return publish();
    core::render::image::releaseDeferredTextures(*backend);
    const PixelRect whole{0, 0, static_cast<float>(W), static_cast<float>(H)};

    if (roots.empty()) {
        backend->bindScreen();
        backend->setScissor(ScissorMode::Off, {}, H);
        backend->clear(params.clearColor);
        ++stats.passes;
        ++stats.clears;
        return publish();
    }

    if (!backend->ensureCanvas(W, H)) {
        // No canvas: the window itself is painted, whole, every time.
        backend->bindScreen();
        backend->setScissor(ScissorMode::Off, {}, H);
        backend->clear(params.clearColor);
        ++stats.clears;
        stats.full = true;
        TreePainter(*this, *backend, stats, W, H).paint(whole, false);
        r.dirtyRects.clear();
        r.fullRepaint = false;
        return publish();
    }
    stats.canvasUsed = true;
    if (backend->canvasRecreated()) {
        r.fullRepaint = true;
        stats.canvasRecreated = true;
    }

    const auto copyToScreen = [&] {
        backend->setScissor(ScissorMode::Off, {}, H);
        backend->bindScreen();
        backend->blitCanvasToScreen(W, H);
        stats.copiedPixels = static_cast<std::uint64_t>(W) * static_cast<std::uint64_t>(H);
        ++stats.copies;
        r.dirtyRects.clear();
        r.fullRepaint = false;
    };

    const bool full = r.fullRepaint;
    std::vector<PixelBox> boxes;
    if (!full) boxes = toPixelBoxes(r.dirtyRects, params.scale, W, H);
    if (!full && boxes.empty()) {
        // Nothing to repaint; the screen still gets the canvas, because the frame is presented.
        copyToScreen();
        return publish();
    }

    stats.full = full;
    backend->bindCanvas(W, H);
    TreePainter painter(*this, *backend, stats, W, H);
    if (full) {
        stats.dirtyRectCount = 1;
        stats.dirtyPixels = static_cast<std::uint64_t>(W) * static_cast<std::uint64_t>(H);
        backend->setScissor(ScissorMode::Off, {}, H);
        backend->clear(params.clearColor);
        ++stats.clears;
        painter.paint(whole, false);
    } else {
        stats.dirtyRectCount = static_cast<float>(boxes.size());
        for (const PixelBox& b : boxes) {
            stats.dirtyPixels += b.area();
            const PixelRect box{static_cast<float>(b.x0), static_cast<float>(b.y0), static_cast<float>(b.x1 - b.x0),
                                static_cast<float>(b.y1 - b.y0)};
            backend->setScissor(ScissorMode::On, box, H);
            backend->clear(params.clearColor);
            ++stats.clears;
            painter.paint(box, true);
        }
    }
    copyToScreen();
    return publish();
}

void Ui::release(ReleaseScope scope) {
    UiRetained& r = retained;
    for (auto& [id, rec] : r.nodes) {
        if (rec.image) rec.image->primitive.release();
    }
    if (RenderBackend* backend = core::render::currentBackend()) core::render::image::releaseDeferredTextures(*backend);
    if (scope == ReleaseScope::GpuResources) {
        for (auto& [id, rec] : r.nodes) {
            if (rec.text) {
                rec.text->primitive.reset();
                rec.text->measured = false;
            }
        }
        r.fullRepaint = true;
        return;
    }
    // Nodes first: their handlers may hold references into the state store.
    begin(rootId);
    r = UiRetained{};
    states.clear();
    focusedId.clear();
    navFocusId.clear();
    focusRingShown = false;
    focusedIdView.clear();
    built = false;
    lastWidth = lastHeight = 0;
}

}  // namespace core::dsl
