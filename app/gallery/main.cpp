// plexo_gallery: the developer gallery in a window of its own (Escape or the close button quits).
// `plexo_gallery --components` shows the components page instead.
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <cstring>
#include <memory>

#include "app/gallery/components_page.h"
#include "app/gallery/gallery.h"
#include "app/main_loop.h"

int main(int argc, char** argv) {
    auto state = std::make_shared<app::gallery::GalleryState>();
    app::MainLoopOptions options;
    options.mainContent = app::uiContent(app::gallery::galleryContent(state));
    if (argc > 1 && std::strcmp(argv[1], "--components") == 0) {
        options.mainContent = app::uiContent(
            app::gallery::componentsContent(std::make_shared<app::gallery::ComponentsPageState>()));
    }
    app::MainLoop loop(std::move(options));
    if (!loop.start()) return -1;
    glfwSetWindowTitle(loop.window(), "Plexo gallery");
    while (loop.runPass()) {
    }
    loop.shutdown();
    return 0;
}
