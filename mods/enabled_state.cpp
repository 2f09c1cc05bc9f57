/*
 * Keeps the enabled set as one marker file per mod. read_enabled lists the markers, is_enabled
 * probes one, write_enabled creates one through write_record, and remove_enabled and clear_enabled
 * delete one. Every check goes through file_kind, so a link or device at a marker or folder path
 * is refused, not followed. Folders are created one level at a time: the mods folder before the
 * enabled folder.
 */
#include "mods/enabled_state.h"

#include <stdexcept>
#include <string_view>
#include <system_error>

#include "core/util/ascii.h"
#include "core/util/path_utf8.h"
#include "mods/durable_write.h"
#include "mods/file_kind.h"
#include "mods/store_layout.h"

namespace plexo::mods {

namespace fs = std::filesystem;

void ensure_safe_dir(const fs::path& path, const std::string& message) {
    std::error_code ec;
    FileKind kind = file_kind(path, ec);
    // Only a clean ENOENT or ENOTDIR leads to creation; a lookup error never counts as missing.
    // The kind is looked up again after creating, so whatever now sits at the path is judged.
    if (!ec && kind == FileKind::Missing) {
        fs::create_directory(path, ec);
        if (ec) throw fs::filesystem_error(message, path, ec);
        kind = file_kind(path, ec);
    }
    if (ec || kind != FileKind::Directory) throw std::runtime_error(message);
}

std::vector<std::uint64_t> read_enabled(const fs::path& root) {
    const fs::path folder = StoreLayout{root}.enabled_root();
    std::error_code ec;
    const FileKind kind = file_kind(folder, ec);
    if (!ec && kind == FileKind::Missing) return {};
    if (ec || kind != FileKind::Directory) throw std::runtime_error("启用状态目录不安全");

    std::vector<std::uint64_t> ids;
    fs::directory_iterator it(folder, ec);
    if (ec) throw fs::filesystem_error("无法读取 Mod 启用状态", folder, ec);
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // Names that are not all ASCII digits, such as a leftover "<id>.tmp" from write_record,
        // are skipped rather than refused.
        if (!core::util::asciiAllDigits(name)) continue;
        std::error_code kind_ec;
        if (file_kind(it->path(), kind_ec) != FileKind::Regular || kind_ec)
            throw std::runtime_error("Mod 启用状态文件不安全");
        std::uint64_t id = 0;
        // A digit-only name can still be out of range, e.g. twenty nines, and that throws instead
        // of being skipped.
        if (!parse_decimal_id(name, id))
            throw std::runtime_error("Mod 启用状态文件名无效（超出 ID 范围）：" + core::util::pathToUtf8(it->path()));
        ids.push_back(id);
    }
    // Errors from increment land in the same ec and are reported here, after the listing.
    if (ec) throw fs::filesystem_error("无法读取 Mod 启用状态", folder, ec);
    return ids;
}

bool is_enabled(const fs::path& root, std::uint64_t id) {
    std::error_code ec;
    // A lookup error counts as not enabled.
    return file_kind(StoreLayout{root}.enabled_marker(id), ec) == FileKind::Regular && !ec;
}

void write_enabled(const fs::path& root, std::uint64_t id) {
    const StoreLayout layout{root};
    ensure_safe_dir(layout.mods_root(), "mods 目录不安全");
    ensure_safe_dir(layout.enabled_root(), "启用状态目录不安全");

    const fs::path marker = layout.enabled_marker(id);
    std::error_code ec;
    // Anything at the marker path, even a regular file, is refused, so enabling an enabled mod is
    // an error, not a no-op.
    if (file_kind(marker, ec) != FileKind::Missing || ec) throw std::runtime_error("Mod 启用状态路径不安全");

    // The default FolderSyncFailure::Ignored applies: once renamed, the marker counts even if the
    // folder sync fails.
    write_record(marker, std::to_string(id) + "\n", "无法保存 Mod 启用状态");
}

void remove_enabled(const fs::path& root, std::uint64_t id) {
    std::error_code ec;
    if (!clear_enabled(root, id, &ec))
        throw std::runtime_error("无法清除 Mod 启用状态：" + core::util::pathToUtf8(StoreLayout{root}.enabled_marker(id)) +
                                 "：" + ec.message());
}

bool clear_enabled(const fs::path& root, std::uint64_t id, std::error_code* error) {
    const StoreLayout layout{root};
    const fs::path marker = layout.enabled_marker(id);
    std::error_code ec;
    const auto failed = [&](std::error_code cause) {
        if (error != nullptr) *error = cause;
        return false;
    };
    const FileKind kind = file_kind(marker, ec);
    if (ec) return failed(ec);
    if (kind == FileKind::Missing) return failed(std::make_error_code(std::errc::no_such_file_or_directory));
    if (kind != FileKind::Regular) return failed(std::make_error_code(std::errc::invalid_argument));
    // remove returning false without an error means the file vanished after the lookup; that is
    // reported as not found.
    if (!fs::remove(marker, ec) || ec) return failed(ec ? ec : std::make_error_code(std::errc::no_such_file_or_directory));
    // The marker is already gone, so the folder sync is best effort.
    sync_directory_quietly(layout.enabled_root());
    return true;
}

}  // namespace plexo::mods
