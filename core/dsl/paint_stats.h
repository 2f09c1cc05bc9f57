#pragma once
// PaintStats: what one paint of a window did, for the title statistics and for tests.
//
// The painter fills a working copy and publishes it when the paint ends; lastPaintStats() is the
// last published copy of the calling thread.

#include <cstdint>

namespace core::dsl {

struct PaintStats {
    bool valid = false;            // a paint happened
    bool full = false;             // the whole canvas was repainted
    bool canvasUsed = false;       // painting went through the retained canvas
    bool canvasRecreated = false;  // the canvas was (re)created this frame
    std::int32_t width = 0;        // framebuffer size
    std::int32_t height = 0;
    float dirtyRectCount = 0.0f;   // repainted rectangles
    std::uint64_t dirtyPixels = 0;   // their area
    std::uint64_t copiedPixels = 0;  // copied from the canvas to the screen
    std::int32_t clears = 0;
    std::int32_t passes = 0;       // tree paints
    std::int32_t copies = 0;       // canvas-to-screen copies
    std::int32_t rectDraws = 0;
    std::int32_t polygonDraws = 0;
    std::int32_t textPreparations = 0;
    std::int32_t textDraws = 0;
    std::int32_t imageDraws = 0;
};

const PaintStats& lastPaintStats();
void publishPaintStats(const PaintStats& stats);

}  // namespace core::dsl
