// QZ_ImageProc: reading and writing image files. Only BMP is supported:
// ImgSave writes 32-bit BI_RGB BMP files and refuses every path that does
// not end in ".bmp"; ImgLoad reads BMP files whatever their name.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "common/utf.h"
#include "stand-ins/imaging/image.h"

namespace {

using namespace rylimg;

// Files are opened without waiting for anything, and what was opened is
// looked at before a byte moves: a FIFO, a device or a pipe put at the
// name is refused at once instead of holding the caller for ever.
#ifdef _WIN32
class File {
public:
    bool Open(const WCHAR* path, bool write) {
        handle = CreateFileW(reinterpret_cast<const wchar_t*>(path),
                             write ? GENERIC_WRITE : GENERIC_READ,
                             FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             write ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle == INVALID_HANDLE_VALUE) return false;
        return GetFileType(handle) == FILE_TYPE_DISK;
    }
    bool Size(uint64_t& size) {
        LARGE_INTEGER n;
        if (!GetFileSizeEx(handle, &n) || n.QuadPart < 0) return false;
        size = static_cast<uint64_t>(n.QuadPart);
        return true;
    }
    // Bytes read, up to count; -1 on error.
    long long Read(uint8_t* data, size_t count) {
        size_t got = 0;
        while (got < count) {
            const DWORD chunk = count - got > 0x40000000u ? 0x40000000u : DWORD(count - got);
            DWORD n = 0;
            if (!ReadFile(handle, data + got, chunk, &n, nullptr)) return -1;
            if (n == 0) break;
            got += n;
        }
        return static_cast<long long>(got);
    }
    bool Write(const uint8_t* data, size_t count) {
        while (count > 0) {
            const DWORD chunk = count > 0x40000000u ? 0x40000000u : DWORD(count);
            DWORD n = 0;
            if (!WriteFile(handle, data, chunk, &n, nullptr) || n == 0) return false;
            data += n;
            count -= n;
        }
        return true;
    }
    bool Close() {
        if (handle == INVALID_HANDLE_VALUE) return true;
        const bool ok = CloseHandle(handle) != 0;
        handle = INVALID_HANDLE_VALUE;
        return ok;
    }
    ~File() { (void)Close(); }

private:
    HANDLE handle = INVALID_HANDLE_VALUE;
};
#else
class File {
public:
    // File names are UTF-8 here; an unpaired surrogate names no file.
    bool Open(const WCHAR* path, bool write) {
        const auto narrow = ryl::utf::ToUtf8(path, ryl::utf::Policy::Strict);
        if (!narrow) return false;
        // O_NONBLOCK makes the open of a FIFO return at once (for writing
        // with no reader it fails); the type is checked before any use.
        const int flags =
            O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (write ? O_WRONLY | O_CREAT | O_TRUNC : O_RDONLY);
        fd = open(narrow->c_str(), flags, 0666);
        struct stat st;
        if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
        const int status = fcntl(fd, F_GETFL);
        return status != -1 && fcntl(fd, F_SETFL, status & ~O_NONBLOCK) == 0;
    }
    bool Size(uint64_t& size) {
        struct stat st;
        if (fstat(fd, &st) != 0 || st.st_size < 0) return false;
        size = static_cast<uint64_t>(st.st_size);
        return true;
    }
    long long Read(uint8_t* data, size_t count) {
        size_t got = 0;
        while (got < count) {
            const ssize_t n = read(fd, data + got, count - got);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return -1;
            if (n == 0) break;
            got += static_cast<size_t>(n);
        }
        return static_cast<long long>(got);
    }
    // Short writes go on where they stopped; a full disk fails.
    bool Write(const uint8_t* data, size_t count) {
        while (count > 0) {
            const ssize_t n = write(fd, data, count);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            data += n;
            count -= static_cast<size_t>(n);
        }
        return true;
    }
    bool Close() {
        if (fd < 0) return true;
        const bool ok = close(fd) == 0;
        fd = -1;
        return ok;
    }
    ~File() { (void)Close(); }

private:
    int fd = -1;
};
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
    File file;
    uint64_t length = 0;
    if (!file.Open(path, false) || !file.Size(length)) return false;
    if (length == 0 || length > kMaxBmpFileBytes) return false;
    uint8_t* buffer = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(length)));
    if (buffer == nullptr) return false;
    uint8_t extra;
    // A file that shrank or grew while we read it is not trusted either.
    const bool ok =
        file.Read(buffer, static_cast<size_t>(length)) == static_cast<long long>(length) &&
        file.Read(&extra, 1) == 0;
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
// rows). An existing file is truncated and keeps its permissions, so a file
// the caller created stays its own; anything but a regular file (a FIFO, a
// device) is refused. Paths not ending in ".bmp" (any case) are refused
// before anything is opened.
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
    File file;
    if (!file.Open(path, true)) return 0;
    bool ok = file.Write(head, sizeof head) && file.Write(image->bits, pixelBytes);
    ok = file.Close() && ok;
    return ok ? 1 : 0;
}

}  // extern "C"
