/*
 * Turns a mod's preview picture into a cached 128 x 128 thumbnail, and names the cache file after
 * the preview's identity. thumbnail_path builds the cache name from the mod id and from the
 * preview's size and nanosecond mtime. make_thumbnail decodes the preview, has coverSquare crop
 * and scale it, encodes lossless WebP and writes it through a temporary sibling. Only after a
 * successful write does removeOlderThumbnails delete the same id's other cached files.
 */
#include "mods/thumbnails.h"

#include <sys/stat.h>
#include <webp/encode.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <system_error>
#include <vector>

#include "core/render/decode/image_decode.h"
#include "core/util/ascii.h"
#include "mods/durable_write.h"
#include "mods/store_layout.h"

namespace plexo::mods {

namespace {

namespace fs = std::filesystem;
using core::render::image::StaticImageData;

// 128 x 128 RGBA covering the square around the picture's centre: factor max(128 / w, 128 / h),
// bilinear sampling with edge clamping, channels rounded to nearest.
std::vector<unsigned char> coverSquare(const StaticImageData& image) {
    constexpr int n = kThumbnailSize;
    const int w = image.width, h = image.height;
    // The larger ratio makes the picture cover the square, so the other axis is cropped. For a 256
    // x 128 picture, factor = max(0.5, 1.0) = 1.0, and 128 source columns are kept.
    const double factor = std::max(static_cast<double>(n) / w, static_cast<double>(n) / h);
    // Centres the n / factor source window. For 256 x 128 at factor 1.0, offsetX = (256 - 128) / 2
    // = 64 and offsetY = 0, so columns 64..191 are used.
    const double offsetX = (w - n / factor) / 2, offsetY = (h - n / factor) / 2;
    std::vector<unsigned char> out(static_cast<std::size_t>(n) * n * 4);
    const auto texel = [&](int x, int y) {
        // Clamping repeats the edge pixels. When enlarging, sy can be below zero (factor 2 gives
        // -0.25 at oy 0, so y0 = -1), and x0 + 1 or y0 + 1 can pass the last pixel.
        x = std::clamp(x, 0, w - 1);
        y = std::clamp(y, 0, h - 1);
        return image.pixels.data() + (static_cast<std::size_t>(y) * w + x) * 4;
    };
    for (int oy = 0; oy < n; ++oy) {
        // Maps the centre of output pixel oy to source coordinates. At factor 1.0 with offset 0,
        // sy = oy exactly, so fy = 0 and the row is copied unchanged.
        const double sy = offsetY + (oy + 0.5) / factor - 0.5;
        const int y0 = static_cast<int>(std::floor(sy));
        const double fy = sy - y0;
        for (int ox = 0; ox < n; ++ox) {
            const double sx = offsetX + (ox + 0.5) / factor - 0.5;
            const int x0 = static_cast<int>(std::floor(sx));
            const double fx = sx - x0;
            const unsigned char* a = texel(x0, y0);
            const unsigned char* b = texel(x0 + 1, y0);
            const unsigned char* c = texel(x0, y0 + 1);
            const unsigned char* d = texel(x0 + 1, y0 + 1);
            unsigned char* o = out.data() + (static_cast<std::size_t>(oy) * n + ox) * 4;
            for (int k = 0; k < 4; ++k) {
                const double top = a[k] + (b[k] - a[k]) * fx;
                const double bottom = c[k] + (d[k] - c[k]) * fx;
                // Rounds to the nearest value and clamps to 0..255 before narrowing to unsigned
                // char.
                o[k] = static_cast<unsigned char>(std::clamp(std::lround(top + (bottom - top) * fy), 0L, 255L));
            }
        }
    }
    return out;
}

// lstat does not follow links, so a symbolic link at the thumbnail path does not count as an
// existing thumbnail.
bool isRegularNoFollow(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The other thumbnails of the mod whose thumbnail is `kept`.
void removeOlderThumbnails(const fs::path& kept) {
    const std::string name = kept.filename().string();
    const std::size_t dash = name.find('-');
    // Names that do not start with "<digits>-" are not thumbnail names, so nothing is removed.
    if (dash == std::string::npos || !core::util::asciiAllDigits(std::string_view(name).substr(0, dash))) return;
    // The prefix keeps its dash, so for "42-1000-5.webp" the prefix "42-" matches "42-900-3.webp"
    // but not "420-...".
    const std::string prefix = name.substr(0, dash + 1);
    // Thumbnails of id 0 are never removed, so each of them is kept.
    if (prefix == "0-") return;
    std::error_code ec;
    // A directory that cannot be read, or a failed step, ends the loop quietly.
    for (fs::directory_iterator it(kept.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
        const std::string other = it->path().filename().string();
        if (other != name && other.starts_with(prefix) && other.ends_with(".webp")) {
            std::error_code ignored;
            fs::remove(it->path(), ignored);  // an old thumbnail left behind costs only disk space
        }
    }
}

}  // namespace

fs::path thumbnail_path(const fs::path& program_dir, std::uint64_t id, const fs::path& preview) {
    if (preview.empty()) return {};
    struct stat st {};
    if (::lstat(preview.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
    // Nanoseconds since the epoch, e.g. tv_sec 2 and tv_nsec 5 give 2000000005. A changed size or
    // mtime yields a different file name.
    const std::int64_t mtime = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    const StoreLayout layout{program_dir};
    return layout.thumbnail_cache_dir() /
           (std::to_string(id) + "-" + std::to_string(st.st_size) + "-" + std::to_string(mtime) + ".webp");
}

bool make_thumbnail(const fs::path& preview, const fs::path& thumbnail) {
    // An existing regular file is taken as already made, so nothing is decoded.
    if (isRegularNoFollow(thumbnail)) return true;
    const std::optional<StaticImageData> image = core::render::image::decodeStaticImageFile(
        preview, {.rows = core::render::image::RowOrder::TopDown, .minWidth = kThumbnailSize, .minHeight = kThumbnailSize});
    // These checks make w - 1 and h - 1 non-negative and give texel pixels to index.
    if (!image || image->width <= 0 || image->height <= 0 || image->pixels.empty()) return false;

    const std::vector<unsigned char> square = coverSquare(*image);
    std::uint8_t* encoded = nullptr;
    // The row stride is 128 * 4 bytes of RGBA. The encoded buffer belongs to libwebp, so it is
    // copied into bytes and then released with WebPFree.
    const std::size_t size = WebPEncodeLosslessRGBA(square.data(), kThumbnailSize, kThumbnailSize, kThumbnailSize * 4, &encoded);
    if (size == 0) return false;
    const std::string bytes(reinterpret_cast<const char*>(encoded), size);
    WebPFree(encoded);

    std::error_code ec;
    // The cache directory may not exist yet.
    fs::create_directories(thumbnail.parent_path(), ec);
    if (ec) return false;
    try {
        if (write_and_rename(temporary_sibling(thumbnail), thumbnail, bytes) != WriteStatus::Ok) return false;
    } catch (const fs::filesystem_error&) {
        return false;  // the rename failed; write_and_rename removed the temporary file
    }
    // Runs only after the new file is in place, so a failed write leaves the older thumbnail where
    // it was.
    removeOlderThumbnails(thumbnail);
    return true;
}

}  // namespace plexo::mods
