/*
 * Checks the compiled-in application settings and how resolveAssetPath finds a file. Each asset
 * test moves into a fresh temporary folder through WorkingDirectory, so the working directory and
 * the program's own folder can be told apart. A file present in both is taken from the working
 * directory. One found only beside the executable comes back as an absolute path there. A name
 * under assets/plexo/ also matches the same file name directly inside assets/. An unknown or empty
 * name yields an empty string.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <thread>

#include "app/settings/app_settings.h"
#include "core/util/program_dir.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Runs a test body with another working directory and restores the old one afterwards.
class WorkingDirectory {
public:
    // The old directory is saved before the change, so the destructor restores it even when a
    // failed ASSERT leaves the test body early.
    explicit WorkingDirectory(const fs::path& dir) : previous_(fs::current_path()) { fs::current_path(dir); }
    ~WorkingDirectory() { fs::current_path(previous_); }

private:
    fs::path previous_;
};

TEST(AppSettings, CompiledInValues) {
    EXPECT_EQ(app::appTitle(), "plexo");
    EXPECT_EQ(app::appSettings().rootId, "plexo");
    EXPECT_EQ(app::appMinWidth(), 1440);
    EXPECT_EQ(app::appMinHeight(), 900);
    EXPECT_DOUBLE_EQ(app::appMaxFps(), 90.0);
    EXPECT_EQ(app::appTrayTooltip(), "plexo");  // empty tooltip falls back to the title
    const app::AppSettings* fromAnotherThread = nullptr;
    // Taking the address on a second thread shows the settings are one shared object, not a copy
    // per thread.
    std::thread other([&] { fromAnotherThread = &app::appSettings(); });
    other.join();
    EXPECT_EQ(fromAnotherThread, &app::appSettings()) << "one record for the whole process";
}

TEST(ResolveAssetPath, FindsTheLogoBesideTheExecutableFromAnotherWorkingDirectory) {
    plexo::testing::TempDir elsewhere;
    WorkingDirectory cwd(elsewhere.path());
    const std::string found = app::resolveAssetPath("assets/plexo/logo.png");
    ASSERT_FALSE(found.empty());
    EXPECT_EQ(fs::path(found), core::util::programDirectory() / "assets/plexo/logo.png");
    EXPECT_TRUE(fs::path(found).is_absolute());
}

TEST(ResolveAssetPath, AcceptsTheFileDirectlyInsideAssets) {
    plexo::testing::TempDir dir;
    plexo::testing::writeFile(dir / "assets/only-here.png", "x");
    WorkingDirectory cwd(dir.path());
    EXPECT_EQ(fs::path(app::resolveAssetPath("assets/plexo/only-here.png")), dir / "assets/only-here.png");
}

TEST(ResolveAssetPath, WorkingDirectoryComesFirstAndMissingIsEmpty) {
    plexo::testing::TempDir dir;
    plexo::testing::writeFile(dir / "assets/plexo/logo.png", "mine");
    WorkingDirectory cwd(dir.path());
    EXPECT_EQ(fs::path(app::resolveAssetPath("assets/plexo/logo.png")), dir / "assets/plexo/logo.png");
    EXPECT_EQ(app::resolveAssetPath("assets/plexo/nothing-like-this.png"), "");
    EXPECT_EQ(app::resolveAssetPath(""), "");
}

}  // namespace
