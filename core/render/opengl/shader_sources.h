#pragma once
// GLSL sources of the three draw programs (GLSL 3.30 core).
//
// shape: rounded rectangles and polygons with fill or gradient, inner border, outer or inset soft
//        shadow and frosted-glass backdrop blur, all from one signed distance per pixel; its
//        fragment stage is compiled per variant (shape_variant.h) and has no #version line;
// text:  glyph quads from the gray coverage atlas or the colour atlas;
// image: a textured quad clipped to a rounded rectangle and tinted.

namespace core::render::opengl::shaders {

extern const char* const kShapeVertex;
extern const char* const kShapeFragmentBody;  // without the #version line
extern const char* const kTextVertex;
extern const char* const kTextFragment;
extern const char* const kImageVertex;
extern const char* const kImageFragment;

}  // namespace core::render::opengl::shaders
