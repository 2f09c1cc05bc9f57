/*
 * Tests the package preflight, which decides whether a ZIP or folder package can be installed.
 * inspect_package takes the package, a folder index and a preview folder, and returns a
 * PackageInspection: an inspected flag, a code, a message, and flags for completion, mod.json and
 * image. The helper outcome folds the first three into one string, so each case can be a table
 * row. Refusals are checked for both their message and for leaving no flags or preview files
 * behind. Lower-level tests call open_zip_package, scan_package and the ZIP reader directly to
 * check size limits, root detection and name decoding.
 */
#include <gtest/gtest.h>

#include <sys/statvfs.h>

#include <filesystem>

#include "core/util/hash.h"
#include "mods/install_error.h"
#include "mods/package.h"
#include "mods/package_preflight.h"
#include "mods/package_scan.h"
#include "tests/mods/install_fixture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_builder.h"

namespace {

namespace fs = std::filesystem;
using namespace plexo::mods;
using namespace plexo::testing;

// A valid mod.json with both name and txt. Its non-ASCII values let
// ReportsWhetherCompletionIsNeeded check that they are read back byte for byte.
const std::string kModJson = R"({"name": "卡图", "txt": "说明"})";

// "<code>:<message>" of an inspection, or "ok:<message>".
std::string outcome(const PackageInspection& r) {
    // The message is kept either way, so a refusal reads as "4:<message>" and a success reads as
    // "ok:可以安装".
    return (r.inspected ? "ok:" : std::to_string(r.code) + ":") + r.message;
}

// Fixture tests get a fresh temporary folder, and SetUp writes the folder index into it before
// each test.
class Inspection : public ::testing::Test {
protected:
    // Declared first because index and previews are initialized from dir, and members initialize
    // in declaration order.
    TempDir dir;
    fs::path index = dir / "folder_index.txt";
    // Never created by the fixture, so tests can check that a refused package wrote nothing here.
    fs::path previews = dir / "previews";

    void SetUp() override { writeFile(index, kTestFolderIndex); }

    // Writes the archive under name, replacing any earlier file of that name, then inspects it. A
    // caller can pass another name to vary the extension.
    PackageInspection inspect_zip(const std::vector<ZipEntryInput>& entries, const std::string& name = "p.zip") {
        writeZip(dir / name, entries);
        return inspect_package(dir / name, index, previews);
    }
};

TEST_F(Inspection, RefusesUnsafeEntries) {
    ZipEntryInput encrypted = zipFile("0000/3a/x", "data");
    // Bit 0 of the ZIP general-purpose flags marks the entry as encrypted.
    encrypted.flags = 0x1;
    ZipEntryInput lzma = zipFile("0000/3a/x", "data");
    // Method 14 in the ZIP method table is LZMA, which the reader refuses.
    lzma.method_code = 14;
    ZipEntryInput fifo = zipFile("0000/3a/x", "");
    // The upper 16 bits of the external attributes hold a Unix mode. Octal 010644 sets the FIFO
    // type bit, with permissions 0644.
    fifo.external_attributes = 010644u << 16;
    ZipEntryInput gbk_flagged = zipFile("0000/3a/\xC4\xE3", "x");
    // Flag 0x800 declares the name to be UTF-8, so bytes that are not valid UTF-8 are refused
    // rather than decoded as GBK.
    gbk_flagged.flags = 0x800;
    ZipEntryInput overlong_flagged = zipFile("0000/3a/\xC0\xAF", "x");
    // An overlong UTF-8 form under the UTF-8 flag must be refused like any other invalid sequence.
    overlong_flagged.flags = 0x800;
    ZipEntryInput empty_name = zipFile("", "x");

    struct Case {
        const char* label;
        std::vector<ZipEntryInput> entries;
        const char* expected;
    };
    // Each row carries a single defect. The symlink row also has a normal file, so only the link
    // causes the refusal. The mod.json size row is 1048577 bytes, one byte over 1 MiB.
    const Case cases[] = {
        {"dot-dot", {zipFile("0000/../x", "x")}, "4:ZIP 中包含不安全路径"},
        {"leading dot-dot", {zipFile("../0000/x", "x")}, "4:ZIP 中包含不安全路径"},
        {"drive letter", {zipFile("C:/0000/x", "x")}, "4:ZIP 中包含不安全路径"},
        {"stream", {zipFile("0000/x:stream", "x")}, "4:ZIP 中包含不安全路径"},
        {"backslash dot-dot", {zipFile("0000\\..\\x", "x")}, "4:ZIP 中包含不安全路径"},
        {"absolute", {zipFile("/0000/x", "x")}, "4:ZIP 中包含空路径或绝对路径"},
        {"only slash", {zipFolder("/")}, "4:ZIP 中包含空路径或绝对路径"},
        {"empty name", {empty_name}, "4:ZIP 包含空文件名"},
        {"symlink", {zipFile("0000/3a/a", "x"), zipSymlink("0000/3a/link", "/etc/passwd")}, "4:ZIP 中不允许符号链接"},
        {"fifo", {fifo}, "4:ZIP 中只允许普通文件和目录"},
        {"encrypted", {encrypted}, "4:不支持加密 ZIP"},
        {"lzma", {lzma}, "4:ZIP 使用了不支持的压缩算法"},
        {"GBK bytes flagged UTF-8", {gbk_flagged}, "4:ZIP 文件名不是有效的 UTF-8"},
        {"overlong UTF-8 flagged", {overlong_flagged}, "4:ZIP 文件名不是有效的 UTF-8"},
        {"not GBK either", {zipFile("0000/3a/\xFF\xFF", "x")}, "4:ZIP 文件名编码不受支持"},
        {"case conflict", {zipFile("0000/Data/A", "1"), zipFile("0000/data/a", "2")},
         "4:ZIP 中包含重复或大小写冲突路径"},
        {"folder and file", {zipFolder("0000/3a/x/"), zipFile("0000/3a/x", "2")}, "4:ZIP 中包含重复或大小写冲突路径"},
        {"no entries", {}, "4:ZIP 中没有文件"},
        {"no game folder", {zipFile("stuff/readme.txt", "x")}, "1:未找到游戏目录"},
        {"two 0000", {zipFile("A/0000/x", "1"), zipFile("B/0000/y", "2")}, "4:包含复数游戏目录"},
        {"two index roots", {zipFile("A/3a/x", "1"), zipFile("B/sound/y", "2")}, "4:包含复数游戏目录"},
        {"two mod.json", {zipFile("0000/3a/x", "1"), zipFile("a/mod.json", kModJson), zipFile("b/mod.json", kModJson)},
         "4:ZIP 中包含多个 mod.json"},
        {"bad mod.json", {zipFile("0000/3a/x", "1"), zipFile("mod.json", R"({"name": "a"})")},
         "4:mod.json 缺少 name 或 txt 字段"},
        {"mod.json too large", {zipFile("0000/3a/x", "1"), zipFile("mod.json", std::string(1048577, ' '))},
         "4:mod.json 文件过大"},
    };
    // Besides the message, every refusal must leave needs_completion, has_mod_json and has_image
    // all false.
    for (const Case& c : cases) {
        const PackageInspection r = inspect_zip(c.entries);
        EXPECT_EQ(outcome(r), c.expected) << c.label;
        EXPECT_FALSE(r.needs_completion || r.has_mod_json || r.has_image) << c.label;
    }
    // Checked after all rows, so no refused case may have created the preview folder.
    EXPECT_FALSE(fs::exists(previews)) << "nothing is written for refused packages";
}

TEST_F(Inspection, ReadsTheArchiveItself) {
    // The content starts with "PK" but is not an archive. Opening it fails with the reader's own
    // reason appended. A missing file gets the message without that suffix.
    writeFile(dir / "broken.zip", "PK but not really a zip archive");
    EXPECT_EQ(outcome(inspect_package(dir / "broken.zip", index, previews)), "4:无法打开 ZIP 文件：Not a zip archive");
    EXPECT_EQ(outcome(inspect_package(dir / "missing.zip", index, previews)), "4:无法打开 ZIP 文件");
    // The extension is refused before any attempt to open the file.
    writeFile(dir / "p.7z", "x");
    EXPECT_EQ(outcome(inspect_package(dir / "p.7z", index, previews)), "4:仅支持 ZIP 安装包");

    // A mod.json whose data inflates beyond its declared size is cut off, not read to the end.
    ZipEntryInput lying = zipFile("mod.json", kModJson + std::string(100000, ' '));
    // Declares 10 bytes for about 100 KB of data. Reading stops at the declared size and reports
    // the archive as inconsistent.
    lying.declared_size = 10;
    EXPECT_EQ(outcome(inspect_zip({zipFile("0000/3a/x", "1"), lying})), "4:ZIP 解压失败：Zip archive inconsistent");
}

TEST_F(Inspection, EntryDataNeverExceedsItsDeclaredSize) {
    // 4 MiB of zeros that claim to be only 1000 bytes.
    ZipEntryInput bomb = zipFile("0000/3a/x", std::string(4 << 20, '\0'));
    bomb.declared_size = 1000;
    writeZip(dir / "bomb.zip", {bomb, zipFile("0000/3a/ok", "fine")});
    const Package package = open_zip_package(dir / "bomb.zip");
    ASSERT_EQ(package.entries.size(), 2u);
    // The entry's size is the declared one, not the inflated length.
    EXPECT_EQ(package.entries[0].size, 1000u);
    std::uint64_t handed_over = 0;
    const auto count = [&](std::string_view bytes) {
        handed_over += bytes.size();
        return true;
    };
    // read passes the declared size as its limit. The callback sees at most 1000 bytes, and the
    // status is Oversized rather than a silently truncated Ok.
    ZipReadOutcome read = package.zip->read(package.entries[0].index, package.entries[0].size, count);
    EXPECT_EQ(read.status, ZipReadOutcome::Status::Oversized);
    EXPECT_LE(handed_over, 1000u);

    handed_over = 0;
    // The oversized first entry does not affect the next one: its 4 bytes of "fine" arrive with
    // status Ok.
    read = package.zip->read(package.entries[1].index, package.entries[1].size, count);
    EXPECT_EQ(read.status, ZipReadOutcome::Status::Ok);
    EXPECT_EQ(handed_over, 4u);
}

TEST_F(Inspection, RefusesZipBombsByTheirExpansion) {
    ZipEntryInput lying = zipFile("0000/3a/lying", "x");
    lying.declared_size = 1u << 30;  // 1 GiB declared for 3 bytes of data
    // 20 MiB stored without compression has a ratio of 1, so it passes however large it is.
    ZipEntryInput stored_zeros = zipZeros("0000/3a/stored", 20u << 20);
    stored_zeros.method = ZipEntryInput::Method::Stored;
    std::vector<ZipEntryInput> split = {zipFile("mod.json", kModJson)};
    // Ten parts of 8 MiB of zeros make 80 MiB. Each part is under the 16 MiB per-entry floor, so
    // only the whole-archive ratio can catch them.
    for (int i = 0; i < 10; ++i) split.push_back(zipZeros("0000/3a/part" + std::to_string(i), 8u << 20));

    struct Case {
        const char* label;
        std::vector<ZipEntryInput> entries;
        const char* expected;  // the outcome's start (the whole archive's figures are left out)
    };
    // The per-entry floor sits at exactly 16 MiB: 16 MiB of zeros passes and one byte more is
    // refused. Entries under a backup folder are ignored for installing, but their expansion is
    // still checked.
    const Case cases[] = {
        {"zeros above the floor", {zipFile("mod.json", kModJson), zipZeros("0000/3a/zeros", (16u << 20) + 1)},
         "4:压缩包内文件解压比例异常，可能是压缩炸弹：0000/3a/zeros"},
        {"declared far beyond its data", {zipFile("mod.json", kModJson), lying},
         "4:压缩包内文件解压比例异常，可能是压缩炸弹：0000/3a/lying"},
        {"in an ignored folder", {zipFile("0000/3a/x", "1"), zipZeros("backup/0000/3a/zeros", 32u << 20)},
         "4:压缩包内文件解压比例异常，可能是压缩炸弹：backup/0000/3a/zeros"},
        {"split under the entry floor", split, "4:压缩包解压比例异常，可能是压缩炸弹："},
        {"zeros at the floor", {zipFile("mod.json", kModJson), zipZeros("0000/3a/zeros", 16u << 20)}, "ok:可以安装"},
        {"stored zeros", {zipFile("mod.json", kModJson), stored_zeros}, "ok:可以安装"},
        {"40 MiB incompressible", {zipFile("mod.json", kModJson), zipFile("0000/3a/bundle", incompressibleBytes(40 << 20))},
         "ok:可以安装"},
    };
    for (const Case& c : cases) {
        const std::string got = outcome(inspect_zip(c.entries));
        // rfind with position 0 matches only at the start, so this is a prefix test on the
        // outcome.
        EXPECT_EQ(got.rfind(c.expected, 0), 0u) << c.label << ": " << got;
    }
}

TEST_F(Inspection, RefusesAPackageTheStoreDiskCannotHold) {
    // A folder package holding a sparse file larger than the free space of this disk (it takes none).
    const fs::path mod = dir / "folder";
    writeFile(mod / "mod.json", kModJson);
    writeFile(mod / "0000/3a/huge.bin", "");
    struct statvfs st {};
    ASSERT_EQ(::statvfs(dir.path().c_str(), &st), 0);
    // Sets a size of the free space (available blocks × fragment size) plus 1 GiB. The file stays
    // sparse, so it uses no real space.
    fs::resize_file(mod / "0000/3a/huge.bin", static_cast<std::uintmax_t>(st.f_bavail) * st.f_frsize + (1u << 30));

    // Without a program directory the disk is not asked; with one whose store does not exist yet,
    // the nearest folder that does is.
    EXPECT_EQ(outcome(inspect_package(mod, index, previews)), "ok:可以安装");
    // With a program directory the disk check runs. Because dir/P does not exist, the free space
    // of its nearest existing parent is used instead.
    const PackageInspection r = inspect_package(mod, index, previews, dir / "P");
    EXPECT_EQ(r.message.rfind("磁盘空间不足：安装需要 ", 0), 0u) << r.message;
    // The required size includes a fixed 64.0 MB reserve on top of the package size.
    EXPECT_NE(r.message.find("（含预留 64.0 MB），Mod 存储所在磁盘可用 "), std::string::npos) << r.message;
    EXPECT_FALSE(r.inspected);
    EXPECT_EQ(r.code, kInstallFailed);
    // The check only reads the free space and never creates the program directory.
    EXPECT_FALSE(fs::exists(dir / "P"));
}

TEST_F(Inspection, FindsRootModJsonAndImage) {
    struct Case {
        const char* label;
        std::vector<ZipEntryInput> entries;
        const char* root;
        bool root_is_0000;
        const char* image;  // "" for none
    };
    // root is the folder the install copies from. It is either a "0000" folder or a folder holding
    // names from the index. Backup trees are skipped. Among images, png wins over jpg, and for
    // equal names the first in archive order wins. Names are matched case-sensitively.
    const Case cases[] = {
        {"0000 below a folder", {zipFile("MyMod/0000/3a/file", "x"), zipFile("MyMod/mod.json", kModJson)}, "MyMod/0000",
         true, ""},
        {"index name below a folder", {zipFile("MyMod/3a/file", "x"), zipFile("MyMod/mod.json", kModJson)}, "MyMod",
         false, ""},
        {"index name at the top", {zipFolder("sound/"), zipFile("mod.png", "png")}, "", false, "mod.png"},
        {"backup tree ignored", {zipFile("backup/0000/x", "1"), zipFile("0000/y", "2"), zipFile("BackUp/A/0000/z", "3")},
         "0000", true, ""},
        {"image priority", {zipFile("0000/3a/x", "1"), zipFile("a/mod.jpg", "j"), zipFile("b/mod.png", "p")}, "0000", true,
         "b/mod.png"},
        {"first of a name wins", {zipFile("0000/3a/x", "1"), zipFile("b/mod.gif", "1"), zipFile("a/mod.gif", "2")},
         "0000", true, "b/mod.gif"},
        {"Mod.json is not mod.json", {zipFile("0000/3a/x", "1"), zipFile("Mod.json", "garbage"), zipFile("MOD.PNG", "")},
         "0000", true, ""},
    };
    for (const Case& c : cases) {
        writeZip(dir / "p.zip", c.entries);
        // Calls scan_package on an opened archive, so no preview copying or ratio checks are
        // involved.
        const PackageScan scan = scan_package(open_zip_package(dir / "p.zip"), index);
        EXPECT_EQ(scan.root, c.root) << c.label;
        EXPECT_EQ(scan.root_is_0000, c.root_is_0000) << c.label;
        // Compares against an empty path when no image was found.
        EXPECT_EQ(scan.image ? scan.image->path : "", c.image) << c.label;
    }
}

TEST_F(Inspection, ReportsWhetherCompletionIsNeeded) {
    // A "0000" root with mod.json is ready to install and carries the name and txt from mod.json.
    PackageInspection r = inspect_zip({zipFile("MyMod/0000/3a/file", "x"), zipFile("MyMod/mod.json", kModJson)});
    EXPECT_EQ(outcome(r), "ok:可以安装");
    EXPECT_FALSE(r.needs_completion);
    EXPECT_TRUE(r.has_mod_json);
    EXPECT_EQ(r.name, "卡图");
    EXPECT_EQ(r.txt, "说明");

    // Without mod.json, the user must supply the mod information.
    r = inspect_zip({zipFile("MyMod/0000/3a/file", "x")});
    EXPECT_EQ(outcome(r), "ok:需要补全 Mod 信息");
    EXPECT_TRUE(r.needs_completion);
    EXPECT_FALSE(r.has_mod_json);

    // Found through the folder index: the user confirms the name even though mod.json is there.
    r = inspect_zip({zipFile("MyMod/3a/file", "x"), zipFile("MyMod/mod.json", kModJson)});
    EXPECT_EQ(outcome(r), "ok:需要补全 Mod 信息");
    EXPECT_TRUE(r.has_mod_json);
    EXPECT_EQ(r.name, "卡图");

    // Upper-case extension.
    r = inspect_zip({zipFile("0000/3a/file", "x"), zipFile("mod.json", kModJson)}, "UPPER.ZIP");
    EXPECT_EQ(outcome(r), "ok:可以安装");
}

TEST_F(Inspection, DecodesGbkNamesWithoutTheUtf8Flag) {
    // The first name has GBK bytes and no UTF-8 flag, so it is decoded from GBK. The second is
    // already valid UTF-8 and is kept as is.
    writeZip(dir / "p.zip", {zipFile("0000/3a/\xC4\xE3\xBA\xC3.bin", "x"), zipFile("0000/3a/\xC3\xA9", "y")});
    const Package package = open_zip_package(dir / "p.zip");
    ASSERT_EQ(package.entries.size(), 2u);
    EXPECT_EQ(package.entries[0].path, "0000/3a/你好.bin");
    EXPECT_EQ(package.entries[1].path, "0000/3a/é") << "valid UTF-8 without the flag stays UTF-8";

    // A GBK name whose second byte is 0x5C ('\') is a file, not a folder.
    writeZip(dir / "q.zip", {zipFile("0000/3a/\x81\x5C", "z")});
    const Package q = open_zip_package(dir / "q.zip");
    ASSERT_EQ(q.entries.size(), 1u);
    EXPECT_FALSE(q.entries[0].is_directory);
    // The 0x5C trail byte stays part of its two-byte character, so no separator appears and the
    // entry is a file.
    EXPECT_EQ(q.entries[0].path, "0000/3a/\xE4\xB9\x97");
}

TEST_F(Inspection, CopiesThePreviewOnlyWhenCompletionIsNeeded) {
    writeZip(dir / "p.zip", {zipFile("0000/3a/x", "1"), zipFile("mod.png", "PNGDATA")});
    const PackageInspection r = inspect_package(dir / "p.zip", index, previews);
    ASSERT_EQ(outcome(r), "ok:需要补全 Mod 信息");
    EXPECT_TRUE(r.has_image);
    // The preview is named by the fnv1a64 hash of the package's absolute path plus the image's
    // extension. The ".extracting" temporary file must be gone once the copy is done.
    const std::string hash = std::to_string(core::util::fnv1a64(fs::absolute(dir / "p.zip").string()));
    EXPECT_EQ(r.preview_path, previews / (hash + ".png"));
    EXPECT_EQ(readFile(r.preview_path), "PNGDATA");
    EXPECT_FALSE(fs::exists(r.preview_path.string() + ".extracting"));

    writeZip(dir / "ready.zip", {zipFile("0000/3a/x", "1"), zipFile("mod.json", kModJson), zipFile("mod.png", "P")});
    const PackageInspection ready = inspect_package(dir / "ready.zip", index, previews);
    EXPECT_EQ(outcome(ready), "ok:可以安装");
    EXPECT_TRUE(ready.has_image);
    // A ready package still reports its image, but no preview is copied because none needs
    // showing.
    EXPECT_TRUE(ready.preview_path.empty());

    // The preview cannot be written (its folder is a file): a ZIP stays described and needs completion.
    writeFile(dir / "blocked", "");
    // The preview folder argument is a regular file, so create_directories fails. The package is
    // still described as needing completion, but with code 4 and a message naming the failed call.
    const PackageInspection blocked = inspect_package(dir / "p.zip", index, dir / "blocked");
    EXPECT_TRUE(blocked.inspected);
    EXPECT_TRUE(blocked.needs_completion);
    EXPECT_EQ(blocked.code, 4);
    EXPECT_NE(blocked.message.find("create_directories"), std::string::npos) << blocked.message;
}

TEST_F(Inspection, FolderPackages) {
    const fs::path mod = dir / "folder";
    // A folder package follows the same rules as a ZIP: a gif preview keeps its ".gif" extension.
    writeFile(mod / "0000/3a/x", "1");
    writeFile(mod / "mod.gif", "GIF");
    PackageInspection r = inspect_package(mod, index, previews);
    ASSERT_EQ(outcome(r), "ok:需要补全 Mod 信息");
    EXPECT_EQ(readFile(r.preview_path), "GIF");
    EXPECT_EQ(r.preview_path.extension(), ".gif");

    writeFile(mod / "mod.json", kModJson);
    EXPECT_EQ(outcome(inspect_package(mod, index, previews)), "ok:可以安装");

    writeFile(mod / "mod.json", std::string(1048577, ' '));
    EXPECT_EQ(outcome(inspect_package(mod, index, previews)), "4:mod.json 文件过大");
    fs::remove(mod / "mod.json");

    // On a case-sensitive disk, "3A/X" can exist next to "3a/x", and the pair is refused as a case
    // conflict.
    writeFile(mod / "0000/3A/X", "2");
    EXPECT_EQ(outcome(inspect_package(mod, index, previews)), "4:Mod 目录中包含重复或大小写冲突路径");
    fs::remove_all(mod / "0000/3A");

    fs::create_symlink("/etc/hostname", mod / "0000/3a/link");
    EXPECT_EQ(outcome(inspect_package(mod, index, previews)), "4:Mod 目录中只允许普通文件和目录");
    fs::remove(mod / "0000/3a/link");

    // A package reached through a directory symlink is refused, both with and without a trailing
    // slash.
    fs::create_directory_symlink(mod, dir / "via-link");
    EXPECT_EQ(outcome(inspect_package(dir / "via-link", index, previews)), "4:Mod 目录无效");
    EXPECT_EQ(outcome(inspect_package(dir / "via-link/", index, previews)), "4:Mod 目录无效");
}

TEST(RelativeToRoot, Table) {
    // An empty root returns the path unchanged. The root itself maps to "". A prefix counts only
    // at a component boundary, so "00001" is not under "0000", and paths outside the root also
    // give "".
    EXPECT_EQ(relative_to_root("a/b", ""), "a/b");
    EXPECT_EQ(relative_to_root("MyMod/0000", "MyMod/0000"), "");
    EXPECT_EQ(relative_to_root("MyMod/0000/3a/x", "MyMod/0000"), "3a/x");
    EXPECT_EQ(relative_to_root("MyMod/00001/x", "MyMod/0000"), "");
    EXPECT_EQ(relative_to_root("Other/x", "MyMod"), "");
}

}  // namespace
