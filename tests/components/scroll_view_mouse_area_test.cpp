// Scroll views (measured content and fixed rows), scrollbars and mouse areas in a headless Ui,
// driven by the fake window's pointer and wheel.
#include <gtest/gtest.h>

#include "components/mouse_area.h"
#include "components/scroll_bar.h"
#include "components/scroll_view.h"
#include "tests/components/component_harness.h"

namespace {

using namespace core::dsl;
using namespace components;
using core::Rect;
using plexo::testing::ComponentHarness;
using plexo::testing::expectRect;

// A column of `count` blocks of 50 units.
std::function<void(Ui&, float, float)> blocks(int count, int* builds = nullptr) {
    // The content callback ignores the width and height it is given and only counts its calls, so
    // builds shows how many measuring passes scrollView made.
    return [count, builds](Ui& ui, float, float) {
        if (builds != nullptr) ++*builds;
        for (int i = 0; i < count; ++i) {
            Node& n = ui.node(NodeKind::Rect, "block." + std::to_string(i));
            n.width = fillSize();
            n.height = fixedSize(50);
        }
    };
}

// -1 marks a missing scroll state and is distinct from any real offset.
float offsetOf(ComponentHarness& h, std::string_view id) {
    const ScrollState* s = h.ui.scrollState(id);
    return s != nullptr ? s->offset : -1;
}

TEST(ScrollView, ShortAndExactContentIsNotScrollable) {
    // Content that fits, even exactly, gets no bar, keeps the full 300 width, and leaves the
    // offset at 0 under the wheel.
    for (const int count : {3, 4}) {  // 150 and exactly 200 units in a 200-unit view
        ComponentHarness h;
        h.compose = [&](Ui& ui, const Screen&) {
            ScrollViewProps p;
            p.id = "list";
            p.width = 300;
            p.height = 200;
            p.content = blocks(count);
            scrollView(ui, p);
        };
        h.frame();
        EXPECT_FALSE(h.has("t.list.scroll")) << count;
        EXPECT_EQ(h.frameOf("t.list.content").w, 300) << count;
        h.wheel(100, 100, -3);
        EXPECT_EQ(offsetOf(h, "t.list"), 0) << count;
    }
}

TEST(ScrollView, TallContentGetsABarTheWheelAndAClampedOffset) {
    ComponentHarness h;
    int builds = 0;
    std::vector<float> reported;
    std::string key;
    h.compose = [&](Ui& ui, const Screen&) {
        ScrollViewProps p;
        p.id = "list";
        p.width = 300;
        p.height = 200;
        p.gap = 10;
        // 1e6 is clamped to maxOffset = 590 − 200 = 390.
        p.initialOffset = 1e6f;  // clamped to the end
        p.content = blocks(10, &builds);
        p.measureKey = key;
        p.onOffsetChange = [&](float o) { reported.push_back(o); };
        scrollView(ui, p);
    };
    h.frame();
    // 10 × 50 + 9 × 10 = 590 high; the content narrows by the bar (8) and its gap (6).
    EXPECT_EQ(builds, 3);  // full width, narrowed width, the real build
    // 286 = 300 − 8 − 6, and the bar sits at 300 − 8 = 292.
    EXPECT_EQ(h.frameOf("t.list.content").w, 286);
    expectRect(h.frameOf("t.list.scroll"), 292, 0, 8, 200, "bar");
    EXPECT_EQ(h.ui.scrollState("t.list")->maxOffset, 390);
    EXPECT_EQ(offsetOf(h, "t.list"), 390);
    // Two notches at 48 units each: 390 − 96 = 294.
    h.wheel(100, 100, 2);  // away from the user: up by two steps of 48
    EXPECT_EQ(offsetOf(h, "t.list"), 390 - 96);
    // Only the wheel's change is reported; the initial clamp to 390 produced no call.
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(reported[0], 390 - 96);
    // A hundred notches stop at offset 0.
    h.wheel(100, 100, 100);
    EXPECT_EQ(offsetOf(h, "t.list"), 0);

    // With a measure key the two measurements are made once and then reused.
    key = "k";
    builds = 0;
    // The first forced frame measures twice and builds once; the second reuses the measurements
    // and only builds, 4 in all.
    h.frame(1.0f / 60, InputAccess::Enabled, true);
    h.frame(1.0f / 60, InputAccess::Enabled, true);
    EXPECT_EQ(builds, 4);  // 2 measurements + 2 builds
}

TEST(ScrollBar, ThumbLengthAndFullTravelDrag) {
    ScrollBarProps bar;
    bar.trackLength = 100;
    bar.viewportHeight = 100;
    bar.contentHeight = 1000;
    // The proportional length would be 100 × 100 / 1000 = 10, raised to a minimum of 24, which
    // leaves 100 − 24 = 76 of travel; with 200 of content it is the plain 100 × 100 / 200 = 50.
    EXPECT_EQ(scrollBarMetrics(bar).thumbLength, 24);
    EXPECT_EQ(scrollBarMetrics(bar).travel, 76);
    bar.contentHeight = 200;
    EXPECT_EQ(scrollBarMetrics(bar).thumbLength, 50);
    bar.contentHeight = 100;
    // Content no taller than the viewport is not scrollable, and the thumb fills the whole track.
    EXPECT_FALSE(scrollBarMetrics(bar).scrollable);
    EXPECT_EQ(scrollBarMetrics(bar).thumbLength, 100);

    ComponentHarness h;
    h.compose = [&](Ui& ui, const Screen&) {
        ScrollViewProps p;
        p.id = "list";
        p.width = 300;
        p.height = 100;
        p.content = blocks(20);  // 1000 high: a 24-unit thumb, 76 units of travel
        scrollView(ui, p);
    };
    h.frame();
    EXPECT_EQ(h.frameOf("t.list.scroll.thumb").h, 24);
    // The thumb covers x 292..300 and y 0..24, so pressing at (296, 10) grabs it.
    h.moveTo(296, 10);
    h.press();
    // Half the travel, 38 of 76, maps to half of maxOffset 1000 − 100 = 900, which is 450.
    h.moveTo(296, 10 + 38);
    EXPECT_NEAR(offsetOf(h, "t.list"), 450, 0.01);
    h.moveTo(296, 10 + 76);
    EXPECT_NEAR(offsetOf(h, "t.list"), 900, 0.01);
    // Dragging beyond the track stays clamped at 900.
    h.moveTo(296, 400);
    EXPECT_NEAR(offsetOf(h, "t.list"), 900, 0.01);
    h.release();
    // The thumb now sits at the bottom of its track, where the pointer finds it.
    h.moveTo(296, 100 - 12);
    EXPECT_TRUE(h.ui.retained.nodes.at("t.list.scroll.thumb").interaction.hovered);
}

struct RowLog {
    int rowBuilds = 0;
    int composes = 0;
};

// Rows of 56 plus a gap of 4 give a 60-unit stride, and wheel steps are 20 units; each cell build
// and each compose is counted.
void fixedRows(ComponentHarness& h, RowLog& log, int count) {
    h.compose = [&log, count](Ui& ui, const Screen&) {
        ++log.composes;
        ScrollViewProps p;
        p.id = "rows";
        p.width = 400;
        p.height = 300;
        p.rowCount = count;
        p.rowHeight = 56;
        p.gap = 4;
        p.wheelStep = 20;
        p.row = [&log](Ui& ui, int i, float width) {
            ++log.rowBuilds;
            Node& n = ui.node(NodeKind::Rect, "rows.cell." + std::to_string(i));
            n.width = fixedSize(width);
            n.height = fixedSize(56);
        };
        scrollView(ui, p);
    };
}

// Counts the row wrappers scrollView builds around each cell.
int builtRows(ComponentHarness& h, int count) {
    int n = 0;
    for (int i = 0; i < count; ++i) n += h.has("t.rows.row." + std::to_string(i)) ? 1 : 0;
    return n;
}

TEST(ScrollView, FixedRowsBuildOnlyWhatMeetsTheViewport) {
    ComponentHarness h;
    RowLog log;
    fixedRows(h, log, 1000);
    h.frame();
    // 1000 × 56 + 999 × 4 = 59996 high; no measuring, only rows 0 .. 5 visible (+2 below).
    EXPECT_EQ(h.ui.scrollState("t.rows")->maxOffset, 59996 - 300);
    EXPECT_EQ(h.frameOf("t.rows.content").h, 59996);
    EXPECT_EQ(builtRows(h, 1000), 7);
    EXPECT_EQ(log.rowBuilds, 7);
    expectRect(h.frameOf("t.rows.row.3"), 0, 180, 386, 56, "row 3");

    // Within a row: a repaint, no build.
    const int composes = log.composes;
    // Two steps of 20 stay within row 0 (0..60), so no compose runs.
    h.wheel(100, 100, -2);  // 40 units down
    EXPECT_EQ(offsetOf(h, "t.rows"), 40);
    EXPECT_EQ(log.composes, composes);
    // Crossing a row boundary: one rebuild with the new rows.
    h.wheel(100, 100, -1);
    // The third step reaches 60, where row 1 starts, and one compose adds row 7.
    EXPECT_EQ(offsetOf(h, "t.rows"), 60);
    EXPECT_EQ(log.composes, composes + 1);
    EXPECT_TRUE(h.has("t.rows.row.7"));

    // Far down, by the thumb: at most visible + 2 × overscan rows, the right ones, and the pointer
    // hits a row that was built after the move.
    h.wheel(100, 100, -5000);
    const float offset = offsetOf(h, "t.rows");
    EXPECT_EQ(offset, 59696);
    EXPECT_LE(builtRows(h, 1000), 6 + 4);
    EXPECT_TRUE(h.has("t.rows.row.999"));
    EXPECT_FALSE(h.has("t.rows.row.990"));
    // The pointer near the view's bottom lands on row 999, whose cell was built after the move.
    h.moveTo(100, 299);
    EXPECT_TRUE(h.has("t.rows.cell.999"));
}

TEST(ScrollView, VisibleRowRangeAtEdges) {
    ScrollViewProps p;
    p.rowCount = 10;
    p.rowHeight = 30;
    p.height = 100;
    p.overscan = 2;
    struct Case {
        float offset;
        int first, last;
    };
    // The cases fit first = floor(offset / 30) − 2 and last = floor(offset / 30) + ceil(100 / 30)
    // + 2, clamped to 0..10 with last exclusive: offset 95 is row 3, giving 1 and 3 + 4 + 2 = 9,
    // and offset 200 gives 4 and 12, cut to 10.
    for (const Case c : {Case{0, 0, 6}, Case{29, 0, 6}, Case{30, 0, 7}, Case{95, 1, 9}, Case{200, 4, 10}}) {
        const RowRange r = visibleRows(p, c.offset);
        EXPECT_EQ(r.first, c.first) << c.offset;
        EXPECT_EQ(r.last, c.last) << c.offset;
    }
    p.rowCount = 0;
    // With no rows the range is empty and ends at 0.
    EXPECT_EQ(visibleRows(p, 0).last, 0);
}

// Call order, plus the last event each handler was given.
struct AreaLog {
    std::vector<std::string> calls;
    MouseEvent pressGiven;
    MouseEvent dragStartGiven;
    MouseDragEvent lastDrag;
    MouseDragEvent dragEnd;
    MouseWheelEvent wheel;
};

void area(ComponentHarness& h, AreaLog& log, float threshold, bool suppress, bool onlyDragEnd = false) {
    // The area is 200 × 100 at (100, 100); with onlyDragEnd set it gets only onDragEnd, and
    // wheelFactor is set only in the full case.
    h.compose = [&log, threshold, suppress, onlyDragEnd](Ui& ui, const Screen&) {
        MouseAreaProps p{ui, "area"};
        p.hasX = p.hasY = true;
        p.x = 100;
        p.y = 100;
        p.width = 200;
        p.height = 100;
        p.dragThreshold = threshold;
        p.suppressClickAfterDrag = suppress;
        p.onDragEnd = [&log](const MouseDragEvent& e) {
            log.calls.push_back("dragEnd");
            log.dragEnd = e;
        };
        if (!onlyDragEnd) {
            p.onClick = [&log] { log.calls.push_back("click"); };
            p.onPress = [&log](const MouseEvent& e) {
                log.calls.push_back("press");
                log.pressGiven = e;
            };
            p.onRelease = [&log](const MouseEvent& e) { log.calls.push_back(e.inside ? "release in" : "release out"); };
            p.onDragStart = [&log](const MouseEvent& e) {
                log.calls.push_back("dragStart");
                log.dragStartGiven = e;
            };
            p.onDrag = [&log](const MouseDragEvent& e) {
                log.calls.push_back("drag");
                log.lastDrag = e;
            };
            p.onEnter = [&log] { log.calls.push_back("enter"); };
            p.onLeave = [&log] { log.calls.push_back("leave"); };
            p.onWheel = [&log](const MouseWheelEvent& e) { log.wheel = e; };
            p.wheelFactor = 2;
        }
        mouseArea(p);
    };
    h.frame();
}

using Calls = std::vector<std::string>;

TEST(MouseArea, ClickAndReleaseOutside) {
    ComponentHarness h;
    AreaLog log;
    area(h, log, 2, true);
    h.click(150, 130);
    // (150, 130) is local (50, 30); enter arrives first, then press, with the click before the
    // release.
    EXPECT_EQ(log.calls, (Calls{"enter", "press", "click", "release in"}));
    EXPECT_EQ(log.pressGiven.localX, 50);
    EXPECT_EQ(log.pressGiven.localY, 30);
    EXPECT_EQ(log.pressGiven.areaX, 100);
    EXPECT_TRUE(log.pressGiven.leftDown);

    // Pressed inside, released outside: released, no click (after a drag, which this is).
    log.calls.clear();
    h.press();
    h.moveTo(500, 500);
    h.release();
    // Leaving comes before dragStart, and the release outside gives no click before dragEnd.
    EXPECT_EQ(log.calls, (Calls{"press", "leave", "dragStart", "drag", "release out", "dragEnd"}));

    h.wheel(150, 130, 3);
    EXPECT_EQ(log.wheel.rawY, 3);
    EXPECT_EQ(log.wheel.deltaY, 2);  // clamped to the limit 1, times the factor
}

TEST(MouseArea, DragThresholdAndClickSuppression) {
    ComponentHarness h;
    AreaLog log;
    area(h, log, 2, true);
    h.moveTo(150, 130);
    h.press();
    // Moves of 1.5 from the press point stay under threshold 2.
    h.moveTo(151.5, 130);  // 1.5 units: nothing
    h.moveTo(150, 128.5);
    log.calls.clear();
    h.moveTo(153, 130);  // 3 units
    EXPECT_EQ(log.calls, (Calls{"dragStart", "drag"}));
    // dragStart gets the press position, while the drag offset is measured from the press point:
    // 153 − 150 = 3.
    EXPECT_EQ(log.dragStartGiven.localX, 50);  // the press event
    EXPECT_EQ(log.lastDrag.offsetX, 3);
    EXPECT_EQ(log.lastDrag.localX, 53);
    h.moveTo(160, 140);
    // Offsets stay relative to the press point: 140 − 130 = 10.
    EXPECT_EQ(log.lastDrag.offsetY, 10);
    log.calls.clear();
    h.release();  // inside, but after a drag: no click
    EXPECT_EQ(log.calls, (Calls{"release in", "dragEnd"}));
    EXPECT_EQ(log.dragEnd.offsetX, 10);
    EXPECT_EQ(log.dragEnd.localX, 60);

    // The row handle of the mods list: threshold 3 starts at the first drag event reaching 3.
    ComponentHarness handle;
    AreaLog handleLog;
    area(handle, handleLog, 3, true);
    handle.moveTo(150, 130);
    handle.press();
    handle.moveTo(150, 132.5);
    EXPECT_EQ(std::count(handleLog.calls.begin(), handleLog.calls.end(), "dragStart"), 0);
    // Reaching the threshold exactly, 3 units, starts the drag, while 2.5 did not.
    handle.moveTo(150, 133);
    EXPECT_EQ(std::count(handleLog.calls.begin(), handleLog.calls.end(), "dragStart"), 1);
}

TEST(MouseArea, ClickAfterDragWhenNotSuppressedAndDragEndAlone) {
    ComponentHarness h;
    AreaLog log;
    area(h, log, 2, /*suppress=*/false);
    h.moveTo(150, 130);
    h.press();
    h.moveTo(170, 130);
    log.calls.clear();
    h.release();
    // Without suppression the click still comes first, even after a drag.
    EXPECT_EQ(log.calls, (Calls{"click", "release in", "dragEnd"}));

    ComponentHarness only;
    AreaLog onlyLog;
    area(only, onlyLog, 2, true, /*onlyDragEnd=*/true);
    only.moveTo(150, 130);
    only.press();
    only.moveTo(150, 131);
    only.release();
    // One unit is under threshold 2, so dragEnd is not called.
    EXPECT_TRUE(onlyLog.calls.empty());  // below the threshold
    only.press();
    only.moveTo(150, 150);
    only.release();
    EXPECT_EQ(onlyLog.calls, (Calls{"dragEnd"}));
    // The pointer stayed at 131 after the first release, so the second drag measures 150 − 131 =
    // 19.
    EXPECT_EQ(onlyLog.dragEnd.offsetY, 19);
}

TEST(MouseArea, EventsAreLogicalUnitsAtAnyScale) {
    // At scale 2 the 1600 × 1200 framebuffer is 800 × 600 logical, and pointer pixels halve: (300,
    // 260) is (150, 130).
    ComponentHarness h(1600, 1200);
    h.scale = 2;
    AreaLog log;
    area(h, log, 2, true);
    h.moveTo(300, 260);  // framebuffer pixels: logical (150, 130)
    h.press();
    EXPECT_EQ(log.pressGiven.localX, 50);
    EXPECT_EQ(log.pressGiven.x, 150);
    EXPECT_EQ(log.pressGiven.width, 200);
    h.moveTo(300 + 5, 260);  // 2.5 logical units
    // 5 pixels are 2.5 logical units, past threshold 2.
    EXPECT_EQ(log.lastDrag.offsetX, 2.5f);
    h.release();
}

}  // namespace
