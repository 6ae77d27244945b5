// Pictures inside the tool: 8-bit BGRX (the fourth byte is not used), top row
// first. Reads the BMP files and bitmaps the library hands out, writes BMP,
// PNG and JPEG, whole or row by row.
#ifndef RYLSCENE_CLI_IMAGE_H
#define RYLSCENE_CLI_IMAGE_H

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "rylscene/types.h"

namespace cli {

struct Image {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> bgra;  // width * height * 4 bytes, rows top down; B, G, R, unused

    Image() = default;
    Image(int w, int h, uint32_t fill_bgra = 0xFF000000u);
    uint8_t* Pixel(int x, int y) { return bgra.data() + (static_cast<size_t>(y) * width + x) * 4; }
    const uint8_t* Pixel(int x, int y) const {
        return bgra.data() + (static_cast<size_t>(y) * width + x) * 4;
    }
};

enum class ImageFormat { Bmp, Png, Jpeg };

// "bmp", "png", "jpg"/"jpeg" (any case) as a format.
std::optional<ImageFormat> FormatFromName(const std::string& name);
// From a file name's extension.
std::optional<ImageFormat> FormatFromExtension(const std::string& path);
const char* Extension(ImageFormat format);

// Uncompressed 24- or 32-bit bitmaps, bottom-up or top-down. On failure
// error says why, in words.
bool ImageFromDib(const BITMAPINFOHEADER& header, const void* bits, Image& out, std::string& error);
// A BMP file's bytes, or the file itself.
bool DecodeBmp(const std::string& bytes, Image& out, std::string& error);
bool ReadBmp(const std::string& path, Image& out, std::string& error);

// The rows of a picture for an encoder, made on demand so that a large
// picture need not be in memory whole. Rows are BGRX; Row may be asked for
// in any order, and its pointer holds until the next call. Null ends the
// writing with an error.
class RowSource {
public:
    virtual ~RowSource() = default;
    virtual int width() const = 0;
    virtual int height() const = 0;
    virtual const uint8_t* Row(int y) = 0;
};

// PNG row filters, as libpng numbers them; any combination.
enum PngFilter : int {
    kPngFilterNone = 0x08,
    kPngFilterSub = 0x10,
    kPngFilterUp = 0x20,
    kPngFilterAverage = 0x40,
    kPngFilterPaeth = 0x80,
};

// How hard the PNG encoder works, and where. The defaults suit thumbnails:
// zlib level 1 with the Up filter encodes several times faster than
// libpng's defaults (level 6, every filter tried on every row) for files
// about a tenth larger; bench/cli/RESULTS.md has the measurements. With the
// None or Up filter the rows are compressed in runs (png_threads.h) on the
// calling thread, or on that many threads; threads 0, and every other
// filter, go through libpng on the calling thread, the reference the runs
// are checked against.
struct PngSettings {
    int zlibLevel = 1;
    int filters = kPngFilterUp;
    int threads = 1;
};

// Encodes rows into f, which stays open. On failure error says why.
bool EncodeImage(std::FILE* f, RowSource& rows, ImageFormat format, std::string& error,
                 const PngSettings& png = PngSettings());
bool EncodeImage(std::FILE* f, const Image& image, ImageFormat format, std::string& error,
                 const PngSettings& png = PngSettings());

// Writes the file; on failure removes what was written and error says why.
bool WriteImage(const std::string& path, const Image& image, ImageFormat format,
                std::string& error);

// Area-averaging resize (each output pixel is the mean of the source area
// it covers, in 12-bit fixed-point weights per axis): smooth thumbnails for
// the contact sheet.
Image Resize(const Image& source, int width, int height);

// Copies source into dest with its top-left corner at (x, y), clipped.
void Blit(const Image& source, Image& dest, int x, int y);
void FillRect(Image& dest, int x, int y, int w, int h, uint32_t bgra);

}  // namespace cli

#endif
