// Decimation, motion search and block comparison.
#include "detect/features.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace ryl::detect {
namespace {

// Variance floor of a block, as a variance of 4 (a noise of 2 levels),
// scaled like the block terms below (by 64 * 64): flat and noisy blocks then
// count as alike rather than as uncorrelated, and blocks whose variance
// stays under four times it in both frames count as flat.
constexpr int64_t kNoise = 4 * 64 * 64;

// The copy's size, its margin (a sixteenth of its shorter side, at most 8)
// and the block grid centred in what the margins leave.
void PlaceGrid(int32_t width, int32_t height, Geometry& g) {
    g.smallWidth = width;
    g.smallHeight = height;
    // A side under 16 gives no margin, and a side under one block gives no blocks, which
    // CompareFrames answers with 0. For a copy of 240 x 135 the margin is 8, the inner area 224 x
    // 119, the grid 28 x 14 blocks and the origin (8, 11), as the 7 spare rows are split 3 above
    // and 4 below.
    g.margin = std::clamp<int32_t>(std::min(width, height) / 16, 0, 8);
    const int32_t innerX = width - 2 * g.margin;
    const int32_t innerY = height - 2 * g.margin;
    g.blocksX = innerX / kBlock;
    g.blocksY = innerY / kBlock;
    g.originX = g.margin + innerX % kBlock / 2;
    g.originY = g.margin + innerY % kBlock / 2;
}

// boxes[x] = the sum of acc[x * b] .. acc[x * b + b - 1]; the common box
// widths get loops the compiler can unroll.
template <int32_t B>
void SumColumnsOf(const uint16_t* acc, int32_t count, uint32_t* boxes) {
    for (int32_t x = 0; x < count; ++x, acc += B) {
        uint32_t s = 0;
        for (int32_t i = 0; i < B; ++i) s += acc[i];
        boxes[x] = s;
    }
}

void SumColumns(const uint16_t* acc, int32_t b, int32_t count, uint32_t* boxes) {
    switch (b) {
        case 1:
            return SumColumnsOf<1>(acc, count, boxes);
        case 2:
            return SumColumnsOf<2>(acc, count, boxes);
        case 3:
            return SumColumnsOf<3>(acc, count, boxes);
        case 4:
            return SumColumnsOf<4>(acc, count, boxes);
        case 5:
            return SumColumnsOf<5>(acc, count, boxes);
        case 6:
            return SumColumnsOf<6>(acc, count, boxes);
        default:
            for (int32_t x = 0; x < count; ++x, acc += b) {
                uint32_t s = 0;
                for (int32_t i = 0; i < b; ++i) s += acc[i];
                boxes[x] = s;
            }
    }
}

}  // namespace

// Leaves out untouched on failure. The first term rounds to the nearest factor, the two size
// limits round up: 1920 x 1080 gives 1147 / 135 = 8 and a copy of 240 x 135, 1280 x 720 gives 5
// and 256 x 144.
bool MakeGeometry(int32_t width, int32_t height, Geometry& out) {
    if (width < 1 || height < 1) return false;
    Geometry g;
    g.width = width;
    g.height = height;
    // About 135 rows, and at most 2048 samples a side (so that the sums of
    // a copy fit their types); the factor stays within the 16-bit row sums.
    g.factor =
        std::max<int32_t>({1, (height + 67) / 135, (width + 2047) / 2048, (height + 2047) / 2048});
    // 256 rows of 255 add up to 65280, which still fits the uint16_t sums in Decimate.
    g.factor = std::min(g.factor, 256);
    // The divisions drop the columns and rows that do not fill a whole box. A frame narrower than
    // the factor gives an empty copy, so the functions below have to cope with zero samples.
    PlaceGrid(width / g.factor, height / g.factor, g);
    out = g;
    return true;
}

// Makes each small sample the mean of a factor x factor box and gathers the sums in the same pass,
// so that the motion search, FitBlend and the statistics need not read the pixels again for them.
// g must have been made for this frame's size, since the boxes are read without a check.
void Decimate(const DetectKernels& kernels, const VideoFrame& frame, const Geometry& g,
              SmallFrame& out) {
    const int32_t sw = g.smallWidth;
    const int32_t sh = g.smallHeight;
    const int32_t b = g.factor;
    out.pixels.resize(static_cast<size_t>(sw) * sh);
    // The same array goes to the kernel for every row and builds up over the frame, so it must
    // start at zero even when out is reused.
    out.columnSum.assign(sw, 0);
    out.rowSum.assign(sh, 0);
    // (sum * mul + 2^31) >> 32 is the rounded mean of the b * b samples, to
    // within the rounding of mul (far below half a level).
    const uint64_t area = static_cast<uint64_t>(b) * static_cast<uint64_t>(b);
    // For factor 8 this is 2^26: a box of 64 samples of 100 sums to 6400, and 6400 * 2^26 >> 32 is
    // 100. For factor 1 it is 2^32, which needs more than 32 bits.
    const uint64_t mul = ((uint64_t{1} << 32) + area / 2) / area;
    // Kept per thread: frames of the same size reuse the memory, and threads do not share it.
    thread_local std::vector<uint16_t> acc;
    thread_local std::vector<uint32_t> boxes;
    acc.resize(static_cast<size_t>(sw) * b);
    boxes.resize(static_cast<size_t>(sw));
    int64_t sum = 0;
    int64_t squares = 0;
    for (int32_t y = 0; y < sh; ++y) {
        const uint8_t* rows = frame.y + static_cast<ptrdiff_t>(y) * b * frame.yStride;
        if (b == 8) {
            SumBoxes8Any(kernels, rows, frame.yStride, sw, boxes.data());
        } else if (b >= 2 && b <= 7) {
            SumBoxesAny(kernels, rows, frame.yStride, b, sw, frame.width, boxes.data());
        } else if (b % 8 == 0) {
            SumBoxesWideAny(kernels, rows, frame.yStride, b, sw, boxes.data());
        } else {
            // Factor 1 and the factors above 8 that are not multiples of 8 come here: first b rows
            // are added up per column, then b columns per box.
            SumRowsAny(kernels, rows, frame.yStride, b, sw * b, acc.data());
            SumColumns(acc.data(), b, sw, boxes.data());
        }
        int32_t rowSum = 0;
        uint64_t rowSquares = 0;
        MeansRowAny(kernels, boxes.data(), sw, mul, out.pixels.data() + static_cast<size_t>(y) * sw,
                    out.columnSum.data(), &rowSum, &rowSquares);
        out.rowSum[y] = rowSum;
        sum += rowSum;
        squares += static_cast<int64_t>(rowSquares);
    }
    out.sum = sum;
    out.sumSquares = squares;
}

// Finds the d for which current[x] best matches previous[x + d], so a positive d means the picture
// moved towards lower x. With range 1, previous 0 0 9 0 0 0 and current 0 9 0 0 0 0, the costs for
// 0, -1 and +1 are 72, 72 and 0, and the result is 1.
int32_t EstimateShift(const int32_t* current, const int32_t* previous, int32_t n, int32_t range) {
    // Only the middle part, range away from both ends, is compared: x + d then stays inside the
    // array, and each shift is judged on the same number of values.
    if (range <= 0 || n <= 2 * range) return 0;
    const int64_t length = n - 2 * range;
    int64_t sumCurrent = 0;
    for (int32_t x = range; x < n - range; ++x) sumCurrent += current[x];
    int64_t best = -1;
    int32_t bestShift = 0;
    for (int32_t step = 0; step <= 2 * range; ++step) {
        // 0, -1, +1, -2, +2, ...: a strictly better cost is needed to move
        // away from the shifts tried first.
        const int32_t d = (step & 1) ? -(step + 1) / 2 : step / 2;
        int64_t sumPrevious = 0;
        for (int32_t x = range; x < n - range; ++x) sumPrevious += previous[x + d];
        const int64_t offset = sumCurrent - sumPrevious;
        int64_t cost = 0;
        for (int32_t x = range; x < n - range; ++x) {
            // This is length times the difference left after the mean difference is taken out, so
            // an overall change of brightness does not pass for motion. Multiplying by length
            // avoids a division and its rounding.
            cost += std::llabs(length * (current[x] - previous[x + d]) - offset);
        }
        if (best < 0 || cost < best) {
            best = cost;
            bestShift = d;
        }
    }
    return bestShift;
}

// Averages one minus the correlation over the textured blocks: 0 for alike, kOne for unrelated.
// Correlation ignores a change of brightness and largely one of contrast, so only a change of
// structure scores. The shift has the sign EstimateShift returns.
int32_t CompareFrames(const DetectKernels& kernels, const Geometry& g, const SmallFrame& current,
                      const SmallFrame& previous, int32_t dx, int32_t dy) {
    if (g.blocksX <= 0 || g.blocksY <= 0) return 0;
    const int32_t sw = g.smallWidth;
    // The blocks whose displaced copy lies inside the frame.
    auto firstBlock = [](int32_t origin, int32_t d) {
        // With origin 3 and d = -8, need is 5 and the first usable block is 1, whose copy starts
        // at 3 + 8 - 8 = 3.
        const int32_t need = -(origin + d);  // 8 * k must reach it
        return need <= 0 ? 0 : (need + kBlock - 1) / kBlock;
    };
    auto endBlock = [](int32_t origin, int32_t d, int32_t size, int32_t blocks) {
        // Negative room is tested apart because the division truncates towards zero: -1 / 8 + 1
        // would admit a block that does not fit.
        const int32_t room = size - kBlock - origin - d;
        return room < 0 ? 0 : std::min(blocks, room / kBlock + 1);
    };
    const int32_t x0 = firstBlock(g.originX, dx);
    const int32_t x1 = endBlock(g.originX, dx, g.smallWidth, g.blocksX);
    const int32_t y0 = firstBlock(g.originY, dy);
    const int32_t y1 = endBlock(g.originY, dy, g.smallHeight, g.blocksY);
    // With under half of the grid left there is too little to judge by. The highest score makes
    // CompareMoving fall back on the unshifted comparison.
    if (2 * (x1 - x0) * (y1 - y0) < g.blocksX * g.blocksY) return kOne;
    thread_local std::vector<BlockSums> sums;
    sums.resize(g.blocksX);
    int64_t total = 0;
    int64_t count = 0;
    for (int32_t by = y0; by < y1; ++by) {
        const int32_t y = g.originY + by * kBlock;
        const int32_t x = g.originX + x0 * kBlock;
        const uint8_t* a = current.pixels.data() + static_cast<ptrdiff_t>(y) * sw + x;
        const uint8_t* b = previous.pixels.data() + static_cast<ptrdiff_t>(y + dy) * sw + x + dx;
        BlockSumsAny(kernels, a, sw, b, sw, x1 - x0, sums.data());
        for (int32_t k = 0; k < x1 - x0; ++k) {
            const BlockSums& s = sums[k];
            // 64 * 64 times the variance, the scale of kNoise. A block half 10 and half 20 has sa
            // = 960 and saa = 16000, which gives 1024000 - 921600 = 102400, a variance of 25.
            const int64_t va = 64 * static_cast<int64_t>(s.saa) - int64_t{s.sa} * s.sa;
            const int64_t vb = 64 * static_cast<int64_t>(s.sbb) - int64_t{s.sb} * s.sb;
            // Blocks flat in both frames enter neither total nor count, so large plain areas do
            // not dilute a change elsewhere. A block flat in one frame only still counts: with va
            // = 102400 and vb = cov = 0 it scores about 0.63 of kOne.
            if (va <= 4 * kNoise && vb <= 4 * kNoise) continue;
            const int64_t cov = 64 * static_cast<int64_t>(s.sab) - int64_t{s.sa} * s.sb;
            // The floor added to both factors keeps den at kNoise or more, so the division below
            // is defined. Identical blocks give exactly va + kNoise and score 0.
            const uint64_t den = IntegerSqrt(static_cast<uint64_t>(va + kNoise) *
                                             static_cast<uint64_t>(vb + kNoise));
            const int64_t r = (cov + kNoise) * kOne / static_cast<int64_t>(den);
            // The clamp makes opposed blocks (negative r) count as no worse than unrelated ones,
            // and absorbs an r just above kOne that the rounded-down root can cause.
            total += std::clamp<int64_t>(kOne - r, 0, kOne);
            ++count;
        }
    }
    // Without a textured block the frames count as alike, even if their brightness differs.
    return count > 0 ? static_cast<int32_t>(total / count) : 0;
}

// Scores two frames with a common shift of the picture discounted, so that a pan does not look
// like a cut.
int32_t CompareMoving(const DetectKernels& kernels, const Geometry& g, const SmallFrame& current,
                      const SmallFrame& previous, int32_t range) {
    // Within the margin no shift pushes a block of the grid outside the frame, so all blocks are
    // compared.
    if (range < 0) range = g.margin;
    const int32_t still = CompareFrames(kernels, g, current, previous, 0, 0);
    // The axes are searched apart on the column and row sums: for range 8 that is 2 * 17 cheap
    // passes instead of 289 block comparisons.
    const int32_t dx =
        EstimateShift(current.columnSum.data(), previous.columnSum.data(), g.smallWidth, range);
    const int32_t dy =
        EstimateShift(current.rowSum.data(), previous.rowSum.data(), g.smallHeight, range);
    if (dx == 0 && dy == 0) return still;
    // Taking the smaller score means that a wrongly estimated shift can never make the frames look
    // more different than they do unshifted.
    return std::min(still, CompareFrames(kernels, g, current, previous, dx, dy));
}

// An odd last column or row is dropped: 240 x 135 becomes 120 x 67, with a margin of 4 and 14 x 7
// blocks. The result is built in a local, so out may be g itself.
bool HalfGeometry(const Geometry& g, Geometry& out) {
    if (g.smallWidth < 2 || g.smallHeight < 2) return false;
    Geometry h;
    h.width = g.width;
    h.height = g.height;
    h.factor = g.factor * 2;
    PlaceGrid(g.smallWidth / 2, g.smallHeight / 2, h);
    out = h;
    return true;
}

// half must come from HalfGeometry(g), and in must be the copy made with g. in and out must be
// different objects, as out is resized before in is read.
void HalveFrame(const DetectKernels& kernels, const SmallFrame& in, const Geometry& g,
                const Geometry& half, SmallFrame& out) {
    const int32_t w = half.smallWidth;
    const int32_t h = half.smallHeight;
    out.pixels.resize(static_cast<size_t>(w) * h);
    out.columnSum.assign(w, 0);
    out.rowSum.assign(h, 0);
    // The rounded mean of a 2 x 2 box, (sum + 2) >> 2, is the decimation's
    // (sum * 2^30 + 2^31) >> 32.
    thread_local std::vector<uint32_t> boxes;
    boxes.resize(static_cast<size_t>(w));
    int64_t sum = 0;
    int64_t squares = 0;
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* rows = in.pixels.data() + static_cast<size_t>(2 * y) * g.smallWidth;
        SumBoxesAny(kernels, rows, g.smallWidth, 2, w, g.smallWidth, boxes.data());
        int32_t rowSum = 0;
        uint64_t rowSquares = 0;
        MeansRowAny(kernels, boxes.data(), w, uint64_t{1} << 30,
                    out.pixels.data() + static_cast<size_t>(y) * w, out.columnSum.data(), &rowSum,
                    &rowSquares);
        out.rowSum[y] = rowSum;
        sum += rowSum;
        squares += static_cast<int64_t>(rowSquares);
    }
    out.sum = sum;
    out.sumSquares = squares;
}

uint64_t FrameDot(const DetectKernels& kernels, const SmallFrame& a, const SmallFrame& b) {
    const size_t n = std::min(a.pixels.size(), b.pixels.size());
    uint64_t sum = 0;
    for (size_t i = 0; i < n; i += 16384) {
        // A piece adds up to at most 16384 * 255 * 255 = 1065369600, which fits 32 bits; the whole
        // picture is summed in 64.
        const int32_t count = static_cast<int32_t>(std::min<size_t>(16384, n - i));
        sum += DotAny(kernels, a.pixels.data() + i, b.pixels.data() + i, count);
    }
    return sum;
}

namespace {

using Wide = __int128;

int32_t BitLength(uint64_t v) {
    int32_t n = 0;
    while (v != 0) {
        ++n;
        v >>= 1;
    }
    return n;
}

// Compares before narrowing, because a quotient with a small divisor can lie far outside 32 bits.
int32_t ClampFraction(Wide v, int32_t low, int32_t high) {
    if (v < low) return low;
    if (v > high) return high;
    return static_cast<int32_t>(v);
}

}  // namespace

// Least-squares fit of m as alpha * a + beta * b plus a constant, solved from the covariances
// alone. For uncorrelated a and b of equal variance and m = 0.75 a + 0.25 b it gives alpha 0.75,
// beta 0.25, mix 0.25 and residual 0, in units of kOne. On unequal sizes, flat frames or nearly
// alike anchors the fit is returned without being marked valid.
BlendFit FitBlend(const DetectKernels& kernels, const SmallFrame& a, const SmallFrame& m,
                  const SmallFrame& b) {
    BlendFit fit;
    const int64_t n = static_cast<int64_t>(m.pixels.size());
    if (n == 0 || a.pixels.size() != m.pixels.size() || b.pixels.size() != m.pixels.size()) {
        return fit;
    }
    // n * n times the covariances; each fits 64 bits for frames of up to
    // 2^20 samples.
    auto cov = [n](int64_t sxy, int64_t sx, int64_t sy) { return n * sxy - sx * sy; };
    int64_t caa = cov(a.sumSquares, a.sum, a.sum);
    int64_t cbb = cov(b.sumSquares, b.sum, b.sum);
    int64_t cmm = cov(m.sumSquares, m.sum, m.sum);
    int64_t cab = cov(static_cast<int64_t>(FrameDot(kernels, a, b)), a.sum, b.sum);
    int64_t cma = cov(static_cast<int64_t>(FrameDot(kernels, m, a)), m.sum, a.sum);
    int64_t cmb = cov(static_cast<int64_t>(FrameDot(kernels, m, b)), m.sum, b.sum);
    // A variance of 16 (4 levels) at least in each frame.
    const int64_t floor = 16 * n * n;
    // A nearly flat frame has too little structure to fit. Together with the test on det, this
    // also keeps every divisor below above zero.
    if (caa < floor || cbb < floor || cmm < floor) return fit;
    // Scaled down to 36 bits so that products of three fit 128 bits with
    // room for the fixed-point factor.
    const int32_t shift =
        std::max(0, BitLength(static_cast<uint64_t>(std::max({caa, cbb, cmm}))) - 36);
    // All six take the same shift, so the ratios computed from them hold.
    caa >>= shift;
    cbb >>= shift;
    cmm >>= shift;
    cab >>= shift;
    cma >>= shift;
    cmb >>= shift;
    const Wide det = Wide{caa} * cbb - Wide{cab} * cab;
    // Nearly alike anchors (|correlation| above 0.99) make the fit unstable.
    if (det * 10000 <= Wide{caa} * cbb * 199) return fit;
    // Cramer's rule for the two normal equations; both numerators still carry the factor det.
    const Wide numA = Wide{cma} * cbb - Wide{cmb} * cab;
    const Wide numB = Wide{cmb} * caa - Wide{cma} * cab;
    const Wide explained = numA * cma + numB * cmb;  // det * explained variance
    const Wide whole = det * cmm;
    fit.valid = true;
    // The share of m's variance that the blend leaves unexplained; rounding can push it slightly
    // out of range.
    fit.residual = ClampFraction(kOne - explained * kOne / whole, 0, kOne);
    const Wide sdA = static_cast<Wide>(IntegerSqrt(static_cast<uint64_t>(caa)));
    const Wide sdB = static_cast<Wide>(IntegerSqrt(static_cast<uint64_t>(cbb)));
    const Wide sdM = static_cast<Wide>(IntegerSqrt(static_cast<uint64_t>(cmm)));
    // The weights are alpha and beta rescaled by the deviations of anchor and m, so they show how
    // much of m's contrast each anchor supplies, whatever its own contrast. In the example above
    // they are about 0.95 and 0.32.
    fit.weightA = ClampFraction(numA * sdA * kOne / (det * sdM), -4 * kOne, 4 * kOne);
    fit.weightB = ClampFraction(numB * sdB * kOne / (det * sdM), -4 * kOne, 4 * kOne);
    fit.alpha = ClampFraction(numA * kOne / det, -4 * kOne, 4 * kOne);
    fit.beta = ClampFraction(numB * kOne / det, -4 * kOne, 4 * kOne);
    const Wide sum = numA + numB;
    // The share of b in the blend, which does not change when m as a whole loses contrast. It can
    // leave 0..kOne when one numerator is negative; numerators that cancel out give one half.
    fit.mix = sum != 0 ? ClampFraction(numB * kOne / sum, -4 * kOne, 4 * kOne) : kOne / 2;
    fit.correlation = ClampFraction(Wide{cab} * kOne / (sdA * sdB), -kOne, kOne);
    return fit;
}

// Compares the spread of levels in 32 bins of 8, whatever the positions, so motion inside the
// picture hardly matters. Empty or unequal copies give 0.
int32_t HistogramDistance(const SmallFrame& a, const SmallFrame& b) {
    const size_t n = a.pixels.size();
    if (n == 0 || b.pixels.size() != n) return 0;
    int32_t bins[32] = {};
    for (uint8_t v : a.pixels) ++bins[v >> 3];
    for (uint8_t v : b.pixels) --bins[v >> 3];
    int64_t total = 0;
    for (int32_t c : bins) total += std::abs(c);
    // A sample that changes bins is counted twice, once where it is missing and once where it is
    // extra, hence the 2: copies with no bin in common give exactly kOne.
    return static_cast<int32_t>(total * kOne / (2 * static_cast<int64_t>(n)));
}

int32_t Deviation16(const SmallFrame& f) {
    const int64_t n = static_cast<int64_t>(f.pixels.size());
    if (n == 0) return 0;
    const int64_t spread = n * f.sumSquares - f.sum * f.sum;  // n * n * variance
    // The 256 under the root becomes the factor 16: a variance of 25 gives 6400 and a result of
    // 80, which is 5 * 16. Dividing by n first keeps the product within 64 bits.
    return static_cast<int32_t>(IntegerSqrt(static_cast<uint64_t>(spread / n * 256 / n)));
}

int32_t Mean16(const SmallFrame& f) {
    const int64_t n = static_cast<int64_t>(f.pixels.size());
    return n == 0 ? 0 : static_cast<int32_t>(f.sum * 16 / n);
}

// Returns the largest integer whose square does not exceed value.
uint64_t IntegerSqrt(uint64_t value) {
    // The double square root is only a first guess (correctly rounded, but
    // the conversion of value may round); the integer steps make it exact.
    uint64_t root = static_cast<uint64_t>(std::sqrt(static_cast<double>(value)));
    // A value close to 2^64 rounds up to 2^64 as a double and gives a root of 2^32, whose square
    // wraps to 0 and would slip past the downward loop. The bound in the upward loop prevents the
    // same wrap.
    if (root > 0xFFFFFFFFu) root = 0xFFFFFFFFu;
    while (root * root > value) --root;
    while (root < 0xFFFFFFFFu && (root + 1) * (root + 1) <= value) ++root;
    return root;
}

}  // namespace ryl::detect
