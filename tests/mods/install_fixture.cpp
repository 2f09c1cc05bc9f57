#include "tests/mods/install_fixture.h"

namespace plexo::testing {

namespace fs = std::filesystem;

InstallFixture::InstallFixture(const fs::path& base) : base_(base), program_(base / "P"), game_(base / "G") {
    fs::create_directories(program_ / "data");
    fs::create_directories(game_ / "0000");
    writeFile(program_ / "data/folder_index.txt", kTestFolderIndex);
}

void InstallFixture::game_file(const std::string& relative, const std::string& content) const {
    writeFile(game_0000() / relative, content);
}

fs::path InstallFixture::zip(const std::string& name, const std::vector<ZipEntrySpec>& entries) const {
    const fs::path file = base_ / "pkg" / name;
    writeZip(file, entries);
    return file;
}

plexo::mods::InstallResult InstallFixture::install(const fs::path& package,
                                                   const plexo::mods::InstallCompletion& completion) const {
    return plexo::mods::install_package(package, game_, program_, completion);
}

std::map<std::string, std::string> tree(const fs::path& root) {
    std::map<std::string, std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        const std::string relative = it->path().lexically_relative(root).generic_string();
        const fs::file_status status = it->symlink_status();
        if (fs::is_symlink(status))
            out[relative] = "link:" + fs::read_symlink(it->path()).string();
        else if (fs::is_directory(status))
            out[relative] = "dir";
        else
            out[relative] = "file:" + readFile(it->path());
    }
    return out;
}

std::string tree_diff(const std::map<std::string, std::string>& before, const std::map<std::string, std::string>& after) {
    std::string out;
    for (const auto& [path, what] : before) {
        const auto it = after.find(path);
        if (it == after.end())
            out += "- " + path + "\n";
        else if (it->second != what)
            out += "~ " + path + "\n";
    }
    for (const auto& [path, what] : after)
        if (before.find(path) == before.end()) out += "+ " + path + "\n";
    return out;
}

plexo::mods::InstallCompletion named(const std::string& name, const std::string& txt) {
    plexo::mods::InstallCompletion completion;
    completion.provided = true;
    completion.has_name = true;
    completion.name = name;
    completion.txt = txt;
    return completion;
}

}  // namespace plexo::testing
