/*
 * Box-filter downscaler fed one source row at a time, top to bottom. The constructor maps each
 * source column to an output column and a share of it. addRow premultiplies a row in linear light,
 * folds it into output columns, and splits it between the open output row and the next. emitRow
 * divides by the covered area, un-premultiplies, re-encodes to sRGB and writes one row. finish is
 * called once after the last addRow.
 */
#include "core/render/decode/row_scaler.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace core::render::image::detail {

namespace {

float toLinear(double encoded) { return static_cast<float>(encoded <= 0.04045 ? encoded / 12.92 : std::pow((encoded + 0.055) / 1.055, 2.4)); }

double toEncoded(double linear) { return linear <= 0.0031308 ? linear * 12.92 : 1.055 * std::pow(linear, 1 / 2.4) - 0.055; }

// Built once on first use; the 256 entries turn each sRGB byte into linear light.
const std::array<float, 256>& linearTable() {
    static const std::array<float, 256> table = [] {
        std::array<float, 256> t{};
        for (int i = 0; i < 256; ++i) t[static_cast<std::size_t>(i)] = toLinear(i / 255.0);
        return t;
    }();
    return table;
}

// Clamps to [0, 1] and rounds; 0.5 gives 128.
unsigned char byte(double unit) { return static_cast<unsigned char>(std::lround(std::clamp(unit, 0.0, 1.0) * 255)); }

}  // namespace

RowScaler::RowScaler(int sourceWidth, int sourceHeight, int width, int height)
    : sourceWidth_(sourceWidth),
      sourceHeight_(sourceHeight),
      width_(width),
      height_(height),
      rowScale_(static_cast<double>(sourceHeight) / height),
      column_(static_cast<std::size_t>(sourceWidth)),
      columnShare_(static_cast<std::size_t>(sourceWidth)),
      across_(static_cast<std::size_t>(width) * 4),
      current_(static_cast<std::size_t>(width) * 4),
      next_(static_cast<std::size_t>(width) * 4) {
    const double columnScale = static_cast<double>(sourceWidth) / width;
    for (int x = 0; x < sourceWidth; ++x) {
        const int c = std::min(static_cast<int>(x / columnScale), width - 1);
        const double end = (c + 1) * columnScale;
        column_[static_cast<std::size_t>(x)] = c;
        // Example: 10 source columns to 4 makes columnScale 2.5. Column 0 gives its whole share to
        // output 0, while column 2 gives 0.5 to output 0 and 0.5 to output 1. The last output
        // column always takes share 1, so nothing is written past it.
        columnShare_[static_cast<std::size_t>(x)] = c + 1 >= width || x + 1 <= end ? 1.0f : static_cast<float>(end - x);
    }
    out_.width = width;
    out_.height = height;
    out_.pixels.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
}

void RowScaler::addRow(const unsigned char* rgba) {
    // Rows beyond the output height are dropped.
    if (outputRow_ >= height_) return;
    const std::array<float, 256>& linear = linearTable();
    std::fill(across_.begin(), across_.end(), 0.0f);
    for (int x = 0; x < sourceWidth_; ++x) {
        const unsigned char* p = rgba + static_cast<std::size_t>(x) * 4;
        const float alpha = p[3] / 255.0f;
        const float v[4] = {linear[p[0]] * alpha, linear[p[1]] * alpha, linear[p[2]] * alpha, alpha};
        const std::size_t c = static_cast<std::size_t>(column_[static_cast<std::size_t>(x)]) * 4;
        const float share = columnShare_[static_cast<std::size_t>(x)];
        for (int k = 0; k < 4; ++k) across_[c + static_cast<std::size_t>(k)] += v[k] * share;
        if (share < 1.0f) {
            for (int k = 0; k < 4; ++k) across_[c + 4 + static_cast<std::size_t>(k)] += v[k] * (1.0f - share);
        }
    }
    const auto add = [&](std::vector<double>& row, double weight) {
        for (std::size_t i = 0; i < row.size(); ++i) row[i] += across_[i] * weight;
    };
    // Source row r covers [r, r + 1) of the output row's [y, y + 1) * rowScale_, or straddles its end.
    const double end = (outputRow_ + 1) * rowScale_;
    const double bottom = sourceRow_ + 1.0;
    constexpr double kSlack = 1e-9;
    // Example: 5 rows to 2 makes rowScale_ 2.5. Rows 0 and 1 fill output row 0. Row 2 gives half
    // to each row and emits. Row 4 ends exactly at 5 and emits row 1. kSlack lets boundaries
    // reached only approximately still count as exact.
    if (bottom <= end + kSlack) {
        add(current_, 1.0);
        if (bottom >= end - kSlack) emitRow();
    } else {
        const double share = end - sourceRow_;
        add(current_, share);
        add(next_, 1.0 - share);
        emitRow();
    }
    ++sourceRow_;
}

void RowScaler::emitRow() {
    // The source area behind one output pixel, here 2.5 x 2.5 = 6.25.
    const double area = static_cast<double>(sourceWidth_) / width_ * rowScale_;
    unsigned char* row = out_.pixels.data() + static_cast<std::size_t>(outputRow_) * static_cast<std::size_t>(width_) * 4;
    for (int x = 0; x < width_; ++x) {
        const double* acc = current_.data() + static_cast<std::size_t>(x) * 4;
        const double alpha = acc[3] / area;
        unsigned char* p = row + static_cast<std::size_t>(x) * 4;
        // A fully transparent pixel gets colour 0.
        for (int k = 0; k < 3; ++k) p[k] = alpha > 0 ? byte(toEncoded(acc[k] / area / alpha)) : 0;
        p[3] = byte(alpha);
    }
    ++outputRow_;
    // The straddling row's remainder becomes the open row, and the next buffer restarts at zero.
    current_.swap(next_);
    std::fill(next_.begin(), next_.end(), 0.0);
}

StaticImageData RowScaler::finish() {
    while (outputRow_ < height_) emitRow();  // only rounding can leave the last row open
    return std::move(out_);
}

}  // namespace core::render::image::detail
