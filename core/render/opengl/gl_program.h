#pragma once
// Compiling and linking GLSL programs. Failures yield 0 and leave no GL objects behind; no log is
// read or shown (a broken shader is a programming error that the pixel tests catch).

namespace core::render::opengl {

// 0 when the source does not compile (the shader object is deleted).
unsigned int compileShader(unsigned int stage, const char* source);

// Compiles both stages, links, and deletes the shader objects. 0 when either stage fails to
// compile or the link fails.
unsigned int buildProgram(const char* vertexSource, const char* fragmentSource);

}  // namespace core::render::opengl
