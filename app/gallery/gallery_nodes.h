#pragma once
// The gallery pages' shared look: absolutely placed nodes, labels and cards on a dark background.

#include <string_view>

#include "core/dsl/ui.h"

namespace app::gallery {

inline constexpr core::dsl::Color kText{0.94f, 0.95f, 0.99f, 1};
inline constexpr core::dsl::Color kMuted{0.66f, 0.7f, 0.8f, 1};
inline constexpr core::dsl::Color kCard{0.12f, 0.14f, 0.2f, 1};

// A node of `kind` at (x, y) with a fixed size, relative to its parent.
inline core::dsl::Node& at(core::dsl::Ui& ui, core::dsl::NodeKind kind, std::string_view id, float x, float y, float w,
                           float h) {
    core::dsl::Node& n = ui.node(kind, id);
    n.hasX = n.hasY = true;
    n.x = x;
    n.y = y;
    n.width = core::dsl::fixedSize(w);
    n.height = core::dsl::fixedSize(h);
    return n;
}

inline core::dsl::Node& label(core::dsl::Ui& ui, std::string_view id, std::string_view text, float x, float y, float size,
                              core::dsl::Color color) {
    core::dsl::Node& n = ui.node(core::dsl::NodeKind::Text, id);
    n.hasX = n.hasY = true;
    n.x = x;
    n.y = y;
    n.text = text;
    n.fontSize = size;
    n.textColor = color;
    return n;
}

inline core::dsl::Node& card(core::dsl::Ui& ui, std::string_view id, float x, float y, float w, float h) {
    core::dsl::Node& c = at(ui, core::dsl::NodeKind::Rect, id, x, y, w, h);
    c.fillColor = kCard;
    c.radius = 22;
    c.border = {1, {1, 1, 1, 0.06f}};
    c.shadow = {true, 0, 10, 28, 0, {0, 0, 0, 0.35f}, false};
    return c;
}

}  // namespace app::gallery
