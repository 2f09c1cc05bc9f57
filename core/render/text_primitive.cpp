/*
 * Keeps a text node's output in three cached stages (font, layout, vertices), each guarded by its
 * own dirty flag. Each update function first runs the stage before it, so any getter or draw
 * redoes just the stages whose flags are set. A stage that runs marks every later stage dirty.
 * Glyph quads are cached per glyph reference until the font reloads, and draw passes the vertices
 * plus snapshots of the gray and colour atlases to the current backend.
 */
#include "core/render/text_primitive.h"

#include <cmath>

#include "core/render/current_backend.h"
#include "core/render/draw_records.h"
#include "core/render/render_backend.h"

namespace core::render {

namespace {

// Built fresh on every draw from the atlas's current state rather than kept between frames.
AtlasImage atlasImage(const GlyphAtlas& atlas) {
    AtlasImage image;
    image.kind = static_cast<int>(atlas.kind());
    image.width = atlas.width();
    image.height = atlas.height();
    image.channels = atlas.channels();
    image.revision = atlas.revision();
    image.pixels = atlas.pixels();  // null while the atlas is empty
    image.usedRows = atlas.usedRows();
    image.settledRows = atlas.settledRows();
    image.generation = atlas.generation();
    return image;
}

// The enabled flag is checked first. The elements are compared even when both matrices are
// disabled, so editing a disabled matrix still rebuilds the vertices.
bool perspectiveChanged(const PerspectiveMatrix& a, const PerspectiveMatrix& b) {
    if (a.enabled != b.enabled) return true;
    for (std::size_t i = 0; i < a.m.size(); ++i) {
        if (!(std::fabs(a.m[i] - b.m[i]) < 0.0001f)) return true;  // NaN counts as a change
    }
    return false;
}

}  // namespace

// Only the vertices are marked, because line layout is relative to the anchor and does not depend
// on it.
void TextPrimitive::setPosition(float x, float y) {
    if (placement_.anchorX != x || placement_.anchorY != y) {
        placement_.anchorX = x;
        placement_.anchorY = y;
        verticesDirty_ = true;
    }
}

void TextPrimitive::setText(std::string_view text) {
    if (text_ != text) {
        text_.assign(text);
        layoutDirty_ = verticesDirty_ = true;
    }
}

void TextPrimitive::setFontFamily(std::string_view family) {
    if (family_ != family) {
        family_.assign(family);
        fontDirty_ = layoutDirty_ = verticesDirty_ = true;
    }
}

void TextPrimitive::setFontSize(float size) {
    if (size_ != size) {
        size_ = size;
        fontDirty_ = layoutDirty_ = verticesDirty_ = true;
    }
}

void TextPrimitive::setStyle(int style) {
    if (style_ != style) {
        style_ = style;
        fontDirty_ = layoutDirty_ = verticesDirty_ = true;
    }
}

// Nothing is marked because the colour is not baked into the vertices; draw passes it as the batch
// colour.
void TextPrimitive::setColor(const Color& color) { color_ = color; }

// Only layout is marked; updateLayout then marks the vertices itself when it runs.
void TextPrimitive::setWrapWidth(float width) {
    if (wrap_.width != width) {
        wrap_.width = width;
        layoutDirty_ = true;
    }
}

void TextPrimitive::setWrapMode(TextWrap mode) {
    if (wrap_.mode != mode) {
        wrap_.mode = mode;
        layoutDirty_ = true;
    }
}

void TextPrimitive::setHorizontalAlign(HorizontalAlign align) {
    if (placement_.horizontal != align) {
        placement_.horizontal = align;
        verticesDirty_ = true;
    }
}

void TextPrimitive::setVerticalAlign(VerticalAlign align) {
    if (placement_.vertical != align) {
        placement_.vertical = align;
        verticesDirty_ = true;
    }
}

void TextPrimitive::setLineHeight(float height) {
    if (lineHeight_ != height) {
        lineHeight_ = height;
        layoutDirty_ = true;
    }
}

void TextPrimitive::setTransform(const TextTransform& transform) {
    // The defaulted == compares every member exactly, so any NaN member counts as a change.
    if (!(placement_.transform == transform)) {
        placement_.transform = transform;
        verticesDirty_ = true;
    }
}

void TextPrimitive::setPerspective(const PerspectiveMatrix& perspective) {
    if (perspectiveChanged(placement_.perspective, perspective)) {
        placement_.perspective = perspective;
        verticesDirty_ = true;
    }
}

void TextPrimitive::setPressScale(const PressScale& press) {
    const PressScale& old = placement_.press;
    if (old.scale != press.scale || old.centerX != press.centerX || old.centerY != press.centerY) {
        placement_.press = press;
        verticesDirty_ = true;
    }
}

// Setting all three flags makes the next getter or draw acquire the font again. updateFont
// recreates the atlas reference if that load succeeds.
void TextPrimitive::reset() {
    fonts_.reset();
    atlasReference_.reset();
    quads_.clear();
    block_ = TextBlock{};
    vertices_.clear();
    ascender_ = descender_ = 0.0f;
    fontDirty_ = layoutDirty_ = verticesDirty_ = true;
}

// The quad cache is cleared because glyph references carry face indices of the old stack.
// fontLoads counts attempts, including failed ones. After a failure layout still runs and produces
// an empty block.
void TextPrimitive::updateFont() {
    if (!fontDirty_) return;
    fontDirty_ = false;
    layoutDirty_ = verticesDirty_ = true;
    ++stats_.fontLoads;
    quads_.clear();
    fonts_ = acquireFontStack(resolveFontFamily(family_), size_);
    if (!fonts_) {
        atlasReference_.reset();
        ascender_ = descender_ = 0.0f;
        return;
    }
    if (!atlasReference_) atlasReference_.emplace();
    ascender_ = fonts_->primary().ascender;
    descender_ = fonts_->primary().descender;
}

std::optional<GlyphQuad> TextPrimitive::quadFor(const ShapedGlyph& glyph) {
    // Spaces, tabs and glyph 0 get no quad and are not cached. Any other glyph is rasterised at
    // most once per font load, and an empty result from rasterizeGlyph is cached too.
    if (glyph.codePoint == U' ' || glyph.codePoint == U'\t' || glyph.glyph == 0) return std::nullopt;
    auto it = quads_.find(glyph.glyph);
    if (it == quads_.end()) {
        const FontFace& face = fonts_->face(glyph.faceIndex());
        it = quads_.emplace(glyph.glyph, rasterizeGlyph(face, glyph.glyphIndex())).first;
    }
    return it->second;
}

void TextPrimitive::updateLayout() {
    updateFont();
    if (!layoutDirty_) return;
    layoutDirty_ = false;
    verticesDirty_ = true;
    ++stats_.layouts;
    block_ = TextBlock{};
    // With no font the block stays empty: width and height are 0 and no vertices are built.
    if (!fonts_) return;
    block_.lineHeight = lineHeight_ > 0.0f ? lineHeight_ : 1.2f * size_;

    std::vector<LayoutGlyph> glyphs;
    // Each paragraph adds at least one line, so empty text still has the height of one line.
    forEachParagraph(text_, [&](std::string_view paragraph) {
        glyphs.clear();
        for (const ShapedGlyph& g : shapeText(*fonts_, paragraph)) {
            glyphs.push_back(LayoutGlyph{g.advance, g.xOffset, g.yOffset, quadFor(g)});
        }
        layoutParagraph(glyphs, wrap_, block_.lines);
    });
}

void TextPrimitive::updateVertices() {
    updateLayout();
    if (!verticesDirty_) return;
    verticesDirty_ = false;
    ++stats_.vertexBuilds;
    // Replaces the previous vertices rather than appending to them.
    buildTextVertices(block_, placement_, vertices_);
}

bool TextPrimitive::hasFont() {
    updateFont();
    return fonts_ != nullptr;
}

float TextPrimitive::textWidth() {
    updateLayout();
    return block_.width();
}

float TextPrimitive::textHeight() {
    updateLayout();
    return block_.height();
}

float TextPrimitive::ascender() {
    updateFont();
    return ascender_;
}

float TextPrimitive::descender() {
    updateFont();
    return descender_;
}

const TextBlock& TextPrimitive::block() {
    updateLayout();
    return block_;
}

const std::vector<float>& TextPrimitive::vertices() {
    updateVertices();
    return vertices_;
}

void TextPrimitive::draw(int framebufferWidth, int framebufferHeight) {
    RenderBackend* backend = currentBackend();
    // This check comes before updateVertices, so with no backend or a zero-sized target any dirty
    // stages stay pending.
    if (backend == nullptr || framebufferWidth <= 0 || framebufferHeight <= 0) return;
    updateVertices();
    if (vertices_.empty()) return;
    TextDrawBatch batch;
    batch.vertices = vertices_.data();
    batch.floatCount = vertices_.size();
    batch.color = color_;
    batch.grayAtlas = atlasImage(grayGlyphAtlas());
    batch.colorAtlas = atlasImage(colorGlyphAtlas());
    backend->drawText(batch, framebufferWidth, framebufferHeight);
}

}  // namespace core::render
