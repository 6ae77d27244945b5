#include "files.h"

#include <cerrno>
#include <system_error>

namespace cli {

std::filesystem::path PathFromUtf8(const std::string& name) {
    return std::filesystem::path(std::u8string(name.begin(), name.end()));
}

std::string PathToUtf8(const std::filesystem::path& path) {
    const std::u8string s = path.u8string();
    return std::string(s.begin(), s.end());
}

std::FILE* OpenFile(const std::string& name, const char* mode) {
#ifdef _WIN32
    const std::filesystem::path p = PathFromUtf8(name);
    std::wstring wmode(mode, mode + std::char_traits<char>::length(mode));
    return _wfopen(p.c_str(), wmode.c_str());
#else
    return std::fopen(name.c_str(), mode);
#endif
}

bool WriteTextFile(const std::string& name, const std::string& text) {
    std::FILE* f = OpenFile(name, "wb");
    if (!f) return false;
    const bool wrote = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    const int saved = errno;
    const bool closed = std::fclose(f) == 0;
    if (!wrote || !closed) {
        std::error_code ec;
        std::filesystem::remove(PathFromUtf8(name), ec);
        errno = wrote ? errno : saved;
        return false;
    }
    return true;
}

}  // namespace cli
