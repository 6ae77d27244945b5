// Helpers for the thumbnail tests: images of the imaging library made
// directly (the expected pixels), pixel snapshots of a thumbnail, and files
// in the test's temporary folder that remove themselves.
#ifndef RYLSCENE_TESTS_THUMBNAIL_HELPERS_H
#define RYLSCENE_TESTS_THUMBNAIL_HELPERS_H

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "host/imaging.h"
#include "rylscene/com_ptr.h"
#include "rylscene/rylscene.h"
#include "support/scripted_source.h"
#include "support/test_support.h"

namespace tt {

// An image of the imaging library, destroyed with the holder.
struct Image {
    ImageHandle handle = ImgCreate();
    Image() = default;
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;
    ~Image() { ImgDestroy(handle); }
};

// Width, height and the pixel block, as copied out of an image.
struct Pixels {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> bytes;
    bool operator==(const Pixels&) const = default;
};

inline Pixels PixelsOf(ImageHandle image) {
    Pixels p;
    p.width = ImgGetWidth(image);
    p.height = ImgGetHeight(image);
    const auto* bits = static_cast<const uint8_t*>(ImgGetBits(image));
    if (bits) p.bytes.assign(bits, bits + size_t(ImgGetPitch(image)) * size_t(p.height));
    return p;
}

// The thumbnail's bitmap as GetBitmap hands it out; empty when it fails.
inline Pixels PixelsOf(IThumbnail* thumb) {
    Pixels p;
    const BITMAPINFOHEADER* header = nullptr;
    void* bits = nullptr;
    if (thumb->GetBitmap(&header, &bits) != S_OK) return p;
    EXPECT_EQ(header->biBitCount, 32);
    p.width = header->biWidth;
    p.height = header->biHeight;
    const auto* b = static_cast<const uint8_t*>(bits);
    p.bytes.assign(b, b + size_t(p.width) * 4u * size_t(p.height));
    return p;
}

// The frame converted by YuvToImage, at the frame's own size.
inline void Convert(const VideoFrame& f, Image& out) {
    ASSERT_TRUE(ImgAllocate(out.handle, f.width, f.height, 32));
    ASSERT_TRUE(YuvToImage(out.handle, f.y, f.yStride, f.u, f.uStride, f.v, f.vStride));
}

inline Pixels Converted(const VideoFrame& f) {
    Image image;
    Convert(f, image);
    return PixelsOf(image.handle);
}

// The frame converted, then resampled to width x height.
inline Pixels ConvertedAndResampled(const VideoFrame& f, int32_t width, int32_t height) {
    Image scratch, target;
    Convert(f, scratch);
    EXPECT_TRUE(ImgAllocate(target.handle, width, height, 32));
    EXPECT_TRUE(ImageResample(scratch.handle, target.handle, 1));
    return PixelsOf(target.handle);
}

// A frame whose luma and chroma vary, so pixels of different frames differ.
inline std::shared_ptr<rt::OwnedFrame> PatternFrame(int width, int height, int seed = 0) {
    auto f = std::make_shared<rt::OwnedFrame>(width, height);
    f->FillY([seed](int x, int row) { return uint8_t(16 + (x * 3 + row * 5 + seed * 37) % 220); });
    for (size_t i = 0; i < f->u.size(); ++i) {
        f->u[i] = uint8_t(64 + (i * 7 + size_t(seed) * 11) % 128);
        f->v[i] = uint8_t(96 + (i * 13 + size_t(seed) * 5) % 96);
    }
    return f;
}

// A file name in the test's temporary folder, removed by the destructor.
struct TempFile {
    std::string path;
    explicit TempFile(const std::string& name) : path(rt::TempDir() + name) {
        std::remove(path.c_str());
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile() { std::remove(path.c_str()); }
    std::basic_string<WCHAR> Wide() const { return rt::W(path); }
    void Write(const std::string& content) const {
        FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(std::fwrite(content.data(), 1, content.size(), f), content.size());
        std::fclose(f);
    }
};

// The header of a bottom-up BI_RGB bitmap.
inline BITMAPINFOHEADER BitmapHeader(int32_t width, int32_t height, uint16_t bitCount = 32) {
    BITMAPINFOHEADER h{};
    h.biSize = sizeof(BITMAPINFOHEADER);
    h.biWidth = width;
    h.biHeight = height;
    h.biPlanes = 1;
    h.biBitCount = bitCount;
    h.biCompression = BI_RGB;
    return h;
}

// Reads the reference count without changing it.
inline uint32_t CountOf(IUnknown* object) {
    object->AddRef();
    return object->Release();
}

}  // namespace tt

#endif
