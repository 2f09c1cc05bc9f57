#pragma once
// The retained object behind an image or SVG node: which picture (a source string, or inline SVG
// markup under a name), how it is fitted into the node's box, and the GPU texture it is drawn from.
//
// update() runs every frame before painting: it asks the image cache for the picture until it
// arrives and advances a GIF's frame; it returns true when the node must be repainted. draw() then
// draws one textured quad into the thread's current backend, clipped to the box's rounded corners
// and multiplied by the tint (a white icon takes the tint's colour exactly).
//
// An SVG (a file sniffed as one, or inline markup) is rasterised at the size its box is drawn at, in
// framebuffer pixels (svgRasterSize), and again when the box outgrows the raster or shrinks well below
// it; the raster held keeps being drawn until the new one arrives. A PNG, JPEG or WebP file, local
// or downloaded, whose header gives its size is likewise decoded scaled down when drawn at half its
// size or less (rasterDecodeSize), except with a crop rectangle, which is in the picture's own
// pixels. Transforms are left out: they are mostly short animations, and a picture drawn scaled up
// by one is merely softer meanwhile. A picture refused for the image cache's memory budget draws
// nothing, like a failed one, and is asked for again whenever the cache's revision changes.
//
// Textures: a still picture (file or inline SVG) has one texture per window, shared by every
// primitive showing the same decoded picture and reference counted; a GIF has its own, refreshed
// when the frame changes. Shared textures are found by the picture's ownership (its control block,
// which their table keeps allocated), never by its address, which a later picture may reuse. A
// primitive gives its texture up as soon as its source changes, so a node whose new source fails
// keeps nothing of the old picture. A texture is destroyed when its last holder releases it — at
// once when its window's backend is current, otherwise at that backend's next paint or release
// (releaseDeferredTextures).

#include <memory>
#include <optional>

#include "core/render/image_cache.h"
#include <string>
#include <string_view>

#include "core/render/decode/image_data.h"
#include "core/render/render_types.h"
#include "core/render/transform2d.h"

namespace core::render {
class RenderBackend;
struct TextureHandle;
}  // namespace core::render

namespace core::render::image {

enum class ImageFit { Cover = 0, Contain = 1, Stretch = 2 };

// Where a picture lands in its box and which part of it shows (uv 0..1, origin top-left).
struct ImageQuad {
    PixelRect quad;
    float u0 = 0, v0 = 0, u1 = 1, v1 = 1;
};

// contain: the whole picture, as large as fits, centred. cover: the box filled, the picture (or its
// crop rectangle, in picture pixels) cut symmetrically to the box's aspect. stretch: both whole.
ImageQuad fitImage(ImageFit fit, int imageWidth, int imageHeight, const PixelRect& box,
                   const std::optional<PixelRect>& crop = std::nullopt);

// Largest SVG raster side: a square of it stays within kMaxImageBytes.
inline constexpr int kMaxSvgRasterSize = 5792;

// The side of the square raster an SVG needs in `box` (framebuffer pixels) drawn with `fit`, given
// the side of the raster already held (0: none). The square is shown at the box's shorter side
// (contain) or its longer one (cover, stretch); that many pixels, rounded up to a multiple of a
// power-of-two step of at least 8 and at least an eighth of the size (24, 32, ... 64, 80, ... 128,
// 160, ...), and capped at kMaxSvgRasterSize. A raster held serves on while it is at least that
// large and at most one and a half times it, so a box that changes by a pixel now and then does not
// rasterise again each time. 0 for an empty box.
int svgRasterSize(ImageFit fit, const PixelRect& box, int held = 0);

// The size a PNG, JPEG or WebP is decoded at.
struct RasterSize {
    int width = 0;  // 0 x 0: its own size
    int height = 0;
    bool operator==(const RasterSize&) const = default;
};

// The size a pictureWidth x pictureHeight picture is decoded at to be drawn into `box` (framebuffer
// pixels) with `fit`, given the size already held (0 x 0: none). Only a picture drawn at half its
// size or less is scaled down: contain and cover keep its aspect, the longer side rounded up as
// svgRasterSize rounds and the shorter one following; stretch rounds each side on its own. A size
// held serves on under svgRasterSize's rule. 0 x 0 (the picture's own size) when it is drawn at more
// than half its size, when the box is empty and for the picture's own size.
RasterSize rasterDecodeSize(ImageFit fit, int pictureWidth, int pictureHeight, const PixelRect& box, RasterSize held = {});

class ImagePrimitive {
public:
    ImagePrimitive() = default;
    ~ImagePrimitive();  // releases the texture
    ImagePrimitive(const ImagePrimitive&) = delete;  // a texture reference has one owner
    ImagePrimitive& operator=(const ImagePrimitive&) = delete;

    // A source string (path, URL, "bing://daily..."); clears inline markup.
    void setSource(std::string_view source);
    // Inline SVG markup under `name` (the name is part of its identity); clears the source.
    void setSvg(std::string_view name, std::string_view markup);
    void setRowOrder(RowOrder rows);
    void setFit(ImageFit fit) { fit_ = fit; }
    void setCrop(std::optional<PixelRect> crop) { crop_ = crop; }  // cover only
    void setBox(const PixelRect& box) { box_ = box; }              // framebuffer pixels
    void setCornerRadius(float radius) { radius_ = radius; }
    void setTint(const Color& tint) { tint_ = tint; }
    void setOpacity(float opacity);  // clamped to 0..1
    void setTransform(const ShapeTransform& transform) { transform_ = transform; }

    // `now` in seconds (any steady clock). True when a picture arrived or the GIF frame advanced.
    bool update(double now);
    void draw(int framebufferWidth, int framebufferHeight);
    // Gives up the texture (the picture stays held for the next draw).
    void release();

    // A GIF of more than one frame is showing: more frames are due.
    bool playing() const;
    bool hasImage() const { return still_ != nullptr || gif_ != nullptr; }
    int imageWidth() const;
    int imageHeight() const;
    int frameIndex() const { return frame_; }

private:
    bool poll(double now);  // asks the cache while nothing (or an SVG raster of another size) is held
    bool rasterizeInlineSvg();
    RasterSize wantedSize() const;  // the size to hold now (SVG: a square; 0 x 0: a picture's own size)
    bool forgetFailedPath();
    void dropTexture();
    void clearPicture();

    std::string source_;
    std::string svgName_;
    std::string svgMarkup_;
    bool inlineSvg_ = false;
    RowOrder rows_ = RowOrder::TopDown;
    ImageFit fit_ = ImageFit::Cover;
    std::optional<PixelRect> crop_;
    PixelRect box_;
    float radius_ = 0;
    Color tint_{1, 1, 1, 1};
    float opacity_ = 1;
    ShapeTransform transform_;

    // What is held and how far the cache was asked.
    bool changed_ = true;           // source, markup or rows changed since the last update
    ResolvedImage file_;            // resolved file
    bool gifFile_ = false;
    bool svgFile_ = false;
    int pictureWidth_ = 0;          // a PNG, JPEG or WebP's own size, from its header
    int pictureHeight_ = 0;
    RasterSize rasterSize_;         // the decode (or SVG raster) size last asked for
    RasterSize heldSize_;           // the decode size still_ was asked at
    bool decodeLoading_ = false;    // a decode is in flight: ask every frame
    bool overBudget_ = false;       // the last request was refused for the memory budget
    std::uint64_t seenRevision_ = 0;
    std::shared_ptr<const StaticImageData> still_;
    std::shared_ptr<const GifFrameData> gif_;
    int frame_ = 0;
    double nextFrameAt_ = 0;

    // The texture: shared (still pictures, keyed by the picture it shows) or own (GIF).
    RenderBackend* owner_ = nullptr;
    TextureHandle* texture_ = nullptr;
    std::weak_ptr<const StaticImageData> sharedPicture_;  // what the shared texture shows
    bool sharedTexture_ = false;
    bool textureStale_ = false;
};

// Destroys the textures released while `backend` was not current. Called with it current.
void releaseDeferredTextures(RenderBackend& backend);

// Shared still-picture textures alive on a backend (for tests).
int sharedImageTextures(const RenderBackend& backend);

}  // namespace core::render::image
