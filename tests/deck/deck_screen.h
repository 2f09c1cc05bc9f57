#pragma once
// An X server with the Steam Deck's 1280 × 800 screen for this test program: an Xvfb started on a free
// display, which DISPLAY then names. It ends with the process (the parent-death signal), after every
// window is gone. Call before GLFW starts.

#include <string>

namespace plexo::testing {

// True once the server answers; otherwise false and `problem` says why.
bool startDeckScreen(std::string& problem);

}  // namespace plexo::testing
