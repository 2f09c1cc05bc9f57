#pragma once
// The list of installed mods that the mods page shows and every activation operation starts from.
// Nothing is cached: each call re-reads the store under the installed-mods lock.

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace plexo::mods {

struct InstalledMod {
    std::uint64_t id = 0;
    std::string name;                 // UTF-8, from mod.json "name"
    std::string txt;                  // UTF-8, from mod.json "txt" (the description)
    std::filesystem::path preview;    // mod.png / .jpg / .gif / .webp, or empty
    std::uint64_t size_bytes = 0;     // total size of the mod's folder
    bool enabled = false;
};

// One installed mod whose data cannot be used. The message reads
// "Mod <folder> 数据损坏：<path>：<detail>".
class InstalledModError : public std::runtime_error {
public:
    InstalledModError(std::string folder, const std::filesystem::path& path, std::string detail);

    const std::string& folder() const noexcept { return folder_; }
    const std::filesystem::path& path() const noexcept { return path_; }
    const std::string& detail() const noexcept { return detail_; }

private:
    std::string folder_;
    std::filesystem::path path_;
    std::string detail_;
};

// Every mod folder P/mods/mod/<digits> in load order (read_order over the ids ascending). Runs the
// legacy store upgrade first when P/mods/mod is not empty. A manifest without a size gains it here,
// once. `enabled` is is_enabled's answer. Throws "Mod 存储目录不安全", filesystem_error
// "无法读取 Mod 存储目录", InstalledModError for one broken mod, the legacy upgrade's errors and
// read_order's "无法读取 Mod 排序".
std::vector<InstalledMod> list_installed(const std::filesystem::path& root);

}  // namespace plexo::mods
