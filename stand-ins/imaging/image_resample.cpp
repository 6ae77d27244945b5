// RylImageProc: resampling of 32-bit images (mode 1). Works on images of
// QZ_ImageProc through its exported functions only.
//
// Separable filter, chosen per direction: bilinear (pixel centres aligned,
// edges clamped) when the size grows or shrinks by at most 2, area
// averaging (every source pixel weighted by the part of it that the target
// pixel covers) when it shrinks by more than 2. Weights are 16-bit fixed
// point and sum to exactly 65536 per target pixel, so a constant image stays
// constant. The horizontal pass keeps 8 fraction bits (at most 65280), the
// vertical pass sums at most 65280 x 65536 < 2^32 and rounds once.
// All four channels are filtered alike.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

#include "host/imaging.h"

namespace {

struct Taps {
    std::vector<int32_t> start;   // first source index per target index
    std::vector<int32_t> count;   // number of weights per target index
    std::vector<int32_t> offset;  // index of its first weight in `weights`
    std::vector<uint32_t> weights;
};

// Adds one target position's weights, raw / total each, quantized through
// their running sum so that they add up to exactly 65536 and each stays
// within one unit of its exact value.
void Push(Taps& t, int32_t first, const std::vector<uint64_t>& raw, uint64_t total) {
    t.start.push_back(first);
    t.count.push_back(static_cast<int32_t>(raw.size()));
    t.offset.push_back(static_cast<int32_t>(t.weights.size()));
    uint64_t cumulative = 0;
    uint64_t previous = 0;
    for (uint64_t r : raw) {
        cumulative += r;
        const uint64_t edge = (cumulative * 65536u + total / 2) / total;
        t.weights.push_back(static_cast<uint32_t>(edge - previous));
        previous = edge;
    }
}

Taps MakeTaps(int32_t src, int32_t dst) {
    Taps t;
    t.start.reserve(static_cast<size_t>(dst));
    std::vector<uint64_t> raw;
    if (src > 2 * static_cast<int64_t>(dst)) {
        // Target pixel i covers [i * src, (i + 1) * src) in units of 1 / dst;
        // source pixel j covers [j * dst, (j + 1) * dst).
        for (int64_t i = 0; i < dst; ++i) {
            const int64_t lo = i * src;
            const int64_t hi = lo + src;
            const int64_t first = lo / dst;
            const int64_t last = (hi - 1) / dst;
            raw.clear();
            for (int64_t j = first; j <= last; ++j) {
                const int64_t a = lo > j * dst ? lo : j * dst;
                const int64_t b = hi < (j + 1) * dst ? hi : (j + 1) * dst;
                raw.push_back(static_cast<uint64_t>(b - a));
            }
            Push(t, static_cast<int32_t>(first), raw, static_cast<uint64_t>(src));
        }
    } else {
        // Centre of target pixel i in source pixels, 16-bit fixed point:
        // (i + 0.5) * src / dst - 0.5.
        const int64_t maxPos = static_cast<int64_t>(src - 1) << 16;
        for (int64_t i = 0; i < dst; ++i) {
            int64_t pos = ((2 * i + 1) * src * 65536) / (2 * static_cast<int64_t>(dst)) - 32768;
            if (pos < 0) pos = 0;
            if (pos > maxPos) pos = maxPos;
            const int64_t j = pos >> 16;
            const uint64_t frac = static_cast<uint64_t>(pos & 0xFFFF);
            raw.clear();
            if (frac == 0 || j + 1 >= src) {
                raw.push_back(1);
                Push(t, static_cast<int32_t>(j), raw, 1);
            } else {
                raw.push_back(65536 - frac);
                raw.push_back(frac);
                Push(t, static_cast<int32_t>(j), raw, 65536);
            }
        }
    }
    return t;
}

// One source row filtered horizontally into 8.8 fixed point, 4 channels.
void FilterRow(const uint8_t* src, const Taps& h, int32_t dstWidth, uint16_t* out) {
    for (int32_t x = 0; x < dstWidth; ++x) {
        const uint8_t* s = src + 4 * static_cast<size_t>(h.start[x]);
        const uint32_t* w = h.weights.data() + h.offset[x];
        uint32_t acc[4] = {128, 128, 128, 128};
        for (int32_t k = 0; k < h.count[x]; ++k, s += 4) {
            acc[0] += w[k] * s[0];
            acc[1] += w[k] * s[1];
            acc[2] += w[k] * s[2];
            acc[3] += w[k] * s[3];
        }
        for (int c = 0; c < 4; ++c) out[4 * x + c] = static_cast<uint16_t>(acc[c] >> 8);
    }
}

}  // namespace

extern "C" {

// Only mode 1 exists; other modes are refused.
int32_t ImageResample(ImageHandle source, ImageHandle target, int32_t mode) {
    if (source == nullptr || target == nullptr || mode != 1) return 0;
    const uint8_t* src = static_cast<const uint8_t*>(ImgGetBits(source));
    uint8_t* dst = static_cast<uint8_t*>(ImgGetBits(target));
    const int32_t sw = ImgGetWidth(source), sh = ImgGetHeight(source), sp = ImgGetPitch(source);
    const int32_t dw = ImgGetWidth(target), dh = ImgGetHeight(target), dp = ImgGetPitch(target);
    const BITMAPINFOHEADER* shdr = ImgGetHeader(source);
    const BITMAPINFOHEADER* dhdr = ImgGetHeader(target);
    if (src == nullptr || dst == nullptr || sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0 ||
        shdr == nullptr || dhdr == nullptr || shdr->biBitCount != 32 || dhdr->biBitCount != 32)
        return 0;
    if (source == target) return 1;  // same image, same size: nothing to do
    try {
        const Taps h = MakeTaps(sw, dw);
        const Taps v = MakeTaps(sh, dh);
        std::vector<uint32_t> acc(4 * static_cast<size_t>(dw));
        // Both images are bottom-up, so rows map directly. Neighbouring
        // target rows share source rows; keep the last two filtered, by
        // parity of the row number (the rows of one target row are
        // consecutive).
        const size_t rowValues = 4 * static_cast<size_t>(dw);
        std::vector<uint16_t> rows[2] = {std::vector<uint16_t>(rowValues),
                                         std::vector<uint16_t>(rowValues)};
        int32_t cached[2] = {-1, -1};
        for (int32_t y = 0; y < dh; ++y) {
            std::fill(acc.begin(), acc.end(), uint32_t{1} << 23);
            const uint32_t* w = v.weights.data() + v.offset[y];
            for (int32_t k = 0; k < v.count[y]; ++k) {
                const int32_t sy = v.start[y] + k;
                const int slot = sy & 1;
                if (cached[slot] != sy) {
                    FilterRow(src + static_cast<ptrdiff_t>(sy) * sp, h, dw, rows[slot].data());
                    cached[slot] = sy;
                }
                const uint16_t* r = rows[slot].data();
                for (size_t i = 0; i < acc.size(); ++i) acc[i] += w[k] * r[i];
            }
            uint8_t* d = dst + static_cast<ptrdiff_t>(y) * dp;
            for (size_t i = 0; i < acc.size(); ++i) d[i] = static_cast<uint8_t>(acc[i] >> 24);
        }
    } catch (const std::bad_alloc&) {
        return 0;
    }
    return 1;
}

}  // extern "C"
