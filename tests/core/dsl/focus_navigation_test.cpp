// Spatial focus movement over laid-out boxes, without a window.
#include <gtest/gtest.h>

#include <vector>

#include "core/dsl/focus_navigation.h"

namespace {

using core::Rect;
using core::dsl::FocusDirection;

// A page in miniature: a sidebar of three items, a header button, and a list of two rows, each with a
// switch and a "⋯" button; a dialog-like box far right.
const std::vector<Rect> kPage = {
    {20, 100, 200, 40},   // 0 nav home
    {20, 160, 200, 40},   // 1 nav mods
    {20, 220, 200, 40},   // 2 nav settings
    {900, 20, 120, 40},   // 3 header button
    {300, 150, 500, 60},  // 4 row 1
    {850, 165, 40, 24},   // 5 row 1 switch
    {950, 160, 40, 40},   // 6 row 1 ⋯
    {300, 220, 500, 60},  // 7 row 2
    {850, 235, 40, 24},   // 8 row 2 switch
    {950, 230, 40, 40},   // 9 row 2 ⋯
};

TEST(FocusNavigation, MovesToTheNearestControlInTheDirection) {
    struct Case {
        int from;
        FocusDirection direction;
        int expected;
    };
    const Case cases[] = {
        {0, FocusDirection::Down, 1},   // the next nav item, not the list beside it
        {1, FocusDirection::Down, 2},
        {2, FocusDirection::Down, -1},  // nothing below the last item in reach: stays
        {0, FocusDirection::Up, 3},     // the only control above, however far to the side
        {1, FocusDirection::Right, 4},  // from the sidebar into the list, the row level with it
        {4, FocusDirection::Right, 5},  // along the row: its switch
        {5, FocusDirection::Right, 6},  // then its ⋯
        {6, FocusDirection::Left, 5},
        {5, FocusDirection::Down, 8},   // the switch below, not the row beside it
        {8, FocusDirection::Up, 5},
        {4, FocusDirection::Left, 1},   // back to the sidebar item level with the row
        {7, FocusDirection::Left, 2},
        {5, FocusDirection::Up, 3},     // up from the first row: the header button
        {9, FocusDirection::Right, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "from " << c.from << " direction " << static_cast<int>(c.direction));
        EXPECT_EQ(core::dsl::nextFocus(kPage, kPage[c.from], c.direction), c.expected);
    }
}

TEST(FocusNavigation, EdgeCases) {
    // Nothing to go to, and empty or zero-sized boxes are never chosen.
    EXPECT_EQ(core::dsl::nextFocus({}, Rect{0, 0, 10, 10}, FocusDirection::Down), -1);
    const std::vector<Rect> hidden = {{0, 50, 0, 0}, {0, 100, 10, 10}};
    EXPECT_EQ(core::dsl::nextFocus(hidden, Rect{0, 0, 10, 10}, FocusDirection::Down), 1);
    // Straight ahead beats nearer but off to the side.
    const std::vector<Rect> ahead = {{60, 30, 10, 10}, {0, 80, 10, 10}};
    EXPECT_EQ(core::dsl::nextFocus(ahead, Rect{0, 0, 10, 10}, FocusDirection::Down), 1);
    // A box overlapping the focused one is not "below" unless it starts beyond its centre.
    const std::vector<Rect> overlapping = {{0, 2, 10, 10}, {0, 40, 10, 10}};
    EXPECT_EQ(core::dsl::nextFocus(overlapping, Rect{0, 0, 10, 30}, FocusDirection::Down), 1);
    // Equal scores: the nearer centre, then the earlier box.
    const std::vector<Rect> tie = {{0, 50, 10, 10}, {0, 20, 10, 10}, {0, 20, 10, 10}};
    EXPECT_EQ(core::dsl::nextFocus(tie, Rect{0, 0, 10, 10}, FocusDirection::Down), 1);
    // The first focus: nearest the top-left corner.
    EXPECT_EQ(core::dsl::firstFocus(kPage), 0);
    const std::vector<Rect> start = {{50, 10, 5, 5}, {10, 10, 5, 5}, {0, 40, 5, 5}};
    EXPECT_EQ(core::dsl::firstFocus(start), 1);
    EXPECT_EQ(core::dsl::firstFocus({}), -1);
}

}  // namespace
