#pragma once
// Animation primitives kept in the per-id retained records of a Ui.
//
// Two mechanisms move values between builds:
//   - Transition: a timed move from the old to a new target along an easing curve, started when a
//     node's property changes (node.transition says whether, how long and which curve);
//   - Approach: exponential approach toward a target at a speed per second, used for the hover and
//     press blends of interactive rectangles.
// Both report whether their value moved by more than 0.001, which is what decides repainting;
// while any of them still moves the Ui keeps producing frames.
//
// All of it is plain arithmetic on the UI thread; the only shared value is the time scale.

#include <array>
#include <cstddef>

#include "core/dsl/input_events.h"
#include "core/dsl/node.h"

namespace core::dsl {

// Process-wide factor on every transition's duration and delay (1.0 by default).
float animationTimeScale();
void setAnimationTimeScale(float scale);

// Eased progress for t clamped to [0, 1]. Curves: 0 linear, 1 ease-in quad, 2 ease-out quad,
// 3 ease-in-out quad, 4 ease-out cubic, 5 ease-in-out cubic, 6 ease-out exponential (exactly 1 at
// t = 1), 7 ease-out back (overshoots 1 before settling); any other type is linear.
float ease(int type, float t);

// Component access for the value types a transition can animate. Vector values follow the scalar
// rules with the difference taken per component.
template <class T>
struct AnimatedValue;

template <>
struct AnimatedValue<float> {
    static constexpr std::size_t kSize = 1;
    static float get(const float& v, std::size_t) { return v; }
    static void set(float& v, std::size_t, float x) { v = x; }
};

template <>
struct AnimatedValue<Color> {
    static constexpr std::size_t kSize = 4;
    static float get(const Color& c, std::size_t i) { return i == 0 ? c.r : i == 1 ? c.g : i == 2 ? c.b : c.a; }
    static void set(Color& c, std::size_t i, float x) { (i == 0 ? c.r : i == 1 ? c.g : i == 2 ? c.b : c.a) = x; }
};

template <>
struct AnimatedValue<core::Rect> {
    static constexpr std::size_t kSize = 4;
    static float get(const core::Rect& r, std::size_t i) { return i == 0 ? r.x : i == 1 ? r.y : i == 2 ? r.w : r.h; }
    static void set(core::Rect& r, std::size_t i, float x) { (i == 0 ? r.x : i == 1 ? r.y : i == 2 ? r.w : r.h) = x; }
};

template <>
struct AnimatedValue<NodeTransform> {
    static constexpr std::size_t kSize = 7;
    template <class Tr>  // NodeTransform or const NodeTransform
    static auto& at(Tr& t, std::size_t i) {
        switch (i) {
            case 0: return t.translateX;
            case 1: return t.translateY;
            case 2: return t.scaleX;
            case 3: return t.scaleY;
            case 4: return t.rotation;
            case 5: return t.originX;
            default: return t.originY;
        }
    }
    static float get(const NodeTransform& t, std::size_t i) { return at(t, i); }
    static void set(NodeTransform& t, std::size_t i, float x) { at(t, i) = x; }
};

template <std::size_t N>
struct AnimatedValue<std::array<float, N>> {
    static constexpr std::size_t kSize = N;
    static float get(const std::array<float, N>& v, std::size_t i) { return v[i]; }
    static void set(std::array<float, N>& v, std::size_t i, float x) { v[i] = x; }
};

// Largest per-component distance between two values.
template <class T>
float valueDistance(const T& a, const T& b);

// How a changed target is taken up.
enum class Motion {
    Jump,     // the value becomes the target at once
    Animate,  // the value moves there over the transition's duration, if the parameters allow
};

// One animated property. setTarget is called with the property's value every frame; a change of
// more than 0.001 starts a new run from wherever the value is now.
template <class T>
struct BasicTransition {
    bool initialized = false;
    bool active = false;
    TransitionParams params;  // in effect for the current run; duration and delay already time-scaled
    T from{};
    T current{};
    T target{};
    float elapsed = 0;  // seconds since the run started, delay included

    // True when anything changed. The first call sets the value without animating.
    bool setTarget(const T& value, const TransitionParams& spec, Motion motion);
    // Advances a running transition; true when the value moved by more than 0.001.
    bool step(float dt);
};

using Transition = BasicTransition<float>;
using ColorTransition = BasicTransition<Color>;
using RectTransition = BasicTransition<core::Rect>;
using TransformTransition = BasicTransition<NodeTransform>;

// Exponential approach toward a target.
struct Approach {
    bool initialized = false;
    float value = 0;

    // The first call jumps to the target. Otherwise moves by (target - value) * (1 - e^(-speed*dt))
    // and snaps within 0.012; speed <= 0 or dt <= 0 jumps. True when the value moved by more than 0.001.
    bool step(float target, float speed, float dt);
};

// Delay before a node's onTimeout, restarted when the node reappears or its delay changes.
enum class TimerTick {
    Idle,     // already fired for this appearance and delay
    Waiting,  // still counting (keeps frames coming)
    Fired,    // call onTimeout now, once
};

struct Timer {
    float delay = 0;
    float elapsed = 0;
    bool pending = false;
    bool seen = false;   // set by tick; the frame update deletes timers not seen in a frame
    bool fired = false;  // fired for the current delay; only a new delay or a new record restarts it

    // One frame of a node with onTimeout and this delay (> 0). The frame in which the timer
    // (re)starts does not count: the delay runs from the node's appearance.
    TimerTick tick(float delaySeconds, float dt);
};

// Hover and press blends of an interactive Rect. They apply to a node with useStateColors whose
// hover or press colour differs from its fill by more than 0.001 in some channel, that is
// interactive and not disabled.
bool usesStateColors(const Node& node);

inline constexpr float kHoverBlendSpeed = 12;  // per second
inline constexpr float kPressBlendSpeed = 20;

struct StateBlend {
    Approach hover;  // toward 1 while hovered
    Approach press;  // toward 1 while held

    // One frame; instant when animateStateColors is off, and both blends go to 0 when the node
    // does not use state colours. True when either blend moved.
    bool step(const Node& node, bool hovered, bool held, float dt);
    // The fill to draw: mix(mix(fill, hover, hoverT), press, pressT), or the plain fill when the
    // node does not use state colours.
    Color fill(const Node& node) const;
};

// a + (b - a) * t per channel, t clamped to [0, 1].
Color mixColor(const Color& a, const Color& b, float t);

// --- templates

template <class T>
float valueDistance(const T& a, const T& b) {
    using V = AnimatedValue<T>;
    float d = 0;
    for (std::size_t i = 0; i < V::kSize; ++i) {
        const float c = V::get(a, i) - V::get(b, i);
        const float m = c < 0 ? -c : c;
        if (m > d || m != m) d = m;  // NaN counts as far
    }
    return d;
}

template <class T>
bool BasicTransition<T>::setTarget(const T& value, const TransitionParams& spec, Motion motion) {
    if (!initialized) {
        initialized = true;
        from = current = target = value;
        params = spec;
        active = false;
        elapsed = 0;
        return true;
    }
    if (valueDistance(target, value) <= 0.001f) return false;
    target = value;
    if (spec.enabled && motion == Motion::Animate && spec.duration > 0) {
        from = current;
        params = spec;
        const float scale = animationTimeScale();
        params.duration *= scale;
        params.delay *= scale;
        elapsed = 0;
        active = true;
        return true;
    }
    from = current = value;
    params = spec;
    elapsed = 0;
    active = false;
    return true;
}

template <class T>
bool BasicTransition<T>::step(float dt) {
    if (!active) return false;
    elapsed += dt > 0 ? dt : 0;
    const float t = elapsed - params.delay;
    if (t <= 0) return false;
    const float d = params.duration > 0.0001f ? params.duration : 0.0001f;
    const float k = ease(params.easing, t / d);
    using V = AnimatedValue<T>;
    const T before = current;
    for (std::size_t i = 0; i < V::kSize; ++i) {
        const float a = V::get(from, i);
        V::set(current, i, a + (V::get(target, i) - a) * k);
    }
    if (t >= d || valueDistance(current, target) <= 0.001f) {
        current = target;
        active = false;
    }
    return valueDistance(before, current) > 0.001f;
}

}  // namespace core::dsl
