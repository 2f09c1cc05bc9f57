#pragma once
// Shared set-up of the engine tests: a fake game folder and a mod folder in a fresh temporary
// directory, helpers to run a task and to look for leftover temporary files.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "mods/mod_replace/fault_injection.h"
#include "mods/mod_replace/replace_files.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tree_snapshot.h"

namespace mod_replace {
// Readable failures in gtest messages.
void PrintTo(const ReplaceFailure& failure, std::ostream* out);
}  // namespace mod_replace

namespace mod_replace_test {

namespace fs = std::filesystem;
using Paths = std::vector<fs::path>;
using plexo::testing::snapshotTree;

class ReplaceTest : public ::testing::Test {
protected:
    void TearDown() override { mod_replace::testing::set_fault_hook({}); }

    fs::path game() const { return dir_ / "game" / "0000"; }
    fs::path mod() const { return dir_ / "mod" / "0000"; }

    // Target "old <rel>" under the game folder and source "new <rel>" under the mod folder.
    void add_pair(const std::string& rel);

    static mod_replace::ReplaceResult run(const fs::path& target, const fs::path& source,
                                          std::optional<Paths> files, std::uint64_t max_parallel = 4);

    plexo::testing::TempDir dir_;
};

// Every ".modreplace." file below `root` (links are not followed).
Paths temp_files(const fs::path& root);

struct ::stat lstat_of(const fs::path& path);

std::string describe(const mod_replace::ReplaceResult& result);

}  // namespace mod_replace_test
