/*
 * Checks the animation primitives one at a time: ease curves chosen by an integer type, Transition
 * and ColorTransition runs that setTarget starts and step advances by dt, Approach's exponential
 * chase toward a target, StateBlend's hover and press weights, and Timer's one-shot delay. For a
 * Transition, the first setTarget only seeds the value and each later one starts a run. setTarget
 * returns whether it took the new target, and step returns whether the value moved visibly.
 * setAnimationTimeScale is global, so the TransitionTest fixture resets it to 1 after each test.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "core/dsl/animation.h"

namespace {

using core::dsl::Approach;
using core::dsl::Color;
using core::dsl::ColorTransition;
using core::dsl::ease;
using core::dsl::Motion;
using core::dsl::Node;
using core::dsl::StateBlend;
using core::dsl::Timer;
using core::dsl::TimerTick;
using core::dsl::Transition;
using core::dsl::TransitionParams;

TransitionParams linear(float duration, float delay = 0) {
    TransitionParams spec;
    spec.enabled = true;
    spec.duration = duration;
    spec.delay = delay;
    spec.easing = 0;
    return spec;
}

// Each row checks one point. Types 3 and 5 are symmetric about the midpoint, type 6 at 0.5 gives 1
// − 2^−7, unknown types 99 and −1 return t, and t outside [0, 1] is clamped.
TEST(Ease, CurvesMatchTheirFormulas) {
    struct Case {
        int type;
        float t;
        float expected;
    };
    const Case cases[] = {
        {0, 0.5f, 0.5f},     {1, 0.5f, 0.25f},    {2, 0.5f, 0.75f},     {3, 0.25f, 0.125f},
        {3, 0.75f, 0.875f},  {4, 0.5f, 0.875f},   {5, 0.25f, 0.0625f},  {5, 0.75f, 0.9375f},
        {6, 0.5f, 1 - 1.0f / 128}, {6, 0, 0},     {7, 0, 0},            {7, 1, 1},
        {99, 0.3f, 0.3f},    {-1, 0.3f, 0.3f},
        {1, -1, 0},          {1, 2, 1},           // t is clamped to [0, 1]
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(ease(c.type, c.t), c.expected, 1e-6) << "type " << c.type << " t " << c.t;
    }
    EXPECT_EQ(ease(2, std::nanf("")), 0.0f);
}

// The formula alone stops 2^-14 short of 1; the curve ends exactly at 1, rising all the way without a
// visible jump at the end.
TEST(Ease, ExponentialReachesExactlyOne) {
    // Sampled 1001 times, the curve never falls, so ending exactly at 1 adds no dip near the end.
    EXPECT_EQ(ease(6, 1), 1.0f);
    EXPECT_LT(ease(6, 0.999f), 1.0f);
    EXPECT_NEAR(ease(6, 0.9999f), 1.0f, std::exp2(-13.0f));
    float previous = 0;
    for (int i = 0; i <= 1000; ++i) {
        const float value = ease(6, i / 1000.0f);
        EXPECT_GE(value, previous) << "t " << i / 1000.0f;
        previous = value;
    }
}

TEST(Ease, BackCurveOvershootsBeforeSettling) {
    float peak = 0;
    for (int i = 0; i <= 100; ++i) peak = std::max(peak, ease(7, i / 100.0f));
    EXPECT_GT(peak, 1.05f);
    EXPECT_EQ(ease(7, 1), 1.0f);
}

class TransitionTest : public ::testing::Test {
protected:
    void TearDown() override { core::dsl::setAnimationTimeScale(1); }
};

// The first setTarget only seeds the value, so there is no run for step to advance.
TEST_F(TransitionTest, FirstTargetIsTakenWithoutAnimating) {
    Transition t;
    EXPECT_TRUE(t.setTarget(5, linear(1), Motion::Animate));
    EXPECT_FLOAT_EQ(t.current, 5);
    EXPECT_FALSE(t.active);
    EXPECT_FALSE(t.step(0.1f));
}

// In a 1 s linear run, 0.25 s gives 0.25. A 10 s step past the end lands exactly on 1 and stops
// the run.
TEST_F(TransitionTest, RunsAlongTheCurveAndEndsOnTheTarget) {
    Transition t;
    t.setTarget(0, linear(1), Motion::Animate);
    EXPECT_TRUE(t.setTarget(1, linear(1), Motion::Animate));
    EXPECT_TRUE(t.active);
    EXPECT_FLOAT_EQ(t.current, 0);
    EXPECT_TRUE(t.step(0.25f));
    EXPECT_NEAR(t.current, 0.25f, 1e-6);
    EXPECT_TRUE(t.step(0.25f));
    EXPECT_NEAR(t.current, 0.5f, 1e-6);
    EXPECT_TRUE(t.step(10));
    EXPECT_EQ(t.current, 1.0f);
    EXPECT_FALSE(t.active);
    EXPECT_FALSE(t.step(0.1f));
}

// Targets within 0.001 of the running one are ignored: elapsed stays 0.5, and the run finishes on
// 1 rather than on the new value.
TEST_F(TransitionTest, RetargetWithinAThousandthDoesNotRestart) {
    Transition t;
    t.setTarget(0, linear(1), Motion::Animate);
    t.setTarget(1, linear(1), Motion::Animate);
    t.step(0.5f);
    EXPECT_FALSE(t.setTarget(1.0005f, linear(1), Motion::Animate));
    EXPECT_FALSE(t.setTarget(0.9995f, linear(1), Motion::Animate));
    EXPECT_TRUE(t.active);
    EXPECT_FLOAT_EQ(t.elapsed, 0.5f);
    t.step(0.5f);
    EXPECT_EQ(t.current, 1.0f);
    EXPECT_FALSE(t.active);
}

// The new run starts at the current 0.5, so half of it gives 0.5 + (0 − 0.5) × 0.5 = 0.25.
TEST_F(TransitionTest, RetargetMidRunStartsFromTheCurrentValue) {
    Transition t;
    t.setTarget(0, linear(1), Motion::Animate);
    t.setTarget(1, linear(1), Motion::Animate);
    t.step(0.5f);
    EXPECT_TRUE(t.setTarget(0, linear(1), Motion::Animate));
    EXPECT_FLOAT_EQ(t.from, 0.5f);
    t.step(0.5f);
    EXPECT_NEAR(t.current, 0.25f, 1e-6);
}

// A duration of zero or less, disabled params or Motion::Jump each set the value at once and still
// report a change.
TEST_F(TransitionTest, JumpsWhenItCannotAnimate) {
    struct Case {
        const char* name;
        TransitionParams spec;
        Motion motion;
    };
    TransitionParams disabled = linear(1);
    disabled.enabled = false;
    const Case cases[] = {
        {"duration 0", linear(0), Motion::Animate},
        {"negative duration", linear(-1), Motion::Animate},
        {"disabled", disabled, Motion::Animate},
        {"jump requested", linear(1), Motion::Jump},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Transition t;
        t.setTarget(0, c.spec, c.motion);
        EXPECT_TRUE(t.setTarget(3, c.spec, c.motion));
        EXPECT_FLOAT_EQ(t.current, 3);
        EXPECT_FALSE(t.active);
        EXPECT_FALSE(t.step(0.016f));
    }
}

// 0.1 s inside the 0.2 s delay changes nothing. After 0.6 s more, 0.7 − 0.2 = 0.5 s of the 1 s run
// has passed, which gives 0.5.
TEST_F(TransitionTest, DelayHoldsTheValueThenItMoves) {
    Transition t;
    t.setTarget(0, linear(1, 0.2f), Motion::Animate);
    t.setTarget(1, linear(1, 0.2f), Motion::Animate);
    EXPECT_FALSE(t.step(0.1f));
    EXPECT_FLOAT_EQ(t.current, 0);
    EXPECT_FALSE(t.step(-5));  // negative time does not run the clock backwards
    EXPECT_TRUE(t.step(0.6f));
    EXPECT_NEAR(t.current, 0.5f, 1e-6);
}

// Scale 2 turns the delay into 0.2 s and the duration into 1 s. A 0.2 s step ends exactly at the
// delay, and 0.5 s more is half the run.
TEST_F(TransitionTest, TimeScaleStretchesDurationAndDelay) {
    core::dsl::setAnimationTimeScale(2);
    Transition t;
    t.setTarget(0, linear(0.5f, 0.1f), Motion::Animate);
    t.setTarget(1, linear(0.5f, 0.1f), Motion::Animate);
    EXPECT_FALSE(t.step(0.2f));  // still inside the scaled delay of 0.2 s
    t.step(0.5f);
    EXPECT_NEAR(t.current, 0.5f, 1e-6);  // half of the scaled 1 s duration
}

// Over a 100 s run, 0.05 s moves the value by only 0.0005, which step does not report; 1 s more
// moves it far enough to report.
TEST_F(TransitionTest, SmallMovesAreNotReportedAsChanges) {
    Transition t;
    t.setTarget(0, linear(100), Motion::Animate);
    t.setTarget(1, linear(100), Motion::Animate);
    EXPECT_FALSE(t.step(0.05f));  // moved 0.0005
    EXPECT_GT(t.current, 0);
    EXPECT_TRUE(t.step(1));
}

// A change of 0.0005 on alpha alone is ignored, but 0.5 is not. After half a second alpha is 1 +
// (0.5 − 1) × 0.5 = 0.75, while red, already at its target, stays 1.
TEST_F(TransitionTest, VectorValuesCompareAndMovePerComponent) {
    ColorTransition t;
    const Color start{1, 1, 1, 1};
    t.setTarget(start, linear(1), Motion::Animate);
    EXPECT_FALSE(t.setTarget({1, 1, 1, 1.0005f}, linear(1), Motion::Animate));
    EXPECT_TRUE(t.setTarget({1, 1, 1, 0.5f}, linear(1), Motion::Animate));  // alpha alone restarts it
    t.step(0.5f);
    EXPECT_FLOAT_EQ(t.current.r, 1);
    EXPECT_NEAR(t.current.a, 0.75f, 1e-6);
    EXPECT_TRUE(t.setTarget({0, 1, 1, 0.5f}, linear(1), Motion::Animate));
    t.step(1);
    EXPECT_EQ(t.current, (Color{0, 1, 1, 0.5f}));
}

// Approach takes its first target at once and also jumps when dt or speed is 0. Stepping toward
// the value it already holds reports no change.
TEST(Approach, JumpsFirstAndWithoutTimeOrSpeed) {
    Approach a;
    EXPECT_TRUE(a.step(0, 12, 0.016f));
    EXPECT_FLOAT_EQ(a.value, 0);
    EXPECT_TRUE(a.step(1, 12, 0));  // dt = 0, e.g. the first frame after a pause
    EXPECT_FLOAT_EQ(a.value, 1);
    EXPECT_TRUE(a.step(0, 0, 0.016f));  // speed 0: instant
    EXPECT_FLOAT_EQ(a.value, 0);
    EXPECT_FALSE(a.step(0, 12, 0.016f));
}

// One 1/60 s frame at speed 12 covers 1 − e^−0.2 ≈ 0.18 of the gap. Snapping near the target ends
// the run exactly on 1 within 60 frames.
TEST(Approach, MovesExponentiallyAndSnapsNearTheTarget) {
    Approach a;
    a.step(0, 12, 0.016f);
    EXPECT_TRUE(a.step(1, 12, 1.0f / 60));
    EXPECT_NEAR(a.value, 1 - std::exp(-12.0f / 60), 1e-5);
    int frames = 1;
    while (a.value != 1 && frames < 1000) {
        a.step(1, 12, 1.0f / 60);
        ++frames;
    }
    EXPECT_EQ(a.value, 1.0f);
    EXPECT_LT(frames, 60);
    a.value = 0.99f;  // within 0.012: snaps without reporting a visible move
    EXPECT_TRUE(a.step(1, 12, 1.0f / 60));
    EXPECT_EQ(a.value, 1.0f);
    EXPECT_TRUE(a.step(0, 12, 1000));  // a huge dt is capped but still lands
    EXPECT_EQ(a.value, 0.0f);
}

// Black fill, red hover and blue press, so the red channel shows the hover weight and the blue
// channel the press weight.
Node stateColoredRect() {
    Node n;
    n.kind = core::dsl::NodeKind::Rect;
    n.interactive = true;
    n.useStateColors = true;
    n.fillColor = {0, 0, 0, 1};
    n.hoverColor = {1, 0, 0, 1};
    n.pressColor = {0, 0, 1, 1};
    return n;
}

TEST(StateBlend, HoverAndPressMixTheFill) {
    Node n = stateColoredRect();
    StateBlend blend;
    blend.step(n, false, false, 0.016f);
    EXPECT_EQ(blend.fill(n), n.fillColor);

    blend.step(n, true, false, 1.0f / 60);
    const float h = blend.hover.value;
    EXPECT_NEAR(h, 1 - std::exp(-12.0f / 60), 1e-5);
    EXPECT_NEAR(blend.fill(n).r, h, 1e-6);

    for (int i = 0; i < 120; ++i) blend.step(n, true, true, 1.0f / 60);
    EXPECT_EQ(blend.fill(n), n.pressColor);  // pressed fully over hovered
}

// With animateStateColors off, hovering switches the fill in one step. A disabled node drops its
// hover weight to 0, and a node whose hover and press colours equal its fill does not use state
// colours.
TEST(StateBlend, SwitchesAtOnceWhenNotAnimatedAndIgnoresDisabledNodes) {
    Node n = stateColoredRect();
    n.animateStateColors = false;
    StateBlend blend;
    blend.step(n, false, false, 0.016f);
    EXPECT_TRUE(blend.step(n, true, false, 0.016f));
    EXPECT_EQ(blend.fill(n), n.hoverColor);

    n.disabled = true;
    blend.step(n, true, true, 0.016f);
    EXPECT_FLOAT_EQ(blend.hover.value, 0);
    EXPECT_EQ(blend.fill(n), n.fillColor);

    Node same = stateColoredRect();
    same.hoverColor = same.pressColor = same.fillColor;  // nothing to blend toward
    EXPECT_FALSE(core::dsl::usesStateColors(same));
}

// The first tick only marks the timer as seen and ignores its dt of 10. Then 0.3 + 0.3 passes 0.5,
// the timer fires once, and every later tick is Idle.
TEST(Timer, FiresOnceAfterTheDelayCountedFromAppearance) {
    Timer t;
    EXPECT_EQ(t.tick(0.5f, 10), TimerTick::Waiting);  // the frame it appears in does not count
    EXPECT_TRUE(t.seen);
    EXPECT_EQ(t.tick(0.5f, 0.3f), TimerTick::Waiting);
    EXPECT_EQ(t.tick(0.5f, 0.3f), TimerTick::Fired);
    EXPECT_EQ(t.tick(0.5f, 0.3f), TimerTick::Idle);
    EXPECT_EQ(t.tick(0.5f, 5), TimerTick::Idle);
}

// After 0.4 of 0.5, a new delay of 0.2 resets elapsed to 0 without counting that tick. The timer
// then fires after 0.1 + 0.1, and a delay within 0.001 of 0.2 does not restart it.
TEST(Timer, ANewDelayRestartsIt) {
    Timer t;
    t.tick(0.5f, 0);
    t.tick(0.5f, 0.4f);
    EXPECT_EQ(t.tick(0.2f, 0.4f), TimerTick::Waiting);  // restarted at 0
    EXPECT_FLOAT_EQ(t.elapsed, 0);
    EXPECT_EQ(t.tick(0.2f, 0.1f), TimerTick::Waiting);
    EXPECT_EQ(t.tick(0.2f, 0.1f), TimerTick::Fired);
    EXPECT_EQ(t.tick(0.2005f, 0.1f), TimerTick::Idle);  // within 0.001 is the same delay
}

}  // namespace
