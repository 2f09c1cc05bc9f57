/*
 * Implements the animation helpers declared in the header: a process-wide time scale, easing
 * curves on a clamped t, the exponential Approach step, the Timer state machine and the hover and
 * press colour blends. StateBlend::step advances two Approach values from the node's current
 * state, and StateBlend::fill mixes the node's colours by whatever values step last left.
 */
#include "core/dsl/animation.h"

#include <algorithm>
#include <atomic>
#include <cmath>

namespace core::dsl {

namespace {

// A function-local static, so the scale exists on first use; relaxed ordering is used because it
// is a lone value that publishes no other data.
std::atomic<float>& timeScaleSlot() {
    static std::atomic<float> scale{1.0f};
    return scale;
}

float clamp01(float t) {
    if (!(t > 0)) return 0;  // also NaN
    return t < 1 ? t : 1;
}

}  // namespace

float animationTimeScale() { return timeScaleSlot().load(std::memory_order_relaxed); }

void setAnimationTimeScale(float scale) { timeScaleSlot().store(scale, std::memory_order_relaxed); }

float ease(int type, float t) {
    t = clamp01(t);
    switch (type) {
        case 1: return t * t;
        case 2: return 1 - (1 - t) * (1 - t);
        // Both halves meet at 0.5 when t = 0.5; for example t = 0.75 gives 1 - 0.5 * 0.5 / 2 =
        // 0.875.
        case 3: return t < 0.5f ? 2 * t * t : 1 - (2 - 2 * t) * (2 - 2 * t) / 2;
        case 4: return 1 - (1 - t) * (1 - t) * (1 - t);
        case 5: {
            if (t < 0.5f) return 4 * t * t * t;
            const float u = 2 - 2 * t;
            return 1 - u * u * u / 2;
        }
        // 1 - 2^-14 falls short of 1, so the end is pinned.
        case 6: return t >= 1 ? 1 : 1 - std::exp2(-14 * t);
        case 7: {
            const float u = t - 1;
            // At t = 0 this is 1 - 2.70158 + 1.70158 = 0 and at t = 1 it is 1; near the end the u
            // * u term lifts it above 1.
            return 1 + 2.70158f * u * u * u + 1.70158f * u * u;
        }
        default: return t;
    }
}

bool Approach::step(float target, float speed, float dt) {
    if (!initialized) {
        initialized = true;
        value = target;
        return true;
    }
    const float before = value;
    // A value already within 0.012 lands on the target at once, so the tail of the exponential
    // never lingers.
    if (std::fabs(value - target) <= 0.012f) {
        value = target;
    } else if (speed > 0 && dt > 0) {
        // Example: speed 12 and dt 1/60 give 1 - e^-0.2 ≈ 0.181, so about 18% of the remaining gap
        // closes this frame; dt is capped at 32 seconds.
        value += (target - value) * (1 - std::exp(-speed * std::min(dt, 32.0f)));
        if (std::fabs(value - target) <= 0.012f) value = target;
    } else {
        value = target;
    }
    return std::fabs(value - before) > 0.001f;
}

TimerTick Timer::tick(float delaySeconds, float dt) {
    seen = true;
    const bool delayChanged = std::fabs(delay - delaySeconds) > 0.001f;
    // After firing, only a delay change of more than 0.001 restarts the timer, so later ticks
    // return Idle; the restart frame adds no dt.
    if ((!pending && !fired) || delayChanged) {
        delay = delaySeconds;
        elapsed = 0;
        pending = true;
        fired = false;
        return TimerTick::Waiting;
    }
    if (!pending) return TimerTick::Idle;
    // Negative dt is ignored so elapsed never runs backwards.
    elapsed += std::max(dt, 0.0f);
    if (elapsed >= delay) {
        pending = false;
        fired = true;
        return TimerTick::Fired;
    }
    return TimerTick::Waiting;
}

namespace {

bool colorsDiffer(const Color& a, const Color& b) { return valueDistance(a, b) > 0.001f; }

}  // namespace

bool usesStateColors(const Node& node) {
    return node.useStateColors && node.interactive && !node.disabled &&
           (colorsDiffer(node.hoverColor, node.fillColor) || colorsDiffer(node.pressColor, node.fillColor));
}

bool StateBlend::step(const Node& node, bool hovered, bool held, float dt) {
    const bool applies = usesStateColors(node);
    const bool animate = applies && node.animateStateColors;
    // With animation off the speed is 0, which makes Approach jump; when state colours do not
    // apply, both targets are 0.
    const bool hoverMoved = hover.step(applies && hovered ? 1.0f : 0.0f, animate ? kHoverBlendSpeed : 0.0f, dt);
    const bool pressMoved = press.step(applies && held ? 1.0f : 0.0f, animate ? kPressBlendSpeed : 0.0f, dt);
    return hoverMoved || pressMoved;
}

Color StateBlend::fill(const Node& node) const {
    if (!usesStateColors(node)) return node.fillColor;
    // The press colour mixes over the hover result, so press at 1 shows the press colour fully
    // whatever the hover value.
    return mixColor(mixColor(node.fillColor, node.hoverColor, hover.value), node.pressColor, press.value);
}

Color mixColor(const Color& a, const Color& b, float t) {
    t = clamp01(t);
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t, a.a + (b.a - a.a) * t};
}

}  // namespace core::dsl
