/*
 * Builds the images page as a compose function over an ImagesPageSources value moved into the
 * lambda once and read on every compose. Four fixed-position cards show one photo under each fit
 * mode, the gif source, a grid of tinted SVG icons, and the remote source. Only the root rectangle
 * depends on the screen size.
 */
#include "app/gallery/gallery_images.h"

#include <array>

#include "app/gallery/gallery_nodes.h"

namespace app::gallery {

namespace {

using namespace core::dsl;

// Icon paths give the five grid columns; the four tints give the grid rows.
constexpr std::array<const char*, 5> kIcons = {"plexo/house.svg", "plexo/puzzle.svg", "plexo/download.svg",
                                              "plexo/play.svg", "plexo/settings.svg"};
constexpr std::array<Color, 4> kTints = {Color{1, 1, 1, 1}, Color{0.36f, 0.62f, 1.0f, 1}, Color{1.0f, 0.72f, 0.25f, 1},
                                         Color{0.45f, 0.9f, 0.6f, 1}};
// Inline SVG text used directly as a source, shown in a sixth column after the five file icons.
constexpr const char* kStar =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path fill="#fff" d="M12 2l2.9 6.9 7.1.6-5.4 4.7 1.7 7-6.3-3.9-6.3 3.9 1.7-7-5.4-4.7 7.1-.6z"/></svg>)";

void compose(const ImagesPageSources& sources, Ui& ui, const Screen& screen) {
    Node& root = at(ui, NodeKind::Rect, "bg", 0, 0, screen.width, screen.height);
    root.gradient = {true, {0.06f, 0.07f, 0.11f, 1}, {0.09f, 0.08f, 0.15f, 1}, 1};
    NodeBuilder{ui, root}.children([&] {
        label(ui, "title", "图片与图标", 48, 36, 30, kText);
        label(ui, "subtitle", "后台解码，到达时只重绘所在节点", 48, 80, 16, kMuted);

        Node& fit = card(ui, "fit", 48, 120, 920, 340);
        NodeBuilder{ui, fit}.children([&] {
            label(ui, "fit.title", "适配方式", 24, 20, 18, kText);
            // Modes 0, 1 and 2 pair with the cover, contain and stretch captions; the fourth box
            // reuses mode 0 with a 48 px radius.
            const struct {
                const char* id;
                const char* caption;
                int mode;
                float radius;
            } boxes[] = {{"fit.cover", "cover 铺满", 0, 0},
                         {"fit.contain", "contain 完整显示", 1, 0},
                         {"fit.stretch", "stretch 拉伸", 2, 0},
                         {"fit.round", "圆角裁剪", 0, 48}};
            float x = 24;
            for (const auto& b : boxes) {
                // A faint frame under each picture marks its 200 × 200 box, including any part the
                // image leaves uncovered.
                Node& frame = at(ui, NodeKind::Rect, std::string(b.id) + ".frame", x, 64, 200, 200);
                frame.fillColor = {1, 1, 1, 0.04f};
                frame.radius = b.radius;
                Node& picture = at(ui, NodeKind::Image, b.id, x, 64, 200, 200);
                picture.imageSource = sources.photo;
                picture.imageFit = b.mode;
                picture.radius = b.radius;
                label(ui, std::string(b.id) + ".caption", b.caption, x, 280, 15, kMuted);
                // Boxes step 222 px (200 plus a 22 px gap): x = 24, 246, 468, 690, so the last one
                // ends at 890, inside the 920-wide card.
                x += 222;
            }
        });

        Node& gif = card(ui, "gif", 1000, 120, 392, 340);
        NodeBuilder{ui, gif}.children([&] {
            label(ui, "gif.title", "GIF 动画", 24, 20, 18, kText);
            Node& picture = at(ui, NodeKind::Image, "gif.picture", 96, 64, 200, 200);
            picture.imageSource = sources.gif;
            picture.imageFit = 1;
            label(ui, "gif.caption", "按文件中的延时逐帧播放", 24, 280, 15, kMuted);
        });

        Node& icons = card(ui, "icons", 48, 490, 920, 360);
        NodeBuilder{ui, icons}.children([&] {
            label(ui, "icons.title", "SVG 图标（着色）", 24, 20, 18, kText);
            for (std::size_t t = 0; t < kTints.size(); ++t) {
                for (std::size_t i = 0; i < kIcons.size(); ++i) {
                    const std::string id = "icons." + std::to_string(t) + "." + std::to_string(i);
                    // Column i sits at x = 24 + 112 i and row t at y = 64 + 68 t. The last row (t
                    // = 3) ends at 64 + 204 + 48 = 316, above the caption at 330.
                    Node& icon = at(ui, NodeKind::Svg, id, 24 + 112.0f * static_cast<float>(i), 64 + 68.0f * static_cast<float>(t), 48, 48);
                    icon.svgSource = kIcons[i];
                    icon.imageFit = 1;
                    icon.useTint = true;
                    icon.tint = kTints[t];
                }
                // Column 5 (x = 584) holds the inline star, tinted like the rest of its row.
                Node& star = at(ui, NodeKind::Svg, "icons.star." + std::to_string(t), 24 + 112.0f * 5, 64 + 68.0f * static_cast<float>(t), 48, 48);
                star.svgSource = kStar;
                star.imageFit = 1;
                star.useTint = true;
                star.tint = kTints[t];
            }
            label(ui, "icons.caption", "白色图标乘以着色后颜色准确；右列为内联 SVG", 24, 330, 15, kMuted);
        });

        Node& remote = card(ui, "remote", 1000, 490, 392, 360);
        NodeBuilder{ui, remote}.children([&] {
            label(ui, "remote.title", "网络图片", 24, 20, 18, kText);
            Node& picture = at(ui, NodeKind::Image, "remote.picture", 24, 64, 344, 220);
            picture.imageSource = sources.remote;
            picture.radius = 16;
            label(ui, "remote.caption", "下载到磁盘缓存（上限 128 MiB）后解码", 24, 300, 15, kMuted);
        });
    });
}

}  // namespace

UiContentOptions imagesContent(ImagesPageSources sources) {
    UiContentOptions options;
    options.rootId = "images";
    // The sources are moved into the lambda's capture, so the returned options own them.
    options.compose = [sources = std::move(sources)](Ui& ui, const Screen& screen) { compose(sources, ui, screen); };
    return options;
}

}  // namespace app::gallery
