#include "pages/main/ui_parts.h"

#include <algorithm>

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
    const bool primary = b.kind == ButtonKind::Primary;
    core::dsl::NodeBuilder stack = ui.node(NodeKind::Stack, b.id);
    place(stack.node, b.x, b.y, b.w, b.h);
    stack->opacity = b.disabled ? 0.55f : 1.0f;
    stack.children([&] {
        Node& bg = placedRect(ui, std::string(b.id) + ".bg", 0, 0, b.w, b.h, primary ? kAccent : Color{1, 1, 1, 1}, b.radius);
        bg.border = {1.0f, primary ? Color{0.77f, 0.68f, 1, 1} : Color{0.84f, 0.82f, 0.92f, 1}};
        if (!b.disabled) {
            bg.interactive = true;
            bg.cursor = 1;
            bg.useStateColors = true;
            bg.hoverColor = primary ? Color{0.52f, 0.3f, 0.96f, 1} : Color{0.96f, 0.94f, 1, 1};
            bg.pressColor = primary ? Color{0.4f, 0.2f, 0.82f, 1} : Color{0.92f, 0.89f, 1, 1};
            if (b.onClick) bg.onClick = b.onClick;
        }
        Node& label = placedText(ui, std::string(b.id) + ".text", 0, 0, b.w, b.h, b.label,
                                 {b.fontSize, 0, primary ? Color{1, 1, 1, 1} : Color{0.12f, 0.12f, 0.18f, 1},
                                  TextAlign::Centre, true});
        label.hitTest = 2;
    });
}

void textField(Ui& ui, const TextField& f, std::function<void()> onChange) {
    const std::string qualified = ui.qualify(f.id);
    const bool focused = ui.focusedIdView == qualified;
    Node& box = placedRect(ui, f.id, f.x, f.y, f.w, f.h, {1, 1, 1, 1}, 12);
    box.border = {focused ? 2.0f : 1.0f, focused ? kAccent : Color{0.84f, 0.82f, 0.92f, 1}};
    box.interactive = true;
    box.focusable = true;
    box.acceptsIme = true;
    std::string* value = f.value;
    box.onKey = [value, onEnter = f.onEnter, onEscape = f.onEscape, onChange = std::move(onChange)](const core::KeyboardEvent& event) {
        if (value == nullptr) return;
        const std::string before = onChange ? *value : std::string();
        *value += event.text;
        *value += event.committed;
        if (event.keys.backspace) popCodePoint(*value);
        if (onChange && *value != before) onChange();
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
    core::dsl::NodeBuilder layer = ui.node(NodeKind::Stack, base + ".layer");
    place(layer.node, 0, 0, screenW, screenH);
    layer->zIndex = 100;
    layer.children([&] {
        Node& scrim = placedRect(ui, base + ".scrim", 0, 0, screenW, screenH, {0.08f, 0.06f, 0.16f, 0.32f});
        scrim.interactive = true;  // clicks outside the panel go nowhere
        core::dsl::NodeBuilder panel = ui.node(NodeKind::Stack, base);
        place(panel.node, std::max(0.0f, (screenW - panelW) / 2), std::max(0.0f, (screenH - panelH) / 2), panelW,
              panelH);
        panel.children([&] {
            Node& bg = placedRect(ui, base + ".bg", 0, 0, panelW, panelH, {1, 1, 1, 1}, 20);
            bg.border = {1, {0.88f, 0.86f, 0.97f, 1}};
            bg.shadow = {true, 0, 12, 32, 0, {0.2f, 0.14f, 0.4f, 0.2f}, false};
            if (onKey) {
                // Escape reaches the panel through its keys while it has the focus, else as the
                // topmost Escape handler.
                bg.onEscape = [onKey] {
                    core::KeyboardEvent escape;
                    escape.keys.escape = true;
                    onKey(escape);
                };
                bg.focusable = true;
                bg.onKey = std::move(onKey);
                if (claimFocus && ui.focusedId.rfind(ui.qualify(base), 0) != 0) ui.setFocus(base + ".bg");
            }
            content();
        });
    });
}

}  // namespace plexo::pages
