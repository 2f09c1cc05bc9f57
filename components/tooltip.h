#pragma once
// A tooltip: a small box with a pointer aiming at an anchor point, kept inside a container, above
// the anchor (or below it, pointer up, when there is no room). It shows exactly while the node named
// by the anchor id is hovered: its opacity follows that node's hover blend.
//
// Nodes (ids under `id`): id (Stack) > ".pointer" (Polygon), ".bg" (Rect), ".text" (Text).

#include <string>

#include "components/theme.h"
#include "core/dsl/ui.h"

namespace components {

struct TooltipStyle {
    Color background{0.1f, 0.1f, 0.12f, 0.96f};
    Color text{1, 1, 1, 1};
    Color border{1, 1, 1, 0.1f};
    float radius = 8;
    core::dsl::Shadow shadow{true, 0, 4, 12, 0, {0, 0, 0, 0.3f}, false};
};

struct TooltipPlacement {
    float x = 0;
    float y = 0;
    float width = 0;
    float boxHeight = 0;
    float totalHeight = 0;
    bool pointsUp = false;  // below the anchor, pointer on its top side
    float tipX = 0;         // relative to the tooltip
};

class TooltipBuilder {
public:
    TooltipBuilder(core::dsl::Ui& ui, std::string id) : ui_(ui), id_(std::move(id)) {}

    TooltipBuilder& anchorId(std::string v) { anchorId_ = std::move(v); return *this; }
    TooltipBuilder& text(std::string v) { text_ = std::move(v); return *this; }
    TooltipBuilder& anchor(float x, float y) { ax_ = x; ay_ = y; return *this; }
    TooltipBuilder& container(float width, float height) { cw_ = width; ch_ = height; return *this; }
    TooltipBuilder& widthRange(float min, float max) { minW_ = min; maxW_ = max; return *this; }
    TooltipBuilder& boxHeight(float v) { boxH_ = v; return *this; }
    TooltipBuilder& gap(float v) { gap_ = v; return *this; }
    TooltipBuilder& zIndex(int v) { zIndex_ = v; return *this; }
    TooltipBuilder& style(const TooltipStyle& v) { style_ = v; return *this; }

    TooltipPlacement placement() const;
    void build();

private:
    core::dsl::Ui& ui_;
    std::string id_;
    std::string anchorId_;
    std::string text_;
    float ax_ = 0;
    float ay_ = 0;
    float cw_ = 206;
    float ch_ = 236;
    float minW_ = 86;
    float maxW_ = 112;
    float boxH_ = 32;
    float pointerH_ = 8;
    float pointerHalf_ = 7;
    float pointerRadius_ = 2.8f;
    float textPadding_ = 10;
    float edgeMargin_ = 12;
    float bottomMargin_ = 14;
    float topLimit_ = 44;
    float gap_ = 0;
    int zIndex_ = 10;
    TooltipStyle style_;
};

}  // namespace components
