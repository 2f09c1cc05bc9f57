#pragma once
// The retained text object behind one text node. The painter sets every property each frame; each
// setter marks only what the change invalidates, so an unchanged node costs a few comparisons:
//
//   position, alignment, transform, perspective, press scale → vertices
//   text                                                     → layout, vertices
//   font family, size, style                                 → font, layout, vertices
//   wrap width, wrap mode, line height                       → layout (and so vertices)
//   colour                                                   → nothing
//
// Floats are compared exactly (NaN always counts as a change); perspective changes below 0.0001 per
// element are ignored. The font stack is acquired lazily at the next layout; a font that cannot be
// loaded leaves the primitive with nothing to draw and a size of 0. UI thread only.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/render/font_stack.h"
#include "core/render/glyph_atlas.h"
#include "core/render/render_types.h"
#include "core/render/text_layout.h"

namespace core::render {

// How much work the primitive has done; lets tests check that a setter invalidated only what it must.
struct TextPrimitiveStats {
    int fontLoads = 0;
    int layouts = 0;
    int vertexBuilds = 0;
};

class TextPrimitive {
public:
    void setPosition(float x, float y);
    void setText(std::string_view text);
    void setFontFamily(std::string_view family);
    void setFontSize(float size);
    // Selects nothing by itself (no bold or italic is synthesised); a change reloads the font.
    void setStyle(int style);
    void setColor(const Color& color);
    void setWrapWidth(float width);  // ≤ 0: no wrapping
    void setWrapMode(TextWrap mode);
    void setHorizontalAlign(HorizontalAlign align);
    void setVerticalAlign(VerticalAlign align);
    void setLineHeight(float height);  // ≤ 0: 1.2 × font size
    void setTransform(const TextTransform& transform);
    void setPerspective(const PerspectiveMatrix& perspective);
    void setPressScale(const PressScale& press);

    // Hands the glyph quads and both atlases to the current backend's drawText, for a target of
    // `framebufferWidth` × `framebufferHeight` pixels. Nothing happens without a current backend,
    // with a non-positive size or with nothing to draw.
    void draw(int framebufferWidth, int framebufferHeight);

    // Drops the font stack and the atlas reference and forgets lines and vertices. The properties stay;
    // the next use loads the font again.
    void reset();

    // Results, each brought up to date first.
    bool hasFont();
    float textWidth();
    float textHeight();
    float ascender();   // of the primary face; 0 without a font
    float descender();
    const TextBlock& block();
    const std::vector<float>& vertices();

    const Color& color() const { return color_; }
    const TextPrimitiveStats& stats() const { return stats_; }

private:
    void updateFont();
    void updateLayout();
    void updateVertices();
    std::optional<GlyphQuad> quadFor(const ShapedGlyph& glyph);

    // Properties.
    TextPlacement placement_;
    std::string text_;
    std::string family_;
    float size_ = 14.0f;
    int style_ = 0;
    Color color_{0.0f, 0.0f, 0.0f, 1.0f};
    WrapSettings wrap_;
    float lineHeight_ = 0.0f;

    // What must be redone.
    bool fontDirty_ = true;
    bool layoutDirty_ = true;
    bool verticesDirty_ = true;

    // Derived state.
    std::shared_ptr<FontInfoHolder> fonts_;
    std::optional<GlyphAtlasReference> atlasReference_;
    float ascender_ = 0.0f;
    float descender_ = 0.0f;
    std::unordered_map<std::uint64_t, std::optional<GlyphQuad>> quads_;  // per glyph reference
    TextBlock block_;
    std::vector<float> vertices_;
    TextPrimitiveStats stats_;
};

}  // namespace core::render
