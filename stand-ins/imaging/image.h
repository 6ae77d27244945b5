// Internal layout of an image of the stand-in imaging library, shared by the
// two libraries' sources (RylImageProc reaches images only through the
// QZ_ImageProc exports; this header is for QZ_ImageProc's own files).
#ifndef RYL_STANDIN_IMAGING_IMAGE_H
#define RYL_STANDIN_IMAGING_IMAGE_H

#include <cstddef>
#include <cstdint>

#include "host/imaging.h"

// Limits of every image this library makes: 16384 pixels per side and
// 2^28 pixels in all (1 GiB of 32-bit pixels). Sizes are checked against
// them before any multiplication can overflow.
constexpr int32_t kMaxImageSide = 16384;
constexpr int64_t kMaxImagePixels = int64_t{1} << 28;

// Pixels are 32-bit BGRA (byte 0 blue, byte 3 alpha), rows bottom-up,
// pitch = width * 4, no padding; header describes exactly that.
struct RylImage {
    BITMAPINFOHEADER header;
    uint8_t* bits;  // height * pitch bytes, or null
    int32_t width;
    int32_t height;
    int32_t pitch;
};

namespace rylimg {

// True when a width x height image is within the limits above.
inline bool SizeAllowed(int64_t width, int64_t height) {
    return width > 0 && height > 0 && width <= kMaxImageSide && height <= kMaxImageSide &&
           width * height <= kMaxImagePixels;
}

// Zeroed pixel block for a width x height 32-bit image (sizes already
// checked with SizeAllowed); null when memory runs out.
uint8_t* AllocatePixels(int32_t width, int32_t height);
void FreePixels(uint8_t* bits);

// Makes `bits` (from AllocatePixels) the image's pixels, dropping the old.
void AdoptPixels(RylImage* image, uint8_t* bits, int32_t width, int32_t height);

// Parses a whole BMP file held in memory into a fresh 32-bit bottom-up pixel
// block. Returns false for anything malformed; never reads outside
// [data, data + size).
bool DecodeBmp(const uint8_t* data, size_t size, uint8_t** bits, int32_t* width, int32_t* height);

// Upper bound on the size of a file ImgLoad reads into memory.
constexpr uint64_t kMaxBmpFileBytes = (uint64_t{1} << 30) + (uint64_t{1} << 20);

}  // namespace rylimg

#endif
