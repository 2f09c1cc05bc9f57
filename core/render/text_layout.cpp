/*
 * Lays glyph runs out into lines and turns a laid-out block into vertex data for text drawing.
 * layoutParagraph appends lines of positioned quads with their widths and ink extents.
 * buildTextVertices places those lines against an anchor and passes each corner through a
 * perspective matrix or a 2D transform, then an optional press scale.
 */
#include "core/render/text_layout.h"

#include <algorithm>
#include <cmath>

namespace core::render {

namespace {

constexpr float kTransformEpsilon = 0.0001f;

struct Point {
    float x, y;
};

Point applyPerspective(const std::array<float, 9>& m, Point p) {
    float d = m[6] * p.x + m[7] * p.y + m[8];
    // m is a row-major 3 × 3 homogeneous matrix. A divisor near zero is pushed out to ±epsilon,
    // keeping its sign (exact zero becomes positive), so the division never reaches infinity.
    if (std::fabs(d) <= kTransformEpsilon) d = d < 0.0f ? -kTransformEpsilon : kTransformEpsilon;
    return {(m[0] * p.x + m[1] * p.y + m[2]) / d, (m[3] * p.x + m[4] * p.y + m[5]) / d};
}

Point applyTransform(const TextTransform& t, Point p) {
    // The pivot is a fractional position inside the box, so 0.5, 0.5 is its centre. The point is
    // scaled and rotated (radians) about the pivot, then translated.
    const float ox = t.boxX + t.originX * t.boxW;
    const float oy = t.boxY + t.originY * t.boxH;
    const float dx = (p.x - ox) * t.scaleX;
    const float dy = (p.y - oy) * t.scaleY;
    const float c = std::cos(t.rotation);
    const float s = std::sin(t.rotation);
    return {dx * c - dy * s + ox + t.translateX, dx * s + dy * c + oy + t.translateY};
}

}  // namespace

void layoutParagraph(std::span<const LayoutGlyph> glyphs, const WrapSettings& wrap, std::vector<TextLine>& lines) {
    const bool wrapping = wrap.mode == TextWrap::AnyGlyph && wrap.width > 0.0f;
    // Lines are appended to whatever the vector already holds, and one line is always started, so
    // an empty run still yields a line of width 0.
    lines.emplace_back();
    std::size_t glyphsOnLine = 0;
    float pen = 0.0f;
    for (const LayoutGlyph& glyph : glyphs) {
        // Example: width 10 with advances 4, 4, 4 gives lines of width 8 and 4. The first glyph on
        // a line never wraps, so a glyph wider than the limit still gets its own line.
        if (wrapping && glyphsOnLine > 0 && pen + glyph.advance > wrap.width) {
            lines.back().width = pen;
            lines.emplace_back();
            glyphsOnLine = 0;
            pen = 0.0f;
        }
        TextLine& line = lines.back();
        if (glyph.quad) {
            GlyphQuad quad = *glyph.quad;
            quad.x += pen + glyph.xOffset;
            quad.y += glyph.yOffset;
            line.inkMinY = line.hasInk ? std::min(line.inkMinY, quad.y) : quad.y;
            line.inkMaxY = line.hasInk ? std::max(line.inkMaxY, quad.y + quad.h) : quad.y + quad.h;
            line.hasInk = true;
            line.quads.push_back(quad);
        }
        pen += glyph.advance;
        ++glyphsOnLine;
    }
    lines.back().width = pen;
}

float TextBlock::width() const {
    float widest = 0.0f;
    for (const TextLine& line : lines) widest = std::max(widest, line.width);
    return widest;
}

float TextBlock::height() const { return static_cast<float>(lines.size()) * lineHeight; }

bool TextTransform::isIdentity() const {
    return std::fabs(translateX) <= kTransformEpsilon && std::fabs(translateY) <= kTransformEpsilon &&
           std::fabs(scaleX - 1.0f) <= kTransformEpsilon && std::fabs(scaleY - 1.0f) <= kTransformEpsilon &&
           std::fabs(rotation) <= kTransformEpsilon;
}

float verticalAlignOffset(const TextBlock& block, VerticalAlign align) {
    switch (align) {
        case VerticalAlign::Top: return 0.0f;
        case VerticalAlign::Bottom: return -block.height();
        case VerticalAlign::Middle: break;
    }
    // Centre the ink, not the line boxes, so text sits visually in the middle whatever its glyphs.
    bool any = false;
    float top = 0.0f;
    float bottom = 0.0f;
    for (std::size_t i = 0; i < block.lines.size(); ++i) {
        const TextLine& line = block.lines[i];
        if (!line.hasInk) continue;
        const float shift = static_cast<float>(i) * block.lineHeight;
        top = any ? std::min(top, line.inkMinY + shift) : line.inkMinY + shift;
        bottom = any ? std::max(bottom, line.inkMaxY + shift) : line.inkMaxY + shift;
        any = true;
    }
    // Example: two lines of height 20, each with ink from 3 to 15, span 3 to 35 once the second is
    // shifted, giving −19. A block with no ink falls back to half its line-box height.
    return any ? -(top + bottom) / 2.0f : -block.height() / 2.0f;
}

void buildTextVertices(const TextBlock& block, const TextPlacement& placement, std::vector<float>& out) {
    out.clear();
    const float c = verticalAlignOffset(block, placement.vertical);
    const bool perspective = placement.perspective.enabled;
    // A perspective matrix replaces both the 2D transform and the press scale; otherwise the press
    // scale applies after the transform.
    const bool transform = !perspective && !placement.transform.isIdentity();
    const PressScale& press = placement.press;
    const bool pressed = !perspective && std::fabs(press.scale - 1.0f) > kTransformEpsilon;

    const auto emit = [&](Point p, float u, float v, float colored) {
        if (perspective) {
            p = applyPerspective(placement.perspective.m, p);
        } else if (transform) {
            p = applyTransform(placement.transform, p);
        }
        if (pressed) {
            p.x = press.centerX + (p.x - press.centerX) * press.scale;
            p.y = press.centerY + (p.y - press.centerY) * press.scale;
        }
        out.insert(out.end(), {p.x, p.y, u, v, colored});
    };

    for (std::size_t i = 0; i < block.lines.size(); ++i) {
        const TextLine& line = block.lines[i];
        float left = placement.anchorX;
        if (placement.horizontal == HorizontalAlign::Center) left -= line.width / 2.0f;
        if (placement.horizontal == HorizontalAlign::Right) left -= line.width;
        const float top = placement.anchorY + c + static_cast<float>(i) * block.lineHeight;
        for (const GlyphQuad& q : line.quads) {
            const float x0 = left + q.x, y0 = top + q.y, x1 = x0 + q.w, y1 = y0 + q.h;
            const float colored = q.atlas == AtlasKind::Color ? 1.0f : 0.0f;
            // Two triangles share the top-left to bottom-right diagonal. Each quad gives six
            // vertices of five floats (position, u, v, and 1 for colour-atlas glyphs or 0
            // otherwise), 30 floats in all.
            emit({x0, y0}, q.u0, q.v0, colored);
            emit({x1, y0}, q.u1, q.v0, colored);
            emit({x1, y1}, q.u1, q.v1, colored);
            emit({x0, y0}, q.u0, q.v0, colored);
            emit({x1, y1}, q.u1, q.v1, colored);
            emit({x0, y1}, q.u0, q.v1, colored);
        }
    }
}

}  // namespace core::render
