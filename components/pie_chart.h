#pragma once
// A pie chart on a card: a title, one polygon slice per value (clockwise from 12 o'clock) and a
// tooltip per slice with its label and percentage, shown while the slice is hovered. When the values
// change (same count) the slices move 20 % of the way to the new values per frame; a change in
// the number of values snaps. Negative, NaN and infinite values count as 0.
//
// Nodes (ids under `id`): id (Stack) > ".bg" (Rect), ".title" (Text), ".slice.<i>" (Polygons),
// ".slice.<i>.tooltip" (tooltips), ".animator" (only while animating).

#include <string>
#include <vector>

#include "components/state_tags.h"
#include "components/theme.h"
#include "components/tooltip.h"
#include "core/dsl/ui.h"

namespace components {

struct PieChartStyle {
    Color background{0.15f, 0.15f, 0.18f, 1};
    float radius = 18;
    core::dsl::Border border{1, {0.3f, 0.3f, 0.3f, 0.72f}};
    core::dsl::Shadow shadow;
    Color title{1, 1, 1, 0.98f};
    TooltipStyle tooltip;
};

class PieChartBuilder {
public:
    // Kept in the StateStore under the chart's id + ".anim".
    struct AnimState {
        static constexpr int kStateTag = kPieAnimStateTag;
        std::vector<float> current;
        std::vector<float> target;
        bool animating = false;
    };

    PieChartBuilder(core::dsl::Ui& ui, std::string id) : ui_(ui), id_(std::move(id)) {}

    PieChartBuilder& values(std::vector<float> v) { values_ = std::move(v); return *this; }
    PieChartBuilder& labels(std::vector<std::string> v) { labels_ = std::move(v); return *this; }
    PieChartBuilder& palette(std::vector<Color> v) { palette_ = std::move(v); return *this; }
    PieChartBuilder& title(std::string v) { title_ = std::move(v); return *this; }
    PieChartBuilder& size(float width, float height) { width_ = width; height_ = height; return *this; }
    PieChartBuilder& transition(core::dsl::TransitionParams v) { transition_ = v; return *this; }
    PieChartBuilder& style(const PieChartStyle& v) { style_ = v; return *this; }

    // max(96, min(height − 82, width − 48)).
    float diameter() const;
    void build();

private:
    core::dsl::Ui& ui_;
    std::string id_;
    std::vector<float> values_;
    std::vector<std::string> labels_;
    std::vector<Color> palette_;
    std::string title_ = "PieChart";
    float width_ = 206;
    float height_ = 236;
    core::dsl::TransitionParams transition_{true, 0.16f, 0, 4, core::dsl::kTransitionAll};
    PieChartStyle style_;
};

// One animation step: each value 20 % of the way to its target, snapping within 0.002; false once
// every value has arrived.
bool stepPieAnimation(PieChartBuilder::AnimState& state);

}  // namespace components
