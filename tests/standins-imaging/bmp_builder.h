// Builds BMP files byte by byte for the loader's tests, well-formed or not,
// together with the picture a correct loader must produce.
#ifndef RYLSCENE_TESTS_STANDINS_IMAGING_BMP_BUILDER_H
#define RYLSCENE_TESTS_STANDINS_IMAGING_BMP_BUILDER_H

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "host/imaging.h"

namespace bmptest {

// A 32-bit BGRA picture, row 0 at the bottom, as the library holds images.
struct Picture {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> bgra;  // width * 4 bytes per row

    Picture() = default;
    Picture(int32_t w, int32_t h) : width(w), height(h), bgra(static_cast<size_t>(w) * h * 4) {}
    uint8_t* At(int32_t x, int32_t y) { return &bgra[(static_cast<size_t>(y) * width + x) * 4]; }
    const uint8_t* At(int32_t x, int32_t y) const {
        return &bgra[(static_cast<size_t>(y) * width + x) * 4];
    }
    void Set(int32_t x, int32_t y, uint8_t b, uint8_t g, uint8_t r, uint8_t a) {
        uint8_t* p = At(x, y);
        p[0] = b;
        p[1] = g;
        p[2] = r;
        p[3] = a;
    }
};

inline void Put16(std::string& s, uint32_t v) {
    s.push_back(static_cast<char>(v & 0xFF));
    s.push_back(static_cast<char>((v >> 8) & 0xFF));
}
inline void Put32(std::string& s, uint32_t v) {
    Put16(s, v & 0xFFFF);
    Put16(s, v >> 16);
}
inline void Poke32(std::string& s, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}
inline void Poke16(std::string& s, size_t at, uint32_t v) {
    for (int i = 0; i < 2; ++i) s[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Offsets of the info header fields in a file with a 40-byte or longer header.
enum Field : size_t {
    kFileSize = 2,
    kOffBits = 10,
    kHeaderSize = 14,
    kWidth = 18,
    kHeight = 22,
    kPlanes = 26,
    kBitCount = 28,
    kCompression = 30,
    kClrUsed = 46,
    kMasksAfter40 = 54,
};

struct BmpFile {
    uint32_t headerSize = 40;  // 12, 40, 52, 56, 108 or 124
    int32_t width = 0;
    int32_t height = 0;  // negative: top-down
    uint16_t planes = 1;
    uint16_t bitCount = 0;
    uint32_t compression = BI_RGB;
    uint32_t clrUsed = 0;
    std::vector<uint32_t> masks;                  // in the header (52+) or after a 40-byte one
    std::vector<std::array<uint8_t, 3>> palette;  // b, g, r
    std::string pixels;

    std::string Build() const {
        std::string s;
        s += "BM";
        Put32(s, 0);  // file size, set below
        Put32(s, 0);
        Put32(s, 0);  // offset of the pixels, set below
        Put32(s, headerSize);
        if (headerSize == 12) {
            Put16(s, static_cast<uint32_t>(width));
            Put16(s, static_cast<uint32_t>(height));
            Put16(s, planes);
            Put16(s, bitCount);
        } else {
            Put32(s, static_cast<uint32_t>(width));
            Put32(s, static_cast<uint32_t>(height));
            Put16(s, planes);
            Put16(s, bitCount);
            Put32(s, compression);
            Put32(s, static_cast<uint32_t>(pixels.size()));
            Put32(s, 2835);
            Put32(s, 2835);
            Put32(s, clrUsed);
            Put32(s, 0);
            // V2 and later hold the masks in the header; the rest is zero.
            for (uint32_t i = 0; 40 + 4 * i < headerSize; ++i)
                Put32(s, (headerSize > 40 && i < masks.size()) ? masks[i] : 0);
            if (headerSize == 40)
                for (uint32_t m : masks) Put32(s, m);
        }
        for (const auto& e : palette) {
            s.push_back(static_cast<char>(e[0]));
            s.push_back(static_cast<char>(e[1]));
            s.push_back(static_cast<char>(e[2]));
            if (headerSize != 12) s.push_back(0);
        }
        Poke32(s, kOffBits, static_cast<uint32_t>(s.size()));
        s += pixels;
        Poke32(s, kFileSize, static_cast<uint32_t>(s.size()));
        return s;
    }
};

inline size_t RowBytes(int32_t width, int bpp) {
    return ((static_cast<size_t>(width) * bpp + 31) / 32) * 4;
}

// File rows in file order (bottom-up unless the height is negative) from a
// function that writes one row of the picture's row y into `row`.
template <typename RowFn>
std::string PackRows(int32_t width, int32_t height, int bpp, bool topDown, RowFn fn) {
    std::string out;
    const size_t rb = RowBytes(width, bpp);
    for (int32_t r = 0; r < height; ++r) {
        std::string row(rb, '\0');
        fn(topDown ? height - 1 - r : r, row);
        out += row;
    }
    return out;
}

struct Case {
    BmpFile file;
    Picture expected;
};

inline std::vector<std::array<uint8_t, 3>> RandomPalette(size_t count, std::mt19937& rng) {
    std::vector<std::array<uint8_t, 3>> p(count);
    for (auto& e : p)
        for (auto& c : e) c = static_cast<uint8_t>(rng());
    return p;
}

// 1, 4 or 8 bits with a palette of `entries` colours (0: the full 2^bpp).
inline Case Indexed(int bpp, int32_t w, int32_t h, bool topDown, uint32_t entries,
                    uint32_t headerSize = 40) {
    std::mt19937 rng(bpp * 1000 + w * 10 + h);
    Case c;
    const uint32_t count = entries ? entries : (1u << bpp);
    c.file.headerSize = headerSize;
    c.file.width = w;
    c.file.height = topDown ? -h : h;
    c.file.bitCount = static_cast<uint16_t>(bpp);
    c.file.clrUsed = entries;
    c.file.palette = RandomPalette(count, rng);
    c.expected = Picture(w, h);
    std::vector<uint8_t> index(static_cast<size_t>(w) * h);
    for (auto& i : index) i = static_cast<uint8_t>(rng() % count);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            const auto& e = c.file.palette[index[static_cast<size_t>(y) * w + x]];
            c.expected.Set(x, y, e[0], e[1], e[2], 255);
        }
    c.file.pixels = PackRows(w, h, bpp, topDown, [&](int32_t y, std::string& row) {
        for (int32_t x = 0; x < w; ++x) {
            const uint32_t v = index[static_cast<size_t>(y) * w + x];
            const size_t bit = static_cast<size_t>(x) * bpp;
            row[bit / 8] = static_cast<char>(row[bit / 8] | (v << (8 - bpp - bit % 8)));
        }
    });
    return c;
}

inline Case Rgb24(int32_t w, int32_t h, bool topDown, uint32_t headerSize = 40) {
    std::mt19937 rng(24 + w + h);
    Case c;
    c.file.headerSize = headerSize;
    c.file.width = w;
    c.file.height = topDown ? -h : h;
    c.file.bitCount = 24;
    c.expected = Picture(w, h);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            c.expected.Set(x, y, static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng()),
                           static_cast<uint8_t>(rng()), 255);
    c.file.pixels = PackRows(w, h, 24, topDown, [&](int32_t y, std::string& row) {
        for (int32_t x = 0; x < w; ++x) std::memcpy(&row[3 * x], c.expected.At(x, y), 3);
    });
    return c;
}

// 32-bit BI_RGB; with `alpha` the fourth byte varies, else it is zero and
// the loader must make the picture opaque.
inline Case Rgb32(int32_t w, int32_t h, bool topDown, bool alpha) {
    std::mt19937 rng(32 + w + h);
    Case c;
    c.file.width = w;
    c.file.height = topDown ? -h : h;
    c.file.bitCount = 32;
    c.expected = Picture(w, h);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            c.expected.Set(x, y, static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng()),
                           static_cast<uint8_t>(rng()), alpha ? static_cast<uint8_t>(rng()) : 255);
    c.file.pixels = PackRows(w, h, 32, topDown, [&](int32_t y, std::string& row) {
        for (int32_t x = 0; x < w; ++x) {
            std::memcpy(&row[4 * x], c.expected.At(x, y), 4);
            if (!alpha) row[4 * x + 3] = 0;
        }
    });
    return c;
}

// A channel of `bits` bits scaled to 8 bits, rounded.
inline uint8_t Scale(uint32_t v, int bits) {
    const uint32_t max = (1u << bits) - 1;
    if (bits > 8) return static_cast<uint8_t>(v >> (bits - 8));
    return static_cast<uint8_t>((v * 510 + max) / (2 * max));
}

// 16 or 32-bit pixels with masks {r, g, b, a}; compression BI_RGB when
// `masks` is empty (16-bit 5-5-5).
inline Case Bitfields(int bpp, int32_t w, int32_t h, bool topDown, std::vector<uint32_t> masks,
                      uint32_t headerSize = 40) {
    std::mt19937 rng(bpp + w * 3 + h + static_cast<uint32_t>(masks.size()) + headerSize);
    Case c;
    c.file.headerSize = headerSize;
    c.file.width = w;
    c.file.height = topDown ? -h : h;
    c.file.bitCount = static_cast<uint16_t>(bpp);
    std::vector<uint32_t> m = masks;
    if (m.empty()) {
        m = {0x7C00, 0x03E0, 0x001F, 0};
    } else {
        c.file.compression = BI_BITFIELDS;
        c.file.masks = masks;
    }
    if (m.size() < 4) m.push_back(0);
    c.expected = Picture(w, h);
    std::vector<uint32_t> px(static_cast<size_t>(w) * h);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            uint32_t v = static_cast<uint32_t>(rng());
            if (bpp == 16) v &= 0xFFFF;
            // The corners take the extremes of every channel.
            if (x == 0 && y == 0) v = 0;
            if (x == w - 1 && y == h - 1) v = bpp == 16 ? 0xFFFF : 0xFFFFFFFF;
            px[static_cast<size_t>(y) * w + x] = v;
            uint8_t ch[4];
            for (int k = 0; k < 4; ++k) {
                if (m[k] == 0) {
                    ch[k] = 255;
                    continue;
                }
                const int shift = __builtin_ctz(m[k]);
                const int bits = __builtin_popcount(m[k]);
                ch[k] = Scale((v & m[k]) >> shift, bits);
            }
            c.expected.Set(x, y, ch[2], ch[1], ch[0], ch[3]);
        }
    c.file.pixels = PackRows(w, h, bpp, topDown, [&](int32_t y, std::string& row) {
        for (int32_t x = 0; x < w; ++x) {
            const uint32_t v = px[static_cast<size_t>(y) * w + x];
            for (int k = 0; k < bpp / 8; ++k)
                row[bpp / 8 * x + k] = static_cast<char>((v >> (8 * k)) & 0xFF);
        }
    });
    return c;
}

// RLE8 or RLE4 of a picture of runs and noise: encoded runs, absolute runs,
// end of line on every row, end of bitmap.
inline Case Rle(int bpp, int32_t w, int32_t h) {
    std::mt19937 rng(bpp * 7 + w + h);
    Case c;
    c.file.width = w;
    c.file.height = h;
    c.file.bitCount = static_cast<uint16_t>(bpp);
    c.file.compression = bpp == 8 ? BI_RLE8 : BI_RLE4;
    const uint32_t count = bpp == 8 ? 40 : 16;
    c.file.clrUsed = count;
    c.file.palette = RandomPalette(count, rng);
    c.expected = Picture(w, h);
    std::string& s = c.file.pixels;
    for (int32_t y = 0; y < h; ++y) {
        std::vector<uint8_t> row(static_cast<size_t>(w));
        for (int32_t x = 0; x < w;) {
            // Alternate a run of one colour with a stretch of noise.
            const int32_t len = std::min<int32_t>(w - x, 1 + static_cast<int32_t>(rng() % 9));
            const bool run = (x / 3 + y) % 2 == 0;
            const uint8_t v = static_cast<uint8_t>(rng() % count);
            for (int32_t k = 0; k < len; ++k)
                row[x + k] = run ? v : static_cast<uint8_t>(rng() % count);
            if (run || len < 3) {
                for (int32_t k = 0; k < len; ++k) {  // runs of one value
                    int32_t n = 1;
                    while (k + n < len && row[x + k + n] == row[x + k]) ++n;
                    s.push_back(static_cast<char>(n));
                    s.push_back(
                        static_cast<char>(bpp == 8 ? row[x + k] : (row[x + k] << 4) | row[x + k]));
                    k += n - 1;
                }
            } else {  // absolute run, padded to 16 bits
                s.push_back(0);
                s.push_back(static_cast<char>(len));
                std::string bytes;
                for (int32_t k = 0; k < len; ++k) {
                    if (bpp == 8) {
                        bytes.push_back(static_cast<char>(row[x + k]));
                    } else if (k % 2 == 0) {
                        bytes.push_back(static_cast<char>(row[x + k] << 4));
                    } else {
                        bytes.back() = static_cast<char>(bytes.back() | row[x + k]);
                    }
                }
                if (bytes.size() % 2) bytes.push_back(0);
                s += bytes;
            }
            x += len;
        }
        for (int32_t x = 0; x < w; ++x) {
            const auto& e = c.file.palette[row[x]];
            c.expected.Set(x, y, e[0], e[1], e[2], 255);
        }
        s.push_back(0);
        s.push_back(0);  // end of line
    }
    s.push_back(0);
    s.push_back(1);  // end of bitmap
    return c;
}

}  // namespace bmptest

#endif
