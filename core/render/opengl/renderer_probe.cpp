/*
 * Opens a hidden 64×64 GLFW window with the context hints from requestContextHints, loads the GL
 * functions through glad and returns the GL_RENDERER string, with GL_VERSION appended when it is
 * available. Any failing step instead fills probe.problem and skips the rest. GLFW is initialised
 * and terminated within the one call, and the loaded entry points are dropped afterwards, so
 * nothing outlives the probe.
 */
#include "core/render/opengl/renderer_probe.h"

#include <glad/gl.h>
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include "core/render/opengl/opengl_render_backend.h"

namespace core::render::opengl {

namespace {

// Puts GLFW's description of its most recent error after the step's text; when GLFW gives no
// description, a fixed fallback text is used.
std::string glfwProblem(const char* step) {
    const char* description = nullptr;
    glfwGetError(&description);
    return std::string(step) + "：" + (description != nullptr ? description : "未知原因");
}

}  // namespace

RendererProbe probeRenderer() {
    RendererProbe probe;
    if (glfwInit() != GLFW_TRUE) {
        probe.problem = glfwProblem("无法初始化窗口系统");
        return probe;
    }
    // Resets all hints first, so hints set before this call cannot change the context being
    // probed.
    glfwDefaultWindowHints();
    requestContextHints();
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    GLFWwindow* window = glfwCreateWindow(64, 64, "plexo", nullptr, nullptr);
    if (window == nullptr) {
        probe.problem = glfwProblem("无法创建 OpenGL 3.3 窗口");
    } else {
        glfwMakeContextCurrent(window);
        if (gladLoadGL(glfwGetProcAddress) == 0) {
            probe.problem = "无法加载 OpenGL 函数";
        } else if (const GLubyte* name = glGetString(GL_RENDERER); name != nullptr) {
            probe.renderer = reinterpret_cast<const char*>(name);
            if (const GLubyte* version = glGetString(GL_VERSION); version != nullptr)
                probe.renderer += std::string("（OpenGL ") + reinterpret_cast<const char*>(version) + "）";
        } else {
            probe.problem = "OpenGL 没有给出渲染器名称";
        }
        // The context is released before its window is destroyed, so no current context points at
        // a dead window.
        glfwMakeContextCurrent(nullptr);
        glfwDestroyWindow(window);
    }
    // The entry points die with the library glfwTerminate unloads.
    glfwTerminate();
    forgetGlEntryPoints();
    return probe;
}

}  // namespace core::render::opengl
