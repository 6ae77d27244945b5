/*
 * Keeps pictures as packed four-byte BGRX pixels and moves them between formats. DIBs and BMP
 * files come in through ConvertRows once their headers are checked. Pictures go out through
 * EncodeImage, whose writers pull one row at a time from a RowSource, so the picture need not be
 * whole in memory. Errors inside libpng and libjpeg return by longjmp to the setjmp of the writer,
 * with the message left in a CodecError. Resize, Blit and FillRect work on the pixels directly,
 * the last two clipped to the destination.
 */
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
#include "png_threads.h"

namespace cli {

// The cast comes first so that the whole product is computed in size_t rather than int. Neither
// side may be negative, as it would turn into a huge size.
Image::Image(int w, int h, uint32_t fill_bgra)
    : width(w), height(h), bgra(static_cast<size_t>(w) * h * 4) {
    FillRect(*this, 0, 0, w, h, fill_bgra);
}

namespace {

// Changes ASCII letters only, so the result does not depend on the locale.
std::string Lower(std::string s) {
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return s;
}

// Reads little-endian byte by byte, whatever the alignment of p or the byte order of the machine.
// The cast keeps a top byte of 128 or more from being shifted into the sign bit of an int.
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
    // Comes before the arithmetic below: a positive width keeps stride above zero for the
    // division, and the 64-bit product cannot overflow.
    if (width <= 0 || height <= 0 || static_cast<int64_t>(width) * height > kMaxPixels) {
        error = "picture size " + std::to_string(width) + "x" + std::to_string(height) +
                " is not supported";
        return false;
    }
    if (bits != 24 && bits != 32) {
        error = std::to_string(bits) + "-bit pictures are not supported";
        return false;
    }
    // Rows are padded to a multiple of 4 bytes: 5 pixels at 24 bits take 15 bytes and a stride of
    // 16.
    const size_t stride = (static_cast<size_t>(width) * bits / 8 + 3) & ~static_cast<size_t>(3);
    // Dividing instead of multiplying stride by height avoids an overflow.
    if (size / stride < static_cast<size_t>(height)) {
        error = "the picture data is truncated";
        return false;
    }
    // Into out's own buffer, which a caller may keep from picture to picture.
    Image& img = out;
    img.width = width;
    img.height = height;
    img.bgra.resize(static_cast<size_t>(width) * height * 4);
    for (int y = 0; y < height; ++y) {
        // out is top-down whatever the source: for a bottom-up bitmap of 10 rows, y = 0 reads
        // stored row 9.
        const uint8_t* row = data + stride * static_cast<size_t>(bottomUp ? height - 1 - y : y);
        uint8_t* dst = img.Pixel(0, y);
        if (bits == 32) {
            // At 32 bits a row has no padding and is in BGRX order already; the fourth byte comes
            // along as it is.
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
    return true;
}

bool CheckCompression(uint32_t compression, int bits, const uint8_t* masks, size_t maskBytes,
                      std::string& error) {
    // masks may be null when maskBytes is 0, because the length is tested before the first Get32.
    // ImageFromDib calls it that way, so there only BI_RGB passes.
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

constexpr char kMissingRow[] = "the picture was not completed";

// 24-bit bottom-up, so the rows are asked for from the last one up.
bool WriteBmp(std::FILE* f, RowSource& rows, std::string& error) {
    const int width = rows.width(), height = rows.height();
    const size_t stride = (static_cast<size_t>(width) * 3 + 3) & ~static_cast<size_t>(3);
    const size_t dataSize = stride * height;
    // The file size is a 32-bit field in the header, and 54 bytes of it are the headers: 14 for
    // the file and 40 for the bitmap.
    if (dataSize > UINT32_MAX - 54) {
        error = "the picture is too large for a BMP file";
        return false;
    }
    uint8_t head[54] = {};
    head[0] = 'B';
    head[1] = 'M';
    Put32(head + 2, static_cast<uint32_t>(54 + dataSize));
    Put32(head + 10, 54);
    Put32(head + 14, 40);
    Put32(head + 18, static_cast<uint32_t>(width));
    // A positive height declares bottom-up rows, which is the order the loop below writes.
    Put32(head + 22, static_cast<uint32_t>(height));
    Put16(head + 26, 1);
    Put16(head + 28, 24);
    Put32(head + 30, BI_RGB);
    Put32(head + 34, static_cast<uint32_t>(dataSize));
    Put32(head + 38, 2835);  // 72 dpi
    Put32(head + 42, 2835);
    if (std::fwrite(head, 1, sizeof head, f) != sizeof head) {
        error = std::strerror(errno);
        return false;
    }
    // The loop writes only the first width * 3 bytes, so the padding at the end stays zero.
    std::vector<uint8_t> row(stride, 0);
    for (int y = height - 1; y >= 0; --y) {
        const uint8_t* src = rows.Row(y);
        if (!src) {
            error = kMissingRow;
            return false;
        }
        for (int x = 0; x < width; ++x) {
            row[x * 3] = src[x * 4];
            row[x * 3 + 1] = src[x * 4 + 1];
            row[x * 3 + 2] = src[x * 4 + 2];
        }
        if (std::fwrite(row.data(), 1, stride, f) != stride) {
            error = std::strerror(errno);
            return false;
        }
    }
    return true;
}

// Filled by the error handlers just before they jump. libjpeg's format_message is given no buffer
// size and may write JMSG_LENGTH_MAX characters, which sets the smallest length allowed here.
struct CodecError {
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX > 200 ? JMSG_LENGTH_MAX : 200];
};

// libpng requires that its error handler does not return, hence the jump back into WritePng.
[[noreturn]] void PngErrorExit(png_structp png, png_const_charp message) {
    auto* err = static_cast<CodecError*>(png_get_error_ptr(png));
    std::snprintf(err->message, sizeof err->message, "%s", message);
    std::longjmp(err->jump, 1);
}

void PngWarning(png_structp, png_const_charp) {}

// PngSettings::filters goes to png_set_filter unchanged, so the tool's own constants must equal
// those of libpng.
static_assert(kPngFilterNone == PNG_FILTER_NONE && kPngFilterSub == PNG_FILTER_SUB &&
              kPngFilterUp == PNG_FILTER_UP && kPngFilterAverage == PNG_FILTER_AVG &&
              kPngFilterPaeth == PNG_FILTER_PAETH);

// Only trivially destructible objects live in this frame: longjmp skips
// destructors. Rows come from RowSource between libpng's calls, so no C++
// frame is ever jumped over.
bool WritePng(std::FILE* f, RowSource& rows, const PngSettings& settings, CodecError& err) {
    // Left empty unless a handler fills it; EncodeImage then uses its own words.
    err.message[0] = 0;
    png_structp png =
        png_create_write_struct(PNG_LIBPNG_VER_STRING, &err, PngErrorExit, PngWarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // info is null as well when png could not be created, so one test covers both failures.
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        std::snprintf(err.message, sizeof err.message, "out of memory");
        return false;
    }
    // From here on an error in libpng resumes in this branch. png and info are not assigned after
    // setjmp, which is what keeps their values defined after the jump.
    if (setjmp(err.jump)) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, static_cast<png_uint_32>(rows.width()),
                 static_cast<png_uint_32>(rows.height()), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_sRGB(png, info, PNG_sRGB_INTENT_PERCEPTUAL);
    png_set_compression_level(png, settings.zlibLevel);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, settings.filters);
    png_write_info(png, info);
    // BGRX in, RGB out.
    png_set_bgr(png);
    // On writing, this makes libpng drop the fourth byte of each pixel.
    png_set_filler(png, 0, PNG_FILLER_AFTER);
    for (int y = 0; y < rows.height(); ++y) {
        const uint8_t* row = rows.Row(y);
        // png_error does not return: it goes through PngErrorExit to the setjmp above, which frees
        // the structures.
        if (!row) png_error(png, kMissingRow);
        png_write_row(png, const_cast<png_bytep>(row));
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

// As with libpng, returning from here is not allowed, since libjpeg would carry on in a broken
// state.
void JpegErrorExit(j_common_ptr cinfo) {
    auto* err = static_cast<CodecError*>(cinfo->client_data);
    (*cinfo->err->format_message)(cinfo, err->message);
    std::longjmp(err->jump, 1);
}

// As WritePng: nothing here needs a destructor.
bool WriteJpeg(std::FILE* f, RowSource& rows, CodecError& err) {
    jpeg_compress_struct cinfo;
    jpeg_error_mgr mgr;
    // Zeroed so that jpeg_destroy_compress can run even when jpeg_create_compress fails before it
    // has set up its memory manager.
    std::memset(&cinfo, 0, sizeof cinfo);
    cinfo.err = jpeg_std_error(&mgr);
    mgr.error_exit = JpegErrorExit;
    // Kept by jpeg_create_compress, so errors inside it find their way too.
    cinfo.client_data = &err;
    err.message[0] = 0;
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&cinfo);
        return false;
    }
    jpeg_create_compress(&cinfo);
    jpeg_stdio_dest(&cinfo, f);
    cinfo.image_width = static_cast<JDIMENSION>(rows.width());
    cinfo.image_height = static_cast<JDIMENSION>(rows.height());
    cinfo.input_components = 4;
    // An extension of libjpeg-turbo that takes BGRX rows as they are; it goes with the 4 input
    // components above.
    cinfo.in_color_space = JCS_EXT_BGRX;
    // Chooses the colour space of the file from in_color_space, so that has to be set before. The
    // quality comes after, or the defaults would overwrite it.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 90, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    // jpeg_write_scanlines advances next_scanline, so the loop needs no counter of its own.
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(rows.Row(static_cast<int>(cinfo.next_scanline)));
        if (!row) {
            // This is not an error raised by libjpeg, so no jump happens and the compressor is
            // destroyed here. jpeg_finish_compress is left out because it treats missing rows as
            // an error.
            std::snprintf(err.message, sizeof err.message, "%s", kMissingRow);
            jpeg_destroy_compress(&cinfo);
            return false;
        }
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return true;
}

// Lets a whole image go through the same writers as pictures made row by row. It holds a
// reference, so the image must outlive it.
class ImageRows final : public RowSource {
public:
    explicit ImageRows(const Image& image) : image_(image) {}
    int width() const override { return image_.width; }
    int height() const override { return image_.height; }
    const uint8_t* Row(int y) override { return image_.Pixel(0, y); }

private:
    const Image& image_;
};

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
    // A dot in a folder name is no extension: in a.b/clip the dot is before the slash, so there is
    // no format. Both kinds of slash count on every system.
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
    // A DIB comes without a buffer length, so the size is worked out from the header and the
    // caller must supply that many bytes. A negative width counts as 0 here and is then refused by
    // ConvertRows.
    const size_t stride =
        (static_cast<size_t>(h.biWidth > 0 ? h.biWidth : 0) * h.biBitCount / 8 + 3) & ~size_t{3};
    return ConvertRows(h.biWidth, height, h.biBitCount, h.biHeight > 0,
                       static_cast<const uint8_t*>(bits), stride * static_cast<size_t>(height), out,
                       error);
}

bool DecodeBmp(const std::string& bytes, Image& out, std::string& error) {
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    const size_t size = bytes.size();
    if (size < 54 || data[0] != 'B' || data[1] != 'M') {
        error = "not a BMP file";
        return false;
    }
    const uint32_t offset = Get32(&data[10]);
    const uint32_t headerSize = Get32(&data[14]);
    // The sum is made in 64 bits because a header size near the 32-bit limit would wrap. Headers
    // under 40 bytes do not have the fields read below.
    if (headerSize < 40 || 14 + static_cast<uint64_t>(headerSize) > size || offset > size) {
        error = "the BMP header is not valid";
        return false;
    }
    const auto width = static_cast<int32_t>(Get32(&data[18]));
    const auto height = static_cast<int32_t>(Get32(&data[22]));
    const uint16_t bitCount = Get16(&data[28]);
    const uint32_t compression = Get32(&data[30]);
    // Bit-field masks follow a 40-byte header, or sit inside a larger one.
    const size_t maskAt = 14 + 40;
    if (!CheckCompression(compression, bitCount, data + maskAt, size > maskAt ? size - maskAt : 0,
                          error)) {
        return false;
    }
    // INT32_MIN has no positive counterpart, so it is refused before the height is negated below.
    if (height == INT32_MIN) {
        error = "the BMP header is not valid";
        return false;
    }
    // size - offset cannot wrap, since an offset beyond size was refused above.
    return ConvertRows(width, height < 0 ? -height : height, bitCount, height > 0, data + offset,
                       size - offset, out, error);
}

bool ReadBmp(const std::string& path, Image& out, std::string& error) {
    std::string bytes;
    return ReadWholeFile(path, bytes, error) && DecodeBmp(bytes, out, error);
}

bool EncodeImage(std::FILE* f, RowSource& rows, ImageFormat format, std::string& error,
                 const PngSettings& png) {
    if (rows.width() <= 0 || rows.height() <= 0) {
        error = "the picture is empty";
        return false;
    }
    bool ok = false;
    // Lives outside the writers, so the message is still there after they have returned.
    CodecError err;
    switch (format) {
        case ImageFormat::Bmp:
            return WriteBmp(f, rows, error);
        case ImageFormat::Png:
            // The threaded writer is used only when threads are asked for and it accepts the
            // settings. It fills error itself, and exceptions become a false result like other
            // failures.
            if (png.threads > 0 && CanWritePngOnThreads(png)) {
                try {
                    ok = WritePngOnThreads(f, rows, png, error);
                } catch (const std::exception& e) {
                    // No thread to be had, or no memory.
                    error = e.what();
                    ok = false;
                }
                if (!ok) return false;
                break;
            }
            ok = WritePng(f, rows, png, err);
            if (!ok) error = err.message[0] ? err.message : "the PNG encoder failed";
            break;
        case ImageFormat::Jpeg:
            ok = WriteJpeg(f, rows, err);
            if (!ok) error = err.message[0] ? err.message : "the JPEG encoder failed";
            break;
    }
    // The stream remembers a failed write, so one that a PNG or JPEG writer did not report still
    // counts. WriteBmp returned earlier because it checks each fwrite itself.
    if (ok && std::ferror(f)) {
        ok = false;
        error = std::strerror(errno);
    }
    return ok;
}

bool EncodeImage(std::FILE* f, const Image& image, ImageFormat format, std::string& error,
                 const PngSettings& png) {
    ImageRows rows(image);
    return EncodeImage(f, rows, format, error, png);
}

bool WriteImage(const std::string& path, const Image& image, ImageFormat format,
                std::string& error) {
    std::FILE* f = OpenFile(path, "wb");
    if (!f) {
        error = std::strerror(errno);
        return false;
    }
    bool ok = EncodeImage(f, image, format, error);
    // Buffered bytes may be written only now, so a full disk can first show here. fclose stands
    // before ok in the condition so that the file is closed in either case, while an earlier error
    // keeps its message.
    if (std::fclose(f) != 0 && ok) {
        ok = false;
        error = std::strerror(errno);
    }
    // The picture is written straight under its final name, not through an OutputFile, so a
    // partial one has to be removed here.
    if (!ok) RemoveQuietly(path);
    return ok;
}

namespace {

// Coverage of source pixels by each output pixel along one axis, in 1/4096
// units of the output pixel (the weights of one output pixel sum to 4096,
// give or take rounding).
struct Tap {
    // Index of the first source pixel covered; weights belong to it and to the pixels that follow.
    int first;
    std::vector<int> weights;
};

// From 3 pixels to 2, scale is 1.5: output 0 covers 0 to 1.5 with weights 2731 and 1365, output 1
// covers 1.5 to 3 with 1365 and 2731. When enlarging from 2 to 4, each output lies within one
// source pixel and gets the single weight 4096, which repeats pixels without blending.
std::vector<Tap> AreaTaps(int from, int to) {
    std::vector<Tap> taps(to);
    const double scale = static_cast<double>(from) / to;
    for (int o = 0; o < to; ++o) {
        const double a = o * scale, b = (o + 1) * scale;
        Tap& t = taps[o];
        // Keeps the index within the source should rounding push a to its end.
        t.first = std::min(from - 1, static_cast<int>(a));
        for (int i = t.first; i < from && i < b; ++i) {
            const double cover = std::min<double>(i + 1, b) - std::max<double>(i, a);
            t.weights.push_back(static_cast<int>(cover / scale * 4096.0 + 0.5));
        }
        // Gives each output pixel at least one source pixel, even if rounding leaves the range
        // empty.
        if (t.weights.empty()) t.weights.push_back(4096);
    }
    return taps;
}

}  // namespace

Image Resize(const Image& src, int width, int height) {
    Image out(width, height);
    // Without pixels on either side there is nothing to average, and out goes back with its
    // initial fill.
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
            // A sum reaches about 255 * 4096 = 1044480, so 32 bits are ample for this pass.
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
            // The second weight brings the sum to about 255 * 4096 * 4096 = 4278190080, just under
            // the 32-bit limit; weights rounded up could pass it, hence 64 bits.
            uint64_t acc[3] = {0, 0, 0};
            for (size_t k = 0; k < t.weights.size(); ++k) {
                const uint32_t* m = &mid[(static_cast<size_t>(t.first + k) * width) * 3 + x];
                acc[0] += static_cast<uint64_t>(m[0]) * t.weights[k];
                acc[1] += static_cast<uint64_t>(m[1]) * t.weights[k];
                acc[2] += static_cast<uint64_t>(m[2]) * t.weights[k];
            }
            // The two weights together scale by 2^24, which the shift takes out; adding 2^23 first
            // rounds to nearest. The cap at 255 is for weights that sum to a little over 4096. The
            // fourth byte keeps the fill of out.
            for (int c = 0; c < 3; ++c)
                d[c] = static_cast<uint8_t>(std::min<uint64_t>(255, (acc[c] + (1u << 23)) >> 24));
            d += 4;
        }
    }
    return out;
}

void Blit(const Image& source, Image& dest, int x, int y) {
    // With x = -3 and a source 10 wide, x0 is 0 and x1 at most 7, and copying starts at source
    // column x0 - x = 3.
    const int x0 = std::max(0, x), x1 = std::min(dest.width, x + source.width);
    if (x0 >= x1) return;
    for (int row = 0; row < source.height; ++row) {
        const int dy = y + row;
        if (dy < 0 || dy >= dest.height) continue;
        // memcpy requires that the two areas do not overlap, so source and dest should be
        // different images.
        std::memcpy(dest.Pixel(x0, dy), source.Pixel(x0 - x, row),
                    static_cast<size_t>(x1 - x0) * 4);
    }
}

void FillRect(Image& dest, int x, int y, int w, int h, uint32_t bgra) {
    const int x0 = std::max(0, x), x1 = std::min(dest.width, x + w);
    const int y0 = std::max(0, y), y1 = std::min(dest.height, y + h);
    if (x0 >= x1 || y0 >= y1) return;
    uint8_t* first = dest.Pixel(x0, y0);
    // Builds the first row pixel by pixel; the rows below are copies of it. The value is stored in
    // the machine's byte order, so on a little-endian one 0xFF102030 becomes the bytes 30 20 10
    // FF, that is blue, green, red and the fourth byte.
    for (int col = x0; col < x1; ++col) std::memcpy(first + (col - x0) * 4, &bgra, 4);
    for (int row = y0 + 1; row < y1; ++row)
        std::memcpy(dest.Pixel(x0, row), first, static_cast<size_t>(x1 - x0) * 4);
}

}  // namespace cli
