#include "image.h"

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <jpeglib.h>
#include <png.h>

#include "files.h"

namespace cli {

Image::Image(int w, int h, uint32_t fill_bgra)
    : width(w), height(h), bgra(static_cast<size_t>(w) * h * 4) {
    FillRect(*this, 0, 0, w, h, fill_bgra);
}

namespace {

std::string Lower(std::string s) {
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return s;
}

uint32_t Get32(const uint8_t* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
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

// Rows of an uncompressed bitmap into BGRX. A BI_RGB bitmap leaves its
// fourth byte undefined, and nothing here reads it.
bool ConvertRows(int width, int height, int bits, bool bottomUp, const uint8_t* data, size_t size,
                 Image& out, std::string& error) {
    if (width <= 0 || height <= 0 || static_cast<int64_t>(width) * height > kMaxPixels) {
        error = "picture size " + std::to_string(width) + "x" + std::to_string(height) +
                " is not supported";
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
    Image img;
    img.width = width;
    img.height = height;
    img.bgra.resize(static_cast<size_t>(width) * height * 4);
    for (int y = 0; y < height; ++y) {
        const uint8_t* row = data + stride * static_cast<size_t>(bottomUp ? height - 1 - y : y);
        uint8_t* dst = img.Pixel(0, y);
        if (bits == 32) {
            std::memcpy(dst, row, static_cast<size_t>(width) * 4);
            continue;
        }
        for (int x = 0; x < width; ++x) {
            dst[0] = row[x * 3];
            dst[1] = row[x * 3 + 1];
            dst[2] = row[x * 3 + 2];
            dst[3] = 255;
            dst += 4;
        }
    }
    out = std::move(img);
    return true;
}

bool CheckCompression(uint32_t compression, int bits, const uint8_t* masks, size_t maskBytes,
                      std::string& error) {
    if (compression == BI_RGB) return true;
    // 32-bit BI_BITFIELDS with the usual masks is the same layout.
    if (compression == BI_BITFIELDS && bits == 32 && maskBytes >= 12 &&
        Get32(masks) == 0x00FF0000u && Get32(masks + 4) == 0x0000FF00u &&
        Get32(masks + 8) == 0x000000FFu) {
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
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return std::nullopt;
    return FormatFromName(path.substr(dot + 1));
}

const char* Extension(ImageFormat format) {
    switch (format) {
        case ImageFormat::Bmp:
            return "bmp";
        case ImageFormat::Png:
            return "png";
        case ImageFormat::Jpeg:
            return "jpg";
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
    const size_t stride =
        (static_cast<size_t>(h.biWidth > 0 ? h.biWidth : 0) * h.biBitCount / 8 + 3) & ~size_t{3};
    return ConvertRows(h.biWidth, height, h.biBitCount, h.biHeight > 0,
                       static_cast<const uint8_t*>(bits), stride * static_cast<size_t>(height), out,
                       error);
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
    if (headerSize < 40 || 14 + static_cast<uint64_t>(headerSize) > data.size() ||
        offset > data.size()) {
        error = "the BMP header is not valid";
        return false;
    }
    const auto width = static_cast<int32_t>(Get32(&data[18]));
    const auto height = static_cast<int32_t>(Get32(&data[22]));
    const uint16_t bitCount = Get16(&data[28]);
    const uint32_t compression = Get32(&data[30]);
    // Bit-field masks follow a 40-byte header, or sit inside a larger one.
    const size_t maskAt = 14 + 40;
    if (!CheckCompression(compression, bitCount, data.data() + maskAt,
                          data.size() > maskAt ? data.size() - maskAt : 0, error)) {
        return false;
    }
    if (height == INT32_MIN) {
        error = "the BMP header is not valid";
        return false;
    }
    return ConvertRows(width, height < 0 ? -height : height, bitCount, height > 0,
                       data.data() + offset, data.size() - offset, out, error);
}

bool WriteImage(const std::string& path, const Image& image, ImageFormat format,
                std::string& error) {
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
        case ImageFormat::Png:
            ok = WritePng(f, image, error);
            break;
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

namespace {

// Coverage of source pixels by each output pixel along one axis, in 1/4096
// units of the output pixel (the weights of one output pixel sum to 4096,
// give or take rounding).
struct Tap {
    int first;
    std::vector<int> weights;
};

std::vector<Tap> AreaTaps(int from, int to) {
    std::vector<Tap> taps(to);
    const double scale = static_cast<double>(from) / to;
    for (int o = 0; o < to; ++o) {
        const double a = o * scale, b = (o + 1) * scale;
        Tap& t = taps[o];
        t.first = std::min(from - 1, static_cast<int>(a));
        for (int i = t.first; i < from && i < b; ++i) {
            const double cover = std::min<double>(i + 1, b) - std::max<double>(i, a);
            t.weights.push_back(static_cast<int>(cover / scale * 4096.0 + 0.5));
        }
        if (t.weights.empty()) t.weights.push_back(4096);
    }
    return taps;
}

}  // namespace

Image Resize(const Image& src, int width, int height) {
    Image out(width, height);
    if (src.width <= 0 || src.height <= 0 || width <= 0 || height <= 0) return out;
    const std::vector<Tap> xs = AreaTaps(src.width, width);
    const std::vector<Tap> ys = AreaTaps(src.height, height);
    // Horizontal pass into 32-bit sums, then the vertical pass.
    std::vector<uint32_t> mid(static_cast<size_t>(width) * src.height * 3);
    for (int y = 0; y < src.height; ++y) {
        const uint8_t* row = src.Pixel(0, y);
        uint32_t* m = &mid[static_cast<size_t>(y) * width * 3];
        for (int x = 0; x < width; ++x) {
            const Tap& t = xs[x];
            uint32_t b = 0, g = 0, r = 0;
            const uint8_t* p = row + static_cast<size_t>(t.first) * 4;
            for (int w : t.weights) {
                b += p[0] * w;
                g += p[1] * w;
                r += p[2] * w;
                p += 4;
            }
            m[x * 3] = b;
            m[x * 3 + 1] = g;
            m[x * 3 + 2] = r;
        }
    }
    for (int y = 0; y < height; ++y) {
        const Tap& t = ys[y];
        uint8_t* d = out.Pixel(0, y);
        for (int x = 0; x < width * 3; x += 3) {
            uint64_t acc[3] = {0, 0, 0};
            for (size_t k = 0; k < t.weights.size(); ++k) {
                const uint32_t* m = &mid[(static_cast<size_t>(t.first + k) * width) * 3 + x];
                acc[0] += static_cast<uint64_t>(m[0]) * t.weights[k];
                acc[1] += static_cast<uint64_t>(m[1]) * t.weights[k];
                acc[2] += static_cast<uint64_t>(m[2]) * t.weights[k];
            }
            for (int c = 0; c < 3; ++c)
                d[c] = static_cast<uint8_t>(std::min<uint64_t>(255, (acc[c] + (1u << 23)) >> 24));
            d += 4;
        }
    }
    return out;
}

void Blit(const Image& source, Image& dest, int x, int y) {
    const int x0 = std::max(0, x), x1 = std::min(dest.width, x + source.width);
    if (x0 >= x1) return;
    for (int row = 0; row < source.height; ++row) {
        const int dy = y + row;
        if (dy < 0 || dy >= dest.height) continue;
        std::memcpy(dest.Pixel(x0, dy), source.Pixel(x0 - x, row),
                    static_cast<size_t>(x1 - x0) * 4);
    }
}

void FillRect(Image& dest, int x, int y, int w, int h, uint32_t bgra) {
    const int x0 = std::max(0, x), x1 = std::min(dest.width, x + w);
    const int y0 = std::max(0, y), y1 = std::min(dest.height, y + h);
    if (x0 >= x1 || y0 >= y1) return;
    uint8_t* first = dest.Pixel(x0, y0);
    for (int col = x0; col < x1; ++col) std::memcpy(first + (col - x0) * 4, &bgra, 4);
    for (int row = y0 + 1; row < y1; ++row)
        std::memcpy(dest.Pixel(x0, row), first, static_cast<size_t>(x1 - x0) * 4);
}

}  // namespace cli
