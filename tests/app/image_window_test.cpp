// Image and SVG nodes in a real window under Xvfb: fit modes, rounded clipping and tint read back
// from the canvas, arriving pictures and GIF frames repainting only their node, textures shared
// per window and freed with their nodes.
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <cstdlib>

#include "core/render/image_cache.h"
#include "core/render/image_primitive.h"
#include "tests/app/ui_window_support.h"
#include "tests/support/image_files.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace core::dsl;
using plexo::testing::CanvasPixels;

Node& picture(Ui& ui, NodeKind kind, std::string_view id, float x, float y, float w, float h) {
    Node& n = ui.node(kind, id);
    n.hasX = n.hasY = true;
    n.x = x;
    n.y = y;
    n.width = fixedSize(w);
    n.height = fixedSize(h);
    return n;
}

struct Rgb {
    int r, g, b;
};
Rgb rgbAt(const CanvasPixels& c, int x, int y) {
    const unsigned char* p = c.at(x, y);
    return {p[0], p[1], p[2]};
}
bool near(const Rgb& a, const Rgb& b, int tolerance = 3) {
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance;
}
::testing::AssertionResult colorNear(const Rgb& got, const Rgb& want, int tolerance = 3) {
    if (near(got, want, tolerance)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "got (" << got.r << ", " << got.g << ", " << got.b << "), want (" << want.r
                                         << ", " << want.g << ", " << want.b << ")";
}
constexpr Rgb kBackground{13, 13, 20};  // the canvas clear colour of the test windows
constexpr Rgb kRed{255, 0, 0};
constexpr Rgb kBlue{0, 0, 255};

class ImageWindow : public plexo::testing::UiCanvasTest {
protected:
    void SetUp() override {
        core::render::image::clearImageCaches();
        // 200 x 100: left half red, right half blue.
        plexo::testing::writeFile(dir / "halves.png",
                                  plexo::testing::encodePng(200, 100, plexo::testing::halvesRgba(200, 100, {255, 0, 0, 255}, {0, 0, 255, 255})));
        halves = (dir / "halves.png").string();
    }

    plexo::testing::TempDir dir;
    std::string halves;
};

TEST_F(ImageWindow, FitModesRoundedCornersAndTintByPixels) {
    app::UiContentOptions options{.rootId = "t", .compose = {}, .prepare = {}};
    const std::string source = halves;
    options.compose = [source](Ui& ui, const Screen&) {
        Node& contain = picture(ui, NodeKind::Image, "contain", 100, 100, 100, 100);
        contain.imageSource = source;
        contain.imageFit = 1;
        Node& cover = picture(ui, NodeKind::Image, "cover", 300, 100, 100, 100);
        cover.imageSource = source;
        cover.imageFit = 0;
        Node& stretch = picture(ui, NodeKind::Image, "stretch", 500, 100, 100, 100);
        stretch.imageSource = source;
        stretch.imageFit = 2;
        Node& round = picture(ui, NodeKind::Image, "round", 700, 100, 100, 100);
        round.imageSource = source;
        round.imageFit = 2;
        round.radius = 40;
        Node& icon = picture(ui, NodeKind::Svg, "icon", 900, 100, 100, 100);
        icon.svgSource = R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 10 10"><rect width="10" height="10" fill="#fff"/></svg>)";
        icon.useTint = true;
        icon.tint = {0.2f, 0.6f, 0.4f, 1};
    };
    PLEXO_REQUIRE_WINDOW(start(options));
    ASSERT_TRUE(framesUntilImagesShow({"t.contain", "t.cover", "t.stretch", "t.round", "t.icon"}));
    frames(2);
    const CanvasPixels c = readCanvas();

    // contain 200 x 100 in 100 x 100: a 100 x 50 quad centred vertically (y 125..175).
    EXPECT_TRUE(colorNear(rgbAt(c, 150, 110), kBackground));
    EXPECT_TRUE(colorNear(rgbAt(c, 120, 130), kRed));
    EXPECT_TRUE(colorNear(rgbAt(c, 180, 170), kBlue));
    EXPECT_TRUE(colorNear(rgbAt(c, 150, 190), kBackground));
    // cover: the box filled with the middle square (x 50..150 of the picture), split in the middle.
    EXPECT_TRUE(colorNear(rgbAt(c, 305, 105), kRed));
    EXPECT_TRUE(colorNear(rgbAt(c, 345, 195), kRed));
    EXPECT_TRUE(colorNear(rgbAt(c, 355, 105), kBlue));
    EXPECT_TRUE(colorNear(rgbAt(c, 395, 195), kBlue));
    // stretch: everything, squeezed.
    EXPECT_TRUE(colorNear(rgbAt(c, 502, 102), kRed));
    EXPECT_TRUE(colorNear(rgbAt(c, 595, 195), kBlue));
    // rounded: the corners stay background, the edges' middles are picture.
    EXPECT_TRUE(colorNear(rgbAt(c, 702, 102), kBackground));
    EXPECT_TRUE(colorNear(rgbAt(c, 798, 198), kBackground));
    EXPECT_TRUE(colorNear(rgbAt(c, 702, 150), kRed));
    EXPECT_TRUE(colorNear(rgbAt(c, 798, 150), kBlue));
    // A white icon takes the tint exactly.
    EXPECT_TRUE(colorNear(rgbAt(c, 950, 150), Rgb{51, 153, 102}, 1));
}

TEST_F(ImageWindow, AnArrivingPictureRepaintsOnlyItsNodeAndTexturesAreSharedAndFreed) {
    auto shown = std::make_shared<bool>(false);
    app::UiContentOptions options{.rootId = "t", .compose = {}, .prepare = {}};
    const std::string source = halves;
    options.compose = [source, shown](Ui& ui, const Screen& screen) {
        Node& bg = picture(ui, NodeKind::Rect, "bg", 0, 0, screen.width, screen.height);
        bg.fillColor = {0.1f, 0.1f, 0.1f, 1};
        if (!*shown) return;
        NodeBuilder{ui, bg}.children([&] {
            picture(ui, NodeKind::Image, "a", 100, 100, 80, 60).imageSource = source;
            picture(ui, NodeKind::Image, "b", 300, 100, 80, 60).imageSource = source;
        });
    };
    PLEXO_REQUIRE_WINDOW(start(options));
    // The build that adds the nodes asks for the picture; it arrives in a later frame.
    *shown = true;
    frames(1, /*force*/ true);
    const auto arrival = framesUntilImagesShow({"t.a", "t.b"});
    ASSERT_TRUE(arrival);
    bool painted = false;
    for (const auto& p : *arrival) {
        EXPECT_FALSE(p.full);
        EXPECT_LE(p.dirtyPixels, 2u * 80u * 60u);
        painted = painted || p.imageDraws > 0;
    }
    EXPECT_TRUE(painted);
    EXPECT_EQ(core::render::image::sharedImageTextures(backend()), 1);

    *shown = false;
    frames(2, /*force*/ true);
    EXPECT_EQ(core::render::image::sharedImageTextures(backend()), 0);
    *shown = true;
    frames(1, /*force*/ true);
    ASSERT_TRUE(framesUntilImagesShow({"t.a", "t.b"}));  // gone and back: shown again
    frames(1);
    EXPECT_TRUE(colorNear(rgbAt(readCanvas(), 110, 130), kRed));
}

TEST_F(ImageWindow, AGifAdvancesRepaintingOnlyItsBounds) {
    const std::vector<std::array<unsigned char, 3>> palette{{255, 0, 0}, {0, 0, 255}};
    const auto frame = [](unsigned char index) {
        return plexo::testing::GifFrameSpec{0, 0, 4, 4, std::vector<unsigned char>(16, index), 5, 0, -1};
    };
    plexo::testing::writeFile(dir / "blink.gif", plexo::testing::encodeGif(4, 4, palette, {frame(0), frame(1)}));
    app::UiContentOptions options{.rootId = "t", .compose = {}, .prepare = {}};
    const std::string source = (dir / "blink.gif").string();
    options.compose = [source](Ui& ui, const Screen&) {
        picture(ui, NodeKind::Image, "gif", 200, 200, 64, 64).imageSource = source;
    };
    PLEXO_REQUIRE_WINDOW(start(options));
    ASSERT_TRUE(framesUntilImagesShow({"t.gif"}));
    EXPECT_TRUE(content().animating());

    int red = 0, blue = 0;
    for (int i = 0; i < 24; ++i) {
        for (const auto& p : frames(1)) {
            EXPECT_FALSE(p.full);
            EXPECT_LE(p.dirtyPixels, 66u * 66u);
        }
        const Rgb at = rgbAt(readCanvas(), 232, 232);
        red += near(at, kRed) ? 1 : 0;
        blue += near(at, kBlue) ? 1 : 0;
    }
    // 50 ms a frame at 60 frames a second: both colours show, three frames or so each time.
    EXPECT_GE(red, 6);
    EXPECT_GE(blue, 6);
}

}  // namespace
