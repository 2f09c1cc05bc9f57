/*
 * Builds the light-themed components page as a compose function over a shared ComponentsPageState.
 * Every compose rebuilds the node tree from the state's current values, and the components'
 * callbacks write clicks, edits and toggles back into that state so the next compose shows them.
 * Each helper places one group at fixed coordinates under a screen-sized root. The menu and the
 * dialog open or close only through the menuOpen and dialogOpen flags. The lambdas capture the
 * state by reference, so the shared_ptr captured by the returned compose function is what keeps it
 * alive.
 */
#include "app/gallery/components_page.h"

#include "components/button.h"
#include "components/card.h"
#include "components/context_menu.h"
#include "components/dialog.h"
#include "components/pie_chart.h"
#include "components/scroll_view.h"
#include "components/select.h"
#include "components/switch.h"
#include "components/text_input.h"

namespace app::gallery {

namespace {

using namespace core::dsl;
using namespace components;

constexpr Color kTitle{0.12f, 0.12f, 0.18f, 1};
constexpr Color kMuted{0.48f, 0.48f, 0.54f, 1};

// Marks both coordinates as explicit so the node sits at (x, y) inside its parent. Width and
// height are left for the caller or the layout.
Node& at(Ui& ui, NodeKind kind, std::string_view id, float x, float y) {
    Node& n = ui.node(kind, id);
    n.hasX = n.hasY = true;
    n.x = x;
    n.y = y;
    return n;
}

// Positioned text node with its size, colour and string; it gets no fixed width or height here.
Node& text(Ui& ui, std::string_view id, std::string_view s, float x, float y, float size, Color color) {
    Node& n = at(ui, NodeKind::Text, id, x, y);
    n.text = s;
    n.fontSize = size;
    n.textColor = color;
    return n;
}

// Light-theme styles of the Select-family builders, whose built-in defaults are dark.
SelectStyle lightSelect() {
    const Theme t = lightTheme();
    SelectStyle s;
    s.fieldFill = t.surface;
    // Hover and press shades come from the theme helpers applied to the surface colour, so they
    // follow the light theme's surface.
    s.fieldHover = themeHover(t, t.surface);
    s.fieldPressed = themePress(t, t.surface);
    s.popupFill = t.surface;
    s.rowHover = {0.94f, 0.91f, 1, 1};
    s.rowPressed = {0.91f, 0.9f, 0.96f, 1};
    s.text = kTitle;
    // The placeholder is the title colour at half alpha, so it keeps the hue of entered text.
    s.placeholder = withAlpha(kTitle, 0.5f);
    s.border = {0.88f, 0.87f, 0.93f, 1};
    s.popupShadow = themeShadow(t, 18, 8, 0.28f, 0.14f);
    return s;
}

// Uses the same palette as lightSelect, plus lastItemText, a red that the menu built below applies
// to its final item.
ContextMenuStyle lightMenu() {
    const Theme t = lightTheme();
    ContextMenuStyle s;
    s.fill = t.surface;
    s.itemHover = {0.94f, 0.91f, 1, 1};
    s.itemPressed = {0.91f, 0.9f, 0.96f, 1};
    s.text = kTitle;
    s.lastItemText = {0.85f, 0.2f, 0.25f, 1};
    s.border = {0.88f, 0.87f, 0.93f, 1};
    s.shadow = themeShadow(t, 18, 8, 0.28f, 0.16f);
    return s;
}

// Builds four buttons in one row at (48, 84). Each onClick captures st by reference, so a click
// changes the state and the result shows at the next compose.
void buttons(Ui& ui, ComponentsPageState& st) {
    Node& row = at(ui, NodeKind::Row, "buttons", 48, 84);
    row.gap = 16;
    row.align = 1;
    NodeBuilder{ui, row}.children([&] {
        ButtonProps primary{ui, "button.primary"};
        // The label is rebuilt from st.clicks on every compose, so it always shows the count after
        // the last click.
        primary.label = "计数 " + std::to_string(st.clicks);
        primary.style = buttonStyle(lightTheme(), true);
        primary.width = 180;
        primary.height = 52;
        primary.fontSize = 18;
        primary.onClick = [&st] { ++st.clicks; };
        button(primary);

        ButtonProps secondary{ui, "button.secondary"};
        secondary.label = "打开对话框";
        secondary.style = buttonStyle(lightTheme(), false);
        secondary.width = 180;
        secondary.height = 52;
        secondary.fontSize = 18;
        secondary.onClick = [&st] { st.dialogOpen = true; };
        button(secondary);

        ButtonProps accent{ui, "button.accent"};
        accent.label = "安装 Mod";
        accent.icon = "\xef\x80\x99";  // U+F019 download
        accent.style = accentButtonStyle(14);
        accent.width = 200;
        accent.height = 52;
        accent.fontSize = 18;
        // Sets menuOpen to open the context menu; the menu's onSelect and onClose clear it again.
        accent.onClick = [&st] { st.menuOpen = true; };
        button(accent);

        ButtonProps disabled{ui, "button.disabled"};
        disabled.label = "已禁用";
        disabled.style = accentButtonStyle(14);
        // Dimmed through the style's opacity; the disabled flag is set separately below and no
        // onClick is attached.
        disabled.style.opacity = 0.45f;
        disabled.width = 160;
        disabled.height = 52;
        disabled.fontSize = 18;
        disabled.disabled = true;
        button(disabled);
    });
}

// Places a card 420 wide at (48, 168). Its content callback, handed to card(c), builds a
// fill-width column holding a title and two inputs.
void formColumn(Ui& ui, ComponentsPageState& st) {
    CardProps c{ui, "card"};
    c.style = cardStyle(lightTheme());
    c.hasX = c.hasY = true;
    c.x = 48;
    c.y = 168;
    c.width = fixedSize(420);
    c.content = [&] {
        Node& col = ui.node(NodeKind::Column, "card.column");
        col.width = fillSize();
        col.gap = 12;
        NodeBuilder{ui, col}.children([&] {
            Node& title = ui.node(NodeKind::Text, "card.title");
            title.text = "卡片与输入框";
            title.fontSize = 20;
            title.width = fillSize();
            title.height = fixedSize(28);
            title.textColor = kTitle;

            TextInputProps search;
            search.id = "search";
            // The value is read from the state on every compose and onChange stores each edit
            // there, so the state holds the one copy of the text.
            search.value = st.search;
            search.placeholder = "搜索 Mod";
            search.width = 380;
            search.style = textInputStyle(lightTheme());
            search.onChange = [&st](const std::string& v) { st.search = v; };
            textInput(ui, search);

            TextInputProps notes;
            notes.id = "notes";
            notes.value = st.notes;
            // Only notes gets multiLine and an explicit 96 px height; search keeps its default
            // height.
            notes.multiLine = true;
            notes.width = 380;
            notes.height = 96;
            notes.style = textInputStyle(lightTheme());
            notes.onChange = [&st](const std::string& v) { st.notes = v; };
            textInput(ui, notes);
        });
    };
    card(c);
}

void switchesAndSelect(Ui& ui, ComponentsPageState& st) {
    SwitchStyle light;
    light.off = {0.8f, 0.8f, 0.84f, 1};
    light.on = {0.48f, 0.22f, 0.94f, 1};
    light.knob = {1, 1, 1, 1};
    light.label = kTitle;
    light.hover = {0.48f, 0.22f, 0.94f, 0.06f};
    light.pressed = {0.48f, 0.22f, 0.94f, 0.12f};
    // The switch column sits at (520, 176) and the select holder at (760, 176), each one a
    // positioned container.
    Node& col = at(ui, NodeKind::Column, "switches", 520, 176);
    col.gap = 14;
    NodeBuilder{ui, col}.children([&] {
        SwitchBuilder(ui, "switch.update").value(st.autoUpdate).label("自动检查更新").style(light)
            .onChange([&st](bool v) { st.autoUpdate = v; }).build();
        SwitchBuilder(ui, "switch.start").value(st.startWithSystem).label("开机启动").style(light)
            .onChange([&st](bool v) { st.startWithSystem = v; }).build();
        // The third switch has no label and uses a 54 × 32 hit size instead.
        SwitchBuilder(ui, "switch.row").value(st.compact).hitSize(54, 32).style(light)
            .onChange([&st](bool v) { st.compact = v; }).build();
    });

    Node& holder = at(ui, NodeKind::Stack, "select.holder", 760, 176);
    NodeBuilder{ui, holder}.children([&] {
        // selectOpen starts as true in the state, so the popup is open at first. onOpenChange
        // keeps the flag in step with the component. selected starts at 1, so the second of the
        // three options is chosen.
        SelectBuilder(ui, "select")
            .options({"按名称排序", "按大小排序", "按安装时间排序"})
            .selectedIndex(st.selected)
            .open(st.selectOpen)
            .style(lightSelect())
            .onSelect([&st](int i) { st.selected = i; })
            .onOpenChange([&st](bool open) { st.selectOpen = open; })
            .build();
    });
}

void chartAndList(Ui& ui, ComponentsPageState&) {
    Node& chartHolder = at(ui, NodeKind::Stack, "chart.holder", 48, 470);
    NodeBuilder{ui, chartHolder}.children([&] {
        PieChartStyle style;
        style.background = {1, 1, 1, 1};
        style.border = {1, {0.88f, 0.87f, 0.93f, 1}};
        style.shadow = themeShadow(lightTheme(), 24, 8, 0.28f, 0.12f);
        style.title = kTitle;
        PieChartBuilder(ui, "chart")
            .title("存储占用")
            .values({0.46f, 0.27f, 0.17f, 0.1f})
            .labels({"卡图", "场地", "音效", "其他"})
            .palette({{0.48f, 0.22f, 0.94f, 1}, {0.2196f, 0.4431f, 0.8784f, 1}, {0.96f, 0.62f, 0.2f, 1},
                      {0.93f, 0.36f, 0.55f, 1}})
            .style(style)
            .build();
    });

    Node& listHolder = at(ui, NodeKind::Stack, "list.holder", 300, 470);
    NodeBuilder{ui, listHolder}.children([&] {
        // The frame draws the list's white rounded background and border at the same 420 × 300
        // size as the scroll view stacked with it in the holder.
        Node& frame = ui.node(NodeKind::Rect, "list.frame");
        frame.width = fixedSize(420);
        frame.height = fixedSize(300);
        frame.fillColor = {1, 1, 1, 1};
        frame.radius = 14;
        frame.border = {1, {0.88f, 0.87f, 0.93f, 1}};
        ScrollViewProps list;
        list.id = "list";
        list.width = 420;
        list.height = 300;
        // Gives 500 rows of 48 px with 4 px gaps; each row is built by the row callback from its
        // index and the available width.
        list.rowCount = 500;
        list.rowHeight = 48;
        list.gap = 4;
        list.scrollBarStyle = scrollBarStyle(lightTheme());
        list.row = [](Ui& ui, int i, float width) {
            // Each id carries the row index, so no two rows share a node id.
            const std::string id = "list.cell." + std::to_string(i);
            Node& bg = ui.node(NodeKind::Rect, id);
            bg.hasX = true;
            bg.x = 8;
            // The background is inset 8 px on each side (x = 8, width − 16) and the label 24 px
            // (width − 48). For a width of 420, that gives a 404 px background and a 372 px label.
            bg.width = fixedSize(width - 16);
            bg.height = fixedSize(48);
            bg.radius = 10;
            // Even rows get a faint tint and odd rows stay white, which alternates the row
            // colours.
            bg.fillColor = i % 2 == 0 ? Color{0.97f, 0.96f, 1, 1} : Color{1, 1, 1, 1};
            bg.hoverColor = {0.94f, 0.91f, 1, 1};
            bg.pressColor = {0.91f, 0.9f, 0.96f, 1};
            bg.useStateColors = true;
            bg.interactive = true;
            Node& label = ui.node(NodeKind::Text, id + ".label");
            label.hasX = label.hasY = true;
            label.x = 24;
            label.y = 14;
            label.width = fixedSize(width - 48);
            label.height = fixedSize(20);
            // The shown number is i + 1, so the first row (index 0) reads as 1.
            label.text = "Mod 第 " + std::to_string(i + 1) + " 行";
            label.fontSize = 16;
            label.textColor = kTitle;
        };
        scrollView(ui, list);
    });
}

}  // namespace

// The returned lambda copies the shared_ptr, so the state lives as long as the compose function;
// st is bound afresh on each call.
Ui::ComposeFunction componentsCompose(std::shared_ptr<ComponentsPageState> state) {
    return [state](Ui& ui, const Screen& screen) {
        ComponentsPageState& st = *state;
        Node& root = ui.node(NodeKind::Rect, "bg");
        root.width = fixedSize(screen.width);
        root.height = fixedSize(screen.height);
        root.fillColor = lightTheme().background;
        NodeBuilder{ui, root}.children([&] {
            text(ui, "title", "Plexo 组件", 48, 30, 28, kTitle);
            text(ui, "subtitle", "浅色主题下的按钮、卡片、输入框、开关、下拉框、饼图、列表、菜单与对话框", 48, 66, 14, kMuted);
            buttons(ui, st);
            formColumn(ui, st);
            switchesAndSelect(ui, st);
            chartAndList(ui, st);
            // The menu is placed at (780, 480) and given the screen size. onSelect records the
            // chosen index, then closes the menu by clearing menuOpen.
            ContextMenuBuilder(ui, "menu")
                .items({"打开文件夹", "重命名", "检查更新", "卸载"})
                .open(st.menuOpen)
                .window(screen.width, screen.height)
                .position(780, 480)
                .style(lightMenu())
                .onSelect([&st](int i) {
                    st.menuChoice = i;
                    st.menuOpen = false;
                })
                .onClose([&st] { st.menuOpen = false; })
                .build();
            // The dialog reads dialogOpen, which the secondary button sets. Confirm and close both
            // only clear the flag, so confirming changes no other state.
            DialogProps dialogProps{ui, "dialog"};
            dialogProps.open = st.dialogOpen;
            dialogProps.style = lightDialogStyle();
            dialogProps.screenWidth = screen.width;
            dialogProps.screenHeight = screen.height;
            dialogProps.title = "卸载 Mod";
            dialogProps.message = "确定要卸载“青眼白龙 新卡图”吗？游戏文件会恢复为原版。";
            dialogProps.confirmLabel = "卸载";
            dialogProps.cancelLabel = "取消";
            dialogProps.onConfirm = [&st] { st.dialogOpen = false; };
            dialogProps.onClose = [&st] { st.dialogOpen = false; };
            dialog(dialogProps);
        });
    };
}

// Bundles the root id with the compose function; the state pointer is moved into the compose
// lambda.
UiContentOptions componentsContent(std::shared_ptr<ComponentsPageState> state) {
    UiContentOptions options;
    options.rootId = kComponentsRoot;
    options.compose = componentsCompose(std::move(state));
    return options;
}

}  // namespace app::gallery
