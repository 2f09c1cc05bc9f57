// GIF through giflib, composed frame by frame the way browsers show an animation.
//
// Pass 1 walks the container without decoding (header, logical screen, blocks up to the trailer)
//        to count the frames, so width x height x 4 x frames is checked before anything is allocated.
// Pass 2 decodes each frame line by line into a canvas of the logical screen's size: disposal of the
//        previous frame first (0/1 keep, 2 clears its rectangle, 3 restores what was under it), then
//        the frame's opaque pixels, then a copy of the canvas becomes the output frame.
#include <gif_lib.h>

#include <algorithm>
#include <cstring>

#include "core/render/decode/decoders.h"

namespace core::render::image::detail {

namespace {

constexpr int kDefaultDelayMs = 100;
constexpr int kMinDelayMs = 10;

// Pass 1. Frame count, or 0 when the container is malformed or ends before its trailer.
int countFrames(std::string_view b) {
    const auto* u = reinterpret_cast<const unsigned char*>(b.data());
    const std::size_t n = b.size();
    if (n < 13 || !(b.starts_with("GIF87a") || b.starts_with("GIF89a"))) return 0;
    std::size_t at = 13;
    if (u[10] & 0x80) at += 3u * (1u << ((u[10] & 7) + 1));
    const auto skipSubBlocks = [&]() -> bool {
        while (at < n) {
            const unsigned size = u[at++];
            if (size == 0) return true;
            at += size;
        }
        return false;
    };
    int frames = 0;
    while (at < n) {
        const unsigned char tag = u[at++];
        if (tag == ';') return frames;
        if (tag == '!') {
            if (at >= n) return 0;
            ++at;  // label
            if (!skipSubBlocks()) return 0;
        } else if (tag == ',') {
            if (at + 9 > n) return 0;
            const unsigned flags = u[at + 8];
            at += 9;
            if (flags & 0x80) at += 3u * (1u << ((flags & 7) + 1));
            if (at >= n) return 0;
            ++at;  // LZW minimum code size
            if (!skipSubBlocks()) return 0;
            if (frames == INT32_MAX) return 0;
            ++frames;
        } else {
            return 0;
        }
    }
    return 0;
}

struct MemoryReader {
    std::string_view bytes;
    std::size_t at = 0;
};

int readFromMemory(GifFileType* gif, GifByteType* into, int wanted) {
    auto* r = static_cast<MemoryReader*>(gif->UserData);
    const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(std::max(wanted, 0)), r->bytes.size() - r->at);
    std::memcpy(into, r->bytes.data() + r->at, n);
    r->at += n;
    return static_cast<int>(n);
}

struct GifCloser {
    void operator()(GifFileType* gif) const {
        int error = 0;
        DGifCloseFile(gif, &error);
    }
};

struct Control {
    int disposal = 0;
    int delayMs = kDefaultDelayMs;
    int transparent = -1;
};

struct Box {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // clipped to the canvas
};

}  // namespace

std::optional<GifFrameData> decodeGifFrames(std::string_view bytes, int maxFrames) {
    if (bytes.size() > 0x7fffffffu) return std::nullopt;
    int frames = countFrames(bytes);
    if (frames <= 0) return std::nullopt;
    const auto* u = reinterpret_cast<const unsigned char*>(bytes.data());
    const int width = u[6] | (u[7] << 8);
    const int height = u[8] | (u[9] << 8);
    if (!fitsLimit(width, height, frames)) return std::nullopt;
    if (maxFrames > 0) frames = std::min(frames, maxFrames);

    MemoryReader reader{bytes};
    int error = 0;
    std::unique_ptr<GifFileType, GifCloser> gif(DGifOpen(&reader, readFromMemory, &error));
    if (!gif) return std::nullopt;

    const std::size_t canvasBytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
    std::vector<unsigned char> canvas(canvasBytes, 0);
    std::vector<unsigned char> saved;
    std::vector<GifByteType> line;
    GifFrameData out;
    out.width = width;
    out.height = height;
    out.pixels.reserve(canvasBytes * static_cast<std::size_t>(frames));

    Control control;
    Control previous;
    Box previousBox;
    bool havePrevious = false;

    const auto clearBox = [&](const Box& b) {
        for (int y = b.y0; y < b.y1; ++y) {
            std::fill_n(canvas.data() + (static_cast<std::size_t>(y) * width + b.x0) * 4,
                        static_cast<std::size_t>(b.x1 - b.x0) * 4, 0);
        }
    };

    while (out.frameCount < frames) {
        GifRecordType type = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(gif.get(), &type) == GIF_ERROR) break;
        if (type == TERMINATE_RECORD_TYPE) break;
        if (type == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType* ext = nullptr;
            if (DGifGetExtension(gif.get(), &code, &ext) == GIF_ERROR) break;
            if (code == GRAPHICS_EXT_FUNC_CODE && ext != nullptr && ext[0] >= 4) {
                control.disposal = (ext[1] >> 2) & 7;
                control.transparent = (ext[1] & 1) ? ext[4] : -1;
                const int ms = (ext[2] | (ext[3] << 8)) * 10;
                control.delayMs = ms < 11 ? kMinDelayMs : ms;
            }
            bool ok = true;
            while (ext != nullptr) {
                if (DGifGetExtensionNext(gif.get(), &ext) == GIF_ERROR) {
                    ok = false;
                    break;
                }
            }
            if (!ok) break;
            continue;
        }
        if (type != IMAGE_DESC_RECORD_TYPE) break;
        if (DGifGetImageDesc(gif.get()) == GIF_ERROR) break;
        const GifImageDesc& d = gif->Image;
        // A frame is read line by line, but its area bounds the work; one never larger than the limit.
        if (d.Width <= 0 || d.Height <= 0 || !fitsLimit(d.Width, d.Height)) break;
        const ColorMapObject* map = d.ColorMap != nullptr ? d.ColorMap : gif->SColorMap;

        // Disposal of the frame before.
        if (havePrevious) {
            if (previous.disposal == 2) clearBox(previousBox);
            if (previous.disposal == 3 && !saved.empty()) canvas = saved;
        }
        Box box{std::clamp(d.Left, 0, width), std::clamp(d.Top, 0, height), std::clamp(d.Left + d.Width, 0, width),
                std::clamp(d.Top + d.Height, 0, height)};
        if (control.disposal == 3) saved = canvas;

        line.resize(static_cast<std::size_t>(d.Width));
        static constexpr int kPassStart[] = {0, 4, 2, 1};
        static constexpr int kPassStep[] = {8, 8, 4, 2};
        const int passes = d.Interlace ? 4 : 1;
        bool ok = true;
        for (int pass = 0; pass < passes && ok; ++pass) {
            const int start = d.Interlace ? kPassStart[pass] : 0;
            const int step = d.Interlace ? kPassStep[pass] : 1;
            for (int row = start; row < d.Height; row += step) {
                if (DGifGetLine(gif.get(), line.data(), d.Width) == GIF_ERROR) {
                    ok = false;
                    break;
                }
                const int y = d.Top + row;
                if (y < 0 || y >= height || map == nullptr) continue;
                for (int col = 0; col < d.Width; ++col) {
                    const int x = d.Left + col;
                    const int index = line[col];
                    if (x < 0 || x >= width || index == control.transparent || index >= map->ColorCount) continue;
                    const GifColorType& c = map->Colors[index];
                    unsigned char* p = canvas.data() + (static_cast<std::size_t>(y) * width + x) * 4;
                    p[0] = c.Red;
                    p[1] = c.Green;
                    p[2] = c.Blue;
                    p[3] = 255;
                }
            }
        }
        if (!ok) break;
        out.pixels.insert(out.pixels.end(), canvas.begin(), canvas.end());
        out.delays.push_back(control.delayMs);
        ++out.frameCount;
        previous = control;
        previousBox = box;
        havePrevious = true;
        control = Control{};
    }
    // A damaged frame ends the animation; the frames before it still show.
    if (out.frameCount == 0) return std::nullopt;
    return out;
}

}  // namespace core::render::image::detail
