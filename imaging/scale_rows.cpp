// The kernel tables, filled once per level, and the drivers that split rows
// between a table's kernels and the C kernels.
#include "imaging/scale_rows.h"

#include <algorithm>

#include "imaging/cpu.h"

namespace {

// The CPU flags a level needs; each level builds on the one below.
uint32_t FlagsFor(ScaleKernelLevel level) {
    switch (level) {
        case ScaleKernelLevel::kC:
            return 0;
        case ScaleKernelLevel::kSse2:
            return ryl::kCpuFlagSse2;
        case ScaleKernelLevel::kAvx2:
            return ryl::kCpuFlagSse2 | ryl::kCpuFlagAvx2;
    }
    return ~0u;
}

struct LevelTable {
    ScaleRowKernels kernels;
    bool present;  // this build has kernels of the level's own set
};

// C first, then each set up to the level overrides what it has kernels for.
// Only called once the CPU is known to run the level: the fillers are
// compiled with their set's flags.
LevelTable Fill(ScaleKernelLevel level) {
    LevelTable table{};
    InitScaleRowsC(table.kernels);
    table.present = true;
    if (level >= ScaleKernelLevel::kSse2) {
        table.present = InitScaleRowsSse2(table.kernels);
    }
    if (level >= ScaleKernelLevel::kAvx2) {
        table.present = InitScaleRowsAvx2(table.kernels);
    }
    return table;
}

const LevelTable& TableOf(ScaleKernelLevel level) {
    switch (level) {
        case ScaleKernelLevel::kC:
            break;
        case ScaleKernelLevel::kSse2: {
            static const LevelTable sse2 = Fill(ScaleKernelLevel::kSse2);
            return sse2;
        }
        case ScaleKernelLevel::kAvx2: {
            static const LevelTable avx2 = Fill(ScaleKernelLevel::kAvx2);
            return avx2;
        }
    }
    static const LevelTable c = Fill(ScaleKernelLevel::kC);
    return c;
}

}  // namespace

const ScaleRowKernels* ScaleRowKernelsFor(ScaleKernelLevel level) {
    const uint32_t needed = FlagsFor(level);
    if ((ryl::CpuFeatures() & needed) != needed) {
        return nullptr;
    }
    const LevelTable& table = TableOf(level);
    return table.present ? &table.kernels : nullptr;
}

const ScaleRowKernels& BestScaleRowKernels() {
    for (ScaleKernelLevel level : {ScaleKernelLevel::kAvx2, ScaleKernelLevel::kSse2}) {
        if (const ScaleRowKernels* kernels = ScaleRowKernelsFor(level)) {
            return *kernels;
        }
    }
    return TableOf(ScaleKernelLevel::kC).kernels;
}

namespace {

int32_t WholeBlocks(int32_t count, int32_t block) { return count - count % block; }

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

// The split every driver makes, as libyuv's "Any" wrappers do: items
// [0, fast) to the entry's kernel, [fast, count) to its C kernel.
// run(kernel, first, n) runs a kernel on items [first, first + n).
template <class Fn, class Run>
void Split(const RowKernel<Fn>& entry, int32_t fast, int32_t count, Run run) {
    if (fast > 0) {
        run(entry.run, 0, fast);
    }
    if (fast < count) {
        run(entry.c, fast, count - fast);
    }
}

// Operations whose item j reads item j of their rows only: whole blocks to
// the kernel. kBytes per item.
template <int kBytes, class Fn, class Run>
void ItemsAny(const RowKernel<Fn>& entry, int32_t count, Run run) {
    const int32_t fast = entry.block > 1 ? WholeBlocks(count, entry.block) : 0;
    Split(entry, fast, count, [&](Fn kernel, int32_t first, int32_t n) {
        run(kernel, kBytes * static_cast<int64_t>(first), n);
    });
}

// Filters: whole blocks of the leading columns whose reads stay at or before
// the row's sample lastIndex to the kernel. For the sample index i = x (or
// x >> 1 for chroma) that is i + readAhead <= lastIndex. run(kernel,
// position, offset, n) filters n columns from `position` into out + offset.
template <int kBytes, bool kChroma, class Fn, class Run>
void ColumnsAny(const RowKernel<Fn>& entry, int32_t base, int32_t position, int32_t step,
                int32_t count, int32_t lastIndex, Run run) {
    int32_t fast = 0;
    if (entry.block > 1) {
        const int64_t lastStart = static_cast<int64_t>(lastIndex) - entry.readAhead;
        const int64_t lastX = kChroma ? 2 * lastStart + 1 : lastStart;
        const int64_t limit = (lastX - base + 1) * 4096;
        fast = WholeBlocks(ColumnsBelow(limit, position, step, count), entry.block);
    }
    Split(entry, fast, count, [&](Fn kernel, int32_t first, int32_t n) {
        run(kernel, static_cast<int32_t>(position + static_cast<int64_t>(first) * step),
            kBytes * static_cast<int64_t>(first), n);
    });
}

template <bool kChroma>
void FilterAny(const RowKernel<FilterColumnsFn>& entry, const uint8_t* row, int32_t base,
               int32_t position, int32_t step, int32_t count, int32_t lastIndex, uint8_t* out) {
    ColumnsAny<1, kChroma>(entry, base, position, step, count, lastIndex,
                           [&](FilterColumnsFn kernel, int32_t p, int64_t at, int32_t n) {
                               kernel(row, base, p, step, n, out + at);
                           });
}

}  // namespace

void FilterColumnsAny(const ScaleRowKernels& kernels, const uint8_t* row, int32_t base,
                      int32_t position, int32_t step, int32_t count, int32_t lastIndex,
                      uint8_t* out) {
    FilterAny<false>(step <= kShortStep ? kernels.filterColumnsShort : kernels.filterColumns, row,
                     base, position, step, count, lastIndex, out);
}

void FilterChromaColumnsAny(const ScaleRowKernels& kernels, const uint8_t* row, int32_t base,
                            int32_t position, int32_t step, int32_t count, int32_t lastIndex,
                            uint8_t* out) {
    FilterAny<true>(step <= kShortChromaStep ? kernels.filterChromaShort : kernels.filterChroma,
                    row, base, position, step, count, lastIndex, out);
}

void FilterPixelsAny(const ScaleRowKernels& kernels, const uint8_t* row, int32_t base,
                     int32_t position, int32_t step, int32_t count, int32_t lastIndex,
                     uint8_t* out) {
    ColumnsAny<4, false>(kernels.filterPixels, base, position, step, count, lastIndex,
                         [&](FilterColumnsFn kernel, int32_t p, int64_t at, int32_t n) {
                             kernel(row, base, p, step, n, out + at);
                         });
}

void FilterBlendPixelsAny(const ScaleRowKernels& kernels, const uint8_t* top, const uint8_t* bottom,
                          int32_t base, int32_t position, int32_t step, int32_t count,
                          int32_t lastIndex, int32_t fraction, uint8_t* out) {
    ColumnsAny<4, false>(kernels.filterBlendPixels, base, position, step, count, lastIndex,
                         [&](FilterBlendFn kernel, int32_t p, int64_t at, int32_t n) {
                             kernel(top, bottom, base, p, step, n, fraction, out + at);
                         });
}

void BlendRowsAny(const ScaleRowKernels& kernels, const uint8_t* top, const uint8_t* bottom,
                  int32_t fraction, int32_t count, uint8_t* out) {
    ItemsAny<1>(kernels.blendRows, count, [&](BlendRowsFn kernel, int64_t at, int32_t n) {
        kernel(top + at, bottom + at, fraction, n, out + at);
    });
}

void BlendPixelRowsAny(const ScaleRowKernels& kernels, const uint8_t* top, const uint8_t* bottom,
                       int32_t fraction, int32_t count, uint8_t* out) {
    ItemsAny<4>(kernels.blendPixelRows, count, [&](BlendRowsFn kernel, int64_t at, int32_t n) {
        kernel(top + at, bottom + at, fraction, n, out + at);
    });
}

void CompositeAny(const ScaleRowKernels& kernels, const uint8_t* source, int32_t count,
                  uint8_t* destination) {
    ItemsAny<4>(kernels.composite, count, [&](CompositeFn kernel, int64_t at, int32_t n) {
        kernel(source + at, n, destination + at);
    });
}
