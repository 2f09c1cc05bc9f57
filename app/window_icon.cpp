/*
 * Reads an image file found through resolveAssetPath, decodes it with stb_image as RGBA, and sets
 * it as the GLFW window icon. applyWindowIcon passes the icon path from the app settings.
 */
#include "app/window_icon.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <stb_image.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <vector>

#include "app/settings/app_settings.h"
#include "core/util/path_utf8.h"

namespace app {

bool applyWindowIconFrom(GLFWwindow* window, const std::string& assetPath) {
    if (window == nullptr) return false;
    const std::string resolved = resolveAssetPath(assetPath);
    if (resolved.empty()) return false;
    std::ifstream in(core::util::pathFromUtf8(resolved), std::ios::binary);
    if (!in) return false;
    const std::vector<unsigned char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // The cap keeps the size within the int that stbi_load_from_memory takes.
    if (bytes.empty() || bytes.size() > static_cast<std::size_t>(INT32_MAX)) return false;

    int width = 0;
    int height = 0;
    int channels = 0;
    // Asking for 4 channels gives RGBA whatever the file holds, which is the layout GLFWimage
    // uses.
    stbi_uc* pixels = stbi_load_from_memory(bytes.data(), static_cast<int>(bytes.size()), &width, &height, &channels, 4);
    if (pixels == nullptr) return false;
    const bool usable = width > 0 && height > 0;
    if (usable) {
        GLFWimage image{width, height, pixels};
        glfwSetWindowIcon(window, 1, &image);
    }
    // Freeing here is fine because glfwSetWindowIcon copies the pixels.
    stbi_image_free(pixels);
    // A decoded image with a zero side is freed without being set, and reported as failure.
    return usable;
}

void applyWindowIcon(GLFWwindow* window) { applyWindowIconFrom(window, appSettings().iconPath); }

}  // namespace app
