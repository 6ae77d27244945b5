// What every fixed-point scaler shares: the refusals and the steps.
//
// Fixed point: a position counts 1/4096 pixel in a signed 32-bit integer;
// position >> 12 is the whole pixel and position & 4095 the fraction. Steps
// are (source extent - 1) * 4096 / (destination extent - 1), truncated, so
// the first destination column and row sample the source region's first
// ones and the last ones land on (or just before) its last ones.
#ifndef RYLSCENE_IMAGING_SCALE_GEOMETRY_H
#define RYLSCENE_IMAGING_SCALE_GEOMETRY_H

#include <stdint.h>

#include "imaging/image_plane.h"

inline constexpr int32_t kFixedShift = 12;
inline constexpr int32_t kFixedOne = 1 << kFixedShift;
inline constexpr int32_t kFixedMask = kFixedOne - 1;

// Extent * 4096 must fit in 32 bits.
inline constexpr int32_t kMaxSourceExtent = 524287;

// Null descriptions or data are refused. So is a source region smaller than
// 1 x 1 or too large for 32-bit positions: its steps would be negative or
// overflow and send reads outside the plane.
inline bool UsablePlanes(const ImagePlane* source, const ImagePlane* destination) {
    return source != nullptr && destination != nullptr && source->data != nullptr &&
           destination->data != nullptr && source->regionWidth >= 1 && source->regionHeight >= 1 &&
           source->regionWidth <= kMaxSourceExtent && source->regionHeight <= kMaxSourceExtent;
}

// Stepped scalers also need a destination of at least 2 x 2: the steps
// divide by its extent minus one.
inline bool UsableForSteps(const ImagePlane* source, const ImagePlane* destination) {
    return UsablePlanes(source, destination) && destination->regionWidth >= 2 &&
           destination->regionHeight >= 2;
}

inline int32_t StepFor(int32_t sourceExtent, int32_t destinationExtent) {
    return (sourceExtent * kFixedOne - kFixedOne) / (destinationExtent - 1);
}

// Start of row y of a plane, with the offset in 64 bits so that large planes
// do not overflow.
inline uint8_t* RowAt(uint8_t* data, int32_t stride, int32_t y) {
    return data + static_cast<int64_t>(y) * stride;
}
inline const uint8_t* RowAt(const uint8_t* data, int32_t stride, int32_t y) {
    return data + static_cast<int64_t>(y) * stride;
}

#endif
