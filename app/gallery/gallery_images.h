#pragma once
// The gallery's images page: one picture in every fit mode and with rounded corners, an animated
// GIF, the program's SVG icons tinted, an inline SVG, and a picture downloaded over HTTP. Pictures
// arrive from background jobs; each node repaints alone when its picture comes in.

#include <string>

#include "app/ui_content.h"

namespace app::gallery {

struct ImagesPageSources {
    std::string photo;   // any still picture (path or URL); the fit modes show it
    std::string gif;     // an animated GIF; empty leaves its card empty
    std::string remote;  // an http(s) URL; empty leaves its card empty
};

// Node ids (under the root id "images") tests point at.
inline constexpr const char* kImagesCover = "images.fit.cover";
inline constexpr const char* kImagesGif = "images.gif.picture";
inline constexpr const char* kImagesRemote = "images.remote.picture";
inline constexpr const char* kImagesFirstIcon = "images.icons.0.0";

UiContentOptions imagesContent(ImagesPageSources sources);

}  // namespace app::gallery
