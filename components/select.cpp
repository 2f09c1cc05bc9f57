/*
 * Builds a drop-down select each frame from the builder's settings as one fixed-size Stack of
 * placed nodes. build reads shownIndex and popupHeight, then places a full-window dismiss layer
 * (only while open), the field with its label and chevron, and a popup that is always present.
 * When closed, the popup is hidden by opacity and transform, so opening and closing animate. The
 * open flag and the selected index are only read here. Clicks report changes through onOpenChange
 * and onSelect, which the lambdas capture as copies and never read through the builder.
 */
#include "components/select.h"

#include <algorithm>

#include "components/placed_node.h"

namespace components {

using namespace core::dsl;

namespace {

// Far enough to cover any window from wherever the select sits.
constexpr float kDismissReach = 20000;

}  // namespace

// With options present, selected_ is clamped into range, so an unset -1 over three options shows
// option 0. The placeholder therefore appears only when the list is empty.
int SelectBuilder::shownIndex() const {
    const int count = static_cast<int>(options_.size());
    return count > 0 ? std::clamp(selected_, 0, count - 1) : -1;
}

// The popup always has room for at least one row, plus 6 px of padding above and below the rows.
// For example, 3 options at a row height of 34 give 3*34+12 = 114.
float SelectBuilder::popupHeight() const {
    return static_cast<float>(std::max(static_cast<int>(options_.size()), 1)) * rowHeight_ + 12;
}

void SelectBuilder::build() {
    Ui& ui = ui_;
    const SelectStyle& st = style_;
    const int shown = shownIndex();
    // Without fieldText, the option shown in the field is marked. With fieldText, the raw index is
    // used, so -1 or an out-of-range index marks no row.
    const int marked = fieldText_.empty() ? shown : selected_;
    const float ph = popupHeight();
    const float radius = std::max(st.radius, 0.0f);
    // These are copied into locals so each handler lambda below can capture its own copy.
    const auto onOpenChange = onOpenChange_;
    const auto onSelect = onSelect_;
    const bool open = open_;

    Node& root = ui.node(NodeKind::Stack, id_);
    root.width = fixedSize(width_);
    // The root's height covers the field, the 8 px gap and the popup, so the always-placed popup
    // lies inside the root's bounds.
    root.height = fixedSize(height_ + 8 + ph);
    root.zIndex = zIndex_;
    // Escape is wired only while open and only when a handler exists.
    if (open && onOpenChange) root.onEscape = [onOpenChange] { onOpenChange(false); };
    NodeBuilder{ui, root}.children([&] {
        if (open) {
            // Below everything else of the select: a click anywhere outside it closes it. A container
            // takes clicks like a rectangle but paints nothing.
            Node& dismiss = placedNode(ui, NodeKind::Stack, id_, ".dismiss", -kDismissReach, -kDismissReach,
                                   2 * kDismissReach, 2 * kDismissReach);
            dismiss.interactive = true;
            dismiss.onClick = [onOpenChange] {
                if (onOpenChange) onOpenChange(false);
            };
        }

        Node& field = placedNode(ui, NodeKind::Rect, id_, ".field", 0, 0, width_, height_);
        field.fillColor = st.fieldFill;
        field.hoverColor = st.fieldHover;
        field.pressColor = st.fieldPressed;
        field.useStateColors = true;
        field.interactive = true;
        field.cursor = 1;
        field.radius = radius;
        field.border = {1, st.border};
        field.transition = transition_;
        // open is captured by value, so a click toggles relative to the state this frame was built
        // with.
        field.onClick = [onOpenChange, open] {
            if (onOpenChange) onOpenChange(!open);
        };

        Node& label = placedNode(ui, NodeKind::Text, id_, ".label", 14, 0, width_ - 48, height_);
        // fieldText wins over everything else. With no options, the placeholder is shown;
        // otherwise the clamped option is shown.
        label.text = !fieldText_.empty() ? fieldText_ : shown < 0 ? placeholder_ : options_[shown];
        label.textColor = fieldText_.empty() && shown < 0 ? st.placeholder : st.text;
        label.fontSize = 16;
        label.lineHeight = 20;
        label.textVAlign = 1;

        // The chevron sits 34 px from the right edge, clamped to x 0 so a narrow select never
        // places it at a negative x.
        Node& chevron = placedNode(ui, NodeKind::Text, id_, ".chevron", std::max(width_ - 34, 0.0f), 0, 20, height_);
        chevron.text = open ? "\xef\x81\xb7" : "\xef\x81\xb8";  // U+F077 up, U+F078 down
        chevron.fontFamily = "Icon";
        chevron.fontSize = 13;
        chevron.lineHeight = 18;
        chevron.textAlign = 1;
        chevron.textVAlign = 1;
        chevron.textColor = st.accent;
        chevron.transition = forcedTransition(transition_, kTransitionTextColor);

        Node& popup = placedNode(ui, NodeKind::Stack, id_, ".popup", 0, height_ + 8, width_, ph);
        // When closed, the popup is transparent, 6 px higher and scaled to 0.96 about its top
        // centre. The transition animates between the two poses.
        popup.opacity = open ? 1 : 0;
        popup.transform.translateY = open ? 0 : -6;
        popup.transform.scaleX = popup.transform.scaleY = open ? 1 : 0.96f;
        popup.transform.originX = 0.5f;
        popup.transform.originY = 0;
        popup.transition = forcedTransition(transition_, kTransitionOpacity | kTransitionTransform);
        NodeBuilder{ui, popup}.children([&] {
            Node& bg = placedNode(ui, NodeKind::Rect, id_, ".popup.bg", 0, 0, width_, ph);
            bg.fillColor = st.popupFill;
            bg.radius = radius;
            bg.border = {1, st.border};
            bg.shadow = st.popupShadow;

            // This transparent interactive layer covers the whole popup with a no-op click
            // handler. Clicks on its padding therefore land here instead of on the dismiss layer
            // placed below it.
            Node& hit = placedNode(ui, NodeKind::Rect, id_, ".popup.hit", 0, 0, width_, ph);
            hit.fillColor = Color{};
            hit.interactive = true;
            // The popup stays in the tree while closed, so its click targets are disabled to keep
            // the invisible list from taking clicks.
            hit.disabled = !open;
            hit.onClick = [] {};

            for (int i = 0; i < static_cast<int>(options_.size()); ++i) {
                const std::string n = std::to_string(i);
                const float rowY = 6 + static_cast<float>(i) * rowHeight_;
                // Row i starts at y = 6 + i*rowHeight; with a row height of 34, row 2 is at 74.
                // Node ids carry the index.
                Node& item = placedNode(ui, NodeKind::Rect, id_, ".item." + n, 6, rowY, width_ - 12, rowHeight_);
                item.fillColor = Color{};
                item.hoverColor = st.rowHover;
                item.pressColor = st.rowPressed;
                item.useStateColors = true;
                item.animateStateColors = false;
                item.interactive = true;
                item.cursor = 1;
                // Row corners are 4 px tighter than the popup's but never below 4; the default
                // radius of 12 gives 8.
                item.radius = std::max(st.radius - 4, 4.0f);
                item.disabled = !open;
                // Choosing a row reports the index first and then asks to close.
                item.onClick = [onSelect, onOpenChange, i] {
                    if (onSelect) onSelect(i);
                    if (onOpenChange) onOpenChange(false);
                };

                Node& text = placedNode(ui, NodeKind::Text, id_, ".item.label." + n, 18,
                                    rowY + std::max((rowHeight_ - 18) / 2, 0.0f), width_ - 36, 20);
                text.text = options_[i];
                text.fontSize = 15;
                text.lineHeight = 18;
                text.textColor = i == marked ? st.accent : st.text;
                text.transition = forcedTransition(transition_, kTransitionTextColor);
            }
        });
    });
}

}  // namespace components
