// Input reaching a compose function through the real GLFW callbacks of a window under Xvfb: the
// pointer is warped for real, buttons, wheel and keys arrive as X events.
#include <X11/keysym.h>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <string>

#include "app/input_registry.h"
#include "tests/app/ui_window_support.h"
#include "tests/app/x11_input.h"

namespace {

using namespace core::dsl;
using core::Rect;
using plexo::testing::sendButton;
using plexo::testing::sendKeyStroke;
using plexo::testing::warpPointer;
using plexo::testing::kControlMask;
using plexo::testing::kLeftButton;
using plexo::testing::kShiftMask;
using plexo::testing::kSuperMask;
using plexo::testing::kWheelTowardsUser;


// Places a node at an absolute position with a fixed size. The default Stack kind makes each box a
// container, which hit testing can reach without any drawing.
Node& box(Ui& ui, std::string_view id, Rect r, NodeKind kind = NodeKind::Stack) {
    Node& n = ui.node(kind, id);
    n.hasX = n.hasY = true;
    n.x = r.x;
    n.y = r.y;
    n.width = fixedSize(r.w);
    n.height = fixedSize(r.h);
    return n;
}

// Counters and text that the node callbacks append to; the tests read them after running frames.
struct Log {
    int clicks = 0;
    int drags = 0;
    std::string keys;
};

// Renders an event as its text, then the composition in brackets, then one tag for each flag set,
// in a fixed order. A paste of "粘贴" therefore reads "粘贴<paste>".
std::string describe(const core::KeyboardEvent& e) {
    std::string s = e.text;
    const core::KeyFlags& k = e.keys;
    if (!e.composition.empty()) s += "[" + e.composition + "]";
    if (k.undo) s += "<undo>";
    if (k.redo) s += "<redo>";
    if (k.backspace) s += "<bs>";
    if (k.selectAll) s += "<all>";
    if (k.copy) s += "<copy>";
    if (k.paste) s += "<paste>";
    if (k.enter) s += "<enter>";
    if (k.left) s += "<left>";
    return s;
}

// A button at (100, 100), a text field at (100, 300), nested scroll views at (700, 100); all
// containers, since hit testing needs no drawing.
app::UiContentOptions controls(Log& log) {
    // Constructed: GCC 12 warns falsely (-Wrestrict) when a short literal is assigned.
    app::UiContentOptions options{.rootId = "t", .compose = {}, .prepare = {}};
    // The lambda captures `log` by reference, so each test declares its Log before start and keeps
    // it alive for the window's lifetime.
    options.compose = [&log](Ui& ui, const Screen& screen) {
        Node& bg = box(ui, "bg", {0, 0, screen.width, screen.height});
        NodeBuilder{ui, bg}.children([&] {
            Node& b = box(ui, "button", {100, 100, 160, 48});
            b.interactive = true;
            b.cursor = 1;
            b.onClick = [&log] { ++log.clicks; };
            b.onDrag = [&log](const DragEvent&) { ++log.drags; };
            Node& field = box(ui, "field", {100, 300, 300, 40});
            field.interactive = field.focusable = true;
            field.onKey = [&log](const core::KeyboardEvent& e) { log.keys += describe(e); };

            Node& outer = box(ui, "outer", {700, 100, 400, 400});
            // Inner sits at (20, 20) inside outer's content, which places it at window (720, 120)
            // to (1020, 320) while unscrolled. That is why (800, 200) hits inner and (800, 450)
            // hits only outer.
            outer.scrollId = outer.id;
            outer.scrollMaxOffset = 1000;
            outer.clipChildren = true;
            NodeBuilder{ui, outer}.children([&] {
                Node& content = box(ui, "outer.content", {0, 0, 400, 1400});
                content.scrollContentFor = outer.id;
                NodeBuilder{ui, content}.children([&] {
                    Node& inner = box(ui, "inner", {20, 20, 300, 200});
                    inner.scrollId = inner.id;
                    inner.scrollMaxOffset = 300;
                });
            });
        });
    };
    return options;
}

class UiInputWindow : public plexo::testing::UiCanvasTest {
protected:
    // Waiting two frames after each step lets the move, the press and the release each be handled
    // in a frame of its own.
    void click(int x, int y) {
        warpPointer(window(), x, y);
        frames(2);
        sendButton(window(), kLeftButton, true);
        frames(2);
        sendButton(window(), kLeftButton, false);
        frames(2);
    }
    // Retained node IDs carry the root ID "t" as a prefix.
    const InteractionState& button() { return ui().retained.nodes.at("t.button").interaction; }
};

TEST_F(UiInputWindow, PressMovedOffBeforeReleaseDoesNotClick) {
    Log log;
    PLEXO_REQUIRE_WINDOW(start(controls(log)));
    warpPointer(window(), 150, 120);
    frames(2);
    EXPECT_TRUE(button().hovered);
    sendButton(window(), kLeftButton, true);
    frames(2);
    EXPECT_TRUE(button().pressed);
    warpPointer(window(), 600, 600);
    frames(2);
    EXPECT_FALSE(button().hovered);
    EXPECT_TRUE(button().pressed) << "the button keeps the pointer while it is pressed";
    sendButton(window(), kLeftButton, false);
    frames(2);
    EXPECT_EQ(log.clicks, 0);
    // Moving 450 pixels away while pressed goes far past the drag threshold, so at least one drag
    // is reported instead of a click.
    EXPECT_GE(log.drags, 1);

    click(150, 120);
    EXPECT_EQ(log.clicks, 1);

    // Press and release both between two frames still click.
    sendButton(window(), kLeftButton, true);
    sendButton(window(), kLeftButton, false);
    frames(3);
    EXPECT_EQ(log.clicks, 2);
}

TEST_F(UiInputWindow, DragStartsAtThreePixels) {
    Log log;
    PLEXO_REQUIRE_WINDOW(start(controls(log)));
    warpPointer(window(), 150, 120);
    frames(2);
    sendButton(window(), kLeftButton, true);
    frames(2);
    // (152, 118) is 2 pixels from the press point along each axis and starts no drag; (153, 118)
    // is 3 pixels along x and does.
    warpPointer(window(), 152, 118);
    frames(2);
    EXPECT_FALSE(button().dragging);
    EXPECT_EQ(log.drags, 0);
    warpPointer(window(), 153, 118);
    frames(2);
    EXPECT_TRUE(button().dragging);
    EXPECT_EQ(log.drags, 1);
    sendButton(window(), kLeftButton, false);
    frames(2);
}

TEST_F(UiInputWindow, ShortcutsTextAndFocus) {
    Log log;
    PLEXO_REQUIRE_WINDOW(start(controls(log)));
    // Clicking inside the field at (150, 320) focuses it; only the focused node receives onKey.
    click(150, 320);
    ASSERT_EQ(ui().focusedId, "t.field");

    struct Stroke {
        unsigned long keysym;
        unsigned int state;
        const char* expected;
    };
    // Each stroke is one keysym under one modifier state. Ctrl+Shift+Z and Super+Z must map to
    // redo and undo just as Ctrl+Y and Ctrl+Z do, and keypad Enter must count as Enter.
    for (const Stroke& s : {Stroke{XK_a, 0, "a"}, Stroke{XK_a, kShiftMask, "A"}, Stroke{XK_z, kControlMask, "<undo>"},
                            Stroke{XK_y, kControlMask, "<redo>"}, Stroke{XK_z, kControlMask | kShiftMask, "<redo>"},
                            Stroke{XK_z, kSuperMask, "<undo>"}, Stroke{XK_a, kControlMask, "<all>"},
                            Stroke{XK_c, kControlMask, "<copy>"}, Stroke{XK_BackSpace, 0, "<bs>"},
                            Stroke{XK_KP_Enter, 0, "<enter>"}, Stroke{XK_Left, kShiftMask, "<left>"}}) {
        log.keys.clear();
        sendKeyStroke(window(), s.keysym, s.state);
        frames(2);
        EXPECT_EQ(log.keys, s.expected) << "keysym " << s.keysym << " state " << s.state;
    }

    log.keys.clear();
    // Non-ASCII clipboard text checks that a paste delivers the UTF-8 text together with the paste
    // flag.
    glfwSetClipboardString(window(), "粘贴");
    sendKeyStroke(window(), XK_v, kControlMask);
    frames(2);
    EXPECT_EQ(log.keys, "粘贴<paste>");

    // While the input method composes, Backspace is its business. (It reports no pre-edit text on
    // this platform, so the composition is fed to the registry directly.)
    log.keys.clear();
    // The composition is set on the registry's text input for this window, and the GLFW key
    // callback is called by hand. The expected "[ni]" has no "<bs>".
    app::keyTextInput(window()).composition = "ni";
    app::onKey(window(), GLFW_KEY_BACKSPACE, 0, GLFW_PRESS, 0);
    frames(2);
    EXPECT_EQ(log.keys, "[ni]");

    click(1000, 800);  // empty space
    EXPECT_TRUE(ui().focusedId.empty());
    log.keys.clear();
    sendKeyStroke(window(), XK_b, 0);
    frames(2);
    // With focus cleared, the key stroke reaches no node.
    EXPECT_EQ(log.keys, "");
}

TEST_F(UiInputWindow, WheelScrollsTheInnerViewOnly) {
    Log log;
    PLEXO_REQUIRE_WINDOW(start(controls(log)));
    warpPointer(window(), 800, 200);  // over the inner view
    frames(2);
    sendButton(window(), kWheelTowardsUser, true);  // one notch towards the user: scroll down
    sendButton(window(), kWheelTowardsUser, false);
    frames(2);
    ASSERT_NE(ui().scrollState("inner"), nullptr);
    // One notch scrolls inner by 48. Outer stays at 0 because the wheel goes only to the innermost
    // scroll view under the pointer.
    EXPECT_FLOAT_EQ(ui().scrollState("inner")->offset, 48);
    EXPECT_FLOAT_EQ(ui().scrollState("outer")->offset, 0);

    warpPointer(window(), 800, 450);  // below the inner view, inside the outer one
    frames(2);
    sendButton(window(), kWheelTowardsUser, true);
    sendButton(window(), kWheelTowardsUser, false);
    frames(2);
    EXPECT_FLOAT_EQ(ui().scrollState("outer")->offset, 48);
    // Inner keeps its 48 because the pointer is no longer over it.
    EXPECT_FLOAT_EQ(ui().scrollState("inner")->offset, 48);
}

TEST_F(UiInputWindow, WithheldInputTakesHoverAndPressesAway) {
    Log log;
    PLEXO_REQUIRE_WINDOW(start(controls(log)));
    warpPointer(window(), 150, 120);
    frames(2);
    ASSERT_TRUE(button().hovered);

    // What the window gets while a modal window is open.
    frames(2, false, app::InputMode::Withheld);
    // Withheld frames drop the hover at once, although the pointer has not moved.
    EXPECT_FALSE(button().hovered);
    sendButton(window(), kLeftButton, true);
    frames(2, false, app::InputMode::Withheld);
    sendButton(window(), kLeftButton, false);
    frames(2, false, app::InputMode::Withheld);
    EXPECT_EQ(log.clicks, 0);
    // A press made while input is withheld leaves no pressed state behind.
    EXPECT_FALSE(button().pressed);

    frames(2);
    EXPECT_TRUE(button().hovered);
    EXPECT_EQ(log.clicks, 0) << "the withheld press is not replayed";
}

TEST_F(UiInputWindow, DetachDropsTheWindowFromTheRegistries) {
    Log log;
    PLEXO_REQUIRE_WINDOW(start(controls(log)));
    GLFWwindow* w = window();
    EXPECT_TRUE(app::knowsWindowInput(w));
    content().detach(w);
    EXPECT_FALSE(app::knowsWindowInput(w));
    // The window is attached again so that TearDown detaches an attached window, as it does in the
    // other tests.
    content().attach(w);
}

}  // namespace
