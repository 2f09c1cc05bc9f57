#pragma once
// data/folder_index.txt, delivered beside the program: the names of the folders directly below the
// game's 0000 folder. Package inspection uses it to find the game folder in packages that lack 0000.
// Format: one name per line, LF or CR LF, no empty line (one final line end allowed), no duplicates,
// at least one name; names are compared byte for byte, without trimming.

#include <filesystem>

#include "mods/string_set.h"

namespace plexo::mods {

// Throws InstallError (code 4): "无法读取文件夹索引：<path>", "文件夹索引包含空行",
// "文件夹索引包含重复项：<name>", "读取文件夹索引失败", "文件夹索引为空".
StringSet read_folder_index(const std::filesystem::path& file);

}  // namespace plexo::mods
