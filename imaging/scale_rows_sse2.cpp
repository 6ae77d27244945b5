// SSE2 row kernels. Without RYL_ENABLE_SIMD, or with a compiler that cannot
// target SSE2, only the table filler is built and it leaves the C kernels.
#include "imaging/scale_rows.h"

#if RYL_ENABLE_SIMD && defined(__SSE2__)
#include <emmintrin.h>

namespace {

// Blocks of 16. (bottom - top) * 16 fits in 16 signed bits, and the high half
// of its product with the fraction is floor((bottom - top) * f / 4096).
void BlendRows_SSE2(const uint8_t* top, const uint8_t* bottom, int32_t fraction, int32_t count,
                    uint8_t* out) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i f = _mm_set1_epi16(static_cast<int16_t>(fraction));
    for (int32_t j = 0; j < count; j += 16) {
        const __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i*>(top + j));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bottom + j));
        const __m128i tLo = _mm_unpacklo_epi8(t, zero);
        const __m128i tHi = _mm_unpackhi_epi8(t, zero);
        const __m128i dLo = _mm_slli_epi16(_mm_sub_epi16(_mm_unpacklo_epi8(b, zero), tLo), 4);
        const __m128i dHi = _mm_slli_epi16(_mm_sub_epi16(_mm_unpackhi_epi8(b, zero), tHi), 4);
        const __m128i rLo = _mm_add_epi16(tLo, _mm_mulhi_epi16(dLo, f));
        const __m128i rHi = _mm_add_epi16(tHi, _mm_mulhi_epi16(dHi, f));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + j), _mm_packus_epi16(rLo, rHi));
    }
}

}  // namespace

bool InitScaleRowsSse2(ScaleRowKernels& table) {
    table.blendRows = {BlendRows_SSE2, table.blendRows.c, 16, 0};
    return true;
}

#else

bool InitScaleRowsSse2(ScaleRowKernels&) { return false; }

#endif
