// QZ_ImageProc: image objects, their pixel blocks and bitmaps made from
// device-independent bitmaps.
#include <cstdlib>
#include <cstring>
#include <new>

#include "stand-ins/imaging/image.h"

namespace rylimg {

uint8_t* AllocatePixels(int32_t width, int32_t height) {
    const size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(height) * 4u;
    return static_cast<uint8_t*>(std::calloc(bytes, 1));
}

void FreePixels(uint8_t* bits) { std::free(bits); }

void AdoptPixels(RylImage* image, uint8_t* bits, int32_t width, int32_t height) {
    FreePixels(image->bits);
    image->bits = bits;
    image->width = width;
    image->height = height;
    image->pitch = width * 4;
    BITMAPINFOHEADER& h = image->header;
    std::memset(&h, 0, sizeof h);
    h.biSize = sizeof(BITMAPINFOHEADER);
    h.biWidth = width;
    h.biHeight = height;  // positive: bottom-up
    h.biPlanes = 1;
    h.biBitCount = 32;
    h.biCompression = BI_RGB;
    h.biSizeImage =
        static_cast<uint32_t>(static_cast<uint64_t>(height) * static_cast<uint32_t>(width) * 4u);
}

}  // namespace rylimg

using namespace rylimg;

extern "C" {

ImageHandle ImgCreate() {
    RylImage* image = new (std::nothrow) RylImage{};
    if (image == nullptr) return nullptr;
    image->header.biSize = sizeof(BITMAPINFOHEADER);
    image->header.biPlanes = 1;
    image->header.biBitCount = 32;
    image->header.biCompression = BI_RGB;
    return image;
}

void ImgDestroy(ImageHandle image) {
    if (image == nullptr) return;
    FreePixels(image->bits);
    image->bits = nullptr;
    delete image;
}

// Only 32 bits per pixel is supported. On failure the image keeps what it had.
int32_t ImgAllocate(ImageHandle image, int32_t width, int32_t height, int32_t bits) {
    if (image == nullptr || bits != 32 || !SizeAllowed(width, height)) return 0;
    uint8_t* block = AllocatePixels(width, height);
    if (block == nullptr) return 0;
    AdoptPixels(image, block, width, height);
    return 1;
}

const BITMAPINFOHEADER* ImgGetHeader(ImageHandle image) {
    return image == nullptr ? nullptr : &image->header;
}

void* ImgGetBits(ImageHandle image) { return image == nullptr ? nullptr : image->bits; }

int32_t ImgGetPitch(ImageHandle image) { return image == nullptr ? 0 : image->pitch; }

int32_t ImgGetWidth(ImageHandle image) { return image == nullptr ? 0 : image->width; }

int32_t ImgGetHeight(ImageHandle image) { return image == nullptr ? 0 : image->height; }

// Accepts bottom-up 24-bit BI_RGB and 32-bit BI_RGB or BI_BITFIELDS bitmaps.
// The BITMAPINFO handed in holds a single RGBQUAD after the header, too small
// for three colour masks, so a 32-bit BI_BITFIELDS bitmap is taken to have
// the usual 8-8-8 layout (blue in byte 0). 32-bit pixels are copied as they
// are, alpha byte included; 24-bit pixels get alpha 255.
ImageHandle ImgCreateFromDib(const BITMAPINFO* info, const void* bits) {
    if (info == nullptr || bits == nullptr) return nullptr;
    const BITMAPINFOHEADER& h = info->bmiHeader;
    if (h.biSize < sizeof(BITMAPINFOHEADER) || h.biPlanes != 1) return nullptr;
    const bool rgb24 = h.biBitCount == 24 && h.biCompression == BI_RGB;
    const bool rgb32 =
        h.biBitCount == 32 && (h.biCompression == BI_RGB || h.biCompression == BI_BITFIELDS);
    if (!rgb24 && !rgb32) return nullptr;
    if (!SizeAllowed(h.biWidth, h.biHeight)) return nullptr;  // also refuses top-down
    const int32_t width = h.biWidth;
    const int32_t height = h.biHeight;

    RylImage* image = ImgCreate();
    if (image == nullptr) return nullptr;
    uint8_t* block = AllocatePixels(width, height);
    if (block == nullptr) {
        ImgDestroy(image);
        return nullptr;
    }
    const uint8_t* src = static_cast<const uint8_t*>(bits);
    const size_t dstPitch = static_cast<size_t>(width) * 4u;
    if (rgb32) {
        std::memcpy(block, src, dstPitch * static_cast<size_t>(height));
    } else {
        const size_t srcPitch = (static_cast<size_t>(width) * 3u + 3u) & ~size_t{3};
        for (int32_t y = 0; y < height; ++y) {
            const uint8_t* s = src + srcPitch * static_cast<size_t>(y);
            uint8_t* d = block + dstPitch * static_cast<size_t>(y);
            for (int32_t x = 0; x < width; ++x, s += 3, d += 4) {
                d[0] = s[0];
                d[1] = s[1];
                d[2] = s[2];
                d[3] = 255;
            }
        }
    }
    AdoptPixels(image, block, width, height);
    return image;
}

}  // extern "C"
