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

// Short steps: four neighbouring columns lie within 16 bytes of the first
// one's sample, so each half of the vector loads 16 bytes at its first
// column and a byte shuffle picks the pairs (a, b) out of them as 16-bit
// words. One multiply-add with the weight pairs (4096 - f, f) then forms
// a * (4096 - f) + b * f exactly. `first` holds the sample index of lanes 0
// and 4 relative to which the shuffle offsets count.
namespace {

inline __m256i FilterShort8(const uint8_t* row, __m256i index, __m256i fraction, int32_t first0,
                            int32_t first4) {
    const __m256i offset = _mm256_sub_epi32(index, _mm256_shuffle_epi32(index, 0));
    // Bytes of each 32-bit lane: offset, zero, offset + 1, zero.
    const __m256i control = _mm256_add_epi32(_mm256_add_epi32(offset, _mm256_slli_epi32(offset, 16)),
                                             _mm256_set1_epi32(static_cast<int32_t>(0x80018000u)));
    const __m256i weights = _mm256_add_epi32(_mm256_sub_epi32(_mm256_slli_epi32(fraction, 16), fraction),
                                             _mm256_set1_epi32(4096));
    const __m256i window = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + first0))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + first4)), 1);
    const __m256i pairs = _mm256_shuffle_epi8(window, control);
    return _mm256_srli_epi32(_mm256_madd_epi16(pairs, weights), 12);
}

}  // namespace

void FilterColumnsShort_AVX2(const uint8_t* row, int32_t base, int32_t position, int32_t step,
                             int32_t count, uint8_t* out) {
    const __m256i vbase = _mm256_set1_epi32(base);
    const __m256i fracMask = _mm256_set1_epi32(4095);
    const uint32_t ustep = static_cast<uint32_t>(step);
    const __m256i advance = _mm256_set1_epi32(static_cast<int32_t>(ustep * 8u));
    __m256i p = Lanes(position, step);
    uint32_t scalar = static_cast<uint32_t>(position);
    for (int32_t j = 0; j < count; j += 16) {
        __m256i r[2];
        for (int h = 0; h < 2; ++h) {
            const __m256i x = _mm256_add_epi32(vbase, _mm256_srli_epi32(p, 12));
            const int32_t first0 = base + static_cast<int32_t>(scalar >> 12);
            const int32_t first4 = base + static_cast<int32_t>((scalar + 4u * ustep) >> 12);
            r[h] = FilterShort8(row, x, _mm256_and_si256(p, fracMask), first0, first4);
            p = _mm256_add_epi32(p, advance);
            scalar += 8u * ustep;
        }
        Store16(r[0], r[1], out + j);
    }
}

void FilterChromaColumnsShort_AVX2(const uint8_t* row, int32_t base, int32_t position,
                                   int32_t step, int32_t count, uint8_t* out) {
    const __m256i vbase = _mm256_set1_epi32(base);
    const __m256i fracMask = _mm256_set1_epi32(4095);
    const __m256i one = _mm256_set1_epi32(1);
    const uint32_t ustep = static_cast<uint32_t>(step);
    const __m256i advance = _mm256_set1_epi32(static_cast<int32_t>(ustep * 8u));
    __m256i p = Lanes(position, step);
    uint32_t scalar = static_cast<uint32_t>(position);
    for (int32_t j = 0; j < count; j += 16) {
        __m256i r[2];
        for (int h = 0; h < 2; ++h) {
            const __m256i x = _mm256_add_epi32(vbase, _mm256_srli_epi32(p, 12));
            // An even column blends a sample with itself: weight 0 gives a.
            const __m256i odd = _mm256_sub_epi32(_mm256_setzero_si256(), _mm256_and_si256(x, one));
            const __m256i f = _mm256_and_si256(_mm256_and_si256(p, fracMask), odd);
            const int32_t first0 = (base + static_cast<int32_t>(scalar >> 12)) >> 1;
            const int32_t first4 = (base + static_cast<int32_t>((scalar + 4u * ustep) >> 12)) >> 1;
            r[h] = FilterShort8(row, _mm256_srli_epi32(x, 1), f, first0, first4);
            p = _mm256_add_epi32(p, advance);
            scalar += 8u * ustep;
        }
        Store16(r[0], r[1], out + j);
    }
}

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

#if defined(RYL_SCALE_X86) && defined(__AVX2__)
namespace {

// a * (4096 - f) + b * f for the four bytes of one pixel pair per 128-bit
// lane; `weights` holds the pair (4096 - f, f) per byte, (4096, 0) for byte
// 3 so that it is taken from pixel x unblended.
inline __m256i FilterPixelPairs(__m256i pairs, __m256i control, __m256i weights) {
    return _mm256_srli_epi32(_mm256_madd_epi16(_mm256_shuffle_epi8(pairs, control), weights), 12);
}

inline __m256i BlendWords(__m256i t, __m256i b, __m256i f) {
    return _mm256_add_epi16(t, _mm256_mulhi_epi16(_mm256_slli_epi16(_mm256_sub_epi16(b, t), 4), f));
}

}  // namespace

// Blocks of eight pixels; each 64-bit gather brings pixels x and x + 1.
void FilterPixels_AVX2(const uint8_t* row, int32_t base, int32_t position, int32_t step,
                       int32_t count, uint8_t* out) {
    const long long* pixels = reinterpret_cast<const long long*>(row);
    const __m256i vbase = _mm256_set1_epi32(base);
    const __m256i fracMask = _mm256_set1_epi32(4095);
    const __m256i advance = _mm256_set1_epi32(static_cast<int32_t>(static_cast<uint32_t>(step) * 8u));
    // Pixel pair (a0 a1 a2 a3 b0 b1 b2 b3) to words (a0 b0 a1 b1 a2 b2 a3 b3),
    // from the low or the high pair of each lane.
    const __m256i lowPair = _mm256_setr_epi8(0, -1, 4, -1, 1, -1, 5, -1, 2, -1, 6, -1, 3, -1, 7, -1,
                                             0, -1, 4, -1, 1, -1, 5, -1, 2, -1, 6, -1, 3, -1, 7, -1);
    const __m256i highPair = _mm256_setr_epi8(8, -1, 12, -1, 9, -1, 13, -1, 10, -1, 14, -1, 11, -1, 15, -1,
                                              8, -1, 12, -1, 9, -1, 13, -1, 10, -1, 14, -1, 11, -1, 15, -1);
    const __m256i alphaWeight = _mm256_set1_epi32(4096);
    __m256i p = Lanes(position, step);
    for (int32_t j = 0; j < count; j += 8) {
        const __m256i x = _mm256_add_epi32(vbase, _mm256_srli_epi32(p, 12));
        const __m256i f = _mm256_and_si256(p, fracMask);
        const __m256i w = _mm256_add_epi32(_mm256_sub_epi32(_mm256_slli_epi32(f, 16), f),
                                           _mm256_set1_epi32(4096));
        const __m256i g0 = _mm256_i32gather_epi64(pixels, _mm256_castsi256_si128(x), 4);
        const __m256i g1 = _mm256_i32gather_epi64(pixels, _mm256_extracti128_si256(x, 1), 4);
        // g0 lanes: pixels 0, 1 | 2, 3; g1: 4, 5 | 6, 7.
        auto weightsOf = [&](int first, int second) {
            const __m256i spread = _mm256_permutevar8x32_epi32(
                w, _mm256_setr_epi32(first, first, first, first, second, second, second, second));
            return _mm256_blend_epi32(spread, alphaWeight, 0x88);
        };
        const __m256i r0 = FilterPixelPairs(g0, lowPair, weightsOf(0, 2));
        const __m256i r1 = FilterPixelPairs(g0, highPair, weightsOf(1, 3));
        const __m256i r2 = FilterPixelPairs(g1, lowPair, weightsOf(4, 6));
        const __m256i r3 = FilterPixelPairs(g1, highPair, weightsOf(5, 7));
        // Words: pixels 0, 1 | 2, 3 and 4, 5 | 6, 7; bytes 0 1 4 5 | 2 3 6 7.
        const __m256i bytes = _mm256_packus_epi16(_mm256_packus_epi32(r0, r1), _mm256_packus_epi32(r2, r3));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * static_cast<int64_t>(j)),
                            _mm256_permute4x64_epi64(bytes, 0xD8));
        p = _mm256_add_epi32(p, advance);
    }
}

// Blocks of eight pixels; byte 3 has fraction 0 and stays the top row's.
void BlendPixelRows_AVX2(const uint8_t* top, const uint8_t* bottom, int32_t fraction,
                         int32_t count, uint8_t* out) {
    const int64_t f16 = fraction;
    const __m256i f = _mm256_set1_epi64x(f16 | (f16 << 16) | (f16 << 32));
    for (int64_t i = 0; i < 4 * static_cast<int64_t>(count); i += 32) {
        const __m256i t0 = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(top + i)));
        const __m256i t1 =
            _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(top + i + 16)));
        const __m256i b0 =
            _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bottom + i)));
        const __m256i b1 =
            _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bottom + i + 16)));
        const __m256i bytes =
            _mm256_permute4x64_epi64(_mm256_packus_epi16(BlendWords(t0, b0, f), BlendWords(t1, b1, f)), 0xD8);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), bytes);
    }
}

// Blocks of four pixels in 16-bit lanes. Every numerator is at most 255 * 255,
// and x / 255 = (x * 32897) >> 23 for every 16-bit x.
void Composite_AVX2(const uint8_t* source, int32_t count, uint8_t* destination) {
    const __m256i spreadAlpha = _mm256_setr_epi8(6, 7, 6, 7, 6, 7, 6, 7, 14, 15, 14, 15, 14, 15, 14, 15,
                                                 6, 7, 6, 7, 6, 7, 6, 7, 14, 15, 14, 15, 14, 15, 14, 15);
    const __m256i colourMask = _mm256_set1_epi64x(0x0000FFFFFFFFFFFFLL);
    const __m256i c255 = _mm256_set1_epi16(255);
    const __m256i reciprocal = _mm256_set1_epi16(static_cast<int16_t>(32897));
    for (int64_t i = 0; i < 4 * static_cast<int64_t>(count); i += 16) {
        const __m256i v = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(source + i)));
        const __m128i dBytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(destination + i));
        const __m256i d = _mm256_cvtepu8_epi16(dBytes);
        const __m256i a = _mm256_shuffle_epi8(v, spreadAlpha);
        const __m256i aColour = _mm256_and_si256(a, colourMask);
        const __m256i aAlpha = _mm256_andnot_si256(colourMask, a);
        const __m256i sum = _mm256_add_epi16(_mm256_mullo_epi16(d, _mm256_sub_epi16(c255, a)),
                                             _mm256_mullo_epi16(v, aColour));
        const __m256i quotient = _mm256_srli_epi16(_mm256_mulhi_epu16(sum, reciprocal), 7);
        const __m256i r = _mm256_add_epi16(quotient, aAlpha);
        const __m128i packed = _mm_packus_epi16(_mm256_castsi256_si128(r), _mm256_extracti128_si256(r, 1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(destination + i), packed);
    }
}
#endif
