// AVX2 row kernels; this file alone is compiled with -mavx2 and runs only
// after the CPU has been checked.
#include "imaging/scale_rows.h"

#if defined(RYL_SCALE_X86) && defined(__AVX2__)
#include <immintrin.h>

namespace {

// Eight columns of the horizontal filter in 32-bit lanes: a, b and the
// fraction f give a + ((b - a) * f >> 12). (b - a) and f each fit in the low
// 16 bits of their lane, so one multiply-add of 16-bit pairs forms the
// product.
inline __m256i Filter8(__m256i gathered, __m256i fraction) {
    const __m256i byteMask = _mm256_set1_epi32(0xFF);
    const __m256i a = _mm256_and_si256(gathered, byteMask);
    const __m256i b = _mm256_and_si256(_mm256_srli_epi32(gathered, 8), byteMask);
    const __m256i d = _mm256_and_si256(_mm256_sub_epi32(b, a), _mm256_set1_epi32(0xFFFF));
    return _mm256_add_epi32(a, _mm256_srai_epi32(_mm256_madd_epi16(d, fraction), 12));
}

// 16 results in two vectors of eight 32-bit lanes, stored as 16 bytes.
inline void Store16(__m256i r0, __m256i r1, uint8_t* out) {
    const __m256i words = _mm256_permute4x64_epi64(_mm256_packus_epi32(r0, r1), 0xD8);
    const __m128i bytes =
        _mm_packus_epi16(_mm256_castsi256_si128(words), _mm256_extracti128_si256(words, 1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), bytes);
}

inline __m256i Lanes(int32_t position, int32_t step) {
    return _mm256_add_epi32(_mm256_set1_epi32(position),
                            _mm256_mullo_epi32(_mm256_set1_epi32(step),
                                               _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7)));
}

}  // namespace

void FilterColumns_AVX2(const uint8_t* row, int32_t base, int32_t position, int32_t step,
                        int32_t count, uint8_t* out) {
    const int* words = reinterpret_cast<const int*>(row);
    const __m256i vbase = _mm256_set1_epi32(base);
    const __m256i fracMask = _mm256_set1_epi32(4095);
    // Lanes advance by eight steps; wrapping past the last block is harmless.
    const __m256i advance = _mm256_set1_epi32(static_cast<int32_t>(static_cast<uint32_t>(step) * 8u));
    __m256i p0 = Lanes(position, step);
    __m256i p1 = _mm256_add_epi32(p0, advance);
    const __m256i advance2 = _mm256_add_epi32(advance, advance);
    for (int32_t j = 0; j < count; j += 16) {
        const __m256i x0 = _mm256_add_epi32(vbase, _mm256_srli_epi32(p0, 12));
        const __m256i x1 = _mm256_add_epi32(vbase, _mm256_srli_epi32(p1, 12));
        const __m256i g0 = _mm256_i32gather_epi32(words, x0, 1);
        const __m256i g1 = _mm256_i32gather_epi32(words, x1, 1);
        const __m256i r0 = Filter8(g0, _mm256_and_si256(p0, fracMask));
        const __m256i r1 = Filter8(g1, _mm256_and_si256(p1, fracMask));
        Store16(r0, r1, out + j);
        p0 = _mm256_add_epi32(p0, advance2);
        p1 = _mm256_add_epi32(p1, advance2);
    }
}

void FilterChromaColumns_AVX2(const uint8_t* row, int32_t base, int32_t position, int32_t step,
                              int32_t count, uint8_t* out) {
    const int* words = reinterpret_cast<const int*>(row);
    const __m256i vbase = _mm256_set1_epi32(base);
    const __m256i fracMask = _mm256_set1_epi32(4095);
    const __m256i one = _mm256_set1_epi32(1);
    const __m256i advance = _mm256_set1_epi32(static_cast<int32_t>(static_cast<uint32_t>(step) * 8u));
    __m256i p0 = Lanes(position, step);
    __m256i p1 = _mm256_add_epi32(p0, advance);
    const __m256i advance2 = _mm256_add_epi32(advance, advance);
    for (int32_t j = 0; j < count; j += 16) {
        const __m256i x0 = _mm256_add_epi32(vbase, _mm256_srli_epi32(p0, 12));
        const __m256i x1 = _mm256_add_epi32(vbase, _mm256_srli_epi32(p1, 12));
        const __m256i g0 = _mm256_i32gather_epi32(words, _mm256_srli_epi32(x0, 1), 1);
        const __m256i g1 = _mm256_i32gather_epi32(words, _mm256_srli_epi32(x1, 1), 1);
        // An even column blends a sample with itself: weight 0 gives a.
        const __m256i odd0 = _mm256_sub_epi32(_mm256_setzero_si256(), _mm256_and_si256(x0, one));
        const __m256i odd1 = _mm256_sub_epi32(_mm256_setzero_si256(), _mm256_and_si256(x1, one));
        const __m256i f0 = _mm256_and_si256(_mm256_and_si256(p0, fracMask), odd0);
        const __m256i f1 = _mm256_and_si256(_mm256_and_si256(p1, fracMask), odd1);
        Store16(Filter8(g0, f0), Filter8(g1, f1), out + j);
        p0 = _mm256_add_epi32(p0, advance2);
        p1 = _mm256_add_epi32(p1, advance2);
    }
}

// Blocks of 32; see BlendRows_SSE2 for the arithmetic.
void BlendRows_AVX2(const uint8_t* top, const uint8_t* bottom, int32_t fraction, int32_t count,
                    uint8_t* out) {
    const __m256i f = _mm256_set1_epi16(static_cast<int16_t>(fraction));
    for (int32_t j = 0; j < count; j += 32) {
        const __m256i t0 = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(top + j)));
        const __m256i t1 =
            _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(top + j + 16)));
        const __m256i b0 =
            _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bottom + j)));
        const __m256i b1 =
            _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bottom + j + 16)));
        const __m256i r0 =
            _mm256_add_epi16(t0, _mm256_mulhi_epi16(_mm256_slli_epi16(_mm256_sub_epi16(b0, t0), 4), f));
        const __m256i r1 =
            _mm256_add_epi16(t1, _mm256_mulhi_epi16(_mm256_slli_epi16(_mm256_sub_epi16(b1, t1), 4), f));
        const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(r0, r1), 0xD8);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + j), bytes);
    }
}
#endif
