/*
 * Keeps rasterised SVG documents as files in one process-wide folder so that a later run can read
 * them back instead of rasterising again. rasterizeSvgCached tries loadSvgRaster first, falls back
 * to rasterizeSvg, and passes a fresh result to storeSvgRaster. Load and store both read the
 * folder under a mutex and do nothing while it is empty. They build the same file name from the
 * markup's hash, the size and the row order, and they share a 32-byte header that the reader
 * compares byte for byte.
 */
#include "core/render/decode/svg_cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "core/render/decode/svg_raster.h"
#include "core/util/hash.h"

namespace core::render::image {

namespace {

constexpr char kMagic[8] = {'P', 'L', 'X', 'S', 'V', 'G', 'R', '1'};
constexpr std::size_t kHeaderBytes = 32;

std::mutex gFolderMutex;
std::filesystem::path gFolder;

using Header = std::array<unsigned char, kHeaderBytes>;

// Writes the low `bytes` bytes of value, lowest first: 0x0102 with bytes 4 gives 02 01 00 00.
void putLittleEndian(unsigned char* out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out[i] = static_cast<unsigned char>(value >> (8 * i));
}

Header headerFor(std::string_view svg, int width, int height) {
    Header header{};
    std::memcpy(header.data(), kMagic, sizeof kMagic);
    putLittleEndian(header.data() + 8, static_cast<std::uint32_t>(width), 4);
    putLittleEndian(header.data() + 12, static_cast<std::uint32_t>(height), 4);
    putLittleEndian(header.data() + 16, svg.size(), 8);
    putLittleEndian(header.data() + 24, core::util::fnv1a64(svg), 8);
    return header;
}

std::filesystem::path rasterPath(const std::filesystem::path& folder, std::string_view svg, int width, int height,
                                 RowOrder rows) {
    // For example, width 32, height 48 and top-down rows give "<16 hex digits>-32x48-t.rgba",
    // which is well under 80 characters even for the widest ints.
    char name[80];
    std::snprintf(name, sizeof name, "%016llx-%dx%d-%c.rgba", static_cast<unsigned long long>(core::util::fnv1a64(svg)),
                  width, height, rows == RowOrder::Flipped ? 'f' : 't');
    return folder / name;
}

// Reads exactly `size` bytes; false on a short file or an error.
bool readExactly(int fd, unsigned char* out, std::size_t size) {
    // The read is retried on EINTR; end of file (0) stops the loop with false instead of spinning.
    while (size > 0) {
        const ssize_t n = ::read(fd, out, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        out += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool writeAll(int fd, const unsigned char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Multiplies in 64 bits, so two maximal ints times 4 still fit before the compare with
// kMaxImageBytes.
bool validSize(int width, int height) {
    return width > 0 && height > 0 &&
           static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) * 4 <= kMaxImageBytes;
}

}  // namespace

void setSvgRasterCacheFolder(std::filesystem::path folder) {
    std::lock_guard lock(gFolderMutex);
    gFolder = std::move(folder);
}

std::filesystem::path svgRasterCacheFolder() {
    std::lock_guard lock(gFolderMutex);
    return gFolder;
}

std::filesystem::path defaultSvgRasterCacheFolder() {
    const char* cacheHome = std::getenv("XDG_CACHE_HOME");
    // A relative XDG_CACHE_HOME or HOME is skipped; the empty result leaves the cache off.
    if (cacheHome != nullptr && cacheHome[0] == '/') return std::filesystem::path(cacheHome) / "plexo" / "icons";
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/') return std::filesystem::path(home) / ".cache" / "plexo" / "icons";
    return {};
}

std::optional<StaticImageData> loadSvgRaster(std::string_view svg, int width, int height, RowOrder rows) {
    const std::filesystem::path folder = svgRasterCacheFolder();
    if (folder.empty() || !validSize(width, height)) return std::nullopt;
    // O_NOFOLLOW makes a symbolic link at the file name fail to open, and that counts as a miss.
    const int fd = ::open(rasterPath(folder, svg, width, height, rows).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return std::nullopt;
    StaticImageData image;
    image.width = width;
    image.height = height;
    image.pixels.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
    Header header{};
    struct stat info {};
    // The fstat size is checked before anything is read, so a truncated or overlong file is a miss
    // at no cost; 16x16 needs exactly 32 + 1024 bytes. The header must then equal the one built
    // for this markup and size.
    const bool valid = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
                       static_cast<std::uint64_t>(info.st_size) == kHeaderBytes + image.pixels.size() &&
                       readExactly(fd, header.data(), header.size()) && header == headerFor(svg, width, height) &&
                       readExactly(fd, image.pixels.data(), image.pixels.size());
    ::close(fd);
    if (!valid) return std::nullopt;
    return image;
}

void storeSvgRaster(std::string_view svg, RowOrder rows, const StaticImageData& image) {
    const std::filesystem::path folder = svgRasterCacheFolder();
    if (folder.empty() || !validSize(image.width, image.height) ||
        image.pixels.size() != static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 4) {
        return;
    }
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return;
    const std::filesystem::path target = rasterPath(folder, svg, image.width, image.height, rows);
    // Several decode threads may store the same raster at once: each writes its own temporary file.
    static std::atomic<unsigned> counter{0};
    const std::filesystem::path temporary =
        target.string() + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
    // O_EXCL refuses a name that already exists; 0600 keeps the file private to its owner.
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return;
    const Header header = headerFor(svg, image.width, image.height);
    const bool written = writeAll(fd, header.data(), header.size()) && writeAll(fd, image.pixels.data(), image.pixels.size());
    // close is checked as well, because a write error can first show up there.
    const bool closed = ::close(fd) == 0;
    // rename replaces the target in one step, so a reader sees either the old file or the complete
    // new one; on any failure the temporary file is removed.
    if (!written || !closed || ::rename(temporary.c_str(), target.c_str()) != 0) ::unlink(temporary.c_str());
}

std::optional<StaticImageData> rasterizeSvgCached(std::string_view svg, int width, int height, RowOrder rows) {
    // Sides over kMaxCachedSvgSide skip the cache in both directions: no lookup and no store.
    if (width > kMaxCachedSvgSide || height > kMaxCachedSvgSide) return rasterizeSvg(svg, width, height, rows);
    if (std::optional<StaticImageData> kept = loadSvgRaster(svg, width, height, rows)) return kept;
    std::optional<StaticImageData> image = rasterizeSvg(svg, width, height, rows);
    // Only a successful rasterisation is stored; a failure is not remembered and is tried again
    // next time.
    if (image) storeSvgRaster(svg, rows, *image);
    return image;
}

}  // namespace core::render::image
