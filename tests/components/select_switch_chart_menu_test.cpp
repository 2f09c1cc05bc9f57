// Select, switch, pie chart, tooltip and context menu in a headless Ui: their geometry, colours and
// what clicks, hovering and Escape do.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "components/context_menu.h"
#include "components/pie_chart.h"
#include "components/select.h"
#include "components/switch.h"
#include "components/tooltip.h"
#include "tests/components/component_harness.h"

namespace {

using namespace core::dsl;
using namespace components;
using plexo::testing::ComponentHarness;
using plexo::testing::expectColor;
using plexo::testing::expectRect;

// Hosts one select inside a stack at (100, 50), plus a clickable 100×100 rect at (500, 400) that
// only logs "below". Compose reads options, selected and open on each run, and the callbacks write
// back into them, so the select changes only after the next rebuild.
struct SelectApp {
    ComponentHarness h;
    std::vector<std::string> options;
    int selected = -1;
    bool open = false;
    std::vector<std::string> log;

    SelectApp() {
        h.compose = [this](Ui& ui, const Screen&) {
            Node& below = ui.node(NodeKind::Rect, "below");
            below.hasX = below.hasY = true;
            below.x = 500;
            below.y = 400;
            below.width = fixedSize(100);
            below.height = fixedSize(100);
            below.interactive = true;
            below.onClick = [this] { log.push_back("below"); };
            Node& holder = ui.node(NodeKind::Stack, "holder");
            holder.hasX = holder.hasY = true;
            holder.x = 100;
            holder.y = 50;
            NodeBuilder{ui, holder}.children([&] {
                SelectBuilder(ui, "sel")
                    .options(options)
                    .selectedIndex(selected)
                    .open(open)
                    .onSelect([this](int i) {
                        log.push_back("select " + std::to_string(i));
                        selected = i;
                    })
                    .onOpenChange([this](bool o) {
                        log.push_back(o ? "open" : "close");
                        open = o;
                    })
                    .build();
            });
        };
    }
    // Runs one 1/60 s frame with input enabled and the last flag set; it is called after changing
    // a field so that compose runs with the new values.
    void rebuild() { h.frame(1.0f / 60, InputAccess::Enabled, true); }
};

TEST(Select, ShownOptionPlaceholderAndPopupGeometry) {
    SelectApp a;
    a.rebuild();
    EXPECT_EQ(a.h.node("t.sel.label").text, "Select");
    expectColor(a.h.node("t.sel.label").textColor, {1, 1, 1, 0.6f}, "placeholder colour");
    EXPECT_EQ(a.h.frameOf("t.sel.popup").h, 46);  // one empty row + 12

    a.options = {"甲", "乙", "丙"};
    a.rebuild();
    EXPECT_EQ(a.h.node("t.sel.label").text, "甲");  // -1 shows the first option
    expectColor(a.h.node("t.sel.label").textColor, {1, 1, 1, 1}, "text colour");
    expectColor(a.h.node("t.sel.item.label.0").textColor, SelectStyle{}.accent, "first row highlighted");
    // The popup sits 8 below the 42-high field, so y = 50 + 42 + 8 = 100. Its height is three
    // 34-high rows plus 12: 3 × 34 + 12 = 114.
    expectRect(a.h.frameOf("t.sel.popup"), 100, 50 + 42 + 8, 260, 114, "popup");
    // Rows are inset 6 on each side of the 260-wide popup, which gives x 106 and width 248. Row 2
    // starts two rows down: 100 + 6 + 2 × 34 = 174.
    expectRect(a.h.frameOf("t.sel.item.2"), 106, 100 + 6 + 68, 248, 34, "third row");
    // The select's own frame spans the field, the gap and the popup: 42 + 8 + 114 = 164.
    EXPECT_EQ(a.h.frameOf("t.sel").h, 42 + 8 + 114);
    EXPECT_EQ(a.h.node("t.sel.chevron").text, "\xef\x81\xb8");

    a.selected = 9;
    a.rebuild();
    EXPECT_EQ(a.h.node("t.sel.label").text, "丙");  // clamped to the last
}

TEST(Select, OpeningChoosingAndClosing) {
    SelectApp a;
    a.options = {"甲", "乙", "丙"};
    a.rebuild();
    // (150, 70) lies 50 right of and 20 below the select's origin, inside the 42-high field; the
    // click only reports "open" until the rebuild.
    a.h.click(150, 70);  // the field
    EXPECT_EQ(a.log, (std::vector<std::string>{"open"}));
    a.rebuild();
    for (int i = 0; i < 20; ++i) a.h.frame();
    EXPECT_EQ(a.h.node("t.sel.chevron").text, "\xef\x81\xb7");
    a.h.click(150, 100 + 6 + 34 + 17);  // row 1
    // 157 is the middle of row 1: popup top 100, padding 6, one 34-high row, then half a row (17).
    // The choice is reported before the close, and both come from one click.
    EXPECT_EQ(a.log, (std::vector<std::string>{"open", "select 1", "close"}));
    a.rebuild();
    EXPECT_EQ(a.h.node("t.sel.label").text, "乙");

    // A click outside an open select only closes it; Escape closes it too.
    a.open = true;
    a.log.clear();
    a.rebuild();
    // (550, 450) is inside the "below" rect, yet only "close" is logged: while the select is open
    // it takes the outside click instead of passing it through.
    a.h.click(550, 450);
    EXPECT_EQ(a.log, (std::vector<std::string>{"close"}));
    a.open = true;
    a.rebuild();
    a.h.key([](core::KeyFlags& k) { k.escape = true; });
    EXPECT_EQ(a.log, (std::vector<std::string>{"close", "close"}));
    a.rebuild();
    a.h.click(550, 450);  // closed: the click reaches what is below
    EXPECT_EQ(a.log.back(), "below");
}

TEST(Switch, KnobTrackAndClickWidth) {
    ComponentHarness h;
    bool value = false;
    std::string label;
    h.compose = [&](Ui& ui, const Screen&) {
        SwitchBuilder(ui, "sw").value(value).label(label).onChange([&](bool v) { value = v; }).build();
    };
    h.frame();
    // The knob is 18 square and inset 3 inside a 46 × 24 track that starts at y 3. So the off knob
    // sits at (3, 6) and the on knob at 46 − 3 − 18 = 25.
    expectRect(h.frameOf("t.sw.knob"), 3, 3 + 3, 18, 18, "off knob");
    expectRect(h.frameOf("t.sw.track"), 0, 3, 46, 24, "track");
    expectColor(h.node("t.sw.track").fillColor, SwitchStyle{}.off, "off colour");
    // Without a label, the hit area is exactly the track's width and no label node is built.
    EXPECT_EQ(h.frameOf("t.sw.hit").w, 46);
    EXPECT_FALSE(h.has("t.sw.label"));
    h.click(20, 15);
    EXPECT_TRUE(value);
    h.frame(1.0f / 60, InputAccess::Enabled, true);
    // frameOf gives the laid-out x of 25 at once; the retained frame.current read below is what
    // moves over the following frames.
    EXPECT_EQ(h.frameOf("t.sw.knob").x, 25);
    expectColor(h.node("t.sw.track").fillColor, SwitchStyle{}.on, "on colour");
    // The knob slides: its drawn frame is between the two places a few frames later.
    h.frame();
    for (int i = 0; i < 3; ++i) h.frame();
    const float drawn = h.ui.retained.nodes.at("t.sw.knob").rect->frame.current.x;
    EXPECT_GT(drawn, 3);
    EXPECT_LT(drawn, 25);

    label = "自动更新";
    h.frame(1.0f / 60, InputAccess::Enabled, true);
    EXPECT_TRUE(h.has("t.sw.label"));
    // A label starts 10 past the 46-wide track, at 56, and the hit area widens beyond 56 while
    // staying within 180.
    EXPECT_EQ(h.frameOf("t.sw.label").x, 56);
    EXPECT_GT(h.frameOf("t.sw.hit").w, 56);
    EXPECT_LE(h.frameOf("t.sw.hit").w, 180);
}

// Each case anchors a 112-wide tooltip: centred when it fits, shifted at the edges, flipped below
// when there is no room above, with the tip offset clamped inside the box.
TEST(Tooltip, PlacementShiftsAndFlips) {
    ComponentHarness h;
    struct Case {
        float ax, ay;
        float x, y;
        bool up;
        float tip;
    };
    // Case 2: centring at 10 would give x = −46, so the box moves to the 12 margin and the tip
    // offset 10 − 12 = −2 is raised to 12. Case 4: centring would give 144, so the box is pulled
    // left to 82 and the offset 200 − 82 = 118 is cut to 100.
    const Case cases[] = {
        {103, 150, 47, 110, false, 56},  // centred above
        {10, 150, 12, 110, false, 12},   // shifted right to the edge margin, tip clamped
        {103, 50, 47, 50, true, 56},     // no room above: below, pointing up
        {200, 300, 82, 182, false, 100}, // kept inside: y ≤ 236 − 40 − 14
    };
    for (const Case& c : cases) {
        const TooltipPlacement p = TooltipBuilder(h.ui, "tip").anchor(c.ax, c.ay).placement();
        EXPECT_EQ(p.width, 112);
        EXPECT_EQ(p.x, c.x) << c.ax << "," << c.ay;
        EXPECT_EQ(p.y, c.y) << c.ax << "," << c.ay;
        EXPECT_EQ(p.pointsUp, c.up) << c.ax << "," << c.ay;
        EXPECT_EQ(p.tipX, c.tip) << c.ax << "," << c.ay;
    }
    EXPECT_EQ(TooltipBuilder(h.ui, "tip").container(100, 236).placement().width, 86);
}

// With no values the chart draws its defaults. Each slice is a fan of points, and its hover and
// press colours are derived from its palette fill.
TEST(PieChart, GeometrySlicesAndTooltipText) {
    ComponentHarness h;
    std::vector<float> values;
    float width = 206;
    h.compose = [&](Ui& ui, const Screen&) {
        PieChartBuilder(ui, "pie").values(values).size(width, 236).palette({{1, 0, 0, 1}, {0, 1, 0, 1}}).build();
    };
    h.frame();
    // Defaults: four slices, labels Blue..Pink, 12 o'clock first.
    ASSERT_TRUE(h.has("t.pie.slice.3"));
    EXPECT_EQ(h.node("t.pie.slice.0.tooltip.text").text, "Blue  42%");
    EXPECT_EQ(h.node("t.pie.slice.3.tooltip.text").text, "Pink  16%");
    const Node& first = h.node("t.pie.slice.0");
    EXPECT_EQ(first.points.size(), 1u + 24 + 1);  // centre, then ceil(0.42 × 56) segments
    EXPECT_NEAR(first.points[1].x, 77, 1e-3);     // top centre of the 154 disc
    EXPECT_NEAR(first.points[1].y, 0, 1e-3);
    expectColor(h.node("t.pie.slice.2").fillColor, {1, 0, 0, 1}, "palette wraps");
    // Hover lifts red's zero channels to 0.18, and press scales the red channel down to 0.88.
    expectColor(h.node("t.pie.slice.0").hoverColor, {1, 0.18f, 0.18f, 1}, "hover");
    expectColor(h.node("t.pie.slice.0").pressColor, {0.88f, 0, 0, 1}, "pressed");

    width = 150;
    // Zero, negative, NaN and infinite values all add nothing, so every slice reports 0% and has
    // no sweep.
    values = {0, -1, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()};
    h.frame(1.0f / 60, InputAccess::Enabled, true);
    for (int i = 0; i < 60; ++i) h.frame(0.016f);  // the same count of values animates towards them
    EXPECT_EQ(PieChartBuilder(h.ui, "x").size(150, 236).diameter(), 102);
    // The 102 disc is centred across the 150 width: (150 − 102) / 2 = 24.
    expectRect(h.frameOf("t.pie.slice.0"), 24, 70, 102, 102, "150-wide chart");
    EXPECT_EQ(h.node("t.pie.slice.1.tooltip.text").text, "S2  0%");
    EXPECT_TRUE(h.has("t.pie.title"));
    for (int i = 0; i < 4; ++i) {
        const Node& s = h.node("t.pie.slice." + std::to_string(i));
        float extent = 0;  // every sweep is 0: the arc collapses to one point
        for (const Point& q : s.points) extent = std::max(extent, std::hypot(q.x - s.points[1].x, q.y - s.points[1].y));
        EXPECT_LT(extent, 51 + 1e-3) << i;
        EXPECT_NEAR(s.points.back().x, s.points[1].x, 1e-3) << i;
    }
}

// When the count stays the same, new values ease in over several frames, with an animator node
// present only while that runs. A different count skips the animation and shows the values at
// once.
TEST(PieChart, ValuesAnimateWhileTheCountStaysAndSnapWhenItChanges) {
    ComponentHarness h;
    std::vector<float> values{1, 1, 1, 1};
    h.compose = [&](Ui& ui, const Screen&) { PieChartBuilder(ui, "pie").values(values).build(); };
    h.frame();
    auto& anim = h.ui.states.get<PieChartBuilder::AnimState>("t.pie.anim");
    EXPECT_FALSE(anim.animating);

    values = {1, 1, 1, 1.4f};
    h.frame(1.0f / 60, InputAccess::Enabled, true);
    EXPECT_TRUE(anim.animating);
    EXPECT_TRUE(h.has("t.pie.animator"));
    int frames = 0;
    while (anim.animating && frames < 100) {
        h.frame(0.016f);
        ++frames;
    }
    EXPECT_GE(frames, 15);
    EXPECT_LE(frames, 35);
    EXPECT_EQ(anim.current, values);
    EXPECT_FALSE(h.has("t.pie.animator"));

    values = {1, 2, 3, 4, 5};
    h.frame(1.0f / 60, InputAccess::Enabled, true);
    EXPECT_FALSE(anim.animating);
    EXPECT_EQ(anim.current, values);
}

// Two equal values split the disc into halves, so points left and right of the centre select
// different slices. A paintedBounds width above 0 means a tooltip was drawn.
TEST(PieChart, SliceTooltipShowsOnlyWhileItsSliceIsHovered) {
    ComponentHarness h;
    h.compose = [&](Ui& ui, const Screen&) { PieChartBuilder(ui, "pie").values({1, 1}).build(); };
    h.frame();
    h.paint();
    auto drawn = [&](std::string_view id) { return h.ui.retained.nodes.at(std::string(id)).paintedBounds.w > 0; };
    EXPECT_FALSE(drawn("t.pie.slice.0.tooltip.bg"));
    EXPECT_FALSE(drawn("t.pie.slice.1.tooltip.bg"));
    h.moveTo(103 + 40, 70 + 79);  // right half: slice 0 (clockwise from 12 o'clock)
    h.frame();
    EXPECT_TRUE(drawn("t.pie.slice.0.tooltip.bg"));
    EXPECT_FALSE(drawn("t.pie.slice.1.tooltip.bg"));
    h.moveTo(103 - 40, 70 + 79);
    h.frame();
    EXPECT_FALSE(drawn("t.pie.slice.0.tooltip.bg"));
    EXPECT_TRUE(drawn("t.pie.slice.1.tooltip.bg"));
    h.moveTo(5, 5);
    h.frame();
    EXPECT_FALSE(drawn("t.pie.slice.1.tooltip.bg"));
}

// The menu is kept 8 inside the 800 × 600 window. A row click is reported through onSelect, and an
// outside click or Escape through onClose.
TEST(ContextMenu, StaysInsideTheWindowAndReports) {
    ComponentHarness h;
    bool open = true;
    float rx = 790, ry = 590;
    std::vector<std::string> items{"打开", "重命名", "删除"};
    std::vector<std::string> log;
    h.compose = [&](Ui& ui, const Screen& s) {
        ContextMenuBuilder(ui, "menu")
            .items(items)
            .open(open)
            .window(s.width, s.height)
            .position(rx, ry)
            .onSelect([&](int i) { log.push_back("select " + std::to_string(i)); })
            .onClose([&] { log.push_back("close"); })
            .build();
    };
    h.frame();
    // 3 × 36 + 12 = 120 high, 190 wide, 8 inside the bottom-right corner.
    expectRect(h.frameOf("t.menu.menu"), 800 - 190 - 8, 600 - 120 - 8, 190, 120, "menu");
    expectColor(h.node("t.menu.label.2").textColor, ContextMenuStyle{}.lastItemText, "last item dimmer");
    expectColor(h.node("t.menu.label.1").textColor, ContextMenuStyle{}.text, "other items");
    EXPECT_EQ(h.node("t.menu").zIndex, 1050);

    // (652, 524) is 50 into the menu and 10 into row 1: 472 + 6 + 36 for row 0 + 10. open stays
    // true throughout, so the outside click and Escape both happen while the menu is still shown.
    h.click(602 + 50, 472 + 6 + 36 + 10);
    h.click(300, 100);
    h.key([](core::KeyFlags& k) { k.escape = true; });
    EXPECT_EQ(log, (std::vector<std::string>{"select 1", "close", "close"}));

    // A position off the top-left corner is clamped to the same 8 margin.
    rx = -50;
    ry = -50;
    h.frame(1.0f / 60, InputAccess::Enabled, true);
    expectRect(h.frameOf("t.menu.menu"), 8, 8, 190, 120, "top-left");

    open = false;
    h.frame(1.0f / 60, InputAccess::Enabled, true);
    // With the menu closed, Escape is left to other handlers and lastEscape reports Unused.
    h.key([](core::KeyFlags& k) { k.escape = true; });
    EXPECT_EQ(h.ui.lastEscape(), EscapeOutcome::Unused);

    items.clear();
    h.frame(1.0f / 60, InputAccess::Enabled, true);
    EXPECT_FALSE(h.has("t.menu"));
}

}  // namespace
