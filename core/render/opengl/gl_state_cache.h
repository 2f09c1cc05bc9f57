#pragma once
// Filters redundant GL state changes. Each setter skips the GL call when the cache already knows the
// state holds that value. Anything that changes GL state behind the cache's back (framebuffer
// binding, texture creation or upload, backdrop capture, context switch) must call invalidate(),
// after which every value is unknown again and the next setter of each always reaches GL.
//
// Validity is tracked per value: a single call after an invalidation only vouches for the value it
// set, never for the others, which may have changed meanwhile.

#include <array>

namespace core::render::opengl {

enum class Toggle { Off, On };

class GlStateCache {
public:
    static constexpr int kTextureUnits = 8;

    void invalidate();

    // Blending with straight alpha: SRC_ALPHA, ONE_MINUS_SRC_ALPHA (the only function used).
    void enableStraightAlphaBlend();
    void setBlend(Toggle toggle);
    void setScissorTest(Toggle toggle);
    void setScissorBox(int x, int y, int width, int height);
    void useProgram(unsigned int program);
    void bindVertexArray(unsigned int vertexArray);
    void bindArrayBuffer(unsigned int buffer);
    // Units outside 0..7 are ignored.
    void activeTexture(int unit);
    // Binds to the active unit; when that unit is not known, binds without caching.
    void bindTexture2D(unsigned int texture);

    // Read back by tests and by operations that must restore what they found.
    bool scissorKnownOn() const { return scissorEnabled_.known && scissorEnabled_.value; }

private:
    template <class T>
    struct Cached {
        bool known = false;
        T value{};
        bool holds(const T& v) const { return known && value == v; }
        void set(const T& v) {
            known = true;
            value = v;
        }
    };

    Cached<bool> blendEnabled_;
    bool blendFuncSet_ = false;
    Cached<bool> scissorEnabled_;
    Cached<std::array<int, 4>> scissorBox_;
    Cached<unsigned int> program_;
    Cached<unsigned int> vertexArray_;
    Cached<unsigned int> arrayBuffer_;
    Cached<int> activeUnit_;
    std::array<Cached<unsigned int>, kTextureUnits> textures_{};
};

}  // namespace core::render::opengl
