/*
 * Turns ButtonProps into the node subtree the header describes. buttonStyle and accentButtonStyle
 * produce the colours, buttonMetrics derives every size from the props, and button emits the nodes
 * from those metrics. button calls buttonMetrics itself, so a size rule changed there reaches both
 * the nodes and any caller that reads the metrics. Every length except backgroundOffset is
 * multiplied by props.scale. Style colours are used as given; opacity goes on the background node
 * and is folded into the alpha of the text colours.
 */
#include "components/button.h"

#include <algorithm>

namespace components {

using namespace core::dsl;

ButtonStyle buttonStyle(const Theme& theme, bool primary) {
    ButtonStyle s;
    s.base = primary ? theme.accent : theme.surface;
    s.hover = themeHover(theme, s.base);
    s.pressed = themePress(theme, s.base);
    // Primary buttons, and every button in a dark theme, get the near-white label. Only a
    // non-primary button on a light theme uses theme.text. The icon takes the same colour.
    s.textColor = primary || theme.dark ? Color{0.94f, 0.97f, 1, 1} : theme.text;
    s.iconColor = s.textColor;
    s.border = primary ? Border{1, withAlpha(theme.accent, 0.58f)} : Border{1, scaleAlpha(theme.outline, 0.7f)};
    s.shadow = themeShadow(theme, 14, 4, 0.22f, 0.1f);
    return s;
}

ButtonStyle accentButtonStyle(float radius) {
    // Starts from the light-theme primary style, so the border and shadow come from that theme. It
    // then replaces the three fill states with fixed violet values and forces white text and icon.
    ButtonStyle s = buttonStyle(lightTheme(), true);
    s.base = {0.48f, 0.22f, 0.94f, 1};
    s.hover = {0.57f, 0.31f, 1, 1};
    s.pressed = {0.46f, 0.24f, 0.91f, 1};
    s.textColor = s.iconColor = kWhite;
    s.radius = radius;
    return s;
}

// Example with the defaults (240 × 70, scale 1, an icon, no font or icon size): font = 70 × 0.46 =
// 32.2, iconPx ≈ 29.6, iconBox ≈ 34.1, gap = max(8.4, 6) = 8.4, textWidth = 240 − 34.1 − 8.4 − 32
// ≈ 165.5.
ButtonMetrics buttonMetrics(const ButtonProps& p) {
    const float s = p.scale;
    ButtonMetrics m;
    m.width = s * p.width;
    m.height = s * p.height;
    // Explicit font and icon sizes are multiplied by scale. The fallbacks derive from values that
    // are already scaled, so they are not scaled twice.
    m.font = p.fontSize > 0 ? s * p.fontSize : m.height * 0.46f;
    m.iconPx = p.iconSize > 0 ? s * p.iconSize : m.font * 0.92f;
    if (!p.icon.empty()) {
        m.iconBox = m.iconPx * 1.15f;
        m.gap = std::max(m.height * 0.12f, 6 * s);
        // Beside an icon, 32 × scale is held back from the text width. The clamp at zero keeps a
        // narrow button from getting a negative text box.
        m.textWidth = std::max(m.width - m.iconBox - m.gap - 32 * s, 0.0f);
    } else {
        // Without an icon, gap and iconBox stay 0 and the label spans the whole width.
        m.textWidth = m.width;
    }
    return m;
}

void button(const ButtonProps& p) {
    Ui& ui = p.ui;
    const ButtonStyle& style = p.style;
    const ButtonMetrics m = buttonMetrics(p);
    const float s = p.scale;
    const float opacity = std::clamp(style.opacity, 0.0f, 1.0f);

    Node& holder = ui.node(NodeKind::Stack, p.id);
    holder.width = fixedSize(m.width);
    holder.height = fixedSize(m.height);
    // The holder shrinks by pressScale while the .bg node is pressed, because .bg is the node that
    // carries the click handlers and state colours.
    holder.pressSource = ui.qualify(p.id + ".bg");
    holder.pressScale = std::clamp(style.pressedScale, 0.8f, 1.0f);
    NodeBuilder{ui, holder}.children([&] {
        Node& bg = ui.node(NodeKind::Rect, p.id, ".bg");
        bg.width = fixedSize(m.width);
        bg.height = fixedSize(m.height);
        bg.fillColor = style.base;
        bg.hoverColor = style.hover;
        bg.pressColor = style.pressed;
        bg.useStateColors = true;
        bg.interactive = true;
        bg.cursor = 1;
        // The radius is scaled and then floored at zero, so a negative style radius cannot reach
        // the node.
        bg.radius = std::max(s * style.radius, 0.0f);
        bg.opacity = opacity;
        bg.border = {style.border.width * s, style.border.color};
        bg.shadow = style.shadow;
        // The style's shadow lengths are scaled like the rest of the geometry; its colour is kept
        // unchanged.
        bg.shadow.offsetX *= s;
        bg.shadow.offsetY *= s;
        bg.shadow.blur *= s;
        bg.shadow.spread *= s;
        bg.transform.translateX = p.backgroundOffset.x;
        bg.transform.translateY = p.backgroundOffset.y;
        bg.transition = p.transition;
        bg.disabled = p.disabled;
        bg.onClick = p.onClick;
        bg.onRightClick = p.onRightClick;

        Node& row = ui.node(NodeKind::Row, p.id, ".content");
        row.width = fixedSize(m.width);
        row.height = fixedSize(m.height);
        row.gap = m.gap;
        row.justify = 1;
        row.align = 1;
        NodeBuilder{ui, row}.children([&] {
            if (!p.icon.empty()) {
                Node& icon = ui.node(NodeKind::Text, p.id, ".icon");
                icon.width = fixedSize(m.iconBox);
                icon.height = fixedSize(m.height);
                icon.text = p.icon;
                icon.fontFamily = "Icon";
                // The font size is kept at 1 or more, so a zero or negative scale still yields a
                // usable font. The line height only has to be non-negative.
                icon.fontSize = std::max(m.iconPx, 1.0f);
                icon.lineHeight = std::max(m.iconPx, 0.0f);
                // The text nodes are not children of .bg, so its opacity does not reach them. The
                // same factor scales each colour's alpha instead.
                icon.textColor = scaleAlpha(style.iconColor, opacity);
                icon.textAlign = 1;
                icon.textVAlign = 1;
                icon.transition = p.transition;
            }
            Node& text = ui.node(NodeKind::Text, p.id, ".text");
            text.width = fixedSize(m.textWidth);
            text.height = fixedSize(m.height);
            text.text = p.label;
            text.fontSize = std::max(m.font, 1.0f);
            text.lineHeight = std::max(m.font, 0.0f);
            text.textColor = scaleAlpha(style.textColor, opacity);
            // The label uses alignment 0 when it follows an icon and 1 when it stands alone,
            // matching the icon's alignment.
            text.textAlign = p.icon.empty() ? 1 : 0;
            text.textVAlign = 1;
            text.transition = p.transition;
        });
    });
}

}  // namespace components
