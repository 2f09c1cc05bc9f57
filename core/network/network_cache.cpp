#include "core/network/network_cache.h"

#include "core/util/hash.h"
#include "core/util/path_utf8.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <system_error>

namespace core::network {
namespace {

// The folder lives in a directory every user can write to. Another user who created it first
// could swap a downloaded file between its rename and the moment it is read, so only a real
// directory of our own that nobody else may write to is used.
bool isPrivateDirectory(const std::filesystem::path& folder) {
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0) return false;
    return S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace

std::filesystem::path cacheFilePath(std::string_view key, std::string_view extension, std::string_view folder) {
    std::error_code ec;
    const std::filesystem::path temp = std::filesystem::temp_directory_path(ec);
    if (ec || temp.empty()) return {};
    const std::filesystem::path dir = temp / core::util::pathFromUtf8(folder);
    std::filesystem::create_directories(dir, ec);
    if (ec || !isPrivateDirectory(dir)) return {};

    std::string name = "item_" + std::to_string(core::util::fnv1a64(key));
    if (extension.empty()) {
        name += ".cache";
    } else {
        if (!extension.starts_with('.')) name += '.';
        name += extension;
    }
    return dir / core::util::pathFromUtf8(name);
}

}  // namespace core::network
