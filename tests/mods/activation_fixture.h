#pragma once
// A program directory with a mod store and a fake game folder, both in a fresh temporary folder, for
// the activation tests. Mods are installed from folder packages that the test describes as
// "relative path → content" maps.

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

#include "tests/support/temp_dir.h"

namespace plexo::testing {

// game-relative path ("a/b.bytes") → content
using FileMap = std::map<std::string, std::string>;

// Every entry below a folder: files as "path" → content, folders as "path/" → "<dir>", links as
// "path" → "<link>"; with the permission bits and owner of each entry appended, so a comparison
// also catches a changed mode or owner.
std::map<std::string, std::string> snapshot_tree(const std::filesystem::path& folder);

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

    std::map<std::string, std::string> snapshot_game() const { return snapshot_tree(game_0000()); }
    std::string order_text() const;  // "" when there is no order.txt
    std::map<std::string, std::string> snapshot_markers() const;

private:
    TempDir dir_;
    std::filesystem::path program_dir_;
    std::filesystem::path game_dir_;
    int packages_ = 0;
};

}  // namespace plexo::testing
