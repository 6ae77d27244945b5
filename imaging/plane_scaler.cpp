// Bilinear plane scaling, made separable (bilinear_rows.h); see
// scale_rows.h for why this equals the weighted sums bit for bit.
#include "imaging/plane_scaler.h"

#include <algorithm>
#include <cstring>

#include "imaging/bilinear_rows.h"
#include "imaging/plane_scaler_internal.h"
#include "imaging/scale_geometry.h"
#include "imaging/scale_rows.h"

namespace {

// Rows before the last go through BilinearRow, which filters source rows into the buffers of rows
// and blends two of them. The last row bypasses those buffers and is picked sample by sample.
int32_t ScalePlaneFillImpl(const ScaleRowKernels& kernels, const ImagePlane& s,
                           const ImagePlane& d) {
    const int32_t stepX = StepFor(s.regionWidth, d.regionWidth);
    const int32_t stepY = StepFor(s.regionHeight, d.regionHeight);
    const BilinearPass pass = {s.data,
                               s.stride,
                               s.height,
                               false,
                               SampleKind::kPlane,
                               s.regionLeft,
                               s.regionLeft + s.regionWidth - 1,
                               stepX,
                               d.regionWidth,
                               false};
    // Refers to pass without copying it and labels its buffers by row number alone, so each call
    // needs its own object for its own source plane, and pass has to outlive it.
    FilteredRows rows(kernels, pass);
    const size_t left = static_cast<size_t>(std::max(d.regionLeft, 0));
    const int32_t rightStart = d.regionLeft + d.regionWidth;
    // Clamped before the cast, since a negative difference turned into size_t would make memset
    // run over a huge range.
    const size_t right = static_cast<size_t>(std::max(d.stride - rightStart, 0));

    for (int32_t i = 0; i < d.regionHeight - 1; ++i) {
        uint8_t* out = RowAt(d.data, d.stride, d.regionTop + i);
        const int32_t posY = i * stepY;
        // Leaving out the last destination row keeps sy + 1 inside the region. With 3 source rows
        // onto 5, stepY is 2048, so i = 3 gives posY 6144: row 1 blended with row 2 at fraction
        // 2048.
        const int32_t sy = s.regionTop + (posY >> kFixedShift);
        std::memset(out, 16, left);
        BilinearRow(rows, kernels, pass, 0, d.regionWidth, sy, sy + 1, posY & kFixedMask,
                    out + d.regionLeft);
        std::memset(out + rightStart, 16, right);
    }

    // The last row repeats the source region's last row, sampling at or left
    // of each position, and ends on its bottom-right sample.
    uint8_t* out = RowAt(d.data, d.stride, d.regionTop + d.regionHeight - 1);
    const uint8_t* src = RowAt(s.data, s.stride, s.regionTop + s.regionHeight - 1);
    std::memset(out, 16, left);
    int32_t posX = 0;
    for (int32_t j = 0; j < d.regionWidth - 1; ++j, posX += stepX) {
        out[d.regionLeft + j] = src[s.regionLeft + (posX >> kFixedShift)];
    }
    // Set apart because a truncated step can stop short of the end. With 5 source columns onto 4
    // the step is 16384 / 3 = 5461, and column 3 would land on 16383, which picks sample 3 instead
    // of sample 4.
    out[d.regionLeft + d.regionWidth - 1] = src[s.regionLeft + s.regionWidth - 1];
    std::memset(out + rightStart, 16, right);
    return 1;
}

// Works out positions in full-resolution pixels, as the geometry is given, and halves them only
// when a chroma row or sample is addressed.
int32_t ScaleChromaHalfImpl(const ScaleRowKernels& kernels, const ImagePlane& s,
                            const ImagePlane& d) {
    const int32_t stepX = StepFor(s.regionWidth, d.regionWidth);
    const int32_t stepY = StepFor(s.regionHeight, d.regionHeight);
    // Rounded up, so an odd region keeps a chroma sample for its last column: a width of 5 gives 3
    // columns.
    const int32_t columns = (d.regionWidth + 1) / 2;
    const int32_t chromaRows = (d.regionHeight + 1) / 2;
    // A chroma column stands for every second full-resolution column. With a
    // single column its step is never used (and 2 * stepX might not fit).
    const int32_t chromaStep = columns > 1 ? 2 * stepX : 0;
    const int32_t lastIndex = (s.regionLeft + s.regionWidth - 1) / 2;
    const BilinearPass pass = {s.data,       s.stride,  s.height,   false,   SampleKind::kChroma,
                               s.regionLeft, lastIndex, chromaStep, columns, false};
    FilteredRows rows(kernels, pass);
    const int32_t firstColumn = d.regionLeft / 2;
    const int32_t firstRow = d.regionTop / 2;

    for (int32_t k = 0; k < chromaRows - 1; ++k) {
        uint8_t* out = RowAt(d.data, d.stride, firstRow + k) + firstColumn;
        const int32_t posY = 2 * k * stepY;
        const int32_t sy = s.regionTop + (posY >> kFixedShift);
        // An even row blends a chroma row with itself: weight 0.
        const int32_t fraction = (sy & 1) != 0 ? (posY & kFixedMask) : 0;
        // With sy = 3 chroma rows 1 and 2 are blended. With sy = 2 both arguments are row 1, and
        // the weight of 0 spares reading it a second time without changing the result.
        BilinearRow(rows, kernels, pass, 0, columns, sy >> 1, (sy + 1) >> 1, fraction, out);
    }

    uint8_t* out = RowAt(d.data, d.stride, firstRow + chromaRows - 1) + firstColumn;
    const uint8_t* src = RowAt(s.data, s.stride, (s.regionTop + s.regionHeight - 1) / 2);
    int32_t posX = 0;
    for (int32_t m = 0; m < columns - 1; ++m, posX += chromaStep) {
        out[m] = src[(s.regionLeft + (posX >> kFixedShift)) >> 1];
    }
    // For an even width this column stands for the last but one pixel, yet it still takes the
    // region's last source sample, so the right edge of the source is kept.
    out[columns - 1] = src[lastIndex];
    return 1;
}

}  // namespace

// Takes the kernels from the caller, so one kernel set can be used for several planes or picked on
// purpose. The geometry is checked before the steps are computed.
int32_t ScalePlaneFillWith(const ScaleRowKernels& kernels, const ImagePlane* source,
                           const ImagePlane* destination) {
    if (!UsableForSteps(source, destination)) {
        return 0;
    }
    return ScalePlaneFillImpl(kernels, *source, *destination);
}

int32_t ScaleChromaHalfWith(const ScaleRowKernels& kernels, const ImagePlane* source,
                            const ImagePlane* destination) {
    if (!UsableForSteps(source, destination)) {
        return 0;
    }
    return ScaleChromaHalfImpl(kernels, *source, *destination);
}

int32_t ScalePlaneFill(const ImagePlane* source, const ImagePlane* destination) {
    return ScalePlaneFillWith(BestScaleRowKernels(), source, destination);
}

int32_t ScaleChromaHalf(const ImagePlane* source, const ImagePlane* destination) {
    return ScaleChromaHalfWith(BestScaleRowKernels(), source, destination);
}

int32_t ScaleFrame420(const ImagePlane* source, uint8_t* sourcePlane0, uint8_t* sourcePlane1,
                      uint8_t* sourcePlane2, int32_t sourceStride0, int32_t sourceStride1,
                      int32_t sourceStride2, const ImagePlane* destination,
                      uint8_t* destinationPlane0, uint8_t* destinationPlane1,
                      uint8_t* destinationPlane2, int32_t destinationStride0,
                      int32_t destinationStride1, int32_t destinationStride2) {
    if (source == nullptr || destination == nullptr || destination->regionHeight < 2 ||
        destination->regionWidth < 2) {
        return 0;
    }
    // Looked up once for the frame, so its three planes are scaled by the same kernels even if the
    // CPU mask changes meanwhile.
    const ScaleRowKernels& kernels = BestScaleRowKernels();
    ImagePlane s = *source;
    ImagePlane d = *destination;
    s.data = sourcePlane0;
    s.stride = sourceStride0;
    d.data = destinationPlane0;
    d.stride = destinationStride0;
    // The result is ignored on purpose: a refused plane does not keep the others from being
    // scaled. Only data and stride change between the calls, because the chroma scaler expects
    // full-resolution geometry too.
    ScalePlaneFillWith(kernels, &s, &d);
    s.data = sourcePlane2;
    s.stride = sourceStride2;
    d.data = destinationPlane2;
    d.stride = destinationStride2;
    ScaleChromaHalfWith(kernels, &s, &d);
    s.data = sourcePlane1;
    s.stride = sourceStride1;
    d.data = destinationPlane1;
    d.stride = destinationStride1;
    ScaleChromaHalfWith(kernels, &s, &d);
    return 1;
}
