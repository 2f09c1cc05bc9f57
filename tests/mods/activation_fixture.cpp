/*
 * Builds a throwaway program directory and fake game folder in one temporary folder, and installs
 * mods into them through the real installer from numbered folder packages. The other helpers read,
 * snapshot or probe the game's 0000 folder and the store's order and marker files.
 */
#include "tests/mods/activation_fixture.h"

#include <fstream>
#include <stdexcept>

#include "mods/install_transaction.h"

namespace plexo::testing {

namespace fs = std::filesystem;
using namespace plexo::mods;

// Both paths are built from dir_, which the header declares first, so it is constructed before
// them.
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

TreeSnapshot ActivationFixture::snapshot_markers() const {
    return snapshotTree(program_dir_ / "mods/enabled", TreeDetail::ContentAndAccess);
}

// The package counter makes each folder and mod name distinct: the second call with the default
// name writes package-2 with the name mod2. A failed install throws with the installer's message.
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
