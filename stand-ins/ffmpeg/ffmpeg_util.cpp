#include "ffmpeg_util.h"

#include "rylscene/ffmpeg_source.h"

extern "C" {
#include <libavutil/error.h>
}

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace rylffmpeg {

static HRESULT FromErrno(int e) {
    switch (e) {
        case ENOENT:
        case ENOTDIR:
        case ENAMETOOLONG:
        case ELOOP:
            return RYL_E_FILE_NOT_FOUND;
        case EACCES:
        case EPERM:
            return RYL_E_ACCESS_DENIED;
        case ENOMEM:
            return E_OUTOFMEMORY;
        case ENXIO:  // a socket, or a device without its driver
        case ENODEV:
            return RYL_E_NOT_MEDIA;
        default:
            return RYL_E_READ_FAULT;
    }
}

#ifdef _WIN32
// Windows has no FIFOs in the file system and its opens do not wait for a
// writer; the checks are the same as on POSIX.
HRESULT OpenRegularFile(const WCHAR* widePath, const std::string& utf8Path, int* fd) {
    (void)utf8Path;
    *fd = -1;
    const auto* name = reinterpret_cast<const wchar_t*>(widePath);
    struct _stat64 st;
    if (_wstat64(name, &st) != 0) return FromErrno(errno);
    if ((st.st_mode & _S_IFMT) != _S_IFREG) return RYL_E_NOT_MEDIA;
    const int f = _wopen(name, _O_RDONLY | _O_BINARY | _O_NOINHERIT);
    if (f < 0) return FromErrno(errno);
    if (_fstat64(f, &st) != 0 || (st.st_mode & _S_IFMT) != _S_IFREG) {
        _close(f);
        return RYL_E_NOT_MEDIA;
    }
    *fd = f;
    return S_OK;
}

void CloseFile(int fd) {
    if (fd >= 0) _close(fd);
}

int ReadFile(int fd, uint8_t* buffer, int size) {
    const int n = _read(fd, buffer, unsigned(size));
    return n < 0 ? AVERROR(errno) : n;
}

int64_t SeekFile(int fd, int64_t offset, int whence) {
    const int64_t at = _lseeki64(fd, offset, whence);
    return at < 0 ? AVERROR(errno) : at;
}

int64_t FileSize(int fd) {
    struct _stat64 st;
    return _fstat64(fd, &st) != 0 ? AVERROR(errno) : int64_t(st.st_size);
}
#else
HRESULT OpenRegularFile(const WCHAR* widePath, const std::string& utf8Path, int* fd) {
    (void)widePath;
    *fd = -1;
    // What is plainly no file is refused without opening it: opening some
    // devices has effects of its own.
    struct stat st;
    if (stat(utf8Path.c_str(), &st) != 0) return FromErrno(errno);
    if (!S_ISREG(st.st_mode)) return RYL_E_NOT_MEDIA;
    // The name may have changed since: O_NONBLOCK keeps a FIFO swapped in
    // from holding up the open (waiting for a writer), and what counts is
    // what the descriptor refers to.
    const int f = open(utf8Path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (f < 0) return FromErrno(errno);
    HRESULT hr = S_OK;
    if (fstat(f, &st) != 0) {
        hr = FromErrno(errno);
    } else if (!S_ISREG(st.st_mode)) {
        hr = RYL_E_NOT_MEDIA;
    } else {
        // Reads of a regular file block as they should.
        const int flags = fcntl(f, F_GETFL);
        if (flags < 0 || fcntl(f, F_SETFL, flags & ~O_NONBLOCK) < 0) hr = RYL_E_READ_FAULT;
    }
    if (RYL_FAILED(hr)) {
        close(f);
        return hr;
    }
    *fd = f;
    return S_OK;
}

void CloseFile(int fd) {
    if (fd >= 0) close(fd);
}

int ReadFile(int fd, uint8_t* buffer, int size) {
    for (;;) {
        const ssize_t n = read(fd, buffer, size_t(size));
        if (n >= 0) return int(n);
        if (errno != EINTR) return AVERROR(errno);
    }
}

int64_t SeekFile(int fd, int64_t offset, int whence) {
    const off_t at = lseek(fd, off_t(offset), whence);
    return at < 0 ? AVERROR(errno) : int64_t(at);
}

int64_t FileSize(int fd) {
    struct stat st;
    return fstat(fd, &st) != 0 ? AVERROR(errno) : int64_t(st.st_size);
}
#endif

HRESULT OpenErrorToHresult(int averror, bool deadlinePassed) {
    if (averror == AVERROR_EXIT || deadlinePassed) return RYL_E_TIMEOUT;
    if (averror == AVERROR(ENOMEM)) return E_OUTOFMEMORY;
    if (averror == AVERROR(ENOENT) || averror == AVERROR(ENOTDIR)) return RYL_E_FILE_NOT_FOUND;
    if (averror == AVERROR(EACCES) || averror == AVERROR(EPERM)) return RYL_E_ACCESS_DENIED;
    if (averror == AVERROR(EIO)) return RYL_E_READ_FAULT;
    // Probing failures, a container off the whitelist (EINVAL), an empty
    // file (EOF) and every other refusal of the demuxer.
    return RYL_E_NOT_MEDIA;
}

size_t ErrorText(HRESULT result, char* buffer, size_t size) {
    const char* text = nullptr;
    char other[32];
    switch (result) {
        case S_OK:
            text = "Success";
            break;
        case S_FALSE:
            text = "No frame at that position";
            break;
        case RYL_E_FILE_NOT_FOUND:
            text = "No such file or directory";
            break;
        case RYL_E_ACCESS_DENIED:
            text = "Permission denied";
            break;
        case RYL_E_READ_FAULT:
            text = "Read error";
            break;
        case RYL_E_TIMEOUT:
            text = "Timed out";
            break;
        case RYL_E_NOT_MEDIA:
            text = "Not a media file in a supported container";
            break;
        case RYL_E_NO_VIDEO:
            text = "No video stream";
            break;
        case RYL_E_UNSUPPORTED_VIDEO:
            text = "Unsupported video codec or pixel format";
            break;
        case RYL_E_VIDEO_TOO_LARGE:
            text = "Video frames larger than the pixel limit";
            break;
        case RYL_E_NO_FRAMES:
            text = "The video stream has no decodable frame";
            break;
        case E_OUTOFMEMORY:
            text = "Out of memory";
            break;
        case E_INVALIDARG:
            text = "Invalid argument";
            break;
        case E_POINTER:
            text = "Null pointer";
            break;
        case E_FAIL:
            text = "Unspecified failure";
            break;
        default:
            std::snprintf(other, sizeof other, "Error 0x%08X", unsigned(result));
            text = other;
            break;
    }
    const size_t length = std::strlen(text);
    if (buffer && size > 0) {
        const size_t n = length < size - 1 ? length : size - 1;
        std::memcpy(buffer, text, n);
        buffer[n] = '\0';
    }
    return length;
}

}  // namespace rylffmpeg
