#pragma once
// Turning one glyph of one face into an atlas-backed quad. Bitmaps are rendered once per process and
// key; a glyph already in an atlas is placed from the stored entry without touching FreeType.

#include <cstdint>
#include <optional>

#include "core/render/font_face.h"
#include "core/render/glyph_atlas.h"

namespace core::render {

// A glyph's textured quad, relative to the pen position and the top of the line box (the baseline is
// at the face's ascender).
struct GlyphQuad {
    float x = 0.0f, y = 0.0f, w = 0.0f, h = 0.0f;
    float u0 = 0.0f, v0 = 0.0f, u1 = 0.0f, v1 = 0.0f;
    AtlasKind atlas = AtlasKind::Gray;
};

// The quad of glyph `glyphIndex`, or nothing when the glyph has no visible bitmap, has a pixel mode
// other than 8-bit gray or BGRA, or does not fit into its atlas. The colour atlas is created on the
// first colour glyph; the gray atlas must exist already (a primitive's atlas reference creates it).
std::optional<GlyphQuad> rasterizeGlyph(const FontFace& face, std::uint32_t glyphIndex);

}  // namespace core::render
