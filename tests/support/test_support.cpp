#include "support/test_support.h"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "common/utf.h"

namespace rt {

// Strict, and a throw rather than a substitute: ill-formed text here is a
// fault of the test or of the library, and must fail the test that met it.
std::basic_string<WCHAR> W(const std::string& text) {
    auto wide = ryl::utf::ToUtf16<WCHAR>(text, ryl::utf::Policy::Strict);
    if (!wide) throw std::invalid_argument("rt::W: not UTF-8: " + text);
    return *wide;
}

std::string Narrow(const WCHAR* text) {
    if (!text) return std::string();
    auto narrow = ryl::utf::ToUtf8(text, ryl::utf::Policy::Strict);
    if (!narrow) throw std::invalid_argument("rt::Narrow: unpaired surrogate");
    return *narrow;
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
