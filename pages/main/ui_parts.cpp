#include "pages/main/ui_parts.h"

#include <algorithm>

#include "components/button.h"
#include "components/dialog.h"

namespace plexo::pages {

using core::dsl::fixedSize;
using core::dsl::NodeKind;

namespace {

void place(Node& node, float x, float y, float w, float h) {
    node.hasX = node.hasY = true;
    node.x = x;
    node.y = y;
    node.width = fixedSize(w);
    node.height = fixedSize(h);
}

// Removes the last UTF-8 code point of `text`.
void popCodePoint(std::string& text) {
    while (!text.empty()) {
        const auto byte = static_cast<unsigned char>(text.back());
        text.pop_back();
        if ((byte & 0xC0) != 0x80) return;
    }
}

constexpr Color kAccent{0.46f, 0.24f, 0.91f, 1};

}  // namespace

Node& placedText(Ui& ui, std::string_view id, float x, float y, float w, float h, const std::string& text,
                 const TextSpec& spec) {
    Node& node = ui.node(NodeKind::Text, id);
    place(node, x, y, w, h);
    node.text = text;
    node.fontSize = spec.size;
    node.lineHeight = spec.lineHeight;
    node.textColor = spec.color;
    node.textAlign = static_cast<int>(spec.align);
    node.textVAlign = spec.middle ? 1 : 0;
    if (spec.wrap) {
        node.wrap = true;
        node.wrapWidth = w;
    }
    return node;
}

Node& placedRect(Ui& ui, std::string_view id, float x, float y, float w, float h, Color fill, float radius) {
    Node& node = ui.node(NodeKind::Rect, id);
    place(node, x, y, w, h);
    node.fillColor = fill;
    node.radius = radius;
    return node;
}

void pageButton(Ui& ui, const PageButton& b) {
    core::dsl::NodeBuilder position = ui.node(NodeKind::Stack, b.id + ".position");
    place(position.node, b.x, b.y, b.w, b.h);
    position.children([&] {
        components::ButtonProps props{ui, b.id};
        props.label = b.label;
        props.width = b.w;
        props.height = b.h;
        props.fontSize = b.fontSize;
        if (b.kind == ButtonKind::Primary) {
            props.style = components::accentButtonStyle(b.radius);
            props.style.border = {1, {0.77f, 0.68f, 1, 1}};
            props.style.shadow = {true, 0, 4, 12, 0, {0.36f, 0.16f, 0.78f, 0.22f}, false};
        } else {
            props.style = components::buttonStyle(components::lightTheme(), false);
            props.style.hover = {0.96f, 0.94f, 1, 1};
            props.style.pressed = {0.92f, 0.89f, 1, 1};
            props.style.textColor = props.style.iconColor = {0.12f, 0.12f, 0.18f, 1};
            props.style.border = {1, {0.84f, 0.82f, 0.92f, 1}};
            props.style.shadow = {};
            props.style.radius = b.radius;
        }
        if (b.disabled) props.style.opacity = 0.55f;
        props.disabled = b.disabled;
        props.onClick = b.onClick;
        components::button(props);
    });
}

void textField(Ui& ui, const TextField& f) {
    const std::string qualified = ui.qualify(f.id);
    const bool focused = ui.focusedIdView == qualified;
    Node& box = placedRect(ui, f.id, f.x, f.y, f.w, f.h, {1, 1, 1, 1}, 12);
    box.border = {focused ? 2.0f : 1.0f, focused ? kAccent : Color{0.84f, 0.82f, 0.92f, 1}};
    box.interactive = true;
    box.focusable = true;
    box.acceptsIme = true;
    std::string* value = f.value;
    box.onKey = [value, onEnter = f.onEnter, onEscape = f.onEscape](const core::KeyboardEvent& event) {
        if (value == nullptr) return;
        *value += event.text;
        *value += event.committed;
        if (event.keys.backspace) popCodePoint(*value);
        if (event.keys.enter && onEnter) onEnter();
        if (event.keys.escape && onEscape) onEscape();
    };
    const bool empty = value == nullptr || value->empty();
    Node& text = placedText(ui, f.id + ".text", f.x + 14, f.y, f.w - 28, f.h, empty ? f.placeholder : *value,
                            {15, 0, empty ? Color{0.6f, 0.59f, 0.68f, 1} : Color{0.12f, 0.12f, 0.18f, 1},
                             TextAlign::Left, true});
    text.hitTest = 2;
    if (f.claimFocus && ui.focusedId.rfind(ui.qualify(f.focusScope.empty() ? f.id : f.focusScope), 0) != 0) {
        ui.setFocus(f.id);
    }
}

void modalPanel(Ui& ui, std::string_view id, float screenW, float screenH, float panelW, float panelH,
                const std::function<void()>& content, std::function<void(const core::KeyboardEvent&)> onKey,
                bool claimFocus) {
    const std::string base(id);
    components::DialogProps props{ui, base};
    props.open = true;
    props.screenWidth = screenW;
    props.screenHeight = screenH;
    props.preferredWidth = panelW;
    props.preferredHeight = panelH;
    props.style = components::lightDialogStyle();
    if (onKey) {
        // Escape reaches the panel through its keys while it has the focus, else as the topmost
        // Escape handler.
        props.onCancel = [onKey] {
            core::KeyboardEvent escape;
            escape.keys.escape = true;
            onKey(escape);
        };
    }
    props.content = [&] {
        if (onKey) {
            Node& keys = placedRect(ui, base + ".keys", 0, 0, panelW, panelH, {1, 1, 1, 0});
            keys.focusable = true;
            keys.onKey = onKey;
            if (claimFocus && ui.focusedId.rfind(ui.qualify(base), 0) != 0) ui.setFocus(base + ".keys");
        }
        content();
    };
    components::dialog(props);
}

}  // namespace plexo::pages
