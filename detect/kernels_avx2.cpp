// AVX2 kernels; this file alone is compiled with -mavx2 and its kernels run
// only after the CPU has been checked. They handle whole blocks only; the
// drivers give the tails to the C kernels.
#include "detect/kernels.h"

#ifdef RYL_DETECT_AVX2
#include <immintrin.h>

#include <vector>

namespace ryl::detect {
namespace {

// Two pairs of boxes in the lanes of one vector: each lane as the SSE2
// kernel's single load, the second 2 * b samples after the first.
inline __m256i LoadPairs(const uint8_t* p, int32_t b) {
    const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 2 * b));
    return _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
}

// The low 32 bits of the four 64-bit sums, in order.
inline void StoreSums(__m256i sums, uint32_t* out) {
    const __m256i packed =
        _mm256_permutevar8x32_epi32(sums, _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(packed));
}

inline uint32_t HorizontalSum32(__m256i v) {
    __m128i s = _mm_add_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    s = _mm_add_epi32(s, _mm_shuffle_epi32(s, _MM_SHUFFLE(1, 0, 3, 2)));
    s = _mm_add_epi32(s, _mm_shuffle_epi32(s, _MM_SHUFFLE(2, 3, 0, 1)));
    return static_cast<uint32_t>(_mm_cvtsi128_si32(s));
}

}  // namespace

// Four boxes a vector (two pairs, masked and summed by psadbw as in the SSE2
// kernel), a row at a time from start to end: rows read in order keep the
// loads of a frame fresh from the decoder's threads flowing.
void SumBoxes_AVX2(const uint8_t* source, ptrdiff_t stride, int32_t b, int32_t count,
                   uint32_t* out) {
    const __m256i zero = _mm256_setzero_si256();
    alignas(16) uint8_t keep[16] = {};
    for (int32_t i = 8 - b; i < 8 + b; ++i) keep[i] = 0xFF;
    const __m256i mask =
        _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(keep)));
    // Four 64-bit sums a group; the first row sets them.
    thread_local std::vector<uint64_t> sums;
    sums.resize(static_cast<size_t>(count));
    __m256i* const all = reinterpret_cast<__m256i*>(sums.data());
    const int32_t groups = count / 4;
    for (int32_t r = 0; r < b; ++r) {
        const uint8_t* p = source + r * stride - (8 - b);
        if (r == 0) {
            for (int32_t k = 0; k < groups; ++k, p += 4 * b)
                _mm256_storeu_si256(all + k,
                                    _mm256_sad_epu8(_mm256_and_si256(LoadPairs(p, b), mask), zero));
        } else {
            for (int32_t k = 0; k < groups; ++k, p += 4 * b) {
                const __m256i v = _mm256_sad_epu8(_mm256_and_si256(LoadPairs(p, b), mask), zero);
                _mm256_storeu_si256(all + k, _mm256_add_epi64(_mm256_loadu_si256(all + k), v));
            }
        }
    }
    for (int32_t k = 0; k < groups; ++k) StoreSums(_mm256_loadu_si256(all + k), out + 4 * k);
}

// Four boxes a vector, down the eight rows in a register, as the SSE2
// kernel's two.
void SumBoxes8_AVX2(const uint8_t* source, ptrdiff_t stride, int32_t count, uint32_t* out) {
    const __m256i zero = _mm256_setzero_si256();
    for (int32_t j = 0; j < count; j += 4) {
        const uint8_t* p = source + 8 * j;
        __m256i sum =
            _mm256_sad_epu8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)), zero);
        for (int32_t r = 1; r < 8; ++r) {
            p += stride;
            sum = _mm256_add_epi64(
                sum,
                _mm256_sad_epu8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)), zero));
        }
        StoreSums(sum, out + j);
    }
}

// Sixteen 2 x 2 boxes a step: pairs of each row summed by pmaddubsw against
// ones, the rows added, widened to 32 bits.
void SumBoxes2_AVX2(const uint8_t* source, ptrdiff_t stride, int32_t count, uint32_t* out) {
    const __m256i ones = _mm256_set1_epi8(1);
    const uint8_t* r1 = source + stride;
    for (int32_t j = 0; j < count; j += 16) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(source + 2 * j));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r1 + 2 * j));
        const __m256i sums =
            _mm256_add_epi16(_mm256_maddubs_epi16(a, ones), _mm256_maddubs_epi16(b, ones));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + j),
                            _mm256_cvtepu16_epi32(_mm256_castsi256_si128(sums)));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + j + 8),
                            _mm256_cvtepu16_epi32(_mm256_extracti128_si256(sums, 1)));
    }
}

// Four groups a load, psadbw against zero.
void SumGroups_AVX2(const uint8_t* row, int32_t groups, uint64_t* sums) {
    const __m256i zero = _mm256_setzero_si256();
    for (int32_t g = 0; g < groups; g += 4) {
        const __m256i v = _mm256_sad_epu8(
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + 8 * g)), zero);
        __m256i* at = reinterpret_cast<__m256i*>(sums + g);
        _mm256_storeu_si256(at, _mm256_add_epi64(_mm256_loadu_si256(at), v));
    }
}

// Sixteen means a step: the rounded product in 64-bit lanes (even and odd
// boxes apart), then packed to bytes; squares by pmaddwd of the 32-bit
// lanes (their high halves are zero).
void MeansRow_AVX2(const uint32_t* boxes, int32_t count, uint64_t mul, uint8_t* dst,
                   int32_t* columns, int32_t* rowSum, uint64_t* rowSquares) {
    const __m256i m = _mm256_set1_epi64x(static_cast<int64_t>(mul));
    const __m256i round = _mm256_set1_epi64x(int64_t{1} << 31);
    const __m256i high = _mm256_set1_epi64x(static_cast<int64_t>(0xFFFFFFFF00000000ull));
    const __m256i top = _mm256_set1_epi32(255);
    __m256i sums = _mm256_setzero_si256();
    __m256i squares = _mm256_setzero_si256();
    auto means = [&](const uint32_t* at) {
        const __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
        const __m256i even = _mm256_srli_epi64(_mm256_add_epi64(_mm256_mul_epu32(s, m), round), 32);
        const __m256i odd = _mm256_add_epi64(_mm256_mul_epu32(_mm256_srli_epi64(s, 32), m), round);
        return _mm256_min_epu32(_mm256_or_si256(even, _mm256_and_si256(odd, high)), top);
    };
    for (int32_t x = 0; x < count; x += 16) {
        const __m256i v0 = means(boxes + x);
        const __m256i v1 = means(boxes + x + 8);
        __m256i* c = reinterpret_cast<__m256i*>(columns + x);
        _mm256_storeu_si256(c, _mm256_add_epi32(_mm256_loadu_si256(c), v0));
        _mm256_storeu_si256(c + 1, _mm256_add_epi32(_mm256_loadu_si256(c + 1), v1));
        sums = _mm256_add_epi32(sums, _mm256_add_epi32(v0, v1));
        squares = _mm256_add_epi32(
            squares, _mm256_add_epi32(_mm256_madd_epi16(v0, v0), _mm256_madd_epi16(v1, v1)));
        const __m256i words = _mm256_permute4x64_epi64(_mm256_packus_epi32(v0, v1), 0xD8);
        const __m128i bytes =
            _mm_packus_epi16(_mm256_castsi256_si128(words), _mm256_extracti128_si256(words, 1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + x), bytes);
    }
    *rowSum = static_cast<int32_t>(HorizontalSum32(sums));
    *rowSquares = HorizontalSum32(squares);
}

// 32 products a step, as the SSE2 kernel's 16: the bytes widened within
// each lane, pairs summed by pmaddwd.
uint32_t Dot_AVX2(const uint8_t* a, const uint8_t* b, int32_t count) {
    const __m256i zero = _mm256_setzero_si256();
    __m256i low = zero;
    __m256i high = zero;
    for (int32_t i = 0; i < count; i += 32) {
        const __m256i va = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + i));
        const __m256i vb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + i));
        low = _mm256_add_epi32(
            low, _mm256_madd_epi16(_mm256_unpacklo_epi8(va, zero), _mm256_unpacklo_epi8(vb, zero)));
        high = _mm256_add_epi32(high, _mm256_madd_epi16(_mm256_unpackhi_epi8(va, zero),
                                                        _mm256_unpackhi_epi8(vb, zero)));
    }
    return HorizontalSum32(_mm256_add_epi32(low, high));
}

}  // namespace ryl::detect

#endif
