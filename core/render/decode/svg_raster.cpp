#include "core/render/decode/svg_raster.h"

#include <cairo.h>
#include <librsvg/rsvg.h>

#include <algorithm>
#include <memory>

#include "core/render/decode/decoders.h"
#include "core/render/decode/image_decode.h"
#include "core/render/decode/svg_guard.h"

namespace core::render::image {

namespace {

struct GObjectUnref {
    void operator()(void* object) const { g_object_unref(object); }
};
struct SurfaceDestroy {
    void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct ContextDestroy {
    void operator()(cairo_t* c) const { cairo_destroy(c); }
};

// The document's own size in pixels at 96 dpi; its viewBox when width and height are not absolute.
bool documentSize(RsvgHandle* handle, double& width, double& height) {
    if (rsvg_handle_get_intrinsic_size_in_pixels(handle, &width, &height) && width > 0 && height > 0) return true;
    gboolean hasWidth = FALSE, hasHeight = FALSE, hasViewBox = FALSE;
    RsvgLength w{}, h{};
    RsvgRectangle viewBox{};
    rsvg_handle_get_intrinsic_dimensions(handle, &hasWidth, &w, &hasHeight, &h, &hasViewBox, &viewBox);
    if (!hasViewBox) return false;
    width = viewBox.width;
    height = viewBox.height;
    return width > 0 && height > 0;
}

}  // namespace

std::optional<StaticImageData> rasterizeSvg(std::string_view svg, int width, int height, RowOrder rows) {
    if (svg.empty() || width <= 0 || height <= 0 || !detail::fitsLimit(width, height)) return std::nullopt;
    if (!detail::svgExpansionWithinLimit(svg)) return std::nullopt;

    // No base file: librsvg then loads no external reference (only data: URLs).
    std::unique_ptr<GInputStream, GObjectUnref> stream(
        g_memory_input_stream_new_from_data(svg.data(), static_cast<gssize>(svg.size()), nullptr));
    GError* error = nullptr;
    std::unique_ptr<RsvgHandle, GObjectUnref> handle(
        rsvg_handle_new_from_stream_sync(stream.get(), nullptr, RSVG_HANDLE_FLAGS_NONE, nullptr, &error));
    if (error != nullptr) g_error_free(error);
    if (!handle) return std::nullopt;
    rsvg_handle_set_dpi(handle.get(), 96.0);

    double docWidth = 0, docHeight = 0;
    if (!documentSize(handle.get(), docWidth, docHeight)) return std::nullopt;
    const double scale = std::max(std::min(width / docWidth, height / docHeight), 0.0001);

    std::unique_ptr<cairo_surface_t, SurfaceDestroy> surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height));
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return std::nullopt;
    {
        std::unique_ptr<cairo_t, ContextDestroy> cr(cairo_create(surface.get()));
        const RsvgRectangle viewport{(width - docWidth * scale) / 2, (height - docHeight * scale) / 2, docWidth * scale,
                                     docHeight * scale};
        error = nullptr;
        const gboolean drawn = rsvg_handle_render_document(handle.get(), cr.get(), &viewport, &error);
        if (error != nullptr) g_error_free(error);
        if (!drawn) return std::nullopt;
    }
    cairo_surface_flush(surface.get());

    // Cairo's ARGB32 is premultiplied and native-endian (B, G, R, A in memory here).
    StaticImageData out;
    out.width = width;
    out.height = height;
    out.pixels.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
    const unsigned char* data = cairo_image_surface_get_data(surface.get());
    const int stride = cairo_image_surface_get_stride(surface.get());
    for (int y = 0; y < height; ++y) {
        const auto* src = reinterpret_cast<const std::uint32_t*>(data + static_cast<std::size_t>(y) * stride);
        unsigned char* dst = out.pixels.data() + static_cast<std::size_t>(y) * width * 4;
        for (int x = 0; x < width; ++x, dst += 4) {
            const std::uint32_t p = src[x];
            const unsigned a = p >> 24;
            if (a == 0) {
                dst[0] = dst[1] = dst[2] = dst[3] = 0;
                continue;
            }
            const auto straight = [a](unsigned c) { return static_cast<unsigned char>(std::min(255u, (c * 255 + a / 2) / a)); };
            dst[0] = straight((p >> 16) & 0xff);
            dst[1] = straight((p >> 8) & 0xff);
            dst[2] = straight(p & 0xff);
            dst[3] = static_cast<unsigned char>(a);
        }
    }
    if (rows == RowOrder::Flipped) flipRows(out.pixels.data(), width, height);
    return out;
}

std::optional<StaticImageData> rasterizeSvgFile(const std::filesystem::path& path, int width, int height, RowOrder rows) {
    const std::optional<std::string> text = readImageFile(path);
    if (!text) return std::nullopt;
    return rasterizeSvg(*text, width, height, rows);
}

}  // namespace core::render::image
