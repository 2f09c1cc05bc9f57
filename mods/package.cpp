/*
 * Opens a package by its kind and hands each entry write to the ZIP extractor or the folder
 * copier; the other two functions are small path and folder helpers.
 */
#include "mods/package.h"

#include "mods/install_error.h"
#include "mods/path_safety.h"

namespace plexo::mods {

namespace fs = std::filesystem;

Package open_package(const fs::path& source) {
    std::error_code ec;
    // is_directory follows links, and with the error code a path that cannot be checked counts as
    // not a folder and falls to the extension test.
    if (fs::is_directory(source, ec)) return open_folder_package(source);
    if (fold_case(source.extension().string()) != ".zip") throw InstallError("仅支持 ZIP 安装包", kInstallFailed);
    return open_zip_package(source);
}

std::string relative_to_root(std::string_view path, std::string_view root) {
    if (root.empty()) return std::string(path);
    // Example: path "a/b/c" with root "a/b" gives "c"; "a/bc" fails the '/' test and "a/b" itself
    // fails the length test, both giving "".
    if (path.size() > root.size() && path.substr(0, root.size()) == root && path[root.size()] == '/')
        return std::string(path.substr(root.size() + 1));
    return {};
}

void write_entry(const Package& package, const PackageEntry& entry, const fs::path& destination) {
    if (package.kind == PackageKind::Zip)
        extract_entry(package, entry, destination);
    else
        copy_entry(package, entry, destination);
}

void create_folders(const fs::path& folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) throw fs::filesystem_error("create_directories", folder, ec);
}

}  // namespace plexo::mods
