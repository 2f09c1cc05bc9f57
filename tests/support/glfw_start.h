#pragma once
// Starting GLFW in a window test. ctest runs several test programs against one Xvfb, which can refuse a
// new client for a moment under load; a display that cannot be used fails every attempt.

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <chrono>
#include <thread>

namespace plexo::testing {

inline bool startGlfw() {
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (glfwInit() == GLFW_TRUE) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return false;
}

}  // namespace plexo::testing
