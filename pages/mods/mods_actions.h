#pragma once
// What the mods page does to the store: toggle, save the order, uninstall, open a mod's folder. Each
// runs as a keyed background job that gets the program and game folders and the ids by value; its
// completion (UI thread) updates the App. Successes set the page's fading status line; failures open
// the "Mod 管理" box and go to the run's error log.

#include <cstdint>

#include "pages/app.h"
#include "pages/mods/mods_model.h"

namespace plexo::pages {

// The switch of mod `id` changed to `activation`. Ignored while busy; waits for the order when the
// displayed order is not stored yet (saved first, the toggle follows its success).
void toggleMod(App& app, std::uint64_t id, mods::Activation activation);

// Stores the displayed order (the save button's retry, and every drop).
void saveModOrder(App& app);

// Recomputes the conflicts between enabled mods on a job (the store's records only); a failure
// leaves no markers and goes to the run's error log.
void refreshConflicts(App& app);

// A drag of mod `id`'s handle ended `dy` pixels from its place. Ignored while busy, while reordering
// is not allowed, or when the id is not listed; otherwise moves the row and saves the order.
void dropMod(App& app, std::uint64_t id, float dy);

// "卸载 Mod" of the menu: asks for confirmation (ignored while busy).
void requestUninstall(App& app, std::uint64_t id);
// "确认卸载": uninstalls the mod waiting for confirmation, then reloads the list.
void confirmUninstall(App& app);

// Starts making the thumbnail of mod `id` when it is missing, not running or failed, and fewer than
// kThumbnailJobsAtOnce run. The key names the thumbnail file, so a reused id with another preview
// gets a run of its own; a key that already ran this process counts as failed.
void requestThumbnail(App& app, std::uint64_t id);

// "打开 Mod 文件夹": the mod's folder in the desktop's file manager, off the UI thread.
void openModFolder(App& app, std::uint64_t id);

// Reads the saved profiles on a job; the current one is kept while it is still saved (else the first
// the store's state equals). A damaged file set aside, or one that cannot be read, is shown in the
// "Mod 管理" box.
void loadProfiles(App& app);

// A row of the profiles select was chosen: applies that profile, saves the changes into the current
// one, or opens the dialog of "保存为新方案…", "重命名" or "删除". Ignored while busy.
void chooseProfileMenuItem(App& app, const ProfileMenuItem& item);

// "确认" of the open profile dialog: saves, renames or deletes on a job. A refused name or a failed
// write keeps the dialog open with the reason; success closes it and reads the profiles again.
void confirmProfileDialog(App& app);
void closeProfileDialog(App& app);

}  // namespace plexo::pages
