/*
 * Builds an on/off switch as a fixed-size Stack holding a click rect, a track, a knob and an
 * optional label. metrics derives every position from the hit size, track size, label gap, label
 * size and value, and build places the nodes there. The value is only read: a click calls onChange
 * with its negation. When the caller passes the new value on a later frame, the track fill and the
 * knob frame transition to their new settings.
 */
#include "components/switch.h"

#include <algorithm>

#include "components/placed_node.h"
#include "core/render/text_measure.h"

namespace components {

using namespace core::dsl;

SwitchMetrics SwitchBuilder::metrics() const {
    SwitchMetrics m;
    m.trackY = (hitH_ - trackH_) / 2;
    // The knob is inset by an eighth of the track height, at least 2 px. The default 46x24 track
    // gives inset 3, knob 18 and travel 46-6-18 = 22, so "on" puts the knob at x 25.
    m.inset = std::max(0.125f * trackH_, 2.0f);
    m.knob = std::max(trackH_ - 2 * m.inset, 0.0f);
    m.travel = trackW_ - 2 * m.inset - m.knob;
    // If the track is not wider than the knob plus its insets, travel is not positive and the knob
    // stays at the inset for both values.
    m.knobX = value_ && m.travel > 0 ? m.inset + m.travel : m.inset;
    m.labelX = trackW_ + labelGap_;
    m.labelWidth = std::max(hitW_ - m.labelX, 0.0f);
    m.labelY = std::max((hitH_ - labelSize_) / 2, 0.0f);
    // Without a label, only the track is clickable. With a label, the click area reaches the end
    // of the measured label text, capped at the hit width.
    m.clickWidth = label_.empty()
                       ? trackW_
                       : std::min(m.labelX + core::render::measureText({}, label_, labelSize_), hitW_);
    return m;
}

void SwitchBuilder::build() {
    Ui& ui = ui_;
    const SwitchMetrics m = metrics();
    auto at = [&](NodeKind kind, std::string_view suffix, float x, float y, float w, float h) -> Node& {
        return placedNode(ui, kind, id_, suffix, x, y, w, h);
    };

    Node& root = ui.node(NodeKind::Stack, id_);
    root.width = fixedSize(hitW_);
    root.height = fixedSize(hitH_);
    NodeBuilder{ui, root}.children([&] {
        Node& hit = at(NodeKind::Rect, ".hit", 0, 0, m.clickWidth, hitH_);
        hit.fillColor = Color{1, 1, 1, 0};
        hit.hoverColor = style_.hover;
        hit.pressColor = style_.pressed;
        hit.useStateColors = true;
        hit.interactive = true;
        hit.cursor = 1;
        hit.radius = std::max(6.0f, 0.2f * hitH_);
        hit.transition = transition_;
        // value_ is captured at build time, so a click always asks for the opposite of the value
        // this frame showed.
        hit.onClick = [f = onChange_, v = value_] {
            if (f) f(!v);
        };

        Node& track = at(NodeKind::Rect, ".track", 0, m.trackY, trackW_, trackH_);
        track.fillColor = value_ ? style_.on : style_.off;
        track.radius = trackH_ / 2;
        track.transition = forcedTransition(transition_, kTransitionFill);

        Node& knob = at(NodeKind::Rect, ".knob", m.knobX, m.trackY + m.inset, m.knob, m.knob);
        knob.fillColor = style_.knob;
        knob.radius = m.knob / 2;
        knob.transition = forcedTransition(transition_, kTransitionFrame | kTransitionFill);
        // animateFrame plus the frame transition make the knob slide between its two x positions
        // instead of jumping.
        knob.animateFrame = true;

        if (!label_.empty()) {
            Node& label = at(NodeKind::Text, ".label", m.labelX, m.labelY, m.labelWidth, labelSize_);
            label.text = label_;
            label.fontSize = std::max(labelSize_, 1.0f);
            label.lineHeight = labelSize_;
            label.textColor = style_.label;
        }
    });
}

}  // namespace components
