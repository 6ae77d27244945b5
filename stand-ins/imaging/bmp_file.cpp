// QZ_ImageProc: reading and writing image files. Only BMP is supported:
// ImgSave writes 32-bit BI_RGB BMP files and refuses every path that does
// not end in ".bmp"; ImgLoad reads BMP files whatever their name.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "common/utf.h"
#include "stand-ins/imaging/image.h"

namespace {

using namespace rylimg;

#ifdef _WIN32
FILE* OpenPath(const WCHAR* path, bool write) {
    return _wfopen(reinterpret_cast<const wchar_t*>(path), write ? L"wb" : L"rb");
}
#else
// File names are UTF-8 here; an unpaired surrogate names no file.
FILE* OpenPath(const WCHAR* path, bool write) {
    const auto narrow = ryl::utf::ToUtf8(path, ryl::utf::Policy::Strict);
    if (!narrow) return nullptr;
    return std::fopen(narrow->c_str(), write ? "wb" : "rb");
}
#endif

bool EndsWithBmp(const WCHAR* path) {
    size_t n = 0;
    while (path[n] != 0) ++n;
    if (n < 4) return false;
    const WCHAR* e = path + n - 4;
    auto lower = [](WCHAR c) { return (c >= 'A' && c <= 'Z') ? static_cast<WCHAR>(c + 32) : c; };
    return e[0] == '.' && lower(e[1]) == 'b' && lower(e[2]) == 'm' && lower(e[3]) == 'p';
}

// The whole of a regular file, at most kMaxBmpFileBytes long.
bool ReadWholeFile(const WCHAR* path, uint8_t** data, size_t* size) {
    FILE* f = OpenPath(path, false);
    if (f == nullptr) return false;
    bool ok = false;
    uint8_t* buffer = nullptr;
    long long length = -1;
#ifndef _WIN32
    struct stat st;
    if (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode)) {
        std::fclose(f);
        return false;
    }
#endif
    if (std::fseek(f, 0, SEEK_END) == 0) {
#ifdef _WIN32
        length = _ftelli64(f);
#else
        length = ftello(f);
#endif
    }
    if (length > 0 && static_cast<uint64_t>(length) <= kMaxBmpFileBytes &&
        std::fseek(f, 0, SEEK_SET) == 0) {
        buffer = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(length)));
        if (buffer != nullptr &&
            std::fread(buffer, 1, static_cast<size_t>(length), f) == static_cast<size_t>(length)) {
            // A file that grew while we read it is not trusted either.
            ok = std::fgetc(f) == EOF;
        }
    }
    std::fclose(f);
    if (!ok) {
        std::free(buffer);
        return false;
    }
    *data = buffer;
    *size = static_cast<size_t>(length);
    return true;
}

void Put16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

void Put32(uint8_t* p, uint32_t v) {
    Put16(p, v & 0xFFFF);
    Put16(p + 2, v >> 16);
}

}  // namespace

extern "C" {

// Replaces the image's pixels with the file's picture as 32-bit BGRA, only
// when the whole file parses.
int32_t ImgLoad(ImageHandle image, const WCHAR* path) {
    if (image == nullptr || path == nullptr || path[0] == 0) return 0;
    uint8_t* data = nullptr;
    size_t size = 0;
    if (!ReadWholeFile(path, &data, &size)) return 0;
    uint8_t* bits = nullptr;
    int32_t width = 0;
    int32_t height = 0;
    const bool ok = DecodeBmp(data, size, &bits, &width, &height);
    std::free(data);
    if (!ok) return 0;
    AdoptPixels(image, bits, width, height);
    return 1;
}

// Writes a 32-bit BI_RGB BMP (file header, 40-byte info header, bottom-up
// rows). The file is opened with "wb", so a file the caller created keeps its
// permissions. Paths not ending in ".bmp" (any case) are refused before
// anything is opened.
int32_t ImgSave(ImageHandle image, const WCHAR* path) {
    if (image == nullptr || path == nullptr || image->bits == nullptr) return 0;
    if (!EndsWithBmp(path)) return 0;
    const uint32_t pixelBytes =
        static_cast<uint32_t>(image->pitch) * static_cast<uint32_t>(image->height);
    uint8_t head[54] = {};
    head[0] = 'B';
    head[1] = 'M';
    Put32(head + 2, 54u + pixelBytes);
    Put32(head + 10, 54u);
    Put32(head + 14, 40u);
    Put32(head + 18, static_cast<uint32_t>(image->width));
    Put32(head + 22, static_cast<uint32_t>(image->height));
    Put16(head + 26, 1);
    Put16(head + 28, 32);
    Put32(head + 30, BI_RGB);
    Put32(head + 34, pixelBytes);
    Put32(head + 38, 2835);  // 72 dpi
    Put32(head + 42, 2835);
    FILE* f = OpenPath(path, true);
    if (f == nullptr) return 0;
    bool ok = std::fwrite(head, 1, sizeof head, f) == sizeof head &&
              std::fwrite(image->bits, 1, pixelBytes, f) == pixelBytes;
    ok = (std::fclose(f) == 0) && ok;
    return ok ? 1 : 0;
}

}  // extern "C"
