/*
 * Builds a card. cardStyle derives the fill, border and shadow from a theme. card emits a root
 * stack carrying the caller's size, position and z-index, then a background rectangle, then a
 * padded content stack in which the caller's content callback runs.
 */
#include "components/card.h"

#include <algorithm>

namespace components {

using namespace core::dsl;

CardStyle cardStyle(const Theme& theme) {
    CardStyle s;
    s.fill = theme.surface;
    s.border = {1, scaleAlpha(theme.outline, 0.72f)};
    s.shadow = themeShadow(theme, 24, 8, 0.28f, 0.12f);
    return s;
}

namespace {

// Fixed sizes keep their value; anything else fills.
SizeSpec fixedOrFill(const SizeSpec& spec) { return spec.mode == SizeMode::Fixed ? spec : fillSize(); }

}  // namespace

void card(const CardProps& p) {
    Ui& ui = p.ui;
    const CardStyle& st = p.style;
    const float pad = st.padding;

    Node& root = ui.node(NodeKind::Stack, p.id);
    root.width = p.width;
    root.height = p.height;
    root.hasX = p.hasX;
    root.hasY = p.hasY;
    root.x = p.x;
    root.y = p.y;
    root.zIndex = p.zIndex;
    NodeBuilder{ui, root}.children([&] {
        Node& bg = ui.node(NodeKind::Rect, p.id, ".bg");
        // Non-fixed sizes become fill, so the rectangle follows the root's size rather than taking
        // auto size of its own.
        bg.width = fixedOrFill(p.width);
        bg.height = fixedOrFill(p.height);
        bg.fillColor = st.fill;
        bg.gradient.useGradient = st.gradient.useGradient;
        bg.gradient.start = st.gradient.start;
        bg.gradient.end = st.gradient.end;
        bg.radius = std::max(st.radius, 0.0f);
        bg.border = st.border;
        bg.shadow = st.shadow;
        bg.opacity = std::clamp(st.opacity, 0.0f, 1.0f);

        Node& content = ui.node(NodeKind::Stack, p.id, ".content");
        content.hasX = content.hasY = true;
        content.x = content.y = pad;
        // A fixed card insets its content by the padding on each side: 320 wide with padding 20
        // gives 280. Otherwise the content width fills, and its height is auto so the card grows
        // with the content.
        content.width = p.width.mode == SizeMode::Fixed ? fixedSize(std::max(p.width.value - 2 * pad, 0.0f)) : fillSize();
        content.height =
            p.height.mode == SizeMode::Fixed ? fixedSize(std::max(p.height.value - 2 * pad, 0.0f)) : autoSize();
        // These margins give the far edges the same padding that the x/y offset gives the near
        // ones.
        content.margin.right = content.margin.bottom = std::max(pad, 0.0f);
        // Without a content callback, the content stack is still emitted, empty.
        if (p.content) NodeBuilder{ui, content}.children([&] { p.content(); });
    });
}

}  // namespace components
