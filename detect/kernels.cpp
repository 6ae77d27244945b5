// Kernel selection and the drivers that split rows between SIMD and C.
#include "detect/kernels.h"

#include <algorithm>
#include <vector>

#include "imaging/cpu.h"

namespace ryl::detect {
namespace {

// Holds one constant table of kernel pointers per instruction set, picks a table for the CPU, and
// runs rows of arbitrary length through it. A caller takes a table from BestDetectKernels or
// DetectKernelsFor and passes it to the drivers. Each driver rounds its count down to the kernel's
// block, gives that leading part to the table's kernel and the remainder to the C kernel, so both
// write adjoining parts of one output. A block of 1, as in this table, leaves no remainder.
constexpr DetectKernels kKernelsC = {
    .sumRows = SumRows_C,
    .sumRowsBlock = 1,
    .sumBoxes8 = SumBoxes8_C,
    .sumBoxes8Block = 1,
    .sumBoxes = SumBoxes_C,
    .sumBoxesBlock = 1,
    .sumGroups = SumGroups_C,
    .sumGroupsBlock = 1,
    .sumBoxes2 = SumBoxes2_C,
    .sumBoxes2Block = 1,
    .meansRow = MeansRow_C,
    .meansRowBlock = 1,
    .blockSums = BlockSums_C,
    .blockSumsBlock = 1,
    .dot = Dot_C,
    .dotBlock = 1,
};
#ifdef RYL_DETECT_SSE2
// Each block must be a multiple of the step its kernel loops by, since a kernel stepping past its
// count would read and write beyond the row.
constexpr DetectKernels kKernelsSse2 = {
    .sumRows = SumRows_SSE2,
    .sumRowsBlock = 16,
    .sumBoxes8 = SumBoxes8_SSE2,
    .sumBoxes8Block = 2,
    .sumBoxes = SumBoxes_SSE2,
    .sumBoxesBlock = 2,
    .sumGroups = SumGroups_SSE2,
    .sumGroupsBlock = 2,
    .sumBoxes2 = SumBoxes2_SSE2,
    .sumBoxes2Block = 8,
    .meansRow = MeansRow_SSE2,
    .meansRowBlock = 8,
    .blockSums = BlockSums_SSE2,
    .blockSumsBlock = 2,
    .dot = Dot_SSE2,
    .dotBlock = 16,
};
#endif
#ifdef RYL_DETECT_AVX2
// The SSE2 kernels where AVX2 would gain nothing measurable.
constexpr DetectKernels kKernelsAvx2 = {
    .sumRows = SumRows_SSE2,
    .sumRowsBlock = 16,
    .sumBoxes8 = SumBoxes8_AVX2,
    .sumBoxes8Block = 4,
    .sumBoxes = SumBoxes_AVX2,
    .sumBoxesBlock = 4,
    .sumGroups = SumGroups_AVX2,
    .sumGroupsBlock = 4,
    .sumBoxes2 = SumBoxes2_AVX2,
    .sumBoxes2Block = 16,
    .meansRow = MeansRow_AVX2,
    .meansRowBlock = 16,
    .blockSums = BlockSums_SSE2,
    .blockSumsBlock = 2,
    .dot = Dot_AVX2,
    .dotBlock = 32,
};
#endif

// Rounds down to a multiple of block: 270 with block 4 gives 268, and a count below block gives 0,
// which the drivers take as no SIMD call.
int32_t WholeBlocks(int32_t count, int32_t block) { return count - count % block; }

}  // namespace

// The result points at a constant table with static lifetime, so callers neither free it nor need
// to copy it.
const DetectKernels* DetectKernelsFor(DetectKernelLevel level) {
    switch (level) {
        case DetectKernelLevel::kC:
            return &kKernelsC;
        case DetectKernelLevel::kSse2:
#ifdef RYL_DETECT_SSE2
            if ((ryl::CpuFeatures() & ryl::kCpuFlagSse2) != 0) return &kKernelsSse2;
#endif
            break;
        case DetectKernelLevel::kAvx2:
#ifdef RYL_DETECT_AVX2
            // One flag is enough although this table also holds SSE2 kernels, because a CPU with
            // AVX2 has SSE2 too.
            if ((ryl::CpuFeatures() & ryl::kCpuFlagAvx2) != 0) return &kKernelsAvx2;
#endif
            break;
    }
    return nullptr;
}

// Tries the levels from fastest down and ends at the C table, so there is always a table to
// return.
const DetectKernels& BestDetectKernels() {
    if (const DetectKernels* avx2 = DetectKernelsFor(DetectKernelLevel::kAvx2)) return *avx2;
    const DetectKernels* sse2 = DetectKernelsFor(DetectKernelLevel::kSse2);
    return sse2 ? *sse2 : kKernelsC;
}

void SumRowsAny(const DetectKernels& kernels, const uint8_t* source, ptrdiff_t stride, int32_t rows,
                int32_t count, uint16_t* acc) {
    // The split is by columns: both calls run over all the rows. With count 100 and block 16, the
    // kernel takes columns 0 to 95 and C the last 4.
    const int32_t fast = WholeBlocks(count, kernels.sumRowsBlock);
    if (fast > 0) kernels.sumRows(source, stride, rows, fast, acc);
    if (fast < count) SumRows_C(source + fast, stride, rows, count - fast, acc + fast);
}

void SumBoxesAny(const DetectKernels& kernels, const uint8_t* source, ptrdiff_t stride, int32_t b,
                 int32_t count, int32_t readable, uint32_t* out) {
    if (b == 2) {
        const int32_t fast = WholeBlocks(count, kernels.sumBoxes2Block);
        if (fast > 0) kernels.sumBoxes2(source, stride, fast, out);
        if (fast < count) SumBoxes2_C(source + 2 * fast, stride, count - fast, out + fast);
        return;
    }
    if (kernels.sumBoxesBlock <= 1) return kernels.sumBoxes(source, stride, b, count, out);
    // The SIMD kernel reads 8 - b samples on either side of its boxes: the
    // first boxes and those near the readable end go to C.
    const int32_t slack = 8 - b;
    // Rounds slack / b up, so that at least slack samples lie before the first SIMD box: b = 5 has
    // slack 3 and skips 1 box, b = 3 has slack 5 and skips 2.
    const int32_t first = std::min(count, (slack + b - 1) / b);
    // Boxes after the first ones whose reads, slack included, end within readable. For b = 5,
    // readable 1280 and count 256 this is 1277 / 5 - 1 = 254; with blocks of 4 the kernel takes
    // 252, leaving C the first box and the last 3.
    const int32_t fits = readable >= slack ? (readable - slack) / b - first : 0;
    const int32_t fast = WholeBlocks(std::clamp(fits, 0, count - first), kernels.sumBoxesBlock);
    // The kernel first: it reads the rows from their start, so that the
    // edges find them in the cache (on a frame fresh from the decoder, the
    // first box of each row read first waits for memory).
    if (fast > 0) kernels.sumBoxes(source + b * first, stride, b, fast, out + first);
    if (first > 0) SumBoxes_C(source, stride, b, first, out);
    const int32_t done = first + fast;
    if (done < count) SumBoxes_C(source + b * done, stride, b, count - done, out + done);
}

void SumBoxesWideAny(const DetectKernels& kernels, const uint8_t* source, ptrdiff_t stride,
                     int32_t b, int32_t count, uint32_t* out) {
    // Every row from start to end in 8-byte groups, which the prefetcher
    // follows; a box is then the sum of its b / 8 groups over the rows.
    const int32_t per = b / 8;
    const int32_t groups = count * per;
    const int32_t fast = WholeBlocks(groups, kernels.sumGroupsBlock);
    thread_local std::vector<uint64_t> sums;
    // The kernels add to sums, so it must start at zero on each call; being thread_local, it keeps
    // its capacity between calls without being shared across threads.
    sums.assign(static_cast<size_t>(groups), 0);
    for (int32_t r = 0; r < b; ++r) {
        const uint8_t* row = source + r * stride;
        if (fast > 0) kernels.sumGroups(row, fast, sums.data());
        // A group is 8 samples but one sum, hence the different offsets.
        if (fast < groups) SumGroups_C(row + 8 * fast, groups - fast, sums.data() + fast);
    }
    for (int32_t j = 0; j < count; ++j) {
        uint64_t box = 0;
        for (int32_t k = 0; k < per; ++k) box += sums[static_cast<size_t>(j * per + k)];
        // The largest box, 256 x 256 samples of 255, sums to 16711680, so the cast loses nothing.
        out[j] = static_cast<uint32_t>(box);
    }
}

void MeansRowAny(const DetectKernels& kernels, const uint32_t* boxes, int32_t count, uint64_t mul,
                 uint8_t* dst, int32_t* columns, int32_t* rowSum, uint64_t* rowSquares) {
    // Boxes of one sample (mul 2^32) and overlong rows go to C whole.
    const bool fits = mul < (uint64_t{1} << 32) && count <= 2048;
    // A SIMD multiply that takes only the low 32 bits of mul, as the AVX2 kernel's does, would see
    // 2^32 as 0.
    const int32_t fast = fits ? WholeBlocks(count, kernels.meansRowBlock) : 0;
    int32_t sum = 0;
    uint64_t squares = 0;
    if (fast > 0) kernels.meansRow(boxes, fast, mul, dst, columns, &sum, &squares);
    if (fast < count) {
        // The row totals are set by a kernel, not added to, so the tail needs its own pair. The
        // column sums do accumulate from row to row, so the caller clears them before the first
        // row.
        int32_t tailSum = 0;
        uint64_t tailSquares = 0;
        MeansRow_C(boxes + fast, count - fast, mul, dst + fast, columns + fast, &tailSum,
                   &tailSquares);
        sum += tailSum;
        squares += tailSquares;
    }
    *rowSum = sum;
    *rowSquares = squares;
}

void SumBoxes8Any(const DetectKernels& kernels, const uint8_t* source, ptrdiff_t stride,
                  int32_t count, uint32_t* out) {
    const int32_t fast = WholeBlocks(count, kernels.sumBoxes8Block);
    if (fast > 0) kernels.sumBoxes8(source, stride, fast, out);
    if (fast < count) SumBoxes8_C(source + 8 * fast, stride, count - fast, out + fast);
}

void BlockSumsAny(const DetectKernels& kernels, const uint8_t* a, ptrdiff_t aStride,
                  const uint8_t* b, ptrdiff_t bStride, int32_t count, BlockSums* out) {
    const int32_t fast = WholeBlocks(count, kernels.blockSumsBlock);
    if (fast > 0) kernels.blockSums(a, aStride, b, bStride, fast, out);
    if (fast < count) {
        BlockSums_C(a + 8 * fast, aStride, b + 8 * fast, bStride, count - fast, out + fast);
    }
}

uint32_t DotAny(const DetectKernels& kernels, const uint8_t* a, const uint8_t* b, int32_t count) {
    const int32_t fast = WholeBlocks(count, kernels.dotBlock);
    // At the limit of 16384 samples the total is at most 16384 * 255 * 255 = 1065369600, which
    // fits 32 bits. The limit is not checked here, so longer inputs must be split by the caller.
    uint32_t sum = fast > 0 ? kernels.dot(a, b, fast) : 0;
    if (fast < count) sum += Dot_C(a + fast, b + fast, count - fast);
    return sum;
}

}  // namespace ryl::detect
