#pragma once
// The program, vertex array and vertex buffer that every drawing pipeline here owns, handled the
// same way for each: `Resources` is any per-context record with `program`, `vertexArray` and
// `vertexBuffer` members.
#include <glad/gl.h>

namespace core::render::opengl {

// Deletes whichever of the three objects exist and zeroes them. Uniform locations are left to
// the caller, whose record knows which ones it holds.
template <class Resources>
void deleteProgramObjects(Resources& res) {
    if (res.program != 0) glDeleteProgram(res.program);
    if (res.vertexBuffer != 0) glDeleteBuffers(1, &res.vertexBuffer);
    if (res.vertexArray != 0) glDeleteVertexArrays(1, &res.vertexArray);
    res.program = 0;
    res.vertexBuffer = 0;
    res.vertexArray = 0;
}

// Creates the vertex array and buffer and leaves both bound, ready for the attribute layout.
// False when either could not be created; nothing is bound then and the caller cleans up.
template <class Resources>
bool createVertexObjects(Resources& res) {
    glGenVertexArrays(1, &res.vertexArray);
    glGenBuffers(1, &res.vertexBuffer);
    if (res.vertexArray == 0 || res.vertexBuffer == 0) return false;
    glBindVertexArray(res.vertexArray);
    glBindBuffer(GL_ARRAY_BUFFER, res.vertexBuffer);
    return true;
}

}  // namespace core::render::opengl
