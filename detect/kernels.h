// Per-instruction-set kernels of the detector's feature pass, with a plain
// C++ set that is the reference for the others (kernels_c.cpp), and the
// drivers that hand a SIMD kernel the part it handles and the rest to C.
//
// Everything is integer arithmetic, so every set gives the same bits on
// every target; the tests compare the sets over random inputs.
#ifndef RYLSCENE_DETECT_KERNELS_H
#define RYLSCENE_DETECT_KERNELS_H

#include <stddef.h>
#include <stdint.h>

namespace ryl::detect {

// acc[x] = sum of source[r * stride + x] for r = 0 .. rows - 1, for x = 0 ..
// count - 1. rows is at most 257, so the sums fit 16 bits.
using SumRowsFn = void (*)(const uint8_t* source, ptrdiff_t stride, int32_t rows, int32_t count,
                           uint16_t* acc);

// out[j] = sum of the 8 x 8 box of source whose top-left sample is
// source[8 * j], rows stride apart, for j = 0 .. count - 1: the boxes of the
// decimation by 8 (1080p) in one pass, without the row sums.
using SumBoxes8Fn = void (*)(const uint8_t* source, ptrdiff_t stride, int32_t count, uint32_t* out);

// out[j] = sum of the b x b box of source whose top-left sample is
// source[b * j], rows stride apart, for j = 0 .. count - 1, b from 3 to 7:
// the boxes of the other decimations (5 x 5 at 720p) in one pass. A SIMD
// kernel may read 8 - b samples before source and after the last box in
// each row; the driver keeps it within the rows' readable bytes.
using SumBoxesFn = void (*)(const uint8_t* source, ptrdiff_t stride, int32_t b, int32_t count,
                            uint32_t* out);
// The same sums for b = 2 (the halved copies, small frames), reading only
// the boxes' own samples.
using SumBoxes2Fn = void (*)(const uint8_t* source, ptrdiff_t stride, int32_t count, uint32_t* out);

// sums[g] += the sum of the 8 samples row[8 * g] .. row[8 * g + 7], for
// g = 0 .. groups - 1: one row of the boxes of 16 samples and more (16 x 16
// at 2160p), which the driver sums row by row and then group by group.
using SumGroupsFn = void (*)(const uint8_t* row, int32_t groups, uint64_t* sums);

// The decimated row from its box sums: dst[x] = min(255, (boxes[x] * mul +
// 2^31) >> 32), the rounded mean of a box of area a for mul = (2^32 + a / 2)
// / a; columns[x] += dst[x]; *rowSum and *rowSquares: the sums of dst[x] and
// of dst[x]^2. A SIMD kernel takes mul below 2^32 (boxes of two samples or
// more) and count at most 2048.
using MeansRowFn = void (*)(const uint32_t* boxes, int32_t count, uint64_t mul, uint8_t* dst,
                            int32_t* columns, int32_t* rowSum, uint64_t* rowSquares);

// Sums of an 8 x 8 block a and a block b of the same size:
// sa, sb: sums of the samples; saa, sbb: sums of squares; sab: sum of products.
struct BlockSums {
    uint32_t sa, sb, saa, sbb, sab;
};

// out[k] for the k-th pair of blocks in a row, k = 0 .. count - 1: block k of
// a starts at a + 8 * k, of b at b + 8 * k; rows are aStride (bStride) apart.
using BlockSumsFn = void (*)(const uint8_t* a, ptrdiff_t aStride, const uint8_t* b,
                             ptrdiff_t bStride, int32_t count, BlockSums* out);

// Sum of a[i] * b[i] for i = 0 .. count - 1; count is at most 16384.
using DotFn = uint32_t (*)(const uint8_t* a, const uint8_t* b, int32_t count);

struct DetectKernels {
    SumRowsFn sumRows;
    int32_t sumRowsBlock;  // counts the kernel handles are multiples of this
    SumBoxes8Fn sumBoxes8;
    int32_t sumBoxes8Block;
    SumBoxesFn sumBoxes;
    int32_t sumBoxesBlock;
    SumGroupsFn sumGroups;
    int32_t sumGroupsBlock;
    SumBoxes2Fn sumBoxes2;
    int32_t sumBoxes2Block;
    MeansRowFn meansRow;
    int32_t meansRowBlock;
    BlockSumsFn blockSums;
    int32_t blockSumsBlock;
    DotFn dot;
    int32_t dotBlock;
};

enum class DetectKernelLevel { kC, kSse2, kAvx2 };

// The kernels of a level, or null where this build lacks it or the CPU
// lacks it within ryl::CpuFeatures() (imaging/cpu.h).
const DetectKernels* DetectKernelsFor(DetectKernelLevel level);

// The best kernels this CPU runs within that mask.
const DetectKernels& BestDetectKernels();

// Drivers: any count.
void SumRowsAny(const DetectKernels& kernels, const uint8_t* source, ptrdiff_t stride, int32_t rows,
                int32_t count, uint16_t* acc);
void SumBoxes8Any(const DetectKernels& kernels, const uint8_t* source, ptrdiff_t stride,
                  int32_t count, uint32_t* out);
// readable: the bytes of each row that may be read from source on (at least
// b * count).
void SumBoxesAny(const DetectKernels& kernels, const uint8_t* source, ptrdiff_t stride, int32_t b,
                 int32_t count, int32_t readable, uint32_t* out);
// b = 2 included. SumBoxesWideAny: b a multiple of 8 from 16 to 256,
// reading only the boxes' own samples.
void SumBoxesWideAny(const DetectKernels& kernels, const uint8_t* source, ptrdiff_t stride,
                     int32_t b, int32_t count, uint32_t* out);
void MeansRowAny(const DetectKernels& kernels, const uint32_t* boxes, int32_t count, uint64_t mul,
                 uint8_t* dst, int32_t* columns, int32_t* rowSum, uint64_t* rowSquares);
void BlockSumsAny(const DetectKernels& kernels, const uint8_t* a, ptrdiff_t aStride,
                  const uint8_t* b, ptrdiff_t bStride, int32_t count, BlockSums* out);
uint32_t DotAny(const DetectKernels& kernels, const uint8_t* a, const uint8_t* b, int32_t count);

void SumRows_C(const uint8_t* source, ptrdiff_t stride, int32_t rows, int32_t count, uint16_t* acc);
void SumBoxes8_C(const uint8_t* source, ptrdiff_t stride, int32_t count, uint32_t* out);
void SumBoxes_C(const uint8_t* source, ptrdiff_t stride, int32_t b, int32_t count, uint32_t* out);
void SumBoxes2_C(const uint8_t* source, ptrdiff_t stride, int32_t count, uint32_t* out);
void SumGroups_C(const uint8_t* row, int32_t groups, uint64_t* sums);
void MeansRow_C(const uint32_t* boxes, int32_t count, uint64_t mul, uint8_t* dst, int32_t* columns,
                int32_t* rowSum, uint64_t* rowSquares);
void BlockSums_C(const uint8_t* a, ptrdiff_t aStride, const uint8_t* b, ptrdiff_t bStride,
                 int32_t count, BlockSums* out);
uint32_t Dot_C(const uint8_t* a, const uint8_t* b, int32_t count);

// Without RYL_ENABLE_SIMD, or with a compiler that cannot target SSE2,
// there is no SSE2 set.
#if RYL_ENABLE_SIMD && defined(__SSE2__)
#define RYL_DETECT_SSE2 1
void SumRows_SSE2(const uint8_t* source, ptrdiff_t stride, int32_t rows, int32_t count,
                  uint16_t* acc);
void SumBoxes8_SSE2(const uint8_t* source, ptrdiff_t stride, int32_t count, uint32_t* out);
void SumBoxes_SSE2(const uint8_t* source, ptrdiff_t stride, int32_t b, int32_t count,
                   uint32_t* out);
void SumBoxes2_SSE2(const uint8_t* source, ptrdiff_t stride, int32_t count, uint32_t* out);
void SumGroups_SSE2(const uint8_t* row, int32_t groups, uint64_t* sums);
void BlockSums_SSE2(const uint8_t* a, ptrdiff_t aStride, const uint8_t* b, ptrdiff_t bStride,
                    int32_t count, BlockSums* out);
void MeansRow_SSE2(const uint32_t* boxes, int32_t count, uint64_t mul, uint8_t* dst,
                   int32_t* columns, int32_t* rowSum, uint64_t* rowSquares);
uint32_t Dot_SSE2(const uint8_t* a, const uint8_t* b, int32_t count);
#endif

// The AVX2 set needs the compiler's -mavx2 for its own file (the build
// defines RYL_DETECT_HAVE_AVX2 then); it is used only where the CPU has AVX2.
#if RYL_ENABLE_SIMD && defined(RYL_DETECT_SSE2) && RYL_DETECT_HAVE_AVX2
#define RYL_DETECT_AVX2 1
void SumBoxes8_AVX2(const uint8_t* source, ptrdiff_t stride, int32_t count, uint32_t* out);
void SumBoxes_AVX2(const uint8_t* source, ptrdiff_t stride, int32_t b, int32_t count,
                   uint32_t* out);
void SumBoxes2_AVX2(const uint8_t* source, ptrdiff_t stride, int32_t count, uint32_t* out);
void SumGroups_AVX2(const uint8_t* row, int32_t groups, uint64_t* sums);
void MeansRow_AVX2(const uint32_t* boxes, int32_t count, uint64_t mul, uint8_t* dst,
                   int32_t* columns, int32_t* rowSum, uint64_t* rowSquares);
uint32_t Dot_AVX2(const uint8_t* a, const uint8_t* b, int32_t count);
#endif

}  // namespace ryl::detect

#endif
