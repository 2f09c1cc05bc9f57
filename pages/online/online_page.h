#pragma once
// The online page: search box, refresh, the catalogue's cards in a list that builds only the rows in
// view, the pager; over the window the detail dialog and the duplicate confirmation; and the
// download-progress window (a secondary window of its own).

#include <memory>

#include "core/dsl/ui.h"

namespace plexo::pages {

class App;
class OnlinePageModel;

// The page model wired to the App: errors to its run log, installs to its mods list, the progress
// window through the window host.
std::unique_ptr<OnlinePageModel> makeOnlinePageModel(App& app);

// Height of the page body below the title, from its top (for the content area's scroll range).
float onlinePageBottom();

void buildOnlinePage(core::dsl::Ui& ui, App& app, float x, float width);
// The detail dialog and the duplicate confirmation; nothing when neither is open.
void buildOnlineOverlays(core::dsl::Ui& ui, App& app, float screenW, float screenH, bool claimFocus);
bool onlineDialogOpen(const App& app);
// Every build of the main window, whatever page shows: the progress list moves on.
void tickOnline(App& app);

// The download-progress window's content.
void buildProgressWindow(core::dsl::Ui& ui, OnlinePageModel& model, float width, float height);

}  // namespace plexo::pages
