#include "ffmpeg_util.h"

#include "rylscene/ffmpeg_source.h"

extern "C" {
#include <libavutil/error.h>
}

#include <sys/stat.h>
#include <sys/types.h>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace rylffmpeg {

static HRESULT FromErrno(int e) {
    switch (e) {
        case ENOENT:
        case ENOTDIR:
        case ENAMETOOLONG:
            return RYL_E_FILE_NOT_FOUND;
        case EACCES:
        case EPERM:
            return RYL_E_ACCESS_DENIED;
        case ENOMEM:
            return E_OUTOFMEMORY;
        default:
            return RYL_E_READ_FAULT;
    }
}

HRESULT CheckRegularFile(const WCHAR* widePath, const std::string& utf8Path) {
#ifdef _WIN32
    struct _stat64 st;
    if (_wstat64(reinterpret_cast<const wchar_t*>(widePath), &st) != 0) return FromErrno(errno);
    if ((st.st_mode & _S_IFMT) != _S_IFREG) return RYL_E_NOT_MEDIA;
    (void)utf8Path;
#else
    (void)widePath;
    struct stat st;
    if (stat(utf8Path.c_str(), &st) != 0) return FromErrno(errno);
    if (!S_ISREG(st.st_mode)) return RYL_E_NOT_MEDIA;
#endif
    return S_OK;
}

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
