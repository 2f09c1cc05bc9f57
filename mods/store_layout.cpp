#include "mods/store_layout.h"

#include <charconv>
#include <limits>

#include "core/util/ascii.h"
#include "mods/install_error.h"

namespace plexo::mods {

namespace fs = std::filesystem;

namespace {

enum class EntryType { Directory, RegularJsonFile };

// Largest ID named by the entries of `folder` of the given type (following links, as the ID only has
// to avoid collisions). Returns false when the folder cannot be listed completely.
bool largest_id(const fs::path& folder, EntryType type, std::uint64_t& largest) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return false;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        std::error_code kind_ec;
        std::string name;
        if (type == EntryType::Directory) {
            if (!it->is_directory(kind_ec) || kind_ec) continue;
            name = it->path().filename().string();
        } else {
            if (!it->is_regular_file(kind_ec) || kind_ec || it->path().extension() != ".json") continue;
            name = it->path().stem().string();
        }
        std::uint64_t id = 0;
        if (parse_decimal_id(name, id) && id > largest) largest = id;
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
    if (!largest_id(mod_root, EntryType::Directory, largest) ||
        !largest_id(backup_root, EntryType::RegularJsonFile, largest) ||
        largest == std::numeric_limits<std::uint64_t>::max())
        throw InstallError("无法确定下一个 Mod ID", kInstallFailed);
    return largest + 1;
}

}  // namespace plexo::mods
