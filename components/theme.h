#pragma once
// Theme: the few colours every component derives its look from, and the fixed rules that derive
// hover and pressed shades, shadows and text colours from them. Pure functions.

#include "core/dsl/node.h"

namespace components {

using core::dsl::Color;

struct Theme {
    Color background;
    Color accent;
    Color surface;
    Color surfaceAlt;
    Color pressTint;
    Color text;
    Color outline;
    bool dark = true;
};

// The props' built-in default.
Theme darkTheme();
// What the application uses.
Theme lightTheme();

// a × (1 − t) + b × t on all four channels, t clamped to [0, 1].
Color mix(const Color& a, const Color& b, float t);
// `c` with its alpha replaced / multiplied.
Color withAlpha(const Color& c, float alpha);
Color scaleAlpha(const Color& c, float factor);

// Dark: towards white by 0.16; light: towards the accent by 0.1.
Color themeHover(const Theme& theme, const Color& c);
// Dark: towards black by 0.34; light: towards the press tint by 0.22.
Color themePress(const Theme& theme, const Color& c);
// An enabled outer shadow (0, offsetY) with that blur: black at darkAlpha on a dark theme, a blue-grey
// (0.1, 0.14, 0.22) at lightAlpha on a light one.
core::dsl::Shadow themeShadow(const Theme& theme, float blur, float offsetY, float darkAlpha, float lightAlpha);

// `text` at alpha 0.98 and 0.68.
Color strongText(const Theme& theme);
Color mutedText(const Theme& theme);

// Transition parameters shared by the builders: `base` forced on with its own property mask.
core::dsl::TransitionParams forcedTransition(core::dsl::TransitionParams base, int propertyMask);

}  // namespace components
