// Pictures as Python receives them: 8-bit RGB, top row first, three bytes a
// pixel, from the library's picture objects.
#ifndef RYLSCENE_PYTHON_PICTURE_H
#define RYLSCENE_PYTHON_PICTURE_H

#include <cstdint>
#include <string>
#include <vector>

#include "rylscene/rylscene.h"

namespace rylpy {

struct Picture {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb;  // height rows of width * 3 bytes
};

// The picture a thumbnail object holds: an uncompressed 24- or 32-bit
// bitmap, bottom-up or top-down. On failure returns the result code (and
// error says why where the code does not) and leaves out untouched.
HRESULT PictureFromThumbnail(IThumbnail* thumb, Picture& out, std::string& error);

}  // namespace rylpy

#endif
