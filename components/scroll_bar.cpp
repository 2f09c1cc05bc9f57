/*
 * Computes the scrollbar geometry from the viewport, content and track lengths, and builds the bar
 * as a Stack holding a track and a thumb. All three nodes carry the qualified scroll id and the
 * maximum offset. The thumb is also marked as the bar and thumb of that scroll state, and it
 * carries its travel, so a thumb drag can be turned into an offset.
 */
#include "components/scroll_bar.h"

#include <algorithm>

namespace components {

using namespace core::dsl;

ScrollBarStyle scrollBarStyle(const Theme& theme) {
    return {withAlpha(theme.text, 0.06f), withAlpha(theme.text, 0.26f), withAlpha(theme.text, 0.38f),
            withAlpha(theme.text, 0.5f)};
}

ScrollBarMetrics scrollBarMetrics(const ScrollBarProps& p) {
    ScrollBarMetrics m;
    // Example: viewport 200, content 800 and track 200 give a 50 thumb with 150 travel; with
    // content 10000 the 4 is raised to 24. When nothing scrolls the thumb fills the track and
    // travel is 0.
    const float track = std::max(p.trackLength, 0.0f);
    const float maxOffset = std::max(p.contentHeight - p.viewportHeight, 0.0f);
    m.scrollable = maxOffset > 0 && p.viewportHeight > 0 && p.contentHeight > 0;
    // The lower bound min(24, track) stays at or below the upper bound even on a track shorter
    // than 24, as std::clamp requires.
    m.thumbLength = m.scrollable ? std::clamp(p.viewportHeight / p.contentHeight * track, std::min(24.0f, track), track)
                                 : track;
    m.travel = std::max(track - m.thumbLength, 0.0f);
    return m;
}

void scrollBar(Ui& ui, const ScrollBarProps& p) {
    const ScrollBarMetrics m = scrollBarMetrics(p);
    // Qualified once, so the bar, track and thumb name the same state the viewport registered.
    const std::string scrollId = ui.qualify(p.scrollId);
    const float maxOffset = std::max(p.contentHeight - p.viewportHeight, 0.0f);
    auto registers = [&](Node& n) {
        n.scrollId = scrollId;
        n.scrollMaxOffset = maxOffset;  // used only while the viewport itself is not built
    };

    Node& bar = ui.node(NodeKind::Stack, p.id);
    bar.width = fixedSize(p.width);
    bar.height = fixedSize(p.trackLength);
    bar.hasX = p.hasX;
    bar.hasY = p.hasY;
    bar.x = p.x;
    bar.y = p.y;
    bar.zIndex = p.zIndex;
    registers(bar);
    NodeBuilder{ui, bar}.children([&] {
        Node& track = ui.node(NodeKind::Rect, p.id, ".track");
        track.width = fixedSize(p.width);
        track.height = fixedSize(p.trackLength);
        track.fillColor = p.style.track;
        track.radius = p.radius;
        registers(track);

        Node& thumb = ui.node(NodeKind::Rect, p.id, ".thumb");
        thumb.width = fixedSize(p.width);
        thumb.height = fixedSize(m.thumbLength);
        thumb.fillColor = p.style.thumb;
        thumb.hoverColor = p.style.thumbHover;
        thumb.pressColor = p.style.thumbPressed;
        thumb.useStateColors = true;
        thumb.transition = forcedTransition({}, kTransitionFill);
        thumb.radius = p.radius;
        thumb.interactive = true;
        thumb.cursor = 1;
        thumb.hitTest = 1;
        thumb.scrollBarFor = scrollId;
        thumb.scrollThumbFor = scrollId;
        // Holds the thumb's travel, not the track length, so a drag by the full travel maps to the
        // full offset range.
        thumb.trackLength = m.travel;
    });
}

}  // namespace components
