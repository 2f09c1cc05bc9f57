// The image cache with the program's real background jobs: decodes shared and started once, failures
// kept until a clear, pictures that come back after their holders left, downloads from a loopback
// server into the disk cache, and the picture of the day.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <tuple>

#include "core/dsl/background_jobs.h"
#include "core/dsl/image_jobs_host.h"
#include "core/network/network_cache.h"
#include "core/network/url.h"
#include "core/render/image_cache.h"
#include "core/render/decode/svg_cache.h"
#include "core/render/image_primitive.h"
#include "tests/support/http_server.h"
#include "tests/support/image_files.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace core::render::image;
using core::render::PixelRect;
using plexo::testing::HttpResponse;
using plexo::testing::HttpServer;
using plexo::testing::TempDir;

// Runs completions as the main loop does until `done` holds (at most ten seconds).
template <class Done>
bool pumpUntil(Done done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        core::dsl::drainCompletions();
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

// Asks for `source` until the answer is final.
ImageResult<StaticImageData> settle(const std::string& source) {
    ImageResult<StaticImageData> result;
    pumpUntil([&] {
        result = getStaticImage(source, RowOrder::TopDown);
        return !result.loading;
    });
    return result;
}

// Every test gets its own temporary directory, so the disk cache folder under it is its own.
class ImageCache : public ::testing::Test {
protected:
    void SetUp() override {
        core::dsl::installImageJobs();
        if (const char* old = std::getenv("TMPDIR")) savedTmp_ = old;
        ::setenv("TMPDIR", dir.path().c_str(), 1);
        clearImageCaches();
    }
    void TearDown() override {
        clearImageCaches();
        if (savedTmp_.empty()) {
            ::unsetenv("TMPDIR");
        } else {
            ::setenv("TMPDIR", savedTmp_.c_str(), 1);
        }
    }

    std::string writePng(const std::string& name, int w, int h) {
        const fs::path file = dir / name;
        plexo::testing::writeFile(file, plexo::testing::encodePng(w, h, plexo::testing::solidRgba(w, h, {20, 200, 40, 255})));
        return file.string();
    }

    TempDir dir;

private:
    std::string savedTmp_;
};

TEST_F(ImageCache, TwoCallersShareOneDecode) {
    const std::string png = writePng("a.png", 40, 30);
    const std::uint64_t before = imageCacheCounters().decodesStarted;
    const auto first = getStaticImage(png, RowOrder::TopDown);
    const auto second = getStaticImage(png, RowOrder::TopDown);
    EXPECT_TRUE(first.loading && second.loading);
    EXPECT_FALSE(first.image || second.image);

    const auto a = settle(png);
    const auto b = getStaticImage(png, RowOrder::TopDown);  // from the weak cache while `a` holds it
    ASSERT_TRUE(a.image && b.image);
    EXPECT_EQ(a.image, b.image);
    EXPECT_EQ(a.image->width, 40);
    EXPECT_EQ(imageCacheCounters().decodesStarted - before, 1u);

    // Flipped rows are another picture.
    EXPECT_TRUE(getStaticImage(png, RowOrder::Flipped).loading);
    EXPECT_EQ(imageCacheCounters().decodesStarted - before, 2u);
}

TEST_F(ImageCache, AFailureIsRetriedOnlyAfterAClear) {
    plexo::testing::writeFile(dir / "broken.png", "\x89PNG\r\n\x1a\n broken");
    const std::string broken = (dir / "broken.png").string();
    const std::uint64_t before = imageCacheCounters().decodesStarted;
    EXPECT_FALSE(settle(broken).image);
    for (int i = 0; i < 3; ++i) {
        const auto again = getStaticImage(broken, RowOrder::TopDown);
        EXPECT_FALSE(again.image || again.loading);
    }
    EXPECT_EQ(imageCacheCounters().decodesStarted - before, 1u);

    // Mended and cleared: decoded again.
    plexo::testing::writeFile(dir / "broken.png", plexo::testing::encodePng(2, 2, plexo::testing::solidRgba(2, 2, {1, 2, 3, 255})));
    clearImageCaches();
    EXPECT_TRUE(settle(broken).image);
    EXPECT_EQ(imageCacheCounters().decodesStarted - before, 2u);
    EXPECT_FALSE(settle((dir / "missing.png").string()).image);
}

TEST_F(ImageCache, APictureWhoseHoldersLeftComesBack) {
    const std::string png = writePng("back.png", 16, 16);
    const std::uint64_t alive = imageCacheCounters().decodedBytesAlive;
    auto held = settle(png).image;
    ASSERT_TRUE(held);
    EXPECT_EQ(imageCacheCounters().decodedBytesAlive - alive, 16u * 16 * 4);
    held.reset();
    EXPECT_EQ(imageCacheCounters().decodedBytesAlive, alive);
    // Its job key ran before; the next request still decodes it.
    EXPECT_TRUE(settle(png).image);
    // So does everything after a clear.
    clearImageCaches();
    EXPECT_TRUE(settle(png).image);
}

TEST_F(ImageCache, DecodesNobodyCollectsOrWantsAreDropped) {
    const std::string png = writePng("orphan.png", 64, 64);
    const std::uint64_t alive = imageCacheCounters().decodedBytesAlive;
    EXPECT_TRUE(getStaticImage(png, RowOrder::TopDown).loading);
    ASSERT_TRUE(pumpUntil([&] { return imageCacheCounters().decodedBytesAlive > alive; }));
    // Finished but never collected: dropped as frames pass. The pixels are counted on the worker before
    // its completion arrives, so frames are advanced while completions drain rather than a fixed number.
    EXPECT_TRUE(pumpUntil([&] {
        advanceImageFrame();
        return imageCacheCounters().decodedBytesAlive == alive;
    }));
    EXPECT_TRUE(settle(png).image);  // and asked for again, decoded again

    // Many requests at once; nobody asks again while frames pass, so the queue's rest is skipped.
    std::vector<std::string> big;
    for (int i = 0; i < 8; ++i) big.push_back(writePng("big" + std::to_string(i) + ".png", 900, 900));
    const std::uint64_t skipped = imageCacheCounters().decodesSkipped;
    for (const std::string& file : big) EXPECT_TRUE(getStaticImage(file, RowOrder::TopDown).loading);
    for (int i = 0; i < 6; ++i) advanceImageFrame();
    ASSERT_TRUE(pumpUntil([&] { return imageCacheCounters().decodesSkipped - skipped >= 4; }));
    for (int i = 0; i < 12; ++i) advanceImageFrame();
    core::dsl::drainCompletions();
    EXPECT_TRUE(settle(big.front()).image);  // a skipped decode starts afresh when asked again
}

TEST_F(ImageCache, LocalSourcesResolveAgainstTheProgramsAssets) {
    // Tests run in bin/, where the build copied assets/; a file name alone is also looked up in assets/.
    plexo::testing::writeFile(dir / "assets" / "loose.png", "x");
    const fs::path logo = fs::absolute("assets/plexo/logo.png").lexically_normal();
    const struct {
        std::string source;
        fs::path expected;
    } cases[] = {
        {"assets/plexo/logo.png", logo},
        {"plexo/logo.png", logo},
        {logo.string(), logo},
        {"no/such/picture.png", {}},
        {"", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        const ResolvedImage r = resolveImageSource(c.source);
        EXPECT_FALSE(r.loading);
        EXPECT_EQ(fs::path(r.path), c.expected);
    }
}

TEST_F(ImageCache, InlineSvgIsSharedUnderNameAndMarkup) {
    const std::string svg = R"(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="12"><rect width="24" height="12" fill="#fff"/></svg>)";
    const auto a = getSvgStringImage("icon", svg, 24, RowOrder::TopDown).image;
    const auto b = getSvgStringImage("icon", svg, 24, RowOrder::TopDown).image;
    const auto other = getSvgStringImage("other", svg, 24, RowOrder::TopDown).image;
    const auto larger = getSvgStringImage("icon", svg, 48, RowOrder::TopDown).image;
    ASSERT_TRUE(a && other && larger);
    EXPECT_EQ(a, b);
    EXPECT_NE(a, other);  // the name is part of the identity
    EXPECT_NE(a, larger);  // and so is the size
    EXPECT_EQ(a->width, 24);
    EXPECT_EQ(larger->width, 48);
    EXPECT_EQ(svgStringKey("icon", svg, 24, RowOrder::Flipped).substr(0, 16), "svg-string:icon#");
    EXPECT_TRUE(svgStringKey("icon", svg, 24, RowOrder::Flipped).ends_with("#24px#flip"));
    EXPECT_NE(svgStringKey("icon", svg, 24, RowOrder::TopDown), svgStringKey("icon", svg + " ", 24, RowOrder::TopDown));
    EXPECT_EQ(getSvgStringImage("bad", "<svg", 24, RowOrder::TopDown).image, nullptr);
}

TEST_F(ImageCache, FitModesPlaceThePicture) {
    const PixelRect box{10, 20, 100, 100};
    struct Case {
        const char* name;
        ImageFit fit;
        int w, h;
        std::optional<PixelRect> crop;
        PixelRect quad;
        float u0, v0, u1, v1;
    } cases[] = {
        {"contain wide", ImageFit::Contain, 200, 100, {}, {10, 45, 100, 50}, 0, 0, 1, 1},
        {"contain tall", ImageFit::Contain, 100, 400, {}, {47.5f, 20, 25, 100}, 0, 0, 1, 1},
        {"cover wide", ImageFit::Cover, 200, 100, {}, {10, 20, 100, 100}, 0.25f, 0, 0.75f, 1},
        {"cover tall", ImageFit::Cover, 100, 400, {}, {10, 20, 100, 100}, 0, 0.375f, 1, 0.625f},
        {"cover crop", ImageFit::Cover, 400, 400, PixelRect{0, 0, 200, 100}, {10, 20, 100, 100}, 0.125f, 0, 0.375f, 0.25f},
        {"stretch", ImageFit::Stretch, 200, 100, {}, {10, 20, 100, 100}, 0, 0, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ImageQuad q = fitImage(c.fit, c.w, c.h, box, c.crop);
        EXPECT_FLOAT_EQ(q.quad.x, c.quad.x);
        EXPECT_FLOAT_EQ(q.quad.y, c.quad.y);
        EXPECT_FLOAT_EQ(q.quad.w, c.quad.w);
        EXPECT_FLOAT_EQ(q.quad.h, c.quad.h);
        EXPECT_FLOAT_EQ(q.u0, c.u0);
        EXPECT_FLOAT_EQ(q.v0, c.v0);
        EXPECT_FLOAT_EQ(q.u1, c.u1);
        EXPECT_FLOAT_EQ(q.v1, c.v1);
    }
}

// --- SVG rasters at their drawn size

constexpr const char* kSquareIcon =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><circle cx="12" cy="12" r="10" fill="#fff"/></svg>)";

// Runs `p` as the UI runtime does, a frame at a time, until `done` holds.
template <class Done>
bool updateUntil(ImagePrimitive& p, Done done) {
    double now = 1;
    return pumpUntil([&] {
        advanceImageFrame();
        p.update(now += 0.016);
        return done();
    });
}

TEST_F(ImageCache, SvgRasterSizeFollowsTheDrawnBox) {
    struct Case {
        const char* name;
        ImageFit fit;
        PixelRect box;
        int held;
        int expected;
    } cases[] = {
        {"an icon at its size", ImageFit::Cover, {5, 5, 24, 24}, 0, 24},
        {"scale noise is not a pixel more", ImageFit::Cover, {0, 0, 24.00002f, 24.00002f}, 0, 24},
        {"a pixel over a step", ImageFit::Cover, {0, 0, 25, 25}, 0, 32},
        {"contain shows the square at the shorter side", ImageFit::Contain, {0, 0, 60, 30}, 0, 32},
        {"cover at the longer side", ImageFit::Cover, {0, 0, 60, 30}, 0, 64},
        {"stretch at the longer side", ImageFit::Stretch, {0, 0, 30, 60}, 0, 64},
        {"steps grow with the size", ImageFit::Cover, {0, 0, 100, 100}, 0, 112},
        {"a page-sized picture", ImageFit::Cover, {0, 0, 1000, 1000}, 0, 1024},
        {"capped by the picture limit", ImageFit::Cover, {0, 0, 100000, 100000}, 0, kMaxSvgRasterSize},
        {"an empty box needs nothing", ImageFit::Cover, {0, 0, 0, 24}, 0, 0},
        {"a larger raster serves on", ImageFit::Cover, {0, 0, 24, 24}, 32, 32},
        {"up to one and a half times", ImageFit::Cover, {0, 0, 24, 24}, 36, 36},
        {"beyond that it shrinks", ImageFit::Cover, {0, 0, 24, 24}, 48, 24},
        {"a raster the box outgrew grows", ImageFit::Cover, {0, 0, 25, 25}, 24, 32},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(svgRasterSize(c.fit, c.box, c.held), c.expected);
    }
    EXPECT_LE(static_cast<std::uint64_t>(kMaxSvgRasterSize) * kMaxSvgRasterSize * 4, kMaxImageBytes);
}

TEST_F(ImageCache, SvgIconsAreRasterisedAtTheSizeTheyAreDrawn) {
    plexo::testing::writeFile(dir / "icon.svg", kSquareIcon);
    for (const bool inlineMarkup : {false, true}) {
        SCOPED_TRACE(inlineMarkup ? "inline markup" : "file");
        ImagePrimitive small, large;
        for (ImagePrimitive* p : {&small, &large}) {
            if (inlineMarkup) {
                p->setSvg("icon", kSquareIcon);
            } else {
                p->setSource((dir / "icon.svg").string());
            }
        }
        small.setBox({0, 0, 24, 24});
        large.setBox({0, 0, 48, 48});  // the same icon at a content scale of 2
        ASSERT_TRUE(updateUntil(small, [&] { return small.hasImage(); }));
        ASSERT_TRUE(updateUntil(large, [&] { return large.hasImage(); }));
        EXPECT_EQ(small.imageWidth(), 24);
        EXPECT_EQ(small.imageHeight(), 24);
        EXPECT_EQ(large.imageWidth(), 48);
        EXPECT_EQ(large.imageHeight(), 48);
    }
}

TEST_F(ImageCache, ABoxThatGrowsGetsALargerRasterAndPixelJitterNone) {
    plexo::testing::writeFile(dir / "icon.svg", kSquareIcon);
    ImagePrimitive p;
    p.setSource((dir / "icon.svg").string());
    p.setBox({0, 0, 24, 24});
    ASSERT_TRUE(updateUntil(p, [&] { return p.hasImage(); }));
    ASSERT_EQ(p.imageWidth(), 24);

    // The scale goes from 1 to 2: the small raster is drawn until the large one arrives.
    p.setBox({0, 0, 48, 48});
    p.update(2);
    EXPECT_TRUE(p.hasImage());
    ASSERT_TRUE(updateUntil(p, [&] { return p.imageWidth() == 48; }));

    // A box that wavers by a pixel keeps its raster, however long it goes on: within a step, and
    // across a step's edge once the larger raster is held.
    const auto waver = [&](float a, float b) {
        const std::uint64_t rasters = imageCacheCounters().svgRasters;
        for (int i = 0; i < 40; ++i) {
            p.setBox({0, 0, i % 2 == 0 ? a : b, i % 2 == 0 ? a : b});
            advanceImageFrame();
            p.update(3 + i * 0.016);
            core::dsl::drainCompletions();
        }
        return imageCacheCounters().svgRasters - rasters;
    };
    EXPECT_EQ(waver(47, 48), 0u);
    EXPECT_EQ(p.imageWidth(), 48);
    p.setBox({0, 0, 49, 49});
    ASSERT_TRUE(updateUntil(p, [&] { return p.imageWidth() == 56; }));
    EXPECT_EQ(waver(48, 49), 0u);
    EXPECT_EQ(p.imageWidth(), 56);

    // Back to a scale of 1: half the size is rasterised anew rather than drawn from the large one.
    p.setBox({0, 0, 24, 24});
    ASSERT_TRUE(updateUntil(p, [&] { return p.imageWidth() == 24; }));
}

// --- PNG, JPEG and WebP scaled down to their drawn size

TEST_F(ImageCache, RasterDecodeSizeFollowsTheDrawnPicture) {
    struct Case {
        const char* name;
        ImageFit fit;
        int width, height;
        PixelRect box;
        RasterSize held;
        RasterSize expected;
    } cases[] = {
        {"the logo in the sidebar", ImageFit::Contain, 512, 512, {0, 0, 86, 86}, {}, {96, 96}},
        {"exactly half", ImageFit::Contain, 512, 512, {0, 0, 256, 256}, {}, {256, 256}},
        {"a pixel more than half keeps the picture", ImageFit::Contain, 512, 512, {0, 0, 257, 257}, {}, {}},
        {"drawn at its size", ImageFit::Cover, 512, 512, {0, 0, 512, 512}, {}, {}},
        {"drawn larger", ImageFit::Cover, 64, 64, {0, 0, 512, 512}, {}, {}},
        {"contain: the smaller factor, aspect kept", ImageFit::Contain, 800, 400, {0, 0, 100, 100}, {}, {112, 56}},
        {"cover: the larger factor, aspect kept", ImageFit::Cover, 800, 400, {0, 0, 100, 100}, {}, {224, 112}},
        {"cover of a tall picture", ImageFit::Cover, 400, 800, {0, 0, 100, 100}, {}, {112, 224}},
        {"cover past half on one axis keeps it", ImageFit::Cover, 800, 400, {0, 0, 100, 300}, {}, {}},
        {"stretch rounds each side", ImageFit::Stretch, 800, 800, {0, 0, 100, 30}, {}, {112, 32}},
        {"stretch past half on one axis keeps it", ImageFit::Stretch, 800, 800, {0, 0, 500, 30}, {}, {}},
        {"scale noise is not a pixel more", ImageFit::Contain, 512, 512, {0, 0, 64.00002f, 64.00002f}, {}, {64, 64}},
        {"rounded up to the picture keeps it", ImageFit::Contain, 8, 8, {0, 0, 4, 4}, {}, {}},
        {"an empty box keeps it", ImageFit::Contain, 512, 512, {0, 0, 0, 64}, {}, {}},
        {"a larger decode serves on", ImageFit::Contain, 512, 512, {0, 0, 64, 64}, {80, 80}, {80, 80}},
        {"one far larger does not", ImageFit::Contain, 512, 512, {0, 0, 64, 64}, {128, 128}, {64, 64}},
        {"the whole picture held, drawn small again", ImageFit::Contain, 512, 512, {0, 0, 64, 64}, {512, 512}, {64, 64}},
        {"a decode the box outgrew grows", ImageFit::Contain, 512, 512, {0, 0, 65, 65}, {64, 64}, {80, 80}},
        {"and past half becomes the whole picture", ImageFit::Contain, 512, 512, {0, 0, 300, 300}, {64, 64}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RasterSize got = rasterDecodeSize(c.fit, c.width, c.height, c.box, c.held);
        EXPECT_EQ(got.width, c.expected.width);
        EXPECT_EQ(got.height, c.expected.height);
    }
    // Only a scaled-down picture's key names its size; an SVG raster's stays as it was.
    EXPECT_EQ(decodeKey({"/p/a.png"}, RowOrder::TopDown), "/p/a.png#noflip");
    EXPECT_EQ(decodeKey({"/p/a.png"}, RowOrder::Flipped, 112, 56), "/p/a.png#112x56px#flip");
    EXPECT_EQ(decodeKey({"/p/a.svg"}, RowOrder::TopDown, 24, 24), "/p/a.svg#24px#noflip");
}

TEST_F(ImageCache, APictureDrawnSmallIsDecodedSmallAndGrowsWithItsBox) {
    using Rgba = std::array<unsigned char, 4>;
    const Rgba red{255, 0, 0, 255}, green{0, 255, 0, 255}, blue{0, 0, 255, 255}, halfOrange{255, 128, 0, 128};
    const fs::path file = dir / "logo.png";
    plexo::testing::writeFile(file, plexo::testing::encodePng(512, 512, plexo::testing::quadrantsRgba(512, 512, {red, green, blue, halfOrange})));
    const std::uint64_t alive = imageCacheCounters().decodedBytesAlive;

    ImagePrimitive p;
    p.setFit(ImageFit::Contain);
    p.setSource(file.string());
    p.setBox({10, 10, 64, 64});
    ASSERT_TRUE(updateUntil(p, [&] { return p.hasImage(); }));
    ASSERT_EQ(p.imageWidth(), 64);
    ASSERT_EQ(p.imageHeight(), 64);
    EXPECT_EQ(imageCacheCounters().decodedBytesAlive - alive, 64u * 64 * 4);

    // The same picture through the cache, at that size: the pixels the primitive holds.
    ImageResult<StaticImageData> held;
    ASSERT_TRUE(pumpUntil([&] {
        held = getStaticImageFile({file.string()}, RowOrder::TopDown, 64, 64);
        return !held.loading;
    }));
    ASSERT_TRUE(held.image);
    ASSERT_EQ(held.image->width, 64);
    const auto at = [&](int x, int y) {
        const unsigned char* px = held.image->pixels.data() + (static_cast<std::size_t>(y) * 64 + x) * 4;
        return Rgba{px[0], px[1], px[2], px[3]};
    };
    for (const auto& [x, y, want] : {std::tuple{16, 16, red}, {48, 16, green}, {16, 48, blue}, {48, 48, halfOrange}}) {
        SCOPED_TRACE(testing::Message() << x << "," << y);
        const Rgba got = at(x, y);
        for (int c = 0; c < 4; ++c) EXPECT_NEAR(got[c], want[c], 2) << "channel " << c;
    }
    held = {};

    // A content scale of 2: the small decode is drawn until the larger one arrives.
    p.setBox({20, 20, 128, 128});
    p.update(2);
    EXPECT_EQ(p.imageWidth(), 64);
    ASSERT_TRUE(updateUntil(p, [&] { return p.imageWidth() == 128; }));
    EXPECT_EQ(p.imageHeight(), 128);

    // Drawn at more than half its size, the picture is decoded whole.
    p.setBox({0, 0, 300, 300});
    ASSERT_TRUE(updateUntil(p, [&] { return p.imageWidth() == 512; }));
    EXPECT_EQ(p.imageHeight(), 512);
}

TEST_F(ImageCache, ADownloadedPictureIsDecodedAtItsDrawnSizeEvenAfterItsFileWasDownloadedAgain) {
    // A catalogue preview 25 times the size it is drawn at: a card's 96 x 96.
    constexpr int kSide = 2400;
    HttpServer server;
    server.setRoute("/big.png",
                    HttpResponse::withBody(200, plexo::testing::encodePng(kSide, kSide, plexo::testing::solidRgba(kSide, kSide, {200, 30, 30, 255}))));
    const std::string url = server.url("/big.png");
    const std::uint64_t alive = imageCacheCounters().decodedBytesAlive;
    ImagePrimitive card;
    card.setSource(url);
    card.setBox({0, 0, 96, 96});
    ASSERT_TRUE(updateUntil(card, [&] { return card.hasImage(); }));
    EXPECT_EQ(card.imageWidth(), 96);
    EXPECT_EQ(card.imageHeight(), 96);
    EXPECT_EQ(imageCacheCounters().decodedBytesAlive - alive, 96u * 96 * 4);

    // Another process clears the shared download folder; this card is then drawn larger. Its file is
    // downloaded again and decoded at the new size, not refused for the deleted file's failure.
    const fs::path cached = core::network::cacheFilePath(url, core::network::urlExtension(url), core::network::kImageCacheFolder);
    ASSERT_TRUE(fs::remove(cached));
    card.setBox({0, 0, 200, 200});
    EXPECT_TRUE(updateUntil(card, [&] { return card.imageWidth() == 224; })) << card.imageWidth() << "x" << card.imageHeight();
    EXPECT_EQ(server.requestCount(), 2u);
    EXPECT_EQ(imageCacheCounters().decodedBytesAlive - alive, 224u * 224 * 4);
}

TEST_F(ImageCache, DecodedPicturesStayWithinTheBudgetAndRefusedOnesComeWhenMemoryIsFreed) {
    // Ten downloaded pictures drawn at their own size (so decoded whole), a GIF of two such frames
    // and inline SVG markup, under a budget of four and a half pictures.
    constexpr int kSide = 256;
    constexpr std::uint64_t kPicture = kSide * kSide * 4;
    const std::uint64_t savedBudget = imageBudget();
    setImageBudget(imageCacheCounters().decodedBytesAlive + 4 * kPicture + kPicture / 2);
    int wakes = 0;
    core::dsl::setRedrawRequestHook([&] { ++wakes; });
    HttpServer server;
    std::vector<std::unique_ptr<ImagePrimitive>> cards;
    const auto add = [&](const std::string& source) {
        cards.push_back(std::make_unique<ImagePrimitive>());
        cards.back()->setSource(source);
        cards.back()->setBox({0, 0, kSide, kSide});
    };
    for (int i = 0; i < 10; ++i) {
        const std::string name = "/p" + std::to_string(i) + ".png";
        const auto shade = static_cast<unsigned char>(20 * i);
        server.setRoute(name, HttpResponse::withBody(200, plexo::testing::encodePng(kSide, kSide, plexo::testing::solidRgba(kSide, kSide, {shade, 0, 0, 255}))));
        add(server.url(name));
    }
    std::vector<plexo::testing::GifFrameSpec> frames;
    for (unsigned char f = 0; f < 2; ++f) frames.push_back({0, 0, kSide, kSide, std::vector<unsigned char>(kSide * kSide, f), 10, 0, -1});
    plexo::testing::writeFile(dir / "anim.gif", plexo::testing::encodeGif(kSide, kSide, {{255, 0, 0}, {0, 0, 255}}, frames));
    add((dir / "anim.gif").string());
    add("");
    cards.back()->setSvg("icon", kSquareIcon);

    double now = 1;
    const auto frame = [&] {
        core::dsl::drainCompletions();
        advanceImageFrame();
        for (auto& card : cards) card->update(now += 0.016);
        EXPECT_LE(imageCacheCounters().decodedBytesAlive, imageBudget());
    };
    const auto shown = [&] {
        int n = 0;
        for (auto& card : cards) n += card->hasImage() ? 1 : 0;
        return n;
    };
    // Frames until no decode has finished or been refused for half a second.
    const auto settled = [&] {
        std::uint64_t seen = ~0ull;
        int quiet = 0;
        return pumpUntil([&] {
            frame();
            const ImageCacheCounters counters = imageCacheCounters();
            const std::uint64_t progress = counters.decodesFinished + counters.decodesRefused;
            quiet = progress == seen ? quiet + 1 : 0;
            seen = progress;
            return quiet > 200;
        });
    };
    ASSERT_TRUE(settled());
    EXPECT_GE(shown(), 1);
    EXPECT_LE(shown(), 4);
    EXPECT_GT(imageCacheCounters().decodesRefused, 0u);

    // Nothing freed: the refused ones wait without asking the decoders again or waking the loop.
    wakes = 0;
    const std::uint64_t started = imageCacheCounters().decodesStarted;
    for (int i = 0; i < 40; ++i) frame();
    EXPECT_EQ(imageCacheCounters().decodesStarted, started);
    EXPECT_EQ(wakes, 0);

    // The cards showing a picture leave: the loop is woken, and the others get theirs in turn.
    for (int round = 0; round < 12 && !cards.empty(); ++round) {
        SCOPED_TRACE(round);
        wakes = 0;
        const int before = shown();
        ASSERT_GT(before, 0) << cards.size() << " cards wait and none got a picture";
        std::erase_if(cards, [](const auto& card) { return card->hasImage(); });
        if (cards.empty()) break;
        EXPECT_GT(wakes, 0);
        ASSERT_TRUE(settled());
    }
    EXPECT_TRUE(cards.empty()) << "every card got its picture in turn";

    core::dsl::setRedrawRequestHook({});
    setImageBudget(savedBudget);
}

TEST_F(ImageCache, OnlyTheProgramsOwnSvgFilesKeepTheirRastersInTheIconCache) {
    const fs::path icons = dir / "icons";
    setSvgRasterCacheFolder(icons);
    HttpServer server;
    server.setRoute("/preview.svg", HttpResponse::withBody(200, kSquareIcon));
    plexo::testing::writeFile(dir / "mod" / "preview.svg", kSquareIcon);
    const struct {
        const char* name;
        std::string source;
        bool kept;
    } cases[] = {
        {"a catalogue's picture", server.url("/preview.svg"), false},
        {"a mod's picture", (dir / "mod" / "preview.svg").string(), false},
        {"the program's icon", "assets/plexo/puzzle.svg", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(icons);
        ImagePrimitive p;
        p.setSource(c.source);
        p.setBox({0, 0, 40, 40});
        ASSERT_TRUE(updateUntil(p, [&] { return p.hasImage(); }));
        std::size_t files = 0;
        std::error_code ec;
        for (fs::directory_iterator it(icons, ec), end; !ec && it != end; it.increment(ec)) ++files;
        EXPECT_EQ(files, c.kept ? 1u : 0u);
    }
    setSvgRasterCacheFolder({});
}

TEST_F(ImageCache, RasterisingAtEverNewSizesKeepsTheCacheSmall) {
    const std::uint64_t alive = imageCacheCounters().decodedBytesAlive;
    // Straight through the cache: every size its own key, each picture dropped at once.
    for (int size = 8; size < 208; ++size) {
        ASSERT_TRUE(getSvgStringImage("icon", kSquareIcon, size, RowOrder::TopDown).image) << size;
    }
    EXPECT_LE(imageCacheCounters().weakEntries, 128u);
    EXPECT_EQ(imageCacheCounters().decodedBytesAlive, alive);

    // A primitive whose box is dragged across every size up and down, three times.
    const std::uint64_t rasters = imageCacheCounters().svgRasters;
    ImagePrimitive p;
    p.setSvg("icon", kSquareIcon);
    for (int sweep = 0; sweep < 3; ++sweep) {
        for (int step = 0; step < 2 * 592; ++step) {
            const float side = static_cast<float>(step < 592 ? 8 + step : 8 + 2 * 592 - step);
            p.setBox({0, 0, side, side});
            p.update(1);
        }
    }
    ASSERT_TRUE(p.hasImage());
    EXPECT_LT(imageCacheCounters().svgRasters - rasters, 100u) << "a raster per step size, not per pixel";
    EXPECT_LE(imageCacheCounters().weakEntries, 128u);
    // Only the raster shown is alive.
    EXPECT_EQ(imageCacheCounters().decodedBytesAlive - alive,
              static_cast<std::uint64_t>(p.imageWidth()) * static_cast<std::uint64_t>(p.imageHeight()) * 4);
}

TEST_F(ImageCache, GifFramesAdvanceWithTheirDelays) {
    const std::vector<std::array<unsigned char, 3>> palette{{255, 0, 0}, {0, 0, 255}};
    const auto frame = [](unsigned char index, int delayCs) {
        return plexo::testing::GifFrameSpec{0, 0, 2, 2, std::vector<unsigned char>(4, index), delayCs, 0, -1};
    };
    plexo::testing::writeFile(dir / "anim.gif", plexo::testing::encodeGif(2, 2, palette, {frame(0, 5), frame(1, 20), frame(0, 5)}));
    ImagePrimitive p;
    p.setSource((dir / "anim.gif").string());
    double now = 100;
    ASSERT_TRUE(pumpUntil([&] { return p.update(now); }));
    EXPECT_TRUE(p.playing());
    EXPECT_EQ(p.frameIndex(), 0);
    EXPECT_FALSE(p.update(now + 0.049));
    EXPECT_TRUE(p.update(now + 0.05));
    EXPECT_EQ(p.frameIndex(), 1);
    EXPECT_FALSE(p.update(now + 0.2));
    EXPECT_TRUE(p.update(now + 0.25));
    EXPECT_EQ(p.frameIndex(), 2);
    // Far behind: at most one cycle is caught up, then the clock restarts from now.
    EXPECT_TRUE(p.update(now + 100));
    EXPECT_FALSE(p.update(now + 100.01));
}

// --- remote pictures

TEST_F(ImageCache, TwoRequestsDownloadOnceAndAnEarlierRunsFileNeedsNoServer) {
    std::string url;
    {
        HttpServer server;
        server.setRoute("/pic.png", HttpResponse::withBody(200, plexo::testing::encodePng(8, 4, plexo::testing::solidRgba(8, 4, {9, 9, 9, 255}))));
        url = server.url("/pic.png");
        EXPECT_TRUE(resolveImageSource(url).loading);
        EXPECT_TRUE(getStaticImage(url, RowOrder::TopDown).loading);
        const auto image = settle(url);
        ASSERT_TRUE(image.image);
        EXPECT_EQ(image.image->width, 8);
        EXPECT_EQ(server.requestCount(), 1u);
    }
    // A new run (nothing in memory) with the server gone: the disk cache answers at once.
    const fs::path cached = core::network::cacheFilePath(url, core::network::urlExtension(url), core::network::kImageCacheFolder);
    ASSERT_TRUE(fs::exists(cached));
    const fs::path keep = dir / "keep.png";
    fs::copy_file(cached, keep);
    clearImageCaches();  // deletes the disk cache folder, as an exit would not
    fs::create_directories(cached.parent_path());
    fs::copy_file(keep, cached);
    const ResolvedImage r = resolveImageSource(url);
    EXPECT_FALSE(r.loading);
    EXPECT_EQ(fs::path(r.path), cached);
    EXPECT_TRUE(settle(url).image);
}

TEST_F(ImageCache, FailedOrOversizedDownloadsLeaveNothing) {
    HttpServer server;
    server.setRoute("/missing.png", HttpResponse::withBody(404, "not here"));
    server.setRoute("/error.png", HttpResponse::withBody(500, "boom"));
    HttpResponse declared = HttpResponse::withBody(200, std::string(1024, 'x'));
    declared.length = plexo::testing::BodyLength::Declared;
    declared.declaredLength = kMaxImageBytes + 1;
    server.setRoute("/declared.png", declared);
    // No length, and more bytes than the limit: the transfer is stopped at the cap.
    const fs::path huge = dir / "huge.bin";
    plexo::testing::writeFile(huge, "");
    fs::resize_file(huge, kMaxImageBytes + 4096);
    HttpResponse endless;
    endless.bodyFile = huge;
    endless.length = plexo::testing::BodyLength::Omitted;
    server.setRoute("/endless.png", endless);

    for (const char* target : {"/missing.png", "/error.png", "/declared.png", "/endless.png"}) {
        SCOPED_TRACE(target);
        const std::string url = server.url(target);
        const auto result = settle(url);
        EXPECT_FALSE(result.image);
        const ResolvedImage again = resolveImageSource(url);  // failed: not retried
        EXPECT_FALSE(again.loading);
        EXPECT_EQ(again.path, "");
        const fs::path cached = core::network::cacheFilePath(url, core::network::urlExtension(url), core::network::kImageCacheFolder);
        EXPECT_FALSE(fs::exists(cached));
        std::size_t leftovers = 0;
        for ([[maybe_unused]] const auto& e : fs::directory_iterator(cached.parent_path())) ++leftovers;
        EXPECT_EQ(leftovers, 0u) << "a partial download was left behind";
    }
    EXPECT_EQ(server.requestCount(), 4u);
}

TEST_F(ImageCache, PictureOfTheDayAsksTheArchiveForItsIndexAndMarket) {
    HttpServer server;
    server.setRoute("/HPImageArchive.aspx",
                    HttpResponse::withBody(200, R"({"images":[{"startdate":"20261213","url":"\/th?id=OHR.Day_1920x1080.png&rf=x","copyright":"c"}]})"));
    server.setRoute("/th", HttpResponse::withBody(200, plexo::testing::encodePng(4, 4, plexo::testing::solidRgba(4, 4, {0, 0, 200, 255}))));
    setBingOrigin(server.baseUrl());

    const auto today = settle("bing://daily?idx=1&mkt=en-US");
    ASSERT_TRUE(today.image);
    EXPECT_EQ(today.image->width, 4);
    const auto plain = settle("bing://daily");
    EXPECT_TRUE(plain.image);
    setBingOrigin("https://www.bing.com");

    std::vector<std::string> archive;
    for (const auto& request : server.requests()) {
        if (request.path() == "/HPImageArchive.aspx") archive.push_back(request.target);
    }
    ASSERT_EQ(archive.size(), 2u);
    EXPECT_EQ(archive[0], "/HPImageArchive.aspx?format=js&n=1&idx=1&mkt=en-US");
    EXPECT_EQ(archive[1], "/HPImageArchive.aspx?format=js&n=1&idx=0&mkt=zh-CN");
    // The picture itself was fetched once: the second source found it in the disk cache.
    int pictures = 0;
    for (const auto& request : server.requests()) pictures += request.path() == "/th" ? 1 : 0;
    EXPECT_EQ(pictures, 1);
}

}  // namespace
