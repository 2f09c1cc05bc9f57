#pragma once
// A font stack: one primary face at one size and the faces that stand in for code points it lacks
// (text font, icon font, colour emoji, symbols, Chinese sans). Fallback files are read only when a
// code point needs them; once loaded a fallback stays in the stack even if it did not have the glyph.
//
// Stacks are shared: a process-wide cache maps "<primary file>#<round(size × 64)>" to a weak
// reference, so all text using the same font and size shares one stack while any of it is alive.
// UI thread only.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/render/font_face.h"
#include "core/render/font_resolution.h"
#include "core/render/text_shaping.h"

namespace core::render {

enum class FaceChoice {
    General,     // the first face that has the glyph
    EmojiFirst,  // a colour face first, loading the emoji fallback early if needed
};

class FontInfoHolder {
public:
    FontInfoHolder(std::unique_ptr<FontFace> primary, std::vector<FontFile> fallbacks);
    FontInfoHolder(const FontInfoHolder&) = delete;  // shared through the cache, never copied
    FontInfoHolder& operator=(const FontInfoHolder&) = delete;

    float size() const { return faces_.front()->requestedSize; }
    const FontFace& primary() const { return *faces_.front(); }

    // Loaded faces in load order; index 0 is the primary. Glyph references number faces this way.
    std::size_t faceCount() const { return faces_.size(); }
    FontFace& face(std::size_t index) { return *faces_[index]; }
    const FontFace& face(std::size_t index) const { return *faces_[index]; }

    // The fallback files in fallback order, loaded or not.
    std::vector<FontFile> fallbackFiles() const;

    // Index of the face that draws `codePoint`. 0 (the primary's missing-glyph box) when no face has it.
    std::size_t faceFor(char32_t codePoint, FaceChoice choice);

private:
    friend const std::vector<ShapedGlyph>& shapeText(FontInfoHolder&, std::string_view);

    struct Fallback {
        FontFile file;
        bool tried = false;  // loading was attempted (successful or not)
    };

    // Loads fallback `i` if not tried yet; the new face's index, or −1 when nothing was loaded.
    long loadFallback(std::size_t i);

    std::vector<std::unique_ptr<FontFace>> faces_;
    std::vector<Fallback> fallbacks_;
    std::unordered_map<std::string, std::vector<ShapedGlyph>> shaped_;
};

// The shared stack for `primary` at `size` pixels, or null when the primary file cannot be loaded.
std::shared_ptr<FontInfoHolder> acquireFontStack(const FontFile& primary, float size);

// The cache key of a stack: "<fontFileKey(primary)>#<round(size × 64)>".
std::string fontStackKey(const FontFile& primary, float size);

}  // namespace core::render
