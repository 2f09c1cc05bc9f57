#pragma once
// The card: a styled panel (fill or gradient, border, shadow, rounded corners) with padding around
// content the caller builds.
//
// Nodes (ids under `id`): id (Stack) > ".bg" (Rect), ".content" (Stack, holding the content).

#include <functional>
#include <string>
#include <utility>

#include "components/theme.h"
#include "core/dsl/ui.h"

namespace components {

struct CardStyle {
    Color fill;
    core::dsl::Gradient gradient;  // off by default
    core::dsl::Border border;
    core::dsl::Shadow shadow;
    float radius = 18;
    float opacity = 1;
    float padding = 20;
};

CardStyle cardStyle(const Theme& theme);

struct CardProps {
    CardProps(core::dsl::Ui& ui, std::string id) : ui(ui), id(std::move(id)) {}

    core::dsl::Ui& ui;
    std::string id;
    CardStyle style = cardStyle(darkTheme());
    std::function<void()> content;
    core::dsl::SizeSpec width = core::dsl::fixedSize(320);
    core::dsl::SizeSpec height = core::dsl::autoSize();
    float x = 0;
    float y = 0;
    bool hasX = false;
    bool hasY = false;
    int zIndex = 0;
};

void card(const CardProps& props);

}  // namespace components
