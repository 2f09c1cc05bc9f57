/*
 * Fits decoded pictures into boxes, picks the sizes that SVGs are rasterised at and that large
 * pictures are scaled down to, and drives an ImagePrimitive from its source to a drawn texture.
 * update() runs each frame. A changed source clears the held picture first. poll() then resolves
 * the source to a file, probes its format and size, and asks the image cache for a GIF, an SVG
 * raster or a still picture, asking again only while a decode runs or after imageCacheRevision()
 * changed. draw() uploads the pixels: a still picture shares one reference-counted texture per
 * backend and picture, while a GIF keeps a private texture that is updated as its frame advances.
 * Textures released while another backend is current wait in a list until
 * releaseDeferredTextures() runs for their backend.
 */
#include "core/render/image_primitive.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <vector>

#include "core/render/current_backend.h"
#include "core/render/decode/image_decode.h"
#include "core/render/image_cache.h"
#include "core/render/render_backend.h"
#include "core/util/path_utf8.h"

namespace core::render::image {

namespace {

// Shared textures of still pictures, per backend and decoded picture. The picture is compared by
// ownership: the weak reference keeps its control block allocated while the texture lives, so a
// picture decoded later into the freed memory of an earlier one is never taken for it. UI thread only.
struct SharedTexture {
    TextureHandle* texture = nullptr;
    // The number of primitives drawing this texture; dropTexture destroys the texture and erases
    // the entry when it reaches zero.
    int references = 0;
};
struct SharedKey {
    const RenderBackend* backend = nullptr;
    std::weak_ptr<const StaticImageData> picture;
};
struct SharedKeyLess {
    bool operator()(const SharedKey& a, const SharedKey& b) const {
        if (a.backend != b.backend) return std::less<const RenderBackend*>()(a.backend, b.backend);
        // owner_before compares control blocks, so a key keeps its place in the map after its
        // picture expires, and the map's ordering stays valid.
        return a.picture.owner_before(b.picture);
    }
};
using SharedTextureTable = std::map<SharedKey, SharedTexture, SharedKeyLess>;
SharedTextureTable& sharedTextures() {
    // Allocated and never deleted, so no destructor runs at exit, and primitives destroyed late
    // still find the table.
    static auto* table = new SharedTextureTable;
    return *table;
}

bool samePicture(const std::weak_ptr<const StaticImageData>& a, const std::shared_ptr<const StaticImageData>& b) {
    // True only for the same control block, even when `a` has already expired.
    return !a.owner_before(b) && !b.owner_before(a);
}

// Textures released while their backend was not current, destroyed at its next paint or release.
std::vector<std::pair<RenderBackend*, TextureHandle*>>& deferredTextures() {
    static auto* list = new std::vector<std::pair<RenderBackend*, TextureHandle*>>;
    return *list;
}

// A texture can be destroyed only through its own backend while that backend is current; otherwise
// it is queued for releaseDeferredTextures. Null is ignored.
void destroyTexture(RenderBackend* owner, TextureHandle* texture) {
    if (texture == nullptr) return;
    if (currentBackend() == owner) {
        owner->destroyTexture(texture);
    } else {
        deferredTextures().emplace_back(owner, texture);
    }
}

// The frame's delay in milliseconds: 100 when the GIF gives no delays, never below 10 (a stored 0
// plays at 10 ms), and the index is clamped to the delays given.
int delayAt(const GifFrameData& gif, int index) {
    if (gif.delays.empty()) return 100;
    return std::max(10, gif.delays[static_cast<std::size_t>(std::clamp(index, 0, static_cast<int>(gif.delays.size()) - 1))]);
}

}  // namespace

// Stretch maps the whole texture onto the box. Contain shrinks and centres the quad to the
// picture's aspect: 200x100 in a 100x100 box gives a quad 100 wide, 50 high, 25 below the box's
// top. Cover keeps the quad equal to the box and trims the texture coordinates instead.
ImageQuad fitImage(ImageFit fit, int imageWidth, int imageHeight, const PixelRect& box, const std::optional<PixelRect>& crop) {
    ImageQuad q;
    q.quad = box;
    // The negated comparisons also reject NaN box sides; a degenerate input draws the box with its
    // default texture coordinates.
    if (imageWidth <= 0 || imageHeight <= 0 || !(box.w > 0) || !(box.h > 0)) return q;
    const float w = static_cast<float>(imageWidth), h = static_cast<float>(imageHeight);
    const float boxAspect = box.w / box.h;
    switch (fit) {
        case ImageFit::Stretch:
            return q;
        case ImageFit::Contain: {
            const float aspect = w / h;
            if (aspect > boxAspect) {
                const float height = box.w / aspect;
                q.quad = {box.x, box.y + (box.h - height) / 2, box.w, height};
            } else if (aspect < boxAspect) {
                const float width = box.h * aspect;
                q.quad = {box.x + (box.w - width) / 2, box.y, width, box.h};
            }
            return q;
        }
        case ImageFit::Cover: {
            // The crop is given in pixels of the decoded picture and turned into texture
            // coordinates, each clamped to 0..1.
            if (crop && crop->w > 0 && crop->h > 0) {
                q.u0 = std::clamp(crop->x / w, 0.0f, 1.0f);
                q.v0 = std::clamp(crop->y / h, 0.0f, 1.0f);
                q.u1 = std::clamp((crop->x + crop->w) / w, 0.0f, 1.0f);
                q.v1 = std::clamp((crop->y + crop->h) / h, 0.0f, 1.0f);
            }
            const float windowW = (q.u1 - q.u0) * w, windowH = (q.v1 - q.v0) * h;
            // A crop lying wholly outside the picture clamps to an empty window, which is returned
            // as it is.
            if (!(windowW > 0) || !(windowH > 0)) return q;
            const float windowAspect = windowW / windowH;
            // Example: a whole 200x100 picture (window aspect 2) into a 100x100 box (aspect 1)
            // keeps 0.5 of the width around 0.5, so u runs from 0.25 to 0.75.
            if (windowAspect > boxAspect) {  // too wide: narrow it symmetrically
                const float keep = (q.u1 - q.u0) * boxAspect / windowAspect;
                const float mid = (q.u0 + q.u1) / 2;
                q.u0 = mid - keep / 2;
                q.u1 = mid + keep / 2;
            } else if (windowAspect < boxAspect) {  // too tall: shorten it symmetrically
                const float keep = (q.v1 - q.v0) * windowAspect / boxAspect;
                const float mid = (q.v0 + q.v1) / 2;
                q.v0 = mid - keep / 2;
                q.v1 = mid + keep / 2;
            }
            return q;
        }
    }
    // Reached only for a value outside the enum; it draws the box unchanged.
    return q;
}

namespace {

// `side` pixels rounded up to svgRasterSize's steps; 0 when there is nothing to draw.
int roundedRasterSide(float side) {
    // Boxes come from logical sizes times a scale, so 24 may arrive as 24.000002.
    const int needed = static_cast<int>(std::min(std::ceil(side - 0.001f), static_cast<float>(kMaxSvgRasterSize)));
    if (needed <= 0) return 0;
    // The step starts at 8 and doubles while a side needs more than eight steps. For example 24
    // stays 24, 100 rounds up to 112 in steps of 16, and 300 rounds up to 320 in steps of 64.
    int step = 8;
    while (step * 8 < needed) step *= 2;
    return std::min((needed + step - 1) / step * step, kMaxSvgRasterSize);
}

// The side held, when it serves for `wanted`; otherwise `wanted`.
int keptSide(int held, int wanted) { return held >= wanted && held * 2 <= wanted * 3 ? held : wanted; }

}  // namespace

// Contain rasterises at the box's shorter side, every other fit at its longer side. A held raster
// is kept while it is at least the wanted side and at most 1.5 times it: with 64 held, wanted 48
// keeps 64 (128 <= 144), while wanted 40 asks for 40.
int svgRasterSize(ImageFit fit, const PixelRect& box, int held) {
    if (!(box.w > 0) || !(box.h > 0)) return 0;
    const int wanted = roundedRasterSide(fit == ImageFit::Contain ? std::min(box.w, box.h) : std::max(box.w, box.h));
    return wanted > 0 ? keptSide(held, wanted) : 0;
}

// Returns 0 x 0, meaning decode the whole picture, unless the picture is drawn at half its size or
// less. Example: 2000x1000 contained in a 300x300 box has scale 0.15; the long side 300 rounds to
// 320, and the short side is ceil(320*1000/2000) = 160, so the result is 320x160.
RasterSize rasterDecodeSize(ImageFit fit, int pictureWidth, int pictureHeight, const PixelRect& box, RasterSize held) {
    if (pictureWidth <= 0 || pictureHeight <= 0 || !(box.w > 0) || !(box.h > 0)) return {};
    const float sx = box.w / static_cast<float>(pictureWidth), sy = box.h / static_cast<float>(pictureHeight);
    RasterSize out;
    if (fit == ImageFit::Stretch) {
        if (std::max(sx, sy) > 0.5f) return {};
        out = {keptSide(held.width, roundedRasterSide(box.w)), keptSide(held.height, roundedRasterSide(box.h))};
    } else {
        const float scale = fit == ImageFit::Contain ? std::min(sx, sy) : std::max(sx, sy);
        if (scale > 0.5f) return {};
        const bool wide = pictureWidth >= pictureHeight;
        const int longSide = wide ? pictureWidth : pictureHeight, shortSide = wide ? pictureHeight : pictureWidth;
        const int side = keptSide(wide ? held.width : held.height, roundedRasterSide(scale * static_cast<float>(longSide)));
        // The 0.001 absorbs rounding noise before the ceiling, and a very thin picture still gets
        // at least one pixel.
        const int other = std::max(1, static_cast<int>(std::ceil(static_cast<double>(side) * shortSide / longSide - 0.001)));
        out = wide ? RasterSize{side, other} : RasterSize{other, side};
    }
    // A size that is not smaller than the picture on both axes gains nothing, so the picture is
    // decoded whole.
    if (out.width <= 0 || out.height <= 0 || out.width >= pictureWidth || out.height >= pictureHeight) return {};
    return out;
}

ImagePrimitive::~ImagePrimitive() { dropTexture(); }

void ImagePrimitive::setSource(std::string_view source) {
    // An inline SVG always counts as a change, because source_ is cleared while one is shown.
    if (!inlineSvg_ && source == source_) return;
    inlineSvg_ = false;
    svgName_.clear();
    svgMarkup_.clear();
    source_.assign(source);
    // The next update() clears the picture and asks for the new one.
    changed_ = true;
}

void ImagePrimitive::setSvg(std::string_view name, std::string_view markup) {
    if (inlineSvg_ && name == svgName_ && markup == svgMarkup_) return;
    inlineSvg_ = true;
    source_.clear();
    svgName_.assign(name);
    svgMarkup_.assign(markup);
    changed_ = true;
}

void ImagePrimitive::setRowOrder(RowOrder rows) {
    if (rows == rows_) return;
    rows_ = rows;
    changed_ = true;
}

void ImagePrimitive::setOpacity(float opacity) { opacity_ = std::clamp(opacity, 0.0f, 1.0f); }

// Resets every piece of picture state, so that poll() resolves and probes the source from scratch.
void ImagePrimitive::clearPicture() {
    dropTexture();  // nothing of the old picture may be drawn for the new source
    still_.reset();
    gif_.reset();
    file_ = {};
    gifFile_ = false;
    svgFile_ = false;
    pictureWidth_ = pictureHeight_ = 0;
    rasterSize_ = heldSize_ = {};
    decodeLoading_ = false;
    overBudget_ = false;
    frame_ = 0;
    textureStale_ = true;
}

// Returns whether something drawn changed. `had` makes the first update after a change report true
// when an old picture was dropped, even if the new one is not there yet.
bool ImagePrimitive::update(double now) {
    if (changed_) {
        const bool had = hasImage();
        clearPicture();
        changed_ = false;
        if (inlineSvg_) return rasterizeInlineSvg() || had;
        if (source_.empty()) return had;
        // Lets poll() pass its revision gate on this call.
        decodeLoading_ = true;  // ask at once, whatever the revision
        return poll(now) || had;
    }
    if (inlineSvg_) return rasterizeInlineSvg();

    if (gif_) {
        if (gif_->frameCount <= 1 || now < nextFrameAt_) return false;
        // Catch up, but never more than one full cycle per call.
        for (int step = 0; step < gif_->frameCount && now >= nextFrameAt_; ++step) {
            frame_ = (frame_ + 1) % gif_->frameCount;
            nextFrameAt_ += delayAt(*gif_, frame_) / 1000.0;
        }
        if (now >= nextFrameAt_) nextFrameAt_ = now + delayAt(*gif_, frame_) / 1000.0;
        textureStale_ = true;
        return true;
    }
    if (svgFile_ || pictureWidth_ > 0) {  // also after a failure forgot the file: poll resolves it again
        // A box that changed size can change the wanted raster; the new size is requested at once.
        if (const RasterSize wanted = wantedSize(); wanted != rasterSize_) {
            rasterSize_ = wanted;
            decodeLoading_ = true;  // ask at once for the new size
        }
        if (svgFile_ && rasterSize_.width == 0) return false;  // an empty box: nothing to rasterise into
        // The picture held already has the wanted size, so nothing is asked.
        if (still_ && heldSize_ == rasterSize_) return false;
        return poll(now);
    }
    // No width is known yet (the file is unresolved, or the probe gave none): once any picture is
    // held, nothing more is asked.
    if (still_) return false;
    return poll(now);
}

RasterSize ImagePrimitive::wantedSize() const {
    if (svgFile_ || inlineSvg_) {
        const int side = svgRasterSize(fit_, box_, still_ ? still_->width : 0);
        return {side, side};
    }
    // A crop is read in the decoded picture's pixels by fitImage, so a cropped picture is always
    // decoded whole, and so is one whose size is unknown.
    if (pictureWidth_ <= 0 || crop_) return {};
    // What is held: nothing, the whole picture, or a scaled-down decode.
    const RasterSize held = !still_ ? RasterSize{} : heldSize_ == RasterSize{} ? RasterSize{pictureWidth_, pictureHeight_} : heldSize_;
    return rasterDecodeSize(fit_, pictureWidth_, pictureHeight_, box_, held);
}

// Rasterises on the calling thread, so a result, or its failure, is known at once.
bool ImagePrimitive::rasterizeInlineSvg() {
    const RasterSize wanted = wantedSize();
    // Each size is tried once: markup that does not rasterise is not parsed again every frame. One
    // refused for the budget is tried again when the cache changed.
    const bool retry = overBudget_ && imageCacheRevision() != seenRevision_;
    if (wanted == rasterSize_ && !retry) return false;
    rasterSize_ = wanted;
    overBudget_ = false;
    // An empty box or a raster already of this width needs no call. rasterSize_ has been recorded
    // first, so this size is not tried again.
    if (wanted.width == 0 || (still_ && still_->width == wanted.width)) return false;
    seenRevision_ = imageCacheRevision();
    ImageResult<StaticImageData> r = getSvgStringImage(svgName_, svgMarkup_, wanted.width, rows_);
    overBudget_ = r.overBudget;
    if (!r.image) return false;
    still_ = std::move(r.image);
    textureStale_ = true;
    return true;
}

bool ImagePrimitive::poll(double now) {
    // Waiting: a running decode is asked every frame (that keeps it wanted); anything else only
    // when the cache changed.
    const std::uint64_t revision = imageCacheRevision();
    // Neither a decode in flight nor a cache change: asking again would return the same answer.
    if (!decodeLoading_ && revision == seenRevision_) return false;
    seenRevision_ = revision;
    // An empty path means the source is unresolved or its file was forgotten after a failure.
    if (file_.path.empty()) {
        ResolvedImage resolved = resolveImageSource(source_);
        if (resolved.path.empty()) {
            decodeLoading_ = false;  // a download: its completion changes the revision
            return false;
        }
        file_ = std::move(resolved);
        // The probe chooses the path below (GIF, SVG raster or still picture) and gives the
        // picture size that wantedSize needs.
        const ImageFileInfo info = probeImageFile(core::util::pathFromUtf8(file_.path));
        gifFile_ = info.format == ImageFormat::Gif;
        svgFile_ = info.format == ImageFormat::Svg;
        pictureWidth_ = info.width;
        pictureHeight_ = info.height;
        rasterSize_ = wantedSize();
    }
    if (gifFile_) {
        ImageResult<GifFrameData> r = getGifImage(file_, rows_);
        decodeLoading_ = r.loading;
        overBudget_ = r.overBudget;
        // A null picture is still loading, refused for the budget or failed; forgetFailedPath
        // tells these apart and always returns false.
        if (!r.image) return forgetFailedPath();
        gif_ = std::move(r.image);
        frame_ = 0;
        // A newly collected GIF restarts at its first frame.
        nextFrameAt_ = now + delayAt(*gif_, 0) / 1000.0;
    } else {
        if (svgFile_ && rasterSize_.width == 0) {  // nothing to draw into yet: update() asks once the box has a size
            decodeLoading_ = false;
            return false;
        }
        ImageResult<StaticImageData> r = svgFile_ ? getSvgFileImage(file_, rasterSize_.width, rows_)
                                                  : getStaticImageFile(file_, rows_, rasterSize_.width, rasterSize_.height);
        decodeLoading_ = r.loading;
        overBudget_ = r.overBudget;
        if (!r.image) return forgetFailedPath();
        still_ = std::move(r.image);
        // Records the size asked for, so that update() can tell when the box wants another.
        heldSize_ = rasterSize_;
    }
    decodeLoading_ = false;
    textureStale_ = true;
    return true;
}

bool ImagePrimitive::forgetFailedPath() {
    // After a failure the source is resolved again once the caches change; at once when its file is
    // gone (the download folder is shared with other processes, which may clear it), which
    // downloads it anew. A refusal for the budget keeps the file and asks again when the caches
    // change.
    if (decodeLoading_ || overBudget_) return false;
    std::error_code ec;
    // With an error code, is_regular_file returns false instead of throwing, so a path that cannot
    // be checked also counts as gone and is resolved again at once.
    decodeLoading_ = !std::filesystem::is_regular_file(core::util::pathFromUtf8(file_.path), ec);
    file_ = {};
    return false;
}

bool ImagePrimitive::playing() const { return gif_ != nullptr && gif_->frameCount > 1; }

int ImagePrimitive::imageWidth() const { return still_ ? still_->width : gif_ ? gif_->width : 0; }
int ImagePrimitive::imageHeight() const { return still_ ? still_->height : gif_ ? gif_->height : 0; }

// A shared texture is found by its owner and the weak reference kept when it was taken, so it is
// found even after still_ holds another picture.
void ImagePrimitive::dropTexture() {
    if (texture_ == nullptr) return;
    if (sharedTexture_) {
        auto& table = sharedTextures();
        auto it = table.find({owner_, sharedPicture_});
        if (it != table.end() && --it->second.references <= 0) {
            destroyTexture(owner_, it->second.texture);
            table.erase(it);
        }
    } else {
        // A GIF's texture belongs to this primitive alone.
        destroyTexture(owner_, texture_);
    }
    texture_ = nullptr;
    sharedPicture_.reset();
    sharedTexture_ = false;
    owner_ = nullptr;
}

// Keeps the picture; the next draw creates a texture on whichever backend is then current.
void ImagePrimitive::release() {
    dropTexture();
    textureStale_ = true;
}

void ImagePrimitive::draw(int framebufferWidth, int framebufferHeight) {
    RenderBackend* backend = currentBackend();
    if (!(box_.w > 0) || !(box_.h > 0) || opacity_ <= 0.001f || backend == nullptr) return;
    // A texture can be used only by the backend that made it; this one is dropped, and its
    // destruction is deferred because its owner is not current.
    if (owner_ != nullptr && owner_ != backend) dropTexture();

    const unsigned char* pixels = nullptr;
    int width = 0, height = 0;
    if (gif_) {
        pixels = gif_->frame(frame_);
        width = gif_->width;
        height = gif_->height;
    } else if (still_) {
        pixels = still_->pixels.data();
        width = still_->width;
        height = still_->height;
    }
    // Nothing is decoded yet, or it failed: any old texture goes, and nothing is drawn.
    if (pixels == nullptr) {
        dropTexture();
        return;
    }

    if (still_) {
        // A shared texture is taken anew only when the picture has changed; otherwise the one held
        // keeps being drawn.
        if (!sharedTexture_ || !samePicture(sharedPicture_, still_)) {
            dropTexture();
            const SharedKey key{backend, still_};
            // operator[] inserts an entry with no texture and no references when this backend has
            // not yet drawn this picture.
            SharedTexture& shared = sharedTextures()[key];
            if (shared.texture == nullptr) shared.texture = backend->createTexture(pixels, width, height);
            if (shared.texture == nullptr) {
                // The empty entry is removed, so a later draw tries to create the texture again.
                sharedTextures().erase(key);
                return;
            }
            ++shared.references;
            texture_ = shared.texture;
            sharedPicture_ = still_;
            sharedTexture_ = true;
            owner_ = backend;
        }
    } else if (texture_ == nullptr) {
        texture_ = backend->createTexture(pixels, width, height);
        if (texture_ == nullptr) return;
        owner_ = backend;
    } else if (textureStale_) {
        // Only GIFs reach this branch: the private texture receives the current frame after
        // update() advanced it.
        backend->updateTexture(texture_, pixels, width, height);
    }
    textureStale_ = false;

    const ImageQuad q = fitImage(fit_, width, height, box_, crop_);
    const float corners[4][4] = {{q.quad.x, q.quad.y, q.u0, q.v0},
                                 {q.quad.x + q.quad.w, q.quad.y, q.u1, q.v0},
                                 {q.quad.x + q.quad.w, q.quad.y + q.quad.h, q.u1, q.v1},
                                 {q.quad.x, q.quad.y + q.quad.h, q.u0, q.v1}};
    float vertices[kImageQuadFloats];
    int n = 0;
    // Two triangles (corners 0,1,2 and 0,2,3). Each vertex holds seven floats: the transformed x,
    // y and w, the local x and y, then u and v.
    for (const int corner : {0, 1, 2, 0, 2, 3}) {
        const auto& c = corners[corner];
        const ShapeVertex v = transformPoint(transform_, box_, c[0], c[1]);
        for (const float f : {v.x, v.y, v.w, v.localX, v.localY, c[2], c[3]}) vertices[n++] = f;
    }
    ImageDraw draw;
    draw.vertices = vertices;
    draw.floatCount = n;
    draw.tint = tint_;
    // Opacity scales the tint's alpha; the draw is clipped to the box and its corner radius.
    draw.tint.a *= opacity_;
    draw.clip = box_;
    draw.radius = radius_;
    backend->drawImage(texture_, draw, framebufferWidth, framebufferHeight);
}

void releaseDeferredTextures(RenderBackend& backend) {
    auto& list = deferredTextures();
    // Destroys only the textures queued for this backend, which the caller passes in; those of
    // other backends stay queued.
    std::erase_if(list, [&](const auto& item) {
        if (item.first != &backend) return false;
        backend.destroyTexture(item.second);
        return true;
    });
}

// Counts the shared still-picture textures this backend holds; GIF textures are not counted.
int sharedImageTextures(const RenderBackend& backend) {
    int count = 0;
    for (const auto& [key, shared] : sharedTextures()) count += key.backend == &backend ? 1 : 0;
    return count;
}

}  // namespace core::render::image
