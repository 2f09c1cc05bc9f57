// Controller and keyboard navigation through Ui::update with a fake window: the focus moves over the
// controls the pointer could reach, A and Enter activate, B closes the topmost dialog or goes to the
// page's handler, commands reach onNavigate first, and the ring shows only after navigation.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/core/dsl/ui_harness.h"

namespace {

using namespace core::dsl;
using core::NavigationCommand;
using core::Rect;
using plexo::testing::box;
using plexo::testing::UiHarness;

// The compose function reads and writes this state by reference, so a change shows up only on the
// next frame.
struct Page {
    std::vector<std::string> clicked;
    std::vector<NavigationCommand> pageCommands;  // what reached the page's onNavigate
    bool dialogOpen = false;
    bool reordering = false;  // the page takes Up and Down while set
    std::string field;
};

// A page: three buttons in a column on the left, a text field right of the first, and optionally a
// dialog (a scrim over everything with one button) on top.
Ui::ComposeFunction pageOf(Page& page) {
    return [&page](Ui& ui, const Screen& screen) {
        Node& root = ui.node(NodeKind::Stack, "root");
        root.width = fixedSize(screen.width);
        root.height = fixedSize(screen.height);
        // Returning true takes the command from the focus system; Up and Down are taken only while
        // reordering, Back, NextPage and Menu always, and everything else goes on.
        root.onNavigate = [&page](NavigationCommand c, std::string_view) {
            if (page.reordering && (c == NavigationCommand::Up || c == NavigationCommand::Down)) {
                page.pageCommands.push_back(c);
                return true;
            }
            if (c != NavigationCommand::Back && c != NavigationCommand::NextPage && c != NavigationCommand::Menu) return false;
            page.pageCommands.push_back(c);
            return true;
        };
        NodeBuilder{ui, root}.children([&] {
            for (int i = 0; i < 3; ++i) {
                // Ids come out with a t. prefix, as the focus checks show.
                Node& b = box(ui, "button." + std::to_string(i), {20, 20 + 60.0f * i, 100, 40});
                b.interactive = true;
                b.onClick = [&page, i] { page.clicked.push_back("button." + std::to_string(i)); };
            }
            Node& field = box(ui, "field", {200, 20, 150, 40});
            // focusable and acceptsIme let the field be entered and take text, unlike the buttons.
            field.interactive = field.focusable = field.acceptsIme = true;
            field.onKey = [&page](const core::KeyboardEvent& e) { page.field += e.text; };
            if (page.dialogOpen) {
                // The scrim covers the whole screen, so only the dialog button drawn after it
                // stays reachable; its onEscape closes the dialog.
                Node& scrim = box(ui, "scrim", {0, 0, screen.width, screen.height});
                scrim.interactive = true;
                scrim.onEscape = [&page] { page.dialogOpen = false; };
                Node& ok = box(ui, "dialog.ok", {150, 200, 80, 40});
                ok.interactive = true;
                ok.onClick = [&page] { page.clicked.push_back("dialog.ok"); };
            }
        });
    };
}

struct Nav : ::testing::Test {
    Page page;
    // page is declared before h, so it is built before and destroyed after the harness that holds
    // references to it.
    UiHarness h{pageOf(page)};

    // One frame first so the tree exists before any command is sent.
    void SetUp() override { h.frame(); }
    void send(std::vector<NavigationCommand> commands) {
        // All commands in the list are handled within the single frame that follows.
        h.window.navigation.commands = std::move(commands);
        h.frame();
    }
    std::string focus() const { return h.ui.navFocusId; }
    // The ring is a node that exists only while it is shown.
    bool ringShown() { return h.ui.find("focus_ring") != nullptr; }
};

TEST_F(Nav, TheDPadMovesOverControlsAndAActivates) {
    EXPECT_FALSE(ringShown()) << "no ring before any navigation";
    send({NavigationCommand::Down});
    EXPECT_EQ(focus(), "t.button.0") << "the first press lands nearest the top-left corner";
    EXPECT_TRUE(ringShown());
    // Nothing lies below button.2, so the extra Downs leave the focus there.
    send({NavigationCommand::Down, NavigationCommand::Down, NavigationCommand::Down});
    EXPECT_EQ(focus(), "t.button.2") << "stays at the last one";
    send({NavigationCommand::Activate});
    EXPECT_EQ(page.clicked, std::vector<std::string>{"button.2"});
    // Up twice returns to button.0, and Right reaches the field at the same height.
    send({NavigationCommand::Up, NavigationCommand::Up, NavigationCommand::Right});
    EXPECT_EQ(focus(), "t.field");
    EXPECT_TRUE(h.ui.focusedId.empty()) << "moving onto a field does not enter it";
    send({NavigationCommand::Activate});
    EXPECT_EQ(h.ui.focusedId, "t.field");
    EXPECT_EQ(h.window.onScreenKeyboards, 1) << "a field entered with the controller asks for a keyboard";
    // Back is spent on leaving the field, so the page's handler sees nothing.
    send({NavigationCommand::Back});
    EXPECT_TRUE(h.ui.focusedId.empty()) << "B leaves the field first";
    EXPECT_TRUE(page.pageCommands.empty());

    // The pointer hides the ring; the focus stays for the next navigation.
    h.moveTo(300, 250);
    h.frame();
    EXPECT_FALSE(ringShown());
    EXPECT_EQ(focus(), "t.field");
}

TEST_F(Nav, ADialogKeepsTheFocusAndBClosesItBeforeThePageSeesBack) {
    send({NavigationCommand::Down});
    // dialogOpen takes effect only when the next frame composes the page.
    page.dialogOpen = true;
    h.frame(1.0f / 60, InputAccess::Enabled, true);
    send({NavigationCommand::Down});
    EXPECT_EQ(focus(), "t.dialog.ok") << "only the dialog's controls are reachable";
    // The dialog button is the only target, so Left and Up leave the focus on it.
    send({NavigationCommand::Left, NavigationCommand::Up});
    EXPECT_EQ(focus(), "t.dialog.ok");
    // Back goes to the scrim's onEscape before the page's onNavigate.
    send({NavigationCommand::Back});
    EXPECT_FALSE(page.dialogOpen);
    EXPECT_TRUE(page.pageCommands.empty());
    // With the dialog closed, all three reach the page in the order sent.
    send({NavigationCommand::Back, NavigationCommand::NextPage, NavigationCommand::Menu});
    EXPECT_EQ(page.pageCommands,
              (std::vector<NavigationCommand>{NavigationCommand::Back, NavigationCommand::NextPage, NavigationCommand::Menu}));
}

TEST_F(Nav, ThePageTakesDirectionsFirstWhileItWantsThem) {
    send({NavigationCommand::Down});
    page.reordering = true;
    // The page takes Down, so the focus does not move.
    send({NavigationCommand::Down});
    EXPECT_EQ(focus(), "t.button.0");
    EXPECT_EQ(page.pageCommands, std::vector<NavigationCommand>{NavigationCommand::Down});
}

TEST_F(Nav, ArrowsTabAndEnterDoTheSameForTheKeyboard) {
    h.window.keys.keys.down = true;
    h.frame();
    EXPECT_EQ(focus(), "t.button.0");
    // Tab follows reading order: the field beside button.0 comes before button.1.
    h.window.keys.keys.tab = true;
    h.frame();
    EXPECT_EQ(focus(), "t.field") << "reading order: the field beside the first button";
    h.window.keys.keys.tab = true;
    // Shift with Tab goes back in the same order.
    h.window.keys.shift = true;
    h.frame();
    EXPECT_EQ(focus(), "t.button.0");
    h.window.keys.keys.enter = true;
    h.frame();
    EXPECT_EQ(page.clicked, std::vector<std::string>{"button.0"});

    // Keys a focused field takes do not move the focus; Tab always does.
    h.ui.setFocus("field");
    h.frame();
    h.window.keys.keys.down = true;
    // While the field is focused, Down goes to it with the text instead of moving the focus;
    // entering by setFocus asks for no on-screen keyboard.
    h.window.keys.text = "a";
    h.frame();
    EXPECT_EQ(focus(), "t.button.0");
    EXPECT_EQ(page.field, "a");
    EXPECT_EQ(h.window.onScreenKeyboards, 0);
}

TEST(NavigationBack, ABackNothingTakesIsAnUnusedEscapeSoASecondaryWindowCloses) {
    UiHarness h([](Ui& ui, const Screen&) {
        Node& b = box(ui, "button", {10, 10, 50, 20});
        b.interactive = true;
        b.onClick = [] {};
    });
    h.frame();
    EXPECT_EQ(h.ui.lastEscape(), EscapeOutcome::NotPressed);
    h.window.navigation.commands = {NavigationCommand::Back};
    h.frame();
    // No control or handler took the Back, so it is reported as an unused escape.
    EXPECT_EQ(h.ui.lastEscape(), EscapeOutcome::Unused);
}

}  // namespace
