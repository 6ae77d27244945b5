// The bilinear family members with an explicit kernel set, so that tests
// can hold every instruction set against the reference.
#ifndef RYLSCENE_IMAGING_SCALER_FAMILY_INTERNAL_H
#define RYLSCENE_IMAGING_SCALER_FAMILY_INTERNAL_H

#include <stdint.h>

#include "imaging/image_plane.h"
#include "imaging/scale_rows.h"

int32_t ScalePixelsBilinearBottomUpWith(const ScaleRowKernels& kernels, const ImagePlane* source,
                                        const ImagePlane* destination);
int32_t ScalePlaneBilinearBottomUpWith(const ScaleRowKernels& kernels, const ImagePlane* source,
                                       const ImagePlane* destination);
int32_t BlendPixelsBilinearBottomUpWith(const ScaleRowKernels& kernels, const ImagePlane* source,
                                        const ImagePlane* destination);

#endif
