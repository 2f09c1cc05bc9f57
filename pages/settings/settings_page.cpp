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
    Node& bg = placedRect(ui, id + ".bg", x, y, w, 132, {1, 1, 1, 1}, 16);
    bg.border = {1, {0.88f, 0.87f, 0.93f, 1}};
    const float textW = std::max(0.0f, w - 220);
    placedText(ui, id + ".title", x + 22, y + 18, textW, 24, title, {17, 22, {0.12f, 0.12f, 0.18f, 1}});
    placedText(ui, id + ".desc", x + 22, y + 54, textW, 54, description,
               {14, 20, {0.48f, 0.48f, 0.54f, 1}, TextAlign::Left, false, true});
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
                     app.feedbackDialogOpen = true;
                     app.feedbackError.clear();
                 });
    if (app.legacyDescription.empty()) {
        app.legacyDescription = "从 " + core::util::pathToUtf8(app.legacyDefaultFolder()) + " 读取已解压 Mod，并加入安装列表。";
    }
    settingsCard(ui, "content.settings.legacy_migration", x, 436, w, "迁移老版本mod", app.legacyDescription,
                 app.legacyImporting ? "迁移中…" : "迁移老版本mod", app.legacyImporting,
                 [&app] { app.startLegacyImport(); });
}

}  // namespace plexo::pages
