// RylImageProc: 4:2:0 YUV to 32-bit BGRA. Works on images of QZ_ImageProc
// through its exported functions only.
//
// BT.601, limited range (Y 16..235, U and V 16..240), in 16-bit fixed point:
//   c = Y - 16, d = U - 128, e = V - 128
//   R = clamp((76309 c            + 104597 e + 32768) >> 16)
//   G = clamp((76309 c -  25675 d -  53279 e + 32768) >> 16)
//   B = clamp((76309 c + 132201 d            + 32768) >> 16)
// the coefficients being 255/219, 1.402 x 255/224, 0.344136 x 255/224,
// 0.714136 x 255/224 and 1.772 x 255/224, times 65536, rounded. The shift is
// arithmetic (floor); clamp is to 0..255. Alpha is 255.
// Chroma sample (x / 2, y / 2) serves the 2 x 2 luma block at (x, y), so odd
// sizes take chroma planes of (width + 1) / 2 x (height + 1) / 2. Plane row 0
// is the top of the picture; the image is bottom-up.
#include <cstddef>
#include <cstdint>

#include "host/imaging.h"

namespace {

inline uint8_t Clamp255(int32_t v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// The chroma terms of the formula, with the rounding constant folded in.
struct Chroma {
    int32_t r, g, b;
};

inline Chroma MakeChroma(uint8_t u, uint8_t v) {
    const int32_t d = u - 128;
    const int32_t e = v - 128;
    return {104597 * e + 32768, -25675 * d - 53279 * e + 32768, 132201 * d + 32768};
}

inline void Put(uint8_t* p, uint8_t y, const Chroma& c) {
    const int32_t l = 76309 * (y - 16);
    const uint32_t px = Clamp255((l + c.b) >> 16) |
                        (static_cast<uint32_t>(Clamp255((l + c.g) >> 16)) << 8) |
                        (static_cast<uint32_t>(Clamp255((l + c.r) >> 16)) << 16) | 0xFF000000u;
    // One store per pixel, in memory order B, G, R, A whatever the host's
    // byte order.
    p[0] = static_cast<uint8_t>(px);
    p[1] = static_cast<uint8_t>(px >> 8);
    p[2] = static_cast<uint8_t>(px >> 16);
    p[3] = static_cast<uint8_t>(px >> 24);
}

// One row: `pairs` chroma samples serve two pixels each, then an odd one.
void ConvertRow(const uint8_t* __restrict yr, const uint8_t* __restrict ur,
                const uint8_t* __restrict vr, uint8_t* __restrict d, int32_t width) {
    const int32_t pairs = width / 2;
    for (int32_t i = 0; i < pairs; ++i) {
        const Chroma c = MakeChroma(ur[i], vr[i]);
        Put(d + 8 * i, yr[2 * i], c);
        Put(d + 8 * i + 4, yr[2 * i + 1], c);
    }
    if (width & 1) Put(d + 8 * pairs, yr[width - 1], MakeChroma(ur[pairs], vr[pairs]));
}

}  // namespace

extern "C" {

int32_t YuvToImage(ImageHandle image, const uint8_t* y, int32_t yStride, const uint8_t* u,
                   int32_t uStride, const uint8_t* v, int32_t vStride) {
    if (image == nullptr || y == nullptr || u == nullptr || v == nullptr) return 0;
    uint8_t* bits = static_cast<uint8_t*>(ImgGetBits(image));
    const int32_t width = ImgGetWidth(image);
    const int32_t height = ImgGetHeight(image);
    const int32_t pitch = ImgGetPitch(image);
    const BITMAPINFOHEADER* header = ImgGetHeader(image);
    if (bits == nullptr || width <= 0 || height <= 0 || header == nullptr ||
        header->biBitCount != 32)
        return 0;
    // Rows shorter than the picture would be read past their end. Negative
    // strides (bottom-up planes) are fine as long as they are long enough.
    const int64_t chromaWidth = (static_cast<int64_t>(width) + 1) / 2;
    auto longEnough = [](int32_t stride, int64_t need) {
        return (stride < 0 ? -int64_t{stride} : stride) >= need;
    };
    if (!longEnough(yStride, width) || !longEnough(uStride, chromaWidth) ||
        !longEnough(vStride, chromaWidth))
        return 0;

    for (int32_t row = 0; row < height; ++row) {
        const uint8_t* yr = y + static_cast<ptrdiff_t>(row) * yStride;
        const uint8_t* ur = u + static_cast<ptrdiff_t>(row / 2) * uStride;
        const uint8_t* vr = v + static_cast<ptrdiff_t>(row / 2) * vStride;
        uint8_t* d = bits + static_cast<ptrdiff_t>(height - 1 - row) * pitch;
        ConvertRow(yr, ur, vr, d, width);
    }
    return 1;
}

}  // extern "C"
