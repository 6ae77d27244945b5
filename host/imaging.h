// The host's imaging libraries as the library calls them. On Windows they
// are QZ_ImageProc.dll and RylImageProc.dll, imported by ordinal (see
// exports/*.def); elsewhere they are linked by name.
#ifndef RYLSCENE_HOST_IMAGING_H
#define RYLSCENE_HOST_IMAGING_H

#include "rylscene/types.h"

#if defined(_WIN32) && defined(RYL_IMAGING_BUILD)
#define RYL_IMAGING_API
#elif defined(_WIN32)
#define RYL_IMAGING_API __declspec(dllimport)
#else
#define RYL_IMAGING_API __attribute__((visibility("default")))
#endif

extern "C" {

// An image of the imaging library: opaque, never null when passed in.
typedef struct RylImage* ImageHandle;

// QZ_ImageProc
RYL_IMAGING_API ImageHandle ImgCreate();                                // @1
RYL_IMAGING_API void ImgDestroy(ImageHandle image);                     // @2
RYL_IMAGING_API int32_t ImgLoad(ImageHandle image, const WCHAR* path);  // @5
RYL_IMAGING_API int32_t ImgSave(ImageHandle image, const WCHAR* path);  // @6
RYL_IMAGING_API int32_t ImgAllocate(ImageHandle image, int32_t width, int32_t height,
                                    int32_t bits);                                       // @8
RYL_IMAGING_API const BITMAPINFOHEADER* ImgGetHeader(ImageHandle image);                 // @9
RYL_IMAGING_API void* ImgGetBits(ImageHandle image);                                     // @10
RYL_IMAGING_API int32_t ImgGetPitch(ImageHandle image);                                  // @11
RYL_IMAGING_API int32_t ImgGetWidth(ImageHandle image);                                  // @13
RYL_IMAGING_API int32_t ImgGetHeight(ImageHandle image);                                 // @14
RYL_IMAGING_API ImageHandle ImgCreateFromDib(const BITMAPINFO* info, const void* bits);  // @37

// RylImageProc
RYL_IMAGING_API int32_t YuvToImage(ImageHandle image, const uint8_t* y, int32_t yStride,
                                   const uint8_t* u, int32_t uStride, const uint8_t* v,
                                   int32_t vStride);  // @601
RYL_IMAGING_API int32_t ImageResample(ImageHandle source, ImageHandle target,
                                      int32_t mode);  // @403
}

#include <memory>

namespace ryl {

// Every image the library makes has 32 bits per pixel.
inline constexpr int32_t kImageBitsPerPixel = 32;
// The one mode of ImageResample the library asks for; which filter it
// selects is the imaging library's choice.
inline constexpr int32_t kResampleMode = 1;

// An image of the imaging library that is destroyed with its holder.
struct ImageDeleter {
    void operator()(ImageHandle image) const noexcept { ImgDestroy(image); }
};
using ImagePtr = std::unique_ptr<RylImage, ImageDeleter>;

}  // namespace ryl

#endif
