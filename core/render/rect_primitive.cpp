#include "core/render/rect_primitive.h"

#include <algorithm>
#include <cmath>

#include "core/render/current_backend.h"
#include "core/render/render_backend.h"

namespace core::render {

namespace {

constexpr Color kNeutral{0.0f, 0.0f, 0.0f, 0.0f};

float clampRadius(float radius, const PixelRect& r) {
    return std::clamp(radius, 0.0f, std::max(0.0f, std::min(r.w, r.h) * 0.5f));
}

Color withAlphaScaled(Color c, float factor) {
    c.a *= factor;
    return c;
}

PixelRect grown(const PixelRect& r, float by) { return {r.x - by, r.y - by, r.w + 2 * by, r.h + 2 * by}; }

PixelRect unite(const PixelRect& a, const PixelRect& b) {
    const float x0 = std::min(a.x, b.x), y0 = std::min(a.y, b.y);
    const float x1 = std::max(a.x + a.w, b.x + b.w), y1 = std::max(a.y + a.h, b.y + b.h);
    return {x0, y0, x1 - x0, y1 - y0};
}

bool drawsNothing(const RectProperties& p) { return p.rect.w <= 0.0f || p.rect.h <= 0.0f || p.opacity <= 0.001f; }

bool hasOuterShadow(const RectProperties& p) {
    return p.shadow.enabled && !p.shadow.inset && p.shadow.color.a > 0.001f;
}

// The next command of `out`, reset, with the fields every command shares: radius clamped to its
// own rect, opacity, vertices of its quad. Commands already in `out` are reused so that their vertex
// buffers keep their capacity.
RectDrawCommand& startCommand(std::vector<RectDrawCommand>& out, std::size_t& used, const RectProperties& p,
                              const PixelRect& rect, const PixelRect& quad) {
    if (used == out.size()) out.emplace_back();
    RectDrawCommand& c = out[used++];
    std::vector<ShapeVertex> vertices = std::move(c.vertices);
    vertices.clear();
    c = RectDrawCommand{};
    c.vertices = std::move(vertices);
    c.rect = rect;
    c.radius = clampRadius(p.radius, rect);
    c.opacity = p.opacity;
    appendQuadVertices(c.vertices, p.transform, p.rect, quad);
    return c;
}

// The part of the main box that it paints fully opaque (shape coverage 1, alpha 1) whatever lies
// beneath, or an empty rect. Inside it the box's signed distance is at most -(r + 3), beyond the
// shader's anti-aliasing width (at most sqrt 2 local pixels when nothing scales the box down), and
// a translucent border's band is left out. Only for boxes moved or scaled up without rotation or
// matrix, so that the outer shadow's bands around it meet on exact, axis-aligned edges.
PixelRect opaqueCore(const RectProperties& p) {
    const ShapeTransform& t = p.transform;
    if (t.matrix.hasMatrix || t.transform.rotation != 0.0f || t.transform.scaleX < 1.0f || t.transform.scaleY < 1.0f) {
        return {};
    }
    if (p.opacity < 1.0f) return {};
    if (p.blurAmount <= 0.0f) {  // a frosted fill is opaque whatever its colour
        const bool opaque = p.gradient.useGradient ? p.gradient.start.a >= 1.0f && p.gradient.end.a >= 1.0f
                                                   : p.fillColor.a >= 1.0f;
        if (!opaque) return {};
    }
    const float border = clampRadius(p.border.width, p.rect);
    const float inset = clampRadius(p.radius, p.rect) + 3.0f + (border > 0.0f && p.border.color.a < 1.0f ? border : 0.0f);
    if (p.rect.w <= 2 * inset || p.rect.h <= 2 * inset) return {};
    return {p.rect.x + inset, p.rect.y + inset, p.rect.w - 2 * inset, p.rect.h - 2 * inset};
}

// Replaces the outer shadow's single quad by the bands of `quad` around `hole` (when they overlap):
// the box drawn next covers the hole opaquely, so shading the shadow there is wasted.
void cutShadowHole(RectDrawCommand& c, const RectProperties& p, const PixelRect& quad, const PixelRect& hole) {
    const float hx0 = std::max(hole.x, quad.x), hy0 = std::max(hole.y, quad.y);
    const float hx1 = std::min(hole.x + hole.w, quad.x + quad.w), hy1 = std::min(hole.y + hole.h, quad.y + quad.h);
    if (!(hx1 > hx0) || !(hy1 > hy0)) return;
    const float qx1 = quad.x + quad.w, qy1 = quad.y + quad.h;
    c.vertices.clear();
    const auto band = [&](float x0, float y0, float x1, float y1) {
        if (x1 > x0 && y1 > y0) appendQuadVertices(c.vertices, p.transform, p.rect, {x0, y0, x1 - x0, y1 - y0});
    };
    band(quad.x, quad.y, qx1, hy0);  // above
    band(quad.x, hy1, qx1, qy1);     // below
    band(quad.x, hy0, hx0, hy1);     // left
    band(hx1, hy0, qx1, hy1);        // right
}

void makeShadowPass(RectDrawCommand& c) {
    c.shadowPass = true;
    c.useGradient = false;
    c.gradientStart = c.gradientEnd = kNeutral;
    c.borderWidth = 0.0f;
    c.borderColor = kNeutral;
    c.blurAmount = 0.0f;
}

}  // namespace

float shadowFalloff(float blur) { return std::max(1.0f, blur) * kShadowBlurFactor; }

PixelRect outerShadowRect(const RectProperties& p) {
    const RectShadow& s = p.shadow;
    return {p.rect.x + s.offsetX - s.spread, p.rect.y + s.offsetY - s.spread, p.rect.w + 2 * s.spread,
            p.rect.h + 2 * s.spread};
}

float outerShadowMargin(const RectShadow& shadow) {
    return 0.2f * std::max(std::fabs(shadow.offsetX), std::fabs(shadow.offsetY)) + 1.18f * shadowFalloff(shadow.blur) + 1.0f;
}

PixelRect paintedBounds(const RectProperties& p) {
    if (drawsNothing(p)) return {};
    PixelRect area = p.rect;
    if (hasOuterShadow(p)) area = unite(area, grown(outerShadowRect(p), outerShadowMargin(p.shadow)));
    return transformedBounds(p.transform, p.rect, area);
}

void buildRectCommands(const RectProperties& p, std::vector<RectDrawCommand>& out) {
    std::size_t used = 0;
    if (drawsNothing(p)) {
        out.clear();
        return;
    }
    const RectShadow& s = p.shadow;
    const float falloff = shadowFalloff(s.blur);

    if (hasOuterShadow(p)) {
        const PixelRect box = outerShadowRect(p);
        const PixelRect quad = grown(box, outerShadowMargin(s));
        RectDrawCommand& c = startCommand(out, used, p, box, quad);
        if (const PixelRect hole = opaqueCore(p); hole.w > 0.0f) cutShadowHole(c, p, quad, hole);
        makeShadowPass(c);
        c.color = withAlphaScaled(s.color, kOuterShadowAlpha);
        c.shadowBlur = falloff;
        c.backdropOffsetX = box.x - p.rect.x;
        c.backdropOffsetY = box.y - p.rect.y;
    }

    {
        RectDrawCommand& c = startCommand(out, used, p, p.rect, p.rect);
        c.color = p.fillColor;
        c.useGradient = p.gradient.useGradient;
        c.gradientStart = p.gradient.start;
        c.gradientEnd = p.gradient.end;
        c.gradientDirection = p.gradient.direction;
        c.borderWidth = clampRadius(p.border.width, p.rect);  // at most half the shorter side, like a radius
        c.borderColor = p.border.color;
        c.blurAmount = p.blurAmount;
        const PixelRect bounds = transformedBounds(p.transform, p.rect, p.rect);
        c.backdropOffsetX = bounds.x - p.rect.x;
        c.backdropOffsetY = bounds.y - p.rect.y;
    }

    if (s.enabled && s.inset && s.color.a > 0.001f) {
        RectDrawCommand& c = startCommand(out, used, p, p.rect, p.rect);
        makeShadowPass(c);
        c.insetShadowPass = true;
        c.color = withAlphaScaled(s.color, kInsetShadowAlpha);
        c.shadowBlur = falloff;
        c.shadowOffsetX = s.offsetX;
        c.shadowOffsetY = s.offsetY;
        c.shadowSpread = s.spread;
    }
    out.resize(used);
}

void RectPrimitive::setRect(const PixelRect& rect) { p_.rect = rect; }
void RectPrimitive::setFillColor(const Color& color) { p_.fillColor = color; }
void RectPrimitive::setGradient(const RectGradient& gradient) { p_.gradient = gradient; }
void RectPrimitive::setBorder(const RectBorder& border) { p_.border = border; }
void RectPrimitive::setShadow(const RectShadow& shadow) { p_.shadow = shadow; }
void RectPrimitive::setTransform(const Transform2D& transform) { p_.transform.transform = transform; }
void RectPrimitive::setMatrix(const ShapeMatrix& matrix) { p_.transform.matrix = matrix; }
void RectPrimitive::setBlurAmount(float blur) { p_.blurAmount = blur > 0.0f ? blur : 0.0f; }
void RectPrimitive::setRadius(float radius) { p_.radius = radius; }
void RectPrimitive::setOpacity(float opacity) { p_.opacity = std::clamp(opacity, 0.0f, 1.0f); }

void RectPrimitive::setProperties(const RectProperties& properties) {
    p_ = properties;
    setBlurAmount(properties.blurAmount);
    setOpacity(properties.opacity);
}

void RectPrimitive::draw(int framebufferWidth, int framebufferHeight) const {
    RenderBackend* backend = currentBackend();
    if (backend == nullptr || drawsNothing(p_)) return;
    // One scratch list per thread: painting a frame draws hundreds of rectangles, and the vertex
    // buffers keep their capacity from draw to draw.
    thread_local std::vector<RectDrawCommand> commands;
    buildRectCommands(p_, commands);
    if (p_.blurAmount > 0.0f) {
        backend->captureBackdrop(transformedBounds(p_.transform, p_.rect, p_.rect), p_.blurAmount, framebufferWidth,
                                 framebufferHeight);
    }
    for (const RectDrawCommand& c : commands) backend->drawRects(c, framebufferWidth, framebufferHeight);
}

}  // namespace core::render
