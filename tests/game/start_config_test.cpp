/*
 * Tests the start.ini reader and writer. load_start_config parses key=value lines into a
 * StartConfig, and it writes the file only when none exists, using the default commented text.
 * save_start_config changes values in place, appends missing keys with their comments, and leaves
 * no .tmp file beside start.ini. StartIni gives each test its own temporary folder, and file()
 * names the start.ini inside it. The read-only folder and full disk cases run inside restricted
 * children and are skipped when such a child cannot be set up.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/util/data_folder.h"
#include "core/util/program_dir.h"
#include "game/start_config.h"
#include "tests/support/restricted_child.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace plexo::game;
using plexo::testing::readFile;
using plexo::testing::TempDir;
using plexo::testing::writeFile;

// The exact text a missing file is created with. Every comparison below is byte for byte, so the
// comment lines, the blank separators and the final newline all matter.
const std::string kDefaultText =
    "; Steam 安装目录路径，例如：D:\\Steam\n"
    "; 该路径用于后续定位 Steam 游戏安装目录\n"
    "steam_dir=\n"
    "\n"
    "; 是否已经完成过 Steam 目录扫描\n"
    "; true 表示已扫描过，启动时可跳过自动扫描流程\n"
    "; false 表示尚未扫描，需要自动查找 Steam 目录\n"
    "steam_dir_scanned=false\n"
    "\n"
    "; Yu-Gi-Oh! Master Duel 的用户数据目录路径\n"
    "; 通常位于 Steam 游戏目录下的 LocalData 子目录中\n"
    "; 该路径应指向具体用户编号文件夹，而不是 LocalData 根目录\n"
    "game_user_dir=\n";

class StartIni : public ::testing::Test {
protected:
    fs::path file() const { return start_config_path(dir.path()); }
    // Overwrites the file with `text` before parsing, so each call sees only that text and nothing
    // left from an earlier case.
    StartConfig load(const std::string& text) {
        writeFile(file(), text);
        return load_start_config(file());
    }
    TempDir dir;
};

TEST(StartConfigPath, IsInTheDataFolder) {
    // With no argument the path lies in the data folder, not the program directory.
    EXPECT_EQ(program_directory(), core::util::programDirectory());
    EXPECT_EQ(start_config_path(), core::util::dataFolder().folder / "start.ini");
    EXPECT_EQ(start_config_path("/opt/plexo"), fs::path("/opt/plexo/start.ini"));
}

TEST_F(StartIni, MissingFileIsCreatedWithTheDefaultText) {
    // Pins the length of the literal, so an accidental edit to it fails here instead of as a long
    // text mismatch below.
    ASSERT_EQ(kDefaultText.size(), 518u);
    const StartConfig config = load_start_config(file());
    EXPECT_EQ(readFile(file()), kDefaultText);
    EXPECT_TRUE(config.steam_dir.empty());
    EXPECT_FALSE(config.steam_dir_scanned);
    EXPECT_TRUE(config.game_user_dir.empty());
    // Saving into the default text changes only the values.
    ASSERT_TRUE(save_start_config(file(), {"/games/Steam", true, "/games/Steam/LocalData/123"}));
    std::string expected = kDefaultText;
    // The counts are the lengths of the pieces replaced: 11 for "steam_dir=\n", 6 for "=false" and
    // 15 for "game_user_dir=\n". No comment line contains any of them, so find lands on the value
    // lines.
    expected.replace(expected.find("steam_dir=\n"), 11, "steam_dir=/games/Steam\n");
    expected.replace(expected.find("=false"), 6, "=true");
    expected.replace(expected.find("game_user_dir=\n"), 15, "game_user_dir=/games/Steam/LocalData/123\n");
    EXPECT_EQ(readFile(file()), expected);
}

// Load never writes a file that exists, not even an empty one or one lacking keys and a final
// newline.
TEST_F(StartIni, ExistingFileIsNeverRewrittenOnLoad) {
    load("steam_dir=/x");
    EXPECT_EQ(readFile(file()), "steam_dir=/x");
    load("");
    EXPECT_EQ(readFile(file()), "");
}

TEST_F(StartIni, ScannedFlagIsTrueOnlyForTrue) {
    // The value is trimmed of blanks and tabs and compared to "true" in any letter case;
    // everything else, including 1, yes and empty, reads as false. The key itself is
    // case-sensitive, so STEAM_DIR_SCANNED is an unknown key.
    const std::pair<std::string, bool> cases[] = {
        {"steam_dir_scanned=true", true},   {"steam_dir_scanned=  TRUE \t", true}, {"steam_dir_scanned=TrUe", true},
        {"steam_dir_scanned=1", false},     {"steam_dir_scanned=yes", false},      {"steam_dir_scanned=", false},
        {"steam_dir_scanned=true1", false}, {"STEAM_DIR_SCANNED=true", false},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(load(text).steam_dir_scanned, expected) << text;
}

TEST_F(StartIni, KeysValuesBlanksCommentsAndDuplicates) {
    // Blanks and tabs around keys and values are trimmed, lines starting with ';' and lines
    // without '=' are skipped, and of two lines with the same key the first wins.
    const StartConfig config = load(
        ";game_user_dir=/commented\n"
        "  steam_dir \t=  /home/u/.local/share/Steam  \n"
        "no equals sign here\n"
        "game_user_dir=/first/LocalData/1\n"
        "game_user_dir=/second\n"
        "steam_dir_scanned = true\n");
    EXPECT_EQ(config.steam_dir, fs::path("/home/u/.local/share/Steam"));
    EXPECT_EQ(config.game_user_dir, fs::path("/first/LocalData/1"));
    EXPECT_TRUE(config.steam_dir_scanned);
    EXPECT_EQ(load(";steam_dir=/x\n").steam_dir, fs::path());
    EXPECT_EQ(load("steam_dir=/a=b\n").steam_dir, fs::path("/a=b"));  // only the first '=' splits
    // The u8 literal builds the expected path from UTF-8, matching how the file's bytes are read.
    EXPECT_EQ(load("steam_dir=/中文/路径\n").steam_dir, fs::path(u8"/中文/路径"));

    // Save replaces only the value of each key's first line. The key part, with its leading blanks
    // and the blanks before '=', stays, while blanks around the old value are dropped. Unknown
    // keys, comments and the second duplicate are left as they were.
    writeFile(file(),
              ";game_user_dir=/commented\n"
              "  steam_dir \t=  /old  \n"
              "unknown=kept\n"
              "game_user_dir=/first\n"
              "game_user_dir=/second\n"
              "steam_dir_scanned=false\n");
    ASSERT_TRUE(save_start_config(file(), {"/new", true, "/user"}));
    EXPECT_EQ(readFile(file()),
              ";game_user_dir=/commented\n"
              "  steam_dir \t=/new\n"
              "unknown=kept\n"
              "game_user_dir=/user\n"
              "game_user_dir=/second\n"
              "steam_dir_scanned=true\n");
}

TEST_F(StartIni, CrLfIsReadAndWrittenBackAsLf) {
    // CR before each LF is stripped from values on read. Save then writes every line, blank and
    // comment lines included, with LF alone.
    const StartConfig config = load("steam_dir=/s\r\nsteam_dir_scanned=true\r\ngame_user_dir=/u\r\n\r\n; note\r\n");
    EXPECT_EQ(config.steam_dir, fs::path("/s"));
    EXPECT_TRUE(config.steam_dir_scanned);
    EXPECT_EQ(config.game_user_dir, fs::path("/u"));
    ASSERT_TRUE(save_start_config(file(), config));
    EXPECT_EQ(readFile(file()), "steam_dir=/s\nsteam_dir_scanned=true\ngame_user_dir=/u\n\n; note\n");
}

TEST_F(StartIni, MissingKeysAreAppendedWithTheirComments) {
    // A missing key goes at the end after one blank line and its two comment lines. A file lacking
    // a final newline gets one first: "…game_user_dir=/u" becomes "…/u\n", then "\n", then the
    // comments, then the key.
    writeFile(file(), "steam_dir=/s\ngame_user_dir=/u");
    ASSERT_TRUE(save_start_config(file(), {"/s", true, "/u"}));
    EXPECT_EQ(readFile(file()),
              "steam_dir=/s\ngame_user_dir=/u\n"
              "\n"
              "; 是否已经完成过 Steam 目录扫描\n"
              "; true 表示已扫描过，false 表示尚未扫描\n"
              "steam_dir_scanned=true\n");

    writeFile(file(), "steam_dir=/s\ngame_user_dir=/u\n\n");  // last line already empty: no second one
    ASSERT_TRUE(save_start_config(file(), {"/s", true, "/u"}));
    EXPECT_EQ(readFile(file()),
              "steam_dir=/s\ngame_user_dir=/u\n\n"
              "; 是否已经完成过 Steam 目录扫描\n"
              "; true 表示已扫描过，false 表示尚未扫描\n"
              "steam_dir_scanned=true\n");

    fs::remove(file());  // no file at all: all three keys with their comment pairs
    // The comment pairs here differ from the default text, where two keys have three comment
    // lines. The value is written as given, backslash included, and an empty path writes an empty
    // value.
    ASSERT_TRUE(save_start_config(file(), {"D:\\Steam", false, ""}));
    EXPECT_EQ(readFile(file()),
              "; Steam 安装目录路径，例如：D:\\Steam\n"
              "; 该路径用于后续定位 Steam 游戏安装目录\n"
              "steam_dir=D:\\Steam\n"
              "\n"
              "; 是否已经完成过 Steam 目录扫描\n"
              "; true 表示已扫描过，false 表示尚未扫描\n"
              "steam_dir_scanned=false\n"
              "\n"
              "; Yu-Gi-Oh! Master Duel 的用户数据目录路径\n"
              "; 该路径应指向具体用户编号文件夹，而不是 LocalData 根目录\n"
              "game_user_dir=\n");
}

TEST_F(StartIni, ReadOnlyProgramDirectoryMakesSaveFail) {
    load_start_config(file());
    // The lambda runs in a child that cannot write to the folder, and it returns "" on success or
    // the reason it failed. Save must report failure, and loading a file that cannot be created
    // must still yield defaults.
    const auto outcome = plexo::testing::runWithReadOnlyFolder(dir.path(), [&]() -> std::string {
        if (save_start_config(file(), {"/s", true, "/u"})) return "save reported success";
        const StartConfig config = load_start_config(dir / "elsewhere.ini");  // cannot be created: defaults
        if (config.steam_dir_scanned || !config.steam_dir.empty()) return "load of an uncreatable file";
        return "";
    });
    if (!outcome.ran) GTEST_SKIP() << outcome.detail;
    EXPECT_EQ(outcome.detail, "");
    // The failed save left the default text untouched.
    EXPECT_EQ(readFile(file()), kDefaultText);
    EXPECT_FALSE(fs::exists(dir / "elsewhere.ini"));
}

TEST_F(StartIni, SaveReplacesTheFileWholeAndKeepsItsMode) {
    load_start_config(file());
    // The file is narrowed to owner read and write before the save, and a stale .tmp is planted,
    // so the test can check that the mode survives and the leftover is gone.
    fs::permissions(file(), fs::perms::owner_read | fs::perms::owner_write);
    writeFile(fs::path(file()) += ".tmp", "left by a killed save");
    ASSERT_TRUE(save_start_config(file(), {"/s", true, "/u"}));
    EXPECT_NE(readFile(file()).find("game_user_dir=/u\n"), std::string::npos);
    EXPECT_EQ(fs::status(file()).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_FALSE(fs::exists(fs::path(file()) += ".tmp"));
}

// A disk that fills up during the save leaves the old file as it was, never an empty or shortened one.
TEST_F(StartIni, FullDiskKeepsTheOldFile) {
    const fs::path disk = dir / "disk";
    fs::create_directories(disk);
    const fs::path ini = disk / "start.ini";
    // The child gets a 16 KiB disk at `disk`. Load first creates the default file there, then the
    // filler writes 512-byte blocks until a write or flush fails, leaving no room for a new copy.
    const auto outcome = plexo::testing::runWithTinyDisk(
        disk,
        [&]() -> std::string {
            load_start_config(ini);
            const std::string before = readFile(ini);
            {
                std::ofstream filler(disk / "filler", std::ios::binary);  // fills the disk up
                const std::string block(512, 'x');
                while (filler.write(block.data(), static_cast<std::streamsize>(block.size())) && filler.flush()) {
                }
            }
            // Each value is 4096 bytes, so the new text cannot fit in whatever space the last
            // partial block left.
            if (save_start_config(ini, {std::string(4096, 's'), true, std::string(4096, 'u')})) return "save reported success";
            if (readFile(ini) != before) return "start.ini changed";
            if (fs::exists(fs::path(ini) += ".tmp")) return "temporary file left";
            return "";
        },
        16 * 1024);
    if (!outcome.ran) GTEST_SKIP() << outcome.detail;
    EXPECT_EQ(outcome.detail, "");
}

TEST_F(StartIni, MissingProgramDirectory) {
    // The parent folders do not exist. Load still returns defaults, and save fails rather than
    // creating them.
    const fs::path nowhere = dir / "no/such/start.ini";
    EXPECT_FALSE(load_start_config(nowhere).steam_dir_scanned);
    EXPECT_FALSE(save_start_config(nowhere, {"/s", true, "/u"}));
}

}  // namespace
