/*
 * Each setter compares the requested value with its Cached slot and calls GL only when that slot
 * is unknown or differs, then records the value. invalidate() resets every slot to unknown.
 */
#include "core/render/opengl/gl_state_cache.h"

#include <glad/gl.h>

namespace core::render::opengl {

// Assigning a default-constructed cache clears every known flag and blendFuncSet_, so the next
// call to each setter, and to enableStraightAlphaBlend, reaches GL.
void GlStateCache::invalidate() { *this = GlStateCache{}; }

void GlStateCache::enableStraightAlphaBlend() {
    setBlend(Toggle::On);
    // blendFuncSet_ returns to false only through invalidate(), so the function is issued once per
    // validity period.
    if (!blendFuncSet_) {
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        blendFuncSet_ = true;
    }
}

void GlStateCache::setBlend(Toggle toggle) {
    const bool on = toggle == Toggle::On;
    if (blendEnabled_.holds(on)) return;
    if (on) {
        glEnable(GL_BLEND);
    } else {
        glDisable(GL_BLEND);
    }
    blendEnabled_.set(on);
}

void GlStateCache::setScissorTest(Toggle toggle) {
    const bool on = toggle == Toggle::On;
    if (scissorEnabled_.holds(on)) return;
    if (on) {
        glEnable(GL_SCISSOR_TEST);
    } else {
        glDisable(GL_SCISSOR_TEST);
    }
    scissorEnabled_.set(on);
}

void GlStateCache::setScissorBox(int x, int y, int width, int height) {
    const std::array<int, 4> box{x, y, width, height};
    if (scissorBox_.holds(box)) return;
    glScissor(x, y, width, height);
    scissorBox_.set(box);
}

void GlStateCache::useProgram(unsigned int program) {
    if (program_.holds(program)) return;
    glUseProgram(program);
    program_.set(program);
}

void GlStateCache::bindVertexArray(unsigned int vertexArray) {
    if (vertexArray_.holds(vertexArray)) return;
    glBindVertexArray(vertexArray);
    vertexArray_.set(vertexArray);
}

void GlStateCache::bindArrayBuffer(unsigned int buffer) {
    if (arrayBuffer_.holds(buffer)) return;
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    arrayBuffer_.set(buffer);
}

void GlStateCache::activeTexture(int unit) {
    // Out-of-range units leave both GL and activeUnit_ untouched, so a later bindTexture2D goes to
    // whichever unit was last set.
    if (unit < 0 || unit >= kTextureUnits) return;
    if (activeUnit_.holds(unit)) return;
    glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(unit));
    activeUnit_.set(unit);
}

void GlStateCache::bindTexture2D(unsigned int texture) {
    // With no known unit the bind cannot be filed under a slot, so after binding the whole cache
    // is reset rather than leaving any slot stale.
    if (!activeUnit_.known || activeUnit_.value < 0 || activeUnit_.value >= kTextureUnits) {
        glBindTexture(GL_TEXTURE_2D, texture);
        invalidate();
        return;
    }
    Cached<unsigned int>& slot = textures_[static_cast<std::size_t>(activeUnit_.value)];
    if (slot.holds(texture)) return;
    glBindTexture(GL_TEXTURE_2D, texture);
    slot.set(texture);
}

}  // namespace core::render::opengl
