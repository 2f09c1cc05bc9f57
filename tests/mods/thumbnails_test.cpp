// Thumbnails of mod previews on real files: the covered square, names that follow the preview,
// the old thumbnail removed, and writes that fail without leaving anything behind.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

#include "core/render/decode/image_decode.h"
#include "mods/thumbnails.h"
#include "tests/support/image_files.h"
#include "tests/support/restricted_child.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using plexo::mods::make_thumbnail;
using plexo::mods::thumbnail_path;
using plexo::testing::TempDir;

using Rgba = std::array<unsigned char, 4>;

// Left quarter red, middle half green, right quarter blue.
std::vector<unsigned char> thirds(int w, int h) {
    // Casting to size_t before multiplying keeps the w*h*4 product out of int range.
    std::vector<unsigned char> out(static_cast<std::size_t>(w) * h * 4);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // For w = 1000, columns 0–249 are red, 250–749 green and 750–999 blue.
            const Rgba c = x < w / 4 ? Rgba{255, 0, 0, 255} : x < w * 3 / 4 ? Rgba{0, 255, 0, 255} : Rgba{0, 0, 255, 255};
            std::copy(c.begin(), c.end(), out.begin() + (static_cast<std::size_t>(y) * w + x) * 4);
        }
    }
    return out;
}

// Counts only the direct entries of the folder, so leftover files show up in the count.
std::size_t filesIn(const fs::path& folder) {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(folder)) ++n;
    return n;
}

// A 1000×500 preview's centred 500×500 square covers columns 250–749. That is exactly the green
// band, and it is scaled to 128×128.
TEST(Thumbnails, AWidePreviewGivesItsMiddleSquare) {
    TempDir dir;
    const struct {
        const char* name;
        std::string bytes;
    } previews[] = {
        {"mod.png", plexo::testing::encodePng(1000, 500, thirds(1000, 500))},
        {"mod.jpg", plexo::testing::encodeJpeg(1000, 500, thirds(1000, 500))},
    };
    for (const auto& p : previews) {
        SCOPED_TRACE(p.name);
        plexo::testing::writeFile(dir / p.name, p.bytes);
        const fs::path thumb = thumbnail_path(dir.path(), 7, dir / p.name);
        ASSERT_FALSE(thumb.empty());
        ASSERT_TRUE(make_thumbnail(dir / p.name, thumb));
        const auto image = core::render::image::decodeStaticImageFile(thumb);
        ASSERT_TRUE(image.has_value());
        EXPECT_EQ(image->width, 128);
        EXPECT_EQ(image->height, 128);
        // Every pixel from the green middle: none of the red or blue quarters shows (JPEG blurs its
        // colour edges, so its outermost columns are left out).
        const bool lossy = std::string(p.name).ends_with(".jpg");
        // JPEG may shift channel values, so each channel may be off by up to 40, and 4 columns at
        // each side are skipped.
        const int tolerance = lossy ? 40 : 0;
        const int margin = lossy ? 4 : 0;
        for (int y = 0; y < 128; ++y) {
            for (int x = margin; x < 128 - margin; ++x) {
                const unsigned char* px = image->pixels.data() + (static_cast<std::size_t>(y) * 128 + x) * 4;
                ASSERT_LE(px[0], tolerance) << x << "," << y;
                ASSERT_GE(px[1], 255 - tolerance) << x << "," << y;
                ASSERT_LE(px[2], tolerance) << x << "," << y;
            }
        }
        const std::string bytes = plexo::testing::readFile(thumb);
        // In a WebP file, bytes 12–15 hold the first chunk's tag, and "VP8L" marks a lossless
        // bitstream.
        EXPECT_EQ(bytes.substr(12, 4), "VP8L") << "lossless WebP";
    }
}

TEST(Thumbnails, AReplacedPreviewGetsANewNameAndTheOldThumbnailGoes) {
    TempDir dir;
    const fs::path preview = dir / "mod.png";
    plexo::testing::writeFile(preview, plexo::testing::encodePng(300, 200, plexo::testing::solidRgba(300, 200, {1, 2, 3, 255})));
    const fs::path first = thumbnail_path(dir.path(), 3, preview);
    ASSERT_TRUE(make_thumbnail(preview, first));
    // Another mod whose id starts with the same digit keeps its thumbnail.
    const fs::path other = first.parent_path() / "31-10-10.webp";
    plexo::testing::writeFile(other, "x");

    plexo::testing::writeFile(preview, plexo::testing::encodePng(300, 200, plexo::testing::solidRgba(300, 200, {9, 8, 7, 255})));
    // Sets only the modification time, to 1700000000 s and 123456789 ns; UTIME_OMIT leaves the
    // access time alone. The new name ends with the seconds followed by the nanoseconds.
    struct timespec times[2] = {{0, UTIME_OMIT}, {1700000000, 123456789}};
    ASSERT_EQ(::utimensat(AT_FDCWD, preview.c_str(), times, 0), 0);
    const fs::path second = thumbnail_path(dir.path(), 3, preview);
    EXPECT_NE(second, first);
    EXPECT_TRUE(second.filename().string().ends_with("-1700000000123456789.webp")) << second;
    ASSERT_TRUE(make_thumbnail(preview, second));
    EXPECT_TRUE(fs::exists(second));
    // Making the second thumbnail removes the first one.
    EXPECT_FALSE(fs::exists(first));
    EXPECT_TRUE(fs::exists(other));
    // When the target already exists the call reports success without writing.
    EXPECT_TRUE(make_thumbnail(preview, second));  // already there: nothing to do
}

TEST(Thumbnails, NoPreviewNoPath) {
    TempDir dir;
    plexo::testing::writeFile(dir / "real.png", plexo::testing::encodePng(4, 4, plexo::testing::solidRgba(4, 4, {0, 0, 0, 255})));
    fs::create_symlink(dir / "real.png", dir / "link.png");
    ASSERT_EQ(::mkfifo((dir / "fifo.png").c_str(), 0600), 0);
    // An empty path, a missing file, a symbolic link, a FIFO and a folder all get no thumbnail
    // path. Only the regular file below does.
    for (const fs::path& preview : {fs::path(), dir / "missing.png", dir / "link.png", dir / "fifo.png", dir.path()}) {
        SCOPED_TRACE(preview.string());
        EXPECT_TRUE(thumbnail_path(dir.path(), 1, preview).empty());
    }
    EXPECT_FALSE(thumbnail_path(dir.path(), 1, dir / "real.png").empty());

    // Something that is not a picture makes no thumbnail and no file.
    plexo::testing::writeFile(dir / "text.png", "hello");
    // A path is still given because text.png is a regular file. The failure comes only when
    // decoding it.
    const fs::path thumb = thumbnail_path(dir.path(), 2, dir / "text.png");
    EXPECT_FALSE(make_thumbnail(dir / "text.png", thumb));
    // A failed decode does not create the cache folder.
    EXPECT_FALSE(fs::exists(thumb.parent_path()));
}

TEST(Thumbnails, AFolderThatCannotBeWrittenGivesFalseAndNoTemporaryFile) {
    TempDir dir;
    const fs::path preview = dir / "mod.png";
    plexo::testing::writeFile(preview, plexo::testing::encodePng(64, 64, plexo::testing::solidRgba(64, 64, {5, 5, 5, 255})));
    const fs::path thumb = thumbnail_path(dir.path(), 4, preview);
    fs::create_directories(thumb.parent_path());
    // The lambda runs while the folder is read-only and returns an empty string when
    // make_thumbnail fails as expected. If the restriction cannot be applied, ran is false and the
    // test is skipped.
    const auto outcome = plexo::testing::runWithReadOnlyFolder(thumb.parent_path(), [&]() -> std::string {
        return make_thumbnail(preview, thumb) ? "make_thumbnail reported success" : "";
    });
    if (!outcome.ran) GTEST_SKIP() << outcome.detail;
    EXPECT_EQ(outcome.detail, "");
    // Zero entries means the failed write left no temporary file.
    EXPECT_EQ(filesIn(thumb.parent_path()), 0u);

    // A rename that fails (a folder stands where the thumbnail goes) removes the temporary file.
    fs::create_directories(thumb / "in-the-way");
    EXPECT_FALSE(make_thumbnail(preview, thumb));
    // The single entry left is that folder, so the temporary file was removed.
    EXPECT_EQ(filesIn(thumb.parent_path()), 1u);
}

}  // namespace
