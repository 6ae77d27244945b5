// The rest of the fixed-point scaler family: four-byte pixels and 8-bit
// planes stored bottom-up, further sampling rules, compositing with the
// source alpha, alpha masks, a fit ratio for rotated images, and entry
// points that choose a member by mode.
//
// Conventions as in plane_scaler.h: source first, destination second, 1 when
// done and 0 when refused (then nothing is written). Members named BottomUp
// and the two mask members store image row y at data + (height - 1 - y) *
// stride, in source and destination alike; the others are top-down. A
// four-byte pixel is bytes 0 to 2 colour and byte 3 alpha; a mask is an 8-bit
// plane.
#ifndef RYLSCENE_IMAGING_SCALER_FAMILY_H
#define RYLSCENE_IMAGING_SCALER_FAMILY_H

#include <stdint.h>

#include "imaging/image_plane.h"

// Bottom-up members. Each region row but the last samples at its positions
// (interior rule) except in its last column, which takes the source region's
// last column of that row; the last row takes the source region's last row
// at or left of each position and ends on its bottom-right pixel.
int32_t ScalePixelsNearestBottomUp(const ImagePlane* source, const ImagePlane* destination);
int32_t ScalePixelsBilinearBottomUp(const ImagePlane* source, const ImagePlane* destination);
int32_t ScalePlaneBilinearBottomUp(const ImagePlane* source, const ImagePlane* destination);
int32_t BlendPixelsBilinearBottomUp(const ImagePlane* source, const ImagePlane* destination);
int32_t SetAlphaFromMask(const ImagePlane* source, const ImagePlane* destination);
int32_t MultiplyAlphaByMask(const ImagePlane* source, const ImagePlane* destination);

// Top-down members.
int32_t ScalePlaneNearestFill(const ImagePlane* source, const ImagePlane* destination);
int32_t ScaleChromaHalfNearest(const ImagePlane* source, const ImagePlane* destination);
int32_t ScalePlaneBox(const ImagePlane* source, const ImagePlane* destination);
int32_t ScalePlaneNearestCentred(const ImagePlane* source, const ImagePlane* destination);

// 1.0 for multiples of 180 degrees, else the smaller of the region's extents
// divided by the larger.
double RotationFitRatio(const ImagePlane* plane, int32_t degrees);

// Members chosen by mode 0 to 3; any other mode gives 0.
int32_t ScalePixels(const ImagePlane* source, const ImagePlane* destination, int32_t mode);
int32_t ScalePlane(const ImagePlane* source, const ImagePlane* destination, int32_t mode);
int32_t ScalePlaneWithFill(const ImagePlane* source, const ImagePlane* destination, int32_t mode);

int32_t ScaleChroma(const ImagePlane* source, const ImagePlane* destination);
int32_t BlendPixels(const ImagePlane* source, const ImagePlane* destination);
int32_t MultiplyAlpha(const ImagePlane* source, const ImagePlane* destination);

// Four planes sharing one full-resolution geometry (as ScaleFrame420 takes
// it), each through the member ScalePlaneWithFill chooses for the mode, in
// the order 0, 1, 3, 2. 1 once the destination region is at least 2 x 2,
// for every mode.
int32_t ScaleFrameFourPlanes(const ImagePlane* source, uint8_t* sourcePlane0, uint8_t* sourcePlane1,
                             uint8_t* sourcePlane2, uint8_t* sourcePlane3, int32_t sourceStride0,
                             int32_t sourceStride1, int32_t sourceStride2, int32_t sourceStride3,
                             const ImagePlane* destination, uint8_t* destinationPlane0,
                             uint8_t* destinationPlane1, uint8_t* destinationPlane2,
                             uint8_t* destinationPlane3, int32_t destinationStride0,
                             int32_t destinationStride1, int32_t destinationStride2,
                             int32_t destinationStride3, int32_t mode);

#endif
