#pragma once
// Decoded pictures as the rest of the program holds them: straight (not premultiplied) RGBA8.

#include <cstdint>
#include <vector>

namespace core::render::image {

// Largest decoded result accepted: width x height x 4 (x frames for a GIF), and the largest picture
// file read. Pictures come from mod packages and catalogue servers, so the limit is checked from
// the file's header before any pixel buffer is allocated.
inline constexpr std::uint64_t kMaxImageBytes = 134217728;  // 128 MiB

// Which row comes first in `pixels`. Flipped puts the picture's bottom row first.
enum class RowOrder { TopDown, Flipped };

struct StaticImageData {
    std::vector<unsigned char> pixels;  // width x height x 4
    int width = 0;
    int height = 0;
};

// Every frame fully composed (disposal applied), one after another.
struct GifFrameData {
    std::vector<unsigned char> pixels;  // frameCount x width x height x 4
    std::vector<int> delays;            // milliseconds per frame, each at least 10
    int width = 0;
    int height = 0;
    int frameCount = 0;

    const unsigned char* frame(int index) const {
        return pixels.data() + static_cast<std::size_t>(index) * static_cast<std::size_t>(width) *
                                   static_cast<std::size_t>(height) * 4;
    }
};

}  // namespace core::render::image
