// The gallery's images page in a real window under Xvfb: a PNG in every fit mode, an animated GIF,
// tinted icons and a picture from a loopback server, with a screenshot (written to
// gallery-images-screenshot.png in the working directory).
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <cmath>
#include <cstring>

#include "app/gallery/gallery_images.h"
#include "core/render/image_cache.h"
#include "tests/app/ui_window_support.h"
#include "tests/support/http_server.h"
#include "tests/support/image_files.h"
#include "tests/support/temp_dir.h"

namespace {

using plexo::testing::CanvasPixels;

// A photo-like picture: hue across, light down.
std::vector<unsigned char> sunset(int w, int h) {
    std::vector<unsigned char> out(static_cast<std::size_t>(w) * h * 4);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const double t = static_cast<double>(x) / w, s = static_cast<double>(y) / h;
            unsigned char* p = out.data() + (static_cast<std::size_t>(y) * w + x) * 4;
            p[0] = static_cast<unsigned char>(255 * (1 - 0.6 * s));
            p[1] = static_cast<unsigned char>(90 + 120 * t * (1 - s));
            p[2] = static_cast<unsigned char>(80 + 175 * s);
            p[3] = 255;
        }
    }
    return out;
}

// Twelve frames of a bar sweeping across, 80 ms each.
std::string sweepGif() {
    const std::vector<std::array<unsigned char, 3>> palette{{30, 34, 52}, {120, 200, 255}, {255, 190, 70}};
    std::vector<plexo::testing::GifFrameSpec> frames;
    for (int f = 0; f < 12; ++f) {
        plexo::testing::GifFrameSpec spec{0, 0, 48, 48, std::vector<unsigned char>(48 * 48, 0), 8, 0, -1};
        for (int y = 0; y < 48; ++y) {
            for (int x = f * 4; x < f * 4 + 8 && x < 48; ++x) spec.indices[static_cast<std::size_t>(y) * 48 + x] = y < 24 ? 1 : 2;
        }
        frames.push_back(spec);
    }
    return plexo::testing::encodeGif(48, 48, palette, frames);
}

class GalleryImages : public plexo::testing::UiCanvasTest {};

TEST_F(GalleryImages, ShowsAPngAGifTintedIconsAndALoopbackPicture) {
    core::render::image::clearImageCaches();
    plexo::testing::TempDir dir;
    plexo::testing::writeFile(dir / "sunset.png", plexo::testing::encodePng(600, 400, sunset(600, 400)));
    plexo::testing::writeFile(dir / "sweep.gif", sweepGif());
    plexo::testing::HttpServer server;
    server.setRoute("/cover.png", plexo::testing::HttpResponse::withBody(
                                      200, plexo::testing::encodePng(344, 220, plexo::testing::halvesRgba(344, 220, {70, 110, 240, 255}, {240, 90, 150, 255}))));

    app::gallery::ImagesPageSources sources{(dir / "sunset.png").string(), (dir / "sweep.gif").string(), server.url("/cover.png")};
    PLEXO_REQUIRE_WINDOW(start(app::gallery::imagesContent(sources)));
    ASSERT_TRUE(framesUntilImagesShow({app::gallery::kImagesCover, app::gallery::kImagesGif, app::gallery::kImagesRemote,
                                       app::gallery::kImagesFirstIcon}));
    frames(3);
    const CanvasPixels shot = readCanvas();
    ASSERT_EQ(shot.width, 1440);
    EXPECT_TRUE(shot.savePng("gallery-images-screenshot.png"));

    // The photo fills the cover box (card 48,120; box 24,64): warm red at its top.
    const unsigned char* cover = shot.at(48 + 24 + 100, 120 + 64 + 10);
    EXPECT_GT(cover[0], 200);
    // The loopback picture: blue on the left, pink on the right.
    const unsigned char* left = shot.at(1000 + 24 + 60, 490 + 64 + 110);
    const unsigned char* right = shot.at(1000 + 24 + 280, 490 + 64 + 110);
    EXPECT_GT(left[2], 200);
    EXPECT_LT(left[0], 100);
    EXPECT_GT(right[0], 200);
    // Tinted icons: somewhere in the blue row's first icon a pixel has the tint's hue.
    bool blue = false;
    for (int y = 490 + 132; y < 490 + 180 && !blue; ++y) {
        for (int x = 48 + 24; x < 48 + 72 && !blue; ++x) {
            const unsigned char* p = shot.at(x, y);
            blue = p[2] > 200 && p[0] < 120 && p[1] > 120;
        }
    }
    EXPECT_TRUE(blue);

    // The GIF moves: its box's pixels change from frame to frame, repainting only there.
    const auto before = readCanvas();
    std::uint64_t repainted = 0;
    for (const auto& p : frames(12)) {
        EXPECT_FALSE(p.full);
        repainted += p.dirtyPixels;
    }
    const auto after = readCanvas();
    int changed = 0;
    for (int y = 120 + 64; y < 120 + 264; y += 4) {
        for (int x = 1000 + 96; x < 1000 + 296; x += 4) changed += std::memcmp(before.at(x, y), after.at(x, y), 3) != 0 ? 1 : 0;
    }
    EXPECT_GT(changed, 0);
    EXPECT_GT(repainted, 0u);
    EXPECT_LE(repainted, 12u * 202u * 202u);
}

}  // namespace
