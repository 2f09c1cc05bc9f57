#pragma once
// The push button: a background rectangle with hover and press colours, an optional icon (drawn in
// the "Icon" font family) and a label, shrinking about its centre while pressed. No state of its
// own: the hover and press blends live in the retained record of id + ".bg".
//
// Nodes (ids under `id`): id (Stack) > ".bg" (Rect, the click target), ".content" (Row) >
// ".icon" (Text, only with an icon), ".text" (Text).

#include <string>
#include <utility>

#include "components/theme.h"
#include "core/dsl/ui.h"

namespace components {

struct ButtonStyle {
    Color base;
    Color hover;
    Color pressed;
    Color textColor;
    Color iconColor;
    core::dsl::Border border;
    core::dsl::Shadow shadow;
    float radius = 16;
    float opacity = 1;
    float pressedScale = 0.965f;  // the whole button's scale while pressed, clamped to [0.8, 1]
};

// primary: accent base; otherwise the surface colour. Hover and pressed follow the theme rules.
ButtonStyle buttonStyle(const Theme& theme, bool primary);
// The application's call-to-action style: a violet primary button with white text.
ButtonStyle accentButtonStyle(float radius);

struct ButtonProps {
    ButtonProps(core::dsl::Ui& ui, std::string id) : ui(ui), id(std::move(id)) {}

    core::dsl::Ui& ui;
    std::string id;
    std::string label = "Button";
    std::string icon;  // UTF-8 text in the icon font; empty: no icon
    ButtonStyle style = buttonStyle(darkTheme(), true);
    core::dsl::TransitionParams transition;  // off, 0.18 s
    core::dsl::ClickHandler onClick;
    core::dsl::PointerHandler onRightClick;
    float width = 240;
    float height = 70;
    float scale = 1;
    float fontSize = 0;  // 0: 0.46 × the height
    float iconSize = 0;  // 0: 0.92 × the font size
    core::dsl::Point backgroundOffset;
    bool disabled = false;
};

// Sizes derived from the props (logical units), as the nodes get them.
struct ButtonMetrics {
    float width = 0;
    float height = 0;
    float font = 0;
    float iconPx = 0;
    float iconBox = 0;
    float gap = 0;
    float textWidth = 0;
};
ButtonMetrics buttonMetrics(const ButtonProps& props);

// Emits the button at the current position of the build. Handlers are copied into the nodes.
void button(const ButtonProps& props);

}  // namespace components
