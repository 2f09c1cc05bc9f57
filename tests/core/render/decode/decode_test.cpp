// The decoders on files the tests write: sizes and pixels of every format, GIF timing and
// composition, and bad input that must draw nothing without crashing, hanging or allocating.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "core/render/decode/image_decode.h"
#include "tests/support/image_files.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace core::render::image;
using plexo::testing::TempDir;

using Rgba = std::array<unsigned char, 4>;
constexpr Rgba kRed{255, 0, 0, 255};
constexpr Rgba kBlue{0, 0, 255, 255};
constexpr Rgba kClear{0, 0, 0, 0};

// Reads pixel (x, y) from a tightly packed RGBA buffer at byte offset (y * width + x) * 4. The row
// term is widened to size_t before the multiply, so large pictures cannot overflow int. For (4,
// 16) in a 64-wide picture the offset is (16 * 64 + 4) * 4 = 4112. Nothing is bounds-checked, so
// callers must pass coordinates inside the picture.
Rgba pixelAt(const StaticImageData& image, int x, int y) {
    const unsigned char* p = image.pixels.data() + (static_cast<std::size_t>(y) * image.width + x) * 4;
    return {p[0], p[1], p[2], p[3]};
}

// Same offset arithmetic as pixelAt, but counted from the start of one GIF frame. Every frame is a
// full canvas of gif.width columns, not just the rectangle the file drew.
Rgba framePixel(const GifFrameData& gif, int frame, int x, int y) {
    const unsigned char* p = gif.frame(frame) + (static_cast<std::size_t>(y) * gif.width + x) * 4;
    return {p[0], p[1], p[2], p[3]};
}

// Checks all four channels and labels each failure with the sample's place and channel index. A
// lossy case that drifts then shows which side and which channel moved.
void expectNear(const Rgba& got, const Rgba& want, int tolerance, const std::string& where) {
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(got[c], want[c], tolerance) << where << " channel " << c;
}

// One row of the format table. The name is used both for the trace and for the file name, the
// encoder takes width, height and RGBA bytes, and tolerance is the largest per-channel error
// allowed after the round trip.
struct FormatCase {
    const char* name;
    std::string (*encode)(int, int, const std::vector<unsigned char>&);
    int tolerance;
};

// Each format encodes a 64 x 32 picture with a red left half and a blue right half. The samples at
// x = 4 and x = 60 lie well inside each half, so blur along the seam in lossy formats cannot reach
// them. The captureless lambdas adapt encoders with extra parameters to the plain function-pointer
// type of FormatCase.
TEST(ImageDecode, EveryFormatGivesSizeAndPixels) {
    const FormatCase cases[] = {
        {"png", plexo::testing::encodePng, 0},
        {"jpeg", [](int w, int h, const std::vector<unsigned char>& p) { return plexo::testing::encodeJpeg(w, h, p); }, 12},
        {"webp lossy", [](int w, int h, const std::vector<unsigned char>& p) { return plexo::testing::encodeWebp(w, h, p, plexo::testing::WebpKind::Lossy); }, 24},
        {"webp lossless", [](int w, int h, const std::vector<unsigned char>& p) { return plexo::testing::encodeWebp(w, h, p, plexo::testing::WebpKind::Lossless); }, 0},
    };
    TempDir dir;
    for (const FormatCase& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = dir / (std::string(c.name) + ".bin");  // the extension never decides the format
        plexo::testing::writeFile(file, c.encode(64, 32, plexo::testing::halvesRgba(64, 32, kRed, kBlue)));
        const std::optional<StaticImageData> image = decodeStaticImageFile(file);
        ASSERT_TRUE(image.has_value());
        EXPECT_EQ(image->width, 64);
        EXPECT_EQ(image->height, 32);
        // Asserted rather than expected, because the pixelAt calls below are only in bounds when
        // the buffer holds exactly width * height * 4 bytes.
        ASSERT_EQ(image->pixels.size(), 64u * 32 * 4);
        expectNear(pixelAt(*image, 4, 16), kRed, c.tolerance, "left");
        expectNear(pixelAt(*image, 60, 16), kBlue, c.tolerance, "right");
    }
}

// The 3 x 2 picture is half transparent. The decode must return alpha 128 unchanged and the colour
// unmultiplied. Flipped puts the first stored row last, so the odd top-left pixel moves from (0,
// 0) to (0, 1).
TEST(ImageDecode, PngKeepsAlphaAndFlipsRows) {
    std::vector<unsigned char> rgba = plexo::testing::solidRgba(3, 2, {10, 20, 30, 128});
    rgba[0] = 200;  // top-left pixel differs
    const std::string png = plexo::testing::encodePng(3, 2, rgba);
    const auto upright = decodeStaticImage(png);
    const auto flipped = decodeStaticImage(png, {.rows = RowOrder::Flipped});
    ASSERT_TRUE(upright && flipped);
    EXPECT_EQ(pixelAt(*upright, 0, 0), (Rgba{200, 20, 30, 128}));
    EXPECT_EQ(pixelAt(*upright, 0, 1), (Rgba{10, 20, 30, 128}));
    EXPECT_EQ(pixelAt(*flipped, 0, 1), (Rgba{200, 20, 30, 128}));
}

TEST(ImageDecode, JpegScalesWithTheDctToTheSmallestSizeAboveTheMinimum) {
    const std::string jpeg = plexo::testing::encodeJpeg(1600, 1000, plexo::testing::halvesRgba(1600, 1000, kRed, kBlue), 80);
    // Cases traced against the 1600 x 1000 source. A minimum of 0 keeps the full size. A minimum
    // of 120 allows an eighth, 200 x 125. A minimum of 128 rejects the eighth, whose 125 rows fall
    // short, and gives a quarter, 400 x 250. A minimum of 1000 rejects the half, whose 500 rows
    // fall short, and keeps the full size. A minimum of 5000 is larger than the picture and also
    // keeps it.
    struct Case {
        int min;
        int width, height;
    } cases[] = {{0, 1600, 1000}, {120, 200, 125}, {128, 400, 250}, {1000, 1600, 1000}, {5000, 1600, 1000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.min);
        const auto image = decodeStaticImage(jpeg, {.minWidth = c.min, .minHeight = c.min});
        ASSERT_TRUE(image.has_value());
        EXPECT_EQ(image->width, c.width);
        EXPECT_EQ(image->height, c.height);
        // A quarter of the width at half the height lies inside the red half at every scale.
        expectNear(pixelAt(*image, image->width / 4, image->height / 2), kRed, 12, "scaled");
    }
}

// Opaque red, green and blue quadrants and a half-transparent orange one: a scaling that swapped
// channels, or premultiplied the colour by its alpha and kept it so, would show.
constexpr Rgba kGreen{0, 255, 0, 255};
constexpr Rgba kHalfOrange{255, 128, 0, 128};
// Colours are listed in the order the tests read them: top left, top right, bottom left, bottom
// right.
std::vector<unsigned char> quadrants(int width, int height) {
    return plexo::testing::quadrantsRgba(width, height, {kRed, kGreen, kBlue, kHalfOrange});
}

// A 512 x 512 picture is scaled to exactly 64 x 64 in both row orders. Samples sit at the quadrant
// centres, 16 and 48, away from the edges where averaging mixes neighbouring quadrants. A
// tolerance of 2 allows for rounding in the filter.
TEST(ImageDecode, PicturesAreScaledDownToTheSizeAsked) {
    struct Case {
        const char* name;
        std::string bytes;
        int tolerance;
    } cases[] = {
        {"png", plexo::testing::encodePng(512, 512, quadrants(512, 512)), 2},
        {"webp lossless", plexo::testing::encodeWebp(512, 512, quadrants(512, 512), plexo::testing::WebpKind::Lossless), 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const RowOrder rows : {RowOrder::TopDown, RowOrder::Flipped}) {
            const auto image = decodeStaticImage(c.bytes, {.rows = rows, .width = 64, .height = 64});
            ASSERT_TRUE(image.has_value());
            ASSERT_EQ(image->width, 64);
            ASSERT_EQ(image->height, 64);
            // With Flipped, the picture's top quadrants land in the lower rows of the buffer. The
            // "top" samples therefore read row 48 and the "bottom" samples row 16.
            const int top = rows == RowOrder::Flipped ? 48 : 16, bottom = 64 - top;
            expectNear(pixelAt(*image, 16, top), kRed, c.tolerance, "top left");
            expectNear(pixelAt(*image, 48, top), kGreen, c.tolerance, "top right");
            expectNear(pixelAt(*image, 16, bottom), kBlue, c.tolerance, "bottom left");
            expectNear(pixelAt(*image, 48, bottom), kHalfOrange, c.tolerance, "bottom right");
        }
    }

    // A JPEG is DCT-scaled first (512 -> 128), then scaled the rest of the way.
    const std::string jpeg = plexo::testing::encodeJpeg(512, 256, plexo::testing::halvesRgba(512, 256, kRed, kBlue));
    const auto photo = decodeStaticImage(jpeg, {.width = 96, .height = 48});
    ASSERT_TRUE(photo.has_value());
    EXPECT_EQ(photo->width, 96);
    EXPECT_EQ(photo->height, 48);
    // Columns 12 and 84 are an eighth and seven eighths of 96, the middles of the left and right
    // halves at the scaled size.
    expectNear(pixelAt(*photo, 12, 24), kRed, 12, "jpeg left");
    expectNear(pixelAt(*photo, 84, 24), kBlue, 12, "jpeg right");

    // A size not smaller on both sides leaves the picture as it is.
    const std::string png = plexo::testing::encodePng(64, 32, quadrants(64, 32));
    // Traced against the 64 x 32 picture. 64 x 16 matches the width, 32 x 32 matches the height,
    // and 128 x 64 is larger on both sides. None of them is smaller on both sides, so each decode
    // keeps 64 x 32.
    for (const auto& [w, h] : {std::pair{64, 16}, std::pair{32, 32}, std::pair{128, 64}}) {
        const auto image = decodeStaticImage(png, {.width = w, .height = h});
        ASSERT_TRUE(image.has_value());
        EXPECT_EQ(image->width, 64);
        EXPECT_EQ(image->height, 32);
        // (48, 24) falls in the bottom-right quadrant. With no scaling and a lossless format, the
        // half-transparent orange must come back exactly.
        EXPECT_EQ(pixelAt(*image, 48, 24), kHalfOrange);
    }
}

// Each picture is decoded twice: whole, and at a tenth of its size while rows are read. Small
// pixel 7 covers source columns 70 to 79, centred on 75, and pixel 22 is centred on 225; row 10
// maps to row 100. The whole decode serves as reference, so each row-reader conversion (16-bit
// samples, palette with transparency, grey with alpha, gamma) must match the full path within 1.
TEST(ImageDecode, APngScaledWhileReadHasTheColoursOfTheWholePicture) {
    // 300 x 200, left and right halves of two samples each, in formats the row reader converts itself.
    constexpr int kW = 300, kH = 200;
    // Builds kH identical rows. The first 150 pixels repeat the left sample and the rest repeat
    // the right one. A sample is the raw bytes of one pixel, so its length depends on the bit
    // depth and colour type passed to pngFromRows.
    const auto halves = [](const std::string& left, const std::string& right) {
        std::string row;
        for (int x = 0; x < kW; ++x) row += x < kW / 2 ? left : right;
        return std::vector<std::string>(kH, row);
    };
    const std::string linearGamma("\x00\x01\x86\xa0", 4);  // gAMA 1.0
    struct Case {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"16-bit grey without a gamma (taken as linear)", plexo::testing::pngFromRows(kW, kH, 16, 0, halves(std::string("\x80\x00", 2), "\xff\xff"))},
        {"palette with transparency", plexo::testing::pngFromRows(kW, kH, 8, 3, halves(std::string(1, '\0'), "\x01"),
                                                                  {{"PLTE", std::string("\xff\0\0\0\0\xff", 6)}, {"tRNS", std::string("\xff\x80", 2)}})},
        {"grey and alpha", plexo::testing::pngFromRows(kW, kH, 8, 4, halves(std::string("\x40\xff", 2), std::string("\xc0\x40", 2)))},
        {"RGB with a linear gamma", plexo::testing::pngFromRows(kW, kH, 8, 2, halves("\x20\x60\xa0", "\xa0\x60\x20"), {{"gAMA", linearGamma}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto whole = decodeStaticImage(c.bytes);
        const auto small = decodeStaticImage(c.bytes, {.width = 30, .height = 20});
        ASSERT_TRUE(whole.has_value());
        ASSERT_TRUE(small.has_value());
        ASSERT_EQ(small->width, 30);
        expectNear(pixelAt(*small, 7, 10), pixelAt(*whole, 75, 100), 1, "left");
        expectNear(pixelAt(*small, 22, 10), pixelAt(*whole, 225, 100), 1, "right");
    }
}

// The probe reads only the header. PNG, JPEG and both WebP kinds report 40 x 24, while GIF and SVG
// report their format with a size of 0 x 0. A PNG header claiming 100000 x 100000 reports PNG at 0
// x 0. So do files cut before the size is complete: 20 bytes of PNG end inside the IHDR chunk,
// before the height, and 4 bytes of JPEG hold no frame header.
TEST(ImageDecode, ProbeReadsThePictureSizeFromTheHeader) {
    TempDir dir;
    const auto rgba = plexo::testing::solidRgba(40, 24, kRed);
    struct Case {
        const char* name;
        std::string bytes;
        ImageFormat format;
        int width, height;
    } cases[] = {
        {"a.png", plexo::testing::encodePng(40, 24, rgba), ImageFormat::Png, 40, 24},
        {"a.jpg", plexo::testing::encodeJpeg(40, 24, rgba), ImageFormat::Jpeg, 40, 24},
        {"lossy.webp", plexo::testing::encodeWebp(40, 24, rgba, plexo::testing::WebpKind::Lossy), ImageFormat::Webp, 40, 24},
        {"lossless.webp", plexo::testing::encodeWebp(40, 24, rgba, plexo::testing::WebpKind::Lossless), ImageFormat::Webp, 40, 24},
        {"a.gif", plexo::testing::encodeGif(4, 4, {{255, 0, 0}}, {{0, 0, 4, 4, std::vector<unsigned char>(16, 0)}}), ImageFormat::Gif, 0, 0},
        {"a.svg", R"(<svg xmlns="http://www.w3.org/2000/svg" width="40" height="24"/>)", ImageFormat::Svg, 0, 0},
        {"huge.png", plexo::testing::pngHeaderOnly(100000, 100000), ImageFormat::Png, 0, 0},
        {"cut.png", plexo::testing::encodePng(40, 24, rgba).substr(0, 20), ImageFormat::Png, 0, 0},
        {"cut.jpg", plexo::testing::encodeJpeg(40, 24, rgba).substr(0, 4), ImageFormat::Jpeg, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        plexo::testing::writeFile(dir / c.name, c.bytes);
        const ImageFileInfo info = probeImageFile(dir / c.name);
        EXPECT_EQ(info.format, c.format);
        EXPECT_EQ(info.width, c.width);
        EXPECT_EQ(info.height, c.height);
    }
    // A path that does not exist gives Unknown rather than an error or an exception.
    EXPECT_EQ(probeImageFile(dir / "missing.png").format, ImageFormat::Unknown);
}

// Palette: 0 red, 1 blue, 2 green, 3 transparent stand-in.
const std::vector<std::array<unsigned char, 3>> kPalette{{255, 0, 0}, {0, 0, 255}, {0, 255, 0}, {9, 9, 9}};

// Builds a w x h frame at (left, top) filled with a single palette index. delayCs is in hundredths
// of a second (5 becomes 50 ms below), and -1 writes no control block. disposal defaults to 0.
// transparent names the palette index drawn as a hole; the frames here pass -1 when no index
// should be transparent.
plexo::testing::GifFrameSpec gifFrame(int left, int top, int w, int h, unsigned char index, int delayCs, int disposal = 0,
                                      int transparent = -1) {
    return {left, top, w, h, std::vector<unsigned char>(static_cast<std::size_t>(w) * h, index), delayCs, disposal, transparent};
}

TEST(ImageDecode, GifDelaysComeFromTheFile) {
    // No control block -> 100 ms; 0 and 10 ms -> 10 ms; 50 ms and 120 ms kept.
    const std::string gif = plexo::testing::encodeGif(
        4, 4, kPalette,
        {gifFrame(0, 0, 4, 4, 0, -1), gifFrame(0, 0, 4, 4, 1, 0), gifFrame(0, 0, 4, 4, 0, 1), gifFrame(0, 0, 4, 4, 1, 5),
         gifFrame(0, 0, 4, 4, 0, 12)});
    const auto frames = decodeGif(gif);
    ASSERT_TRUE(frames.has_value());
    EXPECT_EQ(frames->frameCount, 5);
    // Delays are reported in milliseconds, one entry per frame, which is why frameCount and
    // delays.size() agree.
    EXPECT_EQ(frames->delays, (std::vector<int>{100, 10, 10, 50, 120}));
    EXPECT_EQ(framePixel(*frames, 0, 1, 1), kRed);
    EXPECT_EQ(framePixel(*frames, 1, 1, 1), kBlue);

    const auto first = decodeStaticImage(gif);  // a still decode takes the first frame
    ASSERT_TRUE(first.has_value());
    // 4 x 4 pixels of 4 bytes each: exactly one frame's worth, not all five frames.
    EXPECT_EQ(first->pixels.size(), 4u * 4 * 4);
    EXPECT_EQ(pixelAt(*first, 3, 3), kRed);
}

// Frame 1 draws a 2 x 2 blue square over the red canvas, and frame 2 draws only the bottom-right
// square. Pixel (0, 0) in frame 2 therefore shows how frame 1 was disposed. Disposals 0 and 1 keep
// the blue. Disposal 2 clears it to fully transparent, not to a background colour. Disposal 3
// restores the red that was there before frame 1.
TEST(ImageDecode, GifFramesAreComposedWithTheirDisposal) {
    struct Case {
        int disposal;
        Rgba underSecondFrameLater;  // pixel (0,0) in frame 2, which the small frame 1 covered
    } cases[] = {{0, kBlue}, {1, kBlue}, {2, kClear}, {3, kRed}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.disposal);
        const std::string gif = plexo::testing::encodeGif(
            4, 4, kPalette,
            {gifFrame(0, 0, 4, 4, 0, 5),                // whole canvas red
             gifFrame(0, 0, 2, 2, 1, 5, c.disposal),    // blue square top-left, disposed as asked
             gifFrame(2, 2, 2, 2, 2, 5, 0, 3)});        // green bottom-right; index 3 transparent
        const auto frames = decodeGif(gif);
        ASSERT_TRUE(frames.has_value());
        ASSERT_EQ(frames->frameCount, 3);
        EXPECT_EQ(framePixel(*frames, 1, 0, 0), kBlue);
        // Frame 1 covered only the top-left 2 x 2, so the bottom-right corner still shows frame
        // 0's red.
        EXPECT_EQ(framePixel(*frames, 1, 3, 3), kRed);
        EXPECT_EQ(framePixel(*frames, 2, 0, 0), c.underSecondFrameLater);
        EXPECT_EQ(framePixel(*frames, 2, 3, 3), kGreen);
    }
    // A transparent pixel lets the canvas show through.
    auto holes = gifFrame(0, 0, 4, 4, 1, 5, 0, 3);
    holes.indices[0] = 3;
    const auto frames = decodeGif(plexo::testing::encodeGif(4, 4, kPalette, {gifFrame(0, 0, 4, 4, 0, 5), holes}));
    ASSERT_TRUE(frames.has_value());
    EXPECT_EQ(framePixel(*frames, 1, 0, 0), kRed);
    EXPECT_EQ(framePixel(*frames, 1, 1, 0), kBlue);
    // The same two frames with rows reversed: the hole in the picture's top row appears in buffer
    // row 3.
    const auto flipped = decodeGif(plexo::testing::encodeGif(4, 4, kPalette, {gifFrame(0, 0, 4, 4, 0, 5), holes}), RowOrder::Flipped);
    ASSERT_TRUE(flipped.has_value());
    EXPECT_EQ(framePixel(*flipped, 1, 0, 3), kRed);
}

// Every case must fail in both decoders, including input of another format, such as PNG bytes
// given to decodeGif. Failing here means returning an empty optional. A crash, a hang or an
// allocation sized from a bogus header would break the test run instead.
TEST(ImageDecode, BadInputGivesNothing) {
    const std::vector<unsigned char> pixels = plexo::testing::solidRgba(40, 30, kRed);
    const std::string png = plexo::testing::encodePng(40, 30, pixels);
    const std::string jpeg = plexo::testing::encodeJpeg(40, 30, pixels);
    const std::string webp = plexo::testing::encodeWebp(40, 30, pixels, plexo::testing::WebpKind::Lossy);
    const std::string gif = plexo::testing::encodeGif(40, 30, kPalette, {gifFrame(0, 0, 40, 30, 0, 5)});
    // A GIF whose logical screen (65535 x 65535 x 4 bytes) is over the limit; its one frame is tiny.
    std::string hugeGif = gif;
    // Bytes 6 to 9 follow the six-byte GIF signature and hold the two little-endian 16-bit screen
    // dimensions.
    hugeGif[6] = hugeGif[7] = hugeGif[8] = hugeGif[9] = '\xff';
    std::string corruptPng = png;
    // Leaves the signature and IHDR chunk (the first 33 bytes) and the final 12-byte IEND chunk
    // intact. The file still looks like a PNG to the header checks, but its data is garbage.
    for (std::size_t i = 40; i < corruptPng.size() - 12; ++i) corruptPng[i] = static_cast<char>(i * 7);
    std::string corruptJpeg = jpeg;
    // Filling the second half with 0xff bytes destroys the compressed scan data and the
    // end-of-image marker.
    for (std::size_t i = jpeg.size() / 2; i < jpeg.size(); ++i) corruptJpeg[i] = static_cast<char>(0xff);

    // The GIF cases differ in where the stream stops. Without its last byte the file lacks the
    // one-byte trailer, so a stream that just ends after its final frame must not count as a
    // picture.
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"empty", ""},
        {"text", "not a picture at all"},
        {"png truncated", png.substr(0, png.size() / 2)},
        {"png corrupt", corruptPng},
        {"png 23000 x 23000 header", plexo::testing::pngHeaderOnly(23000, 23000)},
        {"jpeg truncated header", jpeg.substr(0, 20)},
        {"jpeg corrupt", corruptJpeg},
        {"webp truncated", webp.substr(0, webp.size() / 2)},
        {"webp header only", webp.substr(0, 30)},
        {"gif truncated", gif.substr(0, gif.size() - 4)},
        {"gif without trailer", gif.substr(0, gif.size() - 1)},
        {"gif over the limit", hugeGif},
        {"svg garbage", "<svg"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(decodeStaticImage(c.bytes).has_value());
        EXPECT_FALSE(decodeGif(c.bytes).has_value());
    }
}

// Only regular files no larger than kMaxImageBytes are read. A FIFO carrying a picture's name, a
// directory and a missing path all give nothing. The size limit is checked against the file's size
// before reading, which the sparse file below makes cheap to test.
TEST(ImageDecode, FilesThatAreNotRegularOrTooLargeAreRefusedUnread) {
    TempDir dir;
    const fs::path fifo = dir / "picture.png";
    // Mode 0600. Stops the test if the FIFO cannot be made, since the checks below need it.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_FALSE(readImageFile(fifo).has_value());  // returns at once: no writer is awaited
    EXPECT_FALSE(decodeStaticImageFile(fifo).has_value());
    EXPECT_FALSE(decodeGifFile(fifo).has_value());
    EXPECT_FALSE(decodeStaticImageFile(dir.path()).has_value());
    EXPECT_FALSE(decodeStaticImageFile(dir / "missing.png").has_value());

    // Sparse: one byte over the limit costs no disk space, and reading it would take 128 MiB.
    const fs::path big = dir / "big.png";
    plexo::testing::writeFile(big, plexo::testing::encodePng(2, 2, plexo::testing::solidRgba(2, 2, kRed)));
    fs::resize_file(big, kMaxImageBytes + 1);
    EXPECT_FALSE(readImageFile(big).has_value());
    fs::resize_file(big, 100);
    // readImageFile returns bytes without decoding them. The 100-byte file, padded or cut from the
    // small PNG, is accepted because it is regular and under the limit.
    EXPECT_TRUE(readImageFile(big).has_value());
}

// Content sniffing skips leading whitespace before an XML declaration. The file name's extension
// counts regardless of case. An svg tag after 600 spaces is not found, so only a shorter prefix is
// examined. The WebP string is built as a string_view of 16 bytes because it contains NUL bytes.
// isGifSource accepts either a GIF extension in any case or GIF87a content.
TEST(ImageDecode, FormatIsSniffedFromContentAndName) {
    EXPECT_EQ(sniffImageFormat("  \n\t<?xml version='1.0'?><svg/>"), ImageFormat::Svg);
    EXPECT_EQ(sniffImageFormat("whatever", "icon.SVG"), ImageFormat::Svg);
    EXPECT_EQ(sniffImageFormat(std::string(600, ' ') + "<svg/>"), ImageFormat::Unknown);
    EXPECT_EQ(sniffImageFormat("GIF89a...."), ImageFormat::Gif);
    EXPECT_EQ(sniffImageFormat(std::string_view("RIFF\x10\0\0\0WEBPVP8 ", 16)), ImageFormat::Webp);
    EXPECT_TRUE(isGifSource("a/b/ANIM.Gif", ""));
    EXPECT_TRUE(isGifSource("a/b/anim.bin", "GIF87a"));
    EXPECT_FALSE(isGifSource("a/b/anim.png", "\x89PNG"));
}

}  // namespace

namespace {

// Every file in the folder named by PLEXO_DECODE_CORPUS must be readable. Whatever decodes must
// keep the invariants the fuzz target traps on: exactly width * height * 4 bytes of pixels, and
// one delay per frame. The final count stops an empty or wrong folder from passing unnoticed.
TEST(ImageDecode, TheFuzzCorpusDecodesOrFailsCleanly) {
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(PLEXO_DECODE_CORPUS)) {
        SCOPED_TRACE(entry.path().filename().string());
        ++files;
        const auto bytes = core::render::image::readImageFile(entry.path());
        ASSERT_TRUE(bytes.has_value());
        if (auto image = core::render::image::decodeStaticImage(*bytes)) {
            EXPECT_EQ(image->pixels.size(), static_cast<std::size_t>(image->width) * image->height * 4);
        }
        if (auto gif = core::render::image::decodeGif(*bytes)) {
            EXPECT_EQ(gif->delays.size(), static_cast<std::size_t>(gif->frameCount));
        }
    }
    EXPECT_GT(files, 0);
}

}  // namespace
