#pragma once
// Picture files made by tests: PNG, JPEG, WebP and GIF encoded with the system libraries, so the
// decoders are tested on real files rather than on stored samples.

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace plexo::testing {

// width x height RGBA8 filled with one colour.
std::vector<unsigned char> solidRgba(int width, int height, std::array<unsigned char, 4> rgba);
// width x height RGBA8 with a left half of `left` and a right half of `right`.
std::vector<unsigned char> halvesRgba(int width, int height, std::array<unsigned char, 4> left,
                                      std::array<unsigned char, 4> right);
// width x height RGBA8 in four quadrants: top-left, top-right, bottom-left, bottom-right.
std::vector<unsigned char> quadrantsRgba(int width, int height, const std::array<std::array<unsigned char, 4>, 4>& quadrants);

std::string encodePng(int width, int height, const std::vector<unsigned char>& rgba);
std::string encodeJpeg(int width, int height, const std::vector<unsigned char>& rgba, int quality = 92);
enum class WebpKind { Lossy, Lossless };
std::string encodeWebp(int width, int height, const std::vector<unsigned char>& rgba, WebpKind kind);

// One GIF frame: palette indices of its rectangle, and its graphic control (no control block when
// `delayCs` < 0: then the file gives no delay).
struct GifFrameSpec {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
    std::vector<unsigned char> indices;  // width x height
    int delayCs = -1;                    // hundredths of a second
    int disposal = 0;                    // 0-3
    int transparentIndex = -1;
};
// A GIF89a of the given logical screen with a global palette (at most 256 colours; RGB triples).
std::string encodeGif(int width, int height, const std::vector<std::array<unsigned char, 3>>& palette,
                      const std::vector<GifFrameSpec>& frames);

// A PNG written byte by byte, for colour types and chunks encodePng does not write: IHDR for width x
// height at `bitDepth` and `colourType` (PNG's numbers, not interlaced), the `chunks` (type, data)
// before the data, then `rows` (each row's samples packed as the format says, without the filter
// byte) compressed in one IDAT.
std::string pngFromRows(int width, int height, int bitDepth, int colourType, const std::vector<std::string>& rows,
                        const std::vector<std::pair<std::string, std::string>>& chunks = {});
// A PNG whose IHDR claims width x height; its data is one empty IDAT (never decodable).
std::string pngHeaderOnly(std::uint32_t width, std::uint32_t height);

}  // namespace plexo::testing
