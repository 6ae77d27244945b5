// Pictures inside the tool: 8-bit BGRX (the fourth byte is not used), top row
// first. Reads the BMP files
// and bitmaps the library hands out, writes BMP, PNG and JPEG.
#ifndef RYLSCENE_CLI_IMAGE_H
#define RYLSCENE_CLI_IMAGE_H

#include <cstdint>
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
bool ReadBmp(const std::string& path, Image& out, std::string& error);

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
