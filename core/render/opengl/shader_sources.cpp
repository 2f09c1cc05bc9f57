/*
 * Holds the GLSL sources for the shape, text and image programs. The shape and image vertex stages
 * take framebuffer-pixel positions with a projective weight, and their fragment stages turn a
 * signed distance to the rounded rectangle uRect into coverage through smoothstep. The text stages
 * map glyph UVs into atlas textures that hold only the rows in use, and pick the gray or colour
 * atlas per vertex. The shape fragment body has no #version line: the version and a variant's
 * #define lines are put in front of it before compiling.
 */
#include "core/render/opengl/shader_sources.h"

namespace core::render::opengl::shaders {

// Positions arrive in framebuffer pixels (top-left origin) with a projective weight w. Scaling the
// clip-space position by w leaves the projected point unchanged and makes the interpolation of the
// local position (and UVs) perspective-correct.
const char* const kShapeVertex = R"(#version 330 core
layout(location = 0) in vec3 aScreenPos;
layout(location = 1) in vec2 aLocalPos;
uniform vec2 uWindowSize;
out vec2 vLocalPos;
void main() {
    vec2 ndc = vec2(aScreenPos.x / uWindowSize.x * 2.0 - 1.0, 1.0 - aScreenPos.y / uWindowSize.y * 2.0);
    float w = aScreenPos.z;
    gl_Position = vec4(ndc * w, 0.0, w);
    vLocalPos = aLocalPos;
}
)";

// Compiled once per shape variant: "#version 330 core", that variant's #define lines
// (shape_variant.h), then this body. FILL draws the box with optional BORDER, GRADIENT and
// BACKDROP_BLUR; OUTER_SHADOW and INSET_SHADOW draw the two shadow passes; OPAQUE_MIDDLE writes
// the fill colour alone (the middle of an opaque fill, where the box's coverage is 1).
const char* const kShapeFragmentBody = R"(
in vec2 vLocalPos;
out vec4 fragColor;
uniform vec4 uFillColor;
uniform vec4 uGradientStart;
uniform vec4 uGradientEnd;
uniform vec4 uBorderColor;
uniform vec4 uShadowColor;
uniform vec4 uRect;
uniform float uRadius;
uniform float uBorderWidth;
uniform float uOpacity;
uniform float uShadowBlur;
uniform float uBlurAmount;
uniform vec4 uBackdropRect;
uniform int uGradientDirection;
uniform vec2 uShadowOffset;
uniform float uShadowSpread;
uniform sampler2D uBackdrop;

// Signed distance to the rounded rectangle uRect with radius uRadius: negative inside.
float roundedBoxDistance(vec2 p) {
    vec2 c = uRect.xy + uRect.zw * 0.5;
    vec2 q = abs(p - c) - uRect.zw * 0.5 + vec2(uRadius);
    return length(max(q, 0.0)) + min(max(q.x, q.y), 0.0) - uRadius;
}

#ifdef BACKDROP_BLUR
float rand(vec2 v) {
    return fract(sin(dot(v, vec2(12.9898, 78.233))) * 43758.5453);
}

// Up to 24 jittered sample pairs on rings around uv in the half-resolution backdrop copy. One step
// is one full-resolution pixel of the captured region.
vec3 blurredBackdrop(vec2 uv) {
    float radius = uBlurAmount;
    vec2 stepUv = 1.0 / max(uBackdropRect.zw, vec2(1.0));
    vec2 lo = stepUv * 0.5;
    vec2 hi = vec2(1.0) - stepUv * 0.5;
    vec3 sum = texture(uBackdrop, uv).rgb;
    float taken = 1.0;
    float n = mix(8.0, 24.0, clamp(radius / 36.0, 0.0, 1.0));
    float seed = uv.x + uv.y;
    for (int i = 0; i < 24; ++i) {
        float fi = float(i);
        if (fi >= n) break;
        float a = fi / n * 6.28318530718;
        float b = a + 3.14159265359 / n;
        float distA = radius * (0.35 + 0.65 * rand(vec2(fi, seed)));
        float distB = radius * (0.20 + 0.80 * rand(vec2(fi + 2.0, seed + 24.0)));
        sum += texture(uBackdrop, clamp(uv + vec2(cos(a), sin(a)) * distA * stepUv, lo, hi)).rgb;
        sum += texture(uBackdrop, clamp(uv + vec2(cos(b), sin(b)) * distB * stepUv, lo, hi)).rgb;
        taken += 2.0;
    }
    // Divided by the samples actually taken: with a fractional ring count the loop takes one pair
    // more than n, and dividing by 2n + 1 would brighten the backdrop.
    return sum / taken;
}
#endif

void main() {
#ifdef OPAQUE_MIDDLE
    fragColor = uFillColor;
#else
    vec2 p = vLocalPos;
    float d = roundedBoxDistance(p);

#ifdef OUTER_SHADOW
    float blur = max(uShadowBlur, 1.0);
    float shadowAlpha = 1.0 - smoothstep(-blur, blur, d);
    if (shadowAlpha <= 0.0) discard;
    fragColor = vec4(uShadowColor.rgb, uShadowColor.a * shadowAlpha * uOpacity);
#else
    float e = max(fwidth(d), 0.75);
    float shapeAlpha = 1.0 - smoothstep(-e, e, d);
    if (shapeAlpha <= 0.0) discard;

#ifdef INSET_SHADOW
    // Darkest along the side facing away from the light (opposite the offset).
    float blur = max(uShadowBlur, 1.0);
    vec2 s = dot(uShadowOffset, uShadowOffset) <= 0.0001 ? vec2(0.0, 1.0) : normalize(-uShadowOffset);
    vec2 c = uRect.xy + uRect.zw * 0.5;
    vec2 localUnit = (p - c) / max(uRect.zw * 0.5, vec2(1.0));
    float sideMask = clamp(0.34 + dot(localUnit, s) * 0.66, 0.0, 1.0);
    float spread = max(uShadowSpread, 0.0);
    float edgeFalloff = smoothstep(-blur - spread, 0.0, d);
    float innerAlpha = edgeFalloff * sideMask;
    if (innerAlpha <= 0.0) discard;
    fragColor = vec4(uShadowColor.rgb, uShadowColor.a * innerAlpha * shapeAlpha * uOpacity);
#else
#ifdef GRADIENT
    float g = uGradientDirection == 0 ? clamp((p.x - uRect.x) / max(uRect.z, 1.0), 0.0, 1.0)
                                      : clamp((p.y - uRect.y) / max(uRect.w, 1.0), 0.0, 1.0);
    vec4 fill = mix(uGradientStart, uGradientEnd, g);
#else
    vec4 fill = uFillColor;
#endif

#ifdef BACKDROP_BLUR
    vec2 uv = clamp((gl_FragCoord.xy - uBackdropRect.xy) / max(uBackdropRect.zw, vec2(1.0)), 0.0, 1.0);
    vec3 blurred = blurredBackdrop(uv);
    // The fill alpha becomes the tint strength over an opaque blurred backdrop.
    fill = vec4(mix(blurred, fill.rgb, fill.a), 1.0);
#endif

#ifdef BORDER
    float borderAlpha = smoothstep(-uBorderWidth - e, -uBorderWidth + e, d);
    vec4 color = mix(fill, uBorderColor, borderAlpha);
#else
    vec4 color = fill;
#endif
    fragColor = vec4(color.rgb, color.a * shapeAlpha * uOpacity);
#endif
#endif
#endif
}
)";

// x / width * 2 - 1 maps pixel 0 to -1 and the width to +1, and y is flipped so the top row lands
// at +1; with an 800-pixel width, x = 200 gives -0.5. drawText sets each UV scale to (1, height /
// textureRows): for a 2048-row atlas kept in a 512-row texture the scale is 4, so a glyph at v =
// 0.1 (atlas row 204.8) samples 0.4 of the texture, which is the same row 204.8.
const char* const kTextVertex = R"(#version 330 core
layout(location = 0) in vec2 aPos;
layout(location = 1) in vec2 aUv;
layout(location = 2) in float aColored;
uniform vec2 uWindowSize;
// Glyph coordinates are fractions of the whole atlas; its texture holds only the rows in use.
uniform vec2 uGrayUvScale;
uniform vec2 uColorUvScale;
out vec2 vUv;
out float vColored;
void main() {
    gl_Position = vec4(aPos.x / uWindowSize.x * 2.0 - 1.0, 1.0 - aPos.y / uWindowSize.y * 2.0, 0.0, 1.0);
    vUv = aUv * (aColored > 0.5 ? uColorUvScale : uGrayUvScale);
    vColored = aColored;
}
)";

// A colour glyph keeps its own colours: the sample is only scaled by uColor.a, so the text
// colour's rgb never tints it. A gray glyph reads its coverage from the red channel (R8 texture)
// and uses it as alpha over uColor.rgb. Texels with zero alpha or coverage are discarded and leave
// the framebuffer untouched. drawText binds the gray atlas to unit 0 and the colour atlas to unit
// 1, or the gray atlas again when there is no usable colour atlas, so both samplers always have a
// texture bound.
const char* const kTextFragment = R"(#version 330 core
in vec2 vUv;
in float vColored;
out vec4 fragColor;
uniform vec4 uColor;
uniform sampler2D uGrayAtlas;
uniform sampler2D uColorAtlas;
void main() {
    if (vColored > 0.5) {
        vec4 s = texture(uColorAtlas, vUv);
        if (s.a <= 0.0) discard;
        fragColor = s * uColor.a;
    } else {
        float coverage = texture(uGrayAtlas, vUv).r;
        if (coverage <= 0.0) discard;
        fragColor = vec4(uColor.rgb, uColor.a * coverage);
    }
}
)";

// Uses the same pixel-to-clip mapping and w scaling as kShapeVertex. The texture coordinates come
// in as a separate attribute and, because they are interpolated under the same w, they stay
// perspective-correct on a skewed quad.
const char* const kImageVertex = R"(#version 330 core
layout(location = 0) in vec3 aScreenPos;
layout(location = 1) in vec2 aLocalPos;
layout(location = 2) in vec2 aUV;
uniform vec2 uWindowSize;
out vec2 vLocalPos;
out vec2 vUV;
void main() {
    vec2 ndc = vec2(aScreenPos.x / uWindowSize.x * 2.0 - 1.0, 1.0 - aScreenPos.y / uWindowSize.y * 2.0);
    float w = aScreenPos.z;
    gl_Position = vec4(ndc * w, 0.0, w);
    vLocalPos = aLocalPos;
    vUV = aUV;
}
)";

// The distance is the same rounded-box formula as the shape body's: with uRect (0, 0, 100, 50) and
// radius 10, the centre (50, 25) gives q = (-40, -15) and d = -15 - 10 = -25. The edge band is at
// least 0.75 units on each side of the border: d = 0 gives alpha 0.5, d ≤ -e gives 1, and d ≥ e
// gives 0 and is discarded. The texture's rgb is multiplied by the tint, and its alpha by the tint
// alpha and by the coverage.
const char* const kImageFragment = R"(#version 330 core
in vec2 vLocalPos;
in vec2 vUV;
out vec4 fragColor;
uniform vec4 uTint;
uniform vec4 uRect;
uniform float uRadius;
uniform sampler2D uTexture;
void main() {
    vec2 c = uRect.xy + uRect.zw * 0.5;
    vec2 q = abs(vLocalPos - c) - uRect.zw * 0.5 + vec2(uRadius);
    float d = length(max(q, 0.0)) + min(max(q.x, q.y), 0.0) - uRadius;
    float e = max(fwidth(d), 0.75);
    float shapeAlpha = 1.0 - smoothstep(-e, e, d);
    if (shapeAlpha <= 0.0) discard;
    vec4 s = texture(uTexture, vUV);
    fragColor = vec4(s.rgb * uTint.rgb, s.a * uTint.a * shapeAlpha);
}
)";

}  // namespace core::render::opengl::shaders
