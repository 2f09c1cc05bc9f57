#pragma once
// What a skipped test must say. A test skips only for a capability the machine lacks, and it names
// that capability first: GTEST_SKIP() << lacks("display", "no X display (run under xvfb-run)") gives
// "lacks display: no X display (run under xvfb-run)".
//
// With CI=true the test programs' main (test_main.cpp) turns every other skip into a failure of its
// test: a skip that names no capability, or one that the CI machine is not declared to lack
// (PLEXO_CI_LACKS, a comma-separated list of capability names, set by the CI entry point).

#include <string>
#include <string_view>

namespace plexo::testing {

// "lacks <capability>: <why>".
std::string lacks(std::string_view capability, std::string_view why);

// The capability a skip message names, or empty when it names none.
std::string skipCapability(std::string_view message);

// Whether a skip with this message is allowed: always outside CI; in CI only when it names a
// capability listed in `ciLacks` (the comma-separated PLEXO_CI_LACKS).
bool skipAllowed(std::string_view message, bool inCi, std::string_view ciLacks);

// True when an X display is configured and, for a local one, its socket accepts a connection. Does
// not link Xlib, so GL tests can use it.
bool xDisplayPresent();

// Whether Xvfb is installed (/usr/bin/Xvfb), for tests that start an X server of their own: without it
// they skip; with it, a server that does not start is a failure.
bool xvfbInstalled();

}  // namespace plexo::testing
