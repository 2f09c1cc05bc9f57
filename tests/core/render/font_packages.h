#pragma once
// Whether the Debian font packages the text tests draw with are installed, judged by their files and
// not by the font lookup under test: with the packages there, a lookup that finds nothing fails.

#include <filesystem>

namespace plexo::testing {

inline constexpr const char* kCjkFontPackageFile = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc";  // fonts-noto-cjk
inline constexpr const char* kEmojiFontPackageFile = "/usr/share/fonts/truetype/noto/NotoColorEmoji.ttf";  // fonts-noto-color-emoji
inline constexpr const char* kSymbolsFontPackageFile = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";  // fonts-dejavu-core

inline bool fontPackageInstalled(const char* file) {
    std::error_code ec;
    return std::filesystem::is_regular_file(file, ec);
}

}  // namespace plexo::testing
