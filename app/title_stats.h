#pragma once
// The optional frame statistics in the window title (off unless AppSettings.showFrameStats).

#include <string>

#include "app/window_content.h"
#include "platform/process_load_monitor.h"

struct GLFWwindow;

namespace app {

struct WindowState;

// Adds one paint's counters to the sums shown in the title.
void addPaintReport(WindowState& state, const PaintReport& report);

// The title for `elapsedSeconds` of statistics in `state` and one load sample (at most 511 bytes).
std::string formatStatsTitle(const std::string& title, const WindowState& state, double elapsedSeconds,
                             const platform::LoadSample& load);

// At most once a second: samples the load, sets the title and starts new sums. Does nothing when
// the statistics are off.
void updateTitleStatistics(GLFWwindow* window, WindowState& state, double now);

// The title before the first update: "<title> - 0 FPS".
std::string initialStatsTitle(const std::string& title);

}  // namespace app
