#include "image.h"

#include <algorithm>
#include <csetjmp>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <jpeglib.h>
#include <png.h>

#include "files.h"

namespace cli {

Image::Image(int w, int h, uint32_t fill_bgra) : width(w), height(h), bgra(static_cast<size_t>(w) * h * 4) {
    for (size_t i = 0; i < bgra.size(); i += 4) std::memcpy(&bgra[i], &fill_bgra, 4);
}

namespace {

std::string Lower(std::string s) {
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return s;
}

uint32_t Get32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }
uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
void Put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void Put16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

// Pictures are capped well above any thumbnail so that a damaged header
// cannot ask for gigabytes.
constexpr int64_t kMaxPixels = 16384LL * 16384;

// Rows of an uncompressed bitmap into BGRA; alpha is set opaque because a
// BI_RGB bitmap leaves its fourth byte undefined.
bool ConvertRows(int width, int height, int bits, bool bottomUp, const uint8_t* data, size_t size, Image& out,
                 std::string& error) {
    if (width <= 0 || height <= 0 || static_cast<int64_t>(width) * height > kMaxPixels) {
        error = "picture size " + std::to_string(width) + "x" + std::to_string(height) + " is not supported";
        return false;
    }
    if (bits != 24 && bits != 32) {
        error = std::to_string(bits) + "-bit pictures are not supported";
        return false;
    }
    const size_t stride = (static_cast<size_t>(width) * bits / 8 + 3) & ~static_cast<size_t>(3);
    if (size / stride < static_cast<size_t>(height)) {
        error = "the picture data is truncated";
        return false;
    }
    Image img(width, height);
    const int bpp = bits / 8;
    for (int y = 0; y < height; ++y) {
        const uint8_t* row = data + stride * static_cast<size_t>(bottomUp ? height - 1 - y : y);
        uint8_t* dst = img.Pixel(0, y);
        for (int x = 0; x < width; ++x) {
            dst[0] = row[x * bpp];
            dst[1] = row[x * bpp + 1];
            dst[2] = row[x * bpp + 2];
            dst[3] = 255;
            dst += 4;
        }
    }
    out = std::move(img);
    return true;
}

bool CheckCompression(uint32_t compression, int bits, const uint8_t* masks, size_t maskBytes, std::string& error) {
    if (compression == BI_RGB) return true;
    // 32-bit BI_BITFIELDS with the usual masks is the same layout.
    if (compression == BI_BITFIELDS && bits == 32 && maskBytes >= 12 && Get32(masks) == 0x00FF0000u &&
        Get32(masks + 4) == 0x0000FF00u && Get32(masks + 8) == 0x000000FFu) {
        return true;
    }
    error = "compressed or bit-field bitmaps are not supported";
    return false;
}

void RemoveQuietly(const std::string& path) {
    std::error_code ec;
    std::filesystem::remove(PathFromUtf8(path), ec);
}

bool WriteBmp(std::FILE* f, const Image& image) {
    const size_t stride = (static_cast<size_t>(image.width) * 3 + 3) & ~static_cast<size_t>(3);
    const size_t dataSize = stride * image.height;
    uint8_t head[54] = {};
    head[0] = 'B';
    head[1] = 'M';
    Put32(head + 2, static_cast<uint32_t>(54 + dataSize));
    Put32(head + 10, 54);
    Put32(head + 14, 40);
    Put32(head + 18, static_cast<uint32_t>(image.width));
    Put32(head + 22, static_cast<uint32_t>(image.height));
    Put16(head + 26, 1);
    Put16(head + 28, 24);
    Put32(head + 30, BI_RGB);
    Put32(head + 34, static_cast<uint32_t>(dataSize));
    Put32(head + 38, 2835);  // 72 dpi
    Put32(head + 42, 2835);
    if (std::fwrite(head, 1, sizeof head, f) != sizeof head) return false;
    std::vector<uint8_t> row(stride, 0);
    for (int y = image.height - 1; y >= 0; --y) {
        const uint8_t* src = image.Pixel(0, y);
        for (int x = 0; x < image.width; ++x) {
            row[x * 3] = src[x * 4];
            row[x * 3 + 1] = src[x * 4 + 1];
            row[x * 3 + 2] = src[x * 4 + 2];
        }
        if (std::fwrite(row.data(), 1, stride, f) != stride) return false;
    }
    return true;
}

bool WritePng(std::FILE* f, const Image& image, std::string& error) {
    std::vector<uint8_t> bgr(static_cast<size_t>(image.width) * image.height * 3);
    for (size_t i = 0, j = 0; i < image.bgra.size(); i += 4, j += 3) {
        bgr[j] = image.bgra[i];
        bgr[j + 1] = image.bgra[i + 1];
        bgr[j + 2] = image.bgra[i + 2];
    }
    png_image png;
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    png.width = static_cast<png_uint_32>(image.width);
    png.height = static_cast<png_uint_32>(image.height);
    png.format = PNG_FORMAT_BGR;
    const int ok = png_image_write_to_stdio(&png, f, 0, bgr.data(), image.width * 3, nullptr);
    if (!ok) error = png.message[0] ? png.message : "the PNG encoder failed";
    png_image_free(&png);
    return ok != 0;
}

struct JpegError {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

void JpegErrorExit(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<JpegError*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, err->message);
    std::longjmp(err->jump, 1);
}

// Only trivially destructible objects live in this frame: longjmp skips
// destructors.
bool WriteJpeg(std::FILE* f, const Image& image, char* message, size_t messageSize) {
    jpeg_compress_struct cinfo;
    JpegError err;
    std::memset(&cinfo, 0, sizeof cinfo);
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = JpegErrorExit;
    err.message[0] = 0;
    if (setjmp(err.jump)) {
        std::snprintf(message, messageSize, "%s", err.message);
        jpeg_destroy_compress(&cinfo);
        return false;
    }
    jpeg_create_compress(&cinfo);
    jpeg_stdio_dest(&cinfo, f);
    cinfo.image_width = static_cast<JDIMENSION>(image.width);
    cinfo.image_height = static_cast<JDIMENSION>(image.height);
    cinfo.input_components = 4;
    cinfo.in_color_space = JCS_EXT_BGRX;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 90, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(image.Pixel(0, static_cast<int>(cinfo.next_scanline)));
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return true;
}

}  // namespace

std::optional<ImageFormat> FormatFromName(const std::string& name) {
    const std::string n = Lower(name);
    if (n == "bmp") return ImageFormat::Bmp;
    if (n == "png") return ImageFormat::Png;
    if (n == "jpg" || n == "jpeg") return ImageFormat::Jpeg;
    return std::nullopt;
}

std::optional<ImageFormat> FormatFromExtension(const std::string& path) {
    const size_t dot = path.find_last_of('.');
    const size_t slash = path.find_last_of("/\\");
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return std::nullopt;
    return FormatFromName(path.substr(dot + 1));
}

const char* Extension(ImageFormat format) {
    switch (format) {
    case ImageFormat::Bmp: return "bmp";
    case ImageFormat::Png: return "png";
    case ImageFormat::Jpeg: return "jpg";
    }
    return "png";
}

bool ImageFromDib(const BITMAPINFOHEADER& h, const void* bits, Image& out, std::string& error) {
    if (!bits) {
        error = "the bitmap has no pixels";
        return false;
    }
    if (h.biSize < 40 || h.biPlanes != 1) {
        error = "the bitmap header is not valid";
        return false;
    }
    if (!CheckCompression(h.biCompression, h.biBitCount, nullptr, 0, error)) return false;
    const int height = h.biHeight < 0 ? -h.biHeight : h.biHeight;
    const size_t stride = (static_cast<size_t>(h.biWidth > 0 ? h.biWidth : 0) * h.biBitCount / 8 + 3) & ~size_t{3};
    return ConvertRows(h.biWidth, height, h.biBitCount, h.biHeight > 0, static_cast<const uint8_t*>(bits),
                       stride * static_cast<size_t>(height), out, error);
}

bool ReadBmp(const std::string& path, Image& out, std::string& error) {
    std::FILE* f = OpenFile(path, "rb");
    if (!f) {
        error = std::strerror(errno);
        return false;
    }
    std::vector<uint8_t> data;
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
        data.insert(data.end(), buf, buf + n);
        if (data.size() > static_cast<size_t>(kMaxPixels) * 4 + 4096) break;
    }
    const bool readError = std::ferror(f) != 0;
    std::fclose(f);
    if (readError) {
        error = "read error";
        return false;
    }
    if (data.size() < 54 || data[0] != 'B' || data[1] != 'M') {
        error = "not a BMP file";
        return false;
    }
    const uint32_t offset = Get32(&data[10]);
    const uint32_t headerSize = Get32(&data[14]);
    if (headerSize < 40 || 14 + static_cast<uint64_t>(headerSize) > data.size() || offset > data.size()) {
        error = "the BMP header is not valid";
        return false;
    }
    const auto width = static_cast<int32_t>(Get32(&data[18]));
    const auto height = static_cast<int32_t>(Get32(&data[22]));
    const uint16_t bitCount = Get16(&data[28]);
    const uint32_t compression = Get32(&data[30]);
    // Bit-field masks follow a 40-byte header, or sit inside a larger one.
    const size_t maskAt = 14 + 40;
    if (!CheckCompression(compression, bitCount, data.data() + maskAt, data.size() > maskAt ? data.size() - maskAt : 0,
                          error)) {
        return false;
    }
    if (height == INT32_MIN) {
        error = "the BMP header is not valid";
        return false;
    }
    return ConvertRows(width, height < 0 ? -height : height, bitCount, height > 0, data.data() + offset,
                       data.size() - offset, out, error);
}

bool WriteImage(const std::string& path, const Image& image, ImageFormat format, std::string& error) {
    std::FILE* f = OpenFile(path, "wb");
    if (!f) {
        error = std::strerror(errno);
        return false;
    }
    bool ok = false;
    switch (format) {
    case ImageFormat::Bmp:
        ok = WriteBmp(f, image);
        if (!ok) error = std::strerror(errno);
        break;
    case ImageFormat::Png: ok = WritePng(f, image, error); break;
    case ImageFormat::Jpeg: {
        char message[JMSG_LENGTH_MAX] = {};
        ok = WriteJpeg(f, image, message, sizeof message);
        if (!ok) error = message[0] ? message : "the JPEG encoder failed";
        if (ok && std::ferror(f)) {
            ok = false;
            error = std::strerror(errno);
        }
        break;
    }
    }
    if (std::fclose(f) != 0 && ok) {
        ok = false;
        error = std::strerror(errno);
    }
    if (!ok) RemoveQuietly(path);
    return ok;
}

Image Resize(const Image& src, int width, int height) {
    Image out(width, height);
    if (src.width <= 0 || src.height <= 0 || width <= 0 || height <= 0) return out;
    const double sx = static_cast<double>(src.width) / width;
    const double sy = static_cast<double>(src.height) / height;
    for (int y = 0; y < height; ++y) {
        const double y0 = y * sy, y1 = (y + 1) * sy;
        for (int x = 0; x < width; ++x) {
            const double x0 = x * sx, x1 = (x + 1) * sx;
            double acc[3] = {0, 0, 0};
            double area = 0;
            for (int yy = static_cast<int>(y0); yy < src.height && yy < y1; ++yy) {
                const double wy = std::min<double>(yy + 1, y1) - std::max<double>(yy, y0);
                if (wy <= 0) continue;
                for (int xx = static_cast<int>(x0); xx < src.width && xx < x1; ++xx) {
                    const double wx = std::min<double>(xx + 1, x1) - std::max<double>(xx, x0);
                    if (wx <= 0) continue;
                    const uint8_t* p = src.Pixel(xx, yy);
                    const double w = wx * wy;
                    acc[0] += p[0] * w;
                    acc[1] += p[1] * w;
                    acc[2] += p[2] * w;
                    area += w;
                }
            }
            uint8_t* d = out.Pixel(x, y);
            for (int c = 0; c < 3; ++c) d[c] = static_cast<uint8_t>(area > 0 ? acc[c] / area + 0.5 : 0);
            d[3] = 255;
        }
    }
    return out;
}

void Blit(const Image& source, Image& dest, int x, int y) {
    for (int row = 0; row < source.height; ++row) {
        const int dy = y + row;
        if (dy < 0 || dy >= dest.height) continue;
        for (int col = 0; col < source.width; ++col) {
            const int dx = x + col;
            if (dx < 0 || dx >= dest.width) continue;
            std::memcpy(dest.Pixel(dx, dy), source.Pixel(col, row), 4);
        }
    }
}

void FillRect(Image& dest, int x, int y, int w, int h, uint32_t bgra) {
    for (int row = std::max(0, y); row < std::min(dest.height, y + h); ++row) {
        for (int col = std::max(0, x); col < std::min(dest.width, x + w); ++col) {
            std::memcpy(dest.Pixel(col, row), &bgra, 4);
        }
    }
}

}  // namespace cli
