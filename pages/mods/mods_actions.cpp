/*
 * Runs the mods page's changes as background jobs and applies their results to app.modsPage and
 * app.mods. Toggles, uninstalls, order saves and profile applies set page.busy before their job
 * and clear it in the callback, and the entry points return early while it is set. A toggle
 * requested while the order is still unsaved is parked in after_order and started after the order
 * save succeeds. Thumbnails run under per-file keys, at most kThumbnailJobsAtOnce at once, and are
 * tracked in the running, missing and failed collections. Profile changes use profiles.working to
 * guard their dialogs.
 */
#include "pages/mods/mods_actions.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "core/dsl/background_jobs.h"
#include "core/util/path_utf8.h"
#include "mods/profiles.h"
#include "mods/thumbnails.h"

namespace plexo::pages {

namespace fs = std::filesystem;

namespace {

// Forwards to the ModsPageState overload.
void showStatus(App& app, std::string message) { showStatus(app.modsPage, std::move(message)); }

// The status line gets the raw message, while the failure dialog gets explainWriteFailure's
// wording.
void showJobFailure(App& app, const std::string& message) {
    showStatus(app, message);
    app.showFailure(app.explainWriteFailure(message));
}

void startToggle(App& app, std::uint64_t id, mods::Activation activation) {
    ModsPageState& page = app.modsPage;
    // changing_mod marks the row being changed until the callback resets it to 0. The job captures
    // only copies of paths and ids.
    page.busy = true;
    page.changing_mod = id;
    const fs::path root = app.programDir, game = app.gameFolder();
    core::dsl::runJob(
        kModsToggleJob, true,
        [root, game, id, activation](const std::atomic<bool>&) { return mods::set_enabled(root, game, id, activation); },
        [&app, id, activation](mods::ModActionResult result) {
            app.modsPage.busy = false;
            app.modsPage.changing_mod = 0;
            if (!result.ok) {
                showJobFailure(app, result.message);
                return;
            }
            // On success the in-memory list is updated in place without a reload, and
            // list_generation is bumped so anything comparing it sees the change.
            for (mods::InstalledMod& mod : app.mods) {
                if (mod.id == id) mod.enabled = activation == mods::Activation::Enable;
            }
            ++app.list_generation;
            showStatus(app, result.message);
            refreshConflicts(app);
        });
}

}  // namespace

void toggleMod(App& app, std::uint64_t id, mods::Activation activation) {
    ModsPageState& page = app.modsPage;
    if (page.busy) return;
    // The order is still dirty after a failed save. A toggle then first retries the save and runs
    // only if that save succeeds.
    if (page.order_dirty) {
        page.after_order = PendingToggle{id, activation};
        saveModOrder(app);
        return;
    }
    startToggle(app, id, activation);
}

void saveModOrder(App& app) {
    ModsPageState& page = app.modsPage;
    page.busy = true;
    page.order_saving = true;
    const fs::path root = app.programDir, game = app.gameFolder();
    const std::vector<std::uint64_t> ids = modIds(app.mods);
    core::dsl::runJob(
        kModsOrderJob, true,
        [root, game, ids](const std::atomic<bool>&) { return mods::save_load_order(root, game, ids); },
        [&app](mods::ModActionResult result) {
            ModsPageState& page = app.modsPage;
            page.busy = false;
            page.order_saving = false;
            // The pending toggle is taken out before the ok check, so a failed save drops it.
            std::optional<PendingToggle> next = std::exchange(page.after_order, std::nullopt);
            if (!result.ok) {
                page.order_failed = true;
                showJobFailure(app, result.message);
                return;
            }
            page.order_failed = false;
            // A drop during the save (impossible while busy) would have left the order dirty; only
            // the stored order is clean.
            page.order_dirty = false;
            showStatus(app, result.message);
            refreshConflicts(app);
            // busy was cleared above, so startToggle can set it again.
            if (next) startToggle(app, next->id, next->activation);
        });
}

// No busy flag is set here. A failed read empties the report and reports the error.
void refreshConflicts(App& app) {
    const fs::path root = app.programDir;
    core::dsl::runJob(
        kModsConflictsJob, true, [root](const std::atomic<bool>&) { return mods::read_conflicts(root); },
        [&app](mods::ConflictQuery result) {
            app.modsPage.conflicts = result.ok ? std::move(result.report) : mods::ConflictReport{};
            if (!result.ok) app.reportError(result.message);
        });
}

void dropMod(App& app, std::uint64_t id, float dy) {
    ModsPageState& page = app.modsPage;
    // Reordering is allowed only while no job runs and reorderAllowed permits it.
    if (page.busy || !reorderAllowed(page, app.loading)) return;
    const auto it = std::find_if(app.mods.begin(), app.mods.end(), [id](const mods::InstalledMod& m) { return m.id == id; });
    if (it == app.mods.end()) return;
    const auto from = static_cast<std::size_t>(it - app.mods.begin());
    // dropTarget turns the vertical drop distance into an index. When moveMod reports no move,
    // nothing is marked dirty or saved.
    if (!moveMod(app.mods, from, dropTarget(from, dy, app.mods.size()))) return;
    page.order_dirty = true;
    ++app.list_generation;
    saveModOrder(app);
}

void requestUninstall(App& app, std::uint64_t id) {
    if (app.modsPage.busy) return;
    // Only records the request and closes the context menu. confirmUninstall does the work.
    app.modsPage.context_mod = 0;
    app.modsPage.pending_uninstall = id;
}

void confirmUninstall(App& app) {
    ModsPageState& page = app.modsPage;
    // The pending id is cleared even when busy refuses the confirm, so a refused confirm drops the
    // request.
    const std::uint64_t id = std::exchange(page.pending_uninstall, 0);
    if (id == 0 || page.busy) return;
    page.busy = true;
    page.changing_mod = id;
    const fs::path root = app.programDir, game = app.gameFolder();
    core::dsl::runJob(
        kModsUninstallJob, true, [root, game, id](const std::atomic<bool>&) { return mods::uninstall(root, game, id); },
        [&app](mods::ModActionResult result) {
            app.modsPage.busy = false;
            app.modsPage.changing_mod = 0;
            if (!result.ok) {
                showJobFailure(app, result.message);
                return;
            }
            showStatus(app, result.message);
            // The mod is gone, so the whole list is read again instead of being edited in place.
            app.refreshMods();
        });
}

void requestThumbnail(App& app, std::uint64_t id) {
    ModsPageState& page = app.modsPage;
    const auto missing = page.thumbnails_missing.find(id);
    // A thumbnail starts only for a mod with a missing entry that is neither running nor failed,
    // and only while the count of running jobs is below the cap.
    if (missing == page.thumbnails_missing.end() || page.thumbnails_running.count(id) != 0 ||
        page.thumbnails_failed.count(id) != 0 || page.thumbnails_running.size() >= kThumbnailJobsAtOnce) {
        return;
    }
    const auto mod = std::find_if(app.mods.begin(), app.mods.end(), [id](const mods::InstalledMod& m) { return m.id == id; });
    if (mod == app.mods.end()) return;
    const fs::path preview = mod->preview, thumbnail = missing->second;
    // The key comes from the thumbnail file's stem, so two requests for the same file share one
    // job key.
    const std::string key = "plexo.mods.thumbnail." + core::util::pathToUtf8(thumbnail.stem());
    const bool started = core::dsl::runJob(
        key, false, [preview, thumbnail](const std::atomic<bool>&) { return mods::make_thumbnail(preview, thumbnail); },
        [&app, id, thumbnail](bool ok) {
            ModsPageState& page = app.modsPage;
            page.thumbnails_running.erase(id);
            // A reload since may have given the id another mod.
            const auto still = page.thumbnails_missing.find(id);
            // A failed thumbnail is marked failed and never retried. A stale result, where the
            // entry is gone or its path differs, is dropped without being marked.
            if (!ok || still == page.thumbnails_missing.end() || still->second != thumbnail) {
                if (!ok) page.thumbnails_failed.insert(id);
                return;
            }
            page.thumbnails_missing.erase(still);
            page.thumbnails[id] = thumbnail;
        });
    if (started) {
        page.thumbnails_running[id] = key;
    } else {
        // A job that did not start is treated as failed, so later requests skip it.
        page.thumbnails_failed.insert(id);
    }
}

void openModFolder(App& app, std::uint64_t id) {
    app.modsPage.context_mod = 0;
    // Resolves to <programDir>/mods/mod/<id>.
    const fs::path folder = app.programDir / "mods" / "mod" / std::to_string(id);
    app.openInShell(kModFolderJob, core::util::pathToUtf8(folder), kOpenModFolderFailed);
}

// ---- profiles ----

namespace {

void setProfiles(ProfilesState& profiles, std::vector<mods::Profile> list, const std::vector<mods::InstalledMod>& installed) {
    // current is worked out from the new list and the old choice before the list is replaced. The
    // all-ones generation differs from any list_generation reached by counting up from a lower
    // value.
    profiles.current = currentProfileAfterLoad(list, profiles.current, installed);
    profiles.list = std::move(list);
    profiles.loaded = true;
    profiles.checked_generation = ~std::uint64_t{0};  // the saved states may have changed
}

void applyProfile(App& app, const std::string& name) {
    ModsPageState& page = app.modsPage;
    // Only busy is set here, not changing_mod, because a profile touches many rows.
    page.busy = true;
    const fs::path root = app.programDir, game = app.gameFolder();
    core::dsl::runJob(
        kModsProfileJob, true,
        [root, game, name](const std::atomic<bool>&) { return mods::apply_profile(root, game, name); },
        [&app, name](mods::ProfileApplyResult result) {
            app.modsPage.busy = false;
            if (!result.ok) {
                showJobFailure(app, result.message);
                return;
            }
            // current changes only after a successful apply.
            app.modsPage.profiles.current = name;
            showStatus(app, result.message);
            // The mods it enables that are gone are named where the message stays until closed.
            if (!result.missing.empty()) app.modsMessage = result.message;
            app.refreshMods();
        });
}

// A save, rename or delete of a profile on a job. Success makes `current` the profile that the change
// leaves chosen and reads the list again.
template <typename Change>
void changeProfiles(App& app, Change change, std::string current) {
    // working blocks other profile actions and the dialog's confirm and close until the callback
    // clears it.
    ProfilesState& profiles = app.modsPage.profiles;
    profiles.working = true;
    profiles.error.clear();
    const fs::path root = app.programDir;
    core::dsl::runJob(
        kModsProfileJob, true, [root, change](const std::atomic<bool>&) { return change(root); },
        [&app, current](mods::ModActionResult result) {
            ProfilesState& profiles = app.modsPage.profiles;
            profiles.working = false;
            if (!result.ok) {
                // With no dialog open, as after SaveChanges from the menu, the failure goes to the
                // status line and a failure dialog. Otherwise it appears inside the dialog.
                if (profiles.dialog == ProfileDialog::None) {
                    showJobFailure(app, result.message);
                } else {
                    profiles.error = result.message;
                }
                return;
            }
            // On success the dialog is closed, current is set, and the list is re-read through
            // loadProfiles.
            profiles.dialog = ProfileDialog::None;
            profiles.current = current;
            showStatus(app, result.message);
            loadProfiles(app);
        });
}

}  // namespace

void loadProfiles(App& app) {
    const fs::path root = app.programDir;
    core::dsl::runJob(
        kModsProfilesJob, true, [root](const std::atomic<bool>&) { return mods::read_profiles(root); },
        [&app](mods::ProfileList result) {
            // A failed read is both reported and shown, and the loaded list stays as it was.
            if (!result.ok) {
                app.reportError(result.message);
                app.showFailure(result.message);
                return;
            }
            setProfiles(app.modsPage.profiles, std::move(result.profiles), app.mods);
            // A damaged file was set aside: the user must know the profiles it held are not listed.
            if (!result.message.empty()) {
                app.reportError(result.message);
                app.showFailure(result.message);
            }
        });
}

void chooseProfileMenuItem(App& app, const ProfileMenuItem& item) {
    ModsPageState& page = app.modsPage;
    // The menu closes even when busy or working refuses the action.
    page.profiles.select_open = false;
    if (page.busy || page.profiles.working) return;
    switch (item.action) {
        case ProfileMenuAction::Apply:
            applyProfile(app, item.profile);
            return;
        case ProfileMenuAction::SaveChanges: {
            // Saves at once, replacing the existing profile of that name, without a dialog.
            const std::string name = item.profile;
            changeProfiles(
                app, [name](const fs::path& root) { return mods::save_profile(root, name, mods::ExistingProfile::Replace); },
                name);
            return;
        }
        case ProfileMenuAction::SaveNew:
            page.profiles.name.clear();
            break;
        case ProfileMenuAction::Rename:
            page.profiles.name = item.profile;
            break;
        case ProfileMenuAction::Delete:
            break;
    }
    page.profiles.error.clear();
    // Only SaveNew, Rename and Delete reach this point, because Apply and SaveChanges have already
    // returned.
    page.profiles.dialog = item.action == ProfileMenuAction::SaveNew  ? ProfileDialog::SaveNew
                           : item.action == ProfileMenuAction::Rename ? ProfileDialog::Rename
                                                                       : ProfileDialog::Delete;
}

void confirmProfileDialog(App& app) {
    ProfilesState& profiles = app.modsPage.profiles;
    if (profiles.working || app.modsPage.busy) return;
    // The name is trimmed first. current is copied here so the job and its result do not depend on
    // later edits.
    const std::string name = mods::trimmed_profile_name(profiles.name), current = profiles.current;
    if (profiles.dialog == ProfileDialog::None) return;
    if (profiles.dialog == ProfileDialog::Delete) {
        // Deletes profiles.current and leaves no profile chosen (an empty current).
        changeProfiles(app, [current](const fs::path& root) { return mods::delete_profile(root, current); }, std::string());
        return;
    }
    // Refused names are told at once, without a job.
    if (std::string problem = mods::profile_name_problem(name); !problem.empty()) {
        profiles.error = std::move(problem);
        return;
    }
    // SaveNew refuses a name that already exists, and Rename moves current to the new name. Both
    // leave the new name chosen.
    if (profiles.dialog == ProfileDialog::SaveNew) {
        changeProfiles(
            app, [name](const fs::path& root) { return mods::save_profile(root, name, mods::ExistingProfile::Refuse); }, name);
    } else {
        changeProfiles(app, [current, name](const fs::path& root) { return mods::rename_profile(root, current, name); }, name);
    }
}

void closeProfileDialog(App& app) {
    ProfilesState& profiles = app.modsPage.profiles;
    if (profiles.working) return;  // its result closes it
    profiles.dialog = ProfileDialog::None;
    profiles.error.clear();
}

}  // namespace plexo::pages
