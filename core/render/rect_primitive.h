#pragma once
// The retained rectangle behind one rectangle node: a rounded box with fill or gradient, inner
// border, one box shadow and an optional frosted-glass backdrop blur.
//
// The painter fills it with the node's resolved properties, already in framebuffer pixels, and asks
// it to draw into the thread's current backend. A draw is at most a backdrop capture and three shape
// commands, in this order: capture (blur > 0), outer shadow, main box, inset shadow.
//
// Shadow geometry: the falloff of a shadow with blur b reaches B = max(1, b) × 1.08 pixels beyond
// its edge (so even blur 0 gets a soft edge), and the outer shadow's quad is grown by
// M = 0.2 × max(|offsetX|, |offsetY|) + 1.18 × B + 1 on every side so that falloff is never cut.
// Where the main box will cover it opaquely, the middle of that quad is left out (the shadow is
// drawn as bands around it): the pixels come out the same, with far fewer shaded.

#include <vector>

#include "core/render/render_types.h"
#include "core/render/transform2d.h"

namespace core::render {

struct RectGradient {
    bool useGradient = false;
    Color start{1, 1, 1, 1};
    Color end{1, 1, 1, 1};
    int direction = 0;  // 0 left to right, otherwise top to bottom

    friend bool operator==(const RectGradient&, const RectGradient&) = default;
};

struct RectBorder {
    float width = 0.0f;  // inside the edge
    Color color;

    friend bool operator==(const RectBorder&, const RectBorder&) = default;
};

struct RectShadow {
    bool enabled = false;
    float offsetX = 0.0f;
    float offsetY = 0.0f;
    float blur = 0.0f;
    float spread = 0.0f;
    Color color;
    bool inset = false;

    friend bool operator==(const RectShadow&, const RectShadow&) = default;
};

// Everything a RectPrimitive draws from, in framebuffer pixels.
struct RectProperties {
    PixelRect rect;
    Color fillColor;
    RectGradient gradient;
    RectBorder border;
    RectShadow shadow;
    ShapeTransform transform;  // Transform2D, or the matrix when it has one
    float blurAmount = 0.0f;   // backdrop blur radius, never negative
    float radius = 0.0f;
    float opacity = 1.0f;      // 0..1

    friend bool operator==(const RectProperties&, const RectProperties&) = default;
};

inline constexpr float kShadowBlurFactor = 1.08f;
inline constexpr float kOuterShadowAlpha = 0.74f;
inline constexpr float kInsetShadowAlpha = 0.86f;

// B: how far a shadow's falloff reaches beyond its edge.
float shadowFalloff(float blur);
// S: the outer shadow's box (the rectangle moved by the offset and grown by the spread).
PixelRect outerShadowRect(const RectProperties& p);
// M: the margin the outer shadow's quad adds around S.
float outerShadowMargin(const RectShadow& shadow);
// What a draw can touch: the transformed bounds of the rectangle and, with an outer shadow, of its
// quad. Empty (w = h = 0) when the primitive draws nothing.
PixelRect paintedBounds(const RectProperties& p);

class RectPrimitive {
public:
    void setRect(const PixelRect& rect);
    void setFillColor(const Color& color);
    void setGradient(const RectGradient& gradient);
    void setBorder(const RectBorder& border);
    void setShadow(const RectShadow& shadow);
    void setTransform(const Transform2D& transform);
    void setMatrix(const ShapeMatrix& matrix);
    void setBlurAmount(float blur);  // negative values are stored as 0
    void setRadius(float radius);
    void setOpacity(float opacity);  // clamped to 0..1
    // All groups at once (normalised like the single setters).
    void setProperties(const RectProperties& properties);

    const RectProperties& properties() const { return p_; }

    // Nothing happens with w <= 0, h <= 0, opacity <= 0.001 or no current backend.
    void draw(int framebufferWidth, int framebufferHeight) const;

private:
    RectProperties p_;
};

// The shape commands of one draw, in drawing order, replacing `out` (for the backend and for tests).
void buildRectCommands(const RectProperties& p, std::vector<RectDrawCommand>& out);

}  // namespace core::render
