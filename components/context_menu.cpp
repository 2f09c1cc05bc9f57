/*
 * Emits the context menu from the settings gathered by ContextMenuBuilder's chained setters. build
 * reads them once and makes the node tree the header describes. All geometry is absolute: the
 * menu's size comes from menuWidth, itemHeight and the item count, and the requested point is
 * clamped into the window. When the menu is closed its nodes are still emitted, but disabled and
 * faded, so the transition can animate it out.
 */
#include "components/context_menu.h"

#include <algorithm>

namespace components {

using namespace core::dsl;

void ContextMenuBuilder::build() {
    // Nothing is emitted for an empty list, so a menu whose items are cleared vanishes without its
    // exit animation.
    if (items_.empty()) return;
    Ui& ui = ui_;
    const ContextMenuStyle& st = style_;
    const int count = static_cast<int>(items_.size());
    // Example: a menuWidth of 190 in a 150-wide window becomes 134 (the window minus 16). The
    // height adds 6 above and 6 below the rows, so 3 items of 36 give 120.
    const float mw = std::min(menuW_, std::max(windowW_ - 16, 0.0f));
    const float mh = static_cast<float>(count) * itemH_ + 12;
    // The upper bound never falls below the lower bound of 8, so std::clamp stays valid even when
    // the menu is larger than the window; the menu then sits at 8.
    const float x = std::clamp(x_, 8.0f, std::max(windowW_ - mw - 8, 8.0f));
    const float y = std::clamp(y_, 8.0f, std::max(windowH_ - mh - 8, 8.0f));
    // The handlers are copied so that the lambdas stored in the nodes hold their own callables and
    // not references into this builder.
    const auto onClose = onClose_;
    const auto onSelect = onSelect_;
    // Places a node at an absolute offset within its parent, with a fixed size floored at zero.
    auto at = [&](NodeKind kind, std::string_view suffix, float nx, float ny, float w, float h) -> Node& {
        Node& n = ui.node(kind, id_, suffix);
        n.hasX = n.hasY = true;
        n.x = nx;
        n.y = ny;
        n.width = fixedSize(std::max(w, 0.0f));
        n.height = fixedSize(std::max(h, 0.0f));
        return n;
    };

    Node& root = ui.node(NodeKind::Stack, id_);
    root.width = fixedSize(windowW_);
    root.height = fixedSize(windowH_);
    root.zIndex = zIndex_;
    if (open_ && onClose) root.onEscape = [onClose] { onClose(); };
    NodeBuilder{ui, root}.children([&] {
        // A transparent layer over the whole window takes clicks outside the menu and closes it.
        // It also takes right clicks and ignores them.
        Node& dismiss = at(NodeKind::Rect, ".dismiss", 0, 0, windowW_, windowH_);
        dismiss.fillColor = Color{};
        dismiss.interactive = true;
        dismiss.disabled = !open_;
        dismiss.onClick = [onClose] {
            if (onClose) onClose();
        };
        dismiss.onRightClick = [](const core::PointerEvent&, const core::Rect&) {};

        Node& menu = at(NodeKind::Stack, ".menu", x, y, mw, mh);
        menu.opacity = open_ ? 1 : 0;
        menu.transform.translateY = open_ ? 0 : -4;
        menu.transform.scaleX = menu.transform.scaleY = open_ ? 1 : 0.94f;
        // The closed look scales about origin (0, 0), whereas the dialog panel uses 0.5.
        menu.transform.originX = menu.transform.originY = 0;
        menu.transition = forcedTransition(transition_, kTransitionOpacity | kTransitionTransform);
        NodeBuilder{ui, menu}.children([&] {
            Node& bg = at(NodeKind::Rect, ".bg", 0, 0, mw, mh);
            bg.fillColor = st.fill;
            bg.radius = std::max(st.radius, 0.0f);
            bg.border = {1, st.border};
            bg.shadow = st.shadow;

            // A transparent rectangle over the whole menu takes clicks on the padding and between
            // rows with a no-op handler, so they do not reach the dismiss layer and close the
            // menu.
            Node& hit = at(NodeKind::Rect, ".hit", 0, 0, mw, mh);
            hit.fillColor = Color{};
            hit.interactive = true;
            hit.disabled = !open_;
            hit.onClick = [] {};

            for (int i = 0; i < count; ++i) {
                const std::string n = std::to_string(i);
                // Rows start 6 below the menu top and are inset 6 on each side. Item i sits at 6 +
                // i × itemH, so item 2 with a height of 36 sits at 78.
                const float rowY = 6 + static_cast<float>(i) * itemH_;
                Node& item = at(NodeKind::Rect, ".item." + n, 6, rowY, mw - 12, itemH_);
                item.fillColor = Color{};
                item.hoverColor = st.itemHover;
                item.pressColor = st.itemPressed;
                item.useStateColors = true;
                // Hover and press colours switch at once instead of blending.
                item.animateStateColors = false;
                item.interactive = true;
                item.cursor = 1;
                item.radius = std::max(st.radius - 4, 4.0f);
                item.disabled = !open_;
                // The index is captured by value. Selecting an item does not close the menu; the
                // caller does that.
                item.onClick = [onSelect, i] {
                    if (onSelect) onSelect(i);
                };

                // The 20-high label is offset by (itemH − 18) / 2, which is 9 for an item height
                // of 36. It is indented 18 from the menu edge, which is 12 inside the row.
                Node& label = at(NodeKind::Text, ".label." + n, 18, rowY + std::max((itemH_ - 18) / 2, 0.0f), mw - 36, 20);
                label.text = items_[i];
                label.fontSize = 15;
                label.lineHeight = 18;
                // The last item always uses lastItemText, whatever it holds.
                label.textColor = i == count - 1 ? st.lastItemText : st.text;
            }
        });
    });
}

}  // namespace components
