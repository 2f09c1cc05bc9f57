/*
 * Builds the main window's shared UI pieces as nodes in a Ui. Each builder positions its node
 * absolutely through place, then sets text, fill, button or input properties. Buttons and text
 * fields sit inside an extra positioned stack, and the component is built as that stack's child.
 * textField wraps the key handler of the input's ".hit" node, so it has to run after
 * components::textInput has built that node. modalPanel hands its content to components::dialog,
 * and entryDialog lays out a title, a message, a field, an error line and actionRow inside such a
 * panel at fixed offsets.
 */
#include "pages/main/ui_parts.h"

#include <algorithm>

#include "components/button.h"
#include "components/dialog.h"
#include "components/text_input.h"

namespace plexo::pages {

using core::dsl::fixedSize;
using core::dsl::NodeKind;

namespace {

// Sets an absolute position and a fixed size. Every builder here goes through it, so each node it
// touches has hasX and hasY set.
void place(Node& node, float x, float y, float w, float h) {
    node.hasX = node.hasY = true;
    node.x = x;
    node.y = y;
    node.width = fixedSize(w);
    node.height = fixedSize(h);
}

// The text field's focus border and caret colour. The selection colour below uses the same RGB
// with alpha 0.22.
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
    // The enum's values (Left 0, Centre 1, Right 2) are stored as they are. middle maps to
    // vertical alignment 1, otherwise 0.
    node.textAlign = static_cast<int>(spec.align);
    node.textVAlign = spec.middle ? 1 : 0;
    // The wrap width is the box width, so wrapped text breaks at the node's right edge. Without
    // wrap, the node's wrap fields are not touched.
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

Node& placedCard(Ui& ui, std::string_view id, float x, float y, float w, float h, float radius) {
    // Starts from an opaque white placedRect, then adds the border and shadow. It returns the same
    // node so callers can adjust it further.
    Node& bg = placedRect(ui, id, x, y, w, h, {1, 1, 1, 1}, radius);
    bg.border = {1, {0.88f, 0.87f, 0.93f, 1}};
    bg.shadow = {true, 0, 4, 16, 0, {0.18f, 0.14f, 0.34f, 0.08f}, false};
    return bg;
}

core::dsl::NodeBuilder placedStack(Ui& ui, std::string_view id, float x, float y, float w, float h) {
    // Returned as a NodeBuilder so the caller can attach children to the positioned stack.
    core::dsl::NodeBuilder stack = ui.node(NodeKind::Stack, id);
    place(stack.node, x, y, w, h);
    return stack;
}

void pageButton(Ui& ui, const PageButton& b) {
    // The stack carries the position under b.id + ".position", while the button itself keeps b.id.
    core::dsl::NodeBuilder position = ui.node(NodeKind::Stack, b.id + ".position");
    place(position.node, b.x, b.y, b.w, b.h);
    position.children([&] {
        components::ButtonProps props{ui, b.id};
        props.label = b.label;
        props.width = b.w;
        props.height = b.h;
        props.fontSize = b.fontSize;
        // Primary gets its radius through accentButtonStyle. Secondary starts from the light
        // theme's style, overrides hover, pressed, text, border and shadow, and sets the radius
        // directly.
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
        // A disabled button is both dimmed to 0.55 opacity and marked disabled, so it looks
        // inactive and ignores clicks.
        if (b.disabled) props.style.opacity = 0.55f;
        props.disabled = b.disabled;
        props.onClick = b.onClick;
        components::button(props);
    });
}

void textField(Ui& ui, const TextField& f, std::function<void()> onChange) {
    core::dsl::NodeBuilder position = ui.node(NodeKind::Stack, f.id + "_position");
    place(position.node, f.x, f.y, f.w, f.h);
    position.children([&] {
        components::TextInputProps props;
        props.id = f.id;
        // A null value shows an empty field, and its edits then reach only onChange.
        props.value = f.value != nullptr ? *f.value : std::string();
        props.placeholder = f.placeholder;
        props.multiLine = f.multiLine;
        props.width = f.w;
        props.height = f.h;
        props.fontSize = 15;
        props.style = components::textInputStyle(components::lightTheme());
        props.style.border = {0.84f, 0.82f, 0.92f, 1};
        props.style.focusedBorder = props.style.caret = kAccent;
        props.style.selection = {0.46f, 0.24f, 0.91f, 0.22f};
        props.style.placeholder = {0.6f, 0.59f, 0.68f, 1};
        props.style.text = {0.12f, 0.12f, 0.18f, 1};
        props.style.radius = 12;
        std::string* value = f.value;
        // The value is written before onChange runs, so onChange already sees the new text.
        props.onChange = [value, onChange = std::move(onChange)](const std::string& text) {
            if (value != nullptr) *value = text;
            if (onChange) onChange();
        };
        components::textInput(ui, props);
    });
    // The field reports Enter and Escape alike; its dialog needs them apart (confirm, cancel).
    const std::string hitId = textFieldFocusId(f.id);
    // The split happens only when the input built its hit node with a handler. Otherwise Enter and
    // Escape reach the field unchanged.
    if (Node* hit = ui.find(hitId); hit != nullptr && hit->onKey) {
        hit->onKey = [edit = hit->onKey, onEnter = f.onEnter, onEscape = f.onEscape,
                      multiLine = f.multiLine](const core::KeyboardEvent& event) {
            // Escape is always hidden from the edit handler, and Enter is hidden only in
            // single-line fields. In a single-line field, Enter runs edit(rest) without Enter and
            // then onEnter. In a multi-line field, edit receives Enter as a line break and onEnter
            // never runs.
            core::KeyboardEvent rest = event;
            const bool enter = event.keys.enter && !multiLine;
            rest.keys.escape = false;
            if (enter) rest.keys.enter = false;
            edit(rest);
            if (enter && onEnter) onEnter();
            if (event.keys.escape && onEscape) onEscape();
        };
    }
    // rfind(prefix, 0) != 0 means the focused id does not start with the qualified scope. Focus is
    // therefore taken only when nothing inside the scope holds it. With entryDialog's scope set to
    // the dialog id, a focused action button keeps its focus.
    if (f.claimFocus && ui.focusedId.rfind(ui.qualify(f.focusScope.empty() ? f.id : f.focusScope), 0) != 0) {
        ui.setFocus(hitId);
    }
}

void modalPanel(Ui& ui, std::string_view id, float screenW, float screenH, float panelW, float panelH,
                const std::function<void()>& content, std::function<void(const core::KeyboardEvent&)> onKey,
                bool claimFocus) {
    const std::string base(id);
    components::DialogProps props{ui, base};
    // The panel is always open. Callers show or hide it by calling this function or not.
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
            // A fully transparent, focusable rect covering the whole panel, built before content.
            // It carries onKey for list navigation.
            Node& keys = placedRect(ui, base + ".keys", 0, 0, panelW, panelH, {1, 1, 1, 0});
            keys.focusable = true;
            keys.onKey = onKey;
            // This uses the same prefix test as textField. Once ".keys" or any node inside the
            // panel has focus, it is left alone.
            if (claimFocus && ui.focusedId.rfind(ui.qualify(base), 0) != 0) ui.setFocus(base + ".keys");
        }
        content();
    };
    components::dialog(props);
}

void actionRow(Ui& ui, const std::string& id, float panelW, float panelH, const DialogActions& actions) {
    // The two buttons span 130 + 12 + 138 = 280 px from x, leaving a 24 px right margin. For
    // panelW 700, x is 396 and the buttons end at 676. Narrow panels clamp x to 24. A y of panelH
    // − 58 puts the 42 px buttons 16 px above the bottom edge.
    const float x = std::max(panelW - 304, 24.0f), y = panelH - 58;
    pageButton(ui, {id + ".actions.cancel", "取消", x, y, 130, 42, 15, 12, ButtonKind::Secondary, false, actions.cancel});
    pageButton(ui, {id + ".actions.confirm", "确认", x + 142, y, 138, 42, 15, 12, ButtonKind::Primary,
                    !actions.confirmEnabled, actions.confirm});
}

void entryDialog(Ui& ui, float screenW, float screenH, const std::string& id, const std::string& title,
                 const std::string& message, std::string* value, const std::string& placeholder,
                 const std::string& error, const DialogActions& actions, bool claim) {
    // Width is the screen minus a 48 px margin, clamped to 0–700, and inner leaves 24 px on each
    // side. A 600 px screen gives w 552 and inner 504. A 1200 px screen gives w 700 and inner 652.
    const float w = std::min(std::max(screenW - 48, 0.0f), 700.0f), h = 300, inner = w - 48;
    // No onKey is passed, so the panel gets no ".keys" rect and no onCancel. Enter and Escape
    // reach the dialog only through the field.
    modalPanel(ui, id, screenW, screenH, w, h, [&] {
        placedText(ui, id + ".title", 24, 20, inner, 32, title, {24, 30, kInk});
        placedText(ui, id + ".message", 24, 62, inner, 48, message, {14, 20, kMuted, TextAlign::Left, false, true});
        // Enter confirms and Escape cancels. The focus scope is the whole dialog id, so focus
        // anywhere in the dialog stops the field from reclaiming it.
        textField(ui, {id + ".input", 24, 120, inner, 44, value, placeholder, actions.confirm, actions.cancel, claim, id});
        placedText(ui, id + ".error", 24, 174, inner, 40, error, {13, 18, kError, TextAlign::Left, false, true});
        actionRow(ui, id, w, h, actions);
    });
}

}  // namespace plexo::pages
