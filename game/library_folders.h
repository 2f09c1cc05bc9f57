#pragma once
// Steam's own list of its libraries, steamapps/libraryfolders.vdf under a Steam root. On Linux a
// library may live anywhere (a Steam Deck SD card is mounted at /run/media/<user>/<label>), so this
// list finds libraries that the scan of well-known folder names cannot.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace plexo::game {

// The library paths a libraryfolders.vdf text names, in file order: every "path" value inside a
// library block, and the values of numbered entries in the older flat format. A malformed text
// (unbalanced braces, an unterminated string, a key without value) gives an empty list.
std::vector<std::string> parse_library_folders(std::string_view vdf_text);

// parse_library_folders on a file, as absolute paths only; empty when the file is missing, unreadable,
// larger than 1 MiB or malformed.
std::vector<std::filesystem::path> read_library_folders(const std::filesystem::path& vdf_file);

}  // namespace plexo::game
