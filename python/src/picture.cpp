/*
 * Copies the uncompressed bitmap behind a thumbnail object into packed RGB rows, top row first.
 * PictureFromThumbnail fetches header and bits and works out how many bytes they span;
 * PictureFromDib then checks the header, converts the pixels and assigns the result only once it
 * is complete.
 */
#include "picture.h"

#include <utility>

namespace rylpy {
namespace {

// Far above any thumbnail or video frame, so that a damaged header cannot
// ask for gigabytes.
constexpr int64_t kMaxPixels = 16384LL * 16384;

// Bytes in a row, rounded up to a multiple of 4: 5 pixels at 24 bits take 15 bytes and give 16,
// while 5 at 32 bits stay at 20.
size_t Stride(int64_t width, int bitCount) {
    return (static_cast<size_t>(width) * bitCount / 8 + 3) & ~static_cast<size_t>(3);
}

// The rows at bits (size bytes) as RGB, top row first.
bool PictureFromDib(const BITMAPINFOHEADER& header, const uint8_t* bits, size_t size, Picture& out,
                    std::string& error) {
    const int64_t width = header.biWidth;
    const bool topDown = header.biHeight < 0;
    // Widened before the sign changes, because the lowest 32-bit value has no positive counterpart
    // in 32 bits.
    const int64_t height = topDown ? -static_cast<int64_t>(header.biHeight) : header.biHeight;
    const int bitCount = header.biBitCount;
    if (width <= 0 || height <= 0 || width * height > kMaxPixels) {
        error = "unsupported picture size " + std::to_string(width) + "x" + std::to_string(height);
        return false;
    }
    if ((bitCount != 24 && bitCount != 32) || header.biCompression != BI_RGB) {
        error = "not an uncompressed 24- or 32-bit bitmap";
        return false;
    }
    const size_t stride = Stride(width, bitCount);
    // Dividing avoids a product of stride and height. The checks above have made stride nonzero by
    // now.
    if (!bits || size / stride < static_cast<size_t>(height)) {
        error = "the picture data is truncated";
        return false;
    }
    Picture picture;
    picture.width = static_cast<int>(width);
    picture.height = static_cast<int>(height);
    picture.rgb.resize(static_cast<size_t>(width) * height * 3);
    const size_t step = bitCount / 8;
    for (int64_t y = 0; y < height; ++y) {
        // A bottom-up bitmap stores its last row first: with 480 rows, output row 0 is read from
        // stored row 479.
        const uint8_t* src = bits + stride * static_cast<size_t>(topDown ? y : height - 1 - y);
        uint8_t* dst = picture.rgb.data() + static_cast<size_t>(y) * width * 3;
        for (int64_t x = 0; x < width; ++x, src += step, dst += 3) {
            // The bitmap holds blue, green, red, so the order is reversed; at 32 bits, step also
            // skips the fourth byte.
            dst[0] = src[2];
            dst[1] = src[1];
            dst[2] = src[0];
        }
    }
    out = std::move(picture);
    return true;
}

}  // namespace

HRESULT PictureFromThumbnail(IThumbnail* thumb, Picture& out, std::string& error) {
    const BITMAPINFOHEADER* header = nullptr;
    void* bits = nullptr;
    const HRESULT hr = thumb->GetBitmap(&header, &bits);
    if (hr != S_OK || !header) return hr != S_OK ? hr : E_FAIL;
    // The bits belong to the thumbnail and hold the picture the header
    // describes, rows padded to 4 bytes.
    const int64_t height = header->biHeight;
    // A negative width counts as 0 here, since the cast to size_t would make it huge;
    // PictureFromDib then rejects it.
    const size_t size = Stride(header->biWidth > 0 ? header->biWidth : 0, header->biBitCount) *
                        static_cast<size_t>(height < 0 ? -height : height);
    if (!PictureFromDib(*header, static_cast<const uint8_t*>(bits), size, out, error)) {
        return E_FAIL;
    }
    return S_OK;
}

}  // namespace rylpy
