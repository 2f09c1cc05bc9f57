#include "mods/store_layout.h"

#include <charconv>
#include <limits>

#include "core/util/ascii.h"
#include "mods/install_error.h"

namespace plexo::mods {

namespace fs = std::filesystem;

namespace {

// The id a store entry name stands for: "<id>" and the names a killed install or uninstall leaves
// (".installing-<id>", ".uninstall-<id>", with `suffix` after each). False for other names.
bool id_of_entry(std::string_view name, std::string_view suffix, std::uint64_t& id) {
    if (!name.ends_with(suffix)) return false;
    name.remove_suffix(suffix.size());
    for (const std::string_view prefix : {".installing-", ".uninstall-"})
        if (name.starts_with(prefix)) name.remove_prefix(prefix.size());
    return parse_decimal_id(name, id);
}

// Largest ID named by the entries of `folder` (of any kind: a leftover of an id blocks it as much as
// its mod does). Returns false when the folder cannot be listed completely; a missing folder names none
// when `required` is false.
bool largest_id(const fs::path& folder, std::string_view suffix, bool required, std::uint64_t& largest) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return !required && ec == std::errc::no_such_file_or_directory;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        std::uint64_t id = 0;
        if (id_of_entry(it->path().filename().string(), suffix, id) && id > largest) largest = id;
    }
    return !ec;
}

}  // namespace

bool parse_decimal_id(std::string_view name, std::uint64_t& id) {
    if (!core::util::asciiAllDigits(name)) return false;
    const auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), id);
    return ec == std::errc() && end == name.data() + name.size();
}

std::uint64_t next_mod_id(const fs::path& mod_root, const fs::path& backup_root) {
    std::uint64_t largest = 0;
    const fs::path enabled_root = mod_root.parent_path() / "enabled";
    if (!largest_id(mod_root, "", true, largest) || !largest_id(backup_root, ".json", true, largest) ||
        !largest_id(backup_root / ".transactions", "", false, largest) ||
        !largest_id(enabled_root, "", false, largest) || largest == std::numeric_limits<std::uint64_t>::max())
        throw InstallError("无法确定下一个 Mod ID", kInstallFailed);
    return largest + 1;
}

}  // namespace plexo::mods
