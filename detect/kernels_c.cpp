// Portable kernels: the reference for the SIMD sets and their tails.
#include "detect/kernels.h"

namespace ryl::detect {

// Overwrites acc. Each total is cut to its low 16 bits, so it is exact for up to 257 rows: 257 *
// 255 = 65535.
void SumRows_C(const uint8_t* source, ptrdiff_t stride, int32_t rows, int32_t count,
               uint16_t* acc) {
    for (int32_t x = 0; x < count; ++x) {
        uint32_t sum = 0;
        for (int32_t r = 0; r < rows; ++r) {
            sum += source[r * stride + x];
        }
        acc[x] = static_cast<uint16_t>(sum);
    }
}

// Boxes lie side by side, so box j covers columns 8j to 8j + 7; its sum is at most 64 * 255 =
// 16320.
void SumBoxes8_C(const uint8_t* source, ptrdiff_t stride, int32_t count, uint32_t* out) {
    for (int32_t j = 0; j < count; ++j) {
        uint32_t sum = 0;
        for (int32_t r = 0; r < 8; ++r) {
            for (int32_t x = 0; x < 8; ++x) sum += source[r * stride + 8 * j + x];
        }
        out[j] = sum;
    }
}

void SumBoxes_C(const uint8_t* source, ptrdiff_t stride, int32_t b, int32_t count, uint32_t* out) {
    for (int32_t j = 0; j < count; ++j) {
        uint32_t sum = 0;
        for (int32_t r = 0; r < b; ++r) {
            for (int32_t x = 0; x < b; ++x) sum += source[r * stride + b * j + x];
        }
        out[j] = sum;
    }
}

void SumBoxes2_C(const uint8_t* source, ptrdiff_t stride, int32_t count, uint32_t* out) {
    SumBoxes_C(source, stride, 2, count, out);
}

// Adds to sums instead of overwriting them, so totals build up over successive rows and the caller
// must set the starting values.
void SumGroups_C(const uint8_t* row, int32_t groups, uint64_t* sums) {
    for (int32_t g = 0; g < groups; ++g) {
        uint32_t sum = 0;
        for (int32_t x = 0; x < 8; ++x) sum += row[8 * g + x];
        sums[g] += sum;
    }
}

// mul is a scale with 32 fraction bits. columns accumulates across calls, while rowSum and
// rowSquares are overwritten with this row's totals.
void MeansRow_C(const uint32_t* boxes, int32_t count, uint64_t mul, uint8_t* dst, int32_t* columns,
                int32_t* rowSum, uint64_t* rowSquares) {
    int32_t sum = 0;
    uint64_t squares = 0;
    for (int32_t x = 0; x < count; ++x) {
        // Adding half before the shift rounds to nearest: with mul = 2^30 (a quarter), a box sum
        // of 6 gives 1.5, stored as 2.
        const uint64_t rounded = (boxes[x] * mul + (uint64_t{1} << 31)) >> 32;
        // Without the clamp, a result of 256 would wrap to 0 in the byte.
        const uint32_t v = static_cast<uint32_t>(rounded < 255 ? rounded : 255);
        dst[x] = static_cast<uint8_t>(v);
        columns[x] += static_cast<int32_t>(v);
        sum += static_cast<int32_t>(v);
        squares += v * v;
    }
    *rowSum = sum;
    *rowSquares = squares;
}

// Each sum of products is at most 64 * 65025 = 4161600, well within 32 bits.
void BlockSums_C(const uint8_t* a, ptrdiff_t aStride, const uint8_t* b, ptrdiff_t bStride,
                 int32_t count, BlockSums* out) {
    for (int32_t k = 0; k < count; ++k) {
        BlockSums s{};
        for (int32_t r = 0; r < 8; ++r) {
            const uint8_t* pa = a + r * aStride + 8 * k;
            const uint8_t* pb = b + r * bStride + 8 * k;
            for (int32_t x = 0; x < 8; ++x) {
                const uint32_t va = pa[x];
                const uint32_t vb = pb[x];
                s.sa += va;
                s.sb += vb;
                s.saa += va * va;
                s.sbb += vb * vb;
                s.sab += va * vb;
            }
        }
        out[k] = s;
    }
}

// The sum is exact for up to 66051 samples, even if all are 255; beyond that it can wrap modulo
// 2^32.
uint32_t Dot_C(const uint8_t* a, const uint8_t* b, int32_t count) {
    uint32_t sum = 0;
    for (int32_t i = 0; i < count; ++i) sum += uint32_t{a[i]} * b[i];
    return sum;
}

}  // namespace ryl::detect
