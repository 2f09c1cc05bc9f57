#pragma once
// Shaping: a UTF-8 string and a font stack in, positioned glyphs out.
//
// Pass 1 decodes the string (broken bytes become "?"). Pass 2 picks a face per code point and cuts
// the string into runs wherever the face changes; joiners, keycaps and variation selectors stay with
// the face of the run they are in, so an emoji ZWJ sequence is one run. Pass 3 shapes each run with
// HarfBuzz and converts positions to pixels. Glyphs come out in visual order (a right-to-left run is
// reversed by HarfBuzz).

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace core::render {

class FontInfoHolder;

struct ShapedGlyph {
    // ((index of the face in the stack + 1) << 32) | glyph index; 0 = none.
    std::uint64_t glyph = 0;
    char32_t codePoint = 0;      // the code point at the glyph's cluster
    float advance = 0.0f;        // pixels; 0 for combining marks
    float xOffset = 0.0f;        // pixels, right
    float yOffset = 0.0f;        // pixels, down
    std::size_t clusterStart = 0;  // byte offsets into the shaped string
    std::size_t clusterEnd = 0;
    bool rightToLeft = false;    // shaped as part of a right-to-left run

    std::size_t faceIndex() const { return static_cast<std::size_t>((glyph >> 32) - 1); }
    std::uint32_t glyphIndex() const { return static_cast<std::uint32_t>(glyph & 0xffffffffu); }
};

// True for code points that must be shown with the colour emoji face when it has them:
// U+1F000–U+1FAFF and U+2600–U+27BF (a following U+FE0F also asks for emoji).
bool isEmojiRangeCodePoint(char32_t codePoint);

// True for U+0590–U+08FF, U+FB1D–U+FDFF and U+FE70–U+FEFF: a run holding one is right-to-left.
bool isRightToLeftCodePoint(char32_t codePoint);

// Shapes `text` with `fonts` (loading fallback faces as code points need them). Cluster offsets are
// byte offsets into `text`. Results are cached per string in the stack; the reference stays valid
// until the next call on the same stack.
const std::vector<ShapedGlyph>& shapeText(FontInfoHolder& fonts, std::string_view text);

// Sum of the advances.
float shapedWidth(const std::vector<ShapedGlyph>& glyphs);

}  // namespace core::render
