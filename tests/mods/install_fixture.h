#pragma once
// A program directory with a game user folder beside it, for tests of inspection, install and the
// legacy upgrade on real folders and real ZIP files.

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "mods/install_transaction.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tree_snapshot.h"
#include "tests/support/zip_builder.h"

namespace plexo::testing {

// The folder names delivered in data/folder_index.txt for these tests.
inline constexpr const char* kTestFolderIndex = "3a\n2d\nsound\n";

class InstallFixture {
public:
    // `base` holds P/ (the program directory) and G/ (game_user_dir with 0000) and packages in pkg/.
    explicit InstallFixture(const std::filesystem::path& base);

    const std::filesystem::path& program() const { return program_; }
    const std::filesystem::path& game() const { return game_; }
    std::filesystem::path game_0000() const { return game_ / "0000"; }
    std::filesystem::path store() const { return program_ / "mods"; }
    std::filesystem::path shared_root() const { return program_ / "mods/backup/files/0000"; }

    void game_file(const std::string& relative, const std::string& content) const;
    std::filesystem::path zip(const std::string& name, const std::vector<ZipEntryInput>& entries) const;

    plexo::mods::InstallResult install(const std::filesystem::path& package,
                                       const plexo::mods::InstallCompletion& completion = {}) const;

private:
    std::filesystem::path base_;
    std::filesystem::path program_;
    std::filesystem::path game_;
};

// "<code>:<message>" of an install, to compare both in one expectation.
std::string outcome(const plexo::mods::InstallResult& result);

// `size` pseudo-random bytes (the same for every call) that deflate cannot shrink, like the already
// compressed asset bundles of a real mod.
std::string incompressibleBytes(std::size_t size);

// Completion with a name entered by the user.
plexo::mods::InstallCompletion named(const std::string& name, const std::string& txt = "");

}  // namespace plexo::testing
