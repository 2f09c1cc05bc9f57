// Painting a compose function into a real window under Xvfb: what a frame repaints, read back from
// the retained canvas.
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <cstring>
#include <string>

#include "tests/app/ui_window_support.h"
#include "tests/app/x11_input.h"

namespace {

using namespace core::dsl;
using core::Rect;
using plexo::testing::CanvasPixels;
using plexo::testing::warpPointer;


// Each box is a Rect node, so it paints its own fill at the given position and fixed size.
Node& box(Ui& ui, std::string_view id, Rect r) {
    Node& n = ui.node(NodeKind::Rect, id);
    n.hasX = n.hasY = true;
    n.x = r.x;
    n.y = r.y;
    n.width = fixedSize(r.w);
    n.height = fixedSize(r.h);
    return n;
}

// Three buttons 160 x 48 at x = 100, 300, 500, y = 100, over a background; the hover colour
// switches at once.
app::UiContentOptions buttons() {
    // Constructed: GCC 12 warns falsely (-Wrestrict) when a short literal is assigned.
    app::UiContentOptions options{.rootId = "t", .compose = {}, .prepare = {}};
    options.compose = [](Ui& ui, const Screen& screen) {
        Node& bg = box(ui, "bg", {0, 0, screen.width, screen.height});
        bg.gradient = {true, {0.1f, 0.1f, 0.2f, 1}, {0.2f, 0.1f, 0.1f, 1}, 0};
        NodeBuilder{ui, bg}.children([&] {
            for (int i = 0; i < 3; ++i) {
                // Button i spans x = 100 + 200i to 260 + 200i and y = 100 to 148. Button 1
                // therefore covers x 300 to 460, the rectangle the hover test checks.
                Node& b = box(ui, "button" + std::to_string(i), {100.0f + 200.0f * i, 100, 160, 48});
                b.radius = 10;
                b.fillColor = {0.2f, 0.4f, 0.9f, 1};
                b.hoverColor = {0.9f, 0.5f, 0.2f, 1};
                // State colours without animation switch the fill within one frame, so a hover
                // repaints exactly one button in one frame.
                b.useStateColors = true;
                b.animateStateColors = false;
                b.interactive = true;
                Node& t = ui.node(NodeKind::Text, "button" + std::to_string(i) + ".label");
                t.text = "按钮 " + std::to_string(i);
                t.hasX = t.hasY = true;
                t.x = 130.0f + 200.0f * i;
                t.y = 112;
                t.fontSize = 18;
            }
        });
    };
    return options;
}

class UiPaintWindow : public plexo::testing::UiCanvasTest {};

TEST_F(UiPaintWindow, HoverRepaintsOnlyTheButtonAndUnchangedFramesDrawNothing) {
    PLEXO_REQUIRE_WINDOW(start(buttons()));
    // (20, 600) lies below every button, so no button starts out hovered.
    warpPointer(window(), 20, 600);
    frames(3);
    // A quiet stretch: nothing changes, nothing is painted.
    EXPECT_TRUE(frames(4).empty());

    const CanvasPixels before = readCanvas();
    ASSERT_GT(before.width, 0);
    warpPointer(window(), 380, 124);  // over the middle button
    const auto hover = frames(3);
    ASSERT_FALSE(hover.empty());
    // 160 × 48 = 7680 pixels, exactly the middle button's rectangle, and no paint may be a full
    // repaint.
    EXPECT_EQ(plexo::testing::dirtyPixels(hover), 160u * 48u);
    for (const auto& p : hover) EXPECT_FALSE(p.full);
    const CanvasPixels after = readCanvas();

    int changedInside = 0;
    int changedOutside = 0;
    for (int y = 0; y < after.height; ++y) {
        for (int x = 0; x < after.width; ++x) {
            const bool differs = std::memcmp(before.at(x, y), after.at(x, y), 4) != 0;
            const bool inside = x >= 300 && x < 460 && y >= 100 && y < 148;
            (inside ? changedInside : changedOutside) += differs ? 1 : 0;
        }
    }
    EXPECT_EQ(changedOutside, 0) << "pixels outside the hovered button were touched";
    // More than half of the button's 7680 pixels must change, not all of them: the corners outside
    // the 10-pixel radius show the same background before and after.
    EXPECT_GT(changedInside, 160 * 48 / 2);
    const unsigned char* centre = after.at(305, 140);  // inside, away from the label
    EXPECT_GT(centre[0], 200);                         // the orange hover colour
    EXPECT_LT(centre[2], 80);
}

TEST_F(UiPaintWindow, ResizingRecreatesTheCanvasAndRepaintsFully) {
    PLEXO_REQUIRE_WINDOW(start(buttons()));
    glfwSetWindowSize(window(), 1600, 1000);
    const auto paints = frames(4);
    bool recreated = false;
    for (const auto& p : paints) {
        if (p.canvasRecreated) {
            recreated = true;
            EXPECT_TRUE(p.full);
            EXPECT_EQ(p.width, 1600);
            // Four rectangle draws means the background plus the three buttons, all repainted in
            // the first frame at the new size.
            EXPECT_EQ(p.rectDraws, 4);
        }
    }
    EXPECT_TRUE(recreated);
    EXPECT_EQ(readCanvas().width, 1600);
}

}  // namespace
