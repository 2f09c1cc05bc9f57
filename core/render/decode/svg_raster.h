#pragma once
// SVG documents rasterised by librsvg into straight RGBA8.
//
// The document is parsed from memory with no base file, so librsvg resolves no external reference:
// only data: URLs load; file:, http: and relative hrefs draw nothing and are never fetched. The
// library's own limits stay on (no RSVG_HANDLE_FLAG_UNLIMITED), which refuses entity expansion bombs
// and bounds nested <use> references.

#include <filesystem>
#include <optional>
#include <string_view>

#include "core/render/decode/image_data.h"

namespace core::render::image {

// The document drawn into width x height at 96 dpi, scaled to fit with its aspect kept and centred,
// transparent around it. The document's size is its width and height, or its viewBox when it has
// none. Nothing for empty or unparsable text, a size that is not positive, or output over
// kMaxImageBytes.
std::optional<StaticImageData> rasterizeSvg(std::string_view svg, int width, int height,
                                            RowOrder rows = RowOrder::TopDown);

// The whole file read (readImageFile rules) and rasterised; nothing when it cannot be read.
std::optional<StaticImageData> rasterizeSvgFile(const std::filesystem::path& path, int width, int height,
                                                RowOrder rows = RowOrder::TopDown);

}  // namespace core::render::image
