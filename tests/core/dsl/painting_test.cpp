// Frame update and painting with a recording backend: what each frame repaints, as PaintStats and
// the scissor boxes show it.
#include <gtest/gtest.h>

#include <string>

#include "core/dsl/dirty_region.h"
#include "tests/core/dsl/ui_harness.h"

namespace {

using namespace core::dsl;
using core::Rect;
using plexo::testing::box;
using plexo::testing::UiHarness;

// A box covering the whole screen with a dark opaque fill; the tests place their other boxes
// inside it as children.
Node& background(Ui& ui, const Screen& screen) {
    Node& bg = box(ui, "bg", {0, 0, screen.width, screen.height});
    bg.fillColor = {0.1f, 0.1f, 0.12f, 1};
    return bg;
}

// A background and four buttons 100 x 40 at x = 20, 140, 260, 380, y = 20.
struct Buttons {
    // Turns the buttons' shadows on or off; a shadow widens the area a hover change repaints.
    bool shadow = false;
    void compose(Ui& ui, const Screen& screen) {
        NodeBuilder{ui, background(ui, screen)}.children([&] {
            for (int i = 0; i < 4; ++i) {
                // x = 20 + 120 * i gives 20, 140, 260 and 380, leaving a 20-pixel gap between
                // buttons.
                Node& b = box(ui, "button" + std::to_string(i), {20.0f + 120.0f * i, 20, 100, 40});
                b.interactive = true;
                b.fillColor = {0.2f, 0.3f, 0.8f, 1};
                b.useStateColors = true;
                b.hoverColor = {0.3f, 0.4f, 0.9f, 1};
                b.pressColor = {0.1f, 0.2f, 0.6f, 1};
                // With state colour animation off, a hover changes the fill within a single frame,
                // with no transition frames in between.
                b.animateStateColors = false;
                b.radius = 8;
                b.shadow.enabled = shadow;
                b.shadow.blur = 10;
                b.shadow.offsetY = 4;
            }
        });
    }
};

// Collects the clip rectangle of each "scissor-on" call, which is the area each partial pass was
// drawn within.
std::vector<core::render::PixelRect> scissors(const plexo::testing::RecordingBackend& b) {
    std::vector<core::render::PixelRect> out;
    for (const auto& c : b.calls) {
        if (c.what == "scissor-on") out.push_back(c.rect);
    }
    return out;
}

// The first frame draws the background and four buttons in one pass, then copies the canvas to the
// window once. After that, frame() returns false while nothing changes. A paint forced in that
// state copies the whole 600 x 300 canvas with no clear and no draws.
TEST(Painting, FirstFrameIsFullAndAnUnchangedFrameDrawsNothing) {
    Buttons buttons;
    UiHarness h([&](Ui& ui, const Screen& s) { buttons.compose(ui, s); });
    h.width = 600;
    const PaintStats first = h.step();
    EXPECT_TRUE(first.full);
    EXPECT_TRUE(first.canvasUsed);
    EXPECT_TRUE(first.canvasRecreated);
    EXPECT_EQ(first.rectDraws, 5);
    EXPECT_EQ(first.passes, 1);
    EXPECT_EQ(first.copies, 1);

    EXPECT_FALSE(h.frame()) << "nothing moved: the update reports no change";
    EXPECT_FALSE(h.frame());
    // Painted anyway (the window system asked for a refresh): one copy of the canvas, no drawing.
    const PaintStats idle = h.paint();
    EXPECT_FALSE(idle.full);
    EXPECT_EQ(idle.passes, 0);
    EXPECT_EQ(idle.copies, 1);
    EXPECT_EQ(idle.copiedPixels, 600u * 300u);
    EXPECT_EQ(h.backend.draws(), 0);
    EXPECT_EQ(h.backend.count("clear"), 0);
}

// The pointer at (160, 30) lies inside button 1, which spans x 140 to 240 and y 20 to 60. Without
// a shadow only that 100 x 40 box is repainted. With a shadow the box grows by the soft edge,
// downwards by the offset as well.
TEST(Painting, HoveringAButtonRepaintsOnlyItsBounds) {
    for (const bool shadow : {false, true}) {
        Buttons buttons{shadow};
        UiHarness h([&](Ui& ui, const Screen& s) { buttons.compose(ui, s); });
        h.width = 600;
        h.step();
        h.window.x = 160;
        h.window.y = 30;
        const PaintStats hover = h.step();
        ASSERT_TRUE(hover.valid) << "hover changed the fill: the frame must paint";
        EXPECT_FALSE(hover.full);
        EXPECT_EQ(hover.dirtyRectCount, 1);
        EXPECT_EQ(hover.passes, 1);
        const auto boxes = scissors(h.backend);
        ASSERT_FALSE(boxes.empty());
        const core::render::PixelRect area = boxes.front();
        if (!shadow) {
            EXPECT_EQ(hover.dirtyPixels, 100u * 40u);
            EXPECT_EQ(area, (core::render::PixelRect{140, 20, 100, 40}));
        } else {
            // The shadow's soft edge (blur 10 → falloff 10.8, quad margin ≈ 14.5) is part of it.
            EXPECT_GT(hover.dirtyPixels, 100u * 40u);
            EXPECT_LT(hover.dirtyPixels, 140u * 80u);
            EXPECT_LE(area.x, 140 - 14);
            EXPECT_GE(area.y + area.h, 60 + 4 + 14);
        }
        // The background under it and the button itself; the other buttons lie outside the box,
        // except for their own shadows' soft edges.
        EXPECT_EQ(hover.rectDraws, shadow ? 4 : 2);
        EXPECT_EQ(h.backend.count("clear"), 1);

        // Leaving again repaints the same area once more, then all is quiet.
        h.window.x = 590;
        EXPECT_EQ(h.step().dirtyPixels, hover.dirtyPixels);
        EXPECT_FALSE(h.frame());
    }
}

// The dots sit at (10 + 30i, 10 + 20i) and are 10 x 10, so the last covers 280 to 290 by 190 to
// 200. Ten boxes exceed the limit of eight and collapse to their bounds, from 10 to 290 by 10 to
// 200, which is 280 x 190. There are 11 draws: the background and ten dots.
TEST(Painting, ManySmallChangesRepaintTheirBoundingRectangle) {
    int tick = 0;
    int count = 10;
    UiHarness h([&](Ui& ui, const Screen& s) {
        NodeBuilder{ui, background(ui, s)}.children([&] {
            for (int i = 0; i < count; ++i) {
                Node& dot = box(ui, "dot" + std::to_string(i), {10.0f + 30.0f * i, 10.0f + 20.0f * i, 10, 10});
                dot.fillColor = {tick % 2 ? 1.0f : 0.0f, 0.5f, 0.5f, 1};
            }
        });
    });
    h.step();
    ++tick;
    h.ui.build({400, 300});  // the application changed its data and rebuilt
    ASSERT_TRUE(h.frame());
    const PaintStats ten = h.paint();
    EXPECT_FALSE(ten.full);
    EXPECT_EQ(ten.dirtyRectCount, 1);
    EXPECT_EQ(ten.passes, 1);
    EXPECT_EQ(ten.dirtyPixels, 280u * 190u);
    EXPECT_EQ(ten.rectDraws, 11);

    // Two changes far apart stay two small passes.
    count = 2;
    // A forced frame and paint absorb the removal of dots 2 to 9, so the next frame sees only the
    // colour flip of the two remaining dots.
    h.frame(0, InputAccess::Enabled, true);
    h.paint();
    ++tick;
    h.ui.build({400, 300});
    ASSERT_TRUE(h.frame());
    // Dots at (10, 10) and (40, 30) do not touch, so each gets its own 10 x 10 pass, 200 pixels in
    // all.
    const PaintStats two = h.paint();
    EXPECT_EQ(two.dirtyRectCount, 2);
    EXPECT_EQ(two.passes, 2);
    EXPECT_EQ(two.dirtyPixels, 2u * 100u);
    EXPECT_EQ(two.rectDraws, 4);  // background and dot, per pass
}

// Moving the ball from 20 to 25 repaints only the union of the old and new balls, 20 to 55 by 120
// to 150, which is 35 x 30. No backdrop is redrawn because the ball stays clear of the panel.
TEST(Painting, FrostedPanelRepaintsWhenSomethingBeneathMoves) {
    float ballX = 20;
    UiHarness h([&](Ui& ui, const Screen& s) {
        NodeBuilder{ui, background(ui, s)}.children([&] {
            Node& ball = box(ui, "ball", {ballX, 120, 30, 30});
            ball.fillColor = {1, 0.5f, 0, 1};
            ball.radius = 15;
            Node& panel = box(ui, "panel", {100, 100, 200, 100});
            panel.fillColor = {1, 1, 1, 0.2f};
            panel.backdropBlur = 12;
            panel.radius = 16;
        });
    });
    h.step();
    ballX = 25;  // still clear of the panel
    h.ui.build({400, 300});
    h.frame();
    PaintStats s = h.paint();
    EXPECT_EQ(s.dirtyPixels, 35u * 30u);
    EXPECT_EQ(h.backend.count("backdrop"), 0);

    // At x = 90 the ball spans 90 to 120 and overlaps the panel at 100 to 300. The union with the
    // old ball at 25 is therefore grown to the whole panel: 25 to 300 by 100 to 200.
    ballX = 90;  // now reaching under it
    h.ui.build({400, 300});
    h.frame();
    s = h.paint();
    EXPECT_EQ(s.dirtyRectCount, 1);
    const auto area = scissors(h.backend).at(0);
    EXPECT_EQ(area, (core::render::PixelRect{25, 100, 275, 100})) << "old ball, new ball and the whole panel";
    EXPECT_EQ(h.backend.count("backdrop"), 1);
    EXPECT_EQ(s.rectDraws, 3);
}

// The harness starts at width 400; moving to 640 makes frame() report a change even though compose
// output is the same.
TEST(Painting, ResizingRecreatesTheCanvasAndRepaintsEverything) {
    Buttons buttons;
    UiHarness h([&](Ui& ui, const Screen& s) { buttons.compose(ui, s); });
    h.step();
    EXPECT_FALSE(h.frame());
    h.width = 640;
    ASSERT_TRUE(h.frame());
    const PaintStats s = h.paint();
    EXPECT_TRUE(s.canvasRecreated);
    EXPECT_TRUE(s.full);
    EXPECT_EQ(s.width, 640);
    EXPECT_EQ(s.rectDraws, 5);
    EXPECT_EQ(h.ui.find("bg")->frame.w, 640);
}

// In the row, hidden takes 50 and the invisible group takes its child's 30, so shown starts at 80.
// Only shown is drawn. The retained key is "t.hidden" because the harness uses the root "t".
TEST(Painting, ZeroOpacityPaintsNothingButKeepsItsSpace) {
    UiHarness h([](Ui& ui, const Screen&) {
        Node& row = ui.node(NodeKind::Row, "row");
        NodeBuilder{ui, row}.children([&] {
            Node& hidden = ui.node(NodeKind::Rect, "hidden");
            hidden.width = fixedSize(50);
            hidden.height = fixedSize(20);
            hidden.opacity = 0;
            Node& group = ui.node(NodeKind::Stack, "group");
            group.opacity = 0;
            NodeBuilder{ui, group}.children([&] {
                Node& child = ui.node(NodeKind::Rect, "group.child");
                child.width = fixedSize(30);
                child.height = fixedSize(20);
            });
            Node& shown = ui.node(NodeKind::Rect, "shown");
            shown.width = fixedSize(40);
            shown.height = fixedSize(20);
        });
    });
    const PaintStats s = h.step();
    EXPECT_EQ(s.rectDraws, 1);
    EXPECT_EQ(h.ui.find("shown")->frame.x, 80);
    EXPECT_TRUE(h.ui.retained.nodes.at("t.hidden").paintedBounds.w == 0);
}

// With canvasWorks false, even a hover frame is drawn whole and straight to the window, with no
// copies or blits.
TEST(Painting, WithoutACanvasTheWindowIsPaintedWhole) {
    Buttons buttons;
    UiHarness h([&](Ui& ui, const Screen& s) { buttons.compose(ui, s); });
    h.backend.canvasWorks = false;
    h.step();
    h.window.x = 160;
    h.window.y = 30;
    const PaintStats s = h.step();
    EXPECT_FALSE(s.canvasUsed);
    EXPECT_TRUE(s.full);
    EXPECT_EQ(s.rectDraws, 5);
    EXPECT_EQ(s.copies, 0);
    EXPECT_EQ(h.backend.count("blit"), 0);

    // An empty tree still gets one pass that clears the window, with no draws.
    UiHarness empty([](Ui&, const Screen&) {});
    const PaintStats none = empty.step();
    EXPECT_EQ(none.passes, 1);
    EXPECT_EQ(none.clears, 1);
    EXPECT_EQ(empty.backend.draws(), 0);
}

TEST(DirtyRegion, PixelBoxesAreRoundedMergedAndCollapsed) {
    // Rounded outwards and clamped at scale 1.5.
    EXPECT_EQ(toPixelBoxes({{10.2f, 3.5f, 10, 10}}, 1.5f, 100, 100), (std::vector<PixelBox>{{15, 5, 31, 21}}));
    // Boxes are clamped to the 100 x 100 window, so -5..5 becomes 0..5 and 95..115 becomes
    // 95..100.
    EXPECT_EQ(toPixelBoxes({{-5, -5, 10, 10}, {95, 95, 20, 20}}, 1, 100, 100),
              (std::vector<PixelBox>{{0, 0, 5, 5}, {95, 95, 100, 100}}));
    // A box wholly outside the window and a box of zero width both produce nothing.
    EXPECT_TRUE(toPixelBoxes({{200, 0, 10, 10}, {0, 0, 0, 10}}, 1, 100, 100).empty());
    // A chain of overlaps becomes one box; the third rectangle overlaps only the merged first two.
    EXPECT_EQ(toPixelBoxes({{0, 0, 10, 10}, {8, 0, 10, 10}, {17, 5, 10, 10}, {50, 50, 5, 5}}, 1, 100, 100),
              (std::vector<PixelBox>{{0, 0, 27, 15}, {50, 50, 55, 55}}));
    // Eight separate boxes stay; nine collapse.
    std::vector<Rect> many;
    for (int i = 0; i < 8; ++i) many.push_back({i * 10.0f, 0, 5, 5});
    EXPECT_EQ(toPixelBoxes(many, 1, 100, 100).size(), 8u);
    many.push_back({0, 90, 5, 5});
    // A ninth box collapses all nine into their bounds, from 0 to 75 by 0 to 95.
    EXPECT_EQ(toPixelBoxes(many, 1, 100, 100), (std::vector<PixelBox>{{0, 0, 75, 95}}));
    // Two boxes covering more than 65 % of the window collapse too.
    EXPECT_EQ(toPixelBoxes({{0, 0, 100, 40}, {0, 60, 100, 30}}, 1, 100, 100), (std::vector<PixelBox>{{0, 0, 100, 90}}));
    EXPECT_EQ(toPixelBoxes({{0, 0, 100, 30}, {0, 60, 100, 30}}, 1, 100, 100).size(), 2u);
}

// u, at 0..10, overlaps the second panel and grows to 0..55 by 0..15. It then overlaps the first
// panel and grows to 0..90 by 0..40. The far panel is untouched. The call returns true when u grew
// and false when u already contained every panel it touched.
TEST(DirtyRegion, BackdropGrowthFollowsChainsOfFrostedAreas) {
    Rect u{0, 0, 10, 10};
    const std::vector<Rect> panels{{50, 0, 40, 40}, {5, 5, 50, 10}, {200, 200, 10, 10}};
    EXPECT_TRUE(growByBackdrops(u, panels));
    EXPECT_EQ(u.x, 0);
    EXPECT_EQ(u.w, 90);  // reached the first panel through the second
    EXPECT_EQ(u.h, 40);
    Rect inside{60, 10, 5, 5};
    EXPECT_TRUE(growByBackdrops(inside, {{50, 0, 40, 40}}));
    Rect covers{0, 0, 100, 100};
    EXPECT_FALSE(growByBackdrops(covers, {{50, 0, 40, 40}}));
}

}  // namespace

namespace {

// A 0.1 s fill transition stepped at 0.025 s keeps animating() true for about four frames. Each of
// those frames repaints only the 40 x 40 lamp, and the last one ends on the target yellow.
TEST(Painting, RunningTransitionsKeepFramesComingAndRepaintEachStep) {
    bool lit = false;
    UiHarness h([&](Ui& ui, const Screen& s) {
        NodeBuilder{ui, background(ui, s)}.children([&] {
            Node& lamp = box(ui, "lamp", {50, 50, 40, 40});
            lamp.fillColor = lit ? Color{1, 1, 0, 1} : Color{0.2f, 0.2f, 0.2f, 1};
            lamp.transition.enabled = true;
            lamp.transition.duration = 0.1f;
            lamp.transition.propertyMask = kTransitionFill;
        });
    });
    h.step();
    lit = true;
    h.ui.build({400, 300});
    int repaints = 0;
    for (int i = 0; i < 20 && (i == 0 || h.ui.animating()); ++i) {
        const PaintStats s = h.step(0.025f);
        if (s.valid) {
            ++repaints;
            EXPECT_EQ(s.dirtyPixels, 40u * 40u);
        }
    }
    EXPECT_GE(repaints, 3);
    EXPECT_LE(repaints, 5);
    EXPECT_FALSE(h.ui.animating());
    const core::render::Color done = h.ui.retained.nodes.at("t.lamp").rect->primitive.properties().fillColor;
    EXPECT_EQ(done, (core::render::Color{1, 1, 0, 1}));
}

// A state type for states.get, with its own tag value.
struct Remembered {
    static constexpr int kStateTag = 9001;
    int value = 0;
};

TEST(Painting, ReleaseDropsEverythingAndTheNextFrameRepaintsFully) {
    Buttons buttons;
    UiHarness h([&](Ui& ui, const Screen& s) { buttons.compose(ui, s); });
    h.step();
    h.ui.states.get<Remembered>("x").value = 3;
    h.ui.setFocus("button0");
    ASSERT_FALSE(h.ui.retained.nodes.empty());
    {
        // release runs with the recording backend set as the current backend.
        core::render::CurrentBackendScope scope(&h.backend);
        // Releasing everything empties the retained nodes, roots, stored states and focus. The
        // next step must therefore redraw all five rects in a full paint.
        h.ui.release(ReleaseScope::Everything);
    }
    EXPECT_TRUE(h.ui.retained.nodes.empty());
    EXPECT_TRUE(h.ui.roots.empty());
    EXPECT_EQ(h.ui.states.size(), 0u);
    EXPECT_TRUE(h.ui.focusedId.empty());
    const PaintStats s = h.step();
    EXPECT_TRUE(s.full);
    EXPECT_EQ(s.rectDraws, 5);
}

}  // namespace
