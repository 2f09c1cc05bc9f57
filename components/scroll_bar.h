#pragma once
// A vertical scrollbar for a scroll state (core::dsl::ScrollState under `scrollId`): a track and a
// draggable thumb whose position follows the state's offset. The wheel over the bar scrolls the same
// state. Dragging the thumb by its whole travel scrolls exactly to the end.
//
// Nodes (ids under `id`): id (Stack) > ".track" (Rect), ".thumb" (Rect).

#include <string>

#include "components/theme.h"
#include "core/dsl/ui.h"

namespace components {

struct ScrollBarStyle {
    Color track;
    Color thumb;
    Color thumbHover;
    Color thumbPressed;
};

// Track and thumb in the theme's text colour at low alphas, so they sit on any surface.
ScrollBarStyle scrollBarStyle(const Theme& theme);

struct ScrollBarProps {
    std::string id;
    std::string scrollId;  // qualified first, like node ids
    float viewportHeight = 0;
    float contentHeight = 0;
    float trackLength = 0;
    float width = 8;
    float radius = 4;
    bool hasX = false;
    bool hasY = false;
    float x = 0;
    float y = 0;
    ScrollBarStyle style = scrollBarStyle(darkTheme());
    int zIndex = 0;
};

struct ScrollBarMetrics {
    bool scrollable = false;
    float thumbLength = 0;
    float travel = 0;  // how far the thumb moves from top to bottom
};

// The thumb is viewport / content of the track, at least min(24, track) long.
ScrollBarMetrics scrollBarMetrics(const ScrollBarProps& props);

void scrollBar(core::dsl::Ui& ui, const ScrollBarProps& props);

}  // namespace components
