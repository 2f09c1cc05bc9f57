#include "core/render/font_resolution.h"

#include <fontconfig/fontconfig.h>

#include <array>
#include <filesystem>
#include <optional>
#include <system_error>
#include <unordered_map>

#include "core/util/asset_path.h"
#include "core/util/path_utf8.h"

namespace core::render {

namespace {

struct Overrides {
    std::string text;
    std::string icon;
};

Overrides& overrides() {
    static Overrides value;
    return value;
}

// Family name → file; dropped whenever the overrides change, because most names end at the text font.
std::unordered_map<std::string, FontFile>& familyCache() {
    static std::unordered_map<std::string, FontFile> cache;
    return cache;
}

std::optional<FontFile>& cachedTextFont() {
    static std::optional<FontFile> value;
    return value;
}

std::optional<FontFile>& cachedIconFont() {
    static std::optional<FontFile> value;
    return value;
}

bool fileExists(const std::string& path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(core::util::pathFromUtf8(path), ec);
}

// The asset when it exists somewhere, else nothing (unlike resolveFontAssetPath, which hands the
// name back unchanged so that loading it fails visibly).
std::optional<std::string> findAsset(std::string_view name) {
    std::string found = core::util::resolveAssetPath(std::string(name));
    if (found.empty() || !fileExists(found)) return std::nullopt;
    return found;
}

FontFile matchFontconfig(const char* pattern) {
    static const bool initialised = FcInit() == FcTrue;
    if (!initialised) return {};
    FcPattern* pat = FcNameParse(reinterpret_cast<const FcChar8*>(pattern));
    if (pat == nullptr) return {};
    FcConfigSubstitute(nullptr, pat, FcMatchPattern);
    FcDefaultSubstitute(pat);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(nullptr, pat, &result);
    FontFile file;
    if (match != nullptr) {
        FcChar8* path = nullptr;
        int index = 0;
        if (FcPatternGetString(match, FC_FILE, 0, &path) == FcResultMatch && path != nullptr) {
            file.path = reinterpret_cast<const char*>(path);
            if (FcPatternGetInteger(match, FC_INDEX, 0, &index) == FcResultMatch && index >= 0) {
                // Variable-font named instances carry the instance in the upper 16 bits.
                file.faceIndex = index & 0xffff;
            }
        }
        FcPatternDestroy(match);
    }
    FcPatternDestroy(pat);
    if (!file.empty() && !fileExists(file.path)) return {};
    return file;
}

// The character set fontconfig recorded for `file`, or null when it does not index that file. Read
// from its cache, so no font file is opened.
FcCharSet* indexedCharSet(const FontFile& file) {
    static const bool initialised = FcInit() == FcTrue;
    if (!initialised) return nullptr;
    FcFontSet* fonts = FcConfigGetFonts(nullptr, FcSetSystem);
    if (fonts == nullptr) return nullptr;
    for (int i = 0; i < fonts->nfont; ++i) {
        FcChar8* path = nullptr;
        int index = 0;
        if (FcPatternGetString(fonts->fonts[i], FC_FILE, 0, &path) != FcResultMatch || path == nullptr ||
            file.path != reinterpret_cast<const char*>(path)) {
            continue;
        }
        if (FcPatternGetInteger(fonts->fonts[i], FC_INDEX, 0, &index) != FcResultMatch || (index & 0xffff) != file.faceIndex) {
            continue;
        }
        FcCharSet* charset = nullptr;
        if (FcPatternGetCharSet(fonts->fonts[i], FC_CHARSET, 0, &charset) == FcResultMatch && charset != nullptr) {
            return FcCharSetCopy(charset);
        }
    }
    return nullptr;
}

FontFile assetOrOverride(const std::string& override, std::string_view asset, SystemFont fallback) {
    if (!override.empty()) return FontFile{resolveFontAssetPath(override), 0};
    if (auto found = findAsset(asset)) return FontFile{*found, 0};
    return systemFontFile(fallback);
}

bool isOneOf(std::string_view name, std::initializer_list<std::string_view> names) {
    for (std::string_view n : names) {
        if (name == n) return true;
    }
    return false;
}

FontFile resolveUncached(std::string_view name) {
    if (name.find('.') != std::string_view::npos) {
        return FontFile{resolveFontAssetPath(std::string(name)), 0};
    }
    if (isOneOf(name, {"YouSheBiaoTiHei", "YouShe"})) {
        // Without the title font asset the titles would vanish; the text font keeps them readable.
        if (auto found = findAsset(kTitleFontAsset)) return FontFile{*found, 0};
        return textFontFile();
    }
    if (isOneOf(name, {"Title", "PingFang", "PingFang SC"})) return textFontFile();
    if (isOneOf(name, {"FontAwesome", "Font Awesome", "Font Awesome 7 Free", "Icon"})) return iconFontFile();
    if (isOneOf(name, {"monospace", "Mono", "Cascadia Mono", "Cascadia Code"})) {
        FontFile mono = systemFontFile(SystemFont::Monospace);
        if (!mono.empty()) return mono;
    }
    if (isOneOf(name, {"Microsoft YaHei", "YaHei", "SimHei"})) return systemFontFile(SystemFont::ChineseSans);
    if (isOneOf(name, {"Segoe UI Emoji", "Emoji"})) return systemFontFile(SystemFont::ColorEmoji);
    return textFontFile();
}

}  // namespace

std::string fontFileKey(const FontFile& file) {
    if (file.faceIndex == 0) return file.path;
    return file.path + ":" + std::to_string(file.faceIndex);
}

FontFile systemFontFile(SystemFont font) {
    static std::array<std::optional<FontFile>, 5> cache;
    auto& slot = cache[static_cast<std::size_t>(font)];
    if (!slot) {
        switch (font) {
            case SystemFont::ChineseSans: slot = matchFontconfig("sans-serif:lang=zh-cn"); break;
            case SystemFont::ColorEmoji: slot = matchFontconfig("emoji:color=true"); break;
            case SystemFont::Symbols: slot = matchFontconfig("DejaVu Sans"); break;
            case SystemFont::Icons: slot = matchFontconfig("FontAwesome"); break;
            case SystemFont::Monospace: slot = matchFontconfig("monospace"); break;
        }
    }
    return *slot;
}

void setFontOverrides(std::string textFontPath, std::string iconFontPath) {
    overrides() = Overrides{std::move(textFontPath), std::move(iconFontPath)};
    familyCache().clear();
    cachedTextFont().reset();
    cachedIconFont().reset();
}

FontFile textFontFile() {
    auto& cached = cachedTextFont();
    if (!cached) cached = assetOrOverride(overrides().text, kTextFontAsset, SystemFont::ChineseSans);
    return *cached;
}

FontFile iconFontFile() {
    auto& cached = cachedIconFont();
    if (!cached) cached = assetOrOverride(overrides().icon, kIconFontAsset, SystemFont::Icons);
    return *cached;
}

FontFile resolveFontFamily(std::string_view name) {
    auto& cache = familyCache();
    const std::string key(name);
    if (auto it = cache.find(key); it != cache.end()) return it->second;
    FontFile file = resolveUncached(name);
    cache.emplace(key, file);
    return file;
}

std::string resolveFontAssetPath(const std::string& path) {
    if (auto found = findAsset(path)) return *found;
    return path;
}

bool fontFileMayHave(const FontFile& file, char32_t codePoint) {
    if (file.empty()) return false;
    // One lookup per file for the life of the process; the sets are fontconfig's own, copied.
    static auto& charsets = *new std::unordered_map<std::string, FcCharSet*>;
    const std::string key = fontFileKey(file);
    auto it = charsets.find(key);
    if (it == charsets.end()) it = charsets.emplace(key, indexedCharSet(file)).first;
    return it->second == nullptr || FcCharSetHasChar(it->second, static_cast<FcChar32>(codePoint)) == FcTrue;
}

}  // namespace core::render
