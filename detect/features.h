// What the detector sees of a frame: a decimated copy of its luma, and the
// measures it takes between two such copies.
//
// Fixed point: a score or a weight in [0, 1] is an integer in [0, kOne],
// kOne = 4096, so 0.25 is 1024.
#ifndef RYLSCENE_DETECT_FEATURES_H
#define RYLSCENE_DETECT_FEATURES_H

#include <stdint.h>

#include <vector>

#include "detect/kernels.h"
#include "rylscene/media.h"

namespace ryl::detect {

inline constexpr int32_t kOne = 4096;
inline constexpr int32_t kBlock = 8;  // side of a comparison block, small samples

// How a source size maps onto the decimated copy: each small sample is the
// rounded mean of a factor x factor box, the factor chosen so that the copy
// is about 135 samples high whatever the resolution (8 for 1080p, 5 for
// 720p), at most 2048 samples a side, the factor at most 256. Columns and
// rows past the last whole box are left out. Comparisons
// tile the copy's interior, margin samples in from each side, with 8 x 8
// blocks; margin is also the largest shift the motion search tries.
struct Geometry {
    int32_t width = 0, height = 0;  // source
    int32_t factor = 0;
    int32_t smallWidth = 0, smallHeight = 0;
    int32_t margin = 0;
    int32_t blocksX = 0, blocksY = 0;  // blocks of the interior grid
    int32_t originX = 0, originY = 0;  // top-left sample of the grid

    bool operator==(const Geometry&) const = default;
};

// The geometry for a source size; false when a side is below 1.
bool MakeGeometry(int32_t width, int32_t height, Geometry& out);

// The decimated luma of one frame and the sums the comparisons use.
struct SmallFrame {
    std::vector<uint8_t> pixels;     // smallWidth x smallHeight, rows packed
    std::vector<int32_t> columnSum;  // per column, over all rows
    std::vector<int32_t> rowSum;     // per row, over all columns
    int64_t sum = 0;                 // of all samples
    int64_t sumSquares = 0;
};

// Fills out from the frame's Y plane (the caller has checked that it
// matches g). Rebuilds the vectors only when their size changes.
void Decimate(const DetectKernels& kernels, const VideoFrame& frame, const Geometry& g,
              SmallFrame& out);

// The shift d in [-range, range] for which current[x] best matches
// previous[x + d], comparing the mean-removed profiles over the samples
// range .. n - range - 1 by their sum of absolute differences; ties go to
// the shift nearest 0, and between +d and -d to -d.
int32_t EstimateShift(const int32_t* current, const int32_t* previous, int32_t n, int32_t range);

// How much two frames differ in structure, 0 (same) to kOne (unrelated):
// the mean over the blocks of the grid of 1 - r, where r is the correlation
// of the block of current with the block of previous displaced by (dx, dy),
// each variance regularised by a small noise term. Blocks that are flat in
// both frames carry no information and are left out, and so are blocks
// whose displaced copy leaves the frame; when every block is flat the
// frames count as equal (0), when fewer than half the blocks remain as
// unrelated (kOne). A change of brightness or contrast leaves r, and so the
// score, nearly unchanged.
int32_t CompareFrames(const DetectKernels& kernels, const Geometry& g, const SmallFrame& current,
                      const SmallFrame& previous, int32_t dx, int32_t dy);

// The motion-tolerant comparison: the smaller of CompareFrames without a
// shift and with the global shift the profiles suggest, searched up to
// range samples (g.margin when negative).
int32_t CompareMoving(const DetectKernels& kernels, const Geometry& g, const SmallFrame& current,
                      const SmallFrame& previous, int32_t range = -1);

// The geometry of a halved copy (HalveFrame) of frames of geometry g, with
// its own margin and block grid; false when g is too small to halve.
bool HalfGeometry(const Geometry& g, Geometry& out);

// out = in at half the size: each sample the rounded mean of a 2 x 2 box.
void HalveFrame(const DetectKernels& kernels, const SmallFrame& in, const Geometry& g,
                const Geometry& half, SmallFrame& out);

// Sum of a[i] * b[i] over two frames of the same geometry.
uint64_t FrameDot(const DetectKernels& kernels, const SmallFrame& a, const SmallFrame& b);

// How well m is a mix of a and b: the least-squares fit of the mean-removed
// m by alpha * a + beta * b (all three mean-removed). Fractions in kOne.
struct BlendFit {
    bool valid = false;    // false: a frame is near flat, or a and b nearly alike
    int32_t residual = 0;  // share of m's variance the fit leaves, 0..kOne
    int32_t weightA = 0;   // alpha * sd(a) / sd(m): a's share of m's contrast
    int32_t weightB = 0;   // beta * sd(b) / sd(m)
    int32_t alpha = 0;     // the coefficients, kOne = 1
    int32_t beta = 0;
    int32_t mix = 0;          // beta / (alpha + beta): 0 at a, kOne at b, in between for a blend
    int32_t correlation = 0;  // of a with b, -kOne..kOne
};
BlendFit FitBlend(const DetectKernels& kernels, const SmallFrame& a, const SmallFrame& m,
                  const SmallFrame& b);

// How far apart the brightness distributions of two frames of the same
// geometry are: half the L1 distance of their 32-bin histograms, 0..kOne.
int32_t HistogramDistance(const SmallFrame& a, const SmallFrame& b);

// Standard deviation and mean of a frame's samples, both x 16, rounded down.
int32_t Deviation16(const SmallFrame& f);
int32_t Mean16(const SmallFrame& f);

// Floor of the square root.
uint64_t IntegerSqrt(uint64_t value);

}  // namespace ryl::detect

#endif
