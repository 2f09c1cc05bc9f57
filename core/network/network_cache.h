#pragma once
// Names of cache files under the system temporary directory.

#include <filesystem>
#include <string_view>

namespace core::network {

// Folder of the temporary files of text fetches (they are deleted after reading).
inline constexpr std::string_view kNetworkCacheFolder = "vantix_test_network_cache";
// Folder of downloaded pictures, which stay until the image caches are cleared.
inline constexpr std::string_view kImageCacheFolder = "vantix_test_image_cache";

// <temporary directory>/<folder>/item_<FNV-1a 64 of key, decimal><extension>. An empty extension
// becomes ".cache" and a missing leading "." is added. The folder is created first. Empty when the
// temporary directory is unknown, the folder cannot be created, or the folder is not safe to use:
// not a real directory, owned by another user, or writable by group or others (the temporary
// directory is shared between users, and its cache files are trusted once downloaded).
std::filesystem::path cacheFilePath(std::string_view key, std::string_view extension, std::string_view folder);

}  // namespace core::network
