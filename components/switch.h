#pragma once
// An on/off switch: a track whose colour cross-fades and a knob that slides, with an optional label.
// The caller keeps the value and changes it in onChange.
//
// Nodes (ids under `id`): id (Stack) > ".hit" (Rect, the click target), ".track", ".knob" (Rects),
// ".label" (Text, only with a label).

#include <functional>
#include <string>

#include "components/theme.h"
#include "core/dsl/ui.h"

namespace components {

struct SwitchStyle {
    Color off{0.28f, 0.28f, 0.31f, 1};
    Color on{0.2196f, 0.4431f, 0.8784f, 1};
    Color knob{0.7875f, 0.7875f, 0.795f, 1};
    Color label{1, 1, 1, 1};
    Color hover{1, 1, 1, 0.06f};
    Color pressed{1, 1, 1, 0.1f};
};

struct SwitchMetrics {
    float trackY = 0;
    float inset = 0;
    float knob = 0;
    float travel = 0;
    float knobX = 0;
    float labelX = 0;
    float labelWidth = 0;
    float labelY = 0;
    float clickWidth = 0;
};

class SwitchBuilder {
public:
    SwitchBuilder(core::dsl::Ui& ui, std::string id) : ui_(ui), id_(std::move(id)) {}

    SwitchBuilder& value(bool v) { value_ = v; return *this; }
    SwitchBuilder& label(std::string v) { label_ = std::move(v); return *this; }
    SwitchBuilder& hitSize(float width, float height) { hitW_ = width; hitH_ = height; return *this; }
    SwitchBuilder& trackSize(float width, float height) { trackW_ = width; trackH_ = height; return *this; }
    SwitchBuilder& labelGap(float v) { labelGap_ = v; return *this; }
    SwitchBuilder& labelSize(float v) { labelSize_ = v; return *this; }
    SwitchBuilder& transition(core::dsl::TransitionParams v) { transition_ = v; return *this; }
    SwitchBuilder& onChange(std::function<void(bool)> f) { onChange_ = std::move(f); return *this; }
    SwitchBuilder& style(const SwitchStyle& v) { style_ = v; return *this; }

    SwitchMetrics metrics() const;
    void build();

private:
    core::dsl::Ui& ui_;
    std::string id_;
    bool value_ = false;
    std::string label_;
    float hitW_ = 180;
    float hitH_ = 30;
    float trackW_ = 46;
    float trackH_ = 24;
    float labelGap_ = 10;
    float labelSize_ = 18;
    core::dsl::TransitionParams transition_{true, 0.18f, 0, 4, core::dsl::kTransitionAll};
    std::function<void(bool)> onChange_;
    SwitchStyle style_;
};

}  // namespace components
