// Plain implementations of the plane scaler, one loop per rule, written to be
// read against the description of the arithmetic. The tests hold the fast
// paths against them bit for bit; the library does not use them.
#ifndef RYLSCENE_IMAGING_REFERENCE_PLANE_SCALER_REFERENCE_H
#define RYLSCENE_IMAGING_REFERENCE_PLANE_SCALER_REFERENCE_H

#include <stdint.h>

#include "imaging/image_plane.h"

namespace reference {

// Bilinear value at whole sample (sx, sy) and fractions (fx, fy) of a
// top-down plane; a neighbour of weight 0 is not read.
int32_t BilinearValue(const uint8_t* data, int32_t stride, int32_t sx, int32_t fx, int32_t sy,
                      int32_t fy);

int32_t ScalePlaneFill(const ImagePlane* source, const ImagePlane* destination);
int32_t ScaleChromaHalf(const ImagePlane* source, const ImagePlane* destination);
int32_t ScaleFrame420(const ImagePlane* source, uint8_t* sourcePlane0, uint8_t* sourcePlane1,
                      uint8_t* sourcePlane2, int32_t sourceStride0, int32_t sourceStride1,
                      int32_t sourceStride2, const ImagePlane* destination,
                      uint8_t* destinationPlane0, uint8_t* destinationPlane1,
                      uint8_t* destinationPlane2, int32_t destinationStride0,
                      int32_t destinationStride1, int32_t destinationStride2);

}  // namespace reference

#endif
