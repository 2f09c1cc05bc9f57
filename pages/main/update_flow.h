#pragma once
// The main window's update check: once per App (one per run), on the first build, the update service
// is asked for a newer version; a newer one shows the sidebar's badge, whose click opens the update
// notice. "下载更新" downloads the package into the program folder's downloads/ and opens that folder;
// the package is never run.

#include <string>

#include "online/update.h"

namespace core::dsl {
class Ui;
struct Screen;
}  // namespace core::dsl

namespace plexo::pages {

class App;

enum class UpdateState : int {
    NotChecked = 0,
    Checking = 1,
    UpToDate = 2,
    Available = 3,    // the badge reads "有新版本"
    Downloading = 4,  // the badge reads "下载中"
    Failed = 5,       // the check failed: no badge, no notice
};

inline constexpr const char* kUpdateOpenFolderJob = "plexo.update.open_folder";

// Starts the check as job online::kUpdateCheckJobKey.
void startUpdateCheck(App& app);
// A finished check.
void applyUpdateInfo(App& app, online::UpdateInfo info);
// "下载更新": ignored unless a newer version is known and no download runs.
void startUpdateDownload(App& app);

// The notice's texts.
std::string updateNoticeTitle(const online::UpdateInfo& info);
std::string updateVersionLine(const online::UpdateInfo& info);
std::string updatePublishedLine(const online::UpdateInfo& info);

// The update notice dialog ("update.notice"), while app.showUpdateNotice holds.
void buildUpdateNotice(core::dsl::Ui& ui, App& app, const core::dsl::Screen& screen, bool claimFocus);

}  // namespace plexo::pages
