// Entry point. Until the window host and the UI exist this opens the main window, clears it to the
// application's clear colour and closes on Escape.
#include <glad/gl.h>
#include <GLFW/glfw3.h>

#include <cstdio>

#include "app/settings/app_settings.h"
#include "core/dsl/background_jobs.h"

int main() {
    if (!glfwInit()) {
        std::fprintf(stderr, "plexo: GLFW could not start (no display?)\n");
        return 1;
    }
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    GLFWwindow* window = glfwCreateWindow(app::appWindowWidth(), app::appWindowHeight(), app::appTitle().c_str(),
                                          nullptr, nullptr);
    if (window == nullptr) {
        std::fprintf(stderr, "plexo: no OpenGL 3.3 window could be created\n");
        glfwTerminate();
        return 1;
    }
    glfwMakeContextCurrent(window);
    gladLoadGL(glfwGetProcAddress);
    glfwSetKeyCallback(window, [](GLFWwindow* w, int key, int, int action, int) {
        if (key == GLFW_KEY_ESCAPE && action == GLFW_PRESS) glfwSetWindowShouldClose(w, GLFW_TRUE);
    });
    const auto& c = app::appSettings().clearColor;
    while (!glfwWindowShouldClose(window)) {
        core::dsl::drainCompletions();
        glClearColor(c[0], c[1], c[2], c[3]);
        glClear(GL_COLOR_BUFFER_BIT);
        glfwSwapBuffers(window);
        glfwWaitEvents();
    }
    core::dsl::shutdownJobs();
    glfwDestroyWindow(window);
    glfwTerminate();
    return 0;
}
