#pragma once
// A context menu over a full-window dismiss layer: a list of items placed at a requested point and
// kept 8 units inside the window. Nothing is emitted without items. The caller keeps the open flag:
// a click outside the menu or Escape calls onClose; choosing an item calls onSelect (the caller
// closes the menu).
//
// Nodes (ids under `id`): id (Stack) > ".dismiss" (Rect), ".menu" (Stack) > ".bg", ".hit",
// ".item.<i>" (Rects), ".label.<i>" (Text).

#include <functional>
#include <string>
#include <vector>

#include "components/theme.h"
#include "core/dsl/ui.h"

namespace components {

struct ContextMenuStyle {
    Color fill{0.126f, 0.126f, 0.1512f, 1};
    Color itemHover{0.25f, 0.25f, 0.28f, 1};
    Color itemPressed{0.35f, 0.35f, 0.38f, 1};
    Color text{1, 1, 1, 1};
    Color lastItemText{1, 1, 1, 0.54f};
    Color border{0.3f, 0.3f, 0.3f, 0.82f};
    float radius = 12;
    core::dsl::Shadow shadow{true, 0, 8, 18, 0, {0, 0, 0, 0.28f}, false};
};

class ContextMenuBuilder {
public:
    ContextMenuBuilder(core::dsl::Ui& ui, std::string id) : ui_(ui), id_(std::move(id)) {}

    ContextMenuBuilder& items(std::vector<std::string> v) { items_ = std::move(v); return *this; }
    ContextMenuBuilder& open(bool v) { open_ = v; return *this; }
    ContextMenuBuilder& window(float width, float height) { windowW_ = width; windowH_ = height; return *this; }
    ContextMenuBuilder& position(float x, float y) { x_ = x; y_ = y; return *this; }
    ContextMenuBuilder& menuWidth(float v) { menuW_ = v; return *this; }
    ContextMenuBuilder& itemHeight(float v) { itemH_ = v; return *this; }
    ContextMenuBuilder& zIndex(int v) { zIndex_ = v; return *this; }
    ContextMenuBuilder& transition(core::dsl::TransitionParams v) { transition_ = v; return *this; }
    ContextMenuBuilder& onSelect(std::function<void(int)> f) { onSelect_ = std::move(f); return *this; }
    ContextMenuBuilder& onClose(std::function<void()> f) { onClose_ = std::move(f); return *this; }
    ContextMenuBuilder& style(const ContextMenuStyle& v) { style_ = v; return *this; }

    void build();

private:
    core::dsl::Ui& ui_;
    std::string id_;
    std::vector<std::string> items_;
    bool open_ = false;
    float windowW_ = 800;
    float windowH_ = 600;
    float x_ = 0;
    float y_ = 0;
    float menuW_ = 190;
    float itemH_ = 36;
    int zIndex_ = 1050;
    core::dsl::TransitionParams transition_{true, 0.12f, 0, 4, core::dsl::kTransitionAll};
    std::function<void(int)> onSelect_;
    std::function<void()> onClose_;
    ContextMenuStyle style_;
};

}  // namespace components
