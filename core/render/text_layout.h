#pragma once
// Line layout and vertex generation for text, as pure functions of their inputs (no fonts, no GL),
// so wrapping, alignment and transforms are tested with made-up glyphs.
//
// Coordinates: pixels, y down. A line's quads are relative to the line's left end and top; line i
// sits i × line height below the first.

#include <array>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/render/draw_records.h"
#include "core/render/glyph_raster.h"

namespace core::render {

// One glyph as the line breaker sees it.
struct LayoutGlyph {
    float advance = 0.0f;
    float xOffset = 0.0f;
    float yOffset = 0.0f;
    std::optional<GlyphQuad> quad;  // nothing for spaces and glyphs without texture
};

struct TextLine {
    std::vector<GlyphQuad> quads;  // positioned within the line
    float width = 0.0f;            // pen position after the last glyph
    float inkMinY = 0.0f;          // vertical extent of the quads; meaningful when hasInk
    float inkMaxY = 0.0f;
    bool hasInk = false;
};

enum class TextWrap { None, AnyGlyph };

struct WrapSettings {
    TextWrap mode = TextWrap::None;
    float width = 0.0f;  // ≤ 0: no wrapping even when the mode asks for it
};

// Places one paragraph's glyphs on new lines appended to `lines` (always at least one line). When
// wrapping, a glyph whose advance would take a non-empty line past the wrap width starts a new line:
// lines break between any two glyphs, not at word boundaries.
void layoutParagraph(std::span<const LayoutGlyph> glyphs, const WrapSettings& wrap, std::vector<TextLine>& lines);

// Calls `visit` with each paragraph of `text`: the pieces between "\n", without a "\r" right before
// a "\n". An empty text is one empty paragraph.
template <typename Visit>
void forEachParagraph(std::string_view text, Visit&& visit) {
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view paragraph = text.substr(start, end - start);
        if (end < text.size() && !paragraph.empty() && paragraph.back() == '\r') paragraph.remove_suffix(1);
        visit(paragraph);
        start = end + 1;
    }
}

struct TextBlock {
    std::vector<TextLine> lines;
    float lineHeight = 0.0f;
    float width() const;   // the widest line
    float height() const;  // lines × line height
};

enum class HorizontalAlign { Left = 0, Center = 1, Right = 2 };
enum class VerticalAlign { Top = 0, Middle = 1, Bottom = 2 };

// Rotation (radians) and scale about an origin given as fractions of a box, then a translation.
struct TextTransform {
    float translateX = 0.0f, translateY = 0.0f;
    float scaleX = 1.0f, scaleY = 1.0f;
    float rotation = 0.0f;
    float originX = 0.0f, originY = 0.0f;
    float boxX = 0.0f, boxY = 0.0f, boxW = 0.0f, boxH = 0.0f;

    bool operator==(const TextTransform&) const = default;
    bool isIdentity() const;  // within 0.0001
};

// A 2-D projective matrix, row-major: X = (m0 x + m1 y + m2) / d, Y = (m3 x + m4 y + m5) / d,
// d = m6 x + m7 y + m8. Used instead of the transform and the press scale when enabled.
struct PerspectiveMatrix {
    std::array<float, 9> m{1, 0, 0, 0, 1, 0, 0, 0, 1};
    bool enabled = false;
};

// The press feedback: a scale about a centre, applied after the transform.
struct PressScale {
    float scale = 1.0f;
    float centerX = 0.0f, centerY = 0.0f;
};

struct TextPlacement {
    float anchorX = 0.0f, anchorY = 0.0f;
    HorizontalAlign horizontal = HorizontalAlign::Left;
    VerticalAlign vertical = VerticalAlign::Top;
    TextTransform transform;
    PerspectiveMatrix perspective;
    PressScale press;
};

// Floats per text vertex: x, y, u, v, colour flag (1 = colour atlas); the backend's text format.
inline constexpr int kTextVertexFloats = kTextFloatsPerVertex;

// Six vertices (TL, TR, BR, TL, BR, BL) per quad, replacing the contents of `out`.
void buildTextVertices(const TextBlock& block, const TextPlacement& placement, std::vector<float>& out);

// The vertical offset that vertical alignment applies to the block.
float verticalAlignOffset(const TextBlock& block, VerticalAlign align);

}  // namespace core::render
