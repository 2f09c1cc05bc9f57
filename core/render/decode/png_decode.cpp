// PNG through libpng's simplified reader, which converts every colour type and bit depth to RGBA8.
#include <png.h>

#include "core/render/decode/decoders.h"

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

}  // namespace core::render::image::detail
