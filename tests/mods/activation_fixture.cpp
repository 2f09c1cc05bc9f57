#include "tests/mods/activation_fixture.h"

#include <sys/stat.h>

#include <fstream>
#include <stdexcept>

#include "mods/install_transaction.h"

namespace plexo::testing {

namespace fs = std::filesystem;
using namespace plexo::mods;

std::map<std::string, std::string> snapshot_tree(const fs::path& folder) {
    std::map<std::string, std::string> tree;
    if (!fs::exists(folder)) return tree;
    for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
        const std::string rel = fs::relative(it->path(), folder).generic_string();
        struct ::stat st {};
        ::lstat(it->path().c_str(), &st);
        const std::string meta = " mode=" + std::to_string(st.st_mode & 07777) + " uid=" + std::to_string(st.st_uid);
        if (it->is_symlink()) {
            tree[rel] = "<link>";
        } else if (it->is_directory()) {
            tree[rel + "/"] = "<dir>" + meta;
        } else {
            tree[rel] = readFile(it->path()) + meta;
        }
    }
    return tree;
}

ActivationFixture::ActivationFixture()
    : program_dir_(dir_ / "P"), game_dir_(dir_ / "LocalData" / "user") {
    fs::create_directories(program_dir_ / "data");
    fs::create_directories(game_dir_ / "0000");
    writeFile(program_dir_ / "data/folder_index.txt", "a\nb\nc\nnew\n");
}

void ActivationFixture::game_file(const std::string& rel, const std::string& content) const {
    writeFile(game_0000() / rel, content);
}

std::string ActivationFixture::read_game(const std::string& rel) const { return readFile(game_0000() / rel); }

bool ActivationFixture::game_has(const std::string& rel) const {
    std::error_code ec;
    return fs::exists(fs::symlink_status(game_0000() / rel, ec));
}

std::string ActivationFixture::order_text() const {
    const fs::path file = program_dir_ / "mods/order.txt";
    return fs::exists(file) ? readFile(file) : std::string();
}

std::map<std::string, std::string> ActivationFixture::snapshot_markers() const {
    return snapshot_tree(program_dir_ / "mods/enabled");
}

std::uint64_t ActivationFixture::install(const FileMap& files, const std::string& name) {
    ++packages_;
    const fs::path package = dir_ / ("package-" + std::to_string(packages_));
    for (const auto& [rel, content] : files) writeFile(package / "0000" / rel, content);
    writeFile(package / "mod.json",
              "{\"name\": \"" + name + std::to_string(packages_) + "\", \"txt\": \"\"}");
    const InstallResult result = install_package(package, game_dir_, program_dir_, InstallCompletion{});
    if (!result.success) throw std::runtime_error("install failed: " + result.message);
    return result.id;
}

}  // namespace plexo::testing
