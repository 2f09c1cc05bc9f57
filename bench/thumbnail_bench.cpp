// Thumbnails of mod previews: median time of make_thumbnail (decode, scale to 128 x 128, encode,
// write) for a 4000 x 3000 JPEG (target: 40 ms; libjpeg-turbo decodes it at 1/8 scale straight
// away), a 1000 x 1000 JPEG and a 2000 x 2000 PNG. Also the time of a full-size decode of the large
// JPEG, which is what the scaled decode saves.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <vector>

#include "core/render/decode/image_decode.h"
#include "mods/thumbnails.h"
#include "tests/support/image_files.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Smooth colour fields with some detail, so the encoders work as on a photo.
std::vector<unsigned char> photo(int w, int h) {
    std::vector<unsigned char> out(static_cast<std::size_t>(w) * h * 4);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            unsigned char* p = out.data() + (static_cast<std::size_t>(y) * w + x) * 4;
            p[0] = static_cast<unsigned char>(128 + 100 * std::sin(x * 0.011) * std::cos(y * 0.007));
            p[1] = static_cast<unsigned char>(static_cast<double>(y) / h * 255);
            p[2] = static_cast<unsigned char>((x * 7 + y * 3) % 256);
            p[3] = 255;
        }
    }
    return out;
}

double threadMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

struct Timing {
    double wallMs = 0;
    double cpuMs = 0;  // the calling thread's CPU time: what the work costs on a machine shared with others
};

template <class F>
Timing median(int runs, F f) {
    std::vector<double> wall, cpu;
    for (int i = 0; i < runs; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        const double c0 = threadMs();
        f();
        cpu.push_back(threadMs() - c0);
        wall.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    std::sort(wall.begin(), wall.end());
    std::sort(cpu.begin(), cpu.end());
    return {wall[wall.size() / 2], cpu[cpu.size() / 2]};
}

}  // namespace

int main() {
    plexo::testing::TempDir dir;
    struct Case {
        const char* name;
        int w, h;
        bool jpeg;
    } cases[] = {{"4000 x 3000 JPEG", 4000, 3000, true}, {"1000 x 1000 JPEG", 1000, 1000, true}, {"2000 x 2000 PNG", 2000, 2000, false}};
    std::printf("thumbnail (128 x 128 lossless WebP), median of 9 runs\n");
    for (const Case& c : cases) {
        const std::vector<unsigned char> pixels = photo(c.w, c.h);
        const fs::path preview = dir / (std::string("preview") + (c.jpeg ? ".jpg" : ".png"));
        plexo::testing::writeFile(preview, c.jpeg ? plexo::testing::encodeJpeg(c.w, c.h, pixels, 90)
                                                  : plexo::testing::encodePng(c.w, c.h, pixels));
        const fs::path thumb = plexo::mods::thumbnail_path(dir.path(), 1, preview);
        bool ok = true;
        const Timing t = median(9, [&] {
            fs::remove(thumb);
            ok = plexo::mods::make_thumbnail(preview, thumb) && ok;
        });
        std::printf("  %-18s %8.1f ms CPU %8.1f ms wall  (file %zu KiB)%s\n", c.name, t.cpuMs, t.wallMs,
                    static_cast<std::size_t>(fs::file_size(preview) / 1024), ok ? "" : "  FAILED");
        if (c.jpeg && c.w == 4000) {
            const Timing full = median(5, [&] { (void)core::render::image::decodeStaticImageFile(preview); });
            std::printf("  %-18s %8.1f ms CPU %8.1f ms wall  (its full-size decode, for comparison; thumbnail target 40 ms)\n",
                        "", full.cpuMs, full.wallMs);
        }
    }
    return 0;
}
