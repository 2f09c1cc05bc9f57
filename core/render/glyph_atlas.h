#pragma once
// The two process-wide glyph atlases: 2048 × 2048 one-channel coverage for ordinary glyphs and
// 1024 × 1024 RGBA for colour (emoji) glyphs. Glyphs are packed on shelves and never evicted while the
// atlases live; every creation and insertion takes a new revision from one process-wide counter, which
// is how the backend knows to upload the pixels again.
//
// The pair is reference-counted by the text primitives that hold a loaded font: the gray atlas is
// created with the first reference, the colour one at the first colour glyph, and both are emptied
// (pixels freed, entries forgotten) when the last reference goes. UI thread only.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace core::render {

enum class AtlasKind { Gray = 0, Color = 1 };

// Where a glyph bitmap sits in an atlas, and the bitmap's placement relative to the pen so a glyph
// found in the atlas needs no second rendering.
struct AtlasEntry {
    float u0 = 0.0f, v0 = 0.0f, u1 = 0.0f, v1 = 0.0f;
    int left = 0;    // bitmap left bearing, bitmap pixels
    int top = 0;     // bitmap top bearing (up from the baseline), bitmap pixels
    int width = 0;   // bitmap size
    int height = 0;
};

// Rows of a bitmap already in the atlas's channel layout (1 byte gray or 4 bytes RGBA per pixel);
// `rowStride` may be negative for bottom-up bitmaps, `firstRow` always points at the top row.
struct AtlasBitmap {
    const unsigned char* firstRow = nullptr;
    long rowStride = 0;
    int width = 0;
    int height = 0;
};

class GlyphAtlas {
public:
    GlyphAtlas(AtlasKind kind, int width, int height, int channels);

    AtlasKind kind() const { return kind_; }
    int width() const { return width_; }
    int height() const { return height_; }
    int channels() const { return channels_; }
    std::uint64_t revision() const { return revision_; }
    // See AtlasImage: the rows that hold glyphs, the rows that no longer change, and the creation
    // that the two belong to.
    int usedRows() const { return created() ? std::min(height_, cursorY_ + shelfHeight_ + 1) : 0; }
    int settledRows() const { return created() ? cursorY_ : 0; }
    std::uint64_t generation() const { return generation_; }
    bool created() const { return pixels_ != nullptr; }
    // Rows top to bottom, tightly packed; null while the atlas is not created.
    const unsigned char* pixels() const { return pixels_.get(); }

    // Allocates zero-filled pixels if not created yet.
    void create();
    // Frees the pixels and forgets every entry.
    void reset();

    const AtlasEntry* find(const std::string& key) const;
    // Copies `bitmap` onto the current shelf. Null when the atlas is full (or not created); the
    // caller then draws the glyph without texture.
    const AtlasEntry* insert(const std::string& key, const AtlasBitmap& bitmap, int left, int top);

private:
    AtlasKind kind_;
    int width_;
    int height_;
    int channels_;
    struct FreePixels {
        void operator()(unsigned char* p) const { std::free(p); }
    };
    // From calloc: the system's zero pages stand in until glyphs are written, so only the rows that
    // hold glyphs become resident (the gray atlas is 4 MB, the first screens fill a few shelves).
    std::unique_ptr<unsigned char[], FreePixels> pixels_;
    int cursorX_ = 1;
    int cursorY_ = 1;
    int shelfHeight_ = 0;
    std::uint64_t revision_ = 0;
    std::uint64_t generation_ = 0;
    std::unordered_map<std::string, AtlasEntry> entries_;
};

GlyphAtlas& grayGlyphAtlas();
GlyphAtlas& colorGlyphAtlas();

// One reference on the atlas pair. Copies add a reference; the last one going empties both atlases.
class GlyphAtlasReference {
public:
    GlyphAtlasReference();
    ~GlyphAtlasReference();
    GlyphAtlasReference(const GlyphAtlasReference&);
    GlyphAtlasReference& operator=(const GlyphAtlasReference&);
};

// Number of live references (for tests and diagnostics).
int glyphAtlasReferenceCount();

// Glyph key: "gray#" or "color#", the font file key, "#", round(size × 64), "#", the glyph index.
std::string glyphAtlasKey(AtlasKind kind, const std::string& fontKey, float size, std::uint32_t glyphIndex);

}  // namespace core::render
