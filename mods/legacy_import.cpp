/*
 * Finds and checks the legacy tool's unpacked mods. scan_legacy_mods lists the direct sub-folders
 * of the smod folder, sorts them and passes each to check_mod_folder. check_mod_folder walks a
 * folder recursively and enforces the file-kind, file-count and size limits. Any listing or check
 * failure goes through `ended`, which drops the collected folders and adds the message as a log
 * line. A cancel instead returns an empty scan, which also drops the log. legacy_smod_candidates
 * only builds the paths where such a folder may be and does not touch the disk.
 */
#include "mods/legacy_import.h"

#include <algorithm>

#include "core/util/path_utf8.h"
#include "mods/file_kind.h"

namespace plexo::mods {

namespace fs = std::filesystem;

namespace {

// A null flag means the scan cannot be cancelled.
bool cancelled(const std::atomic<bool>* cancel) { return cancel != nullptr && cancel->load(); }

// Takes the scan by value, so the skipped-entry lines already in its log are kept and the failure
// line follows them.
LegacyImportScan ended(LegacyImportScan scan, std::string message) {
    scan.folders.clear();
    scan.log.push_back(kLegacyImportFailedPrefix + message);
    scan.message = std::move(message);
    return scan;
}

// The checks of one mod folder; the message of the first failure, empty when it passes (or on cancel).
std::string check_mod_folder(const fs::path& folder, const std::atomic<bool>* cancel) {
    const std::string name = core::util::pathToUtf8(folder.filename());
    std::uint64_t files = 0;
    std::uint64_t bytes = 0;
    std::error_code ec;
    fs::recursive_directory_iterator it(folder, fs::directory_options::none, ec);
    // increment(ec) reports errors through ec instead of throwing. The loop stops on the first
    // error, and the check after the loop turns it into a message.
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (cancelled(cancel)) return {};
        std::error_code kind_ec;
        const FileKind kind = file_kind(it->path(), kind_ec);
        if (kind_ec || (kind != FileKind::Regular && kind != FileKind::Directory)) {
            return "Mod 目录中只允许普通文件和目录：" + name;
        }
        // Directories pass the kind check but count toward neither limit.
        if (kind != FileKind::Regular) continue;
        if (++files > kLegacyImportMaxFiles) return "Mod 目录文件数量过多：" + name;
        std::error_code size_ec;
        const std::uintmax_t size = fs::file_size(it->path(), size_ec);
        if (size_ec) return "无法读取 Mod 文件大小：" + name;
        // Compares the size with the room left instead of adding first, so the sum cannot
        // overflow. Example: with 20 GiB − 1 already counted, a 2-byte file fails.
        if (size > kLegacyImportMaxBytes - bytes) return "Mod 目录过大：" + name;
        bytes += size;
    }
    if (ec) return "无法遍历 Mod 目录：" + name + "：" + ec.message();
    return {};
}

}  // namespace

bool legal_legacy_name(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    // Bytes 0x80 and above pass, so UTF-8 names are accepted.
    return std::none_of(name.begin(), name.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7F;
    });
}

LegacyImportScan scan_legacy_mods(const fs::path& smod, const std::atomic<bool>* cancel) {
    LegacyImportScan scan;
    std::error_code ec;
    // A smod path that is missing, not a real directory or unreadable gives an empty scan with no
    // message: there is nothing to import.
    if (file_kind(smod, ec) != FileKind::Directory || ec) return scan;

    const std::string folder_text = core::util::pathToUtf8(smod);
    fs::directory_iterator it(smod, ec);
    if (ec) return ended(std::move(scan), "无法遍历老版本 Mod 目录：" + folder_text + "：" + ec.message());
    std::vector<fs::path> folders;
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        // Returning a fresh scan drops the log lines gathered so far as well as any folders.
        if (cancelled(cancel)) return {};
        std::error_code kind_ec;
        const FileKind kind = file_kind(it->path(), kind_ec);
        if (kind_ec) {
            scan.log.push_back("跳过无法读取的老版本 Mod 目录项：" + core::util::pathToUtf8(it->path()) + "：" +
                               kind_ec.message());
            continue;
        }
        // Plain files at the top of smod are ignored; only sub-folders count as mods.
        if (kind != FileKind::Directory) continue;
        const std::string name = core::util::pathToUtf8(it->path().filename());
        if (!legal_legacy_name(name)) return ended(std::move(scan), "老版本 Mod 目录包含非法名称：" + name);
        // The limit is checked before adding, so exactly 1000 folders pass and the 1001st ends the
        // scan.
        if (folders.size() >= kLegacyImportMaxFolders) {
            return ended(std::move(scan), "老版本 Mod 数量超过 1000 个，请分批迁移。");
        }
        folders.push_back(it->path());
    }
    if (ec) return ended(std::move(scan), "无法继续遍历老版本 Mod 目录：" + folder_text + "：" + ec.message());
    if (folders.empty()) return scan;

    // Sorting makes the order of the checks, and so which failure is reported, independent of the
    // listing order.
    std::sort(folders.begin(), folders.end());
    for (const fs::path& folder : folders) {
        std::string message = check_mod_folder(folder, cancel);
        // check_mod_folder returns empty both when a folder passes and when the scan is cancelled,
        // so the flag is checked again here to tell the two apart.
        if (cancelled(cancel)) return {};
        if (!message.empty()) return ended(std::move(scan), std::move(message));
    }
    // The folders are set only after every one has passed, so ok and a non-empty list always go
    // together.
    scan.folders = std::move(folders);
    scan.ok = true;
    return scan;
}

std::vector<fs::path> legacy_smod_candidates(const fs::path& wine_prefix, const std::vector<fs::path>& mount_points,
                                             const fs::path& home) {
    const fs::path tail = core::util::pathFromUtf8("Plexo工具箱/mod/smod");
    std::vector<fs::path> candidates;
    auto add = [&](const fs::path& base) {
        if (base.empty()) return;
        fs::path candidate = base / tail;
        // Duplicates are dropped and the first position is kept, for example when the home folder
        // is also given as a mount point.
        if (std::find(candidates.begin(), candidates.end(), candidate) == candidates.end()) {
            candidates.push_back(std::move(candidate));
        }
    };
    if (!wine_prefix.empty()) add(wine_prefix / "dosdevices" / "d:");
    for (const fs::path& mount : mount_points) add(mount);
    add(home);
    return candidates;
}

}  // namespace plexo::mods
