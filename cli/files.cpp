/*
 * Converts between UTF-8 names and paths, and reads and writes whole files. Output goes through
 * OutputFile: Open creates a hidden temporary file beside the target, the caller writes to its
 * stream, and Commit flushes, closes and renames it, while Discard or the destructor removes what
 * was not committed. WriteWholeFile and ProbeFolder follow that path, and TargetOfTemporaryName
 * takes apart the names that Open builds, so those two must change together.
 */
#include "files.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <random>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace cli {

// The char8_t string makes the path read the bytes as UTF-8; on Windows a plain std::string would
// be read in the active code page.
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
    std::string error;
    return WriteWholeFile(PathFromUtf8(name), text, error);
}

bool WriteWholeFile(const std::filesystem::path& target, const std::string& bytes,
                    std::string& error) {
    OutputFile out;
    if (!out.Open(target, error)) return false;
    // Empty bytes pass this test (0 written, 0 expected), so an empty file is committed.
    if (std::fwrite(bytes.data(), 1, bytes.size(), out.stream()) != bytes.size()) {
        // Discard closes and removes a file, which may change errno, so it is saved first and put
        // back.
        const int saved = errno;
        error = std::strerror(saved);
        out.Discard();
        errno = saved;
        return false;
    }
    return out.Commit(error);
}

bool ReadWholeFile(const std::string& name, std::string& bytes, std::string& error) {
    std::FILE* f = OpenFile(name, "rb");
    if (!f) {
        error = std::strerror(errno);
        return false;
    }
    bytes.clear();
    // One read of the whole size when the size is known, then whatever
    // follows, so that a file that grows or shrinks meanwhile still reads.
    if (std::fseek(f, 0, SEEK_END) == 0) {
        // The size only guides the reservation: -1 from ftell, or 0, skips it, and the loop below
        // reads to the end either way.
        const long size = std::ftell(f);
        if (size > 0) bytes.reserve(static_cast<size_t>(size));
        std::rewind(f);
    }
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.append(buf, n);
    // fread gives 0 both at the end and on an error; ferror tells them apart and has to be asked
    // before fclose.
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed) {
        error = "read error";
        return false;
    }
    return true;
}

namespace {

constexpr char kTempSuffix[] = ".tmp";
// Has to match the %08x in NewTempTag; the tag buffer and TargetOfTemporaryName are sized by it.
constexpr size_t kTempTagDigits = 8;

// A tag no other process or thread picks at the same moment: a random start
// per process, then a counter, mixed so that the names do not look alike.
std::string NewTempTag() {
    static const uint64_t seed = [] {
        std::random_device device;
        return (static_cast<uint64_t>(device()) << 32) ^ device();
    }();
    static std::atomic<uint64_t> counter{0};
    uint64_t x = seed + 0x9E3779B97F4A7C15ull * (counter.fetch_add(1) + 1);
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    x ^= x >> 31;
    char tag[kTempTagDigits + 1];
    // Only the low 32 bits are kept, so tags can still coincide; exclusive creation and the
    // retries of the callers deal with that.
    std::snprintf(tag, sizeof tag, "%08x", static_cast<unsigned>(x));
    return tag;
}

// Creates path for writing, failing when anything stands at that name.
std::FILE* CreateExclusive(const std::filesystem::path& path) {
#ifdef _WIN32
    const int fd =
        _wopen(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
    if (fd < 0) return nullptr;
    std::FILE* f = _fdopen(fd, "wb");
    if (!f) _close(fd);
#else
    // O_CLOEXEC keeps the descriptor out of programs started meanwhile; the umask narrows 0666 as
    // for an ordinary new file.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return nullptr;
    std::FILE* f = fdopen(fd, "wb");
    if (!f) close(fd);
#endif
    return f;
}

bool Rename(const std::filesystem::path& from, const std::filesystem::path& to,
            std::string& error) {
#ifdef _WIN32
    // Without this flag the move fails when the target exists, whereas the rename below replaces
    // it.
    if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) return true;
    error = std::system_category().message(static_cast<int>(GetLastError()));
    return false;
#else
    std::error_code ec;
    std::filesystem::rename(from, to, ec);
    if (!ec) return true;
    error = ec.message();
    errno = ec.value();
    return false;
#endif
}

}  // namespace

bool OutputFile::Open(const std::filesystem::path& target, std::string& error,
                      const std::string& extraEnding) {
    // An object that is opened again first drops its uncommitted file.
    Discard();
    const std::string name = PathToUtf8(target.filename());
    for (int attempt = 0; attempt < 16; ++attempt) {
        // For out/a.png this gives a name like out/.a.png.1f3c09ab.tmp. Staying in the target's
        // folder keeps Commit's rename within one file system.
        std::filesystem::path temp =
            target.parent_path() /
            PathFromUtf8("." + name + "." + NewTempTag() + kTempSuffix + extraEnding);
        errno = 0;
        file_ = CreateExclusive(temp);
        if (file_) {
            temp_ = std::move(temp);
            target_ = target;
            return true;
        }
        // Only a taken name is worth another tag; other errors would come back on each attempt.
        if (errno != EEXIST) break;
    }
    if (!errno) errno = EEXIST;
    error = std::strerror(errno);
    return false;
}

bool OutputFile::Commit(std::string& error) {
    if (!file_) {
        error = "the file is not open";
        return false;
    }
    // ferror also catches an earlier write whose failure the caller did not check. errno is saved
    // at once because fclose may change it.
    const bool wrote = std::fflush(file_) == 0 && !std::ferror(file_);
    const int saved = errno;
    const bool closed = std::fclose(file_) == 0;
    // The stream is gone even when fclose fails, so Discard must not close it again.
    file_ = nullptr;
    if (!wrote || !closed) {
        // Reports the first step that failed: the saved errno for the flush, the current one for
        // the close.
        const int why = wrote ? errno : saved;
        error = std::strerror(why);
        Discard();
        errno = why;
        return false;
    }
    if (!Rename(temp_, target_, error)) {
        const int why = errno;
        Discard();
        errno = why;
        return false;
    }
    // The temporary name no longer exists after the rename; clearing it leaves the destructor
    // nothing to remove.
    temp_.clear();
    return true;
}

// Closes before removing, since Windows refuses to delete a file that is open this way. Both steps
// check their state, so repeated calls do nothing.
void OutputFile::Discard() {
    if (file_) {
        std::fclose(file_);
        file_ = nullptr;
    }
    if (!temp_.empty()) {
        std::error_code ec;
        std::filesystem::remove(temp_, ec);
        temp_.clear();
    }
}

bool ProbeFolder(const std::filesystem::path& dir, std::string& error) {
    OutputFile probe;
    if (!probe.Open(dir / ".rylscene-probe", error)) return false;
    // fputc alone would only fill the buffer; the flush makes the write reach the system. On
    // failure the destructor removes the probe.
    if (std::fputc('\n', probe.stream()) == EOF || std::fflush(probe.stream()) != 0) {
        error = std::strerror(errno);
        return false;
    }
    probe.Discard();
    return true;
}

// For .a.png.1f3c09ab.tmp (19 characters) tail is 13, so the dot before the tag is at index 6 and
// the result is the 5 characters from index 1, a.png.
std::string TargetOfTemporaryName(const std::string& name) {
    const size_t suffix = sizeof kTempSuffix - 1;
    const size_t tail = 1 + kTempTagDigits + suffix;  // ".XXXXXXXX.tmp"
    if (name.size() < 2 + tail || name[0] != '.' ||
        name.compare(name.size() - suffix, suffix, kTempSuffix) != 0 ||
        name[name.size() - tail] != '.')
        return std::string();
    for (size_t i = name.size() - tail + 1; i < name.size() - suffix; ++i) {
        const char c = name[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::string();
    }
    return name.substr(1, name.size() - 1 - tail);
}

std::FILE* OpenScratchFile(const std::filesystem::path& dir, std::string& error) {
#ifdef _WIN32
    for (int attempt = 0; attempt < 16; ++attempt) {
        const std::filesystem::path p =
            dir / PathFromUtf8(".scratch." + NewTempTag() + kTempSuffix);
        // _O_TEMPORARY deletes the file when its last descriptor closes.
        const int fd = _wopen(
            p.c_str(), _O_RDWR | _O_CREAT | _O_EXCL | _O_BINARY | _O_TEMPORARY | _O_SHORT_LIVED,
            _S_IREAD | _S_IWRITE);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            break;
        }
        std::FILE* f = _fdopen(fd, "w+b");
        if (!f) _close(fd);
        if (f) return f;
        break;
    }
#else
    int fd = -1;
#ifdef O_TMPFILE
    // Fails where the file system has no unnamed files, which leads to the named way below.
    fd = open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
#endif
    if (fd < 0) {
        // Without unnamed files: a new name, removed at once.
        std::string pattern = PathToUtf8(dir / ".scratch.XXXXXX");
        fd = mkstemp(pattern.data());
        // The open descriptor keeps the data alive after the name is gone.
        if (fd >= 0) unlink(pattern.c_str());
    }
    if (fd >= 0) {
        std::FILE* f = fdopen(fd, "w+b");
        if (f) return f;
        close(fd);
    }
#endif
    error = std::strerror(errno);
    return nullptr;
}

}  // namespace cli
