// The scaler family around the plane scaler. The bilinear bottom-up members
// and the blend run on the separable row kernels (bilinear_rows.h); the
// sampling members are plain loops, positions advancing by addition.
#include "imaging/scaler_family.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "imaging/bilinear_rows.h"
#include "imaging/plane_scaler.h"
#include "imaging/scale_geometry.h"
#include "imaging/scale_rows.h"
#include "imaging/scaler_family_internal.h"

namespace {

// Image row y of a bottom-up plane.
uint8_t* BottomUpRow(const ImagePlane& plane, int32_t y) {
    // The flip uses the height of the whole plane, not of the region: with height 480, y 0 is
    // memory row 479 and y 479 is memory row 0.
    return RowAt(plane.data, plane.stride, plane.height - 1 - y);
}

// Source distance covered by one destination column or row, in fixed point with kFixedShift
// fraction bits.
struct Steps {
    int32_t x;
    int32_t y;
};

// Callers check both planes with UsableForSteps before they ask for steps.
Steps StepsFor(const ImagePlane& s, const ImagePlane& d) {
    return {StepFor(s.regionWidth, d.regionWidth), StepFor(s.regionHeight, d.regionHeight)};
}

// The frame of the bottom-up members: interior(out, sx, fx, sy, fy) for each
// region row but the last and each column but the last; edge(out, x, y)
// with one source pixel for the rest. out points at the destination pixel.
template <int kBytes, class Interior, class Edge>
void BottomUpFrame(const ImagePlane& s, const ImagePlane& d, Interior interior, Edge edge) {
    const Steps step = StepsFor(s, d);
    const int32_t lastColumn = s.regionLeft + s.regionWidth - 1;
    const int32_t lastRow = s.regionTop + s.regionHeight - 1;
    // The last row and column are left out of the stepping and pinned to the region's last
    // samples, so rounding in the step cannot shift the far edges.
    for (int32_t i = 0; i < d.regionHeight - 1; ++i) {
        uint8_t* out =
            BottomUpRow(d, d.regionTop + i) + static_cast<int64_t>(d.regionLeft) * kBytes;
        const int32_t posY = i * step.y;
        const int32_t sy = s.regionTop + (posY >> kFixedShift);
        // Splits the position into a whole row and a weight: posY 10240 is row 2 of the region
        // with fy 2048, halfway to row 3.
        const int32_t fy = posY & kFixedMask;
        int32_t posX = 0;
        for (int32_t j = 0; j < d.regionWidth - 1; ++j, posX += step.x, out += kBytes) {
            interior(out, s.regionLeft + (posX >> kFixedShift), posX & kFixedMask, sy, fy);
        }
        // The inner loop has already moved `out` on to the last column, so the edge pixel needs no
        // offset of its own.
        edge(out, lastColumn, sy);
    }
    uint8_t* out = BottomUpRow(d, d.regionTop + d.regionHeight - 1) +
                   static_cast<int64_t>(d.regionLeft) * kBytes;
    int32_t posX = 0;
    for (int32_t j = 0; j < d.regionWidth - 1; ++j, posX += step.x, out += kBytes) {
        // The last row also goes through `edge`: it has no row below to mix with, so the fraction
        // of posX is dropped.
        edge(out, s.regionLeft + (posX >> kFixedShift), lastRow);
    }
    edge(out, lastColumn, lastRow);
}

// Bilinear value over a bottom-up plane whose sample of column x lies at
// byte x * pitch + offset of its row; neighbours of weight 0 are not read.
int32_t BottomUpBilinear(const ImagePlane& s, int32_t pitch, int32_t offset, int32_t sx, int32_t fx,
                         int32_t sy, int32_t fy) {
    // Takes coordinates in the whole plane, not relative to the region, so callers add regionLeft
    // and regionTop first.
    auto at = [&](int32_t x, int32_t y) -> int32_t {
        return BottomUpRow(s, y)[static_cast<int64_t>(x) * pitch + offset];
    };
    const int32_t a = at(sx, sy);
    // The weights add up to 4096, which the shift divides out: 100 and 200 with fx 1024 give (100
    // * 3072 + 200 * 1024) >> 12 = 125.
    const int32_t top = fx != 0 ? (a * (4096 - fx) + at(sx + 1, sy) * fx) >> kFixedShift : a;
    // Returning here is what keeps row sy + 1 unread at weight 0; that row may lie outside the
    // plane when sy is the last one.
    if (fy == 0) {
        return top;
    }
    const int32_t c = at(sx, sy + 1);
    const int32_t bottom = fx != 0 ? (c * (4096 - fx) + at(sx + 1, sy + 1) * fx) >> kFixedShift : c;
    // Mixes the two row results the same way: top 125 and bottom 25 with fy 2048 give 75. Each
    // stage truncates, so the order of across first and then down is part of the exact result.
    return ((4096 - fy) * top + fy * bottom) >> kFixedShift;
}

// Rows of a bottom-up bilinear member on the row kernels: every region row
// but the last gets `columns` = regionWidth - 1 bilinear columns and then the
// edge pixel; `row(i, out)` hands each finished row to the caller.
template <class RowDone>
void BottomUpBilinearRows(const ScaleRowKernels& kernels, const ImagePlane& s, const ImagePlane& d,
                          SampleKind kind, RowDone rowDone) {
    const Steps step = StepsFor(s, d);
    // The initialiser is positional, so its order must follow the fields of BilinearPass. The
    // column count leaves out the edge pixel, which the callers write. The last value is true for
    // pixels when the vertical step is two source rows or more: sy then rises by at least 2 per
    // row, and successive pairs such as (0, 1) and (2, 3) share no source row.
    const BilinearPass pass = {s.data,
                               s.stride,
                               s.height,
                               true,
                               kind,
                               s.regionLeft,
                               s.regionLeft + s.regionWidth - 1,
                               step.x,
                               d.regionWidth - 1,
                               kind == SampleKind::kPixels && step.y >= 2 * kFixedOne};
    FilteredRows rows(kernels, pass);
    for (int32_t i = 0; i < d.regionHeight - 1; ++i) {
        const int32_t posY = i * step.y;
        const int32_t sy = s.regionTop + (posY >> kFixedShift);
        // The caller gets the row index, the upper source row and a function that produces `count`
        // columns starting at `first`. It can therefore take the row whole or in chunks. The
        // function captures this iteration's locals by reference, so it must be used before
        // rowDone returns.
        rowDone(i, sy, [&](int32_t first, int32_t count, uint8_t* out) {
            BilinearRow(rows, kernels, pass, first, count, sy, sy + 1, posY & kFixedMask, out);
        });
    }
}

// The last region row of a bottom-up member: source region's last row at
// or left of each position, ending on its bottom-right pixel.
template <int kBytes>
void BottomUpLastRow(const ImagePlane& s, const ImagePlane& d, int32_t stepX) {
    uint8_t* out = BottomUpRow(d, d.regionTop + d.regionHeight - 1) +
                   static_cast<int64_t>(d.regionLeft) * kBytes;
    // Points at column 0 of the plane, not of the region, which is why regionLeft is added to each
    // index below.
    const uint8_t* src = BottomUpRow(s, s.regionTop + s.regionHeight - 1);
    int32_t posX = 0;
    for (int32_t j = 0; j < d.regionWidth - 1; ++j, posX += stepX, out += kBytes) {
        // The fraction is dropped instead of rounded: a position of 2.75 copies region column 2.
        std::memcpy(out, src + static_cast<int64_t>(s.regionLeft + (posX >> kFixedShift)) * kBytes,
                    kBytes);
    }
    std::memcpy(out, src + static_cast<int64_t>(s.regionLeft + s.regionWidth - 1) * kBytes, kBytes);
}

// x and y are plane coordinates with y counted from the bottom of memory, the same convention as
// BottomUpRow.
template <int kBytes>
void CopyPixel(const ImagePlane& s, int32_t x, int32_t y, uint8_t* out) {
    std::memcpy(out, BottomUpRow(s, y) + static_cast<int64_t>(x) * kBytes, kBytes);
}

// Returns 0 before writing anything if the planes are unusable. Otherwise the kernels make all
// columns but the last of all rows but the last, and single source pixels fill the right column
// and the final row. kBytes is 4 for pixels and 1 for a plane, and it also selects the sample
// kind.
template <int kBytes>
int32_t ScaleBottomUpWith(const ScaleRowKernels& kernels, const ImagePlane* source,
                          const ImagePlane* destination) {
    if (!UsableForSteps(source, destination)) {
        return 0;
    }
    const ImagePlane& s = *source;
    const ImagePlane& d = *destination;
    const SampleKind kind = kBytes == 4 ? SampleKind::kPixels : SampleKind::kPlane;
    const int32_t lastColumn = s.regionLeft + s.regionWidth - 1;
    BottomUpBilinearRows(kernels, s, d, kind, [&](int32_t i, int32_t sy, auto bilinear) {
        uint8_t* out =
            BottomUpRow(d, d.regionTop + i) + static_cast<int64_t>(d.regionLeft) * kBytes;
        bilinear(0, d.regionWidth - 1, out);
        // The right column copies the upper source row sy with no vertical mixing, so it is not
        // bilinear even where the fraction of posY is not 0.
        CopyPixel<kBytes>(s, lastColumn, sy,
                          out + static_cast<int64_t>(d.regionWidth - 1) * kBytes);
    });
    // BottomUpBilinearRows stops one row short, so this call is needed to complete the
    // destination.
    BottomUpLastRow<kBytes>(s, d, StepsFor(s, d).x);
    return 1;
}

}  // namespace

// Takes the kernel table from the caller; ScalePixelsBilinearBottomUp is the same operation with
// the table from BestScaleRowKernels.
int32_t ScalePixelsBilinearBottomUpWith(const ScaleRowKernels& kernels, const ImagePlane* source,
                                        const ImagePlane* destination) {
    return ScaleBottomUpWith<4>(kernels, source, destination);
}

int32_t ScalePlaneBilinearBottomUpWith(const ScaleRowKernels& kernels, const ImagePlane* source,
                                       const ImagePlane* destination) {
    return ScaleBottomUpWith<1>(kernels, source, destination);
}

// Works on the destination in place: its pixels are both the backdrop and the result, so running
// it twice composites twice.
int32_t BlendPixelsBilinearBottomUpWith(const ScaleRowKernels& kernels, const ImagePlane* source,
                                        const ImagePlane* destination) {
    if (!UsableForSteps(source, destination)) {
        return 0;
    }
    const ImagePlane& s = *source;
    const ImagePlane& d = *destination;
    const int32_t lastColumn = s.regionLeft + s.regionWidth - 1;
    // The source row as ScalePixelsBilinearBottomUp would make it (its byte 3
    // is the alpha of pixel (sx, sy)), composited over the destination one
    // chunk at a time.
    constexpr int32_t kChunk = kRowBufferBytes / 4;
    // One pixel longer than a chunk, because the edge pixel is appended to the final chunk. If
    // `columns` equals kChunk, the only round holds kChunk + 1 pixels.
    alignas(32) uint8_t scaled[(kChunk + 1) * 4];
    const int32_t columns = d.regionWidth - 1;
    BottomUpBilinearRows(
        kernels, s, d, SampleKind::kPixels, [&](int32_t i, int32_t sy, auto bilinear) {
            uint8_t* out = BottomUpRow(d, d.regionTop + i) + static_cast<int64_t>(d.regionLeft) * 4;
            for (int32_t first = 0; first < columns; first += kChunk) {
                const int32_t count = std::min(kChunk, columns - first);
                bilinear(first, count, scaled);
                int32_t pixels = count;
                // Only the chunk that reaches the end of the bilinear columns takes the edge
                // pixel, so it is composited once per row along with its neighbours.
                if (first + count == columns) {
                    CopyPixel<4>(s, lastColumn, sy, scaled + 4 * count);
                    ++pixels;
                }
                // Offset by `first` and not by pixels already written; the two agree because only
                // the final chunk has the extra pixel.
                CompositeAny(kernels, scaled, pixels, out + static_cast<int64_t>(first) * 4);
            }
        });
    // The last row composites single source pixels.
    const CompositeFn composite = kernels.composite.c;
    uint8_t* out =
        BottomUpRow(d, d.regionTop + d.regionHeight - 1) + static_cast<int64_t>(d.regionLeft) * 4;
    const uint8_t* src = BottomUpRow(s, s.regionTop + s.regionHeight - 1);
    const int32_t stepX = StepsFor(s, d).x;
    int32_t posX = 0;
    for (int32_t j = 0; j < d.regionWidth - 1; ++j, posX += stepX, out += 4) {
        composite(src + static_cast<int64_t>(s.regionLeft + (posX >> kFixedShift)) * 4, 1, out);
    }
    // Finishes on the source region's last column, as the edge pixel does in the rows above.
    composite(src + static_cast<int64_t>(lastColumn) * 4, 1, out);
    return 1;
}

int32_t ScalePixelsBilinearBottomUp(const ImagePlane* source, const ImagePlane* destination) {
    return ScalePixelsBilinearBottomUpWith(BestScaleRowKernels(), source, destination);
}

int32_t ScalePlaneBilinearBottomUp(const ImagePlane* source, const ImagePlane* destination) {
    return ScalePlaneBilinearBottomUpWith(BestScaleRowKernels(), source, destination);
}

int32_t BlendPixelsBilinearBottomUp(const ImagePlane* source, const ImagePlane* destination) {
    return BlendPixelsBilinearBottomUpWith(BestScaleRowKernels(), source, destination);
}

// Ignores both fractions, so each position takes the pixel at or before it, not the closest one:
// 2.75 reads column 2.
int32_t ScalePixelsNearestBottomUp(const ImagePlane* source, const ImagePlane* destination) {
    if (!UsableForSteps(source, destination)) {
        return 0;
    }
    const ImagePlane& s = *source;
    BottomUpFrame<4>(
        s, *destination,
        [&](uint8_t* out, int32_t sx, int32_t, int32_t sy, int32_t) {
            CopyPixel<4>(s, sx, sy, out);
        },
        [&](uint8_t* out, int32_t x, int32_t y) { CopyPixel<4>(s, x, y, out); });
    return 1;
}

namespace {

// A mask byte m sets the alpha: 0 clears the whole pixel first.
void ApplyMaskAlpha(uint8_t* pixel, int32_t m) {
    if (m == 0) {
        std::memset(pixel, 0, 4);
    }
    pixel[3] = static_cast<uint8_t>(m);
}

// Scales the alpha already in the pixel, truncating: alpha 200 with mask 128 becomes 25600 / 255 =
// 100. A mask of 0 clears the colour bytes too, not just the alpha.
void MultiplyMaskAlpha(uint8_t* pixel, int32_t m) {
    if (m == 0) {
        std::memset(pixel, 0, 4);
    }
    pixel[3] = static_cast<uint8_t>(pixel[3] * m / 255);
}

}  // namespace

// The source is the mask, read as one byte per column at the truncated position. The destination's
// colour bytes survive except where the mask is 0, and its old alpha is replaced.
int32_t SetAlphaFromMask(const ImagePlane* source, const ImagePlane* destination) {
    if (!UsableForSteps(source, destination)) {
        return 0;
    }
    const ImagePlane& s = *source;
    auto mask = [&](int32_t x, int32_t y) { return BottomUpRow(s, y)[x]; };
    BottomUpFrame<4>(
        s, *destination,
        [&](uint8_t* out, int32_t sx, int32_t, int32_t sy, int32_t) {
            ApplyMaskAlpha(out, mask(sx, sy));
        },
        [&](uint8_t* out, int32_t x, int32_t y) { ApplyMaskAlpha(out, mask(x, y)); });
    return 1;
}

int32_t MultiplyAlphaByMask(const ImagePlane* source, const ImagePlane* destination) {
    // The mask byte of column x lies at x + bitsPerPixel / 8 - 1; below 8
    // bits that would be before the row, so such masks are refused.
    if (!UsableForSteps(source, destination) || source->bitsPerPixel < 8) {
        return 0;
    }
    const ImagePlane& s = *source;
    // An 8-bit mask gives offset 0, so the mask byte is then simply the one at column x.
    const int32_t offset = s.bitsPerPixel / 8 - 1;
    BottomUpFrame<4>(
        s, *destination,
        [&](uint8_t* out, int32_t sx, int32_t fx, int32_t sy, int32_t fy) {
            // The mask is interpolated before it is applied, so enlarging it gives soft edges. A
            // pixel is cleared only when the interpolated value truncates to 0.
            MultiplyMaskAlpha(out, BottomUpBilinear(s, 1, offset, sx, fx, sy, fy));
        },
        [&](uint8_t* out, int32_t x, int32_t y) {
            MultiplyMaskAlpha(out, BottomUpRow(s, y)[static_cast<int64_t>(x) + offset]);
        });
    return 1;
}

// Rows are counted from the start of memory here, not from the bottom. The last row and column
// come from the step like the others, with no pinned edge. Only the region's rows are padded; rows
// above and below it are left alone.
int32_t ScalePlaneNearestFill(const ImagePlane* source, const ImagePlane* destination) {
    if (!UsableForSteps(source, destination)) {
        return 0;
    }
    const ImagePlane& s = *source;
    const ImagePlane& d = *destination;
    const Steps step = StepsFor(s, d);
    // The clamp to 0 comes before the conversion, since a negative value turned into size_t would
    // make memset run over a huge length.
    const size_t left = static_cast<size_t>(std::max(d.regionLeft, 0));
    const int32_t rightStart = d.regionLeft + d.regionWidth;
    // The padding reaches to the stride, not to the image width. With stride 100, regionLeft 10
    // and width 60, it covers bytes 0 to 9 and 70 to 99.
    const size_t right = static_cast<size_t>(std::max(d.stride - rightStart, 0));
    for (int32_t i = 0; i < d.regionHeight; ++i) {
        uint8_t* out = RowAt(d.data, d.stride, d.regionTop + i);
        const int32_t posY = i * step.y;
        const uint8_t* src =
            RowAt(s.data, s.stride, s.regionTop + (posY >> kFixedShift)) + s.regionLeft;
        std::memset(out, 16, left);
        int32_t posX = 0;
        for (int32_t j = 0; j < d.regionWidth; ++j, posX += step.x) {
            out[d.regionLeft + j] = src[posX >> kFixedShift];
        }
        // Done after the samples are written, but the ranges do not meet: the samples end just
        // before rightStart.
        std::memset(out + rightStart, 16, right);
    }
    return 1;
}

// Both regions are given in full-resolution units, while the data and strides are those of the
// chroma planes. Positions are computed at full resolution and halved only when a chroma sample is
// addressed.
int32_t ScaleChromaHalfNearest(const ImagePlane* source, const ImagePlane* destination) {
    if (!UsableForSteps(source, destination)) {
        return 0;
    }
    const ImagePlane& s = *source;
    const ImagePlane& d = *destination;
    const Steps step = StepsFor(s, d);
    // Rounded up so that an odd extent keeps its last chroma sample: a region 5 wide has 3 chroma
    // columns.
    const int32_t columns = (d.regionWidth + 1) / 2;
    const int32_t chromaRows = (d.regionHeight + 1) / 2;
    // A chroma column stands for every second full-resolution column; with a
    // single column the step is never used (and 2 * stepX might not fit).
    const int32_t chromaStep = columns > 1 ? 2 * step.x : 0;
    const int32_t firstColumn = d.regionLeft / 2;
    const int32_t firstRow = d.regionTop / 2;
    for (int32_t k = 0; k < chromaRows - 1; ++k) {
        uint8_t* out = RowAt(d.data, d.stride, firstRow + k) + firstColumn;
        // Chroma row k stands for full-resolution row 2k. With k 3, a step of 6144 and regionTop
        // 0, sy is 36864 >> 12 = 9, and chroma row 4 is read.
        const int32_t sy = s.regionTop + ((2 * k * step.y) >> kFixedShift);
        const uint8_t* src = RowAt(s.data, s.stride, sy / 2);
        int32_t posX = 0;
        for (int32_t m = 0; m < columns; ++m, posX += chromaStep) {
            // regionLeft is added before halving, because an odd start changes the result: left 3
            // plus offset 1 reads sample 2, whereas halving each part first would read sample 1.
            out[m] = src[(s.regionLeft + (posX >> kFixedShift)) / 2];
        }
    }
    // The final chroma row and column are taken from the source region's last row and column,
    // halved, and not from the step.
    uint8_t* out = RowAt(d.data, d.stride, firstRow + chromaRows - 1) + firstColumn;
    const uint8_t* src = RowAt(s.data, s.stride, (s.regionTop + s.regionHeight - 1) / 2);
    int32_t posX = 0;
    for (int32_t m = 0; m < columns - 1; ++m, posX += chromaStep) {
        out[m] = src[(s.regionLeft + (posX >> kFixedShift)) / 2];
    }
    out[columns - 1] = src[(s.regionLeft + s.regionWidth - 1) / 2];
    return 1;
}

// Averages four samples per pixel: the one at the position and those one step right, one step down
// and both. When shrinking strongly, the source samples between these four do not contribute.
int32_t ScalePlaneBox(const ImagePlane* source, const ImagePlane* destination) {
    if (!UsableForSteps(source, destination)) {
        return 0;
    }
    const ImagePlane& s = *source;
    const ImagePlane& d = *destination;
    const Steps step = StepsFor(s, d);
    const int32_t lastColumn = s.regionLeft + s.regionWidth - 1;
    for (int32_t i = 0; i < d.regionHeight - 1; ++i) {
        uint8_t* out = RowAt(d.data, d.stride, d.regionTop + i) + d.regionLeft;
        const int32_t posY = i * step.y;
        // One step further down is still inside the region: posY + stepY is
        // at most (regionHeight - 1) * 4096 for every row but the last.
        const uint8_t* row1 = RowAt(s.data, s.stride, s.regionTop + (posY >> kFixedShift));
        const uint8_t* row2 =
            RowAt(s.data, s.stride, s.regionTop + ((posY + step.y) >> kFixedShift));
        int32_t posX = 0;
        for (int32_t j = 0; j < d.regionWidth; ++j, posX += step.x) {
            const int32_t sx1 = s.regionLeft + (posX >> kFixedShift);
            // One step right of the region's last column can lie up to a step
            // past the source region, and past the plane. The region's last
            // column stands in wherever it would, so nothing outside the
            // region is read; elsewhere the sample is the one described.
            const int64_t next = static_cast<int64_t>(posX) + step.x;
            // For a region of 100 columns from 0, a position of 99 with a step of 2 would read
            // column 101; the minimum makes it 99, so that sample counts twice in the average.
            const int32_t sx2 = static_cast<int32_t>(
                std::min<int64_t>(s.regionLeft + (next >> kFixedShift), lastColumn));
            // The sum is at most 1020 and is held in an int; the division truncates, so 10, 11, 12
            // and 14 give 47 / 4 = 11.
            out[j] = static_cast<uint8_t>((row1[sx1] + row1[sx2] + row2[sx1] + row2[sx2]) / 4);
        }
    }
    // There is no row one step below the last one, so it copies single samples instead of
    // averaging.
    uint8_t* out = RowAt(d.data, d.stride, d.regionTop + d.regionHeight - 1) + d.regionLeft;
    const uint8_t* src = RowAt(s.data, s.stride, s.regionTop + s.regionHeight - 1);
    int32_t posX = 0;
    for (int32_t j = 0; j < d.regionWidth - 1; ++j, posX += step.x) {
        out[j] = src[s.regionLeft + (posX >> kFixedShift)];
    }
    out[d.regionWidth - 1] = src[lastColumn];
    return 1;
}

namespace {

// Centred nearest sample of each destination index: the accumulator starts
// at half the destination extent and grows by the source extent; the last
// entry is the region's last sample. Enlarging more than fourfold, the
// rounding would put the entries just before the last one past the region
// (and past the plane), so every entry is held to the region's last sample.
void CentredTable(int32_t sourceStart, int32_t sourceExtent, int32_t destinationExtent,
                  int32_t* table) {
    const int32_t last = sourceExtent - 1;
    // Enlarging 4 samples to 8 starts at 4 and adds 4 each time, giving 0, 1, 1, 2, 2, 3, 3 and
    // the fixed last entry 3. The 64-bit type is needed because the value grows towards the
    // product of both extents.
    int64_t accumulator = destinationExtent / 2;
    for (int32_t i = 0; i < destinationExtent - 1; ++i, accumulator += sourceExtent) {
        // Enlarging 2 samples to 10, entry 8 has accumulator 5 + 8 * 2 = 21, which divides to 2;
        // the minimum holds it to sample 1.
        table[i] = sourceStart +
                   static_cast<int32_t>(std::min<int64_t>(accumulator / destinationExtent, last));
    }
    table[destinationExtent - 1] = sourceStart + sourceExtent - 1;
}

}  // namespace

// Uses no step, so a destination one pixel wide or high is accepted. Rows are counted from the
// start of memory on both planes.
int32_t ScalePlaneNearestCentred(const ImagePlane* source, const ImagePlane* destination) {
    if (!UsablePlanes(source, destination) || destination->regionWidth < 1 ||
        destination->regionHeight < 1) {
        return 0;
    }
    const ImagePlane& s = *source;
    const ImagePlane& d = *destination;
    // The nothrow form turns a failed allocation into a return of 0, and both tables are obtained
    // before the destination is touched.
    std::unique_ptr<int32_t[]> columns(new (std::nothrow)
                                           int32_t[static_cast<size_t>(d.regionWidth)]);
    std::unique_ptr<int32_t[]> rows(new (std::nothrow)
                                        int32_t[static_cast<size_t>(d.regionHeight)]);
    if (!columns || !rows) {
        return 0;
    }
    CentredTable(s.regionLeft, s.regionWidth, d.regionWidth, columns.get());
    CentredTable(s.regionTop, s.regionHeight, d.regionHeight, rows.get());
    for (int32_t i = 0; i < d.regionHeight; ++i) {
        uint8_t* out = RowAt(d.data, d.stride, d.regionTop + i) + d.regionLeft;
        // The tables already include the region's start, so `src` must stay at the beginning of
        // the row; adding regionLeft here would count it twice.
        const uint8_t* src = RowAt(s.data, s.stride, rows[i]);
        for (int32_t j = 0; j < d.regionWidth; ++j) {
            out[j] = src[columns[j]];
        }
    }
    return 1;
}

// Multiples of 180, negative ones included, give 1 without looking at the plane, so a null plane
// matters only for other angles. Those all get the shorter side over the longer, whatever the
// angle: 1920 by 1080 gives 0.5625 for 90 and for 45 degrees.
double RotationFitRatio(const ImagePlane* plane, int32_t degrees) {
    if (degrees % 180 == 0) {
        return 1.0;
    }
    if (plane == nullptr) {
        return 0.0;
    }
    const double width = plane->regionWidth;
    const double height = plane->regionHeight;
    return std::min(width, height) / std::max(width, height);
}

// Modes 0 and 2 are the same here. An unknown mode returns 0, the same value as unusable planes,
// so a caller cannot tell the two apart.
int32_t ScalePixels(const ImagePlane* source, const ImagePlane* destination, int32_t mode) {
    switch (mode) {
        case 0:
        case 2:
            return ScalePixelsBilinearBottomUp(source, destination);
        case 1:
            return ScalePixelsNearestBottomUp(source, destination);
        case 3:
            return ScalePlaneFill(source, destination);
        default:
            return 0;
    }
}

// Unlike ScalePixels, mode 3 is refused. The bilinear modes count region rows from the end of
// memory and mode 1 counts them from the start, so regionTop selects different memory rows
// depending on the mode.
int32_t ScalePlane(const ImagePlane* source, const ImagePlane* destination, int32_t mode) {
    switch (mode) {
        case 0:
        case 2:
            return ScalePlaneBilinearBottomUp(source, destination);
        case 1:
            return ScalePlaneNearestCentred(source, destination);
        default:
            return 0;
    }
}

// Modes 0, 2 and 3 all lead to ScalePlaneFill; only mode 1 samples without it.
int32_t ScalePlaneWithFill(const ImagePlane* source, const ImagePlane* destination, int32_t mode) {
    switch (mode) {
        case 0:
        case 2:
        case 3:
            return ScalePlaneFill(source, destination);
        case 1:
            return ScalePlaneNearestFill(source, destination);
        default:
            return 0;
    }
}

int32_t ScaleChroma(const ImagePlane* source, const ImagePlane* destination) {
    return ScaleChromaHalf(source, destination);
}

int32_t BlendPixels(const ImagePlane* source, const ImagePlane* destination) {
    return BlendPixelsBilinearBottomUp(source, destination);
}

// The source is the mask and the destination holds the pixels whose alpha is changed.
int32_t MultiplyAlpha(const ImagePlane* source, const ImagePlane* destination) {
    return MultiplyAlphaByMask(source, destination);
}

// Scales four planes that share one pair of region descriptions, each with its own data pointer
// and stride.
int32_t ScaleFrameFourPlanes(const ImagePlane* source, uint8_t* sourcePlane0, uint8_t* sourcePlane1,
                             uint8_t* sourcePlane2, uint8_t* sourcePlane3, int32_t sourceStride0,
                             int32_t sourceStride1, int32_t sourceStride2, int32_t sourceStride3,
                             const ImagePlane* destination, uint8_t* destinationPlane0,
                             uint8_t* destinationPlane1, uint8_t* destinationPlane2,
                             uint8_t* destinationPlane3, int32_t destinationStride0,
                             int32_t destinationStride1, int32_t destinationStride2,
                             int32_t destinationStride3, int32_t mode) {
    if (source == nullptr || destination == nullptr || destination->regionWidth < 2 ||
        destination->regionHeight < 2) {
        return 0;
    }
    // An unknown mode returns 1 with nothing written, in contrast to the single-plane functions,
    // which return 0.
    if (mode < 0 || mode > 3) {
        return 1;
    }
    uint8_t* const sourcePlanes[4] = {sourcePlane0, sourcePlane1, sourcePlane2, sourcePlane3};
    const int32_t sourceStrides[4] = {sourceStride0, sourceStride1, sourceStride2, sourceStride3};
    uint8_t* const destinationPlanes[4] = {destinationPlane0, destinationPlane1, destinationPlane2,
                                           destinationPlane3};
    const int32_t destinationStrides[4] = {destinationStride0, destinationStride1,
                                           destinationStride2, destinationStride3};
    // The order matters only if destination planes overlap, padding included: plane 2 is written
    // last and would win.
    for (int plane : {0, 1, 3, 2}) {
        // Works on copies, so the caller's descriptions stay unchanged; the regions and heights
        // are the same for all four planes.
        ImagePlane s = *source;
        ImagePlane d = *destination;
        s.data = sourcePlanes[plane];
        s.stride = sourceStrides[plane];
        d.data = destinationPlanes[plane];
        d.stride = destinationStrides[plane];
        // The result is not looked at: a plane that is refused is skipped and the rest still run,
        // so a return of 1 does not prove that each plane was written.
        ScalePlaneWithFill(&s, &d, mode);
    }
    return 1;
}
