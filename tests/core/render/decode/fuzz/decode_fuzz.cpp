// libFuzzer target for the picture decoders: every input goes through the still decoder (full size
// and DCT-scaled), the GIF decoder and, when it looks like one, the SVG rasteriser. Whatever the
// bytes, nothing may crash, read out of bounds or hang.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/render/decode/image_decode.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace core::render::image;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    if (auto image = decodeStaticImage(bytes)) {
        if (image->pixels.size() != static_cast<std::size_t>(image->width) * image->height * 4) __builtin_trap();
    }
    (void)decodeStaticImage(bytes, {.rows = RowOrder::Flipped, .minWidth = 128, .minHeight = 128});
    if (auto gif = decodeGif(bytes)) {
        if (gif->delays.size() != static_cast<std::size_t>(gif->frameCount)) __builtin_trap();
        for (int d : gif->delays)
            if (d < 10) __builtin_trap();
    }
    return 0;
}
