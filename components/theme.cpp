/*
 * Builds the two fixed themes and the colour rules that components derive their shades, shadows
 * and text colours from. Each function only reads its arguments and returns a new value, so they
 * can be called in any order.
 */
#include "components/theme.h"

#include <algorithm>

namespace components {

// The values follow Theme's field order: background, accent, surface, surfaceAlt, pressTint, text,
// outline, then the dark flag.
Theme darkTheme() {
    return {{0.1f, 0.1f, 0.12f, 1},    {0.2196f, 0.4431f, 0.8784f, 1}, {0.15f, 0.15f, 0.18f, 1},
            {0.25f, 0.25f, 0.28f, 1},  {0.35f, 0.35f, 0.38f, 1},       {1, 1, 1, 1},
            {0.3f, 0.3f, 0.3f, 1},     true};
}

Theme lightTheme() {
    return {{0.95f, 0.95f, 0.97f, 1}, {0.2196f, 0.4431f, 0.8784f, 1}, {1, 1, 1, 1},
            {0.9f, 0.9f, 0.9f, 1},    {0.8f, 0.8f, 0.8f, 1},          {0, 0, 0, 1},
            {0.8f, 0.8f, 0.8f, 1},    false};
}

Color mix(const Color& a, const Color& b, float t) {
    // Clamping keeps out-of-range factors from extrapolating: mixing 0 and 1 at t = 1.5 gives 1,
    // not 1.5.
    t = std::clamp(t, 0.0f, 1.0f);
    const float u = 1 - t;
    return {a.r * u + b.r * t, a.g * u + b.g * t, a.b * u + b.b * t, a.a * u + b.a * t};
}

Color withAlpha(const Color& c, float alpha) { return {c.r, c.g, c.b, alpha}; }
Color scaleAlpha(const Color& c, float factor) { return {c.r, c.g, c.b, c.a * factor}; }

Color themeHover(const Theme& theme, const Color& c) {
    // Dark hover mixes towards white at c's own alpha, so only the colour channels move. Light
    // hover mixes alpha towards the accent's alpha as well.
    return theme.dark ? mix(c, {1, 1, 1, c.a}, 0.16f) : mix(c, theme.accent, 0.1f);
}

Color themePress(const Theme& theme, const Color& c) {
    return theme.dark ? mix(c, {0, 0, 0, c.a}, 0.34f) : mix(c, theme.pressTint, 0.22f);
}

core::dsl::Shadow themeShadow(const Theme& theme, float blur, float offsetY, float darkAlpha, float lightAlpha) {
    core::dsl::Shadow s;
    s.enabled = true;
    s.offsetX = 0;
    s.offsetY = offsetY;
    s.blur = blur;
    s.spread = 0;
    s.inset = false;
    s.color = theme.dark ? Color{0, 0, 0, darkAlpha} : Color{0.1f, 0.14f, 0.22f, lightAlpha};
    return s;
}

Color strongText(const Theme& theme) { return withAlpha(theme.text, 0.98f); }
Color mutedText(const Theme& theme) { return withAlpha(theme.text, 0.68f); }

// `base` is taken by value, so the caller's parameters stay as they were.
core::dsl::TransitionParams forcedTransition(core::dsl::TransitionParams base, int propertyMask) {
    base.enabled = true;
    base.propertyMask = propertyMask;
    return base;
}

}  // namespace components
