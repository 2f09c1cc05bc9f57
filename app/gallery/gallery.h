#pragma once
// The developer gallery: one window showing what the UI runtime draws — buttons made of rectangles
// and text with hover and press colours, a frosted-glass panel over moving shapes, polygons, an
// image, transforms, shadows and text. Used for screenshots, manual checks and the painting
// benchmark; the shipped program never shows it.

#include <memory>

#include "app/ui_content.h"
#include "core/dsl/ui.h"

namespace app::gallery {

struct GalleryState {
    bool animate = true;  // the shapes under the frosted panel move
    double phase = 0;     // seconds of animation so far
    int clicks = 0;
};

// Node ids (under the root id "gallery") tests and the benchmark point at.
inline constexpr const char* kCountButton = "gallery.button.0.bg";
inline constexpr const char* kPauseButton = "gallery.button.1.bg";
inline constexpr const char* kPanel = "gallery.stage.panel";

core::dsl::Ui::ComposeFunction galleryCompose(std::shared_ptr<GalleryState> state);

// Everything a window needs to show the gallery.
UiContentOptions galleryContent(std::shared_ptr<GalleryState> state);

}  // namespace app::gallery
