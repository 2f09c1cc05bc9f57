/*
 * Finds, in a package's entry list, the game folder the mod installs from, its single mod.json and
 * its image, skipping every entry below a folder named "backup" in any letter case. A "0000"
 * folder on a file's path fixes the root; without one, the root is the parent of any folder listed
 * in the folder index, and either way exactly one root must result. mod.json is read with a size
 * cap and parsed for name and txt; the image is picked by the order of kModImageNames.
 */
#include "mods/package_scan.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <set>
#include <vector>

#include "mods/folder_index.h"
#include "mods/install_error.h"
#include "mods/mod_info.h"
#include "mods/path_safety.h"

namespace plexo::mods {

namespace fs = std::filesystem;

namespace {

// Empty segments are kept: "a//b" gives "a", "", "b", and "" gives one empty segment, so the
// result is never empty and back() is valid.
std::vector<std::string_view> split(std::string_view path) {
    std::vector<std::string_view> segments;
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = path.find('/', start);
        segments.push_back(path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
        if (slash == std::string_view::npos) return segments;
        start = slash + 1;
    }
}

// The first `count` segments joined by '/'.
std::string prefix(const std::vector<std::string_view>& segments, std::size_t count) {
    // A count of 0 gives "", which stands for the package's top level as root.
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0) out += '/';
        out += segments[i];
    }
    return out;
}

std::string read_mod_json(const Package& package, const PackageEntry& entry) {
    std::string bytes;
    if (package.kind == PackageKind::Zip) {
        // The declared size is checked before reserve, so the reservation never exceeds the limit.
        if (entry.size > kMaxPackageModJsonBytes) throw InstallError("mod.json 文件过大", kInstallFailed);
        bytes.reserve(static_cast<std::size_t>(entry.size));
        const ZipReadOutcome outcome = package.zip->read(entry.index, entry.size, [&](std::string_view chunk) {
            bytes.append(chunk);
            return true;
        });
        if (outcome.status != ZipReadOutcome::Status::Ok)
            throw InstallError("ZIP 解压失败：" + outcome.error, kInstallFailed);
        return bytes;
    }
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(entry.source, ec);
    if (ec) throw fs::filesystem_error("无法读取文件大小", entry.source, ec);
    // The folder-package file is size-checked before reading, then again after, as noted below.
    if (size > kMaxPackageModJsonBytes) throw InstallError("mod.json 文件过大", kInstallFailed);
    std::ifstream in(entry.source, std::ios::binary);
    if (!in) throw InstallError("无法读取文件", kInstallFailed);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) throw InstallError("无法读取文件", kInstallFailed);
    // The file may have grown since its size was taken.
    if (bytes.size() > kMaxPackageModJsonBytes) throw InstallError("mod.json 文件过大", kInstallFailed);
    return bytes;
}

}  // namespace

bool is_ignored_entry(std::string_view path) {
    for (std::string_view segment : split(path))
        if (fold_case(segment) == "backup") return true;
    return false;
}

PackageScan scan_package(const Package& package, const fs::path& folder_index) {
    if (package.entries.empty()) throw InstallError("ZIP 中没有文件", kInstallFailed);

    // Pass 1: candidates for mod.json, the image and 0000 roots, over every entry not ignored.
    std::vector<const PackageEntry*> mod_jsons;
    std::vector<const PackageEntry*> images;
    std::set<std::string> roots;
    for (const PackageEntry& entry : package.entries) {
        // Folder entries are skipped, so only a file's path can name a 0000 root.
        if (entry.is_directory || is_ignored_entry(entry.path)) continue;
        const std::vector<std::string_view> segments = split(entry.path);
        const std::string_view last = segments.back();
        if (last == "mod.json") mod_jsons.push_back(&entry);
        if (std::find(kModImageNames.begin(), kModImageNames.end(), last) != kModImageNames.end())
            images.push_back(&entry);
        // The last segment is the file name and is never treated as a folder. Example:
        // "x/0000/data/a.bin" adds the root "x/0000".
        for (std::size_t i = 0; i + 1 < segments.size(); ++i)
            if (segments[i] == "0000") roots.insert(prefix(segments, i + 1));
    }
    // Two mod.json files are refused even when they sit at different depths.
    if (mod_jsons.size() > 1) throw InstallError("ZIP 中包含多个 mod.json", kInstallFailed);
    if (roots.size() > 1) throw InstallError("包含复数游戏目录", kInstallFailed);

    PackageScan scan;
    if (roots.size() == 1) {
        scan.root = *roots.begin();
        scan.root_is_0000 = true;
    } else {
        // Pass 2: without a 0000 folder, the game folder is the parent of any known data folder.
        const StringSet index = read_folder_index(folder_index);
        for (const PackageEntry& entry : package.entries) {
            if (is_ignored_entry(entry.path)) continue;
            const std::vector<std::string_view> segments = split(entry.path);
            // A file's own name is not tested against the index; a folder entry tests all its
            // segments. Example: with "data" indexed, "pkg/data/x" adds root "pkg" and "data/x"
            // adds root "".
            const std::size_t folders = entry.is_directory ? segments.size() : segments.size() - 1;
            for (std::size_t i = 0; i < folders; ++i)
                if (index.find(segments[i]) != index.end()) roots.insert(prefix(segments, i));
        }
        // This case gets its own code, separate from the other refusals.
        if (roots.empty()) throw InstallError("未找到游戏目录", kInstallNoGameFolder);
        if (roots.size() > 1) throw InstallError("包含复数游戏目录", kInstallFailed);
        scan.root = *roots.begin();
        scan.root_is_0000 = false;
    }

    if (!mod_jsons.empty()) {
        scan.mod_json = *mod_jsons.front();
        ModInfo info = parse_mod_info(read_mod_json(package, *scan.mod_json));
        scan.name = std::move(info.name);
        scan.txt = std::move(info.txt);
    }
    // The outer loop sets priority: the first name in kModImageNames that any entry has wins, and
    // among entries with that name the earliest in package order.
    for (std::string_view name : kModImageNames) {
        for (const PackageEntry* entry : images) {
            const std::size_t slash = entry->path.rfind('/');
            if (std::string_view(entry->path).substr(slash == std::string::npos ? 0 : slash + 1) == name) {
                scan.image = *entry;
                break;
            }
        }
        if (scan.image) break;
    }
    return scan;
}

}  // namespace plexo::mods
