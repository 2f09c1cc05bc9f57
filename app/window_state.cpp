#include "app/window_state.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <atomic>

namespace app {

namespace {
std::atomic<bool> gInvalidate{false};
std::atomic<bool> gRedraw{false};
std::atomic<bool> gExit{false};
std::atomic<bool> gRaise{false};

// glfwPostEmptyEvent is safe from any thread once GLFW is up; before glfwInit (or after
// glfwTerminate) it only reports an error, and the flags are read at the next pass anyway.
void wakeUiThread() { glfwPostEmptyEvent(); }
}  // namespace

static_assert(std::atomic<bool>::is_always_lock_free, "the wake-up flags are set from any thread");

void invalidate() {
    gInvalidate.store(true);
    gRedraw.store(true);
    wakeUiThread();
}

void requestRedraw() {
    gRedraw.store(true);
    wakeUiThread();
}

void requestExit() {
    gExit.store(true);
    invalidate();
}

void requestRaise() {
    gRaise.store(true);
    invalidate();
}

bool wakeRequested() { return gInvalidate.load() || gRedraw.load() || gExit.load() || gRaise.load(); }

bool takeInvalidateRequest() { return gInvalidate.exchange(false); }
bool takeRedrawRequest() { return gRedraw.exchange(false); }
bool takeExitRequest() { return gExit.exchange(false); }
bool takeRaiseRequest() { return gRaise.exchange(false); }

}  // namespace app
