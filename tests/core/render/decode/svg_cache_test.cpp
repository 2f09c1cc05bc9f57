// Icon rasters kept on disk between starts: what is served from the file, what counts as a miss,
// and a cache that cannot be written.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/render/decode/svg_cache.h"
#include "core/render/decode/svg_raster.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace core::render::image;

// Two 8 x 8 documents that differ only in their markup (rectangle height and colour). A key built
// from size and row order alone would collide on them.
constexpr std::string_view kSquare =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="8" height="8"><rect width="8" height="8" fill="#ff0000"/></svg>)";
constexpr std::string_view kOther =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="8" height="8"><rect width="8" height="4" fill="#00ff00"/></svg>)";

// The cache folder is process-wide: each test sets its own and turns the cache off afterwards.
class SvgRasterCache : public ::testing::Test {
protected:
    // The folder lies inside this fixture's TempDir, so no test sees another's files. TearDown
    // passes an empty path, which, as the last test shows, turns the cache off.
    void SetUp() override { setSvgRasterCacheFolder(dir.path() / "icons"); }
    void TearDown() override { setSvgRasterCacheFolder({}); }

    // The error_code overload makes a folder that was never created yield an empty list instead of
    // throwing.
    std::vector<fs::path> files() const {
        std::vector<fs::path> out;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(dir.path() / "icons", ec)) out.push_back(entry.path());
        return out;
    }

    plexo::testing::TempDir dir;
};

TEST_F(SvgRasterCache, ASecondRasterisationIsReadFromTheKeptFile) {
    const auto first = rasterizeSvgCached(kSquare, 16, 16, RowOrder::TopDown);
    ASSERT_TRUE(first.has_value());
    // The first call draws the icon and writes exactly one file, and its pixels equal an uncached
    // rasterisation.
    EXPECT_EQ(first->pixels, rasterizeSvg(kSquare, 16, 16)->pixels);
    const auto kept = files();
    ASSERT_EQ(kept.size(), 1u);

    // Pixels changed in the file behind the header come back: the raster was read, not redrawn.
    {
        // The file header is 32 bytes long, as the "header only" case below also assumes, so byte
        // 32 is pixels[0]: the red channel of pixel (0, 0). The stream is closed at the end of the
        // block, so the byte is on disk before the second call reads it.
        std::fstream file(kept[0], std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(32);
        file.put(static_cast<char>(0x7b));
    }
    const auto second = rasterizeSvgCached(kSquare, 16, 16, RowOrder::TopDown);
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(second->pixels[0], 0x7b);
    EXPECT_EQ(second->width, 16);
    EXPECT_EQ(second->height, 16);
}

// A hit needs the same markup, size and row order; changing any one of the three misses.
// loadSvgRaster only reads the cache and never draws, so a miss returns nothing.
TEST_F(SvgRasterCache, AnotherDocumentSizeOrRowOrderIsAMiss) {
    ASSERT_TRUE(rasterizeSvgCached(kSquare, 16, 16, RowOrder::TopDown).has_value());
    EXPECT_FALSE(loadSvgRaster(kOther, 16, 16, RowOrder::TopDown).has_value());
    EXPECT_FALSE(loadSvgRaster(kSquare, 16, 17, RowOrder::TopDown).has_value());
    EXPECT_FALSE(loadSvgRaster(kSquare, 16, 16, RowOrder::Flipped).has_value());
    EXPECT_TRUE(loadSvgRaster(kSquare, 16, 16, RowOrder::TopDown).has_value());
}

// Each damaged version is written over the kept file. The load must miss, and the next cached
// rasterisation must draw again and rewrite the file byte for byte as it first was. The cases
// cover too few bytes, too many, no pixels, nothing at all, a key from another document and a
// wrong magic.
TEST_F(SvgRasterCache, DamagedOrForeignFilesAreMissesAndAreReplaced) {
    ASSERT_TRUE(rasterizeSvgCached(kSquare, 16, 16, RowOrder::TopDown).has_value());
    const fs::path kept = files().at(0);
    const std::string whole = plexo::testing::readFile(kept);

    struct Case {
        const char* what;
        std::string bytes;
    };
    std::string otherDocument = whole;
    otherDocument[31] = static_cast<char>(otherDocument[31] ^ 0x01);  // the markup's hash
    std::string otherMagic = whole;
    otherMagic[0] = 'X';
    const Case cases[] = {
        {"truncated pixels", whole.substr(0, whole.size() - 1)},
        {"a byte too many", whole + "x"},
        {"header only", whole.substr(0, 32)},
        {"empty", ""},
        {"header of another document", otherDocument},
        {"another magic", otherMagic},
    };
    for (const Case& c : cases) {
        plexo::testing::writeFile(kept, c.bytes);
        EXPECT_FALSE(loadSvgRaster(kSquare, 16, 16, RowOrder::TopDown).has_value()) << c.what;
        // The document is rasterised again and the file made whole.
        const auto again = rasterizeSvgCached(kSquare, 16, 16, RowOrder::TopDown);
        ASSERT_TRUE(again.has_value()) << c.what;
        EXPECT_EQ(again->pixels, rasterizeSvg(kSquare, 16, 16)->pixels) << c.what;
        EXPECT_EQ(plexo::testing::readFile(kept), whole) << c.what;
    }
    EXPECT_EQ(files().size(), 1u) << "no temporary file is left behind";
}

// A regular file sits where a parent folder must go, so the cache folder cannot be created.
// Drawing still succeeds with the same pixels, but nothing is kept, so a later load misses.
TEST_F(SvgRasterCache, AFolderThatCannotBeMadeOnlyCostsTheRasterisation) {
    plexo::testing::writeFile(dir / "file", "not a folder");
    setSvgRasterCacheFolder(dir / "file" / "icons");
    const auto image = rasterizeSvgCached(kSquare, 16, 16, RowOrder::TopDown);
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(image->pixels, rasterizeSvg(kSquare, 16, 16)->pixels);
    EXPECT_FALSE(loadSvgRaster(kSquare, 16, 16, RowOrder::TopDown).has_value());
}

// kMaxCachedSvgSide is the largest side that is kept. One pixel more is still drawn at the size
// asked but not written, while exactly the limit writes one file.
TEST_F(SvgRasterCache, OnlyIconSizedRastersAreKept) {
    const int large = kMaxCachedSvgSide + 1;
    const auto image = rasterizeSvgCached(kSquare, large, large, RowOrder::TopDown);
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(image->width, large);
    EXPECT_TRUE(files().empty());
    ASSERT_TRUE(rasterizeSvgCached(kSquare, kMaxCachedSvgSide, kMaxCachedSvgSide, RowOrder::TopDown).has_value());
    EXPECT_EQ(files().size(), 1u);
}

// With an empty folder path, drawing works, no folder is created and loads always miss.
TEST_F(SvgRasterCache, OffUntilAFolderIsSet) {
    setSvgRasterCacheFolder({});
    ASSERT_TRUE(rasterizeSvgCached(kSquare, 16, 16, RowOrder::TopDown).has_value());
    EXPECT_FALSE(fs::exists(dir / "icons"));
    EXPECT_FALSE(loadSvgRaster(kSquare, 16, 16, RowOrder::TopDown).has_value());
}

}  // namespace
