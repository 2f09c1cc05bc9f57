/*
 * Packs glyph bitmaps into two lazily built static atlases, each a calloc'd pixel buffer filled on
 * shelves. insert places bitmaps left to right along the current shelf with a one-pixel gap, and
 * wraps to a new shelf below the tallest glyph placed so far. A shared reference count creates the
 * gray atlas on the 0→1 step and resets both atlases on the 1→0 step. Every create and insert
 * draws a fresh number from one counter.
 */
#include "core/render/glyph_atlas.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace core::render {

namespace {

// One counter for both atlases, so their revisions never collide; the first value is 1, so a
// revision of 0 means the atlas was never created.
std::uint64_t nextRevision() {
    static std::uint64_t counter = 0;
    return ++counter;
}

int& referenceCount() {
    static int count = 0;
    return count;
}

void addReference() {
    // Post-increment compares the old count, so only the step from 0 to 1 creates the gray atlas.
    if (referenceCount()++ == 0) grayGlyphAtlas().create();
}

void dropReference() {
    if (--referenceCount() == 0) {
        grayGlyphAtlas().reset();
        // The colour atlas is reset here too, although it is created only when the first colour
        // glyph arrives.
        colorGlyphAtlas().reset();
    }
}

}  // namespace

GlyphAtlas::GlyphAtlas(AtlasKind kind, int width, int height, int channels)
    : kind_(kind), width_(width), height_(height), channels_(channels) {}

void GlyphAtlas::create() {
    // A second call keeps the pixels, entries, revision and generation.
    if (created()) return;
    pixels_.reset(static_cast<unsigned char*>(
        std::calloc(static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_) * channels_, 1)));
    // If calloc fails, the atlas stays uncreated and every later insert returns null.
    if (!pixels_) return;
    cursorX_ = 1;
    cursorY_ = 1;
    shelfHeight_ = 0;
    revision_ = nextRevision();
    // The generation changes only when a new pixel buffer is allocated, never on insert.
    generation_ = revision_;
}

void GlyphAtlas::reset() {
    pixels_.reset();
    entries_.clear();
    cursorX_ = 1;
    cursorY_ = 1;
    shelfHeight_ = 0;
}

const AtlasEntry* GlyphAtlas::find(const std::string& key) const {
    auto it = entries_.find(key);
    return it == entries_.end() ? nullptr : &it->second;
}

const AtlasEntry* GlyphAtlas::insert(const std::string& key, const AtlasBitmap& bitmap, int left, int top) {
    if (!created() || bitmap.width <= 0 || bitmap.height <= 0 || bitmap.firstRow == nullptr) return nullptr;
    const int w = bitmap.width;
    const int h = bitmap.height;
    // Example: width 2048, cursorX 2030, w 20 gives 2051 ≥ 2048, so a new shelf starts at cursorY
    // + shelfHeight + 1.
    if (cursorX_ + w + 1 >= width_) {
        cursorX_ = 1;
        cursorY_ += shelfHeight_ + 1;
        shelfHeight_ = 0;
    }
    // The x test catches a glyph too wide even for a fresh shelf; the cursor may already have
    // wrapped by then.
    if (cursorY_ + h + 1 >= height_ || cursorX_ + w + 1 >= width_) return nullptr;

    const std::size_t rowBytes = static_cast<std::size_t>(w) * channels_;
    for (int row = 0; row < h; ++row) {
        // A negative stride walks upward in memory from the top row.
        const unsigned char* src = bitmap.firstRow + static_cast<long>(row) * bitmap.rowStride;
        unsigned char* dst = pixels_.get() +
                             (static_cast<std::size_t>(cursorY_ + row) * width_ + cursorX_) * channels_;
        std::memcpy(dst, src, rowBytes);
    }

    AtlasEntry entry;
    // Example: cursorX 1, w 10 in a 2048-wide atlas gives u0 = 1/2048 and u1 = 11/2048.
    entry.u0 = static_cast<float>(cursorX_) / static_cast<float>(width_);
    entry.v0 = static_cast<float>(cursorY_) / static_cast<float>(height_);
    entry.u1 = static_cast<float>(cursorX_ + w) / static_cast<float>(width_);
    entry.v1 = static_cast<float>(cursorY_ + h) / static_cast<float>(height_);
    entry.left = left;
    entry.top = top;
    entry.width = w;
    entry.height = h;

    cursorX_ += w + 1;
    shelfHeight_ = std::max(shelfHeight_, h);
    revision_ = nextRevision();
    // A repeated key overwrites its entry and leaves the old pixels in place. The returned pointer
    // stays valid until reset, because unordered_map elements do not move on rehash.
    return &(entries_[key] = entry);
}

GlyphAtlas& grayGlyphAtlas() {
    static GlyphAtlas atlas(AtlasKind::Gray, 2048, 2048, 1);
    return atlas;
}

GlyphAtlas& colorGlyphAtlas() {
    static GlyphAtlas atlas(AtlasKind::Color, 1024, 1024, 4);
    return atlas;
}

GlyphAtlasReference::GlyphAtlasReference() { addReference(); }
GlyphAtlasReference::~GlyphAtlasReference() { dropReference(); }
GlyphAtlasReference::GlyphAtlasReference(const GlyphAtlasReference&) { addReference(); }
// The count stays the same, since both sides already hold one reference.
GlyphAtlasReference& GlyphAtlasReference::operator=(const GlyphAtlasReference&) { return *this; }

int glyphAtlasReferenceCount() { return referenceCount(); }

std::string glyphAtlasKey(AtlasKind kind, const std::string& fontKey, float size, std::uint32_t glyphIndex) {
    std::string key = kind == AtlasKind::Color ? "color#" : "gray#";
    key += fontKey;
    key += '#';
    // The size is stored in 1/64 units, so 12.0 becomes 768.
    key += std::to_string(std::lround(size * 64.0f));
    key += '#';
    key += std::to_string(glyphIndex);
    return key;
}

}  // namespace core::render
