// AVX2 row kernels; this file alone is compiled with -mavx2 and runs only
// after the CPU has been checked. Without RYL_ENABLE_SIMD, or with a compiler
// that cannot target AVX2, only the table filler is built and it leaves the
// table as it was.
#include "imaging/scale_rows.h"

#if RYL_ENABLE_SIMD && defined(__AVX2__)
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
    return _mm256_add_epi32(
        _mm256_set1_epi32(position),
        _mm256_mullo_epi32(_mm256_set1_epi32(step), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7)));
}

// Short steps: four neighbouring columns lie within 16 bytes of the first
// one's sample, so each half of the vector loads 16 bytes at its first
// column and a byte shuffle picks the pairs (a, b) out of them as 16-bit
// words. One multiply-add with the weight pairs (4096 - f, f) then forms
// a * (4096 - f) + b * f exactly. `first` holds the sample index of lanes 0
// and 4 relative to which the shuffle offsets count.

inline __m256i FilterShort8(const uint8_t* row, __m256i index, __m256i fraction, int32_t first0,
                            int32_t first4) {
    const __m256i offset = _mm256_sub_epi32(index, _mm256_shuffle_epi32(index, 0));
    // Bytes of each 32-bit lane: offset, zero, offset + 1, zero.
    const __m256i control =
        _mm256_add_epi32(_mm256_add_epi32(offset, _mm256_slli_epi32(offset, 16)),
                         _mm256_set1_epi32(static_cast<int32_t>(0x80018000u)));
    const __m256i weights = _mm256_add_epi32(
        _mm256_sub_epi32(_mm256_slli_epi32(fraction, 16), fraction), _mm256_set1_epi32(4096));
    const __m256i window = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + first0))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + first4)), 1);
    const __m256i pairs = _mm256_shuffle_epi8(window, control);
    return _mm256_srli_epi32(_mm256_madd_epi16(pairs, weights), 12);
}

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

void FilterChromaColumnsShort_AVX2(const uint8_t* row, int32_t base, int32_t position, int32_t step,
                                   int32_t count, uint8_t* out) {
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
    const __m256i advance =
        _mm256_set1_epi32(static_cast<int32_t>(static_cast<uint32_t>(step) * 8u));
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
    const __m256i advance =
        _mm256_set1_epi32(static_cast<int32_t>(static_cast<uint32_t>(step) * 8u));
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
        const __m256i t0 =
            _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(top + j)));
        const __m256i t1 =
            _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(top + j + 16)));
        const __m256i b0 =
            _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bottom + j)));
        const __m256i b1 = _mm256_cvtepu8_epi16(
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(bottom + j + 16)));
        const __m256i r0 = _mm256_add_epi16(
            t0, _mm256_mulhi_epi16(_mm256_slli_epi16(_mm256_sub_epi16(b0, t0), 4), f));
        const __m256i r1 = _mm256_add_epi16(
            t1, _mm256_mulhi_epi16(_mm256_slli_epi16(_mm256_sub_epi16(b1, t1), 4), f));
        const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(r0, r1), 0xD8);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + j), bytes);
    }
}

inline __m256i BlendWords(__m256i t, __m256i b, __m256i f) {
    return _mm256_add_epi16(t, _mm256_mulhi_epi16(_mm256_slli_epi16(_mm256_sub_epi16(b, t), 4), f));
}

// Eight pixels of one row filtered horizontally in 16-bit lanes, as
// a + ((b - a) * 16 * f >> 16) per byte (see BlendRows_SSE2), with fraction 0
// for byte 3 so that it is pixel x's own. Pixel pairs (x, x + 1) come from
// plain 8-byte loads, which beat the gather instructions here.
struct PixelFilter8 {
    // Lane order of the positions: pixels 0 1 4 5 | 2 3 6 7, so that each
    // half of the four-pixel results finds its fractions in its own lane.
    static __m256i Lanes(int32_t position, int32_t step) {
        return _mm256_add_epi32(
            _mm256_set1_epi32(position),
            _mm256_mullo_epi32(_mm256_set1_epi32(step), _mm256_setr_epi32(0, 1, 4, 5, 2, 3, 6, 7)));
    }

    void Prepare(__m256i p, uint32_t scalar, uint32_t step, int32_t base) {
        const __m256i f = _mm256_and_si256(p, _mm256_set1_epi32(4095));
        const __m256i first = _mm256_setr_epi8(0, 1, 0, 1, 0, 1, -1, -1, 4, 5, 4, 5, 4, 5, -1, -1,
                                               0, 1, 0, 1, 0, 1, -1, -1, 4, 5, 4, 5, 4, 5, -1, -1);
        const __m256i second =
            _mm256_setr_epi8(8, 9, 8, 9, 8, 9, -1, -1, 12, 13, 12, 13, 12, 13, -1, -1, 8, 9, 8, 9,
                             8, 9, -1, -1, 12, 13, 12, 13, 12, 13, -1, -1);
        fractions[0] = _mm256_shuffle_epi8(f, first);
        fractions[1] = _mm256_shuffle_epi8(f, second);
        for (int k = 0; k < 8; ++k) {
            offsets[k] =
                4 *
                static_cast<int64_t>(
                    base + static_cast<int32_t>((scalar + static_cast<uint32_t>(k) * step) >> 12));
        }
    }

    __m128i Load2(const uint8_t* row, int k0, int k1) const {
        const __m128i lo = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + offsets[k0]));
        return _mm_castpd_si128(
            _mm_loadh_pd(_mm_castsi128_pd(lo), reinterpret_cast<const double*>(row + offsets[k1])));
    }

    // Words of pixels 0 1 | 2 3 (half 0) or 4 5 | 6 7 (half 1).
    __m256i Filter(const uint8_t* row, int half) const {
        const int k = 4 * half;
        const __m256i pairs = _mm256_inserti128_si256(_mm256_castsi128_si256(Load2(row, k, k + 1)),
                                                      Load2(row, k + 2, k + 3), 1);
        // a a' b b' per lane, then words of a a' and of b b'.
        const __m256i split = _mm256_shuffle_epi8(
            pairs, _mm256_setr_epi8(0, 1, 2, 3, 8, 9, 10, 11, 4, 5, 6, 7, 12, 13, 14, 15, 0, 1, 2,
                                    3, 8, 9, 10, 11, 4, 5, 6, 7, 12, 13, 14, 15));
        const __m256i zero = _mm256_setzero_si256();
        const __m256i a = _mm256_unpacklo_epi8(split, zero);
        const __m256i b = _mm256_unpackhi_epi8(split, zero);
        return BlendWords(a, b, fractions[half]);
    }

    static void Store(__m256i low, __m256i high, uint8_t* out) {
        // Bytes of pixels 0 1 4 5 | 2 3 6 7.
        const __m256i bytes = _mm256_packus_epi16(low, high);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_permute4x64_epi64(bytes, 0xD8));
    }

    __m256i fractions[2];
    int64_t offsets[8];
};

// Blocks of eight pixels.
void FilterPixels_AVX2(const uint8_t* row, int32_t base, int32_t position, int32_t step,
                       int32_t count, uint8_t* out) {
    const uint32_t ustep = static_cast<uint32_t>(step);
    const __m256i advance = _mm256_set1_epi32(static_cast<int32_t>(ustep * 8u));
    __m256i p = PixelFilter8::Lanes(position, step);
    uint32_t scalar = static_cast<uint32_t>(position);
    PixelFilter8 filter;
    for (int32_t j = 0; j < count; j += 8) {
        filter.Prepare(p, scalar, ustep, base);
        PixelFilter8::Store(filter.Filter(row, 0), filter.Filter(row, 1),
                            out + 4 * static_cast<int64_t>(j));
        p = _mm256_add_epi32(p, advance);
        scalar += 8u * ustep;
    }
}

// Both rows filtered with shared positions and blended at once, for
// reductions where no filtered row serves two destination rows; byte 3 has
// fraction 0 and stays the top row's.
void FilterBlendPixels_AVX2(const uint8_t* top, const uint8_t* bottom, int32_t base,
                            int32_t position, int32_t step, int32_t count, int32_t fraction,
                            uint8_t* out) {
    const uint32_t ustep = static_cast<uint32_t>(step);
    const __m256i advance = _mm256_set1_epi32(static_cast<int32_t>(ustep * 8u));
    const int64_t f16 = fraction;
    const __m256i f = _mm256_set1_epi64x(f16 | (f16 << 16) | (f16 << 32));
    __m256i p = PixelFilter8::Lanes(position, step);
    uint32_t scalar = static_cast<uint32_t>(position);
    PixelFilter8 filter;
    for (int32_t j = 0; j < count; j += 8) {
        filter.Prepare(p, scalar, ustep, base);
        const __m256i low = BlendWords(filter.Filter(top, 0), filter.Filter(bottom, 0), f);
        const __m256i high = BlendWords(filter.Filter(top, 1), filter.Filter(bottom, 1), f);
        PixelFilter8::Store(low, high, out + 4 * static_cast<int64_t>(j));
        p = _mm256_add_epi32(p, advance);
        scalar += 8u * ustep;
    }
}

// Blocks of eight pixels; byte 3 has fraction 0 and stays the top row's.
void BlendPixelRows_AVX2(const uint8_t* top, const uint8_t* bottom, int32_t fraction, int32_t count,
                         uint8_t* out) {
    const int64_t f16 = fraction;
    const __m256i f = _mm256_set1_epi64x(f16 | (f16 << 16) | (f16 << 32));
    for (int64_t i = 0; i < 4 * static_cast<int64_t>(count); i += 32) {
        const __m256i t0 =
            _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(top + i)));
        const __m256i t1 =
            _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(top + i + 16)));
        const __m256i b0 =
            _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bottom + i)));
        const __m256i b1 = _mm256_cvtepu8_epi16(
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(bottom + i + 16)));
        const __m256i bytes = _mm256_permute4x64_epi64(
            _mm256_packus_epi16(BlendWords(t0, b0, f), BlendWords(t1, b1, f)), 0xD8);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), bytes);
    }
}

// Blocks of four pixels in 16-bit lanes. Every numerator is at most 255 * 255,
// and x / 255 = (x * 32897) >> 23 for every 16-bit x.
void Composite_AVX2(const uint8_t* source, int32_t count, uint8_t* destination) {
    const __m256i spreadAlpha =
        _mm256_setr_epi8(6, 7, 6, 7, 6, 7, 6, 7, 14, 15, 14, 15, 14, 15, 14, 15, 6, 7, 6, 7, 6, 7,
                         6, 7, 14, 15, 14, 15, 14, 15, 14, 15);
    const __m256i colourMask = _mm256_set1_epi64x(0x0000FFFFFFFFFFFFLL);
    const __m256i c255 = _mm256_set1_epi16(255);
    const __m256i reciprocal = _mm256_set1_epi16(static_cast<int16_t>(32897));
    for (int64_t i = 0; i < 4 * static_cast<int64_t>(count); i += 16) {
        const __m256i v =
            _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(source + i)));
        const __m128i dBytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(destination + i));
        const __m256i d = _mm256_cvtepu8_epi16(dBytes);
        const __m256i a = _mm256_shuffle_epi8(v, spreadAlpha);
        const __m256i aColour = _mm256_and_si256(a, colourMask);
        const __m256i aAlpha = _mm256_andnot_si256(colourMask, a);
        const __m256i sum = _mm256_add_epi16(_mm256_mullo_epi16(d, _mm256_sub_epi16(c255, a)),
                                             _mm256_mullo_epi16(v, aColour));
        const __m256i quotient = _mm256_srli_epi16(_mm256_mulhi_epu16(sum, reciprocal), 7);
        const __m256i r = _mm256_add_epi16(quotient, aAlpha);
        const __m128i packed =
            _mm_packus_epi16(_mm256_castsi256_si128(r), _mm256_extracti128_si256(r, 1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(destination + i), packed);
    }
}
}  // namespace

bool InitScaleRowsAvx2(ScaleRowKernels& table) {
    table.filterColumns = {FilterColumns_AVX2, table.filterColumns.c, 16, 3};
    table.filterColumnsShort = {FilterColumnsShort_AVX2, table.filterColumnsShort.c, 16, 15};
    table.filterChroma = {FilterChromaColumns_AVX2, table.filterChroma.c, 16, 3};
    table.filterChromaShort = {FilterChromaColumnsShort_AVX2, table.filterChromaShort.c, 16, 15};
    table.blendRows = {BlendRows_AVX2, table.blendRows.c, 32, 0};
    table.filterPixels = {FilterPixels_AVX2, table.filterPixels.c, 8, 1};
    table.blendPixelRows = {BlendPixelRows_AVX2, table.blendPixelRows.c, 8, 0};
    table.composite = {Composite_AVX2, table.composite.c, 4, 0};
    table.filterBlendPixels = {FilterBlendPixels_AVX2, table.filterBlendPixels.c, 8, 1};
    return true;
}

#else

bool InitScaleRowsAvx2(ScaleRowKernels&) { return false; }

#endif
