/*
 * Builds the settings page as three stacked cards, plus the feedback dialog. Each card has a
 * title, a wrapped description and a primary button on the right. The button hands its action to
 * App: re-detecting the game folder, opening the feedback dialog, or starting the legacy import.
 * The dialog edits App's feedback fields in place. While a submission runs, it turns off both of
 * its buttons and ignores close.
 */
#include "pages/settings/settings_page.h"

#include <algorithm>
#include <functional>

#include "core/util/path_utf8.h"
#include "pages/app.h"
#include "pages/main/ui_parts.h"

namespace plexo::pages {

namespace {

void settingsCard(Ui& ui, const std::string& id, float x, float y, float w, const std::string& title,
                  const std::string& description, const std::string& buttonText, bool busy, std::function<void()> action) {
    // Each card is 132 high, and the page places them 156 apart (124, 280, 436), which leaves a
    // 24-pixel gap between cards.
    Node& bg = placedRect(ui, id + ".bg", x, y, w, 132, {1, 1, 1, 1}, 16);
    bg.border = {1, {0.88f, 0.87f, 0.93f, 1}};
    // The text column leaves 220 pixels for the button. For w=600, textW is 380 and the button
    // starts at x+422, is 156 wide, and ends 22 pixels before the right edge.
    const float textW = std::max(0.0f, w - 220);
    placedText(ui, id + ".title", x + 22, y + 18, textW, 24, title, {17, 22, {0.12f, 0.12f, 0.18f, 1}});
    placedText(ui, id + ".desc", x + 22, y + 54, textW, 54, description,
               {14, 20, {0.48f, 0.48f, 0.54f, 1}, TextAlign::Left, false, true});
    // The max keeps the button from moving left of the text margin when the card is narrower than
    // 200.
    pageButton(ui, {id + ".button", buttonText, x + std::max(22.0f, w - 178), y + 44, 156, 44, 15, 12,
                    ButtonKind::Primary, busy, std::move(action)});
}

}  // namespace

void buildSettingsPage(Ui& ui, App& app, float x, float w) {
    settingsCard(ui, "content.settings.directory", x, 124, w, "游戏用户数据目录",
                 core::util::pathToUtf8(app.config.game_user_dir), "重新设置目录", app.detecting,
                 [&app] { app.redetect(); });
    settingsCard(ui, "content.settings.feedback", x, 280, w, "问题反馈", "问题反馈会收集本次运行中所有的报错信息。",
                 "提交反馈", false, [&app] {
                     // The previous error is cleared so that a reopened dialog does not show a
                     // stale message.
                     app.feedbackDialogOpen = true;
                     app.feedbackError.clear();
                 });
    // The description is built once and cached in App; later builds reuse it while it is not
    // empty.
    if (app.legacyDescription.empty()) {
        app.legacyDescription = "从 " + core::util::pathToUtf8(app.legacyDefaultFolder()) + " 读取已解压 Mod，并加入安装列表。";
    }
    settingsCard(ui, "content.settings.legacy_migration", x, 436, w, "迁移老版本mod", app.legacyDescription,
                 app.legacyImporting ? "迁移中…" : "迁移老版本mod", app.legacyImporting,
                 [&app] { app.startLegacyImport(); });
}

void buildFeedbackDialog(Ui& ui, App& app, const core::dsl::Screen& screen, bool claimFocus) {
    const std::string id = "settings.feedback.dialog";
    // The content column runs from x=24 to 536 inside the 560-wide panel. The buttons are placed
    // to match: cancel spans 248 to 380 and submit spans 392 to 536.
    const float w = 560, h = 480, x = 24, cw = 512;
    const Color ink{0.12f, 0.12f, 0.18f, 1};
    modalPanel(ui, id, screen.width, screen.height, w, h, [&] {
        placedText(ui, "settings.feedback.title", x, 22, cw, 32, "提交反馈", {33, 39, ink});
        placedText(ui, "settings.feedback.qq.label", x, 70, cw, 22, "QQ邮箱(我们该怎么联系您?)", {23, 27, ink});
        const auto submit = [&app] { app.submitFeedback(); };
        // Close does nothing while a submission is in flight, so the dialog cannot vanish before
        // its result arrives.
        const auto close = [&app] {
            if (!app.feedbackSubmitting) app.feedbackDialogOpen = false;
        };
        // Only the e-mail field receives claimFocus, so it takes focus when the dialog is topmost.
        // The same submit and close lambdas are also used by the buttons.
        textField(ui, {"settings.feedback.qq", x, 98, cw, 44, &app.feedbackEmail, "请输入 QQ邮箱", submit, close, claimFocus,
                       "settings.feedback"});
        placedText(ui, "settings.feedback.txt.label", x, 158, cw, 22, "反馈内容", {23, 27, ink});
        textField(ui, {"settings.feedback.txt", x, 186, cw, 116, &app.feedbackText, "请描述遇到的问题", {}, close, false, {},
                       true});
        placedText(ui, "settings.feedback.error", x, 314, cw, 38, app.feedbackError,
                   {22, 27, {0.46f, 0.24f, 0.91f, 1}, TextAlign::Left, false, true});
        pageButton(ui, {"settings.feedback.cancel", "取消", 248, 364, 132, 42, 15, 12, ButtonKind::Secondary,
                        app.feedbackSubmitting, close});
        pageButton(ui, {"settings.feedback.submit", app.feedbackSubmitting ? "提交中..." : "提交", 392, 364, 144, 42, 15, 12,
                        ButtonKind::Primary, app.feedbackSubmitting, submit});
        placedText(ui, "settings.feedback.notice", x, 420, cw, 36, "提交问题会将您软件内的报错日志发送到我们的新加坡节点服务器",
                   {13, 18, kError, TextAlign::Left, false, true});
    });
}

}  // namespace plexo::pages
