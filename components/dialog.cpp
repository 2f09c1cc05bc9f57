/*
 * Builds the modal dialog. dialogStyle and lightDialogStyle supply colours, dialogMetrics computes
 * the panel's place and the standard layout from the screen size, and dialog emits the backdrop,
 * the panel and either the caller's content or the title, message and actionButtons. messageBox
 * fills DialogProps for an open light dialog and calls dialog. The open flag only switches the
 * target opacity, scale and offset and disables input; the nodes are emitted in both states so the
 * transitions can run. The cancel action is onCancel, or onClose when that is empty, and it serves
 * both the secondary button and Escape.
 */
#include "components/dialog.h"

#include <algorithm>

#include "components/placed_node.h"

namespace components {

using namespace core::dsl;

DialogStyle dialogStyle(const Theme& theme) {
    DialogStyle s;
    s.backdrop = theme.dark ? Color{0, 0, 0, 0.46f} : Color{0, 0, 0, 0.28f};
    s.panel = theme.surface;
    s.panelBorder = scaleAlpha(theme.outline, 0.82f);
    s.titleColor = strongText(theme);
    s.messageColor = mutedText(theme);
    s.primary = theme.accent;
    s.secondary = theme.surfaceAlt;
    s.primaryHover = themeHover(theme, s.primary);
    s.primaryPressed = themePress(theme, s.primary);
    s.secondaryHover = themeHover(theme, s.secondary);
    s.secondaryPressed = themePress(theme, s.secondary);
    s.shadow = themeShadow(theme, 24, 8, 0.28f, 0.12f);
    s.radius = 18;
    return s;
}

// Fixed colours that do not depend on any Theme. Its primary fill states are the same values
// accentButtonStyle uses.
DialogStyle lightDialogStyle() {
    DialogStyle s;
    s.backdrop = {0.06f, 0.05f, 0.12f, 0.48f};
    s.panel = {1, 1, 1, 1};
    s.panelBorder = {0.88f, 0.87f, 0.93f, 1};
    s.titleColor = {0.12f, 0.12f, 0.18f, 1};
    s.messageColor = {0.48f, 0.48f, 0.54f, 1};
    s.primary = {0.48f, 0.22f, 0.94f, 1};
    s.secondary = {0.985f, 0.98f, 1, 1};
    s.primaryHover = {0.57f, 0.31f, 1, 1};
    s.primaryPressed = {0.46f, 0.24f, 0.91f, 1};
    s.secondaryHover = {0.94f, 0.91f, 1, 1};
    s.secondaryPressed = {0.91f, 0.9f, 0.96f, 1};
    s.shadow = {true, 0, 8, 28, 0, {0.1f, 0.08f, 0.2f, 0.22f}, false};
    s.radius = 20;
    return s;
}

// Example on an 800 × 600 screen with the default 420 × 220: the panel sits at (190, 190), innerW
// = 372, buttonW = min(180, 150) = 150, and the actions row is 312 wide at x = 84, y = 162.
DialogMetrics dialogMetrics(const DialogProps& p) {
    DialogMetrics m;
    const float W = p.screenWidth;
    const float H = p.screenHeight;
    // A shrunk panel keeps at least 24 from every screen edge. A screen smaller than 48 yields a
    // zero-size panel that is still placed at 24.
    m.panelW = std::min(p.preferredWidth, std::max(W - 48, 0.0f));
    m.panelH = std::min(p.preferredHeight, std::max(H - 48, 0.0f));
    m.panelX = std::max((W - m.panelW) / 2, 24.0f);
    m.panelY = std::max((H - m.panelH) / 2, 24.0f);
    m.innerW = std::max(m.panelW - 48, 0.0f);
    // Each button is between 96 and 150 wide. Under the 96 floor the actions row can be wider than
    // innerW, and actionsX is then held at 24.
    m.buttonW = std::max(std::min((m.innerW - 12) / 2, 150.0f), 96.0f);
    m.actionsW = 2 * m.buttonW + 12;
    m.actionsX = std::max(m.panelW - m.actionsW - 24, 24.0f);
    // The actions sit 58 above the panel's bottom edge (42 high plus 16 of margin), but never
    // higher than y = 88, which is below where the message starts at 64.
    m.actionsY = std::max(m.panelH - 58, 88.0f);
    return m;
}

namespace {

// A click target that paints nothing and swallows its clicks.
void blocker(Node& n, bool disabled) {
    // The node is transparent in every state, so hover and press never show.
    n.fillColor = n.hoverColor = n.pressColor = Color{};
    n.useStateColors = true;
    n.interactive = true;
    n.cursor = 1;
    n.disabled = disabled;
    n.onClick = [] {};
}

void actionButtons(const DialogProps& p, const DialogMetrics& m, const ClickHandler& cancel) {
    Ui& ui = p.ui;
    const DialogStyle& st = p.style;
    Node& row = placedNode(ui, NodeKind::Row, p.id, ".actions", m.actionsX, m.actionsY, m.actionsW, 42);
    row.gap = 12;
    NodeBuilder{ui, row}.children([&] {
        ButtonProps secondary{ui, p.id + ".secondary"};
        secondary.width = m.buttonW;
        secondary.height = 42;
        secondary.fontSize = 16;
        secondary.label = p.cancelLabel;
        secondary.style.radius = 10;
        secondary.style.base = st.secondary;
        secondary.style.hover = st.secondaryHover;
        secondary.style.pressed = st.secondaryPressed;
        secondary.style.textColor = secondary.style.iconColor = st.titleColor;
        secondary.style.border = {1, st.panelBorder};
        // All shadow lengths are zero and the colour is transparent, which replaces the shadow the
        // button style would otherwise give.
        secondary.style.shadow = {true, 0, 0, 0, 0, Color{}, false};
        // Both buttons are disabled while the dialog is closed, so a fading panel takes no clicks.
        secondary.disabled = !p.open;
        secondary.onClick = cancel;
        button(secondary);

        ButtonProps primary{ui, p.id + ".primary"};
        primary.width = m.buttonW;
        primary.height = 42;
        primary.fontSize = 16;
        primary.label = p.confirmLabel;
        primary.style.radius = 10;
        primary.style.base = st.primary;
        primary.style.hover = st.primaryHover;
        primary.style.pressed = st.primaryPressed;
        primary.style.textColor = primary.style.iconColor = {0.94f, 0.97f, 1, 1};
        primary.style.border = {1, withAlpha(st.primary, 0.64f)};
        primary.style.shadow = {true, 0, 3, 10, 0, withAlpha(st.primary, 0.18f), false};
        primary.disabled = !p.open;
        primary.onClick = p.onConfirm;
        button(primary);
    });
}

}  // namespace

void dialog(const DialogProps& p) {
    Ui& ui = p.ui;
    const DialogStyle& st = p.style;
    const DialogMetrics m = dialogMetrics(p);
    // The closed look is invisible, scaled to 0.965 and 14 lower; the transitions animate between
    // this look and the open one.
    const float opacity = p.open ? 1 : 0;
    const float scale = p.open ? 1 : 0.965f;
    const float offsetY = p.open ? 0 : 14;
    const ClickHandler cancel = p.onCancel ? p.onCancel : p.onClose;

    Node& root = ui.node(NodeKind::Stack, p.id);
    root.width = fixedSize(p.screenWidth);
    root.height = fixedSize(p.screenHeight);
    root.zIndex = p.zIndex;
    if (p.open && cancel) root.onEscape = cancel;
    NodeBuilder{ui, root}.children([&] {
        Node& backdrop = ui.node(NodeKind::Rect, p.id, ".backdrop");
        backdrop.width = fixedSize(p.screenWidth);
        backdrop.height = fixedSize(p.screenHeight);
        // The backdrop keeps the same colour in every state, so hovering or pressing it shows no
        // change; only its opacity follows open.
        backdrop.fillColor = backdrop.hoverColor = backdrop.pressColor = st.backdrop;
        backdrop.useStateColors = true;
        backdrop.interactive = true;
        backdrop.cursor = 1;
        backdrop.opacity = opacity;
        backdrop.transition = forcedTransition(p.transition, kTransitionOpacity);
        // A closed backdrop is disabled, so a fading dialog no longer intercepts clicks meant for
        // what lies beneath.
        backdrop.disabled = !p.open;
        backdrop.onClick = p.onClose;
        backdrop.onScroll = [](const core::ScrollEvent&) {};

        Node& panel = placedNode(ui, NodeKind::Stack, p.id, ".panel", m.panelX, m.panelY, m.panelW, m.panelH);
        panel.opacity = opacity;
        panel.transform.translateY = offsetY;
        panel.transform.scaleX = panel.transform.scaleY = scale;
        // The scale and offset apply about the panel's centre.
        panel.transform.originX = panel.transform.originY = 0.5f;
        panel.transition = forcedTransition(p.transition, kTransitionOpacity | kTransitionTransform);
        panel.disabled = !p.open;
        NodeBuilder{ui, panel}.children([&] {
            Node& bg = ui.node(NodeKind::Rect, p.id, ".panel.bg");
            bg.width = fixedSize(m.panelW);
            bg.height = fixedSize(m.panelH);
            bg.fillColor = st.panel;
            bg.radius = std::max(st.radius, 0.0f);
            bg.border = {1, st.panelBorder};
            bg.shadow = st.shadow;

            Node& hit = ui.node(NodeKind::Rect, p.id, ".panel.hit");
            hit.width = fixedSize(m.panelW);
            hit.height = fixedSize(m.panelH);
            // It is emitted before any content, so in build order it stays beneath the title,
            // message and buttons.
            blocker(hit, false);

            // Custom content replaces the whole standard layout, buttons included, and must place
            // itself relative to the panel.
            if (p.content) {
                p.content();
                return;
            }
            Node& title = placedNode(ui, NodeKind::Text, p.id, ".title", 24, 22, m.innerW, 32);
            title.text = p.title;
            title.fontSize = 24;
            title.lineHeight = 30;
            title.textColor = st.titleColor;

            // The message height is the panel height minus 138. For a 220 panel that is 82,
            // running from y = 64 to 146, just above the actions at 162.
            Node& message = placedNode(ui, NodeKind::Text, p.id, ".message", 24, 64, m.innerW, std::max(m.panelH - 138, 0.0f));
            message.text = p.message;
            message.fontSize = 17;
            message.lineHeight = 24;
            message.wrapWidth = m.innerW;
            message.wrap = true;
            message.textColor = st.messageColor;

            actionButtons(p, m, cancel);
        });
    });
}

// Copies the screen size into the props; every other setting is fixed except the id, title,
// message and onDone.
void messageBox(Ui& ui, const Screen& screen, const std::string& id, const std::string& title, const std::string& message,
                ClickHandler onDone) {
    DialogProps p{ui, id};
    p.open = true;
    p.screenWidth = screen.width;
    p.screenHeight = screen.height;
    p.preferredWidth = 600;
    p.preferredHeight = 230;
    p.style = lightDialogStyle();
    p.title = title;
    p.message = message;
    p.confirmLabel = "确定";
    p.cancelLabel = "关闭";
    p.onConfirm = onDone;
    p.onCancel = onDone;
    // onDone is copied into confirm and cancel before it is moved into onClose. Moving it any
    // earlier would leave the other two empty.
    p.onClose = std::move(onDone);
    dialog(p);
}

}  // namespace components
