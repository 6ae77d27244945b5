// ImgCreateFromDib and CThumbnailObj::SetFromBitmap on an arbitrary
// BITMAPINFOHEADER (the input's first 40 bytes) and pixel block (the rest).
//
// The pixel block is copied into a buffer of exactly the size the header
// implies (rows of ((width x bits + 31) / 32) x 4 bytes), so that reading
// past it shows under the address sanitizer. An input too short for what its
// header implies is skipped: a caller of these functions vouches for the
// block's size, so such an input is not a bad input but a bad caller. Headers
// that imply no size (no such depth, width <= 0, height 0) get the rest of
// the input as it is, and so do headers beyond the imaging library's limits,
// which must be refused without reading.
#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "fuzz/fuzz_common.h"
#include "host/imaging.h"
#include "thumbnail/thumbnail_object.h"

namespace {

constexpr int64_t kLibraryMaxSide = 16384;
constexpr int64_t kLibraryMaxPixels = int64_t{1} << 28;

// An exact-size heap block; malloc(0) gives a block of no usable bytes.
struct Block {
    explicit Block(size_t n) : size(n), data(static_cast<uint8_t*>(malloc(n ? n : 1))) {
        FUZZ_CHECK(data != nullptr);
    }
    ~Block() { free(data); }
    size_t size;
    uint8_t* data;
};

int64_t ImpliedBytes(const BITMAPINFOHEADER& h) {
    const int bpp = h.biBitCount;
    if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) return -1;
    if (h.biWidth <= 0 || h.biHeight == 0 || h.biHeight == INT32_MIN) return -1;
    const int64_t rowBytes = (static_cast<int64_t>(h.biWidth) * bpp + 31) / 32 * 4;
    const int64_t rows = h.biHeight < 0 ? -static_cast<int64_t>(h.biHeight) : h.biHeight;
    // Up to 2^33 bytes a row and 2^31 rows: saturate rather than overflow.
    if (rowBytes > INT64_MAX / rows) return INT64_MAX;
    return rowBytes * rows;
}

// What the imaging library accepts: 24-bit BI_RGB, 32-bit BI_RGB or
// BI_BITFIELDS, bottom-up, one plane, a 40-byte or longer header, sizes
// within its limits.
bool Acceptable(const BITMAPINFOHEADER& h) {
    const bool rgb24 = h.biBitCount == 24 && h.biCompression == BI_RGB;
    const bool rgb32 =
        h.biBitCount == 32 && (h.biCompression == BI_RGB || h.biCompression == BI_BITFIELDS);
    return h.biSize >= 40 && h.biPlanes == 1 && (rgb24 || rgb32) && h.biWidth > 0 &&
           h.biHeight > 0 && h.biWidth <= kLibraryMaxSide && h.biHeight <= kLibraryMaxSide &&
           static_cast<int64_t>(h.biWidth) * h.biHeight <= kLibraryMaxPixels;
}

bool BeyondLibraryLimits(const BITMAPINFOHEADER& h) {
    const int64_t rows = h.biHeight < 0 ? -static_cast<int64_t>(h.biHeight) : h.biHeight;
    return h.biHeight < 0 || h.biWidth > kLibraryMaxSide || rows > kLibraryMaxSide ||
           h.biWidth * rows > kLibraryMaxPixels;
}

// The 32-bit picture the bitmap stands for: 32-bit rows as they are, 24-bit
// rows expanded with alpha 255.
std::vector<uint8_t> Expected(const BITMAPINFOHEADER& h, const uint8_t* bits) {
    const size_t width = static_cast<size_t>(h.biWidth);
    const size_t height = static_cast<size_t>(h.biHeight);
    std::vector<uint8_t> out(width * height * 4);
    if (h.biBitCount == 32) {
        memcpy(out.data(), bits, out.size());
        return out;
    }
    const size_t srcPitch = (width * 3 + 3) & ~size_t{3};
    for (size_t y = 0; y < height; ++y)
        for (size_t x = 0; x < width; ++x) {
            const uint8_t* s = bits + y * srcPitch + x * 3;
            uint8_t* d = &out[(y * width + x) * 4];
            d[0] = s[0];
            d[1] = s[1];
            d[2] = s[2];
            d[3] = 255;
        }
    return out;
}

void CheckImage(ImageHandle image, const BITMAPINFOHEADER& h, const std::vector<uint8_t>& want) {
    FUZZ_CHECK(ImgGetWidth(image) == h.biWidth && ImgGetHeight(image) == h.biHeight);
    FUZZ_CHECK(ImgGetPitch(image) == h.biWidth * 4);
    const BITMAPINFOHEADER* got = ImgGetHeader(image);
    FUZZ_CHECK(got != nullptr && got->biWidth == h.biWidth && got->biHeight == h.biHeight &&
               got->biBitCount == 32);
    FUZZ_CHECK(ImgGetBits(image) != nullptr);
    FUZZ_CHECK(memcmp(ImgGetBits(image), want.data(), want.size()) == 0);
}

void CheckThumbnail(IThumbnail* thumb, const BITMAPINFOHEADER& h,
                    const std::vector<uint8_t>& want) {
    int32_t w = 0;
    int32_t hh = 0;
    FUZZ_CHECK(thumb->HasImage() == S_OK);
    FUZZ_CHECK(thumb->GetSize(&w, &hh) == S_OK && w == h.biWidth && hh == h.biHeight);
    const BITMAPINFOHEADER* header = nullptr;
    void* bits = nullptr;
    FUZZ_CHECK(thumb->GetBitmap(&header, &bits) == S_OK);
    FUZZ_CHECK(header->biWidth == w && header->biHeight == hh);
    FUZZ_CHECK(memcmp(bits, want.data(), want.size()) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < sizeof(BITMAPINFOHEADER) || size > 4 * 1024 * 1024) return 0;
    BITMAPINFOHEADER h;
    memcpy(&h, data, sizeof h);
    const uint8_t* rest = data + sizeof h;
    const size_t restSize = size - sizeof h;

    const int64_t implied = ImpliedBytes(h);
    const int64_t rows = h.biHeight < 0 ? -static_cast<int64_t>(h.biHeight) : h.biHeight;
    const bool withinCaps = implied >= 0 && h.biWidth <= fuzz::kMaxSide && rows <= fuzz::kMaxSide;
    size_t blockSize = restSize;
    if (withinCaps) {
        if (restSize < static_cast<uint64_t>(implied)) return 0;
        blockSize = static_cast<size_t>(implied);
    } else if (implied >= 0 && !BeyondLibraryLimits(h)) {
        return 0;  // a large bitmap that would need more bytes than the caps allow
    }
    Block block(blockSize);
    memcpy(block.data, rest, blockSize);

    const bool acceptable = withinCaps && Acceptable(h);
    std::vector<uint8_t> want;
    if (acceptable) want = Expected(h, block.data);

    // The imaging library, with a 44-byte BITMAPINFO as the library passes it.
    BITMAPINFO info;
    memset(&info, 0, sizeof info);
    info.bmiHeader = h;
    ImageHandle image = ImgCreateFromDib(&info, block.data);
    FUZZ_CHECK((image != nullptr) == acceptable);
    if (image) {
        CheckImage(image, h, want);
        ImgDestroy(image);
    }

    // The thumbnail object, holding a 2 x 2 picture beforehand.
    ryl::CThumbnailObj* object = new ryl::CThumbnailObj(7, 5);
    IThumbnail* thumb = object;
    thumb->AddRef();
    {
        BITMAPINFOHEADER small{};
        small.biSize = 40;
        small.biWidth = 2;
        small.biHeight = 2;
        small.biPlanes = 1;
        small.biBitCount = 32;
        const uint8_t pixels[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
        FUZZ_CHECK(thumb->SetFromBitmap(&small, pixels) == S_OK);
    }
    const bool refusedHeader = h.biSize == 0 || h.biWidth <= 0 || h.biHeight <= 0;
    const HRESULT hr = thumb->SetFromBitmap(&h, block.data);
    FUZZ_CHECK((hr == S_OK) == acceptable);
    int32_t w = 0;
    int32_t hh = 0;
    if (hr == S_OK) {
        CheckThumbnail(thumb, h, want);
        // Its own pixels passed back in, then a copy.
        const BITMAPINFOHEADER* header = nullptr;
        void* bits = nullptr;
        FUZZ_CHECK(thumb->GetBitmap(&header, &bits) == S_OK);
        FUZZ_CHECK(thumb->SetFromBitmap(header, bits) == S_OK);
        CheckThumbnail(thumb, h, want);
        IThumbnail* copy = nullptr;
        FUZZ_CHECK(thumb->Clone(&copy) == S_OK && copy != nullptr);
        CheckThumbnail(copy, h, want);
        copy->Release();
    } else if (refusedHeader) {
        // Refused before anything happened: the old picture stays.
        FUZZ_CHECK(thumb->HasImage() == S_OK);
        FUZZ_CHECK(thumb->GetSize(&w, &hh) == S_OK && w == 2 && hh == 2);
    } else {
        // The imaging library made nothing: the old picture is gone, the
        // size stays.
        FUZZ_CHECK(thumb->HasImage() == S_FALSE);
        FUZZ_CHECK(thumb->GetSize(&w, &hh) == S_OK && w == 2 && hh == 2);
    }
    thumb->Release();
    return 0;
}
