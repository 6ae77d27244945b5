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

void FilterAny(const RowKernel<FilterColumnsFn>& filter, bool chroma, const uint8_t* row,
               int32_t base, int32_t position, int32_t step, int32_t count, int32_t lastIndex,
               uint8_t* out) {
    int32_t fast = 0;
    if (filter.block > 1) {
        // Columns whose reads stay at or before lastIndex: for the sample
        // index i = x (or x >> 1), i + readAhead <= lastIndex.
        const int64_t lastStart = static_cast<int64_t>(lastIndex) - filter.readAhead;
        const int64_t lastX = chroma ? 2 * lastStart + 1 : lastStart;
        const int64_t limit = (lastX - base + 1) * 4096;
        fast = WholeBlocks(ColumnsBelow(limit, position, step, count), filter.block);
        if (fast > 0) {
            filter.run(row, base, position, step, fast, out);
        }
    }
    if (fast < count) {
        const int32_t rest = static_cast<int32_t>(position + static_cast<int64_t>(fast) * step);
        filter.c(row, base, rest, step, count - fast, out + fast);
    }
}

}  // namespace

void FilterColumnsAny(const ScaleRowKernels& kernels, const uint8_t* row, int32_t base,
                      int32_t position, int32_t step, int32_t count, int32_t lastIndex,
                      uint8_t* out) {
    FilterAny(step <= kShortStep ? kernels.filterColumnsShort : kernels.filterColumns, false, row,
              base, position, step, count, lastIndex, out);
}

void FilterChromaColumnsAny(const ScaleRowKernels& kernels, const uint8_t* row, int32_t base,
                            int32_t position, int32_t step, int32_t count, int32_t lastIndex,
                            uint8_t* out) {
    FilterAny(step <= kShortChromaStep ? kernels.filterChromaShort : kernels.filterChroma, true,
              row, base, position, step, count, lastIndex, out);
}

void BlendRowsAny(const ScaleRowKernels& kernels, const uint8_t* top, const uint8_t* bottom,
                  int32_t fraction, int32_t count, uint8_t* out) {
    const RowKernel<BlendRowsFn>& k = kernels.blendRows;
    int32_t fast = 0;
    if (k.block > 1) {
        fast = WholeBlocks(count, k.block);
        if (fast > 0) {
            k.run(top, bottom, fraction, fast, out);
        }
    }
    if (fast < count) {
        k.c(top + fast, bottom + fast, fraction, count - fast, out + fast);
    }
}

void FilterPixelsAny(const ScaleRowKernels& kernels, const uint8_t* row, int32_t base,
                     int32_t position, int32_t step, int32_t count, int32_t lastIndex,
                     uint8_t* out) {
    const RowKernel<FilterColumnsFn>& k = kernels.filterPixels;
    int32_t fast = 0;
    if (k.block > 1) {
        const int64_t limit = (static_cast<int64_t>(lastIndex) - k.readAhead - base + 1) * 4096;
        fast = WholeBlocks(ColumnsBelow(limit, position, step, count), k.block);
        if (fast > 0) {
            k.run(row, base, position, step, fast, out);
        }
    }
    if (fast < count) {
        const int32_t rest = static_cast<int32_t>(position + static_cast<int64_t>(fast) * step);
        k.c(row, base, rest, step, count - fast, out + 4 * static_cast<int64_t>(fast));
    }
}

void BlendPixelRowsAny(const ScaleRowKernels& kernels, const uint8_t* top, const uint8_t* bottom,
                       int32_t fraction, int32_t count, uint8_t* out) {
    const RowKernel<BlendRowsFn>& k = kernels.blendPixelRows;
    int32_t fast = 0;
    if (k.block > 1) {
        fast = WholeBlocks(count, k.block);
        if (fast > 0) {
            k.run(top, bottom, fraction, fast, out);
        }
    }
    if (fast < count) {
        const int64_t done = 4 * static_cast<int64_t>(fast);
        k.c(top + done, bottom + done, fraction, count - fast, out + done);
    }
}

void CompositeAny(const ScaleRowKernels& kernels, const uint8_t* source, int32_t count,
                  uint8_t* destination) {
    const RowKernel<CompositeFn>& k = kernels.composite;
    int32_t fast = 0;
    if (k.block > 1) {
        fast = WholeBlocks(count, k.block);
        if (fast > 0) {
            k.run(source, fast, destination);
        }
    }
    if (fast < count) {
        const int64_t done = 4 * static_cast<int64_t>(fast);
        k.c(source + done, count - fast, destination + done);
    }
}

void FilterBlendPixelsAny(const ScaleRowKernels& kernels, const uint8_t* top, const uint8_t* bottom,
                          int32_t base, int32_t position, int32_t step, int32_t count,
                          int32_t lastIndex, int32_t fraction, uint8_t* out) {
    const RowKernel<FilterBlendFn>& k = kernels.filterBlendPixels;
    int32_t fast = 0;
    if (k.block > 1) {
        const int64_t limit = (static_cast<int64_t>(lastIndex) - k.readAhead - base + 1) * 4096;
        fast = WholeBlocks(ColumnsBelow(limit, position, step, count), k.block);
        if (fast > 0) {
            k.run(top, bottom, base, position, step, fast, fraction, out);
        }
    }
    if (fast < count) {
        const int32_t rest = static_cast<int32_t>(position + static_cast<int64_t>(fast) * step);
        k.c(top, bottom, base, rest, step, count - fast, fraction,
            out + 4 * static_cast<int64_t>(fast));
    }
}
