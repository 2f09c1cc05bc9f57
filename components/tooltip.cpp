/*
 * Positions and emits a tooltip. placement() turns the anchor point, container size and width
 * range into the box position, its height and the pointer tip. build() emits the root Stack at
 * that place with pointer, background and text children in the root's own coordinates.
 */
#include "components/tooltip.h"

#include <algorithm>

#include "components/placed_node.h"

namespace components {

using namespace core::dsl;

TooltipPlacement TooltipBuilder::placement() const {
    TooltipPlacement p;
    // Width is the container width less 42, held within [minW_, maxW_]. With the defaults, 206 −
    // 42 = 164 becomes 112. If minW_ exceeds maxW_, maxW_ wins.
    p.width = std::min(maxW_, std::max(minW_, cw_ - 42));
    p.boxHeight = boxH_;
    p.totalHeight = boxH_ + pointerH_;
    // The box is centred on the anchor and kept edgeMargin_ from each side. For example, anchor x
    // 20 with width 112 gives −36, which is raised to 12. The std::max keeps the upper bound valid
    // in a container too narrow for the box.
    p.x = std::clamp(ax_ - p.width / 2, edgeMargin_, std::max(edgeMargin_, cw_ - p.width - edgeMargin_));
    const float above = ay_ - p.totalHeight - gap_;
    // The box flips below the anchor when placing it above would cross topLimit_. For example,
    // anchor y 80 with total height 40 and no gap gives 40 < 44, so y becomes 80.
    p.pointsUp = above < topLimit_;
    p.y = p.pointsUp ? ay_ + gap_ : above;
    p.y = std::clamp(p.y, topLimit_, std::max(topLimit_, ch_ - p.totalHeight - bottomMargin_));
    const float reach = pointerHalf_ + 5;
    // The tip stays at least pointerHalf_ + 5 from either box edge, so the pointer's base always
    // lies 5 units inside the box.
    p.tipX = std::clamp(ax_ - p.x, reach, std::max(reach, p.width - reach));
    return p;
}

void TooltipBuilder::build() {
    Ui& ui = ui_;
    const TooltipPlacement p = placement();
    auto at = [&](NodeKind kind, std::string_view suffix, float x, float y, float w, float h) -> Node& {
        return placedNode(ui, kind, id_, suffix, x, y, w, h);
    };

    Node& root = at(NodeKind::Stack, {}, p.x, p.y, p.width, p.totalHeight);
    root.zIndex = zIndex_;
    // The root's opacity runs from 0 to 1 with the anchor's hover blend, which is what shows and
    // hides the tooltip.
    root.hoverOpacitySource = ui.qualify(anchorId_);
    root.opacityMin = 0;
    root.opacityMax = 1;
    NodeBuilder{ui, root}.children([&] {
        // When pointing up, the pointer occupies the top pointerH_ rows, so the box and text start
        // below it.
        const float boxY = p.pointsUp ? pointerH_ : 0;
        Node& pointer = at(NodeKind::Polygon, ".pointer", 0, p.pointsUp ? 0 : boxH_, p.width, pointerH_);
        const float t = p.tipX;
        const float k = pointerHalf_;
        if (p.pointsUp) {
            pointer.points = {{t, 0}, {t + k, pointerH_}, {t - k, pointerH_}};
        } else {
            pointer.points = {{t - k, 0}, {t + k, 0}, {t, pointerH_}};
        }
        pointer.fillColor = style_.background;
        pointer.radius = pointerRadius_;

        Node& bg = at(NodeKind::Rect, ".bg", 0, boxY, p.width, boxH_);
        bg.fillColor = style_.background;
        // A negative style radius is drawn as square corners.
        bg.radius = std::max(style_.radius, 0.0f);
        bg.border = {1, style_.border};
        bg.shadow = style_.shadow;

        Node& text = at(NodeKind::Text, ".text", textPadding_, boxY, p.width - 2 * textPadding_, boxH_);
        text.text = text_;
        text.fontSize = 13;
        text.lineHeight = 16;
        text.textAlign = 1;
        text.textVAlign = 1;
        text.textColor = style_.text;
    });
}

}  // namespace components
