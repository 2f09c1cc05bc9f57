#pragma once
// The node every component places by hand: absolutely positioned in its parent, with a fixed size
// (a negative size, from a box narrower than its padding, counts as 0).

#include <algorithm>
#include <string_view>

#include "core/dsl/ui.h"

namespace components {

inline core::dsl::Node& placedNode(core::dsl::Ui& ui, core::dsl::NodeKind kind, std::string_view id,
                                   std::string_view suffix, float x, float y, float w, float h) {
    core::dsl::Node& n = ui.node(kind, id, suffix);
    n.hasX = n.hasY = true;
    n.x = x;
    n.y = y;
    n.width = core::dsl::fixedSize(std::max(w, 0.0f));
    n.height = core::dsl::fixedSize(std::max(h, 0.0f));
    return n;
}

}  // namespace components
