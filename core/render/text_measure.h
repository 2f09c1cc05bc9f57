#pragma once
// Measuring text for layout and caret placement, without rasterising anything. UI thread only.

#include <cstddef>
#include <string_view>
#include <vector>

#include "core/render/text_layout.h"

namespace core::render {

// Width in pixels of `text` in font family `family` at `size` pixels: the sum of the shaped advances
// of the whole string on one line. 0 when the font cannot be loaded.
float measureText(std::string_view family, std::string_view text, float size);

struct CaretStop {
    std::size_t byteOffset = 0;
    float x = 0.0f;
};

struct CaretMeasurement {
    float width = 0.0f;
    // Sorted by byte offset, one per offset: every cluster start and end, and the end of the string.
    // Offsets inside a multi-byte character or a ligature never appear.
    std::vector<CaretStop> stops;

    // x of the stop at `byteOffset`, or of the nearest stop before it.
    float xAt(std::size_t byteOffset) const;
};

CaretMeasurement measureTextCarets(std::string_view family, std::string_view text, float size);

// The box a text primitive with these properties would lay out: lines split at "\n" (a "\r" before it
// dropped), wrapped like the primitive wraps them, each line `lineHeight` high (≤ 0: 1.2 × size).
// Nothing is rasterised. {0, 0} when the font cannot be loaded.
struct TextLayoutQuery {
    std::string_view family;
    std::string_view text;
    float size = 14.0f;
    WrapSettings wrap;
    float lineHeight = 0.0f;
};

struct TextSize {
    float width = 0.0f;
    float height = 0.0f;
};

TextSize measureTextLayout(const TextLayoutQuery& query);

}  // namespace core::render
