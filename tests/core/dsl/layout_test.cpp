/*
 * Checks the layout pass frame by frame: each table case builds a tree under an empty-id root with
 * the box and leaf helpers, runs layoutTree over a given width and height with default options,
 * and compares the resulting frames within 0.01. The cases cover rows and columns with fill, grow,
 * shrink, gaps, padding, justify and align, plus stacks, flows, overlays, min and max limits and
 * odd inputs. Separate tests cover resolve on its own, text measurement through LayoutOptions or
 * the process-wide measurer, a measurer that lays out a tree of its own, and a 200-deep nesting.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "core/dsl/layout.h"
#include "core/dsl/ui.h"

namespace {

using core::Rect;
using core::dsl::autoSize;
using core::dsl::Edges;
using core::dsl::fillSize;
using core::dsl::fixedSize;
using core::dsl::LayoutOptions;
using core::dsl::Node;
using core::dsl::NodeBuilder;
using core::dsl::NodeKind;
using core::dsl::SizeSpec;
using core::dsl::TextExtent;
using core::dsl::Ui;

// Ids are used as given: the Ui has an empty root id.
NodeBuilder box(Ui& ui, NodeKind kind, const char* id, SizeSpec w, SizeSpec h) {
    // Nodes made inside a builder's children callback become that node's children, as every case
    // relies on; the returned builder lets callers set more fields or open children.
    NodeBuilder b = ui.node(kind, id);
    b->width = w;
    b->height = h;
    return b;
}

// Relies on NodeBuilder converting to Node&, so a case can set grow, margin or limits in the same
// expression.
Node& leaf(Ui& ui, const char* id, SizeSpec w, SizeSpec h) { return box(ui, NodeKind::Rect, id, w, h); }

// name is also the gtest test name, so it must be unique and usable as one; width and height are
// the area handed to layoutTree, and expect pairs ids with frames.
struct LayoutCase {
    std::string name;
    float width;
    float height;
    std::function<void(Ui&)> build;
    std::vector<std::pair<std::string, Rect>> expect;
};

// Lets gtest print a failing parameter as its name rather than as raw bytes.
std::ostream& operator<<(std::ostream& os, const LayoutCase& c) { return os << c.name; }

// ASSERT_NE returns only from this helper, so a missing id stops the remaining checks for that
// case; the 0.01 tolerance lets thirds such as 133.333 match.
void expectFrames(Ui& ui, const std::vector<std::pair<std::string, Rect>>& expect) {
    for (const auto& [id, r] : expect) {
        const Node* n = ui.find(id);
        ASSERT_NE(n, nullptr) << id;
        EXPECT_NEAR(n->frame.x, r.x, 0.01) << id << " x";
        EXPECT_NEAR(n->frame.y, r.y, 0.01) << id << " y";
        EXPECT_NEAR(n->frame.w, r.w, 0.01) << id << " w";
        EXPECT_NEAR(n->frame.h, r.h, 0.01) << id << " h";
    }
}

class LayoutCases : public ::testing::TestWithParam<LayoutCase> {};

// Each case gets a fresh Ui, and the empty root id keeps ids findable exactly as written.
TEST_P(LayoutCases, FramesMatch) {
    const LayoutCase& c = GetParam();
    Ui ui;
    ui.begin("");
    c.build(ui);
    core::dsl::layoutTree(ui, c.width, c.height, LayoutOptions{});
    expectFrames(ui, c.expect);
}

const LayoutCase kCases[] = {
    {"TwoFillChildrenShareARow", 300, 50,
     [](Ui& ui) {
         // The row is 300 wide: a keeps 100, the 200 left is split evenly, so b and c get 100
         // each; their auto heights take the row's 50.
         box(ui, NodeKind::Row, "row", fillSize(), fillSize()).children([&] {
             leaf(ui, "a", fixedSize(100), autoSize());
             leaf(ui, "b", fillSize(), autoSize());
             leaf(ui, "c", fillSize(), autoSize());
         });
     },
     {{"row", {0, 0, 300, 50}}, {"a", {0, 0, 100, 50}}, {"b", {100, 0, 100, 50}}, {"c", {200, 0, 100, 50}}}},
    {"FillChildrenGrowTwoToOne", 300, 50,
     [](Ui& ui) {
         box(ui, NodeKind::Row, "row", fillSize(), fillSize()).children([&] {
             leaf(ui, "a", fixedSize(100), autoSize());
             // The 200 left over is split 2:1, so b gets 133.333 and c starts at 100 + 133.333
             // with 66.667.
             leaf(ui, "b", fillSize(), autoSize()).grow = 2;
             leaf(ui, "c", fillSize(), autoSize()).grow = 1;
         });
     },
     {{"b", {100, 0, 133.333f, 50}}, {"c", {233.333f, 0, 66.667f, 50}}}},
    {"FixedChildrenWithGrowAddTheirShareToTheirWidth", 300, 50,
     [](Ui& ui) {
         box(ui, NodeKind::Row, "row", fillSize(), fixedSize(20)).children([&] {
             // Grow also applies to fixed widths: 300 - 150 leaves 150, shared 1:1, so a becomes
             // 100 + 75 and b 50 + 75, starting at 175.
             leaf(ui, "a", fixedSize(100), fixedSize(20)).grow = 1;
             leaf(ui, "b", fixedSize(50), fixedSize(20)).grow = 1;
         });
     },
     {{"a", {0, 0, 175, 20}}, {"b", {175, 0, 125, 20}}}},
    {"OverflowOfFortyShrinksTheShrinkableChild", 200, 50,
     [](Ui& ui) {
         // 240 in 200 overflows by 40; only b may shrink, so it alone gives up the 40 and ends at
         // 80.
         box(ui, NodeKind::Row, "row", fillSize(), fixedSize(20)).children([&] {
             leaf(ui, "a", fixedSize(120), fixedSize(20));
             leaf(ui, "b", fixedSize(120), fixedSize(20)).shrink = 1;
         });
     },
     {{"a", {0, 0, 120, 20}}, {"b", {120, 0, 80, 20}}}},
    {"OverflowWithoutShrinkIsCentredByJustify", 200, 50,
     [](Ui& ui) {
         // Centring with negative free space: (200 - 240) / 2 puts a at -20 and b at -20 + 120 =
         // 100.
         auto row = box(ui, NodeKind::Row, "row", fillSize(), fixedSize(20));
         row->justify = 1;
         row.children([&] {
             leaf(ui, "a", fixedSize(120), fixedSize(20));
             leaf(ui, "b", fixedSize(120), fixedSize(20));
         });
     },
     {{"row", {0, 0, 200, 20}}, {"a", {-20, 0, 120, 20}}, {"b", {100, 0, 120, 20}}}},
    {"JustifyEndAndCrossAlignInARowWithGaps", 300, 100,
     [](Ui& ui) {
         auto row = box(ui, NodeKind::Row, "row", fillSize(), fixedSize(60));
         row->justify = 2;
         row->align = 1;
         row->gap = 10;
         row->padding = Edges{5, 5, 5, 5};
         row.children([&] {
             leaf(ui, "a", fixedSize(50), fixedSize(20));
             // Edges read left, top, right, bottom here, as the frames show; the bottom margin of
             // 10 makes b 40 tall outside, so centring in 50 gives 5 + 5 = 10, and a gets 5 + 15 =
             // 20.
             leaf(ui, "b", fixedSize(50), fixedSize(30)).margin = Edges{0, 0, 0, 10};
         });
     },
     // content 290 x 50; total 110 -> cursor starts at 5 + 180.
     {{"a", {185, 20, 50, 20}}, {"b", {245, 10, 50, 30}}}},
    {"StackChildWithXIgnoresAlign", 400, 400,
     [](Ui& ui) {
         // Padding leaves 180 x 80 at (10, 10); in a stack align 2 puts aligned at 10 + 180 - 50 =
         // 140 across and justify 1 centres it at 10 + (80 - 20) / 2 = 40 down.
         auto stack = box(ui, NodeKind::Stack, "stack", fixedSize(200), fixedSize(100));
         stack->padding = Edges::all(10);
         stack->align = 2;
         stack->justify = 1;
         stack.children([&] {
             // hasX replaces only the horizontal placement: x 20 from the content edge gives 30,
             // while y is still centred at 40.
             Node& placed = leaf(ui, "placed", fixedSize(50), fixedSize(20));
             placed.hasX = true;
             placed.x = 20;
             leaf(ui, "aligned", fixedSize(50), fixedSize(20));
         });
     },
     {{"placed", {30, 40, 50, 20}}, {"aligned", {140, 40, 50, 20}}}},
    {"AutoLeafInAColumnTakesTheWidthMinusMargins", 400, 300,
     [](Ui& ui) {
         // The auto leaf takes 400 less its 10 and 10 side margins, so 380 at x 10; the column's
         // auto height is 20 + 20.
         box(ui, NodeKind::Column, "col", fixedSize(400), autoSize()).children([&] {
             leaf(ui, "auto", autoSize(), fixedSize(20)).margin = Edges{10, 0, 10, 0};
             leaf(ui, "fixed", fixedSize(120), fixedSize(20));
         });
     },
     {{"col", {0, 0, 400, 40}}, {"auto", {10, 0, 380, 20}}, {"fixed", {0, 20, 120, 20}}}},
    {"MinAndMaxConstraints", 300, 100,
     [](Ui& ui) {
         box(ui, NodeKind::Column, "col", fillSize(), fillSize()).children([&] {
             // min 80 above max 60: the min wins.
             Node& minWins = leaf(ui, "minWins", fixedSize(50), fixedSize(10));
             minWins.minWidth = 80;
             minWins.maxWidth = 60;
             // A max of 0 imposes no cap, so the leaf keeps 500 even though the column is only 300
             // wide.
             leaf(ui, "maxZeroUnbounded", fixedSize(500), fixedSize(10)).maxWidth = 0;
             leaf(ui, "maxCaps", fixedSize(500), fixedSize(10)).maxWidth = 100;
             // A negative min has no effect and a negative fixed width ends at 0.
             leaf(ui, "negativeMin", fixedSize(40), fixedSize(10)).minWidth = -5;
             leaf(ui, "negativeFixed", fixedSize(-40), fixedSize(10));
         });
         // A second root, placed at (0, 0) like the column; a fill width is still capped by
         // maxWidth.
         box(ui, NodeKind::Row, "row", fillSize(), fixedSize(10)).children([&] {
             leaf(ui, "fillCapped", fillSize(), fixedSize(10)).maxWidth = 50;
         });
     },
     {{"minWins", {0, 0, 80, 10}},
      {"maxZeroUnbounded", {0, 10, 500, 10}},
      {"maxCaps", {0, 20, 100, 10}},
      {"negativeMin", {0, 30, 40, 10}},
      {"negativeFixed", {0, 40, 0, 10}},
      {"fillCapped", {0, 0, 50, 10}}}},
    {"FlowWrapsWithGapsAndLineGaps", 400, 100,
     [](Ui& ui) {
         // i0 ends at 50 and i1 at 60 + 50 = 110 within 120; i2 would end at 170, so it wraps to y
         // = 30 (tallest on the line) + 5, and the flow's auto height is 35 + 20 = 55.
         auto flow = box(ui, NodeKind::Flow, "flow", fixedSize(120), autoSize());
         flow->gap = 10;
         flow->lineGap = 5;
         flow.children([&] {
             leaf(ui, "i0", fixedSize(50), fixedSize(20));
             leaf(ui, "i1", fixedSize(50), fixedSize(30));
             leaf(ui, "i2", fixedSize(50), fixedSize(20));
         });
     },
     {{"flow", {0, 0, 120, 55}}, {"i0", {0, 0, 50, 20}}, {"i1", {60, 0, 50, 30}}, {"i2", {0, 35, 50, 20}}}},
    {"FlowWithoutWidthKeepsOneLine", 0, 100,
     [](Ui& ui) {
         // With width 0 the flow never wraps: 3 x 50 + 2 x 4 = 158.
         auto flow = box(ui, NodeKind::Flow, "flow", autoSize(), autoSize());
         flow->gap = 4;
         flow.children([&] {
             for (const char* id : {"i0", "i1", "i2"}) leaf(ui, id, fixedSize(50), fixedSize(20));
         });
     },
     {{"flow", {0, 0, 158, 20}}, {"i0", {0, 0, 50, 20}}, {"i1", {54, 0, 50, 20}}, {"i2", {108, 0, 50, 20}}}},
    {"ColumnOfRowsWithPaddingAndGaps", 800, 600,
     [](Ui& ui) {
         // Rows get 300 - 20 = 280; r1 sits at 10 + 40 + 5 = 55 and the column's auto height is 10
         // + 40 + 5 + 40 + 10 = 105.
         auto col = box(ui, NodeKind::Column, "col", fixedSize(300), autoSize());
         col->padding = Edges::all(10);
         col->gap = 5;
         col.children([&] {
             for (const char* id : {"r0", "r1"}) {
                 auto row = box(ui, NodeKind::Row, id, autoSize(), fixedSize(40));
                 row->padding = Edges::all(4);
                 row->gap = 6;
                 row->align = 1;
                 const std::string prefix = id;
                 row.children([&] {
                     // Width is set through the builder's node member and height through find;
                     // both reach the same node.
                     ui.node(NodeKind::Image, prefix + ".icon").node.width = fixedSize(24);
                     ui.find(prefix + ".icon")->height = fixedSize(24);
                     // In a row the inner area is 272 x 32 at (14, 14): the icon centres at 14 + 4
                     // = 18, and the title starts at 14 + 24 + 6 = 44 with 272 - 30 = 242 and
                     // takes the full 32 height.
                     leaf(ui, (prefix + ".title").c_str(), fillSize(), autoSize());
                 });
             }
         });
     },
     {{"col", {0, 0, 300, 105}},
      {"r0", {10, 10, 280, 40}},
      {"r1", {10, 55, 280, 40}},
      {"r0.icon", {14, 18, 24, 24}},
      {"r0.title", {44, 14, 242, 32}},
      {"r1.icon", {14, 63, 24, 24}},
      {"r1.title", {44, 59, 242, 32}}}},
    {"OverlaysOverARow", 800, 600,
     [](Ui& ui) {
         // Padding leaves 280 x 40 at (10, 10); align 2 puts a and b at the bottom, y = 10 + 40 -
         // 20 = 30.
         auto row = box(ui, NodeKind::Row, "row", fixedSize(300), fixedSize(60));
         row->padding = Edges::all(10);
         row->align = 2;
         row.children([&] {
             leaf(ui, "a", fixedSize(100), fixedSize(20));
             // Overlays are placed like stack children over the content area: cover fills it less
             // its margins of 5 on every side, 270 x 30 at (15, 15).
             Node& cover = leaf(ui, "cover", fillSize(), fillSize());
             cover.overlay = true;
             cover.margin = Edges::all(5);
             // badge goes to the right end, 10 + 280 - 20 = 270, and to the top.
             Node& badge = leaf(ui, "badge", fixedSize(20), fixedSize(20));
             badge.overlay = true;
             Node& pinned = leaf(ui, "pinned", fixedSize(10), fixedSize(10));
             pinned.overlay = true;
             // Pinned overlays are offset from the content corner: (10 + 3, 10 + 4).
             pinned.hasX = pinned.hasY = true;
             pinned.x = 3;
             pinned.y = 4;
             // An auto overlay ends at 0 x 0, at the right end 10 + 280.
             Node& loose = leaf(ui, "loose", autoSize(), autoSize());
             loose.overlay = true;
             leaf(ui, "b", fixedSize(100), fixedSize(20));
         });
     },
     // Overlays take no room in the row: b follows a directly.
     {{"a", {10, 30, 100, 20}},
      {"b", {110, 30, 100, 20}},
      {"cover", {15, 15, 270, 30}},
      {"badge", {270, 10, 20, 20}},
      {"pinned", {13, 14, 10, 10}},
      {"loose", {290, 10, 0, 0}}}},
    {"StackFillChildrenFollowTheStackSize", 500, 500,
     [](Ui& ui) {
         // The card's auto size is content's 80 x 40 plus its margins, 92 x 48; bg fills it and
         // inset fills the width less 2 + 2.
         box(ui, NodeKind::Stack, "card", autoSize(), autoSize()).children([&] {
             leaf(ui, "bg", fillSize(), fillSize());
             Node& content = leaf(ui, "content", fixedSize(80), fixedSize(40));
             content.margin = Edges{6, 4, 6, 4};
             leaf(ui, "inset", fillSize(), fixedSize(10)).margin = Edges::all(2);
         });
     },
     {{"card", {0, 0, 92, 48}}, {"bg", {0, 0, 92, 48}}, {"content", {6, 4, 80, 40}}, {"inset", {2, 2, 88, 10}}}},
    {"ColumnGrowFillsTheRemainingHeight", 200, 300,
     [](Ui& ui) {
         // The column is 300 high: header keeps 100 and body's grow takes the other 200.
         box(ui, NodeKind::Column, "col", fillSize(), fillSize()).children([&] {
             leaf(ui, "header", fillSize(), fixedSize(100));
             leaf(ui, "body", fillSize(), autoSize()).grow = 1;
         });
     },
     {{"header", {0, 0, 200, 100}}, {"body", {0, 100, 200, 200}}}},
    {"RootsArePlacedAtTheirOwnPosition", 500, 500,
     [](Ui& ui) {
         // Roots use hasX and hasY as absolute positions.
         Node& a = leaf(ui, "a", fixedSize(10), fixedSize(10));
         a.hasX = a.hasY = true;
         a.x = 30;
         a.y = 40;
         Node& b = leaf(ui, "b", fixedSize(10), fixedSize(10));
         b.margin = Edges::all(7);  // a root's margin does not move it
     },
     {{"a", {30, 40, 10, 10}}, {"b", {0, 0, 10, 10}}}},
    {"UnknownKindsAndEmptyContainersBehaveAsStackAndLeaf", 200, 100,
     [](Ui& ui) {
         // An unknown kind is laid out like a stack: both children at (0, 0) and an auto size of
         // the larger sizes, 30 x 15.
         box(ui, static_cast<NodeKind>(42), "odd", autoSize(), autoSize()).children([&] {
             leaf(ui, "o1", fixedSize(30), fixedSize(10));
             leaf(ui, "o2", fixedSize(20), fixedSize(15));
         });
         // An empty auto container is sized like an auto leaf and takes the whole 200 x 100.
         box(ui, NodeKind::Row, "emptyRow", autoSize(), autoSize());
     },
     {{"odd", {0, 0, 30, 15}}, {"o1", {0, 0, 30, 10}}, {"o2", {0, 0, 20, 15}}, {"emptyRow", {0, 0, 200, 100}}}},
    {"PaddingLargerThanTheBoxLeavesNoInnerSpace", 100, 100,
     [](Ui& ui) {
         // 20 padding on each side of a 10 box leaves no inner room; the fill child sits at the
         // padding corner with 0 x 0.
         auto b = box(ui, NodeKind::Stack, "tight", fixedSize(10), fixedSize(10));
         b->padding = Edges::all(20);
         b.children([&] { leaf(ui, "inside", fillSize(), fillSize()); });
     },
     {{"tight", {0, 0, 10, 10}}, {"inside", {20, 20, 0, 0}}}},
};

// Names each instance after its case.
INSTANTIATE_TEST_SUITE_P(Layout, LayoutCases, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<LayoutCase>& info) { return info.param.name; });

struct ResolveCase {
    SizeSpec spec;
    float available;
    float min;
    float max;
    bool force;
    float expected;
};

TEST(LayoutResolve, FollowsForceFixedFillAuto) {
    // float max as the max argument leaves the value uncapped.
    const float big = std::numeric_limits<float>::max();
    const ResolveCase cases[] = {
        {fixedSize(50), 200, 0, big, true, 200},   // force wins over Fixed
        {fixedSize(50), 0, 0, big, true, 50},      // force with nothing available falls through
        {fixedSize(50), 200, 0, 40, false, 40},    // clamped by max
        {fixedSize(50), 200, 80, 40, false, 80},   // min beats max
        {fillSize(), 200, 0, 150, false, 150},
        {fillSize(), 0, 10, big, false, 0},        // Fill with nothing available: unclamped
        {autoSize(), 200, 300, 100, false, 200},   // Auto: available, unclamped
        {autoSize(), -5, 0, big, false, -5},
    };
    for (const ResolveCase& c : cases) {
        // resolve takes spec, available size, min, max and a force flag, in that order.
        EXPECT_FLOAT_EQ(core::dsl::resolve(c.spec, c.available, c.min, c.max, c.force), c.expected)
            << static_cast<int>(c.spec.mode) << " " << c.available;
    }
}

// A measurer that gives every byte 8 units and wraps at maxWidth when the node asks to.
TextExtent fakeMeasure(const Node& node, float maxWidth) {
    const float natural = 8.0f * static_cast<float>(node.text.size());
    // A maxWidth of 0 or below is taken as no limit, so nothing wraps.
    if (node.wrap && maxWidth > 0 && natural > maxWidth) {
        // For 30 bytes: 240 natural at maxWidth 100 gives ceil(2.4) = 3 lines, so 100 x 60.
        return {maxWidth, 20.0f * std::ceil(natural / maxWidth)};
    }
    return {natural, 20};
}

TEST(LayoutTextMeasure, AutoTextLeavesTakeTheMeasuredSize) {
    Ui ui;
    ui.begin("");
    // Row height comes from the measured texts (20), not the fixed 5 of rect.
    box(ui, NodeKind::Row, "row", fixedSize(200), autoSize()).children([&] {
        box(ui, NodeKind::Text, "label", autoSize(), autoSize())->text = "hello";  // 40 x 20
        // A fixed width is kept at 30 while the height still comes from measurement.
        box(ui, NodeKind::Text, "fixed", fixedSize(30), autoSize())->text = "hello";
        // rect's auto width is the row's full 200, not the 130 left, so it starts at 70 and runs
        // past the row.
        leaf(ui, "rect", autoSize(), fixedSize(5));  // not text: takes what is offered
    });
    box(ui, NodeKind::Column, "col", fixedSize(100), autoSize()).children([&] {
        // The column offers its 100 as maxWidth, so the paragraph wraps to 100 x 60 and the
        // column's auto height follows.
        auto para = box(ui, NodeKind::Text, "para", autoSize(), autoSize());
        para->text = std::string(30, 'x');  // 240 natural, wraps into 3 lines at 100
        para->wrap = true;
    });

    std::vector<float> offered;
    LayoutOptions options;
    options.measureText = [&](const Node& n, float maxWidth) {
        offered.push_back(maxWidth);
        return fakeMeasure(n, maxWidth);
    };
    core::dsl::layoutTree(ui, 800, 600, options);

    expectFrames(ui, {{"label", {0, 0, 40, 20}},
                      {"fixed", {40, 0, 30, 20}},
                      {"rect", {70, 0, 200, 5}},
                      {"row", {0, 0, 200, 20}},
                      {"para", {0, 0, 100, 60}},
                      {"col", {0, 0, 100, 60}}});
    // Shows the measurer from the options was called at all.
    EXPECT_FALSE(offered.empty());

    // Without a measurer the same tree follows the plain rule: an Auto leaf takes what is offered.
    core::dsl::layoutTree(ui, 800, 600, LayoutOptions{});
    expectFrames(ui, {{"label", {0, 0, 200, 600}}});
}

TEST(LayoutTextMeasure, TheProcessWideMeasurerIsUsedByDefault) {
    // Process-wide state: it is reset before the checks so a failed assertion cannot leave it set
    // for later tests.
    core::dsl::setTextMeasurer(fakeMeasure);
    // build composes with the given function and lays out at 300 x 300; "abc" measures 3 x 8 = 24
    // by 20.
    Ui ui("", [](Ui& u, const core::dsl::Screen&) { box(u, NodeKind::Text, "t", autoSize(), autoSize())->text = "abc"; });
    ui.build({300, 300});
    core::dsl::setTextMeasurer({});
    expectFrames(ui, {{"t", {0, 0, 24, 20}}});
}

TEST(LayoutTextMeasure, AMeasurerMayLayOutAScratchTreeOfItsOwn) {
    Ui ui;
    ui.begin("");
    box(ui, NodeKind::Row, "row", fixedSize(300), autoSize()).children([&] {
        leaf(ui, "before", fixedSize(50), fixedSize(10));
        box(ui, NodeKind::Text, "label", autoSize(), autoSize())->text = "abcd";
        leaf(ui, "after", fixedSize(50), fixedSize(10));
    });
    LayoutOptions options;
    // The measurer runs inside an outer layoutTree and calls layoutTree again, so layout must
    // allow reentry on a separate Ui.
    options.measureText = [](const Node& n, float) {
        // Measured by laying out a throw-away tree, the way a scroll view measures its content.
        Ui scratch;
        scratch.begin("measure");
        // Width 7 per byte: "abcd" gives 28, and the single 15-high line gives the column's
        // height.
        auto col = box(scratch, NodeKind::Column, "content", fixedSize(7.0f * static_cast<float>(n.text.size())), autoSize());
        col.children([&] { leaf(scratch, "line", fillSize(), fixedSize(15)); });
        core::dsl::layoutTree(scratch, 1000, 0, LayoutOptions{});
        const Rect r = scratch.find("content")->frame;
        return TextExtent{r.w, r.h};
    };
    core::dsl::layoutTree(ui, 800, 600, options);
    // label's measured 28 pushes after to 50 + 28 = 78, and the row's auto height becomes 15.
    expectFrames(ui, {{"before", {0, 0, 50, 10}}, {"label", {50, 0, 28, 15}}, {"after", {78, 0, 50, 10}}, {"row", {0, 0, 300, 15}}});
}

TEST(LayoutTree, DeepNestingAndLargeTreesLayOutWithoutLoss) {
    Ui ui;
    ui.begin("");
    // 200 nested columns, each with a 1-unit padding, around one fixed leaf.
    std::function<void(int)> nest = [&](int depth) {
        if (depth == 200) {
            leaf(ui, "core", fixedSize(10), fixedSize(10));
            return;
        }
        // All the nested columns share the empty id; only core is looked up.
        auto col = box(ui, NodeKind::Column, "", autoSize(), autoSize());
        col->padding = Edges::all(1);
        col.children([&] { nest(depth + 1); });
    };
    nest(0);
    core::dsl::layoutTree(ui, 1000, 1000, LayoutOptions{});
    // 200 levels of 1-unit padding put core at (200, 200).
    expectFrames(ui, {{"core", {200, 200, 10, 10}}});
}

}  // namespace
