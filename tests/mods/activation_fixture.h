#pragma once
// A program directory with a mod store and a fake game folder, both in a fresh temporary folder, for
// the activation tests. Mods are installed from folder packages that the test describes as
// "relative path → content" maps.

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

#include "tests/support/temp_dir.h"
#include "tests/support/tree_snapshot.h"

namespace plexo::testing {

// game-relative path ("a/b.bytes") → content
using FileMap = std::map<std::string, std::string>;

class ActivationFixture {
public:
    ActivationFixture();

    const std::filesystem::path& program_dir() const { return program_dir_; }
    const std::filesystem::path& game_dir() const { return game_dir_; }  // game_user_dir
    std::filesystem::path game_0000() const { return game_dir_ / "0000"; }

    // Writes a file of the unmodded game.
    void game_file(const std::string& rel, const std::string& content) const;
    std::string read_game(const std::string& rel) const;
    bool game_has(const std::string& rel) const;

    // Installs a mod whose package holds `files` below 0000 and a mod.json; returns its id.
    std::uint64_t install(const FileMap& files, const std::string& name = "mod");

    // With permission bits and owners, so a comparison also catches a changed mode or owner.
    TreeSnapshot snapshot_game() const { return snapshotTree(game_0000(), TreeDetail::ContentAndAccess); }
    std::string order_text() const;  // "" when there is no order.txt
    TreeSnapshot snapshot_markers() const;

private:
    TempDir dir_;
    std::filesystem::path program_dir_;
    std::filesystem::path game_dir_;
    int packages_ = 0;
};

}  // namespace plexo::testing
