// Row kernels of the bilinear scalers, with one set per instruction set.
//
// The bilinear value is separable: each source row is first filtered
// horizontally, top = a + ((b - a) * fx >> 12), then two filtered rows are
// blended vertically, value = top + ((bottom - top) * fy >> 12). Both forms
// equal the truncated weighted sums (a * (4096 - f) + b * f) / 4096 because
// the sums are never negative and 4096 * a adds whole units only; the shift
// of a negative product is the floor, as it must be.
//
// The SIMD kernels handle whole blocks only and may read past the last
// sample they use (up to 15 bytes); the drivers in scale_rows.cpp give the
// tails and the columns near the region's right edge to the C kernels, which
// read nothing of weight 0. Each instruction set fills its entries of one
// kernel table; the table of each level is filled once, C first.
#ifndef RYLSCENE_IMAGING_SCALE_ROWS_H
#define RYLSCENE_IMAGING_SCALE_ROWS_H

#include <stdint.h>

// out[j], j = 0 .. count - 1, filters row at column x = base + (p >> 12) with
// fraction f = p & 4095, where p = position + j * step.
//   Full resolution: a = row[x], b = row[x + 1].
//   Half resolution (chroma read at full resolution): a = row[x >> 1],
//   b = row[(x + 1) >> 1], which is a again where x is even.
using FilterColumnsFn = void (*)(const uint8_t* row, int32_t base, int32_t position, int32_t step,
                                 int32_t count, uint8_t* out);

// out[j] = top[j] + ((bottom[j] - top[j]) * fraction >> 12).
using BlendRowsFn = void (*)(const uint8_t* top, const uint8_t* bottom, int32_t fraction,
                             int32_t count, uint8_t* out);

// One entry of the kernel table: the kernel, the count it works in, how far
// a filter reads ahead, and the C kernel of the same operation, which does
// what the kernel does for any count and takes the rest of each row.
//   block: counts handed to `run` are multiples of it; 1 for a C kernel.
//   readAhead (filters): for a column x it reads at most this many samples
//   (pixels) past the one it starts from (x, or x >> 1 for chroma).
template <class Fn>
struct RowKernel {
    Fn run;
    Fn c;
    int32_t block;
    int32_t readAhead;
};

// Four-byte pixels (counts in pixels): the filter blends bytes 0 to 2 of
// pixels x and x + 1 and takes byte 3 of pixel x; the row blend blends bytes
// 0 to 2 and keeps byte 3 of the top row. The composite lays a row of source
// pixels over the destination with the source's byte 3 as alpha A:
// colour d = (d * (255 - A) + v * A) / 255, alpha d = (255 - A) * d / 255 + A.
using CompositeFn = void (*)(const uint8_t* source, int32_t count, uint8_t* destination);

// Filters rows top and bottom at the same columns and blends them with the
// fraction: what FilterPixels of both rows and BlendPixelRows give.
using FilterBlendFn = void (*)(const uint8_t* top, const uint8_t* bottom, int32_t base,
                               int32_t position, int32_t step, int32_t count, int32_t fraction,
                               uint8_t* out);

// The short-step filters serve steps up to kShortStep (kShortChromaStep),
// where four neighbouring columns fall in one 16-byte window: at most 14
// full-resolution columns, or 26 full-resolution columns that are 13 chroma
// samples, lie between the first and the fourth.
inline constexpr int32_t kShortStep = (14 * 4096 - 4095) / 3;
inline constexpr int32_t kShortChromaStep = (26 * 4096 - 4095) / 3;

struct ScaleRowKernels {
    RowKernel<FilterColumnsFn> filterColumns;
    RowKernel<FilterColumnsFn> filterColumnsShort;
    RowKernel<FilterColumnsFn> filterChroma;
    RowKernel<FilterColumnsFn> filterChromaShort;
    RowKernel<BlendRowsFn> blendRows;
    RowKernel<FilterColumnsFn> filterPixels;
    RowKernel<BlendRowsFn> blendPixelRows;
    RowKernel<CompositeFn> composite;
    RowKernel<FilterBlendFn> filterBlendPixels;
};

// Table fillers, one per instruction set (scale_rows_<set>.cpp), whose
// kernels are private to their file. InitScaleRowsC fills every entry; the
// others replace the entries they have kernels for and return false when
// this build has none (RYL_ENABLE_SIMD off, or a compiler that cannot target
// the set), leaving the table as it was. This header defines no function, so
// that no code compiled with a set's flags can be shared with other files.
void InitScaleRowsC(ScaleRowKernels& table);
bool InitScaleRowsSse2(ScaleRowKernels& table);
bool InitScaleRowsAvx2(ScaleRowKernels& table);

enum class ScaleKernelLevel { kC, kSse2, kAvx2 };

// The table of a level, filled once, or null when this build lacks the level
// or the CPU lacks it within ryl::CpuFeatures().
const ScaleRowKernels* ScaleRowKernelsFor(ScaleKernelLevel level);

// The table of the best level available.
const ScaleRowKernels& BestScaleRowKernels();

// Drivers: any count, any position; hand the part the table's kernel may
// read safely to it and the rest to the C kernel. lastIndex is the last
// sample of the row that may be read (the source region's last column, or
// its chroma column).
void FilterColumnsAny(const ScaleRowKernels& kernels, const uint8_t* row, int32_t base,
                      int32_t position, int32_t step, int32_t count, int32_t lastIndex,
                      uint8_t* out);
void FilterChromaColumnsAny(const ScaleRowKernels& kernels, const uint8_t* row, int32_t base,
                            int32_t position, int32_t step, int32_t count, int32_t lastIndex,
                            uint8_t* out);
void BlendRowsAny(const ScaleRowKernels& kernels, const uint8_t* top, const uint8_t* bottom,
                  int32_t fraction, int32_t count, uint8_t* out);
void FilterPixelsAny(const ScaleRowKernels& kernels, const uint8_t* row, int32_t base,
                     int32_t position, int32_t step, int32_t count, int32_t lastIndex,
                     uint8_t* out);
void BlendPixelRowsAny(const ScaleRowKernels& kernels, const uint8_t* top, const uint8_t* bottom,
                       int32_t fraction, int32_t count, uint8_t* out);
void CompositeAny(const ScaleRowKernels& kernels, const uint8_t* source, int32_t count,
                  uint8_t* destination);
void FilterBlendPixelsAny(const ScaleRowKernels& kernels, const uint8_t* top, const uint8_t* bottom,
                          int32_t base, int32_t position, int32_t step, int32_t count,
                          int32_t lastIndex, int32_t fraction, uint8_t* out);

#endif
