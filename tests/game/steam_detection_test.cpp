/*
 * Tests locating the game's LocalData folder in Steam libraries. scan_steam_libraries looks for
 * library folders directly below drive roots and reads the libraryfolders.vdf lists under list
 * roots. validate_local_data checks a typed path, list_user_folders lists the user folders below
 * LocalData, and parse_library_folders extracts paths from the VDF text. scan_roots_for derives
 * the roots from home, XDG data home and a mount table. SteamTree builds fake drive trees in a
 * temporary folder with install(), so each test decides exactly which folders and links exist.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "game/library_folders.h"
#include "game/scan_roots.h"
#include "game/steam_detection.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace plexo::game;
using plexo::testing::TempDir;
using plexo::testing::writeFile;

constexpr const char* kGame = "Yu-Gi-Oh!  Master Duel";

// A temporary folder standing for several drive roots with Steam libraries in them.
class SteamTree : public ::testing::Test {
protected:
    // Creates <library>/steamapps/common/<game>/LocalData and returns the LocalData path.
    fs::path install(const fs::path& library, const char* steamapps = "steamapps", const char* common = "common",
                     const char* game = kGame, const char* local_data = "LocalData") {
        // Each level is a separate part, so tests can vary the spelling of any one of them.
        const fs::path path = library / steamapps / common / game / local_data;
        fs::create_directories(path);
        return path;
    }
    // Drive roots are searched one level down for library folders; list roots are where
    // libraryfolders.vdf lists are read.
    std::vector<GameLocationCandidate> scan(std::vector<fs::path> drive_roots, std::vector<fs::path> list_roots = {}) {
        return scan_steam_libraries(ScanRoots{std::move(drive_roots), std::move(list_roots)});
    }
    // Passes the text form, the way a hand-typed path arrives.
    std::optional<GameLocationCandidate> validate(const fs::path& path) { return validate_local_data(path.string()); }

    TempDir dir;
};

// Results follow the order of the drive roots. Within one drive, Steam comes before SteamLibrary
// whatever the creation order. A folder deeper than one level is missed, and a missing root is
// skipped without error.
TEST_F(SteamTree, DriveOrderThenSteamBeforeSteamLibrary) {
    install(dir / "C/Steam");
    install(dir / "D/SteamLibrary");
    install(dir / "D/Steam");
    install(dir / "E/Games/SteamLibrary");  // not directly below a root: not found by the drive scan
    const auto found = scan({dir / "C", dir / "D", dir / "E", dir / "missing-drive"});
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[0].steam_root, dir / "C/Steam");
    EXPECT_EQ(found[1].steam_root, dir / "D/Steam");
    EXPECT_EQ(found[2].steam_root, dir / "D/SteamLibrary");
    EXPECT_EQ(found[2].local_data, dir / "D/SteamLibrary/steamapps/common" / kGame / "LocalData");
}

// Folder names match in any letter case, but the returned paths keep the spelling found on disk.
TEST_F(SteamTree, NamesInAnyLetterCaseKeepTheirSpelling) {
    install(dir / "C/STEAM", "SteamApps", "COMMON", "yu-gi-oh!  master duel", "localdata");
    const auto found = scan({dir / "C"});
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].steam_root, dir / "C/STEAM");
    EXPECT_EQ(found[0].local_data, dir / "C/STEAM/SteamApps/COMMON/yu-gi-oh!  master duel/localdata");
}

TEST_F(SteamTree, GameFolderWithOneBlankIsNotTheGame) {
    install(dir / "C/Steam", "steamapps", "common", "Yu-Gi-Oh! Master Duel");
    EXPECT_TRUE(scan({dir / "C"}).empty());
    EXPECT_FALSE(validate(dir / "C/Steam/steamapps/common/Yu-Gi-Oh! Master Duel/LocalData"));
}

TEST_F(SteamTree, SymbolicLinksAreRefusedAtEveryLevel) {
    // Each case: a real tree in "real/", and the drive's tree with one level replaced by a link to it.
    const char* levels[] = {"Steam", "Steam/steamapps", "Steam/steamapps/common", "Steam/steamapps/common/Yu-Gi-Oh!  Master Duel",
                            "Steam/steamapps/common/Yu-Gi-Oh!  Master Duel/LocalData"};
    // n gives each level its own drive and real folder. The rename moves that level's subtree out
    // and a directory link takes its place, so the tree looks the same through the link, and both
    // scan and validate must refuse it.
    int n = 0;
    for (const char* level : levels) {
        const fs::path drive = dir / ("drive" + std::to_string(n));
        const fs::path real = dir / ("real" + std::to_string(n++));
        install(drive / "Steam");
        fs::rename(drive / level, real);
        fs::create_directory_symlink(real, drive / level);
        EXPECT_TRUE(scan({drive}).empty()) << level;
        EXPECT_FALSE(validate(drive / "Steam/steamapps/common" / kGame / "LocalData")) << level;
    }
}

TEST_F(SteamTree, UserFolders) {
    const fs::path local = install(dir / "C/Steam");
    fs::create_directory(local / "00000000");
    // A folder named 00000000 alone yields nothing.
    EXPECT_TRUE(list_user_folders(local).empty());
    for (const char* user : {"200", "1000", "30"}) fs::create_directory(local / user);
    writeFile(local / "999", "a file");
    fs::create_directory(dir / "elsewhere");
    fs::create_directory_symlink(dir / "elsewhere", local / "555");
    // Only real directories count: the plain file 999 and the link 555 are left out. The names are
    // sorted as text, so 1000 comes before 200 and 200 before 30.
    EXPECT_EQ(list_user_folders(local), (std::vector<fs::path>{local / "1000", local / "200", local / "30"}));
    EXPECT_TRUE(list_user_folders(dir / "no-such-folder").empty());
}

TEST_F(SteamTree, ManualEntry) {
    const fs::path accepted = install(dir / "E/Games/SteamLibrary");
    fs::create_directory(accepted / "123");
    // A library anywhere is accepted by typed path. steam_root is the library folder itself, three
    // levels above steamapps/common/<game>, and a trailing slash is dropped.
    const auto result = validate(accepted);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->steam_root, dir / "E/Games/SteamLibrary");
    EXPECT_EQ(result->local_data, accepted);
    const auto with_slash = validate_local_data(accepted.string() + "/");
    ASSERT_TRUE(with_slash);
    EXPECT_EQ(with_slash->local_data, accepted);

    EXPECT_FALSE(validate(install(dir / "E/Games/Library")));  // not a Steam root name, no library mark
    EXPECT_FALSE(validate(accepted / "123"));                 // the user folder instead of LocalData
    // The game folder, a path through a missing folder, empty text, a bare relative name and a
    // LocalData that is not under steamapps/common/<game> are all refused.
    EXPECT_FALSE(validate(accepted.parent_path()));
    EXPECT_FALSE(validate(dir / "nowhere/steam/steamapps/common" / kGame / "LocalData"));
    EXPECT_FALSE(validate_local_data(""));
    EXPECT_FALSE(validate_local_data("LocalData"));
    fs::create_directories(dir / "LocalData");
    EXPECT_FALSE(validate(dir / "LocalData"));
}

TEST_F(SteamTree, LibrariesListedBySteamAreFoundAnywhere) {
    const fs::path steam = dir / "home/.local/share/Steam";
    install(steam);
    const fs::path card = dir / "run/media/deck/SD Card 1";
    install(card);
    install(dir / "mnt/games/Broken");  // only named by the malformed list below
    fs::create_directories(dir / "real-elsewhere");
    install(dir / "real-elsewhere/lib");
    fs::create_directory_symlink(dir / "real-elsewhere/lib", dir / "linked-lib");
    // The entries are the Steam folder itself, the card, a library reached through a link, and a
    // relative path. Only the first two end up among the results, and the Steam folder is not
    // repeated.
    writeFile(steam / "steamapps/libraryfolders.vdf",
              "\"libraryfolders\"\n{\n"
              "\t\"0\"\n\t{\n\t\t\"path\"\t\t\"" + steam.string() + "\"\n\t\t\"apps\"\n\t\t{\n\t\t\t\"1449850\"\t\t\"1\"\n\t\t}\n\t}\n"
              "\t\"1\"\n\t{\n\t\t\"path\"\t\t\"" + card.string() + "\"\n\t}\n"
              "\t\"2\"\n\t{\n\t\t\"path\"\t\t\"" + (dir / "linked-lib").string() + "\"\n\t}\n"
              "\t\"3\"\n\t{\n\t\t\"path\"\t\t\"relative/lib\"\n\t}\n"
              "}\n");
    // The Flatpak Steam's list names the card again and is found through the second drive root.
    const fs::path flatpak = dir / "home/.var/app/com.valvesoftware.Steam/.local/share/Steam";
    writeFile(flatpak / "steamapps/libraryfolders.vdf", "\"libraryfolders\" { \"0\" { \"path\" \"" + card.string() + "\" } }");
    // ~/.steam/root is a link to a Steam folder outside every drive root; its list is still read.
    const fs::path hidden = dir / "opt/steam-data";
    const fs::path second_card = dir / "media/other";
    install(second_card);
    writeFile(hidden / "steamapps/libraryfolders.vdf", "\"libraryfolders\" { \"0\" { \"path\" \"" + second_card.string() + "\" } }");
    fs::create_directories(dir / "home/.steam");
    fs::create_directory_symlink(hidden, dir / "home/.steam/root");
    const std::vector<fs::path> list_roots{dir / "home/.local/share/Steam", dir / "home/.steam/root"};

    // Drive-scan results come first, then libraries from the lists in the order read. The card is
    // named in two lists but appears once.
    const auto found = scan({dir / "home/.local/share", dir / "home/.var/app/com.valvesoftware.Steam/.local/share",
                             dir / "home"},
                            list_roots);
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[0].steam_root, steam);  // from the drive scan; Steam's list names it again
    EXPECT_EQ(found[1].steam_root, card);
    EXPECT_EQ(found[1].local_data, card / "steamapps/common" / kGame / "LocalData");
    EXPECT_EQ(found[2].steam_root, second_card);

    // A malformed list is ignored as a whole.
    writeFile(steam / "steamapps/libraryfolders.vdf",
              "\"libraryfolders\" { \"0\" { \"path\" \"" + (dir / "mnt/games/Broken").string() + "\" }");
    // With no list roots only the drive-found Steam folder remains. Broken, named only by the
    // unbalanced list, must not be added.
    const auto after = scan({dir / "home/.local/share"}, {});
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0].steam_root, steam);
}

TEST_F(SteamTree, ManualEntryOfALibraryCarryingSteamsMark) {
    const fs::path card = dir / "run/media/deck/card";
    const fs::path local = install(card);
    // Without a mark, a library whose folder is not named like Steam's is refused.
    EXPECT_FALSE(validate(local));
    // Either a libraryfolder.vdf in the library folder or a regular file
    // steamapps/libraryfolders.vdf counts as the mark. Its content is not checked beyond what
    // these cases show.
    writeFile(card / "libraryfolder.vdf", "\"libraryfolder\" { \"contentid\" \"1\" }");
    auto result = validate(local);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->steam_root, card);

    const fs::path disk = dir / "mnt/Games";
    const fs::path local2 = install(disk);
    writeFile(disk / "steamapps/libraryfolders.vdf", "\"libraryfolders\" {}");
    EXPECT_TRUE(validate(local2));
    fs::remove(disk / "steamapps/libraryfolders.vdf");
    fs::create_directory(disk / "steamapps/libraryfolders.vdf");  // a folder is no mark
    EXPECT_FALSE(validate(local2));
}

TEST(LibraryFolders, ParsesTheFormatsSteamWrites) {
    // In the current format each numbered block's "path" value is taken, other keys such as
    // "label" and "apps" are skipped, and \" becomes a quote.
    EXPECT_EQ(parse_library_folders("\"libraryfolders\"\n{\n\t\"contentstatsid\"\t\t\"-123\"\n"
                                    "\t\"0\"\n\t{\n\t\t\"path\"\t\t\"/home/deck/.local/share/Steam\"\n\t\t\"label\"\t\t\"\"\n"
                                    "\t\t\"apps\"\n\t\t{\n\t\t\t\"1449850\"\t\t\"123\"\n\t\t}\n\t}\n"
                                    "\t\"1\" { \"path\" \"/run/media/deck/My \\\"Card\\\"\" }\n}\n"),
              (std::vector<std::string>{"/home/deck/.local/share/Steam", "/run/media/deck/My \"Card\""}));
    // The older flat list, comments, escaped backslashes and conditionals.
    EXPECT_EQ(parse_library_folders("// written by Steam\n\"LibraryFolders\"\n{\n\t\"TimeNextStatsReport\"\t\"1\"\n"
                                    "\t\"1\"\t\t\"D:\\\\SteamLibrary\" [$WIN32]\n\t\"2\"\t\"/mnt/lib\"\n}\n"),
              (std::vector<std::string>{"D:\\SteamLibrary", "/mnt/lib"}));
    // An unbalanced brace, an unterminated string, a key with no value or a block missing its
    // closing brace makes the whole result empty.
    for (const char* bad : {"\"a\" {", "\"a\" { \"0\" { \"path\" \"/x\" }", "}", "\"a\" { \"path\" \"/x", "\"a\"",
                            "\"a\" { \"0\" }", "\"a\" { [$X }"})
        EXPECT_TRUE(parse_library_folders(bad).empty()) << bad;
    // Deep nesting must end in an empty result, not a failure.
    EXPECT_TRUE(parse_library_folders(std::string(100000, '{')).empty());
    EXPECT_TRUE(parse_library_folders("").empty());
}

TEST(ScanRoots, UserFoldersHomeThenRealMounts) {
    ScanEnvironment environment;
    environment.home = "/home/deck";
    // Only mounts of /dev devices count: proc, tmpfs, cgroup2 and overlay are dropped. The \040
    // escape becomes a space, /home/deck/ adds nothing because home is already listed, and the
    // malformed last line is ignored.
    environment.mounts =
        "proc /proc proc rw 0 0\n"
        "/dev/nvme0n1p8 / btrfs ro 0 0\n"
        "tmpfs /tmp tmpfs rw 0 0\n"
        "/dev/nvme0n1p8 /home ext4 rw 0 0\n"
        "cgroup2 /sys/fs/cgroup cgroup2 rw 0 0\n"
        "/dev/mmcblk0p1 /run/media/deck/SD\\040Card ext4 rw 0 0\n"
        "overlay /etc overlay rw 0 0\n"
        "/dev/sda1 /home/deck/ ext4 rw 0 0\n"
        "garbage\n";
    ScanRoots roots = scan_roots_for(environment);
    // Home-based roots come first (the XDG data folder, the Flatpak Steam's share folder, home),
    // then the mount points in table order.
    EXPECT_EQ(roots.drive_roots, (std::vector<fs::path>{"/home/deck/.local/share",
                                                        "/home/deck/.var/app/com.valvesoftware.Steam/.local/share",
                                                        "/home/deck", "/", "/home", "/run/media/deck/SD Card"}));
    EXPECT_EQ(roots.library_list_roots,
              (std::vector<fs::path>{"/home/deck/.local/share/Steam", "/home/deck/.steam/root"}));
    // A set XDG data home takes the place of ~/.local/share as the first root.
    environment.xdg_data_home = "/data/xdg";
    roots = scan_roots_for(environment);
    EXPECT_EQ(roots.drive_roots.front(), fs::path("/data/xdg"));
    EXPECT_EQ(roots.drive_roots[1], fs::path("/home/deck/.var/app/com.valvesoftware.Steam/.local/share"));
}

TEST(ScanRoots, TheRealEnvironmentGivesRoots) {
    // Only checks that this machine's own environment gives at least one root and that a scan over
    // it completes.
    const ScanRoots roots = scan_roots_for(current_scan_environment());
    EXPECT_FALSE(roots.drive_roots.empty());
    scan_steam_libraries();  // must not fail on whatever this machine has mounted
}

TEST(GameExecutablePath, TwoLevelsAboveTheUserFolder) {
    // The executable is taken two levels above the user folder, in the game folder. A trailing
    // slash makes no difference, and empty input gives an empty path.
    EXPECT_EQ(game_executable_path(""), fs::path());
    EXPECT_EQ(game_executable_path("/s/steamapps/common/G/LocalData/123"), fs::path("/s/steamapps/common/G/masterduel.exe"));
    EXPECT_EQ(game_executable_path("/s/steamapps/common/G/LocalData/123/"), fs::path("/s/steamapps/common/G/masterduel.exe"));
}

}  // namespace
