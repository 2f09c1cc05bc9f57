// PNG through libpng: whole pictures through its simplified reader, which converts every colour type
// and bit depth to RGBA8; pictures scaled down a row at a time through its row reader with the same
// conversions, so the whole picture never exists at its own size.
#include <png.h>

#include <csetjmp>
#include <cstring>
#include <memory>
#include <vector>

#include "core/render/decode/decoders.h"
#include "core/render/decode/row_scaler.h"

namespace core::render::image::detail {

std::optional<StaticImageData> decodePng(std::string_view bytes) {
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&png, bytes.data(), bytes.size())) return std::nullopt;  // freed by libpng
    // IHDR has been read; nothing is allocated for pixels before this check.
    if (!fitsLimit(png.width, png.height)) {
        png_image_free(&png);
        return std::nullopt;
    }
    png.format = PNG_FORMAT_RGBA;
    StaticImageData out;
    out.width = static_cast<int>(png.width);
    out.height = static_cast<int>(png.height);
    out.pixels.resize(PNG_IMAGE_SIZE(png));
    if (!png_image_finish_read(&png, nullptr, out.pixels.data(), 0, nullptr)) {
        png_image_free(&png);
        return std::nullopt;
    }
    return out;
}

bool pngReadsRowByRow(std::string_view head) {
    // The signature, IHDR's length and type, then width, height, depth, colour type, compression,
    // filter and the interlace method (0: none) at byte 28.
    return head.size() > 28 && head.substr(12, 4) == "IHDR" && head[28] == 0;
}

namespace {

// Errors leave through longjmp, so everything owning memory lives here, released by the caller's frame.
struct PngRowState {
    png_structp png = nullptr;
    png_infop info = nullptr;
    std::string_view bytes;
    std::size_t offset = 0;
    std::vector<unsigned char> row;
    std::unique_ptr<RowScaler> scaler;

    ~PngRowState() {
        if (png != nullptr) png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr);
    }
};

void readBytes(png_structp png, png_bytep out, png_size_t length) {
    auto* state = static_cast<PngRowState*>(png_get_io_ptr(png));
    if (length > state->bytes.size() - state->offset) png_error(png, "truncated");
    std::memcpy(out, state->bytes.data() + state->offset, length);
    state->offset += length;
}

void onError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void onWarning(png_structp, png_const_charp) {}

}  // namespace

std::optional<StaticImageData> decodePngScaled(std::string_view bytes, int width, int height) {
    if (!pngReadsRowByRow(bytes) || width <= 0 || height <= 0) return std::nullopt;
    auto state = std::make_unique<PngRowState>();
    PngRowState* s = state.get();
    s->bytes = bytes;
    s->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, onError, onWarning);
    if (s->png == nullptr) return std::nullopt;
    s->info = png_create_info_struct(s->png);
    if (s->info == nullptr) return std::nullopt;
    if (setjmp(png_jmpbuf(s->png)) != 0) return std::nullopt;  // `state` releases libpng and the buffers

    png_set_read_fn(s->png, s, readBytes);
    png_read_info(s->png, s->info);
    const png_uint_32 sourceWidth = png_get_image_width(s->png, s->info);
    const png_uint_32 sourceHeight = png_get_image_height(s->png, s->info);
    if (!fitsLimit(sourceWidth, sourceHeight) || png_get_interlace_type(s->png, s->info) != PNG_INTERLACE_NONE) {
        return std::nullopt;
    }
    if (static_cast<png_uint_32>(width) >= sourceWidth || static_cast<png_uint_32>(height) >= sourceHeight) return std::nullopt;
    // What the simplified reader does for PNG_FORMAT_RGBA: palettes, low depths and tRNS expanded,
    // 16 bits scaled to 8, grey made RGB, opaque alpha added, and a file gamma other than sRGB's
    // corrected to it, 16-bit samples without a gamma of their own taken as linear.
    png_set_expand(s->png);
    png_set_scale_16(s->png);
    png_set_gray_to_rgb(s->png);
    png_set_add_alpha(s->png, 0xff, PNG_FILLER_AFTER);
    png_set_alpha_mode(s->png, PNG_ALPHA_PNG, PNG_DEFAULT_sRGB);
    if (png_get_bit_depth(s->png, s->info) == 16 && png_get_valid(s->png, s->info, PNG_INFO_gAMA | PNG_INFO_sRGB) == 0) {
        png_set_gamma(s->png, PNG_DEFAULT_sRGB, PNG_GAMMA_LINEAR);
    }
    png_read_update_info(s->png, s->info);
    if (png_get_rowbytes(s->png, s->info) != static_cast<png_size_t>(sourceWidth) * 4) return std::nullopt;

    s->row.resize(static_cast<std::size_t>(sourceWidth) * 4);
    s->scaler = std::make_unique<RowScaler>(static_cast<int>(sourceWidth), static_cast<int>(sourceHeight), width, height);
    for (png_uint_32 y = 0; y < sourceHeight; ++y) {
        png_read_row(s->png, s->row.data(), nullptr);
        s->scaler->addRow(s->row.data());
    }
    return s->scaler->finish();
}

}  // namespace core::render::image::detail
