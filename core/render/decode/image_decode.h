#pragma once
// Decoding picture files and bytes into RGBA on the system decoders: libpng, libjpeg-turbo, giflib
// and libwebp, plus librsvg for SVG (svg_raster.h).
//
// Every input is untrusted. The contract every decoder keeps:
//   - the picture's size is read from its header (PNG IHDR, JPEG SOF, GIF logical screen and frame
//     descriptors, WebPGetInfo) and checked against kMaxImageBytes before pixels are allocated;
//   - a truncated, corrupt or unknown input yields nothing (nullopt) — never a crash, a hang or an
//     exception;
//   - files larger than kMaxImageBytes and anything that is not a regular file (a FIFO, a device)
//     are refused without reading them.
// All functions are thread-safe and may run on background jobs.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/render/decode/image_data.h"

namespace core::render::image {

enum class ImageFormat { Unknown, Png, Jpeg, Gif, Webp, Svg };

// Raster size of an SVG whose drawn size is not known (DecodeOptions::width and height left 0). The
// image cache rasterises at the size a picture is drawn at instead.
inline constexpr int kSvgRasterSize = 512;

// Format from the first bytes; SVG also when `path` ends in ".svg" (any case) or the first 511
// bytes, after leading spaces, tabs and line breaks, start with or contain "<svg".
ImageFormat sniffImageFormat(std::string_view bytes, const std::filesystem::path& path = {});

// A GIF by name (".gif", any case) or by its "GIF87a" / "GIF89a" signature.
bool isGifSource(const std::filesystem::path& path, std::string_view head);

// isGifSource on the file's name and its first six bytes (read as readImageFile would).
bool isGifFile(const std::filesystem::path& path);

// The format of a file from its name and first 511 bytes (read as readImageFile would): Gif when
// isGifFile holds, otherwise sniffImageFormat's answer; Unknown when it cannot be read.
ImageFormat sniffImageFile(const std::filesystem::path& path);

// A file's format and, for a PNG, a JPEG or a still WebP, its picture size as its header gives it
// within the first 4096 bytes (0 x 0 otherwise: an SVG, a GIF, an animated WebP, a JPEG whose frame
// header comes later, a damaged header).
struct ImageFileInfo {
    ImageFormat format = ImageFormat::Unknown;
    int width = 0;
    int height = 0;
    // A PNG that is not interlaced: scaled down (DecodeOptions) a row at a time while it is read, so
    // the whole picture is never in memory.
    bool scaledWhileRead = false;
};
ImageFileInfo probeImageFile(const std::filesystem::path& path);

// The whole file, when it is a regular file of at most `maxBytes` bytes that could be read.
// Opened without following a FIFO's writer (O_NONBLOCK) and checked with fstat before reading.
std::optional<std::string> readImageFile(const std::filesystem::path& path, std::uint64_t maxBytes = kMaxImageBytes);

// Whether an SVG's raster goes through the icon raster cache (svg_cache.h). Only the program's own
// icons may: anything else (a downloaded picture, a mod's) would fill a folder meant for a fixed set.
enum class SvgRasterCache { Skip, Use };

struct DecodeOptions {
    RowOrder rows = RowOrder::TopDown;
    // When > 0, a JPEG is decoded with libjpeg-turbo's DCT scaling to the smallest size that is at
    // least this large on both sides (or full size). Other formats decode at full size.
    int minWidth = 0;
    int minHeight = 0;
    // When > 0, the size the picture is delivered at: an SVG is rasterised into it (rasterizeSvg's
    // placement); a PNG, JPEG or WebP larger on both sides is scaled down to it (sRGB-correct, alpha
    // weighted), a JPEG first DCT-scaled to no less than it, a PNG that is not interlaced while its
    // rows are read. 0: an SVG into kSvgRasterSize square,
    // any other picture at its own size.
    int width = 0;
    int height = 0;
    SvgRasterCache svgRasterCache = SvgRasterCache::Skip;
};

// A still picture: PNG, JPEG, WebP (not animated), the first frame of a GIF, or an SVG rasterised
// as DecodeOptions says.
std::optional<StaticImageData> decodeStaticImage(std::string_view bytes, const DecodeOptions& options = {},
                                                 ImageFormat format = ImageFormat::Unknown);
std::optional<StaticImageData> decodeStaticImageFile(const std::filesystem::path& path, const DecodeOptions& options = {});

// Every frame of a GIF composed as browsers show it (disposal methods 0-3, transparency), with its
// delay: 100 ms when the frame gives none, 10 ms for delays below 11 ms. Refused before decoding when
// the container does not parse or width x height x 4 x frames exceeds kMaxImageBytes.
std::optional<GifFrameData> decodeGif(std::string_view bytes, RowOrder rows = RowOrder::TopDown);
std::optional<GifFrameData> decodeGifFile(const std::filesystem::path& path, RowOrder rows = RowOrder::TopDown);

// Exchanges rows top to bottom in place (`pixels` holds `count` pictures of width x height RGBA).
void flipRows(unsigned char* pixels, int width, int height, int count = 1);

}  // namespace core::render::image
