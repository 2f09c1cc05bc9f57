/*
 * Loads fonts through a chain of weakly cached layers. readFontBytes maps each file path once,
 * sharedFace parses one FreeType face per path and face index over those bytes, and loadFontFace
 * gives each requested size its own FT_Size on that shared face. A FontFace keeps both the shared
 * face and its bytes alive through shared pointers, so the mapping outlives every FreeType face
 * reading it. Because sizes of one file share an FT_Face, callers must activate a face's size
 * before glyph loads; shapingFont does so itself.
 */
#include "core/render/font_face.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_SIZES_H
#include <hb-ft.h>
#include <hb.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <limits>
#include <unordered_map>

#include "core/util/path_utf8.h"

namespace core::render {

namespace {

// Null when FreeType could not start; every load then fails.
FT_Library freetype() {
    // The lambda runs once, on the first call; a failed initialisation is kept as null and never
    // retried.
    static FT_Library library = [] {
        FT_Library lib = nullptr;
        if (FT_Init_FreeType(&lib) != 0) return static_cast<FT_Library>(nullptr);
        return lib;
    }();
    return library;
}

// Picks the strike nearest to `target` pixels (the first on ties) and returns its size, or 0.
float selectNearestStrike(FT_Face face, float target) {
    if (!FT_HAS_FIXED_SIZES(face) || face->num_fixed_sizes <= 0) return 0.0f;
    int best = -1;
    float bestDistance = std::numeric_limits<float>::infinity();
    for (int i = 0; i < face->num_fixed_sizes; ++i) {
        // y_ppem is 26.6 fixed point, so dividing by 64 gives pixels: 8704 becomes 136.
        const float ppem = static_cast<float>(face->available_sizes[i].y_ppem) / 64.0f;
        const float distance = std::fabs(ppem - target);
        // Strict comparison keeps the earlier strike on ties: for a target of 100, strikes of 96
        // and 104 both lie 4 away and 96 wins.
        if (distance < bestDistance) {
            bestDistance = distance;
            best = i;
        }
    }
    // FT_Select_Size applies to the face's currently activated size, which loadFontFace has just
    // made this font's own.
    if (best < 0 || FT_Select_Size(face, best) != 0) return 0.0f;
    const float size = static_cast<float>(face->available_sizes[best].y_ppem) / 64.0f;
    return size > 0.0f ? size : 0.0f;
}

}  // namespace

struct SharedFtFace {
    SharedFtFace() = default;
    // The body frees the face before the members are destroyed, so the mapped bytes outlive the
    // face reading them.
    ~SharedFtFace() {
        if (face != nullptr) FT_Done_Face(face);
    }
    SharedFtFace(const SharedFtFace&) = delete;  // owns the face
    SharedFtFace& operator=(const SharedFtFace&) = delete;

    FontBytes bytes;
    FT_Face face = nullptr;
};

namespace {

// The shared face of `file` (parsed once while any size holds it), or null.
std::shared_ptr<SharedFtFace> sharedFace(FT_Library library, const FontFile& file) {
    // Entries are weak, so a face is reused only while some FontFace holds it; once all let go,
    // the next request parses the file again.
    static std::unordered_map<std::string, std::weak_ptr<SharedFtFace>> cache;
    const std::string key = fontFileKey(file);
    if (auto it = cache.find(key); it != cache.end()) {
        if (auto alive = it->second.lock()) return alive;
    }
    FontBytes bytes = readFontBytes(file.path);
    if (!bytes) return nullptr;
    auto shared = std::make_shared<SharedFtFace>();
    // Stored before parsing so the memory FreeType reads lives exactly as long as the face.
    shared->bytes = bytes;
    if (FT_New_Memory_Face(library, bytes->data(), static_cast<FT_Long>(bytes->size), file.faceIndex, &shared->face) != 0) {
        // Cleared so the destructor of the discarded SharedFtFace does not free a face that was
        // never made.
        shared->face = nullptr;
        return nullptr;
    }
    // Expired entries are pruned only when a new one is added.
    for (auto it = cache.begin(); it != cache.end();) {
        it = it->second.expired() ? cache.erase(it) : std::next(it);
    }
    cache[key] = shared;
    return shared;
}

}  // namespace

bool pathNamesEmojiFont(std::string_view path) {
    return path.find("Emoji") != std::string_view::npos || path.find("emoji") != std::string_view::npos ||
           path.find("seguiemj") != std::string_view::npos;
}

std::int32_t glyphLoadFlags() {
    std::int32_t flags = FT_LOAD_NO_HINTING | FT_LOAD_NO_AUTOHINT | FT_LOAD_COLOR;
#ifdef FT_LOAD_NO_SVG
    // Added only where the FreeType headers define the flag.
    flags |= FT_LOAD_NO_SVG;
#endif
    return flags;
}

FontFace::~FontFace() {
    // shared_ is released only after this body, so the face is still alive while the HarfBuzz font
    // over it is destroyed.
    if (shapingFont_ != nullptr) hb_font_destroy(shapingFont_);
    // Before the shared face can go: FT_Done_Face would free the size with it.
    if (size_ != nullptr) FT_Done_Size(size_);
}

void FontFace::activateSize() const {
    // The face's current size is whichever FontFace activated last, hence the call before every
    // use.
    if (size_ != nullptr) FT_Activate_Size(size_);
}

hb_font_t* FontFace::shapingFont() {
    activateSize();
    // Created on the first call; a failed creation leaves null and is retried on the next call.
    if (shapingFont_ == nullptr && face != nullptr) {
        // The face was made from memory, so HarfBuzz reads its tables from the same bytes.
        shapingFont_ = hb_ft_font_create(face, nullptr);
        // The same flags as rasterising, so shaping measures the glyphs that are later drawn.
        if (shapingFont_ != nullptr) hb_ft_font_set_load_flags(shapingFont_, glyphLoadFlags());
    }
    return shapingFont_;
}

bool FontFace::hasGlyph(char32_t codePoint) const {
    // Glyph index 0 is the missing glyph; the lookup does not depend on the size, so no activation
    // is needed.
    return face != nullptr && FT_Get_Char_Index(face, static_cast<FT_ULong>(codePoint)) != 0;
}

FontFileBytes::~FontFileBytes() {
    // munmap takes a non-const pointer, hence the cast.
    if (bytes != nullptr) munmap(const_cast<unsigned char*>(bytes), size);
}

FontBytes readFontBytes(const std::string& path) {
    static std::unordered_map<std::string, std::weak_ptr<const FontFileBytes>> cache;
    if (auto it = cache.find(path); it != cache.end()) {
        if (FontBytes alive = it->second.lock()) return alive;
    }
    const int fd = open(core::util::pathFromUtf8(path).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat info {};
    void* mapped = MAP_FAILED;
    // Directories, empty files and files over the int32 range are rejected before mapping.
    if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0 &&
        info.st_size <= std::numeric_limits<std::int32_t>::max()) {
        mapped = mmap(nullptr, static_cast<std::size_t>(info.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    }
    close(fd);  // the mapping keeps the file
    if (mapped == MAP_FAILED) return nullptr;
    auto bytes = std::make_shared<FontFileBytes>();
    bytes->bytes = static_cast<const unsigned char*>(mapped);
    bytes->size = static_cast<std::size_t>(info.st_size);
    for (auto it = cache.begin(); it != cache.end();) {
        it = it->second.expired() ? cache.erase(it) : std::next(it);
    }
    cache[path] = bytes;
    return bytes;
}

std::unique_ptr<FontFace> loadFontFace(const FontFile& file, float size) {
    FT_Library library = freetype();
    // The negated comparison also rejects NaN.
    if (library == nullptr || file.empty() || !(size > 0.0f) || !std::isfinite(size)) return nullptr;
    std::shared_ptr<SharedFtFace> shared = sharedFace(library, file);
    if (!shared) return nullptr;

    auto font = std::make_unique<FontFace>();
    font->file = file;
    font->path = file.path;
    font->fileBytes = shared->bytes;
    font->requestedSize = size;
    font->shared_ = shared;
    // Returning here destroys font, whose destructor frees size_ if FT_New_Size made one.
    if (FT_New_Size(shared->face, &font->size_) != 0 || FT_Activate_Size(font->size_) != 0) return nullptr;
    font->face = shared->face;
    FT_Face face = font->face;
    font->isColor = pathNamesEmojiFont(file.path) || FT_HAS_COLOR(face);

    // Scale so that ascender − descender, not the em, equals the requested size.
    float k = 1.0f;
    const int extent = face->ascender - face->descender;
    // With 1000 units per em, ascender 1069 and descender −293, the extent is 1362 and k ≈ 0.734,
    // so a size of 20 asks FreeType for about 14.7 pixels per em.
    if (face->units_per_EM != 0 && extent != 0) k = static_cast<float>(face->units_per_EM) / static_cast<float>(extent);
    const float d = std::max(1.0f, k * size);

    float strike = 0.0f;
    if (font->isColor) strike = selectNearestStrike(face, d);
    if (strike > 0.0f) {
        // For example, a size of 20 drawn from a 136-pixel strike gives a strikeScale of about
        // 0.147.
        font->strikeScale = size / strike;
    } else if (FT_Set_Char_Size(face, 0, static_cast<FT_F26Dot6>(std::lround(d * 64.0f)), 72, 72) != 0 &&
               FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(std::max(1L, std::lround(d)))) != 0) {
        // Reached only when both FT_Set_Char_Size (26.6 units at 72 dpi, so points equal pixels)
        // and FT_Set_Pixel_Sizes fail.
        return nullptr;
    }

    const FT_Size_Metrics* metrics = face->size != nullptr ? &face->size->metrics : nullptr;
    // All-zero metrics count as absent and fall through to the proportional guess.
    if (metrics != nullptr && (metrics->ascender != 0 || metrics->descender != 0 || metrics->height != 0)) {
        font->ascender = static_cast<float>(metrics->ascender) / 64.0f * font->strikeScale;
        font->descender = static_cast<float>(metrics->descender) / 64.0f * font->strikeScale;
        // The gap is the line height minus the ascender-to-descender extent: height 24, ascender
        // 18, descender −5 give 1.
        font->lineGap = static_cast<float>(metrics->height) / 64.0f * font->strikeScale -
                        (font->ascender - font->descender);
    } else {
        font->ascender = 0.8f * size;
        font->descender = -0.2f * size;
        font->lineGap = 0.0f;
    }
    return font;
}

}  // namespace core::render
