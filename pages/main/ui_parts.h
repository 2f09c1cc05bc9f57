#pragma once
// Small node builders the main window's screens share: positioned text and rectangles, a positioned
// push button (components::button), a text field (components::textInput, with Enter and Escape told
// apart) and a modal panel (components::dialog).
// Each takes the literal ids and numbers its caller gives.

#include <functional>
#include <string>
#include <string_view>

#include "core/dsl/ui.h"

namespace plexo::pages {

using core::dsl::Color;
using core::dsl::Node;
using core::dsl::Ui;

// The screens' common colours: body text, secondary text, the violet accent.
inline constexpr Color kInk{0.12f, 0.12f, 0.18f, 1};
inline constexpr Color kMuted{0.5f, 0.49f, 0.58f, 1};
inline constexpr Color kViolet{0.48f, 0.22f, 0.94f, 1};
// Errors, and actions that remove something.
inline constexpr Color kError{0.86f, 0.2f, 0.24f, 1};

enum class TextAlign : int { Left = 0, Centre = 1, Right = 2 };

struct TextSpec {
    float size = 16;
    float lineHeight = 0;
    Color color{0.12f, 0.12f, 0.18f, 1};
    TextAlign align = TextAlign::Left;
    bool middle = false;  // vertically centred
    bool wrap = false;
};

Node& placedText(Ui& ui, std::string_view id, float x, float y, float w, float h, const std::string& text,
                 const TextSpec& spec);
Node& placedRect(Ui& ui, std::string_view id, float x, float y, float w, float h, Color fill, float radius = 0);
// A white card with the screens' thin border and soft shadow.
Node& placedCard(Ui& ui, std::string_view id, float x, float y, float w, float h, float radius = 18);
// A positioned stack for children placed inside it.
core::dsl::NodeBuilder placedStack(Ui& ui, std::string_view id, float x, float y, float w, float h);

enum class ButtonKind { Primary, Secondary };

struct PageButton {
    std::string id;
    std::string label;
    float x = 0, y = 0, w = 120, h = 42;
    float fontSize = 15;
    float radius = 12;
    ButtonKind kind = ButtonKind::Primary;
    bool disabled = false;
    std::function<void()> onClick;
};
void pageButton(Ui& ui, const PageButton& button);

struct TextField {
    std::string id;
    float x = 0, y = 0, w = 300, h = 44;
    std::string* value = nullptr;  // edited in place; must outlive the build
    std::string placeholder;
    std::function<void()> onEnter;
    std::function<void()> onEscape;
    bool claimFocus = false;  // the topmost dialog's field takes the keyboard focus ...
    std::string focusScope;   // ... unless a node whose id starts with this (default: the field's id) has it
    bool multiLine = false;   // Enter breaks the line instead of onEnter
};
// `onChange` runs after a key that changed the value.
void textField(Ui& ui, const TextField& field, std::function<void()> onChange = {});
// The node of a text field that takes the keyboard focus.
inline std::string textFieldFocusId(const std::string& fieldId) { return fieldId + ".hit"; }

// A modal panel centred over the whole window (the light dialog with custom content): a backdrop
// that takes every click, and the panel whose children `content` builds with positions relative to it. `onKey` gets the
// keys while the panel itself has focus (lists navigated with ↑ / ↓ and confirmed with Enter); the
// topmost panel (`claimFocus`) takes the focus unless something inside it has it.
void modalPanel(Ui& ui, std::string_view id, float screenW, float screenH, float panelW, float panelH,
                const std::function<void()>& content, std::function<void(const core::KeyboardEvent&)> onKey = {},
                bool claimFocus = false);

// The "取消" / "确认" buttons at the bottom right of a dialog panel (ids <id>.actions.cancel, .confirm).
struct DialogActions {
    std::function<void()> cancel;
    std::function<void()> confirm;
    bool confirmEnabled = true;
};
void actionRow(Ui& ui, const std::string& id, float panelW, float panelH, const DialogActions& actions);

// A dialog asking for one line of text: title, explanation, the field (<id>.input, Enter confirms,
// Escape cancels), the last attempt's error and the action row.
void entryDialog(Ui& ui, float screenW, float screenH, const std::string& id, const std::string& title,
                 const std::string& message, std::string* value, const std::string& placeholder,
                 const std::string& error, const DialogActions& actions, bool claim);

}  // namespace plexo::pages
