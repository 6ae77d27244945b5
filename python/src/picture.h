// Pictures as Python receives them: 8-bit RGB, top row first, three bytes a
// pixel, from the library's bitmaps and the BMP files it writes.
#ifndef RYLSCENE_PYTHON_PICTURE_H
#define RYLSCENE_PYTHON_PICTURE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "rylscene/types.h"

namespace rylpy {

struct Picture {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb;  // height rows of width * 3 bytes
};

// Bytes of the pixel rows that header describes, each padded to 4 bytes.
size_t DibImageBytes(const BITMAPINFOHEADER& header);

// An uncompressed 24- or 32-bit bitmap, bottom-up or top-down, whose pixel
// rows lie at bits (size bytes). On failure error says why.
bool PictureFromDib(const BITMAPINFOHEADER& header, const uint8_t* bits, size_t size, Picture& out,
                    std::string& error);

// A BMP file of such a bitmap.
bool ReadBmpFile(const std::string& path, Picture& out, std::string& error);

}  // namespace rylpy

#endif
