/*
 * Decodes a still WebP image into straight RGBA8. The bitstream features give the size and the
 * animation flag; animated or oversized images are refused, and the rest decode straight into the
 * output buffer.
 */
#include <webp/decode.h>

#include "core/render/decode/decoders.h"

namespace core::render::image::detail {

std::optional<StaticImageData> decodeWebp(std::string_view bytes) {
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    WebPBitstreamFeatures features{};
    if (WebPGetFeatures(data, bytes.size(), &features) != VP8_STATUS_OK) return std::nullopt;
    // Animated WebP needs the demuxer; it is not offered.
    if (features.has_animation || !fitsLimit(features.width, features.height)) return std::nullopt;
    StaticImageData out;
    out.width = features.width;
    out.height = features.height;
    out.pixels.resize(static_cast<std::size_t>(out.width) * static_cast<std::size_t>(out.height) * 4);
    // Rows are packed at width x 4 bytes; null means decoding failed.
    if (WebPDecodeRGBAInto(data, bytes.size(), out.pixels.data(), out.pixels.size(), out.width * 4) == nullptr) {
        return std::nullopt;
    }
    return out;
}

}  // namespace core::render::image::detail
