/*
 * Scales planes and 4:2:0 frames one output sample at a time, in the same 12-bit fixed point as
 * imaging/plane_scaler.cpp but without row buffers or kernels, so the arithmetic can be read
 * directly. The frame function hands each plane to the plane or chroma scaler. These turn a
 * destination index into a whole source position and a fraction, then blend up to four neighbours.
 * The last destination row is handled apart and copies samples without blending. Nothing is kept
 * between calls.
 */
#include "imaging/reference/plane_scaler_reference.h"

#include "imaging/scale_geometry.h"

namespace reference {

namespace {

// The row offset is computed in 64 bits, since y * stride may not fit 32 for a large plane.
// Coordinates are not checked here, so callers must stay inside the plane.
uint8_t Sample(const uint8_t* data, int32_t stride, int32_t x, int32_t y) {
    return data[static_cast<int64_t>(y) * stride + x];
}

// Chroma plane read at full resolution: V(x, y) = C(x / 2, y / 2).
uint8_t ChromaAsFull(const uint8_t* data, int32_t stride, int32_t x, int32_t y) {
    return Sample(data, stride, x / 2, y / 2);
}

// Neighbours are taken at full resolution, so an even sx reads one chroma sample twice and the
// blend returns it unchanged: sx = 2 gives samples 1 and 1, while sx = 3 gives 1 and 2.
int32_t ChromaBilinear(const uint8_t* data, int32_t stride, int32_t sx, int32_t fx, int32_t sy,
                       int32_t fy) {
    const int32_t a = ChromaAsFull(data, stride, sx, sy);
    const int32_t b = fx != 0 ? ChromaAsFull(data, stride, sx + 1, sy) : 0;
    const int32_t top = (a * (4096 - fx) + b * fx) / 4096;
    int32_t bottom = 0;
    if (fy != 0) {
        const int32_t c = ChromaAsFull(data, stride, sx, sy + 1);
        const int32_t d = fx != 0 ? ChromaAsFull(data, stride, sx + 1, sy + 1) : 0;
        bottom = (c * (4096 - fx) + d * fx) / 4096;
    }
    return ((4096 - fy) * top + fy * bottom) / 4096;
}

}  // namespace

// Truncates after each direction, and the order matters. Samples 10, 11 above 11, 12 with both
// fractions 2048 give top 10 and bottom 11, then 21 / 2 cut to 10, where a single division of the
// full sum would give 11.
int32_t BilinearValue(const uint8_t* data, int32_t stride, int32_t sx, int32_t fx, int32_t sy,
                      int32_t fy) {
    const int32_t a = Sample(data, stride, sx, sy);
    // A neighbour is read only when its weight is not 0, so a position exactly on the last column
    // or row never reaches past it.
    const int32_t b = fx != 0 ? Sample(data, stride, sx + 1, sy) : 0;
    const int32_t top = (a * (4096 - fx) + b * fx) / 4096;
    int32_t bottom = 0;
    if (fy != 0) {
        const int32_t c = Sample(data, stride, sx, sy + 1);
        const int32_t d = fx != 0 ? Sample(data, stride, sx + 1, sy + 1) : 0;
        bottom = (c * (4096 - fx) + d * fx) / 4096;
    }
    return ((4096 - fy) * top + fy * bottom) / 4096;
}

int32_t ScalePlaneFill(const ImagePlane* source, const ImagePlane* destination) {
    // Has to come before the steps, whose divisions need a destination width and height other than
    // 1.
    if (!UsableForSteps(source, destination)) {
        return 0;
    }
    const ImagePlane& s = *source;
    const ImagePlane& d = *destination;
    // Maps the first and last destination columns onto the first and last source columns: 3
    // columns onto 5 give 8192 / 4 = 2048, half a pixel per column.
    const int32_t stepX = (s.regionWidth * 4096 - 4096) / (d.regionWidth - 1);
    const int32_t stepY = (s.regionHeight * 4096 - 4096) / (d.regionHeight - 1);

    int64_t posY = 0;  // 64 bits: one step past the last row may not fit 32
    for (int32_t i = 0; i <= d.regionHeight - 2; ++i) {
        uint8_t* row = d.data + static_cast<int64_t>(d.regionTop + i) * d.stride;
        const int32_t sy = s.regionTop + static_cast<int32_t>(posY / 4096);
        const int32_t fy = static_cast<int32_t>(posY % 4096);
        for (int32_t x = 0; x < d.regionLeft; ++x) {
            row[x] = 16;
        }
        int64_t posX = 0;
        for (int32_t j = 0; j < d.regionWidth; ++j) {
            const int32_t sx = s.regionLeft + static_cast<int32_t>(posX / 4096);
            const int32_t fx = static_cast<int32_t>(posX % 4096);
            row[d.regionLeft + j] =
                static_cast<uint8_t>(BilinearValue(s.data, s.stride, sx, fx, sy, fy));
            // Advances once more after the last column, hence the 64-bit position, as with posY.
            posX += stepX;
        }
        for (int32_t x = d.regionLeft + d.regionWidth; x < d.stride; ++x) {
            row[x] = 16;
        }
        posY += stepY;
    }

    uint8_t* row = d.data + static_cast<int64_t>(d.regionTop + d.regionHeight - 1) * d.stride;
    const int32_t sy = s.regionTop + s.regionHeight - 1;
    for (int32_t x = 0; x < d.regionLeft; ++x) {
        row[x] = 16;
    }
    for (int32_t j = 0; j <= d.regionWidth - 2; ++j) {
        // Takes the sample at or left of the position, so 1.5 reads column 1. Here j * stepX stays
        // below the step's own numerator and fits 32 bits whenever that does.
        row[d.regionLeft + j] = Sample(s.data, s.stride, s.regionLeft + (j * stepX) / 4096, sy);
    }
    row[d.regionLeft + d.regionWidth - 1] =
        Sample(s.data, s.stride, s.regionLeft + s.regionWidth - 1, sy);
    for (int32_t x = d.regionLeft + d.regionWidth; x < d.stride; ++x) {
        row[x] = 16;
    }
    return 1;
}

int32_t ScaleChromaHalf(const ImagePlane* source, const ImagePlane* destination) {
    if (!UsableForSteps(source, destination)) {
        return 0;
    }
    const ImagePlane& s = *source;
    const ImagePlane& d = *destination;
    const int32_t stepX = (s.regionWidth * 4096 - 4096) / (d.regionWidth - 1);
    const int32_t stepY = (s.regionHeight * 4096 - 4096) / (d.regionHeight - 1);
    const int32_t columns = (d.regionWidth + 1) / 2;
    const int32_t rows = (d.regionHeight + 1) / 2;

    for (int32_t k = 0; k <= rows - 2; ++k) {
        const int32_t y = d.regionTop + 2 * k;
        // Chroma row k stands for full-resolution row 2 * k of the region, so it moves two steps
        // at a time.
        const int32_t posY = 2 * k * stepY;
        const int32_t sy = s.regionTop + posY / 4096;
        const int32_t fy = posY % 4096;
        for (int32_t m = 0; m < columns; ++m) {
            const int32_t x = d.regionLeft + 2 * m;
            const int32_t posX = 2 * m * stepX;
            const int32_t sx = s.regionLeft + posX / 4096;
            const int32_t fx = posX % 4096;
            // Halving the full-resolution coordinate gives the chroma index even for an odd region
            // start: regionTop 5 with k = 1 gives y = 7 and row 3, the one after 5 / 2 = 2.
            d.data[static_cast<int64_t>(y / 2) * d.stride + x / 2] =
                static_cast<uint8_t>(ChromaBilinear(s.data, s.stride, sx, fx, sy, fy));
        }
    }

    const int32_t k = rows - 1;
    const int32_t y = d.regionTop + 2 * k;
    // The last chroma row reads the source region's last row whatever its own position, so the
    // bottom edge is kept for even heights as well.
    const int32_t q = (s.regionTop + s.regionHeight - 1) / 2;
    for (int32_t m = 0; m <= columns - 2; ++m) {
        const int32_t x = d.regionLeft + 2 * m;
        const int32_t sx = s.regionLeft + (2 * m * stepX) / 4096;
        d.data[static_cast<int64_t>(y / 2) * d.stride + x / 2] =
            Sample(s.data, s.stride, sx / 2, q);
    }
    const int32_t x = d.regionLeft + 2 * (columns - 1);
    d.data[static_cast<int64_t>(y / 2) * d.stride + x / 2] =
        Sample(s.data, s.stride, (s.regionLeft + s.regionWidth - 1) / 2, q);
    return 1;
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
    ImagePlane s = *source;
    ImagePlane d = *destination;
    s.data = sourcePlane0;
    s.stride = sourceStride0;
    d.data = destinationPlane0;
    d.stride = destinationStride0;
    // Finds the function of this namespace. ImagePlane is a global type, so declaring the global
    // ScalePlaneFill in this file as well would make the call ambiguous.
    ScalePlaneFill(&s, &d);
    s.data = sourcePlane2;
    s.stride = sourceStride2;
    d.data = destinationPlane2;
    d.stride = destinationStride2;
    ScaleChromaHalf(&s, &d);
    s.data = sourcePlane1;
    s.stride = sourceStride1;
    d.data = destinationPlane1;
    d.stride = destinationStride1;
    ScaleChromaHalf(&s, &d);
    return 1;
}

}  // namespace reference
