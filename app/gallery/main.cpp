// plexo_gallery: the developer gallery in a window of its own (Escape or the close button quits).
//
//   plexo_gallery                               the UI runtime's building blocks
//   plexo_gallery --components                  the components page
//   plexo_gallery --images [GIF file] [URL]     the images page (the logo stands in for a photo)
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <memory>
#include <string_view>

#include "app/gallery/components_page.h"
#include "app/gallery/gallery.h"
#include "app/gallery/gallery_images.h"
#include "app/main_loop.h"
#include "app/settings/app_settings.h"

int main(int argc, char** argv) {
    auto state = std::make_shared<app::gallery::GalleryState>();
    app::MainLoopOptions options;
    if (argc > 1 && std::string_view(argv[1]) == "--images") {
        app::gallery::ImagesPageSources sources;
        sources.photo = app::appSettings().iconPath;
        if (argc > 2) sources.gif = argv[2];
        if (argc > 3) sources.remote = argv[3];
        options.mainContent = app::uiContent(app::gallery::imagesContent(std::move(sources)));
    } else if (argc > 1 && std::string_view(argv[1]) == "--components") {
        options.mainContent = app::uiContent(
            app::gallery::componentsContent(std::make_shared<app::gallery::ComponentsPageState>()));
    } else {
        options.mainContent = app::uiContent(app::gallery::galleryContent(state));
    }
    app::MainLoop loop(std::move(options));
    if (!loop.start()) return -1;
    glfwSetWindowTitle(loop.window(), "Plexo gallery");
    while (loop.runPass()) {
    }
    loop.shutdown();
    return 0;
}
