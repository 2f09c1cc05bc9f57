/*
 * Builds the pie chart's node tree on every build and eases the drawn slice sizes toward new
 * values through an animation state kept in the StateStore. build() sanitises the values and
 * reconciles them with the stored AnimState. It then lays out the background, the title, one
 * polygon and one tooltip per slice, and while animating an invisible animator node whose frame
 * callback calls stepPieAnimation. The slices are drawn from anim.current rather than the
 * requested values, so a change shows up gradually over the following frames.
 */
#include "components/pie_chart.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>

namespace components {

using namespace core::dsl;

namespace {

// Maps negatives, zero, NaN and infinities to 0 so they neither skew the sum nor turn the slice
// angles into NaN.
float usable(float v) { return std::isfinite(v) && v > 0 ? v : 0; }

}  // namespace

bool stepPieAnimation(PieChartBuilder::AnimState& s) {
    bool moving = false;
    // Only the first min(current, target) entries move; build() keeps both vectors the same
    // length.
    for (std::size_t i = 0; i < s.current.size() && i < s.target.size(); ++i) {
        float& c = s.current[i];
        c += (s.target[i] - c) * 0.2f;
        // Example: current 0.2 and target 0.4 become 0.24 after one step; once within 0.002 the
        // value snaps, so the animation ends instead of approaching forever.
        if (std::fabs(s.target[i] - c) < 0.002f) {
            c = s.target[i];
        } else {
            moving = true;
        }
    }
    // Clearing the flag also stops the animator's catch-up loop in build().
    s.animating = moving;
    return moving;
}

// Example: the default 206 × 236 card gives min(154, 158) = 154; a 100 × 100 card gives min(18,
// 52) = 18, which is raised to 96.
float PieChartBuilder::diameter() const { return std::max(96.0f, std::min(height_ - 82, width_ - 48)); }

void PieChartBuilder::build() {
    Ui& ui = ui_;
    // Copies, so substituting the sample data below leaves the builder's own values untouched.
    std::vector<float> values = values_;
    std::vector<std::string> labels = labels_;
    if (values.empty()) {
        values = {0.42f, 0.24f, 0.18f, 0.16f};
        // Sample labels only replace labels that are also empty.
        if (labels.empty()) labels = {"Blue", "Green", "Orange", "Pink"};
    }
    for (float& v : values) v = usable(v);

    AnimState& anim = ui.states.get<AnimState>(ui.qualify(id_ + ".anim"));
    // Same count: only the target changes and current keeps easing from wherever it is; a count
    // change snaps current to the new values and stops the animation.
    if (anim.target.size() == values.size()) {
        if (anim.target != values) {
            anim.target = values;
            anim.animating = true;
        }
    } else {
        anim.current = anim.target = values;
        anim.animating = false;
    }
    const std::vector<float>& shown = anim.current;

    const float d = diameter();
    const float discX = (width_ - d) / 2;
    const float discY = 70;
    float sum = 0;
    // The current values are sanitised again, since they feed the fractions below.
    for (float v : shown) sum += usable(v);

    Node& root = ui.node(NodeKind::Stack, id_);
    root.width = fixedSize(width_);
    root.height = fixedSize(height_);
    NodeBuilder{ui, root}.children([&] {
        Node& bg = ui.node(NodeKind::Rect, id_, ".bg");
        bg.width = fixedSize(width_);
        bg.height = fixedSize(height_);
        bg.fillColor = style_.background;
        bg.radius = std::max(style_.radius, 0.0f);
        bg.border = style_.border;
        bg.shadow = style_.shadow;

        Node& title = ui.node(NodeKind::Text, id_, ".title");
        title.hasX = title.hasY = true;
        title.x = 20;
        title.y = 18;
        title.width = fixedSize(std::max(width_ - 40, 0.0f));
        title.height = fixedSize(28);
        title.text = title_;
        title.fontSize = 22;
        title.lineHeight = 26;
        title.textColor = style_.title;

        struct Slice {
            std::string id;
            std::string label;
            float mid = 0;
            float fraction = 0;
        };
        std::vector<Slice> slices;
        constexpr float kTwoPi = 2 * std::numbers::pi_v<float>;
        // Starts at −π/2, which is 12 o'clock with y growing downward; increasing angles then run
        // clockwise on screen.
        float angle = -std::numbers::pi_v<float> / 2;
        for (std::size_t i = 0; i < shown.size(); ++i) {
            const float fraction = sum > 0 ? usable(shown[i]) / sum : 0;
            const float sweep = kTwoPi * fraction;
            // Segment count is proportional to the sweep, 56 for a full circle, with at least 2.
            // Example: fraction 0.25 gives ceil(14) = 14 segments, so 16 points including the
            // centre.
            const int n = std::max(static_cast<int>(std::ceil(sweep / kTwoPi * 56)), 2);
            const std::string sliceId = id_ + ".slice." + std::to_string(i);
            Node& slice = ui.node(NodeKind::Polygon, sliceId);
            slice.hasX = slice.hasY = true;
            slice.x = discX;
            slice.y = discY;
            slice.width = fixedSize(d);
            slice.height = fixedSize(d);
            slice.points.reserve(static_cast<std::size_t>(n) + 2);
            // Points are local to the d × d box: the centre first, then n + 1 points along the
            // arc.
            slice.points.push_back({d / 2, d / 2});
            for (int k = 0; k <= n; ++k) {
                const float a = angle + static_cast<float>(k) / static_cast<float>(n) * sweep;
                slice.points.push_back({d / 2 + std::cos(a) * d / 2, d / 2 + std::sin(a) * d / 2});
            }
            const Color c = palette_.empty() ? Color{0.22f, 0.5f, 0.88f, 1} : palette_[i % palette_.size()];
            slice.fillColor = c;
            // Hover mixes 18 % toward white and press darkens by 12 %. Example: r = 0.5 gives 0.59
            // on hover and 0.44 on press.
            slice.hoverColor = {c.r * 0.82f + 0.18f, c.g * 0.82f + 0.18f, c.b * 0.82f + 0.18f, c.a * 0.82f + 0.18f};
            slice.pressColor = {c.r * 0.88f, c.g * 0.88f, c.b * 0.88f, c.a * 0.88f + 0.12f};
            slice.useStateColors = true;
            slice.animateStateColors = false;
            slice.transition = forcedTransition(transition_, kTransitionFill);
            slice.interactive = true;
            slice.onClick = [] {};
            // Missing labels fall back to S1, S2, … counted from 1.
            const std::string label = i < labels.size() ? labels[i] : "S" + std::to_string(i + 1);
            // The middle angle places the tooltip anchor at 0.33 d from the disc centre along the
            // slice's bisector.
            slices.push_back({sliceId, label, angle + sweep / 2, fraction});
            angle += sweep;
        }
        for (const Slice& s : slices) {
            // Each percentage is rounded on its own, so they need not add up to 100; three equal
            // slices each show 33 %.
            const int percent = std::clamp(static_cast<int>(std::lround(s.fraction * 100)), 0, 100);
            TooltipBuilder(ui, s.id + ".tooltip")
                .anchorId(s.id)
                .text(s.label + "  " + std::to_string(percent) + "%")
                .anchor(discX + d / 2 + std::cos(s.mid) * 0.33f * d, discY + d / 2 + std::sin(s.mid) * 0.33f * d)
                .container(width_, height_)
                .style(style_.tooltip)
                .build();
        }

        if (anim.animating) {
            Node& animator = ui.node(NodeKind::Stack, id_, ".animator");
            animator.width = fixedSize(0);
            animator.height = fixedSize(0);
            AnimState* state = &anim;
            // The elapsed time lives in the closure and starts again at 0 whenever the chart is
            // rebuilt.
            auto elapsed = std::make_shared<float>(0);
            animator.onFrame = [state, elapsed](float dt) {
                // One step per 0.016 s of frame time, so the pace does not depend on the frame rate.
                *elapsed += dt;
                // Example: a 0.05 s frame runs three steps and carries 0.002 s to the next frame.
                while (*elapsed >= 0.016f && state->animating) {
                    *elapsed -= 0.016f;
                    stepPieAnimation(*state);
                }
            };
        }
    });
}

}  // namespace components
