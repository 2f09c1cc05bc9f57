// The main window's compose function: background, sidebar, content area with the current page, and
// on top the start-up dialogs, the legacy-migration prompt and the message boxes.
#include <algorithm>
#include <string>

#include "core/dsl/ui.h"
#include "core/util/path_utf8.h"
#include "core/util/version.h"
#include "pages/app.h"
#include "pages/home/home_page.h"
#include "pages/mods/mods_page.h"
#include "pages/online/online_page.h"
#include "pages/main/ui_parts.h"
#include "pages/settings/settings_page.h"

namespace plexo::pages {

using core::dsl::fixedSize;
using core::dsl::NodeKind;
using core::dsl::Screen;

namespace {

// Accent colour shared by the version label, the launch button's icon and text, and its arrow
// glyph.
constexpr Color kAccentText{0.46f, 0.24f, 0.91f, 1};

// Title and subtitle pair that the content area shows above the current page's body.
struct PageInfo {
    const char* title;
    const char* subtitle;
};
// Indexed by static_cast<int>(app.page) in content(), so its order (home, mods, online, settings)
// must follow the Page values, as kNavIds in App::compose does.
constexpr PageInfo kPages[] = {
    {"首页", "查看当前 MOD 空间占用与游戏路径"},
    {"模组管理", "管理已安装的模组，调整加载优先级"},
    {"在线下载", "浏览并下载社区 MOD"},
    {"设置", "管理游戏目录设置"},
};

// Makes a transparent rect clickable with state colours. An active item gets no hover tint,
// because its gradient already marks it, but it still shows the press tint.
void hitArea(Node& hit, bool active) {
    hit.interactive = true;
    hit.cursor = 1;
    hit.useStateColors = true;
    hit.fillColor = {1, 1, 1, 0};
    hit.hoverColor = active ? Color{1, 1, 1, 0} : Color{0.48f, 0.22f, 0.94f, 0.08f};
    hit.pressColor = {0.48f, 0.22f, 0.94f, 0.14f};
}

// A 24 x 24 SVG icon tinted with `tint`.
void placedIcon(Ui& ui, const std::string& id, float x, float y, const char* source, Color tint) {
    // Placed at absolute x/y inside its parent and fixed at 24 x 24. useTint recolours the SVG
    // with `tint`, so one icon file serves both the white active state and the kInk inactive
    // state.
    Node& icon = ui.node(NodeKind::Svg, id);
    icon.hasX = icon.hasY = true;
    icon.x = x;
    icon.y = y;
    icon.width = fixedSize(24);
    icon.height = fixedSize(24);
    icon.svgSource = source;
    icon.useTint = true;
    icon.tint = tint;
}

// An item is active when app.page equals `page`. It then draws a gradient background with a
// shadow, and its icon and label turn white.
void navItem(Ui& ui, App& app, const char* id, float y, const char* label, const char* icon, Page page) {
    const bool active = app.page == page;
    const Color color = active ? Color{1, 1, 1, 1} : kInk;
    auto item = ui.node(NodeKind::Stack, id);
    item->hasX = item->hasY = true;
    item->x = 20;
    item->y = y;
    item->width = fixedSize(240);
    item->height = fixedSize(52);
    item.children([&] {
        const std::string base(id);
        if (active) {
            Node& bg = placedRect(ui, base + ".background", 0, 0, 240, 52, {0.57f, 0.31f, 1, 1}, 16);
            bg.gradient = {true, {0.57f, 0.31f, 1, 1}, {0.43f, 0.17f, 0.91f, 1}, 0};
            bg.shadow = {true, 0, 4, 14, 0, {0.36f, 0.16f, 0.78f, 0.22f}, false};
        }
        placedIcon(ui, base + ".icon", 22, 14, icon, color);
        placedText(ui, base + ".label", 66, 0, 150, 52, label, {19, 24, color, TextAlign::Left, true});
        // The hit rect covers the whole 240 x 52 item. Its id, `id` + ".hit", is the string that
        // App::compose's kNavIds passes to setNavFocus, so renaming these ids breaks controller
        // paging.
        Node& hit = placedRect(ui, base + ".hit", 0, 0, 240, 52, {1, 1, 1, 0}, 16);
        hitArea(hit, active);
        // `page` is captured by value, so each item keeps its own target. `app` is captured by
        // reference and must outlive the node tree.
        hit.onClick = [&app, page] { app.page = page; };
    });
}

void sidebar(Ui& ui, App& app, const Screen& screen) {
    // Leaves a 12 px margin above and below, clamped at zero. For example, an 800 px screen gives
    // a 776 px bar.
    const float height = std::max(screen.height - 24, 0.0f);
    auto bar = ui.node(NodeKind::Stack, "sidebar");
    bar->hasX = bar->hasY = true;
    bar->x = 12;
    bar->y = 12;
    bar->width = fixedSize(280);
    bar->height = fixedSize(height);
    bar->clipChildren = true;
    bar.children([&] {
        Node& bg = placedRect(ui, "sidebar.background", 0, 0, 280, height, {1, 1, 1, 0.98f}, 24);
        bg.width = core::dsl::fillSize();
        bg.height = core::dsl::fillSize();
        bg.border = {1, {0.88f, 0.86f, 0.97f, 1}};
        bg.shadow = {true, 0, 8, 24, 0, {0.25f, 0.2f, 0.46f, 0.12f}, false};
        Node& logo = ui.node(NodeKind::Image, "sidebar.logo");
        logo.hasX = logo.hasY = true;
        logo.x = 96;
        logo.y = 18;
        logo.width = fixedSize(88);
        logo.height = fixedSize(88);
        logo.imageSource = "assets/plexo/logo.png";
        placedText(ui, "sidebar.brand", 30, 110, 176, 34, "Plexo工具箱", {23, 28, kInk, TextAlign::Right, true});
        placedRect(ui, "sidebar.version.background", 212, 116, 50, 24, {0.94f, 0.91f, 1, 1}, 12);
        placedText(ui, "sidebar.version.text", 212, 116, 50, 24, "v" + std::string(core::util::kPlexoVersion),
                   {11, 14, kAccentText, TextAlign::Centre, true});
        // The badge shows while an update is Available or Downloading, and only its label changes
        // between the two. Clicking it sets showUpdateNotice, which App::compose turns into the
        // update notice dialog.
        const bool downloading = app.updateState == UpdateState::Downloading;
        const bool badge = app.updateState == UpdateState::Available || downloading;
        if (badge) {
            pageButton(ui, {"sidebar.update", downloading ? "下载中" : "有新版本", 182, 144, 80, 24, 11, 12,
                            ButtonKind::Primary, downloading, [&app] { app.showUpdateNotice = true; }});
        }
        // An update message is shown in every state except Failed.
        if (!app.updateMessage.empty() && app.updateState != UpdateState::Failed) {
            placedText(ui, "sidebar.update.message", 142, 170, 120, 20, app.updateMessage,
                       {10, 12, {0.82f, 0.18f, 0.18f, 1}, TextAlign::Right, true});
        }
        // The badge occupies y 144 to 168, so the nav items move down 36 px when it is present.
        // For example, home goes from y 156 to 192.
        const float shift = badge ? 36 : 0;
        navItem(ui, app, "sidebar.nav.home", 156 + shift, "首页", "assets/plexo/house.svg", Page::Home);
        navItem(ui, app, "sidebar.nav.mods", 216 + shift, "模组管理", "assets/plexo/puzzle.svg", Page::Mods);
        navItem(ui, app, "sidebar.nav.download", 276 + shift, "在线下载", "assets/plexo/download.svg", Page::Online);
        navItem(ui, app, "sidebar.nav.settings", 336 + shift, "设置", "assets/plexo/settings.svg", Page::Settings);

        auto launch = ui.node(NodeKind::Stack, "sidebar.launch");
        launch->hasX = launch->hasY = true;
        launch->x = 20;
        // The launch button sits 80 px above the bar's bottom, but never above y 490. With a 776
        // px bar it lands at 696. A short bar keeps it at 490, just below settings, whose lowest
        // position is y 372 + 52 = 424. Anything below the bar is cut off by clipChildren.
        launch->y = std::max(height - 80, 490.0f);
        launch->width = fixedSize(240);
        launch->height = fixedSize(56);
        launch.children([&] {
            Node& lbg = placedRect(ui, "sidebar.launch.background", 0, 0, 240, 56, {0.985f, 0.98f, 1, 1}, 16);
            lbg.border = {1.5f, {0.77f, 0.68f, 1, 1}};
            lbg.shadow = {true, 0, 4, 12, 0, {0.36f, 0.2f, 0.74f, 0.1f}, false};
            placedIcon(ui, "sidebar.launch.icon", 24, 16, "assets/plexo/play.svg", kAccentText);
            placedText(ui, "sidebar.launch.text", 60, 0, 130, 56, app.launching ? "启动中…" : "启动游戏",
                       {18, 22, kAccentText, TextAlign::Left, true});
            placedRect(ui, "sidebar.launch.divider", 194, 0, 1, 56, {0.84f, 0.79f, 0.98f, 1});
            placedText(ui, "sidebar.launch.arrow", 195, 0, 45, 54, "⌄", {24, 28, kAccentText, TextAlign::Centre, true});
            Node& hit = placedRect(ui, "sidebar.launch.hit", 0, 0, 240, 56, {1, 1, 1, 0}, 16);
            hitArea(hit, false);
            hit.onClick = [&app] { app.launchGame(); };
        });
    });
}

// Bottom of the current page's body, for the scroll range.
float bodyBottom(const App& app, float width) {
    // Each page reports its own body bottom. Settings uses a fixed 436 + 132 = 568.
    switch (app.page) {
        case Page::Home:
            return homePageBottom(app, width);
        case Page::Settings:
            return 436 + 132;
        case Page::Mods:
            return modsPageBottom();
        case Page::Online:
            return onlinePageBottom();
    }
    // Reached only for a page value outside the switch. 104 is the bottom of the subtitle (78 +
    // 26), so such a page has no scroll range from its body.
    return 104;
}

// The content area: title, subtitle and page body in a viewport right of the sidebar that scrolls
// when the body is taller than the window (a Steam Deck's 1280 x 800).
void content(Ui& ui, App& app, const Screen& screen) {
    // 324 is the sidebar's 12 px margin, its 280 px width and a 32 px gap. On a 1280 px screen
    // this gives left 324, viewW 956 and page width 924 (32 px right margin). On a screen narrower
    // than 324 px, left equals the screen width and both widths clamp to 0.
    const float left = std::min(324.0f, screen.width);
    const float width = std::max(screen.width - left - 32, 0.0f);
    const float viewW = std::max(screen.width - left, 0.0f);
    // The 24 px is bottom padding under the body.
    const float bottom = bodyBottom(app, width) + 24;
    auto viewport = ui.node(NodeKind::Stack, "content.body");
    viewport->hasX = viewport->hasY = true;
    viewport->x = left;
    viewport->y = 0;
    viewport->width = fixedSize(viewW);
    viewport->height = fixedSize(screen.height);
    viewport->clipChildren = true;
    viewport->scrollId = viewport->id;  // a scroll state is keyed by its viewport's own id
    // The scroll range is how far the padded body overhangs the window. A bottom of 1000 on an 800
    // px screen allows 200 px of scrolling. A shorter body gives 0, so nothing scrolls.
    viewport->scrollMaxOffset = std::max(0.0f, bottom - screen.height);
    // The viewport's id is copied into a string before children() runs; body->scrollContentFor
    // uses this string to tie the body to the viewport's scroll state.
    const std::string scrollId(viewport->id);
    viewport.children([&] {
        auto body = ui.node(NodeKind::Stack, "content.body.content");
        body->hasX = body->hasY = true;
        body->width = fixedSize(viewW);
        // The body is never shorter than the window, so a short page still fills the viewport.
        body->height = fixedSize(std::max(bottom, screen.height));
        body->scrollContentFor = scrollId;
        body.children([&] {
            const float x = 0;
            const PageInfo& info = kPages[static_cast<int>(app.page)];
            placedText(ui, "content.title", x, 38, width, 42, info.title, {32, 38, {0.12f, 0.12f, 0.18f, 1}});
            placedText(ui, "content.placeholder", x, 78, width, 26, info.subtitle,
                       {15, 20, app.page == Page::Home ? kInk : kMuted});
            switch (app.page) {
                case Page::Home:
                    buildHomePage(ui, app, x, width);
                    break;
                case Page::Settings:
                    buildSettingsPage(ui, app, x, width);
                    break;
                case Page::Mods:
                    buildModsPage(ui, app, x, width);
                    break;
                case Page::Online:
                    buildOnlinePage(ui, app, x, width);
                    break;
            }
        });
    });
}

void messageBox(Ui& ui, const Screen& screen, const std::string& id, const std::string& title,
                const std::string& message, const std::function<void()>& close, bool claim) {
    // The box is 480 px wide, or the screen width minus 48 when that is smaller, and 220 px tall.
    // `inner` leaves 24 px padding on each side.
    const float w = std::min(std::max(screen.width - 48, 0.0f), 480.0f), h = 220, inner = w - 48;
    modalPanel(
        ui, id, screen.width, screen.height, w, h,
        [&] {
            placedText(ui, id + ".title", 24, 20, inner, 32, title, {22, 28, kInk});
            placedText(ui, id + ".message", 24, 62, inner, 80, message, {15, 22, kMuted, TextAlign::Left, false, true});
            // Both buttons run the same `close`, so the box acknowledges only. On a 480 px box the
            // buttons start at x 176 and 318, and the second ends 24 px from the right edge. On
            // narrow boxes max(..., 24) keeps the first button inside the left padding.
            pageButton(ui, {id + ".close", "关闭", std::max(w - 304, 24.0f), h - 58, 130, 42, 15, 12,
                            ButtonKind::Secondary, false, close});
            pageButton(ui, {id + ".ok", "确定", std::max(w - 304, 24.0f) + 142, h - 58, 138, 42, 15, 12,
                            ButtonKind::Primary, false, close});
        },
        [close](const core::KeyboardEvent& event) {
            // Enter and Escape also just close the box. `claim` decides whether this box takes the
            // keyboard (see the `top` choice in App::compose).
            if (event.keys.enter || event.keys.escape) close();
        },
        claim);
}

void choiceDialog(Ui& ui, App& app, const Screen& screen, const std::string& id, const std::string& title,
                  const std::vector<std::pair<std::string, std::string>>& rows, bool claim) {
    const float w = std::min(std::max(screen.width - 48, 0.0f), 800.0f);
    const float h = std::min(std::max(screen.height - 48, 0.0f), 560.0f), inner = w - 48;
    // Confirm is enabled only once a row is selected (selectedIndex >= 0). Cancel and confirm go
    // to the app's startup flow.
    const DialogActions actions{[&app] { app.cancelStartup(); }, [&app] { app.confirmChoice(); }, app.selectedIndex >= 0};
    modalPanel(
        ui, id, screen.width, screen.height, w, h,
        [&] {
            placedText(ui, id + ".title", 24, 20, inner, 32, title, {24, 30, kInk});
            // The list area is h minus 156 px of title and action row, but at least 120 px. At h
            // 560 that is 404 px.
            const float listH = std::max(h - 156, 120.0f);
            auto list = ui.node(NodeKind::Stack, id + ".list_position");
            list->hasX = list->hasY = true;
            list->x = 24;
            list->y = 64;
            list->width = fixedSize(inner);
            list->height = fixedSize(listH);
            // Rows sit 68 px apart and are 60 px tall. The list clips them and does not scroll, so
            // at 404 px rows 0 to 5 fit (row 5 ends at 400) and later rows are cut off.
            list->clipChildren = true;
            list.children([&] {
                for (std::size_t i = 0; i < rows.size(); ++i) {
                    const std::string row = id + ".row." + std::to_string(i);
                    // Both choice dialogs share app.selectedIndex. A click stores the row's index,
                    // and Up/Down move it through moveSelection.
                    const bool selected = app.selectedIndex == static_cast<int>(i);
                    const float y = static_cast<float>(i) * 68;
                    Node& bg = placedRect(ui, row + ".bg", 0, y, inner, 60,
                                          selected ? Color{0.94f, 0.91f, 1, 1} : Color{0.98f, 0.98f, 0.99f, 1}, 12);
                    bg.border = {selected ? 2.0f : 1.0f, selected ? Color{0.57f, 0.31f, 1, 1} : Color{0.9f, 0.89f, 0.95f, 1}};
                    placedText(ui, row + ".name", 16, y + 6, inner - 32, 24, rows[i].first, {16, 22, kInk});
                    placedText(ui, row + ".path", 16, y + 32, inner - 32, 22, rows[i].second, {13, 18, kMuted});
                    Node& hit = placedRect(ui, row + ".hit", 0, y, inner, 60, {1, 1, 1, 0}, 12);
                    hitArea(hit, false);
                    hit.onClick = [&app, i] { app.selectedIndex = static_cast<int>(i); };
                }
            });
            actionRow(ui, id, w, h, actions);
        },
        [&app](const core::KeyboardEvent& event) {
            if (event.keys.up) app.moveSelection(-1);
            if (event.keys.down) app.moveSelection(+1);
            if (event.keys.enter) app.confirmChoice();
            if (event.keys.escape) app.cancelStartup();
        },
        claim);
}

void pathDetectedDialog(Ui& ui, App& app, const Screen& screen, bool claim) {
    const std::string id = "startup.game_path_detected";
    const float w = std::min(std::max(screen.width - 48, 0.0f), 520.0f), h = 256, inner = w - 48;
    // The confirm button is at most 168 px wide and is right-aligned with 24 px padding. At w 520
    // it starts at x 328. On narrow boxes it shrinks to `inner` and is held at x 24.
    const float b = std::min(inner, 168.0f);
    modalPanel(
        ui, id, screen.width, screen.height, w, h,
        [&] {
            placedRect(ui, id + ".success.badge", 28, 26, 52, 52, {0.89f, 1, 0.94f, 1}, 26);
            placedText(ui, id + ".success.icon", 28, 26, 52, 52, "✓", {26, 30, {0.08f, 0.68f, 0.35f, 1}, TextAlign::Centre, true});
            placedText(ui, id + ".title", 96, 27, w - 124, 32, "已识别到游戏路径", {24, 30, kInk});
            placedText(ui, id + ".message", 96, 62, w - 124, 52, "已识别到游戏路径，点击确认继续。",
                       {16, 23, kMuted, TextAlign::Left, false, true});
            placedRect(ui, id + ".divider", 24, 136, inner, 1, {0.88f, 0.87f, 0.93f, 1});
            placedText(ui, id + ".hint", 24, 157, inner, 24, "游戏目录已准备就绪", {14, 20, {0.08f, 0.68f, 0.35f, 1}});
            pageButton(ui, {id + ".confirm", "确认", std::max(w - b - 24, 24.0f), 194, b, 44, 16, 12, ButtonKind::Primary,
                            false, [&app] { app.closeStartupMessage(); }});
        },
        [&app](const core::KeyboardEvent& event) {
            // Enter and Escape both confirm, since the dialog only acknowledges the detected path.
            if (event.keys.enter || event.keys.escape) app.closeStartupMessage();
        },
        claim);
}

void detectingPanel(Ui& ui, App& app, const Screen& screen) {
    const std::string id = "startup.detecting";
    const float w = std::min(std::max(screen.width - 48, 0.0f), 520.0f), h = 200, inner = w - 48;
    // modalPanel gets only the content builder here, with no key handler and no `claim` flag. The
    // only way out is the manual-entry button.
    modalPanel(ui, id, screen.width, screen.height, w, h, [&] {
        placedText(ui, id + ".title", 24, 24, inner, 32, "正在查找游戏目录…", {24, 30, kInk});
        placedText(ui, id + ".message", 24, 66, inner, 44, "正在扫描 Steam 库，可以随时改为手动输入 LocalData 路径。",
                   {14, 20, kMuted, TextAlign::Left, false, true});
        pageButton(ui, {id + ".manual", "手动输入", std::max(w - 162, 24.0f), h - 62, 138, 42, 15, 12,
                        ButtonKind::Secondary, false, [&app] { app.enterPathManually(); }});
    });
}

void startupDialogs(Ui& ui, App& app, const Screen& screen, bool claim) {
    // While detection runs, the scanning panel replaces every startup stage, so the stage is not
    // consulted until detecting clears.
    if (app.detecting) {
        detectingPanel(ui, app, screen);
        return;
    }
    switch (app.startupStage) {
        case StartupStage::None:
            break;
        case StartupStage::PathDetected:
            pathDetectedDialog(ui, app, screen, claim);
            break;
        case StartupStage::ManualEntry:
            entryDialog(ui, screen.width, screen.height, "startup.manual_entry", "未找到游戏目录",
                        "未能自动找到 Yu-Gi-Oh! Master Duel 的本地数据目录，请输入 LocalData 完整路径。", &app.manualInput,
                        "例如：~/.local/share/Steam/steamapps/common/Yu-Gi-Oh!  Master Duel/LocalData", app.manualError,
                        {[&app] { app.cancelStartup(); }, [&app] { app.confirmManualEntry(); }, !app.manualInput.empty()},
                        claim);
            break;
        case StartupStage::LocationChoice: {
            std::vector<std::pair<std::string, std::string>> rows;
            for (const auto& c : app.candidates) {
                // Each candidate row shows its Steam root as the name and its LocalData path below
                // it.
                rows.emplace_back(core::util::pathToUtf8(c.steam_root), core::util::pathToUtf8(c.local_data));
            }
            choiceDialog(ui, app, screen, "startup.location_choice", "选择游戏目录", rows, claim);
            break;
        }
        case StartupStage::UserChoice: {
            std::vector<std::pair<std::string, std::string>> rows;
            for (const auto& folder : app.userFolders) {
                // A user row shows the folder's last path component as the name and the full path
                // below it.
                rows.emplace_back(core::util::pathToUtf8(folder.filename()), core::util::pathToUtf8(folder));
            }
            choiceDialog(ui, app, screen, "startup.user_choice", "选择用户数据目录", rows, claim);
            break;
        }
        case StartupStage::NoUsers:
            messageBox(ui, screen, "startup.no_users", "未找到用户数据",
                       "未找到有效的游戏用户数据目录，请确认游戏是否已正常运行过。", [&app] { app.closeStartupMessage(); }, claim);
            break;
        case StartupStage::Cancelled:
            messageBox(ui, screen, "startup.cancelled", "操作已取消", "操作已取消，未修改配置文件。",
                       [&app] { app.closeStartupMessage(); }, claim);
            break;
        case StartupStage::SaveFailed:
            messageBox(ui, screen, "startup.save_failed", "保存失败", kSaveFailedMessage,
                       [&app] { app.closeStartupMessage(); }, claim);
            break;
    }
}

}  // namespace

void App::compose(Ui& ui, const Screen& screen) {
    // firstFrameDone makes the update check start exactly once, on the first composed frame.
    if (!firstFrameDone) {
        firstFrameDone = true;
        startUpdateCheck(*this);
    }
    // These run before any node is built, so state they change (refreshed data, queued open
    // requests, online progress) shows in this same frame.
    refreshIfNeeded();
    takeOpenRequests();
    tickOnline(*this);

    auto root = ui.node(NodeKind::Stack, "root");
    root->width = fixedSize(screen.width);
    root->height = fixedSize(screen.height);
    // The controller's page commands, once nothing above (a dialog, a menu, the mods page) used them:
    // LB/RB step through the sidebar's pages, B goes back to the sidebar.
    root->onNavigate = [this, &ui](core::NavigationCommand command, std::string_view) {
        // Same order as kPages and the Page values; each id is a navItem hit rect.
        static constexpr const char* kNavIds[] = {"sidebar.nav.home.hit", "sidebar.nav.mods.hit", "sidebar.nav.download.hit",
                                                  "sidebar.nav.settings.hit"};
        const int current = static_cast<int>(page);
        switch (command) {
            case core::NavigationCommand::PreviousPage:
            case core::NavigationCommand::NextPage: {
                // A step of 3 modulo 4 moves back one page with wraparound. Previous from Home (0)
                // gives 3, Settings; Next from Settings gives 0.
                const int step = command == core::NavigationCommand::NextPage ? 1 : 3;
                page = static_cast<Page>((current + step) % 4);
                ui.setNavFocus(kNavIds[static_cast<int>(page)]);
                return true;
            }
            // Back keeps the current page and moves focus onto its sidebar item. Returning true
            // marks a command as used; any other command returns false and passes on.
            case core::NavigationCommand::Back: ui.setNavFocus(kNavIds[current]); return true;
            default: return false;
        }
    };
    root.children([&] {
        Node& bg = ui.node(NodeKind::Rect, "root.background");
        bg.width = core::dsl::fillSize();
        bg.height = core::dsl::fillSize();
        bg.fillColor = {0.965f, 0.965f, 0.985f, 1};
        sidebar(ui, *this, screen);
        content(ui, *this, screen);

        // Only the topmost dialog takes the keyboard focus, so two never take it from each other.
        enum class Top { Startup, Legacy, ModsPage, OnlinePage, Mods, Online, Update, Feedback };
        // showUpdateNotice alone is not enough. The notice stays hidden once the state is UpToDate
        // or Failed, even if the flag is still set.
        const bool notice = showUpdateNotice && updateState != UpdateState::UpToDate && updateState != UpdateState::Failed;
        // Priority from highest: feedback, update notice, online message, mods message, legacy
        // migration, mods-page dialogs, online-page dialogs. Startup is the fallback even when no
        // startup dialog is showing. Exactly one builder below receives claim = true.
        const Top top = feedbackDialogOpen                ? Top::Feedback
                        : notice                          ? Top::Update
                        : !onlineMessage.empty()          ? Top::Online
                        : !modsMessage.empty()            ? Top::Mods
                        : legacyDialogOpen                ? Top::Legacy
                        : modsDialogOpen(modsPage)      ? Top::ModsPage
                        : onlineDialogOpen(*this)         ? Top::OnlinePage
                                                          : Top::Startup;
        startupDialogs(ui, *this, screen, top == Top::Startup);
        buildModsOverlays(ui, *this, screen.width, screen.height, top == Top::ModsPage);
        buildOnlineOverlays(ui, *this, screen.width, screen.height, top == Top::OnlinePage);
        // The default legacy folder is passed as the field's example text. Confirm needs non-empty
        // input and no import in progress. Cancel only closes the dialog.
        if (legacyDialogOpen) {
            entryDialog(ui, screen.width, screen.height, "settings.legacy_migration.manual", "迁移老版本mod",
                        "未找到默认目录，请输入老版本 smod 目录。", &legacyInput,
                        core::util::pathToUtf8(legacyDefaultFolder()), legacyMessage,
                        {[this] { legacyDialogOpen = false; }, [this] { confirmLegacyInput(); },
                         !legacyInput.empty() && !legacyImporting},
                        top == Top::Legacy);
        }
        // Closing clears modsMessage. This removes the box and drops Top::Mods from the next
        // frame's priority chain; the online message below works the same way with onlineMessage.
        if (!modsMessage.empty()) {
            messageBox(ui, screen, "mods.message", "Mod 管理", modsMessage, [this] { modsMessage.clear(); },
                       top == Top::Mods);
        }
        if (!onlineMessage.empty()) {
            messageBox(ui, screen, "online.message", "在线 MOD", onlineMessage, [this] { onlineMessage.clear(); },
                       top == Top::Online);
        }
        if (notice) buildUpdateNotice(ui, *this, screen, top == Top::Update);
        if (feedbackDialogOpen) buildFeedbackDialog(ui, *this, screen, top == Top::Feedback);
    });
}

}  // namespace plexo::pages
