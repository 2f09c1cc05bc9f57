/*
 * Turns picture bytes or files into RGBA still images or GIF frame sets. A format is chosen from
 * signature bytes, or for SVG from the name or a "<svg" tag, and handed to the per-format
 * decoders. Non-GIF results are then scaled down to the requested size, and rows are flipped last
 * when asked. File entry points go through readRegularFile, which refuses anything but a small
 * enough regular file before reading. The probing helpers read only a head of the file, and
 * probeImageFile takes the picture size from header fields without decoding any pixels.
 */
#include "core/render/decode/image_decode.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include <stb_image_resize.h>
#include <webp/decode.h>

#include "core/render/decode/decoders.h"
#include "core/render/decode/svg_cache.h"
#include "core/render/decode/svg_raster.h"
#include "core/util/ascii.h"

namespace core::render::image {

namespace detail {

// Zero sides or count refuse. The side and count caps keep one frame below 2^62, and the
// frame-times-count comparison is reached only once one frame already fits. For example, 1000 x
// 1000 gives 4,000,000 bytes per frame.
bool fitsLimit(std::uint64_t width, std::uint64_t height, std::uint64_t count) {
    if (width == 0 || height == 0 || count == 0) return false;
    if (width > (1u << 30) - 1 || height > (1u << 30) - 1 || count > (1u << 30)) return false;
    const std::uint64_t frame = width * height * 4;  // < 2^62
    return frame <= kMaxImageBytes && frame * count <= kMaxImageBytes;
}

}  // namespace detail

namespace {

// Only the last path component is compared, so a ".svg" directory name does not count; a name
// shorter than the suffix is false.
bool endsWithNoCase(const std::filesystem::path& path, std::string_view suffix) {
    const std::string name = path.filename().string();
    return name.size() >= suffix.size() &&
           core::util::asciiEqualsIgnoringCase(std::string_view(name).substr(name.size() - suffix.size()), suffix);
}

bool looksLikeSvgText(std::string_view bytes) {
    // Only the first 511 bytes are looked at. An empty or whitespace-only head is false. The
    // search is case-sensitive and finds "<svg" anywhere after the leading whitespace, so an XML
    // prolog before it still matches.
    std::string_view head = bytes.substr(0, std::min<std::size_t>(bytes.size(), 511));
    const std::size_t start = head.find_first_not_of(" \t\r\n");
    if (start == std::string_view::npos) return false;
    return head.substr(start).find("<svg") != std::string_view::npos;
}

}  // namespace

// Binary signatures are tested before the SVG rules, so a PNG named "x.svg" is still Png. WebP
// needs 12 bytes: "RIFF", a 4-byte size, then "WEBP".
ImageFormat sniffImageFormat(std::string_view bytes, const std::filesystem::path& path) {
    static constexpr unsigned char kPng[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    const auto* u = reinterpret_cast<const unsigned char*>(bytes.data());
    if (bytes.size() >= sizeof kPng && std::memcmp(u, kPng, sizeof kPng) == 0) return ImageFormat::Png;
    if (bytes.size() >= 3 && u[0] == 0xff && u[1] == 0xd8 && u[2] == 0xff) return ImageFormat::Jpeg;
    if (bytes.starts_with("GIF87a") || bytes.starts_with("GIF89a")) return ImageFormat::Gif;
    if (bytes.size() >= 12 && bytes.starts_with("RIFF") && bytes.substr(8, 4) == "WEBP") return ImageFormat::Webp;
    if (endsWithNoCase(path, ".svg") || looksLikeSvgText(bytes)) return ImageFormat::Svg;
    return ImageFormat::Unknown;
}

// Callers pass an empty path or an empty head to test only the other half.
bool isGifSource(const std::filesystem::path& path, std::string_view head) {
    return endsWithNoCase(path, ".gif") || head.starts_with("GIF87a") || head.starts_with("GIF89a");
}

namespace {

// Reads at most `limit` bytes of a regular file no larger than `maxBytes`.
std::optional<std::string> readRegularFile(const std::filesystem::path& path, std::uint64_t maxBytes, std::uint64_t limit) {
    // O_NONBLOCK: opening a FIFO for reading must not wait for a writer; it is refused below.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    // The Closer below closes the descriptor on every later return.
    if (fd < 0) return std::nullopt;
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    // fstat runs on the opened descriptor, so the file checked is the file read.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    if (st.st_size < 0 || static_cast<std::uint64_t>(st.st_size) > maxBytes) return std::nullopt;
    // The buffer is the smaller of the file size and `limit`. For example, a limit of 6 on a 10 KB
    // file allocates and reads 6 bytes.
    std::string bytes(static_cast<std::size_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(st.st_size), limit)), '\0');
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;  // shrank while being read
        done += static_cast<std::size_t>(n);
    }
    // Trims to what was read when the file shrank; growth past the fstat size is never read.
    bytes.resize(done);
    return bytes;
}

}  // namespace

std::optional<std::string> readImageFile(const std::filesystem::path& path, std::uint64_t maxBytes) {
    return readRegularFile(path, maxBytes, maxBytes);
}

bool isGifFile(const std::filesystem::path& path) {
    // The name test first avoids opening the file at all.
    if (isGifSource(path, {})) return true;
    // Six bytes hold either GIF signature.
    const std::optional<std::string> head = readRegularFile(path, kMaxImageBytes, 6);
    return head && isGifSource({}, *head);
}

ImageFormat sniffImageFile(const std::filesystem::path& path) {
    const std::optional<std::string> head = readRegularFile(path, kMaxImageBytes, 511);
    // An unreadable file can still be Gif by its name.
    if (!head) return isGifSource(path, {}) ? ImageFormat::Gif : ImageFormat::Unknown;
    if (isGifSource(path, *head)) return ImageFormat::Gif;
    return sniffImageFormat(*head, path);
}

namespace {

// Reads `bytes` bytes most significant first; {0x01, 0x02} gives 258.
std::uint32_t bigEndian(const unsigned char* p, int bytes) {
    std::uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) v = (v << 8) | p[i];
    return v;
}

// The frame size from a JPEG's first start-of-frame marker, when it lies within `head`.
std::pair<int, int> jpegSize(std::string_view head) {
    const auto* u = reinterpret_cast<const unsigned char*>(head.data());
    std::size_t at = 2;
    while (at + 4 <= head.size()) {
        // A segment boundary that is not 0xff ends the walk with 0 x 0.
        if (u[at] != 0xff) return {};
        const unsigned char marker = u[at + 1];
        if (marker == 0xff) {  // fill byte
            ++at;
            continue;
        }
        // 0xc4, 0xc8 and 0xcc share the 0xc0..0xcf range but are not frame headers.
        const bool frame = marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc;
        if (frame) {
            // Needs bytes through at+8 for the width.
            if (at + 9 > head.size()) return {};
            return {static_cast<int>(bigEndian(u + at + 7, 2)), static_cast<int>(bigEndian(u + at + 5, 2))};
        }
        if (marker == 0xd9 || marker == 0xda) return {};  // end of image or scan before any frame header
        // For example, at 2 with an APP0 length of 16, the next segment starts at 20.
        at += 2 + bigEndian(u + at + 2, 2);
    }
    return {};
}

std::pair<int, int> headerSize(std::string_view head, ImageFormat format) {
    const auto* u = reinterpret_cast<const unsigned char*>(head.data());
    switch (format) {
        case ImageFormat::Png:
            // The 8-byte signature and the 4-byte chunk length put "IHDR" at 12, the width at 16
            // and the height at 20.
            if (head.size() < 24 || head.substr(12, 4) != "IHDR") return {};
            return {static_cast<int>(bigEndian(u + 16, 4)), static_cast<int>(bigEndian(u + 20, 4))};
        case ImageFormat::Jpeg:
            return jpegSize(head);
        case ImageFormat::Webp: {
            WebPBitstreamFeatures features;
            // An animated WebP gives 0 x 0, as does any header WebPGetFeatures rejects.
            if (WebPGetFeatures(u, head.size(), &features) != VP8_STATUS_OK || features.has_animation) return {};
            return {features.width, features.height};
        }
        default:
            return {};
    }
}

// `image` scaled to width x height when it is larger on both sides; kept as it is otherwise.
void scaleDown(StaticImageData& image, int width, int height) {
    // Acts only when both requested sides are positive and strictly smaller than the image's. A
    // failed resize leaves the image untouched.
    if (width <= 0 || height <= 0 || width >= image.width || height >= image.height) return;
    std::vector<unsigned char> out(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
    // Alpha-weighted: a transparent pixel's colour does not bleed into its neighbours.
    if (stbir_resize_uint8_srgb(image.pixels.data(), image.width, image.height, 0, out.data(), width, height, 0, 4, 3, 0) != 1) {
        return;
    }
    image.pixels = std::move(out);
    image.width = width;
    image.height = height;
}

}  // namespace

ImageFileInfo probeImageFile(const std::filesystem::path& path) {
    // 4096 bytes leave room for JPEG segments before the frame header.
    const std::optional<std::string> head = readRegularFile(path, kMaxImageBytes, 4096);
    // Unreadable: format by name only, no size.
    if (!head) return {isGifSource(path, {}) ? ImageFormat::Gif : ImageFormat::Unknown};
    if (isGifSource(path, *head)) return {ImageFormat::Gif};
    ImageFileInfo info{sniffImageFormat(*head, path)};
    const auto [width, height] = headerSize(*head, info.format);
    // Out-of-range sizes keep the sniffed format but stay 0 x 0 with scaledWhileRead false.
    if (width > 0 && height > 0 && detail::fitsLimit(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height))) {
        info.width = width;
        info.height = height;
        info.scaledWhileRead = info.format == ImageFormat::Png && detail::pngReadsRowByRow(*head);
    }
    return info;
}

// Each of the `count` frames is flipped on its own, frame f starting at f * stride * height. With
// height 5, rows 0/4 and 1/3 swap and row 2 stays.
void flipRows(unsigned char* pixels, int width, int height, int count) {
    const std::size_t stride = static_cast<std::size_t>(width) * 4;
    for (int f = 0; f < count; ++f) {
        unsigned char* base = pixels + static_cast<std::size_t>(f) * stride * static_cast<std::size_t>(height);
        for (int top = 0, bottom = height - 1; top < bottom; ++top, --bottom) {
            std::swap_ranges(base + top * stride, base + (top + 1) * stride, base + bottom * stride);
        }
    }
}

std::optional<StaticImageData> decodeStaticImage(std::string_view bytes, const DecodeOptions& options, ImageFormat format) {
    // Sniffed without a path, so SVG is found only by its "<svg" text.
    if (format == ImageFormat::Unknown) format = sniffImageFormat(bytes);
    std::optional<StaticImageData> out;
    switch (format) {
        case ImageFormat::Png:
            // The row-by-row path needs both sides set and no interlacing. When it declines, for
            // example when the target is not smaller than the source, the full decode follows and
            // scaleDown handles it.
            if (options.width > 0 && options.height > 0 && detail::pngReadsRowByRow(bytes)) {
                out = detail::decodePngScaled(bytes, options.width, options.height);
                if (out) break;
            }
            out = detail::decodePng(bytes);
            break;
        case ImageFormat::Jpeg:
            // Each side independently takes its minimum when set, else the delivery size. The
            // DCT-scaled result is then brought to width x height by scaleDown below.
            out = detail::decodeJpeg(bytes, options.minWidth > 0 ? options.minWidth : options.width,
                                     options.minHeight > 0 ? options.minHeight : options.height);
            break;
        case ImageFormat::Webp:
            out = detail::decodeWebp(bytes);
            break;
        case ImageFormat::Gif:
            if (auto gif = detail::decodeGifFrames(bytes, 1)) {
                out.emplace();
                out->width = gif->width;
                out->height = gif->height;
                // Cuts the pixel buffer to exactly one width x height x 4 frame.
                gif->pixels.resize(static_cast<std::size_t>(gif->width) * static_cast<std::size_t>(gif->height) * 4);
                out->pixels = std::move(gif->pixels);
            }
            break;
        case ImageFormat::Svg: {
            const bool sized = options.width > 0 && options.height > 0;
            // Only when both sides are set; otherwise the square kSvgRasterSize.
            const int width = sized ? options.width : kSvgRasterSize, height = sized ? options.height : kSvgRasterSize;
            // SVG returns here, so scaleDown and flipRows are skipped; the row order goes to the
            // rasterizer.
            if (options.svgRasterCache == SvgRasterCache::Use) return rasterizeSvgCached(bytes, width, height, options.rows);
            return rasterizeSvg(bytes, width, height, options.rows);
        }
        case ImageFormat::Unknown:
            return std::nullopt;
    }
    // GIF frames keep their own size; scaling happens before flipping.
    if (out && format != ImageFormat::Gif) scaleDown(*out, options.width, options.height);
    if (out && options.rows == RowOrder::Flipped) flipRows(out->pixels.data(), out->width, out->height);
    return out;
}

std::optional<StaticImageData> decodeStaticImageFile(const std::filesystem::path& path, const DecodeOptions& options) {
    const std::optional<std::string> bytes = readImageFile(path);
    if (!bytes) return std::nullopt;
    // Sniffed with the path, so a ".svg" name counts.
    return decodeStaticImage(*bytes, options, sniffImageFormat(*bytes, path));
}

std::optional<GifFrameData> decodeGif(std::string_view bytes, RowOrder rows) {
    std::optional<GifFrameData> out = detail::decodeGifFrames(bytes, 0);
    // Every frame is flipped, not only the first.
    if (out && rows == RowOrder::Flipped) flipRows(out->pixels.data(), out->width, out->height, out->frameCount);
    return out;
}

std::optional<GifFrameData> decodeGifFile(const std::filesystem::path& path, RowOrder rows) {
    const std::optional<std::string> bytes = readImageFile(path);
    if (!bytes) return std::nullopt;
    return decodeGif(*bytes, rows);
}

}  // namespace core::render::image
