#pragma once
// One font file loaded by FreeType at one pixel size, ready for shaping and rasterising.
//
// The requested size fixes the font's ascender-to-descender extent, not its em size, so fonts with
// different design metrics line up in the same line box. Colour fonts made of bitmap strikes
// (Noto Color Emoji) use the strike nearest to that size and scale it by strikeScale.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "core/render/font_resolution.h"

typedef struct FT_FaceRec_* FT_Face;
typedef struct FT_SizeRec_* FT_Size;
typedef struct hb_font_t hb_font_t;

namespace core::render {

// FreeType flags shared by shaping and rasterising: unhinted outlines, colour bitmaps on.
std::int32_t glyphLoadFlags();

// The whole contents of a font file, mapped read-only rather than read: only the pages FreeType and
// HarfBuzz touch become resident, and they are the page cache's, shared with every other program using
// the font (the CJK collection is 20 MB, of which drawing the interface touches a few).
struct FontFileBytes {
    FontFileBytes() = default;
    ~FontFileBytes();
    FontFileBytes(const FontFileBytes&) = delete;  // owns the mapping
    FontFileBytes& operator=(const FontFileBytes&) = delete;

    const unsigned char* bytes = nullptr;
    std::size_t size = 0;
    const unsigned char* data() const { return bytes; }
};

// File contents shared by every face made from the same file: a font collection is held once however
// many sizes use it.
using FontBytes = std::shared_ptr<const FontFileBytes>;

// One FreeType face per file and face index, shared by every size made from it: parsing the CJK
// collection's face costs about 20 ms and 2.5 MB, a further size well under 1 ms. Each size is an
// FT_Size of its own, activated before FreeType or HarfBuzz work at that size.
struct SharedFtFace;

struct FontFace {
    FontFace() = default;
    ~FontFace();
    FontFace(const FontFace&) = delete;             // owns the FreeType face and the HarfBuzz font
    FontFace& operator=(const FontFace&) = delete;

    FontFile file;
    std::string path;            // file.path, UTF-8
    FontBytes fileBytes;         // FreeType reads from these for the face's whole life
    FT_Face face = nullptr;      // shared with the other sizes of the same file and index
    float requestedSize = 0.0f;  // pixels
    float ascender = 0.0f;       // pixels above the baseline (positive)
    float descender = 0.0f;      // pixels below the baseline (negative)
    float lineGap = 0.0f;
    float strikeScale = 1.0f;    // 1 for outlines; requestedSize / strike size for bitmap strikes
    bool isColor = false;        // a colour (emoji) face

    // Makes this face's size the one FreeType (and HarfBuzz over it) uses: before every glyph load
    // or shaping call.
    void activateSize() const;
    // The HarfBuzz font over `face` at this size (activated), created on first use.
    hb_font_t* shapingFont();
    // Whether the face maps `codePoint` to a glyph other than the missing-glyph box.
    bool hasGlyph(char32_t codePoint) const;

private:
    friend std::unique_ptr<FontFace> loadFontFace(const FontFile& file, float size);

    std::shared_ptr<SharedFtFace> shared_;
    FT_Size size_ = nullptr;
    hb_font_t* shapingFont_ = nullptr;
};

// Whether a font file's path names a colour emoji font ("Emoji", "emoji" or "seguiemj").
bool pathNamesEmojiFont(std::string_view path);

// Loads `file` at `size` pixels. Null when the file is missing, empty, too large or not a font, or
// FreeType refuses every size.
std::unique_ptr<FontFace> loadFontFace(const FontFile& file, float size);

// The shared bytes of a font file (mapped once while any holder keeps them alive), or null.
FontBytes readFontBytes(const std::string& path);

}  // namespace core::render
