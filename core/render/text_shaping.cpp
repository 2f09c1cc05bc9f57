/*
 * Turns UTF-8 text into positioned glyphs with HarfBuzz and caches the results per string inside
 * the font stack. shapeText decodes code points along with their byte offsets. segment then groups
 * consecutive code points by the face the stack picks, and shapeRun shapes each run in one shared
 * HarfBuzz buffer, using byte offsets as cluster values. Last, assignClusterEnds derives each
 * cluster's end from the sorted cluster starts. The static buffer and the cache are shared mutable
 * state, so shaping calls must not overlap.
 */
#include "core/render/text_shaping.h"

#include <hb.h>

#include <algorithm>
#include <memory>

#include "core/render/font_stack.h"
#include "core/render/text_utf8.h"

namespace core::render {

namespace {

// Distinct strings kept per stack. Text on screen is a few hundred strings; past the limit the cache
// starts over rather than tracking recency.
constexpr std::size_t kShapeCacheLimit = 1024;

struct CodePointAt {
    char32_t codePoint;
    std::size_t offset;
};

struct Run {
    std::size_t begin;  // index into the decoded code points
    std::size_t end;
    std::size_t face;
    bool rightToLeft;
};

// Code points that belong to whatever precedes them and must not split a run.
bool staysInRun(char32_t cp) {
    return cp == 0x200D || cp == 0x20E3 || (cp >= 0xFE00 && cp <= 0xFE0F) || (cp >= 0xE0100 && cp <= 0xE01EF);
}

// shapeRun gives glyphs whose cluster code point falls in these ranges an advance of 0, whatever
// the font says.
bool isCombiningMark(char32_t cp) {
    return (cp >= 0x0300 && cp <= 0x036F) || (cp >= 0x1AB0 && cp <= 0x1AFF) || (cp >= 0x1DC0 && cp <= 0x1DFF) ||
           (cp >= 0x20D0 && cp <= 0x20FF) || (cp >= 0xFE20 && cp <= 0xFE2F);
}

hb_buffer_t* sharedBuffer() {
    // Created once, cleared before each run and destroyed at program exit.
    static std::unique_ptr<hb_buffer_t, decltype(&hb_buffer_destroy)> buffer(hb_buffer_create(), &hb_buffer_destroy);
    return buffer.get();
}

std::vector<CodePointAt> decodeAll(std::string_view text) {
    std::vector<CodePointAt> out;
    // text.size() is an upper bound, since every code point takes at least one byte.
    out.reserve(text.size());
    for (std::size_t offset = 0; offset < text.size();) {
        const DecodedCodePoint d = decodeUtf8At(text, offset);
        out.push_back({d.codePoint, offset});
        // decodeUtf8At returns a length of at least 1 before the end, so the loop always advances.
        offset += d.length;
    }
    return out;
}

// If emoji sit in face 1 and everything else in face 0, "a😀b" gives runs [0,1) face 0, [1,2) face
// 1 and [2,3) face 0. Direction never splits a run; one right-to-left code point marks its whole
// run.
std::vector<Run> segment(FontInfoHolder& fonts, const std::vector<CodePointAt>& cps) {
    std::vector<Run> runs;
    for (std::size_t i = 0; i < cps.size(); ++i) {
        const char32_t cp = cps[i].codePoint;
        std::size_t face;
        // A joiner or selector at the very start has no run to join yet, so it picks its own face.
        if (!runs.empty() && staysInRun(cp)) {
            face = runs.back().face;
        } else {
            // A code point followed by U+FE0F asks for the emoji face first even outside the emoji
            // ranges.
            const bool emoji = isEmojiRangeCodePoint(cp) || (i + 1 < cps.size() && cps[i + 1].codePoint == 0xFE0F);
            face = fonts.faceFor(cp, emoji ? FaceChoice::EmojiFirst : FaceChoice::General);
        }
        if (runs.empty() || runs.back().face != face) runs.push_back(Run{i, i, face, false});
        runs.back().end = i + 1;
        if (isRightToLeftCodePoint(cp)) runs.back().rightToLeft = true;
    }
    return runs;
}

void shapeRun(FontInfoHolder& fonts, std::string_view text, const std::vector<CodePointAt>& cps, const Run& run,
              std::vector<ShapedGlyph>& out) {
    FontFace& face = fonts.face(run.face);
    hb_font_t* font = face.shapingFont();
    hb_buffer_t* buffer = sharedBuffer();
    if (font == nullptr || buffer == nullptr) return;

    hb_buffer_clear_contents(buffer);
    hb_buffer_set_content_type(buffer, HB_BUFFER_CONTENT_TYPE_UNICODE);
    for (std::size_t i = run.begin; i < run.end; ++i) {
        // The cluster value is the code point's byte offset, so cluster starts come out as byte
        // offsets into the paragraph text.
        hb_buffer_add(buffer, cps[i].codePoint, static_cast<unsigned int>(cps[i].offset));
    }
    hb_buffer_guess_segment_properties(buffer);
    // Direction is guessed from the content and forced to RTL when the run holds a right-to-left
    // code point. It is read back, so a guessed RTL also marks the glyphs.
    if (run.rightToLeft) hb_buffer_set_direction(buffer, HB_DIRECTION_RTL);
    const bool rtl = hb_buffer_get_direction(buffer) == HB_DIRECTION_RTL;
    hb_shape(font, buffer, nullptr, 0);

    unsigned int count = 0;
    const hb_glyph_info_t* infos = hb_buffer_get_glyph_infos(buffer, &count);
    const hb_glyph_position_t* positions = hb_buffer_get_glyph_positions(buffer, &count);
    // Positions are divided by 64 and multiplied by the face's strikeScale; with strikeScale 1, an
    // x_advance of 640 becomes 10 pixels.
    const float scale = face.strikeScale / 64.0f;
    for (unsigned int g = 0; g < count; ++g) {
        ShapedGlyph glyph;
        // Storing face + 1 keeps 0 free to mean no glyph; face 0, glyph 36 gives (1 << 32) | 36.
        glyph.glyph = (static_cast<std::uint64_t>(run.face + 1) << 32) | infos[g].codepoint;
        glyph.clusterStart = infos[g].cluster;
        glyph.codePoint = decodeUtf8At(text, glyph.clusterStart).codePoint;
        glyph.advance = isCombiningMark(glyph.codePoint) ? 0.0f : static_cast<float>(positions[g].x_advance) * scale;
        glyph.xOffset = static_cast<float>(positions[g].x_offset) * scale;
        // The sign is flipped because HarfBuzz offsets point up and layout y points down.
        glyph.yOffset = -static_cast<float>(positions[g].y_offset) * scale;
        glyph.rightToLeft = rtl;
        out.push_back(glyph);
    }
}

// Each glyph's cluster ends where the next larger cluster starts (or at the end of the string).
void assignClusterEnds(std::vector<ShapedGlyph>& glyphs, std::size_t textLength) {
    // With starts 0, 0, 2, 5 and a text length of 7, the glyphs at 0 end at 2, the glyph at 2 ends
    // at 5 and the glyph at 5 ends at 7. upper_bound skips equal starts, so glyphs sharing a
    // cluster get the same end.
    std::vector<std::size_t> starts;
    starts.reserve(glyphs.size());
    for (const ShapedGlyph& g : glyphs) starts.push_back(g.clusterStart);
    std::sort(starts.begin(), starts.end());
    for (ShapedGlyph& g : glyphs) {
        auto next = std::upper_bound(starts.begin(), starts.end(), g.clusterStart);
        g.clusterEnd = next == starts.end() ? textLength : *next;
    }
}

}  // namespace

bool isEmojiRangeCodePoint(char32_t cp) {
    return (cp >= 0x1F000 && cp <= 0x1FAFF) || (cp >= 0x2600 && cp <= 0x27BF);
}

bool isRightToLeftCodePoint(char32_t cp) {
    return (cp >= 0x0590 && cp <= 0x08FF) || (cp >= 0xFB1D && cp <= 0xFDFF) || (cp >= 0xFE70 && cp <= 0xFEFF);
}

const std::vector<ShapedGlyph>& shapeText(FontInfoHolder& fonts, std::string_view text) {
    auto& cache = fonts.shaped_;
    if (auto it = cache.find(std::string(text)); it != cache.end()) return it->second;

    const std::vector<CodePointAt> cps = decodeAll(text);
    std::vector<ShapedGlyph> glyphs;
    glyphs.reserve(cps.size());
    for (const Run& run : segment(fonts, cps)) shapeRun(fonts, text, cps, run, glyphs);
    assignClusterEnds(glyphs, text.size());

    // Clearing destroys every cached vector, including any reference handed out earlier.
    if (cache.size() >= kShapeCacheLimit) cache.clear();
    return cache.emplace(std::string(text), std::move(glyphs)).first->second;
}

float shapedWidth(const std::vector<ShapedGlyph>& glyphs) {
    float width = 0.0f;
    for (const ShapedGlyph& g : glyphs) width += g.advance;
    return width;
}

}  // namespace core::render
