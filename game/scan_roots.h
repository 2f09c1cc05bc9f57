#pragma once
// The folders the Steam scan looks into. Linux has no drive letters, so the scan's "drive roots"
// are, in this order: the user's Steam data folders ($XDG_DATA_HOME or ~/.local/share, and the
// Flatpak Steam's ~/.var/app/com.valvesoftware.Steam/.local/share), the home folder, then every
// mounted file system that is not a pseudo file system — each once.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace plexo::game {

// What the roots are derived from; filled from the process by current_scan_environment().
struct ScanEnvironment {
    std::filesystem::path home;           // $HOME, else the password database's home folder
    std::filesystem::path xdg_data_home;  // $XDG_DATA_HOME when set and absolute, else empty
    std::string mounts;                   // the text of /proc/self/mounts
};

struct ScanRoots {
    // Searched for a direct child named steam or steamlibrary (any letter case).
    std::vector<std::filesystem::path> drive_roots;
    // Steam roots whose steamapps/libraryfolders.vdf is read besides those of every Steam root the
    // drive scan found: ~/.local/share/Steam and ~/.steam/root (a link, followed only to read the file).
    std::vector<std::filesystem::path> library_list_roots;
};

ScanEnvironment current_scan_environment();
ScanRoots scan_roots_for(const ScanEnvironment& environment);

// Mount points of the real file systems in a /proc/self/mounts text, in file order, with the octal
// escapes of the format (\040 for a blank) decoded.
std::vector<std::filesystem::path> real_mount_points(std::string_view mounts);

}  // namespace plexo::game
