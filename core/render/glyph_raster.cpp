/*
 * Looks up a glyph in the gray atlas and then the colour atlas, using keys built from the font
 * file key, the requested size and the glyph index. On a miss it loads the glyph with FreeType,
 * renders outlines to 8-bit coverage, and inserts the bitmap into the atlas that matches its pixel
 * mode. Colour bitmaps are first converted from premultiplied BGRA into a temporary straight RGBA
 * buffer. Both hit and miss end in quadFor, which scales the stored bitmap-pixel bearings and
 * sizes into line-box coordinates.
 */
#include "core/render/glyph_raster.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <vector>

namespace core::render {

namespace {

GlyphQuad quadFor(const FontFace& face, const AtlasEntry& entry, AtlasKind kind) {
    const float scale = face.strikeScale;
    GlyphQuad quad;
    quad.x = static_cast<float>(entry.left) * scale;
    // Example: ascender 12, top 10, scale 0.5 gives y = 12 − 5 = 7, so the bitmap's top sits that
    // far below the line top.
    quad.y = face.ascender - static_cast<float>(entry.top) * scale;
    quad.w = static_cast<float>(entry.width) * scale;
    quad.h = static_cast<float>(entry.height) * scale;
    // Emoji bitmaps sit on the bottom of the line box rather than on the baseline.
    if (kind == AtlasKind::Color && face.isColor) quad.y = face.ascender - face.descender - quad.h;
    quad.u0 = entry.u0;
    quad.v0 = entry.v0;
    quad.u1 = entry.u1;
    quad.v1 = entry.v1;
    quad.atlas = kind;
    return quad;
}

const unsigned char* topRow(const FT_Bitmap& bitmap) {
    // With a negative pitch the buffer begins at the bottom row, so the top row lies rows − 1 rows
    // further on in memory.
    if (bitmap.pitch >= 0) return bitmap.buffer;
    return bitmap.buffer + static_cast<long>(bitmap.rows - 1) * -static_cast<long>(bitmap.pitch);
}

// FreeType's BGRA is premultiplied; the atlas holds straight RGBA, as every colour in the backend is.
std::vector<unsigned char> straightRgba(const FT_Bitmap& bitmap) {
    std::vector<unsigned char> out(static_cast<std::size_t>(bitmap.width) * bitmap.rows * 4);
    const unsigned char* row = topRow(bitmap);
    // Adding the pitch from the top row always moves one image row down, whichever sign it has.
    for (unsigned int y = 0; y < bitmap.rows; ++y, row += bitmap.pitch) {
        for (unsigned int x = 0; x < bitmap.width; ++x) {
            const unsigned char* bgra = row + x * 4;
            unsigned char* rgba = out.data() + (static_cast<std::size_t>(y) * bitmap.width + x) * 4;
            const unsigned a = bgra[3];
            const auto unpremultiply = [a](unsigned c) {
                // The a/2 term rounds, and min clamps channels larger than alpha. Example: c = 64,
                // a = 128 gives (16320 + 64) / 128 = 128. Zero alpha yields transparent black.
                return static_cast<unsigned char>(a == 0 ? 0 : std::min(255u, (c * 255u + a / 2) / a));
            };
            // FreeType stores blue first, so channels 0 and 2 swap.
            rgba[0] = unpremultiply(bgra[2]);
            rgba[1] = unpremultiply(bgra[1]);
            rgba[2] = unpremultiply(bgra[0]);
            rgba[3] = static_cast<unsigned char>(a);
        }
    }
    return out;
}

}  // namespace

std::optional<GlyphQuad> rasterizeGlyph(const FontFace& face, std::uint32_t glyphIndex) {
    // Without a live atlas reference there is nowhere to put pixels.
    if (face.face == nullptr || !grayGlyphAtlas().created()) return std::nullopt;
    const std::string fontKey = fontFileKey(face.file);
    const std::string grayKey = glyphAtlasKey(AtlasKind::Gray, fontKey, face.requestedSize, glyphIndex);
    const std::string colorKey = glyphAtlasKey(AtlasKind::Color, fontKey, face.requestedSize, glyphIndex);
    // A hit returns without activating the size or loading anything.
    if (const AtlasEntry* e = grayGlyphAtlas().find(grayKey)) return quadFor(face, *e, AtlasKind::Gray);
    if (const AtlasEntry* e = colorGlyphAtlas().find(colorKey)) return quadFor(face, *e, AtlasKind::Color);

    FT_Face ft = face.face;
    // The size must be active before loading, because the glyph slot belongs to the face.
    face.activateSize();
    if (FT_Load_Glyph(ft, glyphIndex, glyphLoadFlags()) != 0) return std::nullopt;
    FT_GlyphSlot slot = ft->glyph;
    // Bitmap-format glyphs are already rendered; only outlines are rendered, in normal antialiased
    // 8-bit mode.
    if (slot->format != FT_GLYPH_FORMAT_BITMAP && FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL) != 0) {
        return std::nullopt;
    }
    const FT_Bitmap& bitmap = slot->bitmap;
    // Glyphs with no pixels, such as a space, produce no quad.
    if (bitmap.width == 0 || bitmap.rows == 0 || bitmap.buffer == nullptr) return std::nullopt;

    AtlasBitmap pixels;
    pixels.width = static_cast<int>(bitmap.width);
    pixels.height = static_cast<int>(bitmap.rows);
    const AtlasEntry* entry = nullptr;
    if (bitmap.pixel_mode == FT_PIXEL_MODE_BGRA) {
        // rgba lives only in this block; insert copies its rows before the block ends.
        const std::vector<unsigned char> rgba = straightRgba(bitmap);
        pixels.firstRow = rgba.data();
        // The converted buffer is packed top-down, so its stride is always positive.
        pixels.rowStride = static_cast<long>(bitmap.width) * 4;
        GlyphAtlas& atlas = colorGlyphAtlas();
        atlas.create();
        entry = atlas.insert(colorKey, pixels, slot->bitmap_left, slot->bitmap_top);
        if (entry != nullptr) return quadFor(face, *entry, AtlasKind::Color);
    } else if (bitmap.pixel_mode == FT_PIXEL_MODE_GRAY) {
        pixels.firstRow = topRow(bitmap);
        // The pitch keeps its sign, and firstRow points at the top row, so insert reads bottom-up
        // bitmaps correctly.
        pixels.rowStride = bitmap.pitch;
        entry = grayGlyphAtlas().insert(grayKey, pixels, slot->bitmap_left, slot->bitmap_top);
        if (entry != nullptr) return quadFor(face, *entry, AtlasKind::Gray);
    }
    // Other pixel modes, such as mono, and full atlases end here.
    return std::nullopt;
}

}  // namespace core::render
