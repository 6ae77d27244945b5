// Fixed-point resampling of one rectangular region of an 8-bit plane into a
// region of another, as the thumbnail renderer letterboxes frames.
//
// Every operation takes the source first and the destination second and
// returns 1 when done, 0 when refused (then nothing is written). Positions are
// in 12-bit fixed point (1/4096 pixel); every division truncates and no
// rounding term is added, so results are reproducible to the bit.
#ifndef RYLSCENE_IMAGING_PLANE_SCALER_H
#define RYLSCENE_IMAGING_PLANE_SCALER_H

#include <stdint.h>

#include "imaging/image_plane.h"

// Bilinear scaling of a full-resolution plane. Every destination row the
// region spans is rewritten over its whole stride, with 16 left and right of
// the region.
int32_t ScalePlaneFill(const ImagePlane* source, const ImagePlane* destination);

// Bilinear scaling of a half-resolution chroma plane. The geometry fields stay
// in full-resolution pixels; data and stride are the chroma plane's. Only the
// chroma samples of the region are written, no border.
int32_t ScaleChromaHalf(const ImagePlane* source, const ImagePlane* destination);

// A planar 4:2:0 frame: plane 0 through ScalePlaneFill, then planes 2 and 1
// through ScaleChromaHalf. source and destination give the shared geometry;
// their data and stride are not used. 1 once the destination region is at
// least 2 x 2, whatever the planes gave (a null plane is skipped).
int32_t ScaleFrame420(const ImagePlane* source, uint8_t* sourcePlane0, uint8_t* sourcePlane1,
                      uint8_t* sourcePlane2, int32_t sourceStride0, int32_t sourceStride1,
                      int32_t sourceStride2, const ImagePlane* destination,
                      uint8_t* destinationPlane0, uint8_t* destinationPlane1,
                      uint8_t* destinationPlane2, int32_t destinationStride0,
                      int32_t destinationStride1, int32_t destinationStride2);

#endif
