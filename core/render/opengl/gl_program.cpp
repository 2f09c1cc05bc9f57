/*
 * Compiles GLSL stages and links them into a program, turning any failure into 0 and deleting
 * every shader or program object created along the way.
 */
#include "core/render/opengl/gl_program.h"

#include <glad/gl.h>

namespace core::render::opengl {

unsigned int compileShader(unsigned int stage, const char* source) {
    if (source == nullptr) return 0;
    const GLuint shader = glCreateShader(stage);
    if (shader == 0) return 0;
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    GLint ok = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    // The failed shader is deleted here, so the caller gets 0 and has nothing to free.
    if (ok != GL_TRUE) {
        glDeleteShader(shader);
        return 0;
    }
    return shader;
}

unsigned int buildProgram(const char* vertexSource, const char* fragmentSource) {
    const GLuint vertex = compileShader(GL_VERTEX_SHADER, vertexSource);
    const GLuint fragment = compileShader(GL_FRAGMENT_SHADER, fragmentSource);
    // Both stages are compiled before either result is checked, so the stage that did compile is
    // deleted when the other fails.
    if (vertex == 0 || fragment == 0) {
        if (vertex != 0) glDeleteShader(vertex);
        if (fragment != 0) glDeleteShader(fragment);
        return 0;
    }
    const GLuint program = glCreateProgram();
    if (program != 0) {
        glAttachShader(program, vertex);
        glAttachShader(program, fragment);
        glLinkProgram(program);
    }
    // Deleting attached shaders only flags them; GL frees them with the program. They therefore go
    // away on both success and link failure.
    glDeleteShader(vertex);
    glDeleteShader(fragment);
    if (program == 0) return 0;
    GLint ok = GL_FALSE;
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    if (ok != GL_TRUE) {
        glDeleteProgram(program);
        return 0;
    }
    return program;
}

}  // namespace core::render::opengl
