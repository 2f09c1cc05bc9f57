// The components in a real window under Xvfb: the gallery's components page (a screenshot written
// to components-screenshot.png in the working directory, pixel checks) and real X input against
// fields, dialogs, mouse areas and Escape.
#include <X11/keysym.h>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <cmath>
#include <memory>

#include "app/gallery/components_page.h"
#include "components/dialog.h"
#include "components/mouse_area.h"
#include "components/scroll_view.h"
#include "components/text_input.h"
#include "tests/app/ui_window_support.h"
#include "tests/app/x11_input.h"

namespace {

using namespace core::dsl;
using plexo::testing::CanvasPixels;
using plexo::testing::kControlMask;
using plexo::testing::kLeftButton;
using plexo::testing::kWheelTowardsUser;
using plexo::testing::sendButton;
using plexo::testing::sendKeyStroke;
using plexo::testing::warpPointer;

struct Rgb {
    int r, g, b;
};
Rgb rgb(const CanvasPixels& c, int x, int y) {
    const unsigned char* p = c.at(x, y);
    return {p[0], p[1], p[2]};
}

class ComponentsPage : public plexo::testing::UiCanvasTest {
protected:
    std::shared_ptr<app::gallery::ComponentsPageState> state = std::make_shared<app::gallery::ComponentsPageState>();

    void click(int x, int y) {
        warpPointer(window(), x, y);
        frames(2);
        sendButton(window(), kLeftButton, true);
        frames(2);
        sendButton(window(), kLeftButton, false);
        frames(2);
    }
    void settle() { frames(30, /*force=*/true); }
};

TEST_F(ComponentsPage, ScreenshotAndPixels) {
    PLEXO_REQUIRE_WINDOW(start(app::gallery::componentsContent(state)));
    warpPointer(window(), 1430, 890);
    settle();
    const CanvasPixels shot = readCanvas();
    EXPECT_TRUE(shot.savePng("components-screenshot.png"));

    // Switch tracks: on in the accent violet, off in grey. The first switch is at (520, 176), its
    // track 46 × 24 at y 3; sample left of the knob when on, right of it when off.
    const Rgb on = rgb(shot, 520 + 8, 176 + 15);
    EXPECT_GT(on.b - on.g, 100) << "on track";
    const Rgb off = rgb(shot, 520 + 40, 176 + 30 + 14 + 15);
    EXPECT_LT(std::abs(off.r - off.b), 20) << "off track";
    EXPECT_GT(off.r, 170);

    // Pie slices at sampled angles (46 %, 27 %, 17 %, 10 % clockwise from 12 o'clock): violet at 2
    // o'clock, blue at 7, orange between 9 and 10, pink just left of 12.
    const int cx = 48 + 103;
    const int cy = 470 + 70 + 77;
    const auto sample = [&](double degreesFromTop) {
        const double a = (degreesFromTop - 90) * 3.14159265 / 180;
        return rgb(shot, cx + static_cast<int>(std::cos(a) * 50), cy + static_cast<int>(std::sin(a) * 50));
    };
    const Rgb violet = sample(60), blue = sample(210), orange = sample(290), pink = sample(345);
    EXPECT_GT(violet.b, 180);
    EXPECT_GT(violet.r - violet.g, 50);
    EXPECT_GT(blue.b, 180);
    EXPECT_GT(blue.g - blue.r, 30);
    EXPECT_GT(orange.r, 200);
    EXPECT_LT(orange.b, 100);
    EXPECT_GT(pink.r, 200);
    EXPECT_GT(pink.b - pink.g, 40);
}

TEST_F(ComponentsPage, TooltipOnlyOverItsSliceAndBackdropDarkens) {
    state->menuOpen = false;
    state->selectOpen = false;
    PLEXO_REQUIRE_WINDOW(start(app::gallery::componentsContent(state)));
    warpPointer(window(), 1430, 890);
    settle();
    // The violet slice's tooltip sits above its anchor (1 o'clock of the disc): nothing there yet.
    const int cx = 48 + 103, cy = 470 + 70 + 77;
    const CanvasPixels before = readCanvas();
    warpPointer(window(), cx + 30, cy - 25);
    frames(4);
    const CanvasPixels hovered = readCanvas();
    int changed = 0;
    for (int y = 470 + 44; y < cy; ++y) {
        for (int x = 48 + 12; x < 48 + 206 - 12; ++x) {
            if (std::abs(before.luminance(x, y) - hovered.luminance(x, y)) > 40) ++changed;
        }
    }
    EXPECT_GT(changed, 300) << "the tooltip's dark box appears while the slice is hovered";
    warpPointer(window(), 1430, 890);
    frames(4);
    const CanvasPixels away = readCanvas();
    EXPECT_LE(std::abs(away.luminance(cx + 20, cy - 60) - before.luminance(cx + 20, cy - 60)), 6);

    // Opening the dialog darkens the page under its backdrop.
    const int pageBefore = before.luminance(1300, 120);
    click(48 + 180 + 16 + 90, 84 + 26);
    ASSERT_TRUE(state->dialogOpen);
    settle();
    const CanvasPixels dimmed = readCanvas();
    EXPECT_LT(dimmed.luminance(1300, 120), pageBefore - 60);
    // Escape cancels it without closing the window.
    sendKeyStroke(window(), XK_Escape, 0);
    frames(3);
    EXPECT_FALSE(state->dialogOpen);
    EXPECT_EQ(content().lastEscape(), app::EscapeKey::NotPressed);
}

TEST_F(ComponentsPage, PressShrinksTheButton) {
    state->menuOpen = false;
    state->selectOpen = false;
    PLEXO_REQUIRE_WINDOW(start(app::gallery::componentsContent(state)));
    warpPointer(window(), 1430, 890);
    settle();
    // The primary button spans x 48..228 at y 84..136; near its left edge, inside, the fill is
    // accent blue; pressed, the button shrinks by 3.5 % about its centre, uncovering that column.
    const CanvasPixels idle = readCanvas();
    const Rgb edge = rgb(idle, 50, 110);
    EXPECT_GT(edge.b - edge.r, 100);
    warpPointer(window(), 138, 110);
    frames(2);
    sendButton(window(), kLeftButton, true);
    frames(30);
    const CanvasPixels pressed = readCanvas();
    const Rgb shrunk = rgb(pressed, 50, 110);
    EXPECT_LT(shrunk.b - shrunk.r, 40) << "the left edge moved inwards";
    sendButton(window(), kLeftButton, false);
    frames(30);
    EXPECT_EQ(state->clicks, 1);
    const Rgb back = rgb(readCanvas(), 50, 110);
    EXPECT_GT(back.b - back.r, 100);
}

// Two fields, a mouse area and a dialog over a wheel-counting list, in one window.
struct InputApp {
    std::string first, second;
    int finishes = 0;
    int listWheels = 0;
    bool dialogOpen = false;
    std::vector<std::string> area;
};

app::UiContentOptions inputApp(InputApp& a) {
    app::UiContentOptions options{.rootId = "t", .compose = {}, .prepare = {}};
    options.compose = [&a](Ui& ui, const Screen& s) {
        Node& bg = ui.node(NodeKind::Rect, "bg");
        bg.width = fixedSize(s.width);
        bg.height = fixedSize(s.height);
        bg.fillColor = {0.95f, 0.95f, 0.97f, 1};
        bg.onScroll = [&a](const core::ScrollEvent&) { ++a.listWheels; };
        NodeBuilder{ui, bg}.children([&] {
            for (int i = 0; i < 2; ++i) {
                Node& holder = ui.node(NodeKind::Stack, i == 0 ? "h1" : "h2");
                holder.hasX = holder.hasY = true;
                holder.x = 100;
                holder.y = 100 + i * 80;
                NodeBuilder{ui, holder}.children([&] {
                    components::TextInputProps p;
                    p.id = i == 0 ? "first" : "second";
                    p.value = i == 0 ? a.first : a.second;
                    p.width = 400;
                    p.onChange = [&a, i](const std::string& v) { (i == 0 ? a.first : a.second) = v; };
                    p.onFinish = [&a] { ++a.finishes; };
                    components::textInput(ui, p);
                });
            }
            components::MouseAreaProps m{ui, "area"};
            m.hasX = m.hasY = true;
            m.x = 700;
            m.y = 100;
            m.width = 200;
            m.height = 200;
            m.onClick = [&a] { a.area.push_back("click"); };
            m.onDragStart = [&a](const components::MouseEvent&) { a.area.push_back("dragStart"); };
            components::mouseArea(m);
        });
        components::DialogProps d{ui, "dlg"};
        d.open = a.dialogOpen;
        d.screenWidth = s.width;
        d.screenHeight = s.height;
        d.onClose = [&a] { a.dialogOpen = false; };
        components::dialog(d);
    };
    return options;
}

class ComponentsInput : public ComponentsPage {};

TEST_F(ComponentsInput, TypingCopyPasteAndEscapeInFields) {
    InputApp a;
    PLEXO_REQUIRE_WINDOW(start(inputApp(a)));
    click(300, 121);
    ASSERT_EQ(ui().focusedId, "t.first.hit");
    for (unsigned long k : {XK_a, XK_b, XK_c}) sendKeyStroke(window(), k, 0);
    frames(2);
    EXPECT_EQ(a.first, "abc");
    if (plexo::testing::mapSpareKeycode(window(), 0x1000000 | 0x4E2D)) {
        frames(2);
        sendKeyStroke(window(), 0x1000000 | 0x4E2D, 0);
        frames(2);
        EXPECT_EQ(a.first, "abc中");
        sendKeyStroke(window(), XK_BackSpace, 0);
        frames(2);
        EXPECT_EQ(a.first, "abc");
    }
    sendKeyStroke(window(), XK_a, kControlMask);
    frames(2);
    sendKeyStroke(window(), XK_c, kControlMask);
    frames(3);
    click(300, 201);
    ASSERT_EQ(ui().focusedId, "t.second.hit");
    sendKeyStroke(window(), XK_v, kControlMask);
    frames(3);
    EXPECT_EQ(a.second, "abc");

    // Escape leaves the field (onFinish) and the window open.
    sendKeyStroke(window(), XK_Escape, 0);
    frames(2);
    EXPECT_EQ(a.finishes, 1);
    EXPECT_EQ(a.second, "abc");
    EXPECT_EQ(content().lastEscape(), app::EscapeKey::NotPressed);  // the frame after the used one
    EXPECT_FALSE(glfwWindowShouldClose(window()));

    // With nothing focused, Escape is reported unused: the main loop would close the window.
    click(600, 600);
    ASSERT_TRUE(ui().focusedId.empty());
    sendKeyStroke(window(), XK_Escape, 0);
    bool unused = false;
    for (int i = 0; i < 3 && !unused; ++i) {
        frames(1);
        unused = content().lastEscape() == app::EscapeKey::Unused;
    }
    EXPECT_TRUE(unused);
}

TEST_F(ComponentsInput, MouseAreaThresholdAndDialogWheel) {
    InputApp a;
    PLEXO_REQUIRE_WINDOW(start(inputApp(a)));
    warpPointer(window(), 800, 200);
    frames(2);
    sendButton(window(), kLeftButton, true);
    frames(2);
    warpPointer(window(), 801, 201);  // 1 unit: below the threshold
    frames(2);
    sendButton(window(), kLeftButton, false);
    frames(2);
    EXPECT_EQ(a.area, (std::vector<std::string>{"click"}));
    sendButton(window(), kLeftButton, true);
    frames(2);
    warpPointer(window(), 804, 201);  // 3 units on one axis from (801, 201)
    frames(2);
    sendButton(window(), kLeftButton, false);
    frames(2);
    EXPECT_EQ(a.area, (std::vector<std::string>{"click", "dragStart"})) << "no click after a drag";

    sendButton(window(), kWheelTowardsUser, true);
    sendButton(window(), kWheelTowardsUser, false);
    frames(2);
    EXPECT_EQ(a.listWheels, 1);
    a.dialogOpen = true;
    frames(2, /*force=*/true);
    sendButton(window(), kWheelTowardsUser, true);
    sendButton(window(), kWheelTowardsUser, false);
    frames(2);
    EXPECT_EQ(a.listWheels, 1) << "the wheel over an open dialog reaches nothing beneath";
}

}  // namespace
