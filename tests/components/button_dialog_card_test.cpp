// Buttons, dialogs, message boxes and cards built into a headless Ui: the frames and colours of
// their ids, and what clicks, the wheel and Escape do.
#include <gtest/gtest.h>

#include "components/button.h"
#include "components/card.h"
#include "components/dialog.h"
#include "tests/components/component_harness.h"

namespace {

using namespace core::dsl;
using namespace components;
using plexo::testing::ComponentHarness;
using plexo::testing::expectColor;
using plexo::testing::expectRect;
using core::Rect;

// The expected values pin the derived colours: dark hover blends the accent 16% towards white,
// light hover blends the surface 10% towards the accent, and themeShadow uses its third argument
// as the alpha over black in the dark theme but its fourth as the alpha of a tinted colour in the
// light one.
TEST(Theme, DerivedColoursFollowTheDarkAndLightRules) {
    const Theme dark = darkTheme();
    const Theme light = lightTheme();
    expectColor(themeHover(dark, dark.accent), mix(dark.accent, {1, 1, 1, 1}, 0.16f), "dark hover");
    expectColor(themePress(dark, dark.surface), {0.099f, 0.099f, 0.1188f, 1}, "dark press");
    expectColor(themeHover(light, light.surface), mix(light.surface, light.accent, 0.1f), "light hover");
    expectColor(themePress(light, light.surface), {0.956f, 0.956f, 0.956f, 1}, "light press");
    expectColor(themeShadow(light, 14, 4, 0.22f, 0.1f).color, {0.1f, 0.14f, 0.22f, 0.1f}, "light shadow");
    expectColor(themeShadow(dark, 14, 4, 0.22f, 0.1f).color, {0, 0, 0, 0.22f}, "dark shadow");
    // A blend factor of 7 gives exactly the second colour, so mix clamps t to at most 1 rather
    // than extrapolating past it.
    expectColor(mix({0, 0, 0, 0}, {1, 1, 1, 1}, 7), {1, 1, 1, 1}, "t clamped");

    const ButtonStyle plain = buttonStyle(light, false);
    expectColor(plain.textColor, light.text, "light plain text");
    expectColor(plain.border.color, {0.8f, 0.8f, 0.8f, 0.7f}, "light plain border");
    expectColor(buttonStyle(dark, false).textColor, {0.94f, 0.97f, 1, 1}, "dark plain text");
    // Only the primary style borrows the accent for its border, at alpha 0.58; the plain light
    // style keeps the theme's own text colour.
    expectColor(buttonStyle(light, true).border.color, withAlpha(light.accent, 0.58f), "primary border");
    // accentButtonStyle takes only a radius, so its colours are fixed and follow no theme.
    const ButtonStyle accent = accentButtonStyle(12);
    EXPECT_EQ(accent.radius, 12);
    expectColor(accent.base, {0.48f, 0.22f, 0.94f, 1}, "accent base");
    expectColor(accent.textColor, {1, 1, 1, 1}, "accent text");
}

TEST(Button, IconButtonSizesAndNodes) {
    ComponentHarness h;
    ButtonStyle style = buttonStyle(darkTheme(), true);
    bool withIcon = true;
    int clicks = 0;
    // The lambda captures withIcon and style by reference; a later change to them takes effect
    // only on a frame that runs compose again.
    h.compose = [&](Ui& ui, const Screen&) {
        ButtonProps p{ui, "b"};
        // Any non-empty icon string adds an icon node, and the empty string leaves it out, which
        // the second half of the test relies on.
        p.icon = withIcon ? "\xef\x80\x8c" : "";
        p.style = style;
        p.onClick = [&] { ++clicks; };
        button(p);
    };
    h.frame();
    // The metrics are computed apart from the built tree, on a probe with the same id and a
    // one-character icon; the numbers match the frames asserted below.
    ButtonProps probe{h.ui, "b"};
    probe.icon = "i";
    const ButtonMetrics m = buttonMetrics(probe);
    // The expected values keep fixed ratios: 29.624 = 32.2 × 0.92 and 34.0676 = 29.624 × 1.15.
    EXPECT_NEAR(m.font, 32.2f, 1e-4);
    EXPECT_NEAR(m.iconPx, 29.624f, 1e-4);
    EXPECT_NEAR(m.iconBox, 34.0676f, 1e-4);
    EXPECT_NEAR(m.gap, 8.4f, 1e-4);
    EXPECT_NEAR(m.textWidth, 165.5324f, 1e-3);

    // No size is set, so 240 × 70 is the default button frame, shared by the holder and its
    // background.
    expectRect(h.frameOf("t.b"), 0, 0, 240, 70, "holder");
    expectRect(h.frameOf("t.b.bg"), 0, 0, 240, 70, "background");
    // The row centres icon + gap + text: (240 − 34.0676 − 8.4 − 165.5324) / 2 = 16.
    expectRect(h.frameOf("t.b.icon"), 16, 0, 34.0676f, 70, "icon");
    // The label starts right after the icon and the gap: 16 + 34.0676 + 8.4 = 58.4676.
    expectRect(h.frameOf("t.b.text"), 16 + 34.0676f + 8.4f, 0, 165.5324f, 70, "label");
    // textAlign is 0 beside an icon and 1 when the label stands alone, as checked after the
    // rebuild.
    EXPECT_EQ(h.node("t.b.text").textAlign, 0);
    EXPECT_EQ(h.node("t.b.icon").fontFamily, "Icon");
    // The press animation is driven from the background node and uses the style's default scale of
    // 0.965.
    EXPECT_EQ(h.node("t.b").pressSource.view(), "t.b.bg");
    EXPECT_NEAR(h.node("t.b").pressScale, 0.965f, 1e-6);
    expectColor(h.node("t.b.bg").hoverColor, themeHover(darkTheme(), darkTheme().accent), "hover");

    h.click(120, 35);
    EXPECT_EQ(clicks, 1);

    // Without an icon the label spans the full width, centred; the press scale is clamped.
    withIcon = false;
    // 0.2 is outside the allowed range; the rebuilt node shows 0.8, the lowest press scale kept.
    style.pressedScale = 0.2f;
    // A forced frame makes compose run with the changed flag and style even though no input
    // changed.
    h.frame(1.0f / 60, InputAccess::Enabled, /*force=*/true);
    EXPECT_FALSE(h.has("t.b.icon"));
    expectRect(h.frameOf("t.b.text"), 0, 0, 240, 70, "label without icon");
    EXPECT_EQ(h.node("t.b.text").textAlign, 1);
    EXPECT_NEAR(h.node("t.b").pressScale, 0.8f, 1e-6);
}

TEST(Button, PressShrinksTheWholeButtonAboutItsCentre) {
    ComponentHarness h;
    h.compose = [&](Ui& ui, const Screen&) {
        Node& root = ui.node(NodeKind::Stack, "root");
        root.hasX = root.hasY = true;
        // Placing the root at (100, 100) puts the button's centre at (220, 135), so a shift of the
        // centre would show.
        root.x = root.y = 100;
        NodeBuilder{ui, root}.children([&] {
            ButtonProps p{ui, "b"};
            // With the shadow off and transparent, the background's paintedBounds measure the
            // button itself and nothing around it.
            p.style.shadow.enabled = false;
            p.style.shadow.color.a = 0;
            button(p);
        });
    };
    h.frame();
    const Rect before = h.ui.retained.nodes.at("t.b.bg").paintedBounds;
    const Rect labelBefore = h.ui.retained.nodes.at("t.b.text").paintedBounds;
    h.moveTo(220, 135);
    h.press();
    // Thirty frames at 1/60 s let the press animation settle before anything is measured.
    for (int i = 0; i < 30; ++i) h.frame();
    const Rect pressed = h.ui.retained.nodes.at("t.b.bg").paintedBounds;
    const Rect labelPressed = h.ui.retained.nodes.at("t.b.text").paintedBounds;
    EXPECT_NEAR(pressed.w, before.w * 0.965f, 1.0);
    EXPECT_NEAR(pressed.h, before.h * 0.965f, 1.0);
    // The centre stays within half a unit, so the shrink is about the centre, not about the
    // top-left corner.
    EXPECT_NEAR(pressed.x + pressed.w / 2, before.x + before.w / 2, 0.5);
    EXPECT_NEAR(pressed.y + pressed.h / 2, before.y + before.h / 2, 0.5);
    // The label shrinks too, which shows the scale applies to the whole button rather than only to
    // its background.
    EXPECT_LT(labelPressed.w, labelBefore.w);
    h.release();
    for (int i = 0; i < 30; ++i) h.frame();
    const Rect after = h.ui.retained.nodes.at("t.b.bg").paintedBounds;
    EXPECT_NEAR(after.w, before.w, 0.01);
}

// One screen size with its expected panel frame, the width of each action button, and the actions
// row relative to the panel.
struct DialogCase {
    int screenW, screenH;
    Rect panel;
    float buttonW;
    Rect actions;  // relative to the panel
};

TEST(Dialog, PanelAndActionGeometry) {
    // On 800 × 600 the 420 × 220 panel is centred at (190, 190), and its 312-wide row holds two
    // 150 buttons with a 12 gap. On 300 × 200 the panel is the screen less 24 on each side, 252 ×
    // 152, with two 96 buttons. On 40 × 30 it reaches 0 × 0 while the row keeps its 204 width.
    const DialogCase cases[] = {
        {800, 600, {190, 190, 420, 220}, 150, {84, 162, 312, 42}},
        {300, 200, {24, 24, 252, 152}, 96, {24, 94, 204, 42}},
        {40, 30, {24, 24, 0, 0}, 96, {24, 88, 204, 42}},  // narrower than the margins
    };
    for (const DialogCase& c : cases) {
        ComponentHarness h(c.screenW, c.screenH);
        h.compose = [&](Ui& ui, const Screen& s) {
            DialogProps p{ui, "dlg"};
            p.open = true;
            p.screenWidth = s.width;
            p.screenHeight = s.height;
            dialog(p);
        };
        h.frame();
        const std::string what = std::to_string(c.screenW) + " x " + std::to_string(c.screenH);
        expectRect(h.frameOf("t.dlg"), 0, 0, c.screenW, c.screenH, what.c_str());
        expectRect(h.frameOf("t.dlg.panel"), c.panel.x, c.panel.y, c.panel.w, c.panel.h, what.c_str());
        const Rect a = h.frameOf("t.dlg.actions");
        expectRect({a.x - c.panel.x, a.y - c.panel.y, a.w, a.h}, c.actions.x, c.actions.y, c.actions.w, c.actions.h,
                   what.c_str());
        EXPECT_NEAR(h.frameOf("t.dlg.secondary").w, c.buttonW, 1e-3) << what;
        EXPECT_NEAR(h.frameOf("t.dlg.primary.bg").w, c.buttonW, 1e-3) << what;
        // The message spans the panel less 24 on each side and never goes below zero.
        EXPECT_NEAR(h.frameOf("t.dlg.message").w, std::max(c.panel.w - 48, 0.0f), 1e-3) << what;
        EXPECT_EQ(h.node("t.dlg").zIndex, 1000);
    }
}

struct DialogLog {
    int confirms = 0, cancels = 0, closes = 0, below = 0;
};

// A dialog over a scrollable list, with the handlers the test asks for.
void dialogOverList(ComponentHarness& h, DialogLog& log, bool withCancel, bool& open) {
    // log and open are captured by reference so a test can flip open and force a frame; withCancel
    // is copied and stays fixed for the harness's life.
    h.compose = [&log, withCancel, &open](Ui& ui, const Screen& s) {
        Node& list = ui.node(NodeKind::Rect, "list");
        list.width = fixedSize(s.width);
        list.height = fixedSize(s.height);
        list.interactive = true;
        // Any click or wheel that reaches the list counts in below, so a count of zero proves the
        // dialog took the event.
        list.onClick = [&log] { ++log.below; };
        list.onScroll = [&log](const core::ScrollEvent&) { ++log.below; };
        DialogProps p{ui, "dlg"};
        p.open = open;
        p.screenWidth = s.width;
        p.screenHeight = s.height;
        p.onConfirm = [&log] { ++log.confirms; };
        // Without onCancel the secondary button and Escape fall back to onClose, as the next
        // dialog test checks.
        if (withCancel) p.onCancel = [&log] { ++log.cancels; };
        p.onClose = [&log] { ++log.closes; };
        dialog(p);
    };
}

TEST(Dialog, ClicksWheelAndEscape) {
    ComponentHarness h;
    DialogLog log;
    bool open = true;
    dialogOverList(h, log, /*withCancel=*/true, open);
    h.frame();

    // Clicking the panel body and turning the wheel over the panel or the backdrop reach neither
    // the list nor any dialog handler.
    h.click(400, 230);  // inside the panel, above the buttons
    h.wheel(400, 230, -2);
    h.wheel(50, 50, 3);  // over the backdrop
    EXPECT_EQ(log.below, 0);
    EXPECT_EQ(log.closes + log.cancels + log.confirms, 0);

    // Button centres: panel 190 + row 84 + half of 150, with the primary 150 + 12 further right; y
    // is the row top 162 plus half of the 42 height.
    h.click(190 + 84 + 75, 190 + 162 + 21);  // secondary
    h.click(190 + 84 + 162 + 75, 190 + 162 + 21);  // primary
    // A backdrop click closes through onClose, not onCancel.
    h.click(50, 50);  // backdrop
    EXPECT_EQ(log.cancels, 1);
    EXPECT_EQ(log.confirms, 1);
    EXPECT_EQ(log.closes, 1);

    // Escape goes to onCancel when one is set, and it is reported as used.
    h.key([](core::KeyFlags& k) { k.escape = true; });
    EXPECT_EQ(log.cancels, 2);
    EXPECT_EQ(h.ui.lastEscape(), EscapeOutcome::Used);

    // Closed: nothing of it takes clicks or Escape any more; the list beneath gets them.
    open = false;
    // A forced frame applies open = false, and twenty more let the closing run out before the list
    // is clicked.
    h.frame(1.0f / 60, InputAccess::Enabled, true);
    for (int i = 0; i < 20; ++i) h.frame();
    h.click(400, 230);
    EXPECT_EQ(log.below, 1);
    h.key([](core::KeyFlags& k) { k.escape = true; });
    EXPECT_EQ(h.ui.lastEscape(), EscapeOutcome::Unused);
    EXPECT_EQ(log.cancels, 2);
}

TEST(Dialog, WithoutCancelTheSecondaryButtonAndEscapeClose) {
    ComponentHarness h;
    DialogLog log;
    bool open = true;
    dialogOverList(h, log, /*withCancel=*/false, open);
    h.frame();
    // Without onCancel the secondary button calls onClose.
    h.click(190 + 84 + 75, 190 + 162 + 21);
    EXPECT_EQ(log.closes, 1);
    h.key([](core::KeyFlags& k) { k.escape = true; });
    EXPECT_EQ(log.closes, 2);
}

TEST(Dialog, ClosedLookAndAnimatedOpening) {
    ComponentHarness h;
    bool open = false;
    h.compose = [&](Ui& ui, const Screen& s) {
        DialogProps p{ui, "dlg"};
        p.open = open;
        p.screenWidth = s.width;
        p.screenHeight = s.height;
        dialog(p);
    };
    h.frame();
    const Node& panel = h.node("t.dlg.panel");
    // Closed, the panel is still built but invisible, scaled to 0.965 and 14 units lower: the
    // state the opening starts from.
    EXPECT_EQ(panel.opacity, 0);
    EXPECT_NEAR(panel.transform.scaleX, 0.965f, 1e-6);
    EXPECT_EQ(panel.transform.translateY, 14);
    EXPECT_TRUE(h.node("t.dlg.backdrop").disabled);
    // The test accepts either the primary button's background or the whole panel being disabled.
    EXPECT_TRUE(h.node("t.dlg.primary.bg").disabled || h.node("t.dlg.panel").disabled);
    // A painted width of 0 shows the closed panel's background is not drawn at all.
    EXPECT_EQ(h.ui.retained.nodes.at("t.dlg.panel.bg").paintedBounds.w, 0);  // not painted

    open = true;
    h.frame(1.0f / 60, InputAccess::Enabled, true);
    // Opening starts an animation that is over within twenty frames.
    EXPECT_TRUE(h.ui.animating());
    for (int i = 0; i < 20; ++i) h.frame();
    EXPECT_FALSE(h.ui.animating());
    EXPECT_GT(h.ui.retained.nodes.at("t.dlg.panel.bg").paintedBounds.w, 420);
}

TEST(Dialog, CustomContentReplacesTheStandardParts) {
    ComponentHarness h;
    h.compose = [&](Ui& ui, const Screen&) {
        DialogProps p{ui, "dlg"};
        p.open = true;
        // The content callback builds inside the panel, in place of the title and actions, and its
        // id gets the same t. prefix.
        p.content = [&ui] {
            Node& n = ui.node(NodeKind::Rect, "dlg.mine");
            n.width = fixedSize(10);
            n.height = fixedSize(10);
        };
        dialog(p);
    };
    h.frame();
    EXPECT_TRUE(h.has("t.dlg.mine"));
    EXPECT_FALSE(h.has("t.dlg.title"));
    EXPECT_FALSE(h.has("t.dlg.actions"));
    // The content sits at the panel's origin, (190, 190) on the default 800 × 600 screen.
    expectRect(h.frameOf("t.dlg.mine"), 190, 190, 10, 10, "content inside the panel");
}

TEST(MessageBox, LightPaletteChineseLabelsAndOneAction) {
    ComponentHarness h(1000, 700);
    int done = 0;
    h.compose = [&](Ui& ui, const Screen& s) { messageBox(ui, s, "msg", "标题", "内容", [&] { ++done; }); };
    h.frame();
    // On 1000 × 700 the 600 × 230 panel is centred: (1000 − 600) / 2 = 200 and (700 − 230) / 2 =
    // 235.
    expectRect(h.frameOf("t.msg.panel"), 200, 235, 600, 230, "panel");
    EXPECT_EQ(h.node("t.msg.primary.text").text, "确定");
    EXPECT_EQ(h.node("t.msg.secondary.text").text, "关闭");
    expectColor(h.node("t.msg.backdrop").fillColor, {0.06f, 0.05f, 0.12f, 0.48f}, "backdrop");
    EXPECT_EQ(h.node("t.msg.panel.bg").radius, 20);
    // A backdrop click, the primary button and Escape each reach the single handler, three calls
    // in all.
    h.click(20, 20);
    // Primary centre: panel right edge 800 less the 24 margin less half of 150, and 58 above the
    // panel bottom plus half of 42.
    h.click(200 + 600 - 24 - 75, 235 + 230 - 58 + 21);
    h.key([](core::KeyFlags& k) { k.escape = true; });
    EXPECT_EQ(done, 3);
}

TEST(Card, FixedAndAutoSizesAroundPaddedContent) {
    ComponentHarness h;
    SizeSpec height = autoSize();
    h.compose = [&](Ui& ui, const Screen&) {
        CardProps p{ui, "card"};
        p.style = cardStyle(lightTheme());
        p.height = height;
        p.hasX = p.hasY = true;
        p.x = 30;
        p.y = 40;
        p.content = [&ui] {
            Node& n = ui.node(NodeKind::Rect, "card.inner");
            n.width = fillSize();
            n.height = fixedSize(50);
        };
        card(p);
    };
    h.frame();
    // Auto height is the 50 of content plus 20 of padding above and below, 90; the width is 320,
    // leaving 280 for content at (30 + 20, 40 + 20).
    expectRect(h.frameOf("t.card"), 30, 40, 320, 90, "auto height: content + both paddings");
    expectRect(h.frameOf("t.card.content"), 50, 60, 280, 50, "content");
    expectRect(h.frameOf("t.card.bg"), 30, 40, 320, 90, "background fills");
    expectColor(h.node("t.card.bg").fillColor, {1, 1, 1, 1}, "light surface");
    expectColor(h.node("t.card.bg").border.color, {0.8f, 0.8f, 0.8f, 0.72f}, "border");

    // A fixed height of 200 leaves 200 − 40 = 160 for the content, which no longer sets the card's
    // height.
    height = fixedSize(200);
    h.frame(1.0f / 60, InputAccess::Enabled, true);
    expectRect(h.frameOf("t.card"), 30, 40, 320, 200, "fixed");
    expectRect(h.frameOf("t.card.content"), 50, 60, 280, 160, "content of a fixed card");
}

}  // namespace
