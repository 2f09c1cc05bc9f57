// Input routing through Ui::update with a fake window: hit testing, capture, clicks and drags,
// focus, the wheel, keyboard routing, withheld input and the cursor.
#include <gtest/gtest.h>

#include <numbers>
#include <string>

#include "tests/core/dsl/ui_harness.h"

namespace {

using namespace core::dsl;
using core::Rect;
using plexo::testing::box;
using plexo::testing::UiHarness;

// A full-window stack holding what `content` builds.
Ui::ComposeFunction inRoot(std::function<void(Ui&)> content) {
    // The returned lambda holds its own copy of `content`, so the compose function stays usable
    // after the caller's argument is gone; each build makes a root stack exactly the screen's size
    // and builds `content` inside it.
    return [content](Ui& ui, const Screen& screen) {
        Node& root = ui.node(NodeKind::Stack, "root");
        root.width = fixedSize(screen.width);
        root.height = fixedSize(screen.height);
        NodeBuilder{ui, root}.children([&] { content(ui); });
    };
}

// Tallies of one node's callbacks; `hovers` keeps every hover change in order, so a test can check
// both the enter and the leave, and `lastDrag` keeps the newest drag event.
struct Counters {
    int clicks = 0;
    int downs = 0;
    int ups = 0;
    int drags = 0;
    std::vector<bool> hovers;
    DragEvent lastDrag;
};

// `c` is captured by reference, so the Counters must outlive the harness. The default rect spans x
// 100..200 and y 100..140, so the point (150, 120) used by the tests lies inside it.
Ui::ComposeFunction oneButton(Counters& c, Rect at = {100, 100, 100, 40}) {
    return inRoot([&c, at](Ui& ui) {
        Node& b = box(ui, "button", at);
        b.interactive = true;
        b.onClick = [&c] { ++c.clicks; };
        b.onPointerDown = [&c](const core::PointerEvent&, const Rect&) { ++c.downs; };
        b.onPointerUp = [&c](const core::PointerEvent&, const Rect&) { ++c.ups; };
        b.onHoverChange = [&c](bool h) { c.hovers.push_back(h); };
        b.onDrag = [&c](const DragEvent& e) {
            ++c.drags;
            c.lastDrag = e;
        };
    });
}

TEST(InputRouting, PressMoveOffReleaseGivesNoClick) {
    Counters c;
    UiHarness h(oneButton(c));
    h.frame();
    h.moveTo(150, 120);
    h.press();
    EXPECT_EQ(c.downs, 1);
    EXPECT_TRUE(h.ui.retained.nodes.at("t.button").interaction.pressed);
    h.moveTo(350, 250);  // far off the button: still the target (captured), no longer hovered
    const InteractionState& s = h.ui.retained.nodes.at("t.button").interaction;
    EXPECT_FALSE(s.hovered);
    EXPECT_TRUE(s.dragging);
    EXPECT_EQ(c.drags, 1);
    h.release();
    EXPECT_EQ(c.clicks, 0);
    EXPECT_EQ(c.ups, 1);
    EXPECT_FALSE(h.ui.retained.nodes.at("t.button").interaction.pressed);
    // The leave was reported while the button was still pressed, and no second enter came from the
    // release far away.
    EXPECT_EQ(c.hovers, (std::vector<bool>{true, false}));

    // The same press released over the button clicks once.
    h.moveTo(150, 120);
    // No move between press and release here, so this press never turns into a drag.
    h.press();
    h.release();
    EXPECT_EQ(c.clicks, 1);
}

TEST(InputRouting, CaptureKeepsTheTargetOverOtherNodes) {
    int otherClicks = 0;
    Counters c;
    UiHarness h(inRoot([&](Ui& ui) {
        Node& a = box(ui, "a", {0, 0, 100, 100});
        a.interactive = true;
        a.onClick = [&] { ++c.clicks; };
        Node& b = box(ui, "b", {200, 0, 100, 100});
        b.interactive = true;
        b.onClick = [&] { ++otherClicks; };
        b.onHoverChange = [&](bool on) { c.hovers.push_back(on); };
    }));
    // Press on `a`, then move over `b` while still holding: `a` keeps the pointer, so neither node
    // clicks and `b` gets no hover.
    h.moveTo(50, 50);
    h.press();
    h.moveTo(250, 50);
    h.release();
    EXPECT_EQ(c.clicks, 0);
    EXPECT_EQ(otherClicks, 0);
    EXPECT_TRUE(c.hovers.empty()) << "b must not hover while a holds the pointer";
    // A frame with no new movement is enough for hit testing to run again and give `b` its hover.
    h.frame();
    EXPECT_EQ(c.hovers, std::vector<bool>{true});  // after the release b is the target again
}

TEST(InputRouting, DragStartsBeyondTwoPixels) {
    struct Case {
        double dx, dy;
        bool drags;
    };
    // A move of exactly two pixels on one axis stays a press; three pixels starts a drag, and (2,
    // -3) drags because of its three-pixel y.
    for (const Case k : {Case{2, 0, false}, Case{0, -2, false}, Case{3, 0, true}, Case{2, -3, true}}) {
        Counters c;
        UiHarness h(oneButton(c));
        h.moveTo(150, 120);
        h.press();
        h.moveTo(150 + k.dx, 120 + k.dy);
        EXPECT_EQ(h.ui.retained.nodes.at("t.button").interaction.dragging, k.drags) << k.dx << "," << k.dy;
        EXPECT_EQ(c.drags, k.drags ? 1 : 0);
        if (k.drags) {
            // dx and dy are measured from the press point, not from the previous move.
            EXPECT_EQ(c.lastDrag.dx, k.dx);
            EXPECT_EQ(c.lastDrag.dy, k.dy);
            // 100 is the button's left edge, the same rect given to `oneButton`.
            EXPECT_EQ(c.lastDrag.frame.x, 100);  // framebuffer pixels at scale 1
        }
        h.release();
        // Each case builds fresh Counters, so one click per case is expected.
        EXPECT_EQ(c.clicks, 1) << "a release over the node still clicks after a small move";
    }
}

TEST(InputRouting, HitTestingHonoursZIndexClipsTransformsAndDisabled) {
    std::string clicked;
    auto clickable = [&](Node& n) {
        n.interactive = true;
        // The id is copied when the handler is made, so the lambda does not hold the node
        // reference.
        n.onClick = [&clicked, id = n.id] { clicked = id; };
    };
    UiHarness h(inRoot([&](Ui& ui) {
        Node& top = box(ui, "top", {0, 0, 100, 100});  // created first, painted last
        top.zIndex = 1;
        clickable(top);
        clickable(box(ui, "under", {0, 0, 100, 100}));

        Node& clip = box(ui, "clip", {200, 0, 50, 50}, NodeKind::Stack);
        clip.clipChildren = true;
        clip.zIndex = 2;
        NodeBuilder{ui, clip}.children([&] {
            clickable(box(ui, "inside", {0, 0, 100, 100}));  // sticks out of the clip
        });
        clickable(box(ui, "belowClip", {200, 0, 100, 100}));

        Node& turned = box(ui, "turned", {100, 200, 100, 20});
        turned.transform.rotation = std::numbers::pi_v<float> / 2;  // stands upright about its centre
        clickable(turned);

        Node& off = box(ui, "off", {300, 200, 50, 50}, NodeKind::Stack);
        off.disabled = true;
        NodeBuilder{ui, off}.children([&] { clickable(box(ui, "offChild", {0, 0, 50, 50})); });
    }));
    h.frame();
    struct Case {
        double x, y;
        std::string expected;
    };
    // (50,50) hits `top` over `under` by zIndex; (220,20) hits `inside` within the 200..250 clip;
    // (280,20) is outside the clip, so `belowClip` takes it; the rotated 100x20 bar turns about
    // (150,210) into x 140..160, y 160..260, so (150,170) hits it and (190,210), inside its
    // unrotated rect, hits nothing; (320,220) is on a disabled subtree.
    for (const Case& k : {Case{50, 50, "t.top"}, Case{220, 20, "t.inside"}, Case{280, 20, "t.belowClip"},
                         Case{150, 170, "t.turned"}, Case{190, 210, ""}, Case{320, 220, ""}}) {
        clicked.clear();
        h.moveTo(k.x, k.y);
        h.press();
        h.release();
        EXPECT_EQ(clicked, k.expected) << k.x << "," << k.y;
    }
}

TEST(InputRouting, ClickingEmptySpaceOrAButtonClearsFocus) {
    std::vector<std::string> focusLog;
    UiHarness h(inRoot([&](Ui& ui) {
        Node& field = box(ui, "field", {0, 0, 100, 30});
        field.interactive = field.focusable = true;
        field.onFocusChange = [&](bool on) { focusLog.push_back(on ? "field+" : "field-"); };
        box(ui, "button", {0, 100, 100, 30}).interactive = true;
    }));
    h.frame();
    // The field takes focus; empty space clears it; the field takes it again; the button at
    // (10,110) is interactive but not focusable, and clicking it still clears focus.
    for (const auto& [x, y, expected] : std::vector<std::tuple<double, double, std::string>>{
             {10, 10, "t.field"}, {300, 250, ""}, {10, 10, "t.field"}, {10, 110, ""}}) {
        h.moveTo(x, y);
        h.press();
        h.release();
        EXPECT_EQ(h.ui.focusedId, expected) << x << "," << y;
    }
    EXPECT_EQ(focusLog, (std::vector<std::string>{"field+", "field-", "field+", "field-"}));
}

TEST(InputRouting, KeyboardGoesToTheFocusedNodeUntilItIsDisabled) {
    std::string typed;
    bool disable = false;
    UiHarness h(inRoot([&](Ui& ui) {
        Node& field = box(ui, "field", {0, 0, 100, 30});
        field.interactive = field.focusable = true;
        field.disabled = disable;
        field.onKey = [&](const core::KeyboardEvent& e) {
            typed += e.text;
            if (e.keys.undo) typed += "<undo>";
        };
    }));
    h.moveTo(10, 10);
    h.press();
    h.release();
    // Text is set on the fake window and delivered by the next frame's update.
    h.window.keys.text = "ab";
    h.frame();
    h.window.keys.keys.undo = true;
    h.frame();
    EXPECT_EQ(typed, "ab<undo>");
    disable = true;
    // A forced build makes the compose function read `disable` again; after that the field gets no
    // keys and loses focus.
    h.frame(0, InputAccess::Enabled, true);
    h.window.keys.text = "c";
    h.frame();
    EXPECT_EQ(typed, "ab<undo>");
    EXPECT_TRUE(h.ui.focusedId.empty());
}

TEST(InputRouting, FocusGivenUpBeforeABuildIsDroppedWithItsSubtree) {
    UiHarness h(inRoot([](Ui& ui) {
        Node& field = box(ui, "form.name", {0, 0, 100, 30});
        field.interactive = field.focusable = true;
    }));
    h.frame();
    h.ui.setFocus("form.name");
    EXPECT_EQ(h.ui.focusedId, "t.form.name");
    // "form.nam" is a string prefix of "form.name" but not a dotted parent, so focus must survive
    // it.
    h.ui.releaseFocus("form.nam");  // a sibling prefix, not a parent
    // The release takes effect on the forced build that follows it.
    h.frame(0, InputAccess::Enabled, true);
    EXPECT_EQ(h.ui.focusedId, "t.form.name");
    // "form" is a dotted parent of "form.name", so the focused node is dropped along with its
    // subtree.
    h.ui.releaseFocus("form");
    h.frame(0, InputAccess::Enabled, true);
    EXPECT_TRUE(h.ui.focusedId.empty());
}

TEST(InputRouting, WheelScrollsOnlyTheInnermostScrollTarget) {
    std::vector<float> outerChanges;
    UiHarness h(inRoot([&](Ui& ui) {
        Node& outer = box(ui, "outer", {0, 0, 300, 300}, NodeKind::Stack);
        outer.scrollId = outer.id;
        outer.scrollMaxOffset = 500;
        outer.scrollWheelStep = 40;
        outer.clipChildren = true;
        outer.onScrollChange = [&](float v) { outerChanges.push_back(v); };
        NodeBuilder{ui, outer}.children([&] {
            Node& content = box(ui, "outer.content", {0, 0, 300, 800}, NodeKind::Column);
            content.scrollContentFor = outer.id;
            NodeBuilder{ui, content}.children([&] {
                Node& inner = ui.node(NodeKind::Stack, "inner");
                inner.width = fixedSize(200);
                inner.height = fixedSize(100);
                inner.scrollId = inner.id;
                inner.scrollMaxOffset = 50;
            });
        });
    }));
    h.frame();
    h.moveTo(50, 50);  // over the inner view
    h.window.wheelY = -1;
    h.frame();
    // `inner` sets no wheel step, so one notch down moves it by 48.
    EXPECT_FLOAT_EQ(h.ui.scrollState("inner")->offset, 48);  // default wheel step
    EXPECT_FLOAT_EQ(h.ui.scrollState("outer")->offset, 0);
    h.window.wheelY = -1;
    h.frame();
    // A second notch would reach 96, but the offset stops at `scrollMaxOffset` 50.
    EXPECT_FLOAT_EQ(h.ui.scrollState("inner")->offset, 50) << "clamped to its max offset";
    EXPECT_FLOAT_EQ(h.ui.scrollState("outer")->offset, 0) << "the outer view does not take over";

    h.moveTo(250, 250);  // below the inner view: the outer one
    h.window.wheelY = -2;
    h.frame();
    // Two notches at the outer view's step of 40 give 80, and `onScrollChange` reports that new
    // offset once.
    EXPECT_FLOAT_EQ(h.ui.scrollState("outer")->offset, 80);
    EXPECT_EQ(outerChanges, std::vector<float>{80});
    // The outer content moved up by 80: the inner view (at y 0..100 in the content) now shows at
    // -80..20, so a wheel at y 50 reaches the outer view.
    h.moveTo(50, 50);
    h.window.wheelY = 1;
    h.frame();
    // A positive wheel scrolls back: 80 minus one step of 40 is 40, while the inner view stays at
    // 50.
    EXPECT_FLOAT_EQ(h.ui.scrollState("outer")->offset, 40);
    EXPECT_FLOAT_EQ(h.ui.scrollState("inner")->offset, 50);
}

TEST(InputRouting, WithheldInputDropsHoverAndPresses) {
    Counters c;
    UiHarness h(oneButton(c));
    h.moveTo(150, 120);
    EXPECT_TRUE(h.ui.retained.nodes.at("t.button").interaction.hovered);
    // Withholding input takes away the hover that was already there and reports the leave.
    h.frame(1.0f / 60, InputAccess::Withheld);
    EXPECT_FALSE(h.ui.retained.nodes.at("t.button").interaction.hovered);
    // A press and release made while input is withheld reach no handler.
    h.window.down = true;
    h.frame(1.0f / 60, InputAccess::Withheld);
    h.window.down = false;
    h.frame(1.0f / 60, InputAccess::Withheld);
    EXPECT_EQ(c.downs, 0);
    EXPECT_EQ(c.clicks, 0);
    EXPECT_EQ(c.hovers, (std::vector<bool>{true, false}));
}

TEST(InputRouting, HandCursorWhileHoveringAskingNode) {
    UiHarness h(inRoot([](Ui& ui) {
        Node& link = box(ui, "link", {0, 0, 50, 20});
        link.interactive = true;
        link.cursor = 1;
    }));
    h.moveTo(300, 200);
    h.moveTo(10, 10);
    h.moveTo(20, 10);
    h.moveTo(300, 10);
    // Four moves give three entries: the cursor is reported only when it changes, and (20,10) is
    // still over the link.
    EXPECT_EQ(h.window.cursors, (std::vector<CursorShape>{CursorShape::Arrow, CursorShape::Hand, CursorShape::Arrow}));
}

TEST(InputRouting, ThumbDragByTheFullTravelReachesTheEnd) {
    UiHarness h(inRoot([](Ui& ui) {
        Node& view = box(ui, "list", {0, 0, 200, 100}, NodeKind::Stack);
        view.scrollId = view.id;
        view.scrollMaxOffset = 900;
        Node& thumb = box(ui, "list.scroll.thumb", {200, 0, 10, 24});
        thumb.interactive = true;
        thumb.scrollBarFor = "t.list";
        thumb.scrollThumbFor = "t.list";
        thumb.trackLength = 76;  // track 100 minus the thumb
    }));
    h.scale = 2;
    h.width = 800;
    h.height = 600;
    // At scale 2 the pointer sits in the thumb's 200..210 column, and moving it 76 * 2 pixels
    // moves it 76 units, the whole track.
    h.moveTo(410, 10);
    h.press();
    h.moveTo(410, 10 + 76 * 2);
    // The full track maps to the full range, 900; half of it, 38 units, maps to 450.
    EXPECT_FLOAT_EQ(h.ui.scrollState("list")->offset, 900);
    h.moveTo(410, 10 + 38 * 2);
    EXPECT_FLOAT_EQ(h.ui.scrollState("list")->offset, 450);
    h.release();
    // The thumb is drawn and hit where the offset puts it.
    const Rect thumb = h.ui.retained.nodes.at("t.list.scroll.thumb").paintedBounds;
    // The thumb's drawn top follows the offset back: 450 / 900 of the 76-unit track is 38.
    EXPECT_FLOAT_EQ(thumb.y, 38);
}

TEST(InputRouting, TimersAndFrameHandlersRequestRebuilds) {
    int timeouts = 0;
    int frames = 0;
    bool withFrame = true;
    UiHarness h(inRoot([&](Ui& ui) {
        Node& t = box(ui, "toast", {0, 0, 10, 10});
        t.timeoutSeconds = 0.5f;  // four frames of 0.125 s
        t.onTimeout = [&] { ++timeouts; };
        // The ticker node exists only while `withFrame` holds; its `onFrame` counts frames.
        if (withFrame) ui.node(NodeKind::Stack, "ticker")->onFrame = [&](float) { ++frames; };
    }));
    EXPECT_TRUE(h.frame(0.0f));
    EXPECT_TRUE(h.ui.animating());
    // Three frames of 0.125 s add up to 0.375 s, short of the 0.5 s timeout.
    for (int i = 0; i < 3; ++i) h.frame(0.125f);
    EXPECT_EQ(timeouts, 0);
    // The fourth frame reaches 0.5 s and fires the timeout once.
    h.frame(0.125f);
    EXPECT_EQ(timeouts, 1);
    withFrame = false;
    // A forced build without the ticker removes its `onFrame`.
    h.frame(0.1f, InputAccess::Enabled, true);
    h.frame(0.1f);
    EXPECT_FALSE(h.ui.animating()) << "fired timers and no onFrame: nothing keeps frames coming";
    EXPECT_GT(frames, 6);
}

}  // namespace

namespace {

TEST(InputRouting, CaretRectangleFollowsTheFocusedTextInput) {
    float scroll = 0;
    UiHarness h(inRoot([&](Ui& ui) {
        // `scroll` moves the field up in later builds, so the caret's new position can be checked.
        Node& field = box(ui, "field", {100, 50 - scroll, 200, 30});
        field.interactive = field.focusable = field.acceptsIme = true;
        field.caretRect = {12, 6, 1.5f, 16};
    }));
    h.scale = 2;
    h.width = 800;
    h.height = 600;
    h.frame();
    // A field with a caret rect sends nothing to the window while it is not focused.
    EXPECT_TRUE(h.window.carets.empty()) << "no focus, no caret";
    h.ui.setFocus("field");
    h.frame();
    h.frame();
    // Two focused frames with an unchanged caret send it only once.
    ASSERT_EQ(h.window.carets.size(), 1u) << "sent once, then only when it moves";
    // (100 + 12) * 2 = 224 and (50 + 6) * 2 = 112 at scale 2; the height is 16 * 2 = 32.
    EXPECT_FLOAT_EQ(h.window.carets[0].x, 224);
    EXPECT_FLOAT_EQ(h.window.carets[0].y, 112);
    EXPECT_FLOAT_EQ(h.window.carets[0].h, 32);
    scroll = 10;
    h.frame(0, InputAccess::Enabled, true);
    ASSERT_EQ(h.window.carets.size(), 2u);
    // With the field 10 higher, (40 + 6) * 2 = 92.
    EXPECT_FLOAT_EQ(h.window.carets[1].y, 92);
}

TEST(InputRouting, EscapeGoesToTheFocusedFieldThenToTheTopmostEscapeHandler) {
    std::vector<std::string> log;
    bool lowerDisabled = false;
    UiHarness h(inRoot([&](Ui& ui) {
        Node& field = box(ui, "field", {10, 10, 100, 30});
        field.interactive = field.focusable = true;
        field.onKey = [&](const core::KeyboardEvent& e) { log.push_back(e.keys.escape ? "field escape" : "field"); };
        Node& lower = box(ui, "lower", {0, 100, 50, 50});
        lower.zIndex = 5;
        lower.disabled = lowerDisabled;
        lower.onEscape = [&] { log.push_back("lower"); };
        Node& upper = box(ui, "upper", {0, 200, 50, 50});
        upper.zIndex = 1;
        upper.onEscape = [&] { log.push_back("upper"); };
    }));
    auto escape = [&] {
        h.window.keys.keys.escape = true;
        h.frame();
        return h.ui.lastEscape();
    };
    h.frame();
    EXPECT_EQ(h.ui.lastEscape(), EscapeOutcome::NotPressed);
    // Nothing is focused yet, so the escape handler on the higher zIndex runs, here `lower` at 5
    // over `upper` at 1.
    EXPECT_EQ(escape(), EscapeOutcome::Used);  // the higher zIndex is on top
    h.moveTo(20, 20);
    h.press();
    h.release();
    // Once the field is focused it gets Escape through `onKey`, and no escape handler runs.
    EXPECT_EQ(escape(), EscapeOutcome::Used);  // the focused field takes it, nothing else runs
    EXPECT_EQ(log, (std::vector<std::string>{"lower", "field escape"}));
    h.window.keys.text = "a";
    h.frame();
    // A frame without Escape reports NotPressed, even though keys came in.
    EXPECT_EQ(h.ui.lastEscape(), EscapeOutcome::NotPressed);

    // Clearing focus and disabling `lower` leaves `upper` as the only enabled escape handler.
    h.ui.setFocus("");
    lowerDisabled = true;
    h.frame(1.0f / 60, InputAccess::Enabled, /*force=*/true);
    EXPECT_EQ(escape(), EscapeOutcome::Used);
    EXPECT_EQ(log.back(), "upper");
}

TEST(InputRouting, EscapeNobodyTakesIsReportedUnused) {
    UiHarness h(inRoot([](Ui& ui) { box(ui, "plain", {0, 0, 10, 10}).interactive = true; }));
    h.frame();
    h.window.keys.keys.escape = true;
    h.frame();
    // Escape with no focused field and no escape handler is reported Unused.
    EXPECT_EQ(h.ui.lastEscape(), EscapeOutcome::Unused);
    h.frame();
    // The outcome covers one frame only: the next frame without Escape is back to NotPressed.
    EXPECT_EQ(h.ui.lastEscape(), EscapeOutcome::NotPressed);
}

// Ctrl+F reaches the topmost enabled find handler even while a focused field takes the keys, and
// runs nothing without a press.
TEST(InputRouting, FindGoesToTheTopmostFindHandlerWhateverHasTheFocus) {
    std::vector<std::string> log;
    bool upperDisabled = false;
    UiHarness h(inRoot([&](Ui& ui) {
        Node& field = box(ui, "field", {10, 10, 100, 30});
        field.interactive = field.focusable = true;
        field.onKey = [&](const core::KeyboardEvent&) { log.push_back("field"); };
        Node& lower = box(ui, "lower", {0, 100, 50, 50});
        lower.onFind = [&] { log.push_back("lower"); };
        Node& upper = box(ui, "upper", {0, 200, 50, 50});
        upper.zIndex = 3;
        upper.disabled = upperDisabled;
        upper.onFind = [&] { log.push_back("upper"); };
    }));
    h.frame();
    h.frame();
    // No find handler runs on frames without a press.
    EXPECT_TRUE(log.empty());
    h.window.keys.keys.find = true;
    // Nothing is focused, so `upper`, at zIndex 3, runs.
    h.frame();
    h.moveTo(20, 20);
    h.press();
    h.release();
    h.window.keys.keys.find = true;
    // With the field focused, it gets the key event first, and `upper` still runs after it.
    h.frame();
    upperDisabled = true;
    // A forced build disables `upper`; the field keeps focus, so the next press gives "field" then
    // `lower`.
    h.frame(1.0f / 60, InputAccess::Enabled, /*force=*/true);
    h.window.keys.keys.find = true;
    h.frame();
    EXPECT_EQ(log, (std::vector<std::string>{"upper", "field", "upper", "field", "lower"}));
}

}  // namespace
