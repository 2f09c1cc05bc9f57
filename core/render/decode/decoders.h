#pragma once
// The per-format decoders behind image_decode.h; internal to this library.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/render/decode/image_decode.h"

namespace core::render::image::detail {

// Whether a picture of width x height x count RGBA8 fits kMaxImageBytes (and sane int sizes).
bool fitsLimit(std::uint64_t width, std::uint64_t height, std::uint64_t count = 1);

std::optional<StaticImageData> decodePng(std::string_view bytes);
// Whether a PNG starting with `head` can be scaled down while it is read (it is not interlaced).
bool pngReadsRowByRow(std::string_view head);
// The PNG read a row at a time and scaled down to width x height (RowScaler), never held whole;
// nothing when it is interlaced (its passes need the whole picture), not larger than that on both
// sides, or damaged.
std::optional<StaticImageData> decodePngScaled(std::string_view bytes, int width, int height);
std::optional<StaticImageData> decodeJpeg(std::string_view bytes, int minWidth, int minHeight);
std::optional<StaticImageData> decodeWebp(std::string_view bytes);
// At most `maxFrames` frames (0: all).
std::optional<GifFrameData> decodeGifFrames(std::string_view bytes, int maxFrames);

// Why the shared library `soname` cannot serve as the SVG renderer (it or one of the functions
// svg_raster.cpp calls is missing); empty when it can. rasterizeSvg opens "librsvg-2.so.2" once, at
// the first rasterisation of the process.
std::string svgRendererProblem(const char* soname);

}  // namespace core::render::image::detail
