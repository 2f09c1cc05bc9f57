/*
 * Keeps a stack of loaded faces, the primary at index 0 and fallbacks appended in the order they
 * were opened, alongside the list of fallback files. faceFor searches the loaded faces first and
 * opens fallbacks only on demand, always appending, so face indices handed out earlier stay valid.
 * acquireFontStack builds a stack and caches it weakly under fontStackKey.
 */
#include "core/render/font_stack.h"

#include <cmath>

namespace core::render {

FontInfoHolder::FontInfoHolder(std::unique_ptr<FontFace> primary, std::vector<FontFile> fallbacks) {
    faces_.push_back(std::move(primary));
    for (FontFile& file : fallbacks) fallbacks_.push_back(Fallback{std::move(file), false});
}

std::vector<FontFile> FontInfoHolder::fallbackFiles() const {
    std::vector<FontFile> files;
    files.reserve(fallbacks_.size());
    for (const Fallback& f : fallbacks_) files.push_back(f.file);
    return files;
}

long FontInfoHolder::loadFallback(std::size_t i) {
    Fallback& fallback = fallbacks_[i];
    // Each fallback is opened at most once, so a missing file is not retried for every later code
    // point.
    if (fallback.tried) return -1;
    fallback.tried = true;
    // Fallbacks are loaded at the primary's requested size.
    std::unique_ptr<FontFace> face = loadFontFace(fallback.file, size());
    if (!face) return -1;  // a missing fallback is skipped
    faces_.push_back(std::move(face));
    return static_cast<long>(faces_.size() - 1);
}

std::size_t FontInfoHolder::faceFor(char32_t codePoint, FaceChoice choice) {
    // Null, tab and space always go to the primary.
    if (codePoint == 0 || codePoint == U'\t' || codePoint == U' ') return 0;

    if (choice == FaceChoice::EmojiFirst) {
        for (std::size_t i = 0; i < faces_.size(); ++i) {
            if (faces_[i]->isColor && faces_[i]->hasGlyph(codePoint)) return i;
        }
        for (std::size_t i = 0; i < fallbacks_.size(); ++i) {
            if (fallbacks_[i].tried || !pathNamesEmojiFont(fallbacks_[i].file.path)) continue;
            // When fontconfig rules the first emoji file out, the early attempt ends without
            // opening it.
            if (!fontFileMayHave(fallbacks_[i].file, codePoint)) break;
            const long loaded = loadFallback(i);
            if (loaded >= 0 && faces_[static_cast<std::size_t>(loaded)]->hasGlyph(codePoint)) {
                return static_cast<std::size_t>(loaded);
            }
            break;  // only the first emoji font is tried early; the general order does the rest
        }
    }

    for (std::size_t i = 0; i < faces_.size(); ++i) {
        if (faces_[i]->hasGlyph(codePoint)) return i;
    }
    for (std::size_t i = 0; i < fallbacks_.size(); ++i) {
        // A fallback known to lack the code point stays closed (and untried, for later code points).
        if (!fallbacks_[i].tried && !fontFileMayHave(fallbacks_[i].file, codePoint)) continue;
        const long loaded = loadFallback(i);
        // A loaded face that lacks this glyph stays in faces_ and is searched by the first loop
        // for later code points.
        if (loaded >= 0 && faces_[static_cast<std::size_t>(loaded)]->hasGlyph(codePoint)) {
            return static_cast<std::size_t>(loaded);
        }
    }
    return 0;
}

std::string fontStackKey(const FontFile& primary, float size) {
    // The size counts in 1/64 pixels, rounded: 13.5 gives "#864", so sizes closer than half of
    // 1/64 pixel share one stack.
    return fontFileKey(primary) + "#" + std::to_string(std::lround(size * 64.0f));
}

std::shared_ptr<FontInfoHolder> acquireFontStack(const FontFile& primary, float size) {
    static std::unordered_map<std::string, std::weak_ptr<FontInfoHolder>> cache;
    // The negated comparison also rejects NaN.
    if (primary.empty() || !(size > 0.0f) || !std::isfinite(size)) return nullptr;
    const std::string key = fontStackKey(primary, size);
    if (auto it = cache.find(key); it != cache.end()) {
        if (auto alive = it->second.lock()) return alive;
    }

    std::unique_ptr<FontFace> face = loadFontFace(primary, size);
    if (!face) return nullptr;

    std::vector<FontFile> fallbacks;
    const auto add = [&](const FontFile& file) {
        // Empty files, the primary itself and duplicates are skipped, so a primary that is the
        // text font never falls back to itself.
        if (file.empty() || file == primary) return;
        for (const FontFile& listed : fallbacks) {
            if (listed == file) return;
        }
        fallbacks.push_back(file);
    };
    // The order of these calls is the fallback search order.
    add(textFontFile());
    add(iconFontFile());
    add(systemFontFile(SystemFont::ColorEmoji));
    add(systemFontFile(SystemFont::Symbols));
    add(systemFontFile(SystemFont::ChineseSans));

    auto holder = std::make_shared<FontInfoHolder>(std::move(face), std::move(fallbacks));
    // Expired stacks are pruned only when a new one is added.
    for (auto it = cache.begin(); it != cache.end();) {
        it = it->second.expired() ? cache.erase(it) : std::next(it);
    }
    cache[key] = holder;
    return holder;
}

}  // namespace core::render
