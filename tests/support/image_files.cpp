/*
 * Builds test images in memory. Pixel buffers are RGBA, row-major with the top row first and 4
 * bytes per pixel. They are filled solid, in halves or in quadrants, then encoded to PNG, JPEG,
 * WebP or GIF through the usual C libraries, each returned as a byte string. A second path
 * assembles PNG streams chunk by chunk with zlib. It makes files with a header but no pixels, or
 * with any bit depth, colour type, raw rows and extra chunks the encoders would not write.
 */
#include "tests/support/image_files.h"

#include <gif_lib.h>
#include <jpeglib.h>
#include <png.h>
#include <webp/encode.h>
#include <zlib.h>

#include <stdexcept>

namespace plexo::testing {

std::vector<unsigned char> solidRgba(int width, int height, std::array<unsigned char, 4> rgba) {
    // The size is computed in `std::size_t` so that large width times height cannot overflow
    // `int`.
    std::vector<unsigned char> out(static_cast<std::size_t>(width) * height * 4);
    for (std::size_t i = 0; i < out.size(); i += 4) std::copy(rgba.begin(), rgba.end(), out.begin() + i);
    return out;
}

std::vector<unsigned char> halvesRgba(int width, int height, std::array<unsigned char, 4> left,
                                      std::array<unsigned char, 4> right) {
    std::vector<unsigned char> out(static_cast<std::size_t>(width) * height * 4);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Columns below `width / 2` take `left`, so with width 5, columns 0 and 1 are left and
            // columns 2 to 4 are right.
            const auto& c = x < width / 2 ? left : right;
            std::copy(c.begin(), c.end(), out.begin() + (static_cast<std::size_t>(y) * width + x) * 4);
        }
    }
    return out;
}

std::vector<unsigned char> quadrantsRgba(int width, int height, const std::array<std::array<unsigned char, 4>, 4>& quadrants) {
    std::vector<unsigned char> out(static_cast<std::size_t>(width) * height * 4);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Quadrant index: 0 top-left, 1 top-right, 2 bottom-left, 3 bottom-right. In a 4×4
            // image, pixel x=3, y=0 gives 0 + 1 = 1.
            const auto& c = quadrants[(y < height / 2 ? 0 : 2) + (x < width / 2 ? 0 : 1)];
            std::copy(c.begin(), c.end(), out.begin() + (static_cast<std::size_t>(y) * width + x) * 4);
        }
    }
    return out;
}

// Uses libpng's simplified API in two passes. The first call, with a null buffer, reports the size
// needed, and the second fills it. A row stride of 0 lets libpng derive it from width and format,
// and the final resize trims to what was written.
std::string encodePng(int width, int height, const std::vector<unsigned char>& rgba) {
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    png.width = static_cast<png_uint_32>(width);
    png.height = static_cast<png_uint_32>(height);
    png.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    if (!png_image_write_to_memory(&png, nullptr, &size, 0, rgba.data(), 0, nullptr)) throw std::runtime_error("png size");
    std::string out(size, '\0');
    if (!png_image_write_to_memory(&png, out.data(), &size, 0, rgba.data(), 0, nullptr)) throw std::runtime_error("png");
    out.resize(size);
    return out;
}

std::string encodeJpeg(int width, int height, const std::vector<unsigned char>& rgba, int quality) {
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    // libjpeg's standard error manager ends the process on a fatal error instead of returning, so
    // failures here do not throw.
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = static_cast<JDIMENSION>(width);
    info.image_height = static_cast<JDIMENSION>(height);
    info.input_components = 4;
    // The RGBA input is a libjpeg-turbo extension. The encoder reads 4 bytes per pixel and drops
    // alpha, since JPEG has none.
    info.in_color_space = JCS_EXT_RGBA;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    jpeg_start_compress(&info, TRUE);
    // `next_scanline` advances by one per call, which moves `row` down one stride of `width * 4`
    // bytes.
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = const_cast<unsigned char*>(rgba.data()) + static_cast<std::size_t>(info.next_scanline) * width * 4;
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    std::string out(reinterpret_cast<const char*>(buffer), size);
    jpeg_destroy_compress(&info);
    free(buffer);
    return out;
}

std::string encodeWebp(int width, int height, const std::vector<unsigned char>& rgba, WebpKind kind) {
    std::uint8_t* data = nullptr;
    // Lossy encoding uses quality 90. Both calls return 0 on failure and otherwise allocate
    // `data`, which must go back through `WebPFree`.
    const std::size_t size = kind == WebpKind::Lossless ? WebPEncodeLosslessRGBA(rgba.data(), width, height, width * 4, &data)
                                                        : WebPEncodeRGBA(rgba.data(), width, height, width * 4, 90, &data);
    if (size == 0) throw std::runtime_error("webp");
    std::string out(reinterpret_cast<const char*>(data), size);
    WebPFree(data);
    return out;
}

namespace {

// Output callback for giflib: `UserData` is the `&out` given to `EGifOpen`. Returning `n` reports
// every byte as written.
int appendToString(GifFileType* gif, const GifByteType* bytes, int n) {
    static_cast<std::string*>(gif->UserData)->append(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(n));
    return n;
}

}  // namespace

std::string encodeGif(int width, int height, const std::vector<std::array<unsigned char, 3>>& palette,
                      const std::vector<GifFrameSpec>& frames) {
    std::string out;
    int error = 0;
    GifFileType* gif = EGifOpen(&out, appendToString, &error);
    if (gif == nullptr) throw std::runtime_error("gif open");
    // GIF colour tables hold a power of two entries, at least 2. So 5 colours give 8, and the
    // unused entries stay zero.
    int size = 2;
    while (size < static_cast<int>(palette.size())) size *= 2;
    std::vector<GifColorType> colors(static_cast<std::size_t>(size));
    for (std::size_t i = 0; i < palette.size(); ++i) colors[i] = {palette[i][0], palette[i][1], palette[i][2]};
    ColorMapObject* map = GifMakeMapObject(size, colors.data());
    // Marks the file as GIF89, the version that defines the graphics control extension written per
    // frame.
    EGifSetGifVersion(gif, true);
    bool ok = EGifPutScreenDesc(gif, width, height, 8, 0, map) == GIF_OK;
    for (const GifFrameSpec& f : frames) {
        // A negative `delayCs` leaves the frame without a graphics control block, so it has no
        // delay, disposal or transparency.
        if (f.delayCs >= 0) {
            GraphicsControlBlock gcb{};
            gcb.DisposalMode = f.disposal;
            gcb.DelayTime = f.delayCs;
            gcb.TransparentColor = f.transparentIndex < 0 ? NO_TRANSPARENT_COLOR : f.transparentIndex;
            GifByteType ext[4];
            EGifGCBToExtension(&gcb, ext);
            ok = ok && EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, ext) == GIF_OK;
        }
        ok = ok && EGifPutImageDesc(gif, f.left, f.top, f.width, f.height, false, nullptr) == GIF_OK;
        // `f.indices` holds `f.width` palette indices per row, row after row. The loop stops at
        // the first failed line.
        for (int y = 0; ok && y < f.height; ++y) {
            ok = EGifPutLine(gif, const_cast<GifPixelType*>(f.indices.data()) + static_cast<std::size_t>(y) * f.width,
                             f.width) == GIF_OK;
        }
    }
    GifFreeMapObject(map);
    // The file is closed even after an earlier failure, and only then is the failure reported.
    if (EGifCloseFile(gif, &error) != GIF_OK || !ok) throw std::runtime_error("gif");
    return out;
}

namespace {

void putBigEndian32(std::string& s, std::uint32_t v) {
    // For example, 13 is written as 00 00 00 0d.
    for (int shift = 24; shift >= 0; shift -= 8) s.push_back(static_cast<char>((v >> shift) & 0xff));
}

// A PNG chunk is its data length, then type and data, then a CRC-32 over type and data only; the
// length does not count the type.
void putChunk(std::string& s, std::string_view type, std::string_view data) {
    putBigEndian32(s, static_cast<std::uint32_t>(data.size()));
    std::string body(type);
    body.append(data);
    s.append(body);
    putBigEndian32(s, static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
}

// The signature and IHDR (no interlacing).
std::string pngStart(std::uint32_t width, std::uint32_t height, int bitDepth, int colourType) {
    // The fixed 8-byte PNG signature. IHDR then holds 13 bytes: width, height, bit depth, colour
    // type, and zeros for compression, filter and interlace.
    std::string out("\x89PNG\r\n\x1a\n", 8);
    std::string ihdr;
    putBigEndian32(ihdr, width);
    putBigEndian32(ihdr, height);
    ihdr.append({static_cast<char>(bitDepth), static_cast<char>(colourType), '\0', '\0', '\0'});
    putChunk(out, "IHDR", ihdr);
    return out;
}

}  // namespace

std::string pngHeaderOnly(std::uint32_t width, std::uint32_t height) {
    // An 8-bit RGBA header with an empty IDAT, so a reader learns the size but finds no pixel
    // data.
    std::string out = pngStart(width, height, 8, 6);
    putChunk(out, "IDAT", "");
    putChunk(out, "IEND", "");
    return out;
}

// Rows are the caller's raw bytes, already packed for the given depth and type. Extra chunks, such
// as a palette, go between IHDR and IDAT.
std::string pngFromRows(int width, int height, int bitDepth, int colourType, const std::vector<std::string>& rows,
                        const std::vector<std::pair<std::string, std::string>>& chunks) {
    std::string out = pngStart(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), bitDepth, colourType);
    for (const auto& [type, data] : chunks) putChunk(out, type, data);
    std::string raw;
    for (const std::string& row : rows) {
        // Every PNG row starts with its filter type byte.
        raw.push_back('\0');  // filter: none
        raw.append(row);
    }
    // `compressBound` gives the largest possible zlib output, and `compress` writes the zlib
    // stream that IDAT requires.
    std::string packed(compressBound(static_cast<uLong>(raw.size())), '\0');
    uLongf packedSize = static_cast<uLongf>(packed.size());
    if (compress(reinterpret_cast<Bytef*>(packed.data()), &packedSize, reinterpret_cast<const Bytef*>(raw.data()),
                 static_cast<uLong>(raw.size())) != Z_OK) {
        throw std::runtime_error("pngFromRows: compress failed");
    }
    packed.resize(packedSize);
    putChunk(out, "IDAT", packed);
    putChunk(out, "IEND", "");
    return out;
}

}  // namespace plexo::testing
