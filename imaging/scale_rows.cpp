// Kernel selection and the drivers that split rows between SIMD and C.
#include "imaging/scale_rows.h"

#include <algorithm>

namespace {

constexpr ColumnFilter kColumnsC = {FilterColumns_C, FilterChromaColumns_C, 1, 0};
constexpr PixelKernels kPixelsC = {FilterPixels_C,     1, 0, BlendPixelRows_C, 1, Composite_C, 1,
                                   FilterBlendPixels_C};
constexpr ScaleRowKernels kKernelsC = {kColumnsC, kColumnsC, BlendRows_C, 1, kPixelsC};
#ifdef RYL_SCALE_X86
constexpr ScaleRowKernels kKernelsSse2 = {kColumnsC, kColumnsC, BlendRows_SSE2, 16, kPixelsC};
constexpr ScaleRowKernels kKernelsAvx2 = {
    {FilterColumns_AVX2, FilterChromaColumns_AVX2, 16, 3},
    {FilterColumnsShort_AVX2, FilterChromaColumnsShort_AVX2, 16, 15},
    BlendRows_AVX2,
    32,
    {FilterPixels_AVX2, 8, 1, BlendPixelRows_AVX2, 8, Composite_AVX2, 4, FilterBlendPixels_AVX2}};

bool CpuHasAvx2() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}
#endif

// Number of leading columns whose position p satisfies p < limit, given
// positions position + j * step with step >= 0.
int32_t ColumnsBelow(int64_t limit, int32_t position, int32_t step, int32_t count) {
    if (limit <= position) {
        return 0;
    }
    if (step == 0) {
        return count;
    }
    const int64_t n = (limit - position + step - 1) / step;
    return static_cast<int32_t>(std::min<int64_t>(n, count));
}

int32_t WholeBlocks(int32_t count, int32_t block) { return count - count % block; }

}  // namespace

const ScaleRowKernels* ScaleRowKernelsFor(ScaleKernelLevel level) {
    switch (level) {
        case ScaleKernelLevel::kC:
            return &kKernelsC;
#ifdef RYL_SCALE_X86
        case ScaleKernelLevel::kSse2:
            return &kKernelsSse2;
        case ScaleKernelLevel::kAvx2:
            return CpuHasAvx2() ? &kKernelsAvx2 : nullptr;
#else
        default:
            break;
#endif
    }
    return nullptr;
}

const ScaleRowKernels& BestScaleRowKernels() {
#ifdef RYL_SCALE_X86
    if (CpuHasAvx2()) {
        return kKernelsAvx2;
    }
    return kKernelsSse2;
#else
    return kKernelsC;
#endif
}

namespace {

void FilterAny(const ScaleRowKernels& kernels, bool chroma, const uint8_t* row, int32_t base,
               int32_t position, int32_t step, int32_t count, int32_t lastIndex, uint8_t* out) {
    const ColumnFilter& filter =
        step <= (chroma ? kShortChromaStep : kShortStep) ? kernels.shortStep : kernels.anyStep;
    int32_t fast = 0;
    if (filter.block > 1) {
        // Columns whose reads stay at or before lastIndex: for the sample
        // index i = x (or x >> 1), i + readAhead <= lastIndex.
        const int64_t lastStart = static_cast<int64_t>(lastIndex) - filter.readAhead;
        const int64_t lastX = chroma ? 2 * lastStart + 1 : lastStart;
        const int64_t limit = (lastX - base + 1) * 4096;
        fast = WholeBlocks(ColumnsBelow(limit, position, step, count), filter.block);
        if (fast > 0) {
            (chroma ? filter.chroma : filter.full)(row, base, position, step, fast, out);
        }
    }
    if (fast < count) {
        const int32_t rest = static_cast<int32_t>(position + static_cast<int64_t>(fast) * step);
        (chroma ? FilterChromaColumns_C : FilterColumns_C)(row, base, rest, step, count - fast,
                                                           out + fast);
    }
}

}  // namespace

void FilterColumnsAny(const ScaleRowKernels& kernels, const uint8_t* row, int32_t base,
                      int32_t position, int32_t step, int32_t count, int32_t lastIndex,
                      uint8_t* out) {
    FilterAny(kernels, false, row, base, position, step, count, lastIndex, out);
}

void FilterChromaColumnsAny(const ScaleRowKernels& kernels, const uint8_t* row, int32_t base,
                            int32_t position, int32_t step, int32_t count, int32_t lastIndex,
                            uint8_t* out) {
    FilterAny(kernels, true, row, base, position, step, count, lastIndex, out);
}

void BlendRowsAny(const ScaleRowKernels& kernels, const uint8_t* top, const uint8_t* bottom,
                  int32_t fraction, int32_t count, uint8_t* out) {
    int32_t fast = 0;
    if (kernels.blendBlock > 1) {
        fast = WholeBlocks(count, kernels.blendBlock);
        if (fast > 0) {
            kernels.blendRows(top, bottom, fraction, fast, out);
        }
    }
    if (fast < count) {
        BlendRows_C(top + fast, bottom + fast, fraction, count - fast, out + fast);
    }
}

void FilterPixelsAny(const ScaleRowKernels& kernels, const uint8_t* row, int32_t base,
                     int32_t position, int32_t step, int32_t count, int32_t lastIndex,
                     uint8_t* out) {
    const PixelKernels& k = kernels.pixels;
    int32_t fast = 0;
    if (k.filterBlock > 1) {
        const int64_t limit =
            (static_cast<int64_t>(lastIndex) - k.filterReadAhead - base + 1) * 4096;
        fast = WholeBlocks(ColumnsBelow(limit, position, step, count), k.filterBlock);
        if (fast > 0) {
            k.filter(row, base, position, step, fast, out);
        }
    }
    if (fast < count) {
        const int32_t rest = static_cast<int32_t>(position + static_cast<int64_t>(fast) * step);
        FilterPixels_C(row, base, rest, step, count - fast, out + 4 * static_cast<int64_t>(fast));
    }
}

void BlendPixelRowsAny(const ScaleRowKernels& kernels, const uint8_t* top, const uint8_t* bottom,
                       int32_t fraction, int32_t count, uint8_t* out) {
    const PixelKernels& k = kernels.pixels;
    int32_t fast = 0;
    if (k.blendBlock > 1) {
        fast = WholeBlocks(count, k.blendBlock);
        if (fast > 0) {
            k.blendRows(top, bottom, fraction, fast, out);
        }
    }
    if (fast < count) {
        const int64_t done = 4 * static_cast<int64_t>(fast);
        BlendPixelRows_C(top + done, bottom + done, fraction, count - fast, out + done);
    }
}

void CompositeAny(const ScaleRowKernels& kernels, const uint8_t* source, int32_t count,
                  uint8_t* destination) {
    const PixelKernels& k = kernels.pixels;
    int32_t fast = 0;
    if (k.compositeBlock > 1) {
        fast = WholeBlocks(count, k.compositeBlock);
        if (fast > 0) {
            k.composite(source, fast, destination);
        }
    }
    if (fast < count) {
        const int64_t done = 4 * static_cast<int64_t>(fast);
        Composite_C(source + done, count - fast, destination + done);
    }
}

void FilterBlendPixelsAny(const ScaleRowKernels& kernels, const uint8_t* top, const uint8_t* bottom,
                          int32_t base, int32_t position, int32_t step, int32_t count,
                          int32_t lastIndex, int32_t fraction, uint8_t* out) {
    const PixelKernels& k = kernels.pixels;
    int32_t fast = 0;
    if (k.filterBlock > 1) {
        const int64_t limit =
            (static_cast<int64_t>(lastIndex) - k.filterReadAhead - base + 1) * 4096;
        fast = WholeBlocks(ColumnsBelow(limit, position, step, count), k.filterBlock);
        if (fast > 0) {
            k.filterBlend(top, bottom, base, position, step, fast, fraction, out);
        }
    }
    if (fast < count) {
        const int32_t rest = static_cast<int32_t>(position + static_cast<int64_t>(fast) * step);
        FilterBlendPixels_C(top, bottom, base, rest, step, count - fast, fraction,
                            out + 4 * static_cast<int64_t>(fast));
    }
}
