/*
 * Builds the folders the Steam scan searches from an environment snapshot.
 * current_scan_environment reads HOME, XDG_DATA_HOME and /proc/self/mounts once, and
 * scan_roots_for depends only on that struct. Drive roots come user folders first, then real mount
 * points, each added once through add_unique.
 */
#include "game/scan_roots.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace plexo::game {

namespace fs = std::filesystem;

namespace {

// Kernel and container file systems that never hold a Steam library. Container overlays are skipped
// too: the home folder and the real disks below them are searched on their own.
bool is_pseudo_file_system(std::string_view type) {
    static constexpr std::array<std::string_view, 28> kPseudo{
        "proc",      "sysfs",      "tmpfs",       "devtmpfs",  "devpts",    "securityfs", "debugfs",
        "tracefs",   "pstore",     "bpf",         "mqueue",    "hugetlbfs", "configfs",   "fusectl",
        "autofs",    "binfmt_misc", "efivarfs",   "rpc_pipefs", "nsfs",     "ramfs",      "selinuxfs",
        "overlay",   "squashfs",   "nfsd",        "fuse.portal", "fuse.gvfsd-fuse", "fuse.lxcfs", "cgroup",
    };
    // Covers cgroup2 and any other type with that prefix before the exact-name lookup.
    if (type.starts_with("cgroup")) return true;
    return std::find(kPseudo.begin(), kPseudo.end(), type) != kPseudo.end();
}

// /proc/self/mounts writes blanks, tabs, newlines and backslashes in paths as \NNN octal escapes.
std::string decode_octal_escapes(std::string_view field) {
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        // "\040" gives 0*64 + 4*8 + 0 = 32, a blank; a backslash not followed by three octal
        // digits is copied as it is.
        if (field[i] == '\\' && i + 3 < field.size()) {
            const std::string_view digits = field.substr(i + 1, 3);
            if (std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '7'; })) {
                out += static_cast<char>((digits[0] - '0') * 64 + (digits[1] - '0') * 8 + (digits[2] - '0'));
                i += 3;
                continue;
            }
        }
        out += field[i];
    }
    return out;
}

void add_unique(std::vector<fs::path>& roots, const fs::path& root) {
    if (root.empty()) return;
    const fs::path normal = root.lexically_normal();
    // lexically_normal keeps a trailing slash as an empty filename ("/mnt/data/"), so its parent
    // "/mnt/data" is taken instead; the root "/" stays as it is.
    const fs::path clean = normal.has_filename() || normal == normal.root_path() ? normal : normal.parent_path();
    // Paths are compared as text, so one folder reached by two spellings, such as through a link,
    // is listed twice.
    if (std::find(roots.begin(), roots.end(), clean) == roots.end()) roots.push_back(clean);
}

}  // namespace

std::vector<fs::path> real_mount_points(std::string_view mounts) {
    std::vector<fs::path> points;
    std::istringstream in{std::string(mounts)};
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string device, point, type;
        // The fields are device, mount point and type; a line with fewer is skipped.
        if (!(fields >> device >> point >> type)) continue;
        if (is_pseudo_file_system(type)) continue;
        points.emplace_back(decode_octal_escapes(point));
    }
    return points;
}

ScanEnvironment current_scan_environment() {
    ScanEnvironment environment;
    // An empty HOME counts as unset and falls back to the password database.
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
        environment.home = home;
    } else if (const passwd* entry = ::getpwuid(::getuid()); entry != nullptr && entry->pw_dir != nullptr) {
        environment.home = entry->pw_dir;
    }
    if (const char* data = std::getenv("XDG_DATA_HOME"); data != nullptr && data[0] == '/') environment.xdg_data_home = data;
    std::ifstream in("/proc/self/mounts", std::ios::binary);
    std::ostringstream text;
    // An unreadable mounts file leaves the text empty, and only the home folders are then
    // searched.
    text << in.rdbuf();
    environment.mounts = text.str();
    return environment;
}

ScanRoots scan_roots_for(const ScanEnvironment& environment) {
    ScanRoots roots;
    const fs::path& home = environment.home;
    // XDG_DATA_HOME replaces ~/.local/share rather than adding to it.
    if (!environment.xdg_data_home.empty()) {
        add_unique(roots.drive_roots, environment.xdg_data_home);
    } else if (!home.empty()) {
        add_unique(roots.drive_roots, home / ".local/share");
    }
    if (!home.empty()) {
        add_unique(roots.drive_roots, home / ".var/app/com.valvesoftware.Steam/.local/share");
        add_unique(roots.drive_roots, home);
        // Without a home folder the list roots stay empty.
        roots.library_list_roots = {home / ".local/share/Steam", home / ".steam/root"};
    }
    for (const fs::path& point : real_mount_points(environment.mounts)) add_unique(roots.drive_roots, point);
    return roots;
}

}  // namespace plexo::game
