// plexo_gallery: the developer gallery in a window of its own (Escape or the close button quits).
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <memory>

#include "app/gallery/gallery.h"
#include "app/main_loop.h"

int main() {
    auto state = std::make_shared<app::gallery::GalleryState>();
    app::MainLoopOptions options;
    options.mainContent = app::uiContent(app::gallery::galleryContent(state));
    app::MainLoop loop(std::move(options));
    if (!loop.start()) return -1;
    glfwSetWindowTitle(loop.window(), "Plexo gallery");
    while (loop.runPass()) {
    }
    loop.shutdown();
    return 0;
}
