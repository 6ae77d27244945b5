// Plain implementations of the bilinear members of the scaler family, one
// loop per rule; the tests hold the fast paths against them bit for bit.
#ifndef RYLSCENE_IMAGING_REFERENCE_SCALER_FAMILY_REFERENCE_H
#define RYLSCENE_IMAGING_REFERENCE_SCALER_FAMILY_REFERENCE_H

#include <stdint.h>

#include "imaging/image_plane.h"

namespace reference {

int32_t ScalePixelsBilinearBottomUp(const ImagePlane* source, const ImagePlane* destination);
int32_t ScalePlaneBilinearBottomUp(const ImagePlane* source, const ImagePlane* destination);
int32_t BlendPixelsBilinearBottomUp(const ImagePlane* source, const ImagePlane* destination);

}  // namespace reference

#endif
