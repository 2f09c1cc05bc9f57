#include "core/render/font_resolution.h"

#include <fontconfig/fontconfig.h>

#include <array>
#include <filesystem>
#include <optional>
#include <system_error>
#include <unordered_map>
#include <utility>

#include "core/util/asset_path.h"
#include "core/util/data_folder.h"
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

bool fontconfigReady() {
    static const bool initialised = FcInit() == FcTrue;
    return initialised;
}

// The fonts a portable bundle carries (fonts/ beside the executable), in a configuration of their own
// so that fontconfig's matching of the system fonts never sees them. Null when there are none.
FcConfig* bundledFontConfig() {
    static FcConfig* const config = []() -> FcConfig* {
        const std::filesystem::path folder = core::util::findProgramFile("fonts");
        std::error_code ec;
        if (folder.empty() || !std::filesystem::is_directory(folder, ec)) return nullptr;
        FcConfig* made = FcConfigCreate();
        if (made == nullptr) return nullptr;
        if (FcConfigAppFontAddDir(made, reinterpret_cast<const FcChar8*>(folder.c_str())) != FcTrue) {
            FcConfigDestroy(made);
            return nullptr;
        }
        return made;
    }();
    return config;
}

FontFile fileOfPattern(FcPattern* font) {
    FontFile file;
    FcChar8* path = nullptr;
    int index = 0;
    if (FcPatternGetString(font, FC_FILE, 0, &path) == FcResultMatch && path != nullptr) {
        file.path = reinterpret_cast<const char*>(path);
        if (FcPatternGetInteger(font, FC_INDEX, 0, &index) == FcResultMatch && index >= 0) {
            // Variable-font named instances carry the instance in the upper 16 bits.
            file.faceIndex = index & 0xffff;
        }
    }
    return file;
}

bool patternHas(FcPattern* font, char32_t codePoint) {
    FcCharSet* charset = nullptr;
    return FcPatternGetCharSet(font, FC_CHARSET, 0, &charset) == FcResultMatch && charset != nullptr &&
           FcCharSetHasChar(charset, static_cast<FcChar32>(codePoint)) == FcTrue;
}

struct Match {
    FontFile file;
    bool hasSample = false;
};

// fontconfig's best match for `pattern` in `config` (null: the system's). Best is not good: with no
// face of that family some other face is the answer, so whether it holds `sample` is told apart.
Match matchIn(FcConfig* config, const char* pattern, char32_t sample) {
    Match result;
    FcPattern* pat = FcNameParse(reinterpret_cast<const FcChar8*>(pattern));
    if (pat == nullptr) return result;
    FcConfigSubstitute(config, pat, FcMatchPattern);
    FcDefaultSubstitute(pat);
    FcResult outcome = FcResultNoMatch;
    FcPattern* match = FcFontMatch(config, pat, &outcome);
    if (match != nullptr) {
        result.file = fileOfPattern(match);
        result.hasSample = patternHas(match, sample);
        FcPatternDestroy(match);
    }
    FcPatternDestroy(pat);
    if (!result.file.empty() && !fileExists(result.file.path)) return {};
    return result;
}

// The first bundled face that holds `sample`, the best match for `pattern` first.
FontFile bundledFontFile(const char* pattern, char32_t sample) {
    FcConfig* config = bundledFontConfig();
    if (config == nullptr) return {};
    if (Match best = matchIn(config, pattern, sample); best.hasSample) return best.file;
    FcFontSet* fonts = FcConfigGetFonts(config, FcSetApplication);
    for (int i = 0; fonts != nullptr && i < fonts->nfont; ++i) {
        if (patternHas(fonts->fonts[i], sample)) return fileOfPattern(fonts->fonts[i]);
    }
    return {};
}

// The system's face for `pattern` when it holds `sample`, else the bundle's, else whatever the
// system offered: a desktop with fonts of its own keeps them, and the bundle fills only the gaps.
FontFile findFont(const char* pattern, char32_t sample) {
    Match system = fontconfigReady() ? matchIn(nullptr, pattern, sample) : Match{};
    if (system.hasSample) return system.file;
    if (FontFile bundled = bundledFontFile(pattern, sample); !bundled.empty()) return bundled;
    return system.file;
}

// The character set fontconfig recorded for `file`, or null when it does not index that file. Read
// from its cache, so no font file is opened.
FcCharSet* indexedCharSet(const FontFile& file) {
    if (!fontconfigReady()) return nullptr;
    const std::pair<FcConfig*, FcSetName> sets[] = {{nullptr, FcSetSystem}, {bundledFontConfig(), FcSetApplication}};
    for (const auto& [config, setName] : sets) {
        if (setName == FcSetApplication && config == nullptr) continue;
        FcFontSet* fonts = FcConfigGetFonts(config, setName);
        for (int i = 0; fonts != nullptr && i < fonts->nfont; ++i) {
            if (fileOfPattern(fonts->fonts[i]) != file) continue;
            FcCharSet* charset = nullptr;
            if (FcPatternGetCharSet(fonts->fonts[i], FC_CHARSET, 0, &charset) == FcResultMatch && charset != nullptr) {
                return FcCharSetCopy(charset);
            }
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

char32_t sampleCodePoint(SystemFont font) {
    switch (font) {
        case SystemFont::ChineseSans: return U'\u4E2D';  // 中
        // 👍, which the program's texts use; monochrome faces such as DejaVu Sans hold the smileys.
        case SystemFont::ColorEmoji: return U'\U0001F44D';
        case SystemFont::Symbols: return U'\u2304';  // ⌄, the arrow of a closed select
        case SystemFont::Icons: return U'\uF078';    // FontAwesome's chevron-down
        case SystemFont::Monospace: return U'M';
    }
    return U'?';
}

FontFile systemFontFile(SystemFont font) {
    static std::array<std::optional<FontFile>, 5> cache;
    auto& slot = cache[static_cast<std::size_t>(font)];
    if (!slot) {
        const char* pattern = "";
        switch (font) {
            case SystemFont::ChineseSans: pattern = "sans-serif:lang=zh-cn"; break;
            case SystemFont::ColorEmoji: pattern = "emoji:color=true"; break;
            case SystemFont::Symbols: pattern = "DejaVu Sans"; break;
            case SystemFont::Icons: pattern = "FontAwesome"; break;
            case SystemFont::Monospace: pattern = "monospace"; break;
        }
        slot = findFont(pattern, sampleCodePoint(font));
    }
    return *slot;
}

bool fontFileHas(const FontFile& file, char32_t codePoint) {
    if (file.empty() || !fileExists(file.path)) return false;
    int count = 0;
    FcPattern* face = FcFreeTypeQuery(reinterpret_cast<const FcChar8*>(file.path.c_str()), file.faceIndex, nullptr, &count);
    if (face == nullptr) return false;
    const bool has = patternHas(face, codePoint);
    FcPatternDestroy(face);
    return has;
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
