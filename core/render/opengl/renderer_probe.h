#pragma once
// The OpenGL renderer the program's windows would get, for the diagnosis: a hidden window with the
// context every window asks for (requestContextHints), its GL_RENDERER string, and nothing left
// behind (GLFW is terminated again). Only for a process that has no window yet.

#include <string>

namespace core::render::opengl {

struct RendererProbe {
    std::string renderer;  // GL_RENDERER; empty when no context could be made
    std::string problem;   // then why: GLFW's description of the failure
};

RendererProbe probeRenderer();

}  // namespace core::render::opengl
