#pragma once
// Small value types shared by the render backend and the draw records.

namespace core::render {

// Straight (not premultiplied) RGBA, each channel 0..1.
struct Color {
    float r = 0.0f;
    float g = 0.0f;
    float b = 0.0f;
    float a = 0.0f;

    friend bool operator==(const Color&, const Color&) = default;
};

// A rectangle in framebuffer pixels, origin at the top-left corner, y growing downwards.
struct PixelRect {
    float x = 0.0f;
    float y = 0.0f;
    float w = 0.0f;
    float h = 0.0f;

    friend bool operator==(const PixelRect&, const PixelRect&) = default;
};

}  // namespace core::render
