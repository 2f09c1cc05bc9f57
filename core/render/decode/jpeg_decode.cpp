// JPEG through libjpeg-turbo. Errors leave through longjmp, so everything owning memory lives in a
// heap state created before setjmp and is released by the caller's frame.
#include <csetjmp>
#include <cstdio>
#include <memory>

#include <jpeglib.h>

#include "core/render/decode/decoders.h"

namespace core::render::image::detail {

namespace {

// Progressive files can ask for thousands of scans over the same data; no real picture needs more.
constexpr int kMaxScans = 1000;
// Beyond this the decoder's working memory (whole-image coefficient buffers of progressive files)
// fails instead of growing; there is no backing store.
constexpr long kMaxWorkingMemory = 256L * 1024 * 1024;

struct JpegState {
    jpeg_decompress_struct info{};
    jpeg_error_mgr errors{};
    jpeg_progress_mgr progress{};
    std::jmp_buf jump{};
    bool created = false;
    StaticImageData out;

    ~JpegState() {
        if (created) jpeg_destroy_decompress(&info);
    }
};

JpegState& stateOf(j_common_ptr info) { return *static_cast<JpegState*>(info->client_data); }

[[noreturn]] void onError(j_common_ptr info) { std::longjmp(stateOf(info).jump, 1); }
void onMessage(j_common_ptr, int) {}  // corrupt-data warnings: the decode goes on, nothing is printed
void onProgress(j_common_ptr info) {
    if (info->is_decompressor && reinterpret_cast<j_decompress_ptr>(info)->input_scan_number > kMaxScans) {
        std::longjmp(stateOf(info).jump, 1);
    }
}

// Smallest eighth-scale (1/8 .. 8/8) that keeps both sides at least the minimum.
unsigned scaleNumerator(unsigned width, unsigned height, int minWidth, int minHeight) {
    if (minWidth <= 0 && minHeight <= 0) return 8;
    for (unsigned m = 1; m < 8; ++m) {
        const std::uint64_t w = (static_cast<std::uint64_t>(width) * m + 7) / 8;
        const std::uint64_t h = (static_cast<std::uint64_t>(height) * m + 7) / 8;
        if (w >= static_cast<std::uint64_t>(std::max(minWidth, 0)) && h >= static_cast<std::uint64_t>(std::max(minHeight, 0))) {
            return m;
        }
    }
    return 8;
}

}  // namespace

std::optional<StaticImageData> decodeJpeg(std::string_view bytes, int minWidth, int minHeight) {
    if (bytes.empty()) return std::nullopt;
    auto state = std::make_unique<JpegState>();
    JpegState* s = state.get();
    s->info.err = jpeg_std_error(&s->errors);
    s->errors.error_exit = onError;
    s->errors.emit_message = onMessage;
    s->info.client_data = s;
    if (setjmp(s->jump) != 0) return std::nullopt;  // `state` releases the decoder and the pixels

    jpeg_create_decompress(&s->info);
    s->created = true;
    s->info.mem->max_memory_to_use = kMaxWorkingMemory;
    s->progress.progress_monitor = onProgress;
    s->info.progress = &s->progress;
    jpeg_mem_src(&s->info, reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<unsigned long>(bytes.size()));
    if (jpeg_read_header(&s->info, TRUE) != JPEG_HEADER_OK) return std::nullopt;

    const bool cmyk = s->info.jpeg_color_space == JCS_CMYK || s->info.jpeg_color_space == JCS_YCCK;
    s->info.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_RGBA;
    s->info.scale_num = scaleNumerator(s->info.image_width, s->info.image_height, minWidth, minHeight);
    s->info.scale_denom = 8;
    jpeg_calc_output_dimensions(&s->info);
    // The SOF's size, as scaled: checked before the pixel buffer exists.
    if (!fitsLimit(s->info.output_width, s->info.output_height)) return std::nullopt;

    jpeg_start_decompress(&s->info);
    StaticImageData& out = s->out;
    out.width = static_cast<int>(s->info.output_width);
    out.height = static_cast<int>(s->info.output_height);
    const std::size_t stride = static_cast<std::size_t>(out.width) * 4;
    out.pixels.assign(stride * static_cast<std::size_t>(out.height), 0);
    while (s->info.output_scanline < s->info.output_height) {
        JSAMPROW row = out.pixels.data() + stride * s->info.output_scanline;
        if (jpeg_read_scanlines(&s->info, &row, 1) != 1) return std::nullopt;
    }
    jpeg_finish_decompress(&s->info);

    if (cmyk) {
        // Photoshop-style CMYK files store the channels inverted, which is what the decoder leaves.
        const bool inverted = s->info.saw_Adobe_marker;
        for (std::size_t i = 0; i < out.pixels.size(); i += 4) {
            unsigned c = out.pixels[i], m = out.pixels[i + 1], y = out.pixels[i + 2], k = out.pixels[i + 3];
            if (!inverted) c = 255 - c, m = 255 - m, y = 255 - y, k = 255 - k;
            out.pixels[i] = static_cast<unsigned char>((c * k + 127) / 255);
            out.pixels[i + 1] = static_cast<unsigned char>((m * k + 127) / 255);
            out.pixels[i + 2] = static_cast<unsigned char>((y * k + 127) / 255);
            out.pixels[i + 3] = 255;
        }
    }
    return std::move(state->out);
}

}  // namespace core::render::image::detail
