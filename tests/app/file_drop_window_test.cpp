// Files dropped on a window by a file manager, through the real XDND protocol under Xvfb.
#include <string>
#include <vector>

#include "app/window_host.h"
#include "tests/app/loop_test_support.h"
#include "tests/app/x11_input.h"

namespace {

using plexo::testing::ContentLog;

// Opens a window whose file drops are recorded, so each test can feed it drops through the XDND
// helpers.
class FileDrop : public plexo::testing::LoopTest {
protected:
    // One entry per drop, holding the paths in the order the window reported them.
    std::vector<std::vector<std::string>> drops;
    std::shared_ptr<ContentLog> log = std::make_shared<ContentLog>();

    void openDropTarget() {
        app::WindowOptions o;
        o.title = "drop";
        o.id = "drop";
        o.content = plexo::testing::recording(log);
        o.onFileDrop = [this](const std::vector<std::string>& paths) { drops.push_back(paths); };
        app::openWindow(o);
        // Two passes let the window open and record itself in log before any drop is aimed at it.
        passes(2);
    }
};

TEST_F(FileDrop, AFileManagerDropReachesTheWindowWithTheDecodedPaths) {
    openDropTarget();
    ASSERT_NE(log->window, nullptr);
    const std::vector<std::string> paths = {"/home/deck/下载/青眼白龙 新卡图.zip", "/tmp/100% done/#1.zip",
                                            "/tmp/mods/folder"};
    // The CJK path shows that non-ASCII bytes and spaces are percent-encoded as UTF-8; the window
    // must decode them back to the very same strings.
    EXPECT_EQ(plexo::testing::fileUri(paths[0]),
              "file:///home/deck/%E4%B8%8B%E8%BD%BD/%E9%9D%92%E7%9C%BC%E7%99%BD%E9%BE%99%20%E6%96%B0%E5%8D%A1%E5%9B%BE.zip");

    // The callback runs one loop pass each time the helper waits, so the window can answer each
    // XDND message in turn.
    const plexo::testing::XdndDropReport report =
        plexo::testing::dropFiles(log->window, paths, 80, 60, [this] { passes(1); });
    EXPECT_TRUE(report.accepted);
    EXPECT_TRUE(report.served);
    EXPECT_TRUE(report.finished);
    ASSERT_EQ(drops.size(), 1u);
    EXPECT_EQ(drops[0], paths);
}

TEST_F(FileDrop, ABrowserLinkArrivesAsItIsForTheWindowToIgnore) {
    openDropTarget();
    ASSERT_NE(log->window, nullptr);
    // The comment line is dropped, the file URI becomes a plain path and the web link is passed on
    // unchanged.
    const std::string uriList = "# dragged from a web page\r\nhttps://example.com/mod.zip\r\nfile:///tmp/a.zip\r\n";
    const plexo::testing::XdndDropReport report =
        plexo::testing::dropUriList(log->window, uriList, 40, 40, [this] { passes(1); });
    EXPECT_TRUE(report.finished);
    ASSERT_EQ(drops.size(), 1u);
    EXPECT_EQ(drops[0], (std::vector<std::string>{"https://example.com/mod.zip", "/tmp/a.zip"}));
}

}  // namespace
