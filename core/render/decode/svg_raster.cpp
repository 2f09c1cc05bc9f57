/*
 * Rasterises SVG through librsvg and cairo, both reached through function pointers bound once per
 * process from a library opened at run time. rasterizeSvg rejects bad sizes and documents that
 * fail the <use> expansion check before the library loads. It then parses the markup from a memory
 * stream, finds the document's size, and renders it scaled and centred into a cairo ARGB32
 * surface. That surface is converted to straight RGBA and flipped if asked. svgRendererProblem
 * binds a given library name anew only to report its error.
 */
#include "core/render/decode/svg_raster.h"

#include <cairo.h>
#include <librsvg/rsvg.h>

#include <algorithm>
#include <memory>

#include "core/render/decode/decoders.h"
#include "core/render/decode/image_decode.h"
#include "core/render/decode/svg_guard.h"
#include "core/util/opened_libraries.h"
#include "core/util/shared_library.h"

namespace core::render::image {

namespace detail {

// Every function of librsvg, cairo, GIO and GObject this file calls. The headers give the
// prototypes; the library is opened at run time, so `plexo` needs none of them to start.
struct SvgRenderer {
    decltype(&g_memory_input_stream_new_from_data) memoryInputStreamNewFromData = nullptr;
    decltype(&g_object_unref) objectUnref = nullptr;
    decltype(&g_error_free) errorFree = nullptr;
    decltype(&rsvg_handle_new_from_stream_sync) handleNewFromStreamSync = nullptr;
    decltype(&rsvg_handle_set_dpi) handleSetDpi = nullptr;
    decltype(&rsvg_handle_get_intrinsic_size_in_pixels) handleGetIntrinsicSizeInPixels = nullptr;
    decltype(&rsvg_handle_get_intrinsic_dimensions) handleGetIntrinsicDimensions = nullptr;
    decltype(&rsvg_handle_render_document) handleRenderDocument = nullptr;
    decltype(&cairo_image_surface_create) imageSurfaceCreate = nullptr;
    decltype(&cairo_surface_status) surfaceStatus = nullptr;
    decltype(&cairo_surface_flush) surfaceFlush = nullptr;
    decltype(&cairo_surface_destroy) surfaceDestroy = nullptr;
    decltype(&cairo_image_surface_get_data) imageSurfaceGetData = nullptr;
    decltype(&cairo_image_surface_get_stride) imageSurfaceGetStride = nullptr;
    decltype(&cairo_create) create = nullptr;
    decltype(&cairo_destroy) destroy = nullptr;
};

}  // namespace detail

namespace {

using detail::SvgRenderer;

// Binds every function; symbols of librsvg's own dependencies (cairo, GIO, GObject, GLib) are found
// through its handle.
bool bindRenderer(core::util::SharedLibrary& library, SvgRenderer& api) {
    using core::util::bindSymbol;
    // The && chain stops at the first symbol that fails to bind and returns false.
    return bindSymbol(library, api.memoryInputStreamNewFromData, "g_memory_input_stream_new_from_data") &&
           bindSymbol(library, api.objectUnref, "g_object_unref") &&
           bindSymbol(library, api.errorFree, "g_error_free") &&
           bindSymbol(library, api.handleNewFromStreamSync, "rsvg_handle_new_from_stream_sync") &&
           bindSymbol(library, api.handleSetDpi, "rsvg_handle_set_dpi") &&
           bindSymbol(library, api.handleGetIntrinsicSizeInPixels, "rsvg_handle_get_intrinsic_size_in_pixels") &&
           bindSymbol(library, api.handleGetIntrinsicDimensions, "rsvg_handle_get_intrinsic_dimensions") &&
           bindSymbol(library, api.handleRenderDocument, "rsvg_handle_render_document") &&
           bindSymbol(library, api.imageSurfaceCreate, "cairo_image_surface_create") &&
           bindSymbol(library, api.surfaceStatus, "cairo_surface_status") &&
           bindSymbol(library, api.surfaceFlush, "cairo_surface_flush") &&
           bindSymbol(library, api.surfaceDestroy, "cairo_surface_destroy") &&
           bindSymbol(library, api.imageSurfaceGetData, "cairo_image_surface_get_data") &&
           bindSymbol(library, api.imageSurfaceGetStride, "cairo_image_surface_get_stride") &&
           bindSymbol(library, api.create, "cairo_create") &&
           bindSymbol(library, api.destroy, "cairo_destroy");
}

// Binds afresh on every call and keeps nothing, so svgRendererProblem can try another library name
// without disturbing svgRenderer's binding.
core::util::BoundLibrary<SvgRenderer> loadSvgRenderer(const char* soname) {
    return core::util::bindLibrary<SvgRenderer>(soname, bindRenderer);
}

// Loaded by the first rasterisation of the process (thread-safe); null for good when the library or
// one of its functions is missing, and every SVG then draws nothing.
const SvgRenderer* svgRenderer() {
    // The function-local static initialises once even when first calls race; the binding is never
    // destroyed, so the returned pointer stays valid for the rest of the process.
    static const auto& renderer = *new core::util::BoundLibrary<SvgRenderer>(loadSvgRenderer(core::util::kSvgLibrary));
    return renderer.api.get();
}

// The document's own size in pixels at 96 dpi; its viewBox when width and height are not absolute.
bool documentSize(const SvgRenderer& api, RsvgHandle* handle, double& width, double& height) {
    // Example: a document with no absolute width and height but viewBox 0 0 24 24 falls through to
    // the viewBox and is sized 24 x 24.
    if (api.handleGetIntrinsicSizeInPixels(handle, &width, &height) && width > 0 && height > 0) return true;
    gboolean hasWidth = FALSE, hasHeight = FALSE, hasViewBox = FALSE;
    RsvgLength w{}, h{};
    RsvgRectangle viewBox{};
    api.handleGetIntrinsicDimensions(handle, &hasWidth, &w, &hasHeight, &h, &hasViewBox, &viewBox);
    if (!hasViewBox) return false;
    width = viewBox.width;
    height = viewBox.height;
    return width > 0 && height > 0;
}

}  // namespace

std::string detail::svgRendererProblem(const char* soname) { return loadSvgRenderer(soname).error; }

std::optional<StaticImageData> rasterizeSvg(std::string_view svg, int width, int height, RowOrder rows) {
    // An empty document and non-positive or oversized outputs are rejected before the guard or the
    // library is touched.
    if (svg.empty() || width <= 0 || height <= 0 || !detail::fitsLimit(width, height)) return std::nullopt;
    if (!detail::svgExpansionWithinLimit(svg)) return std::nullopt;
    const SvgRenderer* renderer = svgRenderer();
    if (renderer == nullptr) return std::nullopt;
    const SvgRenderer& api = *renderer;

    // One unref serves both stream and handle; as unique_ptrs they are released in reverse order,
    // the handle before the stream it was read from.
    const auto unref = [&api](void* object) { api.objectUnref(object); };
    // No base file: librsvg then loads no external reference (only data: URLs).
    std::unique_ptr<GInputStream, decltype(unref)> stream(
        api.memoryInputStreamNewFromData(svg.data(), static_cast<gssize>(svg.size()), nullptr), unref);
    GError* error = nullptr;
    std::unique_ptr<RsvgHandle, decltype(unref)> handle(
        api.handleNewFromStreamSync(stream.get(), nullptr, RSVG_HANDLE_FLAGS_NONE, nullptr, &error), unref);
    if (error != nullptr) api.errorFree(error);
    if (!handle) return std::nullopt;
    // At 96 dpi a physical length such as 1in counts as 96 pixels.
    api.handleSetDpi(handle.get(), 96.0);

    double docWidth = 0, docHeight = 0;
    if (!documentSize(api, handle.get(), docWidth, docHeight)) return std::nullopt;
    // Fits inside the target with the aspect ratio kept: for 64 x 32 and a 24 x 24 document the
    // scale is min(2.67, 1.33) = 1.33; the 0.0001 floor keeps the viewport from collapsing to
    // zero.
    const double scale = std::max(std::min(width / docWidth, height / docHeight), 0.0001);

    const auto destroySurface = [&api](cairo_surface_t* s) { api.surfaceDestroy(s); };
    std::unique_ptr<cairo_surface_t, decltype(destroySurface)> surface(api.imageSurfaceCreate(CAIRO_FORMAT_ARGB32, width, height),
                                                                       destroySurface);
    // cairo returns an error surface rather than null on failure, so its status is what must be
    // checked.
    if (api.surfaceStatus(surface.get()) != CAIRO_STATUS_SUCCESS) return std::nullopt;
    {
        // The context is destroyed at the end of this block, before the surface is flushed and its
        // pixels are read.
        const auto destroyContext = [&api](cairo_t* c) { api.destroy(c); };
        std::unique_ptr<cairo_t, decltype(destroyContext)> cr(api.create(surface.get()), destroyContext);
        // Continuing the example, the 32 x 32 viewport sits at (16, 0), which leaves 16-pixel
        // transparent bands on the left and right.
        const RsvgRectangle viewport{(width - docWidth * scale) / 2, (height - docHeight * scale) / 2, docWidth * scale,
                                     docHeight * scale};
        error = nullptr;
        const gboolean drawn = api.handleRenderDocument(handle.get(), cr.get(), &viewport, &error);
        if (error != nullptr) api.errorFree(error);
        if (!drawn) return std::nullopt;
    }
    api.surfaceFlush(surface.get());

    // Cairo's ARGB32 is premultiplied and native-endian (B, G, R, A in memory here).
    StaticImageData out;
    out.width = width;
    out.height = height;
    out.pixels.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
    const unsigned char* data = api.imageSurfaceGetData(surface.get());
    // Rows are addressed by stride, which can be larger than width x 4.
    const int stride = api.imageSurfaceGetStride(surface.get());
    for (int y = 0; y < height; ++y) {
        const auto* src = reinterpret_cast<const std::uint32_t*>(data + static_cast<std::size_t>(y) * stride);
        unsigned char* dst = out.pixels.data() + static_cast<std::size_t>(y) * width * 4;
        for (int x = 0; x < width; ++x, dst += 4) {
            // Read as a native-endian word, alpha is the top byte and red, green and blue follow
            // downwards, whatever the byte order in memory.
            const std::uint32_t p = src[x];
            const unsigned a = p >> 24;
            // Fully transparent pixels become all zero, which also keeps the division below from
            // seeing a = 0.
            if (a == 0) {
                dst[0] = dst[1] = dst[2] = dst[3] = 0;
                continue;
            }
            // Undoes premultiplication with rounding: a = 128 and c = 64 give (16320 + 64) / 128 =
            // 128; the cap at 255 covers components above alpha.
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
