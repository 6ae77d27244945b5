#include "support/test_support.h"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace rt {

std::basic_string<WCHAR> W(const std::string& text) {
    std::basic_string<WCHAR> out;
    for (size_t i = 0; i < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        uint32_t cp;
        int extra;
        if (c < 0x80) {
            cp = c;
            extra = 0;
        } else if ((c & 0xE0) == 0xC0) {
            cp = c & 0x1F;
            extra = 1;
        } else if ((c & 0xF0) == 0xE0) {
            cp = c & 0x0F;
            extra = 2;
        } else {
            cp = c & 0x07;
            extra = 3;
        }
        ++i;
        for (int k = 0; k < extra && i < text.size(); ++k, ++i)
            cp = (cp << 6) | (static_cast<unsigned char>(text[i]) & 0x3F);
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out += static_cast<WCHAR>(0xD800 + (cp >> 10));
            out += static_cast<WCHAR>(0xDC00 + (cp & 0x3FF));
        } else {
            out += static_cast<WCHAR>(cp);
        }
    }
    return out;
}

std::string Narrow(const WCHAR* text) {
    std::string out;
    if (!text) return out;
    for (size_t i = 0; text[i]; ++i) {
        uint32_t c = static_cast<uint32_t>(text[i]);
        if (c >= 0xD800 && c <= 0xDBFF && text[i + 1]) {
            c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<uint32_t>(text[i + 1]) - 0xDC00);
            ++i;
        }
        if (c < 0x80)
            out += char(c);
        else if (c < 0x800) {
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += char(0xE0 | (c >> 12));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        } else {
            out += char(0xF0 | (c >> 18));
            out += char(0x80 | ((c >> 12) & 0x3F));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::string TempDir() {
    const char* names[] = {"TMPDIR", "TMP", "TEMP"};
    for (const char* name : names) {
        const char* v = std::getenv(name);
        if (v && *v) {
            std::string dir = v;
            if (dir.back() != '/' && dir.back() != '\\') dir += '/';
            return dir;
        }
    }
    return "/tmp/";
}

bool FileExists(const std::string& path) {
#ifdef _WIN32
    // Narrow names are UTF-8 here, not the ANSI code page stat expects.
    struct _stat64 st;
    return _wstat64(reinterpret_cast<const wchar_t*>(W(path).c_str()), &st) == 0;
#else
    struct stat st;
    return stat(path.c_str(), &st) == 0;
#endif
}

std::string ReadFile(const std::string& path) {
#ifdef _WIN32
    std::ifstream in(reinterpret_cast<const wchar_t*>(W(path).c_str()), std::ios::binary);
#else
    std::ifstream in(path, std::ios::binary);
#endif
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace rt
