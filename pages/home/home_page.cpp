/*
 * Lays out the home page as absolutely placed nodes: a pie chart of enabled against not-enabled
 * mod bytes, a metrics card with the sizes and their share, and an info card with the game path
 * and a website button. buildHomePage and homePageBottom must agree on the same geometry. A width
 * of 860 picks between side-by-side and stacked cards, and the game-changes notice, while
 * gameChangesNoticeShown holds, pushes every card down by kNoticeShift. The notice's buttons call
 * dismissGameChanges and repairGameChanges and are disabled by the same busy flags those functions
 * check.
 */
#include "pages/home/home_page.h"

#include <algorithm>

#include "components/pie_chart.h"
#include "core/util/path_utf8.h"
#include "core/util/size_text.h"
#include "pages/app.h"
#include "pages/home/game_changes.h"
#include "pages/home/home_model.h"
#include "pages/main/ui_parts.h"

namespace plexo::pages {

namespace {

// Colours both the not-enabled slice and the single placeholder slice of an empty chart.
constexpr Color kPale{0.91f, 0.90f, 0.96f, 1};

void metricRow(Ui& ui, const std::string& id, float x, float y, float w, const char* label, const std::string& value,
               Color dot) {
    // A 12-by-12 rect with radius 6 makes a round dot; the label and value are indented 22 to
    // clear it.
    placedRect(ui, id + ".dot", x, y + 9, 12, 12, dot, 6);
    placedText(ui, id + ".label", x + 22, y, w - 22, 24, label, {17, 22, kMuted});
    placedText(ui, id + ".value", x + 22, y + 30, w - 22, 40, value, {30, 36, kInk});
}

void infoRow(Ui& ui, const std::string& id, float x, float y, float w, const char* label, const std::string& value) {
    placedText(ui, id + ".label", x, y, w, 24, label, {17, 22, kMuted});
    placedText(ui, id + ".value", x, y + 30, w, 58, value, {17, 24, kInk, TextAlign::Left, false, true});
}

// Enabled against not enabled mods as a pie chart on the card.
void spaceChart(Ui& ui, float x, float y, float w, float h, const SpaceFigures& figures) {
    // The holder pins the chart at (x, y) with a fixed size, so the chart lays itself out inside
    // that box.
    auto holder = ui.node(core::dsl::NodeKind::Stack, "content.home.chart.position");
    holder->hasX = holder->hasY = true;
    holder->x = x;
    holder->y = y;
    holder->width = core::dsl::fixedSize(w);
    holder->height = core::dsl::fixedSize(h);
    holder.children([&] {
        components::PieChartStyle style;
        style.background = {1, 1, 1, 1};
        style.radius = 18;
        style.border = {1, {0.88f, 0.87f, 0.93f, 1}};
        style.shadow = {true, 0, 4, 16, 0, {0.18f, 0.14f, 0.34f, 0.08f}, false};
        style.title = kInk;
        components::PieChartBuilder chart(ui, "content.home.chart");
        chart.title("MOD 硬盘占用").size(w, h).style(style);
        // With no bytes at all, one full pale slice replaces two zero-sized slices.
        if (figures.total == 0) {
            chart.values({1.0f}).labels({"暂无 MOD"}).palette({kPale});
        } else {
            // Bytes are narrowed to float; only their proportion decides the slices.
            chart.values({static_cast<float>(figures.enabled), static_cast<float>(figures.notEnabled)})
                .labels({"已启用", "未启用"})
                .palette({kViolet, kPale});
        }
        chart.build();
    });
}

// The notice above the cards while game files changed outside Plexo; the cards move down by
// kNoticeShift meanwhile.
constexpr float kNoticeHeight = 80;
// The notice's height plus a 16-pixel gap before the cards.
constexpr float kNoticeShift = kNoticeHeight + 16;

void gameChangesNotice(Ui& ui, App& app, float x, float y, float c) {
    const std::string id = "content.home.game_changes";
    Node& bg = placedCard(ui, id, x, y, c, kNoticeHeight);
    bg.fillColor = {1, 0.97f, 0.93f, 1};
    bg.border = {1, {0.96f, 0.78f, 0.55f, 1}};
    placedRect(ui, id + ".dot", x + 24, y + 21, 12, 12, {0.93f, 0.55f, 0.13f, 1}, 6);
    // Leaves 46 on the left for the dot and 248 on the right for the two buttons, clamped at zero
    // on very narrow widths.
    const float textW = std::max(0.0f, c - 46 - 248);
    placedText(ui, id + ".title", x + 46, y + 14, textW, 24, kGameChangesTitle, {16, 22, kInk});
    placedText(ui, id + ".counts", x + 46, y + 44, textW, 22, app.gameChanges.counts, {14, 20, kMuted});
    const bool repairing = app.gameChanges.repairing;
    // "稍后" is disabled only during a repair; "修复" also waits for a mods-page job or a running
    // check, the same cases repairGameChanges ignores.
    pageButton(ui, {id + ".later", "稍后", x + c - 248, y + 19, 104, 42, 15, 12, ButtonKind::Secondary, repairing,
                    [&app] { dismissGameChanges(app); }});
    pageButton(ui, {id + ".repair", repairing ? "修复中…" : "修复", x + c - 132, y + 19, 108, 42, 15, 12,
                    ButtonKind::Primary, repairing || app.modsPage.busy || app.gameChanges.checking,
                    [&app] { repairGameChanges(app); }});
}

}  // namespace

float homePageBottom(const App& app, float width) {
    const float shift = gameChangesNoticeShown(app) ? kNoticeShift : 0;
    // Mirrors buildHomePage. Wide layouts end at 124 + 380 + 20 + 278 = 802, which is the metrics
    // card's top plus 400 plus the 278-high info card. Narrow layouts end at 124 + 356 + 400 + 278
    // = 1158. Both add the notice shift.
    return shift + (width >= 860 ? 124 + 380 + 20 + 278 : 480 + 400 + 278);
}

void buildHomePage(Ui& ui, App& app, float x, float c) {
    // Recomputed from app.mods on every build.
    const SpaceFigures figures = spaceFigures(app.mods);
    const bool wide = c >= 860;
    // In the wide layout the chart takes 38% of the width, capped at 380: c = 900 gives 342, c =
    // 1000 gives 380.
    const float chartW = wide ? std::min(0.38f * c, 380.0f) : c;
    const float chartH = wide ? 380 : 336;
    const float metricsX = wide ? x + chartW + 20 : x;
    float top = 124;
    if (gameChangesNoticeShown(app)) {
        gameChangesNotice(ui, app, x, top, c);
        top += kNoticeShift;
    }
    // The narrow layout stacks the metrics below the 336-high chart plus a 20 gap.
    const float metricsY = top + (wide ? 0 : 356);
    const float metricsW = wide ? std::max(0.0f, c - chartW - 20) : c;

    spaceChart(ui, x, top, chartW, chartH, figures);

    placedCard(ui, "content.home.metrics.bg", metricsX, metricsY, metricsW, 380);
    placedText(ui, "content.home.metrics.title", metricsX + 28, metricsY + 24, metricsW - 56, 32, "空间数据", {24, 30, kInk});
    // The loading text appears only while no mods are known yet; a reload with mods already listed
    // keeps showing their figures.
    if (app.loading && app.mods.empty()) {
        placedText(ui, "content.home.loading", metricsX + 28, metricsY + 82, metricsW - 56, 34, "正在读取 MOD 空间数据...",
                   {20, 26, kMuted});
    } else {
        const float rowX = metricsX + 28, rowW = metricsW - 56;
        metricRow(ui, "content.home.metric.enabled", rowX, metricsY + 82, rowW, "已启用 MOD 占用",
                  core::util::sizeText(figures.enabled), kViolet);
        metricRow(ui, "content.home.metric.total", rowX, metricsY + 178, rowW, "全部 MOD 占用", core::util::sizeText(figures.total),
                  {0.12f, 0.52f, 0.94f, 1});
        metricRow(ui, "content.home.metric.percent", rowX, metricsY + 274, rowW, "占比百分比",
                  percentText(figures.enabled, figures.total), {0.08f, 0.68f, 0.35f, 1});
    }

    // The info card starts 20 below the 380-high metrics card in both layouts.
    const float infoY = metricsY + 400;
    placedCard(ui, "content.home.info.bg", x, infoY, c, 278);
    placedText(ui, "content.home.info.title", x + 28, infoY + 22, c - 56, 32, "游戏与官网", {24, 30, kInk});
    infoRow(ui, "content.home.game.path", x + 28, infoY + 70, c - 56, "当前游戏文件地址",
            core::util::pathToUtf8(app.config.game_user_dir));
    // The row ends 200 short of the right edge, leaving room for the button at x + c - 172.
    infoRow(ui, "content.home.website", x + 28, infoY + 162, std::max(0.0f, c - 228), "官方网站", websiteAddress());
    pageButton(ui, {"content.home.website.open", "打开官网", x + c - 172, infoY + 182, 144, 46, 17, 12,
                    ButtonKind::Primary, false, [&app] { app.openWebsite(); }});
}

}  // namespace plexo::pages
