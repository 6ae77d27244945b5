#include "picture.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace rylpy {
namespace {

uint32_t Get32(const uint8_t* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// Far above any thumbnail or video frame, so that a damaged header cannot
// ask for gigabytes.
constexpr int64_t kMaxPixels = 16384LL * 16384;

size_t Stride(int64_t width, int bitCount) {
    return (static_cast<size_t>(width) * bitCount / 8 + 3) & ~static_cast<size_t>(3);
}

}  // namespace

size_t DibImageBytes(const BITMAPINFOHEADER& header) {
    const int64_t height = header.biHeight;
    return Stride(header.biWidth > 0 ? header.biWidth : 0, header.biBitCount) *
           static_cast<size_t>(height < 0 ? -height : height);
}

bool PictureFromDib(const BITMAPINFOHEADER& header, const uint8_t* bits, size_t size, Picture& out,
                    std::string& error) {
    const int64_t width = header.biWidth;
    const bool topDown = header.biHeight < 0;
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
        const uint8_t* src = bits + stride * static_cast<size_t>(topDown ? y : height - 1 - y);
        uint8_t* dst = picture.rgb.data() + static_cast<size_t>(y) * width * 3;
        for (int64_t x = 0; x < width; ++x, src += step, dst += 3) {
            dst[0] = src[2];
            dst[1] = src[1];
            dst[2] = src[0];
        }
    }
    out = std::move(picture);
    return true;
}

bool ReadBmpFile(const std::string& path, Picture& out, std::string& error) {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"),
                                                         &std::fclose);
    if (!file) {
        error = std::strerror(errno);
        return false;
    }
    std::vector<uint8_t> data;
    uint8_t chunk[1 << 16];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, file.get())) > 0) {
        data.insert(data.end(), chunk, chunk + n);
    }
    if (std::ferror(file.get())) {
        error = std::strerror(errno);
        return false;
    }
    constexpr size_t kFileHeader = 14;
    if (data.size() < kFileHeader + sizeof(BITMAPINFOHEADER) || data[0] != 'B' || data[1] != 'M') {
        error = "not a BMP file";
        return false;
    }
    BITMAPINFOHEADER header;
    std::memcpy(&header, data.data() + kFileHeader, sizeof header);
    const uint32_t offset = Get32(data.data() + 10);
    if (header.biSize < sizeof header || offset < kFileHeader + header.biSize ||
        offset > data.size()) {
        error = "damaged BMP header";
        return false;
    }
    return PictureFromDib(header, data.data() + offset, data.size() - offset, out, error);
}

}  // namespace rylpy
