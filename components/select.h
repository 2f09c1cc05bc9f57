#pragma once
// A drop-down select: a field showing the chosen option and a pop-up list of the options. The
// caller keeps the selected index and the open flag and changes them in the callbacks. While open, a
// click outside the select or Escape asks to close it (onOpenChange(false)).
//
// Nodes (ids under `id`): id (Stack) > ".dismiss" (Stack, only while open), ".field" (Rect),
// ".label", ".chevron" (Text), ".popup" (Stack) > ".popup.bg", ".popup.hit", ".item.<i>" (Rects),
// ".item.label.<i>" (Text).

#include <functional>
#include <string>
#include <vector>

#include "components/theme.h"
#include "core/dsl/ui.h"

namespace components {

struct SelectStyle {
    Color fieldFill{0.15f, 0.15f, 0.18f, 1};
    Color fieldHover{0.25f, 0.25f, 0.28f, 1};
    Color fieldPressed{0.35f, 0.35f, 0.38f, 1};
    Color popupFill{0.132f, 0.132f, 0.1584f, 1};
    Color rowHover{0.25f, 0.25f, 0.28f, 1};
    Color rowPressed{0.35f, 0.35f, 0.38f, 1};
    Color text{1, 1, 1, 1};
    Color placeholder{1, 1, 1, 0.6f};
    Color accent{0.2196f, 0.4431f, 0.8784f, 1};
    Color border{0.3f, 0.3f, 0.3f, 0.78f};
    float radius = 12;
    core::dsl::Shadow popupShadow{true, 0, 8, 18, 0, {0, 0, 0, 0.28f}, false};
};

class SelectBuilder {
public:
    SelectBuilder(core::dsl::Ui& ui, std::string id) : ui_(ui), id_(std::move(id)) {}

    SelectBuilder& options(std::vector<std::string> v) { options_ = std::move(v); return *this; }
    SelectBuilder& selectedIndex(int v) { selected_ = v; return *this; }
    SelectBuilder& open(bool v) { open_ = v; return *this; }
    SelectBuilder& placeholder(std::string v) { placeholder_ = std::move(v); return *this; }
    // Shown in the field instead of the selected option (a select whose rows include actions); the
    // selected row is marked only when the index names one.
    SelectBuilder& fieldText(std::string v) { fieldText_ = std::move(v); return *this; }
    SelectBuilder& size(float width, float height) { width_ = width; height_ = height; return *this; }
    SelectBuilder& rowHeight(float v) { rowHeight_ = v; return *this; }
    SelectBuilder& zIndex(int v) { zIndex_ = v; return *this; }
    SelectBuilder& transition(core::dsl::TransitionParams v) { transition_ = v; return *this; }
    SelectBuilder& onSelect(std::function<void(int)> f) { onSelect_ = std::move(f); return *this; }
    SelectBuilder& onOpenChange(std::function<void(bool)> f) { onOpenChange_ = std::move(f); return *this; }
    SelectBuilder& style(const SelectStyle& v) { style_ = v; return *this; }

    // The option shown: the selected index clamped into the options, -1 without options.
    int shownIndex() const;
    float popupHeight() const;

    void build();

private:
    core::dsl::Ui& ui_;
    std::string id_;
    std::vector<std::string> options_;
    int selected_ = -1;
    bool open_ = false;
    std::string placeholder_ = "Select";
    std::string fieldText_;
    float width_ = 260;
    float height_ = 42;
    float rowHeight_ = 34;
    int zIndex_ = 20;
    core::dsl::TransitionParams transition_{true, 0.16f, 0, 4, core::dsl::kTransitionAll};
    std::function<void(int)> onSelect_;
    std::function<void(bool)> onOpenChange_;
    SelectStyle style_;
};

}  // namespace components
