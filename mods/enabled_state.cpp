#include "mods/enabled_state.h"

#include <stdexcept>
#include <string_view>
#include <system_error>

#include "core/util/ascii.h"
#include "mods/durable_write.h"
#include "mods/file_kind.h"
#include "mods/store_layout.h"

namespace plexo::mods {

namespace fs = std::filesystem;

namespace {

}  // namespace

void ensure_safe_dir(const fs::path& path, const std::string& message) {
    std::error_code ec;
    FileKind kind = file_kind(path, ec);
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
        if (!core::util::asciiAllDigits(name)) continue;
        std::error_code kind_ec;
        if (file_kind(it->path(), kind_ec) != FileKind::Regular || kind_ec)
            throw std::runtime_error("Mod 启用状态文件不安全");
        ids.push_back(std::stoull(name));  // beyond 64 bits: std::out_of_range
    }
    if (ec) throw fs::filesystem_error("无法读取 Mod 启用状态", folder, ec);
    return ids;
}

bool is_enabled(const fs::path& root, std::uint64_t id) {
    std::error_code ec;
    return file_kind(StoreLayout{root}.enabled_marker(id), ec) == FileKind::Regular && !ec;
}

void write_enabled(const fs::path& root, std::uint64_t id) {
    const StoreLayout layout{root};
    ensure_safe_dir(layout.mods_root(), "mods 目录不安全");
    ensure_safe_dir(layout.enabled_root(), "启用状态目录不安全");

    const fs::path marker = layout.enabled_marker(id);
    std::error_code ec;
    if (file_kind(marker, ec) != FileKind::Missing || ec) throw std::runtime_error("Mod 启用状态路径不安全");

    if (write_and_rename(temporary_sibling(marker), marker, std::to_string(id) + "\n") != WriteStatus::Ok)
        throw std::runtime_error("无法保存 Mod 启用状态");
}

bool clear_enabled(const fs::path& root, std::uint64_t id) {
    const StoreLayout layout{root};
    const fs::path marker = layout.enabled_marker(id);
    std::error_code ec;
    if (file_kind(marker, ec) != FileKind::Regular || ec) return false;
    if (!fs::remove(marker, ec) || ec) return false;
    sync_directory_quietly(layout.enabled_root());
    return true;
}

}  // namespace plexo::mods
