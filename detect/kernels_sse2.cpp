// SSE2 kernels. They handle whole blocks only; the drivers give the tails
// to the C kernels.
#include "detect/kernels.h"

#ifdef RYL_DETECT_SSE2
#include <emmintrin.h>

#include <vector>

namespace ryl::detect {
namespace {

uint32_t HorizontalSum(__m128i v) {
    v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2)));
    v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(2, 3, 0, 1)));
    return static_cast<uint32_t>(_mm_cvtsi128_si32(v));
}

}  // namespace

// Blocks of 16 columns, a row at a time: each row is read from start to
// end, which the prefetcher follows (the frames come cold from the decoder's
// threads), while the sums stay in the first-level cache.
void SumRows_SSE2(const uint8_t* source, ptrdiff_t stride, int32_t rows, int32_t count,
                  uint16_t* acc) {
    const __m128i zero = _mm_setzero_si128();
    for (int32_t x = 0; x < count; x += 16) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(acc + x), zero);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(acc + x + 8), zero);
    }
    for (int32_t r = 0; r < rows; ++r) {
        const uint8_t* p = source + r * stride;
        for (int32_t x = 0; x < count; x += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + x));
            __m128i* lo = reinterpret_cast<__m128i*>(acc + x);
            __m128i* hi = reinterpret_cast<__m128i*>(acc + x + 8);
            _mm_storeu_si128(lo, _mm_add_epi16(_mm_loadu_si128(lo), _mm_unpacklo_epi8(v, zero)));
            _mm_storeu_si128(hi, _mm_add_epi16(_mm_loadu_si128(hi), _mm_unpackhi_epi8(v, zero)));
        }
    }
}

// Pairs of boxes: psadbw against zero sums each 8-byte half of a row.
void SumBoxes8_SSE2(const uint8_t* source, ptrdiff_t stride, int32_t count, uint32_t* out) {
    const __m128i zero = _mm_setzero_si128();
    for (int32_t j = 0; j < count; j += 2) {
        const uint8_t* p = source + 8 * j;
        __m128i sum = _mm_sad_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), zero);
        for (int32_t r = 1; r < 8; ++r) {
            p += stride;
            sum = _mm_add_epi64(
                sum, _mm_sad_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), zero));
        }
        out[j] = static_cast<uint32_t>(_mm_cvtsi128_si32(sum));
        out[j + 1] = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(sum, 8)));
    }
}

// Pairs of boxes, a row at a time as SumRows: one 16-byte load from 8 - b
// samples before the first box holds a row of both, the first box's in its
// low half and the second's at the start of its high half; the rest masked
// off, psadbw against zero sums each half.
void SumBoxes_SSE2(const uint8_t* source, ptrdiff_t stride, int32_t b, int32_t count,
                   uint32_t* out) {
    const __m128i zero = _mm_setzero_si128();
    alignas(16) uint8_t keep[16] = {};
    for (int32_t i = 8 - b; i < 8 + b; ++i) keep[i] = 0xFF;
    const __m128i mask = _mm_load_si128(reinterpret_cast<const __m128i*>(keep));
    // Two 64-bit sums a pair; the first row sets them.
    thread_local std::vector<uint64_t> sums;
    sums.resize(static_cast<size_t>(count));
    uint64_t* const all = sums.data();
    for (int32_t r = 0; r < b; ++r) {
        const uint8_t* p = source + r * stride - (8 - b);
        __m128i* at = reinterpret_cast<__m128i*>(all);
        for (int32_t j = 0; j < count; j += 2, p += 2 * b, ++at) {
            const __m128i v = _mm_sad_epu8(
                _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), mask), zero);
            _mm_storeu_si128(at, r == 0 ? v : _mm_add_epi64(_mm_loadu_si128(at), v));
        }
    }
    for (int32_t j = 0; j < count; ++j) out[j] = static_cast<uint32_t>(all[j]);
}

// Eight 2 x 2 boxes a step: each row widened to 16 bits, pairs summed by
// pmaddwd against ones.
void SumBoxes2_SSE2(const uint8_t* source, ptrdiff_t stride, int32_t count, uint32_t* out) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i ones = _mm_set1_epi16(1);
    const uint8_t* r1 = source + stride;
    for (int32_t j = 0; j < count; j += 8) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + 2 * j));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r1 + 2 * j));
        const __m128i lo = _mm_add_epi16(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero));
        const __m128i hi = _mm_add_epi16(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + j), _mm_madd_epi16(lo, ones));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + j + 4), _mm_madd_epi16(hi, ones));
    }
}

// Two groups a load, psadbw against zero.
void SumGroups_SSE2(const uint8_t* row, int32_t groups, uint64_t* sums) {
    const __m128i zero = _mm_setzero_si128();
    for (int32_t g = 0; g < groups; g += 2) {
        const __m128i v =
            _mm_sad_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 8 * g)), zero);
        __m128i* at = reinterpret_cast<__m128i*>(sums + g);
        _mm_storeu_si128(at, _mm_add_epi64(_mm_loadu_si128(at), v));
    }
}

// Eight means a step: the rounded products in 64-bit lanes (even and odd
// boxes apart), packed to 16 bits and clamped; sums and squares by pmaddwd.
void MeansRow_SSE2(const uint32_t* boxes, int32_t count, uint64_t mul, uint8_t* dst,
                   int32_t* columns, int32_t* rowSum, uint64_t* rowSquares) {
    const __m128i m = _mm_set1_epi64x(static_cast<int64_t>(mul));
    const __m128i round = _mm_set1_epi64x(int64_t{1} << 31);
    const __m128i high = _mm_set1_epi64x(static_cast<int64_t>(0xFFFFFFFF00000000ull));
    const __m128i top = _mm_set1_epi16(255);
    const __m128i ones = _mm_set1_epi16(1);
    const __m128i zero = _mm_setzero_si128();
    __m128i sums = zero;
    __m128i squares = zero;
    auto means = [&](const uint32_t* at) {
        const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        const __m128i even = _mm_srli_epi64(_mm_add_epi64(_mm_mul_epu32(s, m), round), 32);
        const __m128i odd = _mm_add_epi64(_mm_mul_epu32(_mm_srli_epi64(s, 32), m), round);
        return _mm_or_si128(even, _mm_and_si128(odd, high));
    };
    for (int32_t x = 0; x < count; x += 8) {
        // At most 256 before the clamp: the signed pack keeps every value.
        const __m128i v =
            _mm_min_epi16(_mm_packs_epi32(means(boxes + x), means(boxes + x + 4)), top);
        __m128i* c = reinterpret_cast<__m128i*>(columns + x);
        _mm_storeu_si128(c, _mm_add_epi32(_mm_loadu_si128(c), _mm_unpacklo_epi16(v, zero)));
        _mm_storeu_si128(c + 1, _mm_add_epi32(_mm_loadu_si128(c + 1), _mm_unpackhi_epi16(v, zero)));
        sums = _mm_add_epi32(sums, _mm_madd_epi16(v, ones));
        squares = _mm_add_epi32(squares, _mm_madd_epi16(v, v));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + x), _mm_packus_epi16(v, v));
    }
    *rowSum = static_cast<int32_t>(HorizontalSum(sums));
    *rowSquares = HorizontalSum(squares);
}

// Pairs of blocks: one 16-byte row holds a row of both. Products of two
// samples fit the signed 16-bit lanes of pmaddwd, pair sums 32 bits.
void BlockSums_SSE2(const uint8_t* a, ptrdiff_t aStride, const uint8_t* b, ptrdiff_t bStride,
                    int32_t count, BlockSums* out) {
    const __m128i zero = _mm_setzero_si128();
    for (int32_t k = 0; k < count; k += 2) {
        __m128i sums = zero;  // sa of both blocks in the 64-bit halves
        __m128i sumsB = zero;
        __m128i aa0 = zero, bb0 = zero, ab0 = zero;
        __m128i aa1 = zero, bb1 = zero, ab1 = zero;
        const uint8_t* pa = a + 8 * k;
        const uint8_t* pb = b + 8 * k;
        for (int32_t r = 0; r < 8; ++r, pa += aStride, pb += bStride) {
            const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pa));
            const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pb));
            sums = _mm_add_epi64(sums, _mm_sad_epu8(va, zero));
            sumsB = _mm_add_epi64(sumsB, _mm_sad_epu8(vb, zero));
            const __m128i a0 = _mm_unpacklo_epi8(va, zero);
            const __m128i a1 = _mm_unpackhi_epi8(va, zero);
            const __m128i b0 = _mm_unpacklo_epi8(vb, zero);
            const __m128i b1 = _mm_unpackhi_epi8(vb, zero);
            aa0 = _mm_add_epi32(aa0, _mm_madd_epi16(a0, a0));
            bb0 = _mm_add_epi32(bb0, _mm_madd_epi16(b0, b0));
            ab0 = _mm_add_epi32(ab0, _mm_madd_epi16(a0, b0));
            aa1 = _mm_add_epi32(aa1, _mm_madd_epi16(a1, a1));
            bb1 = _mm_add_epi32(bb1, _mm_madd_epi16(b1, b1));
            ab1 = _mm_add_epi32(ab1, _mm_madd_epi16(a1, b1));
        }
        BlockSums& s0 = out[k];
        BlockSums& s1 = out[k + 1];
        s0.sa = static_cast<uint32_t>(_mm_cvtsi128_si32(sums));
        s1.sa = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
        s0.sb = static_cast<uint32_t>(_mm_cvtsi128_si32(sumsB));
        s1.sb = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(sumsB, 8)));
        s0.saa = HorizontalSum(aa0);
        s0.sbb = HorizontalSum(bb0);
        s0.sab = HorizontalSum(ab0);
        s1.saa = HorizontalSum(aa1);
        s1.sbb = HorizontalSum(bb1);
        s1.sab = HorizontalSum(ab1);
    }
}

// Blocks of 16.
uint32_t Dot_SSE2(const uint8_t* a, const uint8_t* b, int32_t count) {
    const __m128i zero = _mm_setzero_si128();
    __m128i acc = zero;
    for (int32_t i = 0; i < count; i += 16) {
        const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
        const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
        acc = _mm_add_epi32(
            acc, _mm_madd_epi16(_mm_unpacklo_epi8(va, zero), _mm_unpacklo_epi8(vb, zero)));
        acc = _mm_add_epi32(
            acc, _mm_madd_epi16(_mm_unpackhi_epi8(va, zero), _mm_unpackhi_epi8(vb, zero)));
    }
    return HorizontalSum(acc);
}

}  // namespace ryl::detect
#endif
