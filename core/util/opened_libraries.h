#pragma once
// The shared libraries the program opens itself when first needed (shared_library.h), rather than
// having the loader link them at start-up. The portable bundle carries each with its dependencies
// (scripts/bundle-dir reads the names from this file), and the diagnosis opens each to tell where it
// came from. The loaders open them by these names (mods/zip_archive.cpp spells libzip's out itself:
// keep the two the same).

#include <string_view>

namespace core::util {

inline constexpr const char* kCurlLibrary = "libcurl.so.4";      // HTTP(S): catalogue, downloads, updates
inline constexpr const char* kSvgLibrary = "librsvg-2.so.2";     // rasterising SVG pictures
inline constexpr const char* kXmlLibrary = "libxml2.so.2";       // checking an SVG before librsvg sees it
inline constexpr const char* kZipLibrary = "libzip.so.4";        // reading mod packages
inline constexpr const char* kCryptoLibrary = "libcrypto.so.3";  // SHA-256 of a downloaded update

struct OpenedLibrary {
    const char* soname;
    std::string_view use;  // what it is for, shown by the diagnosis (Chinese)
};

inline constexpr OpenedLibrary kOpenedLibraries[] = {
    {kCurlLibrary, "网络请求"},
    {kSvgLibrary, "SVG 图片"},
    {kXmlLibrary, "SVG 检查"},
    {kZipLibrary, "ZIP 安装包"},
    {kCryptoLibrary, "更新包校验"},
};

}  // namespace core::util
