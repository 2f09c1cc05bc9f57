#pragma once
// The settings page: choose the game folder again, send feedback, migrate the legacy tool's mods.

#include "core/dsl/ui.h"

namespace plexo::pages {

class App;

void buildSettingsPage(core::dsl::Ui& ui, App& app, float left, float width);

// The feedback dialog, while app.feedbackDialogOpen; `claimFocus` when it is the topmost dialog.
void buildFeedbackDialog(core::dsl::Ui& ui, App& app, const core::dsl::Screen& screen, bool claimFocus);

}  // namespace plexo::pages
