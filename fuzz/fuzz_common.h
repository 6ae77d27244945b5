// Shared helpers of the fuzz targets. The targets build twice: with libFuzzer
// (clang, fuzz/CMakeLists.txt) and, for replaying the corpora as regression
// tests, with the project's own compiler and flags (tests/fuzz/).
#ifndef RYLSCENE_FUZZ_FUZZ_COMMON_H
#define RYLSCENE_FUZZ_FUZZ_COMMON_H

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "common/utf.h"
#include "rylscene/types.h"

// A broken invariant is a crash, so that the fuzzer keeps the input.
#define FUZZ_CHECK(condition)                                                             \
    do {                                                                                  \
        if (!(condition)) {                                                               \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
            __builtin_trap();                                                             \
        }                                                                                 \
    } while (0)

namespace fuzz {

// Largest picture side any target lets through, as the trusted projects cap
// frame sizes so that one input cannot spend minutes or gigabytes.
inline constexpr int32_t kMaxSide = 4096;

// Reads little-endian fields from the front of an input; past its end every
// field reads as zero, so that any input means something.
class Reader {
public:
    Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    uint8_t U8() { return pos_ < size_ ? data_[pos_++] : 0; }
    uint16_t U16() { return static_cast<uint16_t>(U8() | (U8() << 8)); }
    uint32_t U32() { return U16() | (static_cast<uint32_t>(U16()) << 16); }

    const uint8_t* Rest() const { return data_ + pos_; }
    size_t RestSize() const { return size_ - pos_; }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

// Bytes that cycle through a seed block (the input's tail), or a fixed
// pattern when the block is empty.
inline void FillFrom(uint8_t* out, size_t count, const uint8_t* seed, size_t seedSize,
                     uint32_t salt) {
    if (seedSize == 0) {
        uint32_t x = salt * 2654435761u + 1u;
        for (size_t i = 0; i < count; ++i) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            out[i] = static_cast<uint8_t>(x);
        }
        return;
    }
    uint32_t round = 0;
    for (size_t at = 0; at < count; at += seedSize, ++round) {
        const size_t n = count - at < seedSize ? count - at : seedSize;
        const uint8_t add = static_cast<uint8_t>(salt * round);
        for (size_t i = 0; i < n; ++i) out[at + i] = static_cast<uint8_t>(seed[i] + add);
    }
}

// A file name in the temporary folder, one per process and target, so that
// parallel fuzzing jobs do not share files.
inline std::string TempPath(const char* tag) {
    const char* dir = getenv("TMPDIR");
    std::string path = (dir && *dir) ? dir : "/tmp";
    if (path.back() != '/') path += '/';
    path += "ryl-fuzz-";
    path += tag;
    path += '-';
    path += std::to_string(static_cast<long>(getpid()));
    return path;
}

inline bool WriteFile(const std::string& path, const uint8_t* data, size_t size) {
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = fwrite(data, 1, size, f) == size;
    return fclose(f) == 0 && ok;
}

// The path as UTF-16, as the interfaces take it.
inline std::basic_string<WCHAR> Wide(const std::string& text) {
    auto wide = ryl::utf::ToUtf16<WCHAR>(text, ryl::utf::Policy::Strict);
    FUZZ_CHECK(wide.has_value());
    return *wide;
}

}  // namespace fuzz

#endif
