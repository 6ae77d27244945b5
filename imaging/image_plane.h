// One raw 8-bit (or four-byte) image plane and a rectangular region of it,
// as the fixed-point scalers take it.
#ifndef RYLSCENE_IMAGING_IMAGE_PLANE_H
#define RYLSCENE_IMAGING_IMAGE_PLANE_H

#include <stdint.h>

struct ImagePlane {
    uint8_t* data;         // first byte of row 0
    int32_t width;         // full image width in pixels
    int32_t height;        // full image height in rows
    int32_t stride;        // bytes from one row start to the next
    int32_t bitsPerPixel;  // of the image
    int32_t regionLeft;
    int32_t regionTop;
    int32_t regionWidth;
    int32_t regionHeight;
};

#endif
