#pragma once
// Image sources and the decoding cache.
//
// An image node names its picture by a source string: a local path (absolute, or relative to the
// current directory or the program directory, also under their assets/ folders), an http(s) URL,
// "bing://daily[?idx=N&mkt=xx-XX]" (Bing's picture of the day), or — for SVG nodes — inline markup.
// This cache resolves a source to a local file (downloading into the disk cache
// <tmp>/vantix_test_image_cache when needed), decodes it on a background job and keeps the result
// in memory exactly as long as some holder (an ImagePrimitive) keeps its shared pointer: the cache
// itself holds only weak references.
//
// Everything here is called on the UI thread except the jobs it starts. Callers see a null image
// with `loading` set while work is in flight; when a job completes, imageCacheRevision() changes and
// the loop is woken, and the caller asks again.
//
// Per source: unresolved -> downloading -> resolved | failed. Per decode key (decodeKey): absent ->
// decoding -> collected by the first caller (the weak entry stays) | failed | over budget (absent
// again once the picture fits, or once nobody asked for a few frames).
// Failures are not retried until clearImageCaches(). Every job starts with restart (a key may run
// again after a clear or after its result was dropped); the status maps keep two runs of one key
// from overlapping.
//
// Decodes wait in their own queue, newest request first, with at most two on the shared worker
// pool at a time, each as its own pool task: a page's job posted mid-batch waits for at most two
// decodes. A decode nobody asked for during the last few frames is skipped; a finished decode
// nobody collects within a few frames is dropped.
//
// An SVG is rasterised at the size it is drawn at (svgRasterSize in image_primitive.h), and a PNG,
// JPEG or WebP drawn at half its size or less is scaled down to that size (rasterDecodeSize), each
// size under its own key. Weak entries whose pictures are gone are pruned as the tables grow, so a
// picture drawn at ever new sizes does not leave ever more keys behind.
//
// A downloaded file lives in the disk cache folder, which every process of the user shares: another
// one may delete it (clearing its caches) or replace it (downloading the same URL again) while this
// one still decodes it at new sizes. Its decode keys therefore carry the file's identity on disk
// (ResolvedImage::version), so a file downloaded anew is decoded anew rather than inheriting the
// failure of the deleted one or the pictures of the replaced one.
//
// Memory: the pixels of every decoded picture alive (still pictures, SVG rasters, all frames of a
// GIF), whoever holds them, stay within one budget (imageBudget). A decode that would pass it is
// not run or not kept: the caller gets no picture with `overBudget` set and draws what it draws for
// a failed one. It is tried again once the total has fallen enough: freeing pictures after a refusal
// changes imageCacheRevision() and wakes the loop, so nothing polls meanwhile. Decodes running at
// once are also bounded by their working memory (a picture scaled down is decoded whole first,
// unless it is a PNG scaled while it is read): one whose working memory would take those running
// past kDecodeWorkingBytes waits until they finish.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/render/decode/image_data.h"

namespace core::render::image {

struct ResolvedImage {
    std::string path;      // absolute local file, empty while not (yet) available
    bool loading = false;  // a download is in flight or was just started
    // A downloaded file's identity on disk (inode, size, modification time), part of its decode
    // keys; empty for local files.
    std::string version{};
};

template <class T>
struct ImageResult {
    std::shared_ptr<const T> image;  // null while loading, after a failure or over the budget
    bool loading = false;
    bool overBudget = false;  // refused for the memory budget; asked again after the total fell
};

// The pixel bytes of decoded pictures alive at once, by default. A window shows at most a few dozen
// pictures, each decoded at about the size it is drawn at (a catalogue card's preview is a few
// hundred KiB), so a screenful takes a few MiB; 256 MiB holds that many times over and still two
// pictures at the per-picture limit (kMaxImageBytes) beside it. What a catalogue serves must not
// take more: on a Steam Deck the 16 GB are shared with the GPU and often with the game. Each picture
// shown also has a texture per window made from it (with a software renderer, in main memory too),
// and textures exist only for pictures held, so with them the pictures cost at most about twice this.
inline constexpr std::uint64_t kDefaultImageBudget = 256ull * 1024 * 1024;
// The working memory of decodes running at once (a lone decode always runs: its picture is within
// kMaxImageBytes).
inline constexpr std::uint64_t kDecodeWorkingBytes = kMaxImageBytes;

// The local file behind `source`, starting its download when needed.
ResolvedImage resolveImageSource(std::string_view source);

// The still picture of `source`, decoded on a job; collected once by the first caller after the
// job finished, then shared through the weak cache.
ImageResult<StaticImageData> getStaticImage(std::string_view source, RowOrder rows);
// The decode half of getStaticImage, for a file resolveImageSource gave; scaled down to width x
// height when both are > 0 and the picture is larger (DecodeOptions), each size under its own key.
ImageResult<StaticImageData> getStaticImageFile(const ResolvedImage& file, RowOrder rows, int width = 0, int height = 0);
// The SVG file rasterised into `size` x `size` on a job, as getStaticImageFile. Only the program's
// own SVG files (below its assets folder) keep their rasters in the icon raster cache (svg_cache.h);
// anything else, downloaded or a mod's, is rasterised every time it is decoded.
ImageResult<StaticImageData> getSvgFileImage(const ResolvedImage& file, int size, RowOrder rows);
// Every frame of the GIF file (from resolveImageSource).
ImageResult<GifFrameData> getGifImage(const ResolvedImage& file, RowOrder rows);
// Inline SVG markup (the program's own icons) rasterised at once into `size` x `size` on the
// calling thread; shared under its key.
ImageResult<StaticImageData> getSvgStringImage(std::string_view name, std::string_view svg, int size, RowOrder rows);

// "svg-string:" name "#" FNV-1a-64 of the markup in decimal "#" size "px", then "#flip" or
// "#noflip".
std::string svgStringKey(std::string_view name, std::string_view svg, int size, RowOrder rows);
// The resolved path (for a downloaded file, "@" and its version), then, for a picture delivered at
// width x height (an SVG's raster, a picture scaled down; 0 x 0: its own size, nothing added),
// "#" width "px" when square, else "#" width "x" height "px"; then "#flip" or "#noflip".
std::string decodeKey(const ResolvedImage& file, RowOrder rows, int width = 0, int height = 0);

// Forgets every resolution, failure and decode (running jobs are cancelled and their results
// dropped) and deletes the disk cache folder. Images held by primitives stay until released.
void clearImageCaches();

// Once per frame of any window (the UI runtime calls it): the clock for dropping uncollected
// decodes and skipping unwanted ones.
void advanceImageFrame();

// Changes whenever an image job completed, the caches were cleared, or pictures were freed after
// one was refused for the budget.
std::uint64_t imageCacheRevision();

// The origin ("https://www.bing.com") the picture of the day is asked from; tests point it at a
// loopback server. Its archive is "/HPImageArchive.aspx?format=js&n=1&idx=<idx>&mkt=<mkt>".
void setBingOrigin(std::string origin);

// The budget of decoded pixel bytes alive; tests and benchmarks set a smaller one.
void setImageBudget(std::uint64_t bytes);
std::uint64_t imageBudget();

// Diagnostics for tests and benchmarks.
struct ImageCacheCounters {
    std::uint64_t decodesStarted = 0;   // decode runs posted since the process started
    std::uint64_t decodesSkipped = 0;   // queued decodes dropped because nobody wanted them any more
    std::uint64_t decodesFinished = 0;  // decodes that ran to their end (with or without a picture)
    std::uint64_t downloadsStarted = 0;
    std::uint64_t decodedBytesAlive = 0;  // pixel bytes of decoded pictures still held by anyone
    std::uint64_t decodesRefused = 0;     // decodes refused or dropped for the budget
    std::uint64_t svgRasters = 0;         // SVG rasterisations run (inline and file)
    std::uint64_t weakEntries = 0;        // keys in the weak caches, expired ones included
};
ImageCacheCounters imageCacheCounters();

}  // namespace core::render::image
