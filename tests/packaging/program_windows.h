#pragma once
// The window of a Plexo process the test started (not one it opened itself), seen through Xlib as a
// window manager sees it: found by its _NET_WM_PID, its icon, the pixels of its sidebar's brand line,
// a close request.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <vector>

// Last in the file that includes this: Xlib defines macros (None, Status) that clash with other headers.
#include <X11/Xlib.h>

namespace plexo::testing {

// Other programs' windows come and go on the same X server while the tree is walked; the errors that
// causes (BadWindow) only mean "not this one", and Xlib's default handler would end the process.
int ignoreXErrors(Display*, XErrorEvent*);

// The top-level window that process `pid` shows, or None.
Window windowOfProcess(Display* display, pid_t pid);

// Width of the first image of the window's _NET_WM_ICON, or 0.
unsigned long iconWidth(Display* display, Window window);

// The sidebar's brand line "Plexo工具箱" (window coordinates; the sidebar has a fixed width at the
// window's left edge) as 0xRRGGBB pixels, row by row; empty when it cannot be read.
std::vector<std::uint32_t> brandLinePixels(Display* display, Window window);

// Whether the brand line shows text: dark pixels on its panel, which stays far lighter even under the
// start-up dialog's backdrop. A font with those glyphs must have been found; a window not painted yet
// is dark all over and does not count.
bool brandLineHasText(const std::vector<std::uint32_t>& pixels);

// The brand line once it shows text and has not changed for a second (start-up animations have
// ended); empty when that does not happen before `deadline`.
std::vector<std::uint32_t> settledBrandLine(Display* display, Window window,
                                            std::chrono::steady_clock::time_point deadline);

// The brand line once it is exactly `expected`, or its last reading at `deadline`.
std::vector<std::uint32_t> brandLineWhenEqual(Display* display, Window window, const std::vector<std::uint32_t>& expected,
                                              std::chrono::steady_clock::time_point deadline);

// Sends WM_DELETE_WINDOW, as a window manager's close button does.
void requestClose(Display* display, Window window);

// The exit status of `pid` (128 + signal when killed), or -1 when it has not ended within `timeout`.
int waitForExit(pid_t pid, std::chrono::milliseconds timeout);

}  // namespace plexo::testing
