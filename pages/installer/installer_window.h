#pragma once
// The installer window: a secondary window showing the process-wide install queue, where packages are
// dropped or picked, inspected, completed and installed in batches. The window is one per process;
// the queue and its threads outlive it (closing the window neither clears the list nor stops a batch).

#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "core/dsl/ui.h"

namespace plexo::installer {

inline constexpr const char* kInstallerWindowId = "plexo.mod_installer";
inline constexpr const char* kInstallerTitle = "安装 Mod";
inline constexpr int kInstallerWidth = 1360;
inline constexpr int kInstallerHeight = 820;
inline constexpr float kInstallerRowHeight = 64;

// Job keys of the window's file dialogs and of "打开模组目录".
inline constexpr const char* kPickPackagesJob = "plexo.installer.pick_packages";
inline constexpr const char* kPickImageJob = "plexo.installer.pick_image";
inline constexpr const char* kOpenFolderJob = "plexo.installer.open_folder";

struct InstallerWindowOptions {
    std::filesystem::path program_dir;                     // holds mods/
    std::function<std::filesystem::path()> game_user_dir;  // read when a batch starts (settings may change it)
    std::function<void()> after_batch;                     // any thread, after a batch that installed something
};

// Opens the window (UI thread) with `sources` queued, or, when it is open already, queues them and
// raises it. False when the sources were refused (a batch runs); true otherwise, also for none.
bool open_installer_window(InstallerWindowOptions options, std::vector<std::filesystem::path> sources);

// What App::openInstaller calls: open_installer_window for the store below `program_dir`.
std::function<bool(std::function<std::filesystem::path()> game_user_dir, std::vector<std::filesystem::path> sources,
                   std::function<void()> after_batch)>
installerOpener(std::filesystem::path program_dir);

// The window's compose function (also used without a window by the benchmark and the screenshots).
// `options` serve the window's buttons, keys and file dialogs.
void compose_installer(core::dsl::Ui& ui, const core::dsl::Screen& screen,
                       std::shared_ptr<const InstallerWindowOptions> options);

}  // namespace plexo::installer
