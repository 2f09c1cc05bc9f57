// Writes the logo at the sizes of the hicolor icon theme: icon_sizes <logo.png> <out-dir> <name> <size>...
// produces <out-dir>/<size>x<size>/apps/<name>.png for each size.
// Runs at build time, so only the 512 px logo is committed.

#include <stb_image.h>
#include <stb_image_resize.h>
#include <stb_image_write.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: icon_sizes <logo.png> <out-dir> <name> <size>...\n");
        return 2;
    }
    int width = 0, height = 0, channels = 0;
    // Four channels are forced whatever the file holds, so every resize and write below works on
    // RGBA rows of size * 4 bytes.
    unsigned char* pixels = stbi_load(argv[1], &width, &height, &channels, 4);
    if (pixels == nullptr) {
        std::fprintf(stderr, "icon_sizes: cannot read %s: %s\n", argv[1], stbi_failure_reason());
        return 1;
    }
    int status = 0;
    for (int i = 4; i < argc; ++i) {
        // atoi gives 0 for text that is not a number, so such an argument fails the range check
        // below like a zero or an oversized value.
        const int size = std::atoi(argv[i]);
        if (size <= 0 || size > 4096) {
            std::fprintf(stderr, "icon_sizes: bad size %s\n", argv[i]);
            status = 1;
            // A bad size is reported and skipped; the remaining sizes are still written, but the
            // exit status becomes 1.
            continue;
        }
        const std::string dim = std::to_string(size) + "x" + std::to_string(size);
        const std::filesystem::path folder = std::filesystem::path(argv[2]) / dim / "apps";
        std::error_code ec;
        // The error is ignored here; a folder that could not be made shows up as a failed PNG
        // write below.
        std::filesystem::create_directories(folder, ec);
        std::vector<unsigned char> out(static_cast<std::size_t>(size) * size * 4);
        // Strides of 0 mean tightly packed rows, and channel 3 is marked as alpha while the colour
        // channels are resized as sRGB.
        const bool resized = stbir_resize_uint8_srgb(pixels, width, height, 0, out.data(), size, size, 0, 4, 3, 0) == 1;
        const std::string file = (folder / (std::string(argv[3]) + ".png")).string();
        if (!resized || stbi_write_png(file.c_str(), size, size, 4, out.data(), size * 4) == 0) {
            std::fprintf(stderr, "icon_sizes: cannot write %s\n", file.c_str());
            status = 1;
        }
    }
    // The source is freed once, after every size; the status is 2 only for a usage error, else 1
    // if any size failed.
    stbi_image_free(pixels);
    return status;
}
