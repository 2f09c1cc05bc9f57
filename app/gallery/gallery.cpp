/*
 * Builds the dark developer gallery as a compose function over a shared GalleryState. Each compose
 * rebuilds every node from the state: button callbacks change clicks and animate, and the stage's
 * per-frame callback advances phase while animate is set. Ball positions are computed from phase
 * at compose time, so their motion comes from recomposing with a growing phase. Local helpers
 * place fixed-size nodes, cards, labels and buttons at absolute coordinates, while star and
 * hexagon build the polygon outlines.
 */
#include "app/gallery/gallery.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>

#include "app/settings/app_settings.h"

namespace app::gallery {

namespace {

using namespace core::dsl;

constexpr Color kText{0.94f, 0.95f, 0.99f, 1};
constexpr Color kMuted{0.66f, 0.7f, 0.8f, 1};
constexpr Color kCard{0.12f, 0.14f, 0.2f, 1};

Node& at(Ui& ui, NodeKind kind, std::string_view id, float x, float y, float w, float h) {
    Node& n = ui.node(kind, id);
    n.hasX = n.hasY = true;
    n.x = x;
    n.y = y;
    n.width = fixedSize(w);
    n.height = fixedSize(h);
    return n;
}

Node& label(Ui& ui, std::string_view id, std::string_view text, float x, float y, float size, Color color) {
    Node& n = ui.node(NodeKind::Text, id);
    n.hasX = n.hasY = true;
    n.x = x;
    n.y = y;
    n.text = text;
    n.fontSize = size;
    n.textColor = color;
    return n;
}

// Card look shared by the stage, shapes and images groups: a fixed-size rounded rect with a faint
// white border and a drop shadow.
Node& card(Ui& ui, std::string_view id, float x, float y, float w, float h) {
    Node& c = at(ui, NodeKind::Rect, id, x, y, w, h);
    c.fillColor = kCard;
    c.radius = 22;
    c.border = {1, {1, 1, 1, 0.06f}};
    c.shadow = {true, 0, 10, 28, 0, {0, 0, 0, 0.35f}, false};
    return c;
}

// Fill, hover and press colours of a gallery button; default-constructed, it gives the blue used
// by buttons 0 and 3.
struct ButtonStyle {
    Color fill{0.27f, 0.42f, 0.95f, 1};
    Color hover{0.36f, 0.52f, 1.0f, 1};
    Color press{0.2f, 0.32f, 0.78f, 1};
};

// Each button is a Stack holding a rounded background rect and a centred label; the rect carries
// the interaction and onClick. pressSource names that rect by its qualified id, so the holder
// scales to 0.96 while the background is pressed.
void button(Ui& ui, int index, std::string_view text, const ButtonStyle& style, bool disabled, ClickHandler onClick) {
    // Ids come from the index, so button 0's background is button.0.bg, which under the root
    // gallery is the id kCountButton names.
    const std::string id = "button." + std::to_string(index);
    Node& holder = ui.node(NodeKind::Stack, id);
    holder.width = fixedSize(168);
    holder.height = fixedSize(48);
    holder.pressSource = ui.qualify(id + ".bg");
    holder.pressScale = 0.96f;
    // The dimming is set on the holder, so the label fades together with the background.
    holder.opacity = disabled ? 0.45f : 1;
    NodeBuilder{ui, holder}.children([&] {
        Node& bg = ui.node(NodeKind::Rect, id, ".bg");
        bg.width = fillSize();
        bg.height = fillSize();
        bg.radius = 12;
        bg.fillColor = style.fill;
        bg.hoverColor = style.hover;
        bg.pressColor = style.press;
        bg.useStateColors = true;
        bg.interactive = true;
        bg.disabled = disabled;
        bg.cursor = 1;
        bg.shadow = {true, 0, 6, 18, 0, {0.02f, 0.04f, 0.12f, 0.45f}, false};
        // onClick is taken by value and moved into the node, so each call site's lambda ends up
        // owned by its background rect.
        bg.onClick = std::move(onClick);
        Node& t = ui.node(NodeKind::Text, id, ".label");
        t.text = text;
        t.width = fillSize();
        t.height = fillSize();
        t.textAlign = 1;
        t.textVAlign = 1;
        t.fontSize = 16;
        t.textColor = kText;
    });
}

// Five-pointed star in a size × size box, starting at an inner corner: the fan of the polygon
// primitive needs an outline that is star-shaped from its first point, and the inner corners see
// the whole star.
std::vector<Point> star(float size) {
    std::vector<Point> points;
    const float c = size / 2;
    for (int i = 0; i < 10; ++i) {
        // Even i give inner corners at 0.42 of the outer radius and odd i give the tips. With i +
        // 1 in the angle, the list starts with an inner corner at −54° (above the centre, since y
        // points down) and ends with the top tip at i = 9 (270°).
        const float r = i % 2 == 0 ? c * 0.42f : c;
        const float angle = -std::numbers::pi_v<float> / 2 + std::numbers::pi_v<float> / 5 * static_cast<float>(i + 1);
        points.push_back({c + r * std::cos(angle), c + r * std::sin(angle)});
    }
    return points;
}

std::vector<Point> hexagon(float size) {
    std::vector<Point> points;
    const float c = size / 2;
    for (int i = 0; i < 6; ++i) {
        // Corners are placed every 60° starting from the right-hand point, with the vertical
        // radius scaled by 0.9. A 96 box therefore gives a hexagon 96 wide and about 75 tall (2 ×
        // 48 × 0.9 × sin 60°).
        const float angle = std::numbers::pi_v<float> / 3 * static_cast<float>(i);
        points.push_back({c + c * std::cos(angle), c + c * 0.9f * std::sin(angle)});
    }
    return points;
}

void compose(GalleryState& state, Ui& ui, const Screen& screen) {
    Node& root = ui.node(NodeKind::Rect, "bg");
    root.width = fixedSize(screen.width);
    root.height = fixedSize(screen.height);
    root.gradient = {true, {0.09f, 0.1f, 0.16f, 1}, {0.035f, 0.04f, 0.07f, 1}, 1};
    NodeBuilder{ui, root}.children([&] {
        label(ui, "title", "Plexo 组件画廊", 48, 36, 30, kText);
        label(ui, "subtitle", "悬停、按下按钮观察局部重绘；毛玻璃面板下的圆球在移动。", 48, 82, 15, kMuted);

        Node& row = ui.node(NodeKind::Row, "buttons");
        row.hasX = row.hasY = true;
        row.x = 48;
        row.y = 122;
        row.gap = 16;
        row.align = 1;
        NodeBuilder{ui, row}.children([&] {
            // Each handler captures state by reference. The second button's label is chosen from
            // animate on every compose, so it flips after each click.
            button(ui, 0, "计数 +1", {}, false, [&state] { ++state.clicks; });
            button(ui, 1, state.animate ? "暂停动画" : "继续动画",
                   {{0.16f, 0.64f, 0.56f, 1}, {0.22f, 0.74f, 0.65f, 1}, {0.12f, 0.5f, 0.44f, 1}}, false,
                   [&state] { state.animate = !state.animate; });
            button(ui, 2, "清零", {{0.24f, 0.26f, 0.34f, 1}, {0.3f, 0.33f, 0.43f, 1}, {0.18f, 0.2f, 0.27f, 1}}, false,
                   [&state] { state.clicks = 0; });
            button(ui, 3, "已禁用", {}, true, [&state] { state.clicks = -1000; });
            Node& count = ui.node(NodeKind::Text, "count");
            count.text = "点击次数：" + std::to_string(state.clicks);
            count.fontSize = 17;
            count.textColor = kText;
            // Adds 12 px to the row's 16 px gap before the count text.
            count.margin.left = 12;
        });

        // A stage whose shapes move under a frosted panel.
        Node& stage = card(ui, "stage", 48, 210, 700, 330);
        // Children are clipped to the stage, so balls and stripes reaching past its edges are cut
        // off.
        stage.clipChildren = true;
        // onFrame is attached only while animate is set, so pausing stops phase from growing; each
        // frame adds its dt.
        if (state.animate) stage.onFrame = [&state](float dt) { state.phase += dt; };
        NodeBuilder{ui, stage}.children([&] {
            // Clipping is rectangular: the stripes keep clear of the stage's rounded corners.
            for (int i = 0; i < 13; ++i) {
                // Stripe i sits at x = 38 + 50 i. The last one (i = 12) spans 638..662, inside the
                // 700-wide stage, and y runs 14..316, inside its 330 height.
                Node& bar = at(ui, NodeKind::Rect, "stripe." + std::to_string(i), 38.0f + 50.0f * i, 14, 24, 302);
                bar.radius = 4;
                bar.fillColor = i % 2 ? Color{0.2f, 0.26f, 0.44f, 1} : Color{0.28f, 0.2f, 0.42f, 1};
            }
            const Color colors[3] = {{1.0f, 0.55f, 0.2f, 1}, {0.2f, 0.85f, 0.75f, 1}, {0.98f, 0.35f, 0.6f, 1}};
            for (int i = 0; i < 3; ++i) {
                // Each ball has its own rate (0.55, 0.75 or 0.95 per unit of phase) and an offset
                // of 2.1 i. x sweeps 20..620, so the 62 px ball ends at most at 682, inside the
                // 700-wide stage.
                const double t = state.phase * (0.55 + 0.2 * i) + i * 2.1;
                const float x = 20 + 600 * static_cast<float>(0.5 + 0.5 * std::sin(t));
                Node& ball = at(ui, NodeKind::Rect, "ball." + std::to_string(i), x, 40.0f + 95.0f * i, 62, 62);
                ball.fillColor = colors[i];
                ball.radius = 31;
            }
            Node& panel = at(ui, NodeKind::Rect, "panel", 170, 70, 360, 190);
            // The fill has alpha 0.13, so the content blurred by backdropBlur 16 behind the panel
            // stays visible through it.
            panel.fillColor = {1, 1, 1, 0.13f};
            panel.backdropBlur = 16;
            panel.radius = 20;
            panel.border = {1, {1, 1, 1, 0.32f}};
            panel.shadow = {true, 0, 14, 30, 0, {0, 0, 0, 0.3f}, false};
            NodeBuilder{ui, panel}.children([&] {
                label(ui, "panel.title", "毛玻璃面板", 28, 26, 24, kText);
                label(ui, "panel.body", "backdrop blur 16 px，背后的内容实时模糊", 28, 70, 15, {0.9f, 0.92f, 0.98f, 1});
            });
        });

        Node& shapes = card(ui, "shapes", 780, 210, 300, 330);
        NodeBuilder{ui, shapes}.children([&] {
            label(ui, "shapes.title", "多边形", 24, 20, 18, kText);
            // The star's points are laid out in a 150 × 150 box that matches the node size. The
            // hover and press colours only apply because useStateColors and interactive are set.
            Node& s = at(ui, NodeKind::Polygon, "shapes.star", 24, 70, 150, 150);
            s.points = star(150);
            s.radius = 4;
            s.fillColor = {1.0f, 0.78f, 0.25f, 1};
            s.hoverColor = {1.0f, 0.88f, 0.5f, 1};
            s.pressColor = {0.9f, 0.62f, 0.1f, 1};
            s.useStateColors = true;
            s.interactive = true;
            s.cursor = 1;
            Node& h = at(ui, NodeKind::Polygon, "shapes.hexagon", 180, 190, 96, 96);
            h.points = hexagon(96);
            h.radius = 10;
            h.fillColor = {0.35f, 0.8f, 1.0f, 1};
        });

        Node& images = card(ui, "images", 1110, 210, 282, 330);
        NodeBuilder{ui, images}.children([&] {
            label(ui, "images.title", "图片", 24, 20, 18, kText);
            Node& logo = at(ui, NodeKind::Image, "images.logo", 51, 70, 180, 180);
            // The image path is read from the application settings on every compose.
            logo.imageSource = appSettings().iconPath;
            logo.radius = 28;
            label(ui, "images.caption", "RGBA 纹理，圆角裁剪", 24, 272, 15, kMuted);
        });

        label(ui, "more.title", "变换、阴影与文字", 48, 580, 18, kText);
        Node& turned = at(ui, NodeKind::Rect, "more.turned", 60, 640, 160, 90);
        turned.gradient = {true, {0.98f, 0.4f, 0.55f, 1}, {0.45f, 0.35f, 1.0f, 1}, 0};
        turned.radius = 16;
        turned.transform.rotation = -0.2f;
        turned.shadow = {true, 0, 10, 24, 0, {0, 0, 0, 0.45f}, false};
        Node& inset = at(ui, NodeKind::Rect, "more.inset", 270, 640, 160, 90);
        inset.fillColor = {0.16f, 0.18f, 0.26f, 1};
        inset.radius = 16;
        inset.shadow = {true, 0, 6, 16, 0, {0, 0, 0, 0.7f}, true};
        Node& ring = at(ui, NodeKind::Rect, "more.border", 480, 640, 160, 90);
        ring.fillColor = {0.4f, 0.7f, 1.0f, 0.08f};
        ring.border = {3, {0.4f, 0.7f, 1.0f, 1}};
        ring.radius = 16;
        // Radius 28 is half the 56 px height, so the ends are round. y = 657 centres the pill on
        // the 90 px boxes at y 640 (640 + 45 − 28).
        Node& pill = at(ui, NodeKind::Rect, "more.pill", 690, 657, 200, 56);
        pill.radius = 28;
        pill.fillColor = {0.22f, 0.24f, 0.32f, 1};
        pill.hoverColor = {0.3f, 0.33f, 0.44f, 1};
        pill.pressColor = {0.16f, 0.18f, 0.24f, 1};
        pill.useStateColors = true;
        pill.interactive = true;
        pill.cursor = 1;
        NodeBuilder{ui, pill}.children([&] {
            Node& t = ui.node(NodeKind::Text, "more.pill.label");
            t.text = "胶囊按钮";
            t.width = fillSize();
            t.height = fillSize();
            t.textAlign = 1;
            t.textVAlign = 1;
            t.fontSize = 16;
            t.textColor = kText;
        });
        label(ui, "more.sample", "Plexo 模组 👍 Master Duel", 930, 636, 26, kText);
        Node& para = label(ui, "more.paragraph",
                           "文字由 HarfBuzz 排版、FreeType 光栅化；中文、English 与 emoji 🎴 混排，按字形自动换行。",
                           930, 684, 15, kMuted);
        // Wraps to 400 px lines spaced 24 px apart; the label helper itself leaves wrapping off.
        para.wrap = true;
        para.wrapWidth = 400;
        para.lineHeight = 24;
    });
}

}  // namespace

// Captures the shared_ptr by value so the state lives as long as the function; each call forwards
// the current screen to compose.
core::dsl::Ui::ComposeFunction galleryCompose(std::shared_ptr<GalleryState> state) {
    return [state](Ui& ui, const Screen& screen) { compose(*state, ui, screen); };
}

// The root id gallery is the prefix of the node ids exported in the header.
UiContentOptions galleryContent(std::shared_ptr<GalleryState> state) {
    UiContentOptions options;
    options.rootId = "gallery";
    options.compose = galleryCompose(std::move(state));
    return options;
}

}  // namespace app::gallery
