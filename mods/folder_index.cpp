#include "mods/folder_index.h"

#include <fstream>
#include <string>

#include "core/util/path_utf8.h"
#include "mods/install_error.h"

namespace plexo::mods {

StringSet read_folder_index(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw InstallError("无法读取文件夹索引：" + core::util::pathToUtf8(file), kInstallFailed);
    StringSet names;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) throw InstallError("文件夹索引包含空行", kInstallFailed);
        if (!names.insert(line).second) throw InstallError("文件夹索引包含重复项：" + line, kInstallFailed);
    }
    if (!in.eof()) throw InstallError("读取文件夹索引失败", kInstallFailed);
    if (names.empty()) throw InstallError("文件夹索引为空", kInstallFailed);
    return names;
}

}  // namespace plexo::mods
