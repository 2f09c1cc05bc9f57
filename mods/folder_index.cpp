/*
 * Reads the folder-name list into a set, refusing any line that breaks the format, and picks which
 * copy of the list to read.
 */
#include "mods/folder_index.h"

#include <fstream>
#include <string>

#include "core/util/data_folder.h"
#include "core/util/path_utf8.h"
#include "mods/install_error.h"

namespace plexo::mods {

namespace fs = std::filesystem;

StringSet read_folder_index(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw InstallError("无法读取文件夹索引：" + core::util::pathToUtf8(file), kInstallFailed);
    StringSet names;
    std::string line;
    while (std::getline(in, line)) {
        // getline drops the LF but keeps a CR, so "a\r\n" and "a\n" both give "a".
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) throw InstallError("文件夹索引包含空行", kInstallFailed);
        if (!names.insert(line).second) throw InstallError("文件夹索引包含重复项：" + line, kInstallFailed);
    }
    // The loop also stops on a read error; only reaching end of file counts as a full read.
    if (!in.eof()) throw InstallError("读取文件夹索引失败", kInstallFailed);
    if (names.empty()) throw InstallError("文件夹索引为空", kInstallFailed);
    return names;
}

fs::path folder_index_for(const fs::path& data_dir) {
    const fs::path beside_store = data_dir / "data" / "folder_index.txt";
    std::error_code ec;
    // symlink_status does not follow, so anything at the path, even a link, is chosen. A lookup
    // error counts as absent.
    if (fs::exists(fs::symlink_status(beside_store, ec))) return beside_store;
    const fs::path delivered = core::util::findProgramFile(fs::path("data") / "folder_index.txt");
    return delivered.empty() ? beside_store : delivered;
}

}  // namespace plexo::mods
