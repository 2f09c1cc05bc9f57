#pragma once
// Which font file a family name means. The program's own asset fonts come first (a user can drop
// them into assets/ and the look changes without a rebuild); without them the system fonts found
// through fontconfig stand in: the Chinese sans face for text, FontAwesome for icons, the colour
// emoji font, DejaVu Sans for symbols. Where the system has no such face, the fonts a portable
// bundle carries (fonts/ beside the executable) fill the gap; a system face always wins over them.
//
// Everything here runs on the UI thread.

#include <string>
#include <string_view>

namespace core::render {

// A font file and the face inside it. Collections (.ttc) hold several faces; the Chinese face of
// Noto Sans CJK is not face 0, so the index travels with the path everywhere.
struct FontFile {
    std::string path;  // UTF-8; empty when nothing was found
    int faceIndex = 0;

    bool empty() const { return path.empty(); }
    bool operator==(const FontFile&) const = default;
};

// Identity of a font file in cache keys: the path, with ":<index>" appended for faces other than 0.
std::string fontFileKey(const FontFile& file);

// System fonts found through fontconfig, each looked up once per process.
enum class SystemFont {
    ChineseSans,  // sans-serif:lang=zh-cn (Noto Sans CJK SC)
    ColorEmoji,   // emoji:color=true (Noto Color Emoji)
    Symbols,      // DejaVu Sans
    Icons,        // FontAwesome
    Monospace,    // monospace
};

// A character the face must hold to serve its purpose (中 for the Chinese face, a chevron for the
// icons): fontconfig's best match is some face even when none of that kind is installed.
char32_t sampleCodePoint(SystemFont font);

// The system's face when it holds the sample character, else a face of the bundle that holds it,
// else the system's best match as it is (possibly empty).
FontFile systemFontFile(SystemFont font);

// Whether the face has a glyph for `codePoint`, read from the file itself. False when it cannot be read.
bool fontFileHas(const FontFile& file, char32_t codePoint);

// Asset file names of the program's own fonts.
inline constexpr std::string_view kTextFontAsset = "JingNanJunJunTi-JinNanJunJunTi-Bold-2.ttf";
inline constexpr std::string_view kIconFontAsset = "Font Awesome 7 Free-Solid-900.otf";
inline constexpr std::string_view kTitleFontAsset = "YouSheBiaoTiHei-2.ttf";

// Replaces the two override file names (empty = the default, also before the first call). The
// application hands its settings down through this at start.
void setFontOverrides(std::string textFontPath, std::string iconFontPath);

// The text font: the override resolved as an asset path when set, else the text font asset when
// present, else the Chinese sans system face.
FontFile textFontFile();
// The icon font: the override when set, else the icon font asset when present, else FontAwesome.
FontFile iconFontFile();

// The font file for a family name. Names are compared exactly (case-sensitive):
//   a name containing "."                      → that file, looked up as an asset path
//   "YouSheBiaoTiHei", "YouShe"                → the title font asset (the text font when absent)
//   "Title", "PingFang", "PingFang SC"         → the text font
//   "FontAwesome", "Font Awesome",
//   "Font Awesome 7 Free", "Icon"              → the icon font
//   "monospace", "Mono", "Cascadia Mono",
//   "Cascadia Code"                            → the monospace system face (when there is one)
//   "Microsoft YaHei", "YaHei", "SimHei"       → the Chinese sans system face
//   "Segoe UI Emoji", "Emoji"                  → the colour emoji system face
//   anything else, including ""                → the text font
// Results are cached per name until the overrides change.
FontFile resolveFontFamily(std::string_view name);

// False only when fontconfig's index of the system fonts says `file` has no glyph for `codePoint`:
// a fallback face need not be opened (the colour emoji font alone costs a megabyte of tables) to
// learn that. Files fontconfig does not index (assets, overrides) may have anything.
bool fontFileMayHave(const FontFile& file, char32_t codePoint);

// The path of an asset file: the first existing one of the usual asset locations (the current
// folder, its assets/, the executable's folder and its assets/), else `path` unchanged.
std::string resolveFontAssetPath(const std::string& path);

}  // namespace core::render
