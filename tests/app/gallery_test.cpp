// The developer gallery in a real window under Xvfb: a screenshot (written to gallery-screenshot.png
// in the working directory) and checks of what it shows and what its frames repaint.
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <cmath>
#include <memory>

#include "app/gallery/gallery.h"
#include "tests/app/ui_window_support.h"
#include "tests/app/x11_input.h"

namespace {

using plexo::testing::CanvasPixels;
using plexo::testing::warpPointer;


// Standard deviation of the luminance along a row segment.
double rowSpread(const CanvasPixels& c, int y, int x0, int x1) {
    double sum = 0, squares = 0;
    for (int x = x0; x < x1; ++x) {
        const double l = c.luminance(x, y);
        sum += l;
        squares += l * l;
    }
    const double n = x1 - x0;
    return std::sqrt(std::max(0.0, squares / n - (sum / n) * (sum / n)));
}

class Gallery : public plexo::testing::UiCanvasTest {
protected:
    std::shared_ptr<app::gallery::GalleryState> state = std::make_shared<app::gallery::GalleryState>();
};

TEST_F(Gallery, ScreenshotShowsSoftShadowsRoundCornersAndFrostedGlass) {
    state->animate = false;
    state->phase = 1.2;
    PLEXO_REQUIRE_WINDOW(start(app::gallery::galleryContent(state)));
    warpPointer(window(), 1430, 890);
    ASSERT_TRUE(framesUntilImagesShow({"gallery.images.logo"}));
    frames(4);
    const CanvasPixels shot = readCanvas();
    ASSERT_EQ(shot.width, 1440);
    EXPECT_TRUE(shot.savePng("gallery-screenshot.png"));

    // Rounded corners: the stage card (48, 210, radius 22) leaves its corner to the background.
    EXPECT_LT(std::abs(shot.luminance(49, 211) - shot.luminance(40, 205)), 8);
    EXPECT_GT(std::abs(shot.luminance(48 + 11, 210 + 160) - shot.luminance(40, 370)), 4);
    // The shadow under the cards fades with distance.
    const int near = shot.luminance(400, 545);
    const int far = shot.luminance(400, 572);
    EXPECT_LT(near, far) << "no shadow below the stage";
    // Stripes behind the frosted panel (stage x 170..530, y 70..260) are blurred, outside sharp.
    // The row passes between the balls and beside the panel's text.
    const int row = 210 + 115;
    const double sharp = rowSpread(shot, row, 48 + 20, 48 + 160);
    const double frosted = rowSpread(shot, row, 48 + 340, 48 + 520);
    EXPECT_GT(sharp, 8.0);
    EXPECT_LT(frosted, sharp / 2);
    // The logo image (1110 + 51, 210 + 70, 180 x 180) is drawn: saturated violet/blue, not card grey.
    const unsigned char* logo = shot.at(1110 + 51 + 30, 210 + 70 + 90);
    EXPECT_GT(logo[2], 180);
    EXPECT_GT(logo[2] - logo[1], 60);
    // The star polygon is gold at its centre.
    const unsigned char* star = shot.at(780 + 24 + 75, 210 + 70 + 80);
    EXPECT_GT(star[0], 200);
    EXPECT_GT(star[1], 150);
    EXPECT_LT(star[2], 120);
}

TEST_F(Gallery, HoverIsAPartialRepaintAndMotionUnderGlassRepaintsTheGlass) {
    state->animate = false;
    PLEXO_REQUIRE_WINDOW(start(app::gallery::galleryContent(state)));
    warpPointer(window(), 1430, 890);
    frames(4);
    const std::uint64_t windowPixels = 1440u * 900u;

    warpPointer(window(), 48 + 84, 122 + 24);  // the first button
    const auto hover = frames(6);               // its hover colour blends in over a few frames
    ASSERT_FALSE(hover.empty());
    for (const auto& p : hover) {
        EXPECT_FALSE(p.full);
        EXPECT_LT(p.dirtyPixels, windowPixels / 10);
    }

    // Clicking it counts (the counter text changes: a rebuild, a small repaint).
    plexo::testing::sendButton(window(), plexo::testing::kLeftButton, true);
    frames(2);
    plexo::testing::sendButton(window(), plexo::testing::kLeftButton, false);
    frames(3);
    EXPECT_EQ(state->clicks, 1);

    // Shapes moving under the frosted panel repaint the whole panel with them.
    state->animate = true;
    const auto moving = frames(8, /*force*/ true);
    bool panelRepainted = false;
    for (const auto& p : moving) {
        if (!p.full && p.dirtyPixels >= 360u * 190u) panelRepainted = true;
    }
    EXPECT_TRUE(panelRepainted);
    EXPECT_TRUE(content().animating());
}

}  // namespace
