// The floor under bench/startup_bench: the least a program can do to put a window of plexo's size
// on screen with the same GL context (3.3 core, no depth buffer) — start GLFW, create the window,
// clear it once, present — and nothing else. It then waits for SIGTERM. startup_bench times it the
// same way as plexo, so the two figures side by side show what the renderer itself costs here.
#include <signal.h>

#include <GLFW/glfw3.h>

namespace {

volatile sig_atomic_t gStop = 0;

void onTerm(int) { gStop = 1; }

}  // namespace

int main() {
    signal(SIGTERM, onTerm);
    if (glfwInit() != GLFW_TRUE) return 1;
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    glfwWindowHint(GLFW_DEPTH_BITS, 0);
    glfwWindowHint(GLFW_STENCIL_BITS, 0);
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    constexpr int kWidth = 1440, kHeight = 900;
    GLFWwindow* window = glfwCreateWindow(kWidth, kHeight, "bare window", nullptr, nullptr);
    if (window == nullptr) return 1;
    // Centred, as plexo places its window, so the bench's probe pixel falls inside.
    if (const GLFWvidmode* mode = glfwGetVideoMode(glfwGetPrimaryMonitor())) {
        glfwSetWindowPos(window, (mode->width - kWidth) / 2, (mode->height - kHeight) / 2);
    }
    glfwShowWindow(window);
    glfwMakeContextCurrent(window);
    using ClearColor = void (*)(float, float, float, float);
    using Clear = void (*)(unsigned);
    const auto clearColor = reinterpret_cast<ClearColor>(glfwGetProcAddress("glClearColor"));
    const auto clear = reinterpret_cast<Clear>(glfwGetProcAddress("glClear"));
    if (clearColor == nullptr || clear == nullptr) return 1;
    clearColor(0.96f, 0.96f, 0.98f, 1.0f);
    clear(0x00004000);  // GL_COLOR_BUFFER_BIT
    glfwSwapBuffers(window);
    while (gStop == 0 && glfwWindowShouldClose(window) == GLFW_FALSE) glfwWaitEventsTimeout(0.05);
    glfwDestroyWindow(window);
    glfwTerminate();
    return 0;
}
