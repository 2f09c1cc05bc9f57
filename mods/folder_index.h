#pragma once
// data/folder_index.txt, delivered with the program: the names of the folders directly below the
// game's 0000 folder. Package inspection uses it to find the game folder in packages that lack 0000.
// Format: one name per line, LF or CR LF, no empty line (one final line end allowed), no duplicates,
// at least one name; names are compared byte for byte, without trimming.

#include <filesystem>

#include "mods/string_set.h"

namespace plexo::mods {

// Throws InstallError (code 4): "无法读取文件夹索引：<path>", "文件夹索引包含空行",
// "文件夹索引包含重复项：<name>", "读取文件夹索引失败", "文件夹索引为空".
StringSet read_folder_index(const std::filesystem::path& file);

// The folder index for the store in `data_dir`: data_dir/data/folder_index.txt when it is there (a
// portable program directory, where data/ sits beside the store), else the one delivered with the
// program (beside the executable or in <prefix>/share/plexo), else data_dir/data/folder_index.txt, so
// that the read fails naming the expected place.
std::filesystem::path folder_index_for(const std::filesystem::path& data_dir);

}  // namespace plexo::mods
