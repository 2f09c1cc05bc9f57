/*
 * Sets up the folders the install tests run against and wraps the calls they make. Under one base
 * folder it creates a program folder with its folder index, a game folder with its 0000 subfolder,
 * and a pkg folder for the zips the tests write. install hands the package, game folder and
 * program folder to install_package. Free helpers format results, make random data and build
 * completions.
 */
#include "tests/mods/install_fixture.h"

#include <algorithm>
#include <cstring>
#include <random>

namespace plexo::testing {

namespace fs = std::filesystem;

InstallFixture::InstallFixture(const fs::path& base) : base_(base), program_(base / "P"), game_(base / "G") {
    fs::create_directories(program_ / "data");
    fs::create_directories(game_ / "0000");
    // A fresh store always starts with the test folder index.
    writeFile(program_ / "data/folder_index.txt", kTestFolderIndex);
}

void InstallFixture::game_file(const std::string& relative, const std::string& content) const {
    writeFile(game_0000() / relative, content);
}

fs::path InstallFixture::zip(const std::string& name, const std::vector<ZipEntryInput>& entries) const {
    const fs::path file = base_ / "pkg" / name;
    writeZip(file, entries);
    return file;
}

plexo::mods::InstallResult InstallFixture::install(const fs::path& package,
                                                   const plexo::mods::InstallCompletion& completion) const {
    // The completion is passed through as given.
    return plexo::mods::install_package(package, game_, program_, completion);
}

// For example, code 0 with message "安装成功" gives "0:安装成功", the form the tests compare against.
std::string outcome(const plexo::mods::InstallResult& result) {
    return std::to_string(result.code) + ":" + result.message;
}

std::string incompressibleBytes(std::size_t size) {
    // The fixed seed gives the same bytes on every run, so sizes and outcomes repeat.
    std::mt19937_64 rng(1449850);
    std::string out(size, '\0');
    for (std::size_t at = 0; at < size; at += 8) {
        const std::uint64_t word = rng();
        // The last word is cut to the bytes still needed; for size 10, the second word copies only
        // 2 bytes.
        std::memcpy(out.data() + at, &word, std::min<std::size_t>(8, size - at));
    }
    return out;
}

plexo::mods::InstallCompletion named(const std::string& name, const std::string& txt) {
    plexo::mods::InstallCompletion completion;
    // The completion is marked as provided and as carrying a name.
    completion.provided = true;
    completion.has_name = true;
    completion.name = name;
    completion.txt = txt;
    return completion;
}

}  // namespace plexo::testing
