/*
 * Measures text for layout and carets on the UI thread without rasterising anything. Each entry
 * point first gets a font stack from stackFor, which keeps up to 32 stacks in a static map keyed
 * by fontStackKey. It then shapes with shapeText and does one of three things: sums the advances,
 * turns glyph clusters into caret stops, or feeds the advances paragraph by paragraph to
 * layoutParagraph. A family that cannot be resolved or acquired gives zero sizes or a caret list
 * that sits at x 0.
 */
#include "core/render/text_measure.h"

#include <algorithm>
#include <memory>
#include <string>
#include <unordered_map>

#include "core/render/font_stack.h"

namespace core::render {

namespace {

// Layout measures the same few fonts every frame; holding their stacks here keeps the files from being
// read again whenever no text primitive happens to hold them.
constexpr std::size_t kHeldStacks = 32;

// Returns null when the family resolves to an empty file or acquisition fails. Failures are not
// held, so later calls try again. On a miss with 32 stacks held, the whole map is cleared before
// the new stack goes in, so the other fonts are acquired again on their next use.
std::shared_ptr<FontInfoHolder> stackFor(std::string_view family, float size) {
    static std::unordered_map<std::string, std::shared_ptr<FontInfoHolder>> held;
    const FontFile file = resolveFontFamily(family);
    if (file.empty()) return nullptr;
    const std::string key = fontStackKey(file, size);
    if (auto it = held.find(key); it != held.end()) return it->second;
    std::shared_ptr<FontInfoHolder> stack = acquireFontStack(file, size);
    if (!stack) return nullptr;
    if (held.size() >= kHeldStacks) held.clear();
    held.emplace(key, stack);
    return stack;
}

}  // namespace

float measureText(std::string_view family, std::string_view text, float size) {
    std::shared_ptr<FontInfoHolder> stack = stackFor(family, size);
    if (!stack) return 0.0f;
    return shapedWidth(shapeText(*stack, text));
}

CaretMeasurement measureTextCarets(std::string_view family, std::string_view text, float size) {
    CaretMeasurement result;
    std::shared_ptr<FontInfoHolder> stack = stackFor(family, size);
    // Without a font the stops are offset 0 and, for non-empty text, text.size(), both at x 0.
    // That makes xAt return 0 everywhere, and width stays 0.
    if (!stack) {
        result.stops.push_back({0, 0.0f});
        if (!text.empty()) result.stops.push_back({text.size(), 0.0f});
        return result;
    }
    const std::vector<ShapedGlyph>& glyphs = shapeText(*stack, text);
    std::vector<CaretStop> stops;
    stops.reserve(glyphs.size() * 2 + 2);
    float pen = 0.0f;
    for (const ShapedGlyph& g : glyphs) {
        // In a right-to-left run a cluster starts at its right edge.
        const float startX = g.rightToLeft ? pen + g.advance : pen;
        const float endX = g.rightToLeft ? pen : pen + g.advance;
        // Each glyph adds a stop for its cluster start and one for its end. Glyphs of one cluster
        // add duplicates, which the pass below drops. For "ab" with advances 5 and 6 the raw stops
        // are (0,0) (1,5) (1,5) (2,11) (2,11), and they reduce to (0,0) (1,5) (2,11).
        stops.push_back({g.clusterStart, startX});
        stops.push_back({g.clusterEnd, endX});
        pen += g.advance;
    }
    result.width = pen;
    // Empty text shapes to no glyphs, so this stop and the end stop share offset 0 and merge into
    // one.
    if (glyphs.empty()) stops.push_back({0, 0.0f});
    stops.push_back({text.size(), pen});

    // The first stop seen for an offset wins: the left edge of a ligature or of the following cluster.
    std::stable_sort(stops.begin(), stops.end(),
                     [](const CaretStop& a, const CaretStop& b) { return a.byteOffset < b.byteOffset; });
    for (const CaretStop& stop : stops) {
        if (result.stops.empty() || result.stops.back().byteOffset != stop.byteOffset) result.stops.push_back(stop);
    }
    return result;
}

TextSize measureTextLayout(const TextLayoutQuery& query) {
    std::shared_ptr<FontInfoHolder> stack = stackFor(query.family, query.size);
    if (!stack) return {};
    TextBlock block;
    // A line height of zero or less falls back to 1.2 × size, e.g. 16.8 for size 14.
    block.lineHeight = query.lineHeight > 0.0f ? query.lineHeight : 1.2f * query.size;
    std::vector<LayoutGlyph> glyphs;
    forEachParagraph(query.text, [&](std::string_view paragraph) {
        glyphs.clear();
        // Only the advances matter for the box, so offsets are zero and no quads are made.
        for (const ShapedGlyph& g : shapeText(*stack, paragraph)) glyphs.push_back(LayoutGlyph{g.advance, 0, 0, {}});
        layoutParagraph(glyphs, query.wrap, block.lines);
    });
    return {block.width(), block.height()};
}

// The scan relies on stops being sorted by offset. With stops (0,0) (1,5) (2,11), xAt(1) is 5, and
// any offset past 2 gives 11.
float CaretMeasurement::xAt(std::size_t byteOffset) const {
    float x = 0.0f;
    for (const CaretStop& stop : stops) {
        if (stop.byteOffset > byteOffset) break;
        x = stop.x;
    }
    return x;
}

}  // namespace core::render
