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
// decoding -> collected by the first caller (the weak entry stays) | failed.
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

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/render/decode/image_data.h"

namespace core::render::image {

struct ResolvedImage {
    std::string path;      // absolute local file, empty while not (yet) available
    bool loading = false;  // a download is in flight or was just started
};

template <class T>
struct ImageResult {
    std::shared_ptr<const T> image;  // null while loading or after a failure
    bool loading = false;
};

// The local file behind `source`, starting its download when needed.
ResolvedImage resolveImageSource(std::string_view source);

// The still picture of `source`, decoded on a job; collected once by the first caller after the
// job finished, then shared through the weak cache.
ImageResult<StaticImageData> getStaticImage(std::string_view source, RowOrder rows);
// The decode half of getStaticImage, for a path resolveImageSource gave; scaled down to width x
// height when both are > 0 and the picture is larger (DecodeOptions), each size under its own key.
ImageResult<StaticImageData> getStaticImageFile(std::string_view resolvedPath, RowOrder rows, int width = 0, int height = 0);
// The SVG file at `resolvedPath` rasterised into `size` x `size` on a job, as getStaticImageFile.
ImageResult<StaticImageData> getSvgFileImage(std::string_view resolvedPath, int size, RowOrder rows);
// Every frame of the GIF at `resolvedPath` (a path from resolveImageSource).
ImageResult<GifFrameData> getGifImage(std::string_view resolvedPath, RowOrder rows);
// Inline SVG markup rasterised at once into `size` x `size` on the calling thread; shared under its
// key.
std::shared_ptr<const StaticImageData> getSvgStringImage(std::string_view name, std::string_view svg, int size, RowOrder rows);

// "svg-string:" name "#" FNV-1a-64 of the markup in decimal "#" size "px", then "#flip" or
// "#noflip".
std::string svgStringKey(std::string_view name, std::string_view svg, int size, RowOrder rows);
// The resolved path, then, for a picture delivered at width x height (an SVG's raster, a picture
// scaled down; 0 x 0: its own size, nothing added), "#" width "px" when square, else
// "#" width "x" height "px"; then "#flip" or "#noflip".
std::string decodeKey(std::string_view path, RowOrder rows, int width = 0, int height = 0);

// Forgets every resolution, failure and decode (running jobs are cancelled and their results
// dropped) and deletes the disk cache folder. Images held by primitives stay until released.
void clearImageCaches();

// Once per frame of any window (the UI runtime calls it): the clock for dropping uncollected
// decodes and skipping unwanted ones.
void advanceImageFrame();

// Changes whenever an image job completed or the caches were cleared.
std::uint64_t imageCacheRevision();

// The origin ("https://www.bing.com") the picture of the day is asked from; tests point it at a
// loopback server. Its archive is "/HPImageArchive.aspx?format=js&n=1&idx=<idx>&mkt=<mkt>".
void setBingOrigin(std::string origin);

// Diagnostics for tests and benchmarks.
struct ImageCacheCounters {
    std::uint64_t decodesStarted = 0;   // decode runs posted since the process started
    std::uint64_t decodesSkipped = 0;   // queued decodes dropped because nobody wanted them any more
    std::uint64_t decodesFinished = 0;  // decodes that ran to their end (with or without a picture)
    std::uint64_t downloadsStarted = 0;
    std::uint64_t decodedBytesAlive = 0;  // pixel bytes of decoded pictures still held by anyone
    std::uint64_t svgRasters = 0;         // SVG rasterisations run (inline and file)
    std::uint64_t weakEntries = 0;        // keys in the weak caches, expired ones included
};
ImageCacheCounters imageCacheCounters();

}  // namespace core::render::image
