#pragma once
// Rasterised SVG documents kept on disk. The program's icons are SVG; keeping their rasters lets a
// later start draw them without loading the SVG library and its dependencies at all (tens of
// libraries and about 10 MB resident) and without rasterising again.
//
// One file per document, size and row order, named "<FNV-1a-64 of the markup, hex>-<w>x<h>-<t|f>.rgba":
// a 32-byte header (magic "PLXSVGR1", width and height as little-endian u32, the markup's length as
// u64, its hash as u64) and then width x height x 4 straight RGBA bytes. The header must match the
// document and size asked for, and the file must hold exactly that many bytes; anything else is a
// miss. Files are written to a temporary name and renamed, so a reader never sees half a raster.
//
// The cache is off until a folder is set: test programs and tools rasterise every time.

#include <filesystem>
#include <optional>
#include <string_view>

#include "core/render/decode/image_data.h"

namespace core::render::image {

// Where rasters are kept; empty turns the cache off. Thread-safe; set once at start-up.
void setSvgRasterCacheFolder(std::filesystem::path folder);
std::filesystem::path svgRasterCacheFolder();

// The folder a desktop program keeps such files in: $XDG_CACHE_HOME/plexo/icons when that is an
// absolute path, else ~/.cache/plexo/icons; empty when there is no home either.
std::filesystem::path defaultSvgRasterCacheFolder();

// The raster of `svg` at width x height in `rows` order, when the cache holds a valid one.
std::optional<StaticImageData> loadSvgRaster(std::string_view svg, int width, int height, RowOrder rows);

// Keeps `image` (the raster of `svg` in `rows` order) for later starts. Best effort: a cache that
// cannot be written only costs the next start a rasterisation, so failures are not reported.
void storeSvgRaster(std::string_view svg, RowOrder rows, const StaticImageData& image);

// Only icon-sized rasters are kept: an SVG drawn larger (a picture in a mod's page) is rare, and
// keeping every size of it would only fill the folder.
inline constexpr int kMaxCachedSvgSide = 256;

// rasterizeSvg, served from the cache when it holds the raster and stored there when it did not
// (rasters up to kMaxCachedSvgSide a side).
std::optional<StaticImageData> rasterizeSvgCached(std::string_view svg, int width, int height, RowOrder rows);

}  // namespace core::render::image
