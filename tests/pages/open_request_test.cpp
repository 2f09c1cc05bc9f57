// `plexo FILE...`: arguments as the running window receives them, and which of them are packages.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pages/open_request.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tree_snapshot.h"

namespace {

namespace fs = std::filesystem;
using namespace plexo::pages;

// Relative names are joined to the base /home/deck/Downloads and normalised lexically, so
// "../pack/./mod.zip" climbs out to /home/deck/pack/mod.zip. File URIs with an empty or localhost
// host are percent-decoded, and the scheme is matched without regard to case.
TEST(OpenArguments, PathsAndFileUrisBecomeAbsolutePaths) {
    struct Case {
        const char* argument;
        const char* expected;
    };
    // Anything that cannot become a local path comes back exactly as given. A '%' that starts no
    // valid escape is kept as a literal character. A foreign host, or an escape that decodes to
    // NUL, leaves the whole URI unchanged, and other schemes pass through. "C:/..." is not read as
    // a scheme, so it is joined to the base like any relative name.
    const Case cases[] = {
        {"mod.zip", "/home/deck/Downloads/mod.zip"},
        {"../pack/./mod.zip", "/home/deck/pack/mod.zip"},
        {"/abs/mod.zip", "/abs/mod.zip"},
        {"file:///home/deck/%E4%B8%8B%E8%BD%BD/Blue%20Eyes.zip", "/home/deck/下载/Blue Eyes.zip"},
        {"FILE://localhost/tmp/a%2bb.zip", "/tmp/a+b.zip"},
        {"file:///tmp/100%.zip", "/tmp/100%.zip"},          // not an escape: kept
        {"file://otherhost/share/mod.zip", "file://otherhost/share/mod.zip"},  // another host: refused later
        {"file:///tmp/a%00b.zip", "file:///tmp/a%00b.zip"},  // a NUL cannot be in a path
        {"https://example.com/mod.zip", "https://example.com/mod.zip"},
        {"steam://rungameid/1449850", "steam://rungameid/1449850"},
        {"C:/pack/mod.zip", "/home/deck/Downloads/C:/pack/mod.zip"},  // a file name with a colon
    };
    // The argument is streamed into the failure message so the broken row is named, since every
    // row shares this one loop.
    for (const Case& c : cases)
        EXPECT_EQ(normalizeOpenArgument(c.argument, "/home/deck/Downloads"), c.expected) << c.argument;
}

TEST(OpenArguments, OnlyZipFilesAndFoldersArePackages) {
    plexo::testing::TempDir dir;
    plexo::testing::writeFile(dir / "a.ZIP", "zip");
    plexo::testing::writeFile(dir / "notes.txt", "text");
    fs::create_directories(dir / "folder/0000");
    // The ZIP has an upper-case extension, so it counts only if the extension match ignores case.
    // The folder holds only a subfolder.
    const std::vector<std::string> arguments = {(dir / "a.ZIP").string(), (dir / "notes.txt").string(),
                                                (dir / "folder").string(), (dir / "missing.zip").string(),
                                                "https://example.com/mod.zip", "relative.zip"};
    // Only the existing ZIP and the folder become packages. The text file, the missing ZIP, the
    // URL and relative.zip all land in refused, kept in argument order.
    const OpenRequest request = classifyOpenArguments(arguments);
    EXPECT_EQ(request.packages, (std::vector<fs::path>{dir / "a.ZIP", dir / "folder"}));
    EXPECT_EQ(request.refused, (std::vector<std::string>{arguments[1], arguments[3], arguments[4], arguments[5]}));
    // Each refused argument gets its own line, the lines are joined by newlines, and no newline
    // follows the last one.
    EXPECT_EQ(refusedArgumentsMessage({"x.rar", "y"}), "无法打开：x.rar（不是 ZIP 文件或文件夹）\n无法打开：y（不是 ZIP 文件或文件夹）");
}

}  // namespace
