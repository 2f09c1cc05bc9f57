#pragma once
// Scaling a picture down while its rows arrive, so a large picture drawn small is never held whole:
// each output pixel is the average of the input area it covers (a box filter, which for the large
// reductions this serves is as good as any), taken in linear light with the colour weighted by its
// alpha, as scaleDown in image_decode.cpp does with stb_image_resize for pictures decoded whole.
// Internal to this library.

#include <cstdint>
#include <vector>

#include "core/render/decode/image_data.h"

namespace core::render::image::detail {

class RowScaler {
public:
    // A sourceWidth x sourceHeight picture to width x height, each no larger than the source's.
    RowScaler(int sourceWidth, int sourceHeight, int width, int height);

    // The next source row, sourceWidth straight RGBA8 pixels from the top.
    void addRow(const unsigned char* rgba);
    // The scaled picture once every source row was added.
    StaticImageData finish();

private:
    void emitRow();

    int sourceWidth_, sourceHeight_, width_, height_;
    double rowScale_;  // source rows per output row
    // Per source column: the output column it starts in and its share of that column (the rest
    // goes to the next one).
    std::vector<int> column_;
    std::vector<float> columnShare_;
    std::vector<float> across_;   // the current source row reduced to output columns
    std::vector<double> current_;  // the output row being filled, premultiplied linear RGBA
    std::vector<double> next_;     // what the source row straddling into the next output row gave it
    int sourceRow_ = 0;
    int outputRow_ = 0;
    StaticImageData out_;
};

}  // namespace core::render::image::detail
