// BMP parser of QZ_ImageProc. The whole file is in memory; every read goes
// through bounds-checked helpers, every size is computed in 64 bits and
// checked against the image limits and the bytes actually present before
// anything is allocated.
//
// Accepted: BITMAPCOREHEADER (12 bytes: 1, 4, 8, 24 bits) and
// BITMAPINFOHEADER and its V2/V3/V4/V5 extensions (40, 52, 56, 108, 124
// bytes) with
//   BI_RGB          1, 4, 8 (palette), 16 (5-5-5), 24, 32 bits
//   BI_BITFIELDS    16 and 32 bits (masks after a 40-byte header, or in
//   BI_ALPHABITFIELDS the V2+ header), non-zero contiguous colour masks
//   BI_RLE8/BI_RLE4 8 and 4 bits, bottom-up only
// in both row orders (top-down only uncompressed). Refused: anything else,
// and every file that lies: truncated pixel data, palettes past the file or
// with more than 256 entries, indices past the palette, RLE runs past the end
// of a row, deltas past the image, a missing end-of-bitmap code.
//
// Conventions: 32-bit BI_RGB files whose fourth bytes are all zero are taken
// as opaque (the byte is commonly unused); otherwise it is the alpha.
// Pixels that an RLE file skips (delta, end of line, end of bitmap) are
// transparent black. RLE images may not claim more than
// max(2^22, 256 x compressed bytes) pixels, so that a tiny file cannot make
// the loader allocate a gigabyte.
#include <cstdlib>
#include <cstring>

#include "stand-ins/imaging/image.h"

namespace rylimg {
namespace {

constexpr uint32_t kRle8 = 1;
constexpr uint32_t kRle4 = 2;
constexpr uint32_t kBitfields = 3;
constexpr uint32_t kAlphaBitfields = 6;

struct Bytes {
    const uint8_t* data;
    size_t size;
    bool Has(uint64_t offset, uint64_t count) const {
        return offset <= size && count <= size - offset;
    }
    // Callers check Has() first.
    uint16_t U16(size_t o) const { return static_cast<uint16_t>(data[o] | (data[o + 1] << 8)); }
    uint32_t U32(size_t o) const {
        return static_cast<uint32_t>(data[o]) | (static_cast<uint32_t>(data[o + 1]) << 8) |
               (static_cast<uint32_t>(data[o + 2]) << 16) |
               (static_cast<uint32_t>(data[o + 3]) << 24);
    }
};

// One colour channel of a bit-field pixel, scaled to 8 bits.
struct Channel {
    uint32_t mask = 0;
    int shift = 0;
    int bits = 0;
    uint8_t lut[256] = {};

    // False for masks that are not one contiguous run of bits.
    bool Init(uint32_t m) {
        mask = m;
        if (m == 0) return true;
        shift = __builtin_ctz(m);
        const uint32_t v = m >> shift;
        if ((v & (v + 1)) != 0) return false;
        bits = 32 - __builtin_clz(v);
        if (bits <= 8) {
            const uint32_t max = v;
            for (uint32_t i = 0; i <= max; ++i)
                lut[i] = static_cast<uint8_t>((i * 255 + max / 2) / max);
        }
        return true;
    }
    uint8_t Get(uint32_t px, uint8_t absent) const {
        if (mask == 0) return absent;
        const uint32_t v = (px & mask) >> shift;
        return bits <= 8 ? lut[v] : static_cast<uint8_t>(v >> (bits - 8));
    }
};

struct Palette {
    uint8_t bgra[256][4];
    uint32_t count = 0;
};

bool DecodeRle(const uint8_t* src, size_t avail, bool rle8, const Palette& pal, int32_t width,
               int32_t height, uint8_t* out) {
    const size_t pitch = static_cast<size_t>(width) * 4u;
    int64_t x = 0;
    int64_t y = 0;
    size_t p = 0;
    auto put = [&](uint32_t index) {
        if (index >= pal.count) return false;
        std::memcpy(out + static_cast<size_t>(y) * pitch + static_cast<size_t>(x) * 4u,
                    pal.bgra[index], 4);
        ++x;
        return true;
    };
    for (;;) {
        if (avail - p < 2) return false;  // no end-of-bitmap code
        const uint32_t count = src[p];
        const uint32_t value = src[p + 1];
        p += 2;
        if (count > 0) {
            if (y >= height || x + count > width) return false;
            for (uint32_t k = 0; k < count; ++k) {
                const uint32_t index = rle8 ? value : ((k & 1) ? (value & 15) : (value >> 4));
                if (!put(index)) return false;
            }
            continue;
        }
        switch (value) {
            case 0:  // end of line
                x = 0;
                if (++y > height) return false;
                break;
            case 1:  // end of bitmap
                return true;
            case 2: {  // delta
                if (avail - p < 2) return false;
                x += src[p];
                y += src[p + 1];
                p += 2;
                if (x > width || y >= height) return false;
                break;
            }
            default: {  // absolute run of `value` pixels, padded to 16 bits
                const size_t bytes = rle8 ? value : (value + 1) / 2;
                const size_t padded = (bytes + 1) & ~size_t{1};
                if (avail - p < padded) return false;
                if (y >= height || x + value > width) return false;
                for (uint32_t k = 0; k < value; ++k) {
                    const uint8_t b = src[p + (rle8 ? k : k / 2)];
                    const uint32_t index = rle8 ? b : ((k & 1) ? (b & 15) : (b >> 4));
                    if (!put(index)) return false;
                }
                p += padded;
                break;
            }
        }
    }
}

}  // namespace

bool DecodeBmp(const uint8_t* data, size_t size, uint8_t** bitsOut, int32_t* widthOut,
               int32_t* heightOut) {
    const Bytes f{data, size};
    if (data == nullptr || !f.Has(0, 18) || data[0] != 'B' || data[1] != 'M') return false;
    const uint32_t offBits = f.U32(10);
    const uint32_t hdrSize = f.U32(14);
    if (hdrSize != 12 && hdrSize != 40 && hdrSize != 52 && hdrSize != 56 && hdrSize != 108 &&
        hdrSize != 124)
        return false;
    if (!f.Has(14, hdrSize)) return false;

    int64_t width;
    int64_t height;
    uint32_t planes;
    uint32_t bpp;
    uint32_t compression = BI_RGB;
    uint32_t clrUsed = 0;
    size_t entrySize = 4;
    if (hdrSize == 12) {
        width = f.U16(18);
        height = f.U16(20);
        planes = f.U16(22);
        bpp = f.U16(24);
        entrySize = 3;
        if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 24) return false;
    } else {
        width = static_cast<int32_t>(f.U32(18));
        height = static_cast<int32_t>(f.U32(22));
        planes = f.U16(26);
        bpp = f.U16(28);
        compression = f.U32(30);
        clrUsed = f.U32(46);
    }
    if (planes != 1) return false;
    const bool topDown = height < 0;
    if (topDown) height = -height;
    if (!SizeAllowed(width, height)) return false;

    uint64_t tablePos = 14 + static_cast<uint64_t>(hdrSize);
    Channel red, green, blue, alpha;
    bool bitfields = false;
    switch (compression) {
        case BI_RGB:
            if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32)
                return false;
            if (bpp == 16) {
                red.Init(0x7C00);
                green.Init(0x03E0);
                blue.Init(0x001F);
                bitfields = true;
            }
            break;
        case kRle8:
        case kRle4:
            if (bpp != (compression == kRle8 ? 8u : 4u) || topDown) return false;
            break;
        case kBitfields:
        case kAlphaBitfields: {
            if (bpp != 16 && bpp != 32) return false;
            const uint64_t maskCount = compression == kAlphaBitfields ? 4 : 3;
            uint64_t maskPos = 14 + 40;
            if (hdrSize == 40) {
                if (!f.Has(maskPos, maskCount * 4)) return false;
                tablePos += maskCount * 4;
            }
            const bool hasAlpha = hdrSize >= 56 || (hdrSize == 40 && maskCount == 4);
            const uint32_t limit = bpp == 16 ? 0xFFFFu : 0xFFFFFFFFu;
            const uint32_t r = f.U32(maskPos), g = f.U32(maskPos + 4), b = f.U32(maskPos + 8);
            const uint32_t a = hasAlpha ? f.U32(maskPos + 12) : 0;
            if (r == 0 || g == 0 || b == 0 || (r | g | b | a) > limit) return false;
            if (!red.Init(r) || !green.Init(g) || !blue.Init(b) || !alpha.Init(a)) return false;
            bitfields = true;
            break;
        }
        default:
            return false;
    }

    Palette pal;
    uint64_t tableEnd = tablePos;
    if (bpp <= 8) {
        const uint32_t maxEntries = 1u << bpp;
        if (clrUsed > 256) return false;
        uint64_t count = clrUsed != 0 ? clrUsed : maxEntries;
        // Without an explicit count, a shorter table that ends where the
        // pixels begin is common; take what lies before the pixels.
        if (clrUsed == 0 && offBits > tablePos && (offBits - tablePos) / entrySize < count)
            count = (offBits - tablePos) / entrySize;
        if (count == 0 || !f.Has(tablePos, count * entrySize)) return false;
        for (uint64_t i = 0; i < count; ++i) {
            const uint8_t* e = data + tablePos + i * entrySize;
            pal.bgra[i][0] = e[0];
            pal.bgra[i][1] = e[1];
            pal.bgra[i][2] = e[2];
            pal.bgra[i][3] = 255;
        }
        pal.count = static_cast<uint32_t>(count);
        tableEnd = tablePos + count * entrySize;
    }
    if (offBits < tableEnd || offBits > size) return false;
    const uint8_t* src = data + offBits;
    const size_t avail = size - offBits;
    const int32_t w = static_cast<int32_t>(width);
    const int32_t h = static_cast<int32_t>(height);

    const bool rle = compression == kRle8 || compression == kRle4;
    uint64_t stride = 0;
    if (rle) {
        const uint64_t budget = static_cast<uint64_t>(avail) * 256u;
        if (static_cast<uint64_t>(width * height) > (budget > (1u << 22) ? budget : (1u << 22)))
            return false;
    } else {
        stride = ((static_cast<uint64_t>(width) * bpp + 31) / 32) * 4;
        if (stride * static_cast<uint64_t>(height) > avail) return false;
    }

    uint8_t* out = AllocatePixels(w, h);
    if (out == nullptr) return false;
    const size_t pitch = static_cast<size_t>(w) * 4u;
    bool ok = true;
    if (rle) {
        ok = DecodeRle(src, avail, compression == kRle8, pal, w, h, out);
    } else {
        bool anyAlpha = false;
        for (int32_t r = 0; r < h && ok; ++r) {
            const uint8_t* s = src + stride * static_cast<uint64_t>(r);
            uint8_t* d = out + pitch * static_cast<size_t>(topDown ? h - 1 - r : r);
            if (bpp <= 8) {
                const uint32_t perByte = 8 / bpp;
                const uint32_t mask = (1u << bpp) - 1;
                for (int32_t x = 0; x < w; ++x) {
                    const uint32_t shift = 8 - bpp * (1 + static_cast<uint32_t>(x) % perByte);
                    const uint32_t index = (s[static_cast<uint32_t>(x) / perByte] >> shift) & mask;
                    if (index >= pal.count) {
                        ok = false;
                        break;
                    }
                    std::memcpy(d + 4 * static_cast<size_t>(x), pal.bgra[index], 4);
                }
            } else if (bitfields) {
                for (int32_t x = 0; x < w; ++x, d += 4) {
                    const uint32_t px =
                        bpp == 16
                            ? static_cast<uint32_t>(s[2 * x] | (s[2 * x + 1] << 8))
                            : f.U32(static_cast<size_t>(s - data) + 4 * static_cast<size_t>(x));
                    d[0] = blue.Get(px, 0);
                    d[1] = green.Get(px, 0);
                    d[2] = red.Get(px, 0);
                    d[3] = alpha.Get(px, 255);
                }
            } else if (bpp == 24) {
                for (int32_t x = 0; x < w; ++x, s += 3, d += 4) {
                    d[0] = s[0];
                    d[1] = s[1];
                    d[2] = s[2];
                    d[3] = 255;
                }
            } else {  // 32-bit BI_RGB
                std::memcpy(d, s, pitch);
                for (int32_t x = 0; x < w; ++x) anyAlpha |= d[4 * x + 3] != 0;
            }
        }
        if (ok && compression == BI_RGB && bpp == 32 && !anyAlpha) {
            for (size_t i = 3; i < pitch * static_cast<size_t>(h); i += 4) out[i] = 255;
        }
    }
    if (!ok) {
        FreePixels(out);
        return false;
    }
    *bitsOut = out;
    *widthOut = w;
    *heightOut = h;
    return true;
}

}  // namespace rylimg
