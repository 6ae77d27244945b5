// Every kernel set of the plane scaler against the plain reference, with
// zero tolerance, over random and chosen geometries. Destinations start from
// the same random bytes and are compared whole, guard bytes included;
// sources end exactly at their last byte so that over-reads are caught by
// the address sanitizer.
#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <vector>

#include "imaging/plane_scaler_internal.h"
#include "imaging/reference/plane_scaler_reference.h"
#include "plane_buffer.h"
#include "scaler_sweep.h"

namespace {

using rt::PlaneBuffer;

// Runs the plane scaler over many source and destination layouts and demands the same bytes as the
// reference. A Geometry gives both regions and the space around them, and SourceShape and
// DestinationShape turn it into buffer sizes, once for the full-resolution plane and once for
// chroma. CheckGeometry scales with the reference first, then with each kernel level it can get,
// and compares the buffers. The two tests supply the geometries, one from a list and one from
// random draws, and pass their generator on for the pixel bytes. Both stop at the first geometry
// that fails.
struct Geometry {
    int32_t srcLeft, srcTop, srcWidth, srcHeight, srcMarginX, srcMarginY, srcPad;
    int32_t dstLeft, dstTop, dstWidth, dstHeight, dstMarginX, dstMarginY, dstPad;

    // Prints all fourteen fields, so a failing random geometry can be copied from the message into
    // the chosen list.
    std::string Describe() const {
        std::ostringstream out;
        out << "source " << srcWidth << "x" << srcHeight << " at (" << srcLeft << "," << srcTop
            << ") margins " << srcMarginX << "," << srcMarginY << " pad " << srcPad
            << "; destination " << dstWidth << "x" << dstHeight << " at (" << dstLeft << ","
            << dstTop << ") margins " << dstMarginX << "," << dstMarginY << " pad " << dstPad;
        return out.str();
    }
};

struct Level {
    const char* name;
    ScaleKernelLevel level;
};

const Level kLevels[] = {{"C", ScaleKernelLevel::kC},
                         {"SSE2", ScaleKernelLevel::kSse2},
                         {"AVX2", ScaleKernelLevel::kAvx2}};

// Initial, expected and actual buffers must all be built with this same guard, since they are
// copied and compared as wholes.
constexpr size_t kGuard = 48;

// The full-resolution plane of a geometry, and (halved) its chroma plane.
struct PlaneShape {
    // The width leaves out the pad and the stride includes it. The pad is added in full to the
    // halved width too, so a 4000 wide source with pad 1 has strides 4001 and 2001.
    int32_t width, height, stride;
};

PlaneShape SourceShape(const Geometry& g, bool chroma) {
    const int32_t width = g.srcLeft + g.srcWidth + g.srcMarginX;
    const int32_t height = g.srcTop + g.srcHeight + g.srcMarginY;
    if (!chroma) {
        return {width, height, width + g.srcPad};
    }
    // Halving rounds up so that an odd last column or row keeps its chroma sample: width 57 gives
    // 29 samples, the last of them for column 56.
    return {(width + 1) / 2, (height + 1) / 2, (width + 1) / 2 + g.srcPad};
}

PlaneShape DestinationShape(const Geometry& g, bool chroma) {
    const int32_t width = g.dstLeft + g.dstWidth + g.dstMarginX;
    const int32_t height = g.dstTop + g.dstHeight + g.dstMarginY;
    if (!chroma) {
        return {width, height, width + g.dstPad};
    }
    // With left 1, width 3999 and pad 3, the full plane is 4000 wide with stride 4003, and the
    // chroma plane 2000 wide with stride 2003.
    return {(width + 1) / 2, (height + 1) / 2, (width + 1) / 2 + g.dstPad};
}

// Failures here are fatal assertions, which leave only this function, so callers must test
// HasFatalFailure before going on.
void CheckGeometry(const Geometry& g, std::mt19937& rng) {
    for (bool chroma : {false, true}) {
        const PlaneShape ss = SourceShape(g, chroma);
        const PlaneShape ds = DestinationShape(g, chroma);
        PlaneBuffer src(ss.height, ss.stride, ss.width);
        src.Randomize(rng);
        // The fill rewrites region rows over their whole stride, so the
        // destination's last row is a whole stride long.
        const int32_t lastRow = chroma ? ds.width : ds.stride;
        // One random starting image serves the reference and every level. A byte that one side
        // writes and the other leaves alone therefore shows up as a difference, except where the
        // value happens to be the same.
        PlaneBuffer initial(ds.height, ds.stride, lastRow, kGuard);
        initial.Randomize(rng);

        const int32_t fullSourceWidth = g.srcLeft + g.srcWidth + g.srcMarginX;
        const int32_t fullSourceHeight = g.srcTop + g.srcHeight + g.srcMarginY;
        // For chroma the plane and region sizes stay at full resolution; only the data pointer and
        // the stride belong to the halved plane. Passing the halved sizes here would scale a
        // different region.
        const ImagePlane s = {src.data(), fullSourceWidth, fullSourceHeight, ss.stride,  8,
                              g.srcLeft,  g.srcTop,        g.srcWidth,       g.srcHeight};
        const int32_t fullDestinationWidth = g.dstLeft + g.dstWidth + g.dstMarginX;
        const int32_t fullDestinationHeight = g.dstTop + g.dstHeight + g.dstMarginY;
        // Gives every destination buffer the same geometry and stride, so the results can differ
        // only through the code that fills them.
        auto describe = [&](PlaneBuffer& dst) {
            return ImagePlane{dst.data(),
                              fullDestinationWidth,
                              fullDestinationHeight,
                              ds.stride,
                              8,
                              g.dstLeft,
                              g.dstTop,
                              g.dstWidth,
                              g.dstHeight};
        };

        PlaneBuffer expected(ds.height, ds.stride, lastRow, kGuard);
        expected.CopyFrom(initial);
        const ImagePlane de = describe(expected);
        // The reference has to accept the geometry. If both sides refused it, both buffers would
        // keep the initial bytes and the comparison would pass without scaling anything.
        ASSERT_EQ(chroma ? reference::ScaleChromaHalf(&s, &de) : reference::ScalePlaneFill(&s, &de),
                  1);

        for (const Level& level : kLevels) {
            const ScaleRowKernels* kernels = ScaleRowKernelsFor(level.level);
            // No table means the level cannot be used in this run; it is passed over without a
            // failure.
            if (kernels == nullptr) {
                continue;
            }
            PlaneBuffer actual(ds.height, ds.stride, lastRow, kGuard);
            actual.CopyFrom(initial);
            const ImagePlane da = describe(actual);
            ASSERT_EQ(chroma ? ScaleChromaHalfWith(*kernels, &s, &da)
                             : ScalePlaneFillWith(*kernels, &s, &da),
                      1);
            ASSERT_TRUE(actual.SameAs(expected))
                << (chroma ? "ScaleChromaHalf " : "ScalePlaneFill ") << level.name << ", "
                << g.Describe() << ", first difference at byte "
                << actual.FirstDifference(expected);
        }
    }
}

TEST(PlaneScalerSweep, ChosenGeometriesMatchTheReference) {
    std::mt19937 rng(2024);
    // Each row holds seven source values, then seven destination values, in field order. The
    // second one is a 720x576 source with pad 16, going to 750x600 with 25 columns free on either
    // side, which makes an 800x600 destination plane.
    const Geometry chosen[] = {
        // The thumbnail geometries.
        {0, 0, 1920, 1080, 0, 0, 0, 0, 75, 800, 450, 0, 75, 0},
        {0, 0, 720, 576, 0, 0, 16, 25, 0, 750, 600, 25, 0, 0},
        {0, 0, 320, 240, 0, 0, 0, 0, 0, 800, 600, 0, 0, 0},
        // Minimal regions and one-pixel sources.
        {0, 0, 1, 1, 0, 0, 0, 0, 0, 2, 2, 0, 0, 0},
        {3, 2, 1, 1, 0, 0, 0, 1, 1, 2, 2, 0, 0, 0},
        {0, 0, 1, 57, 0, 0, 0, 0, 0, 33, 2, 0, 0, 0},
        {0, 0, 57, 1, 0, 0, 0, 1, 0, 2, 33, 0, 0, 0},
        {5, 0, 2, 2, 0, 0, 0, 0, 0, 3, 3, 0, 0, 0},
        // Around the SIMD block sizes, at the right edge of the source plane.
        {0, 0, 16, 16, 0, 0, 0, 0, 0, 15, 16, 0, 0, 0},
        {1, 1, 17, 9, 0, 0, 0, 1, 1, 17, 9, 0, 0, 0},
        {0, 0, 31, 5, 0, 0, 0, 0, 0, 32, 5, 0, 0, 0},
        {0, 0, 33, 5, 0, 0, 0, 0, 0, 31, 5, 0, 0, 0},
        {0, 0, 4, 4, 0, 0, 0, 0, 0, 64, 64, 0, 0, 0},
        {0, 0, 64, 4, 0, 0, 0, 0, 0, 48, 2, 0, 0, 0},
        // Wide and tall extremes, chunked rows.
        {0, 0, 4000, 3, 0, 0, 1, 1, 0, 3999, 2, 0, 0, 3},
        {0, 0, 3, 4000, 0, 0, 0, 0, 1, 2, 3999, 1, 0, 0},
        {2, 0, 2049, 2, 1, 0, 0, 0, 0, 4000, 3, 0, 0, 0},
        {0, 0, 4000, 2, 0, 0, 0, 7, 0, 2049, 2, 0, 0, 0},
        {0, 0, 2, 2, 0, 0, 0, 0, 0, 4000, 2, 0, 0, 0},
        {0, 0, 4000, 2, 0, 0, 0, 0, 0, 2, 2, 0, 0, 0},
    };
    for (const Geometry& g : chosen) {
        CheckGeometry(g, rng);
        // Without this check the loop would carry on after a mismatch and report further
        // geometries.
        if (HasFatalFailure()) {
            return;
        }
    }
}

TEST(PlaneScalerSweep, RandomGeometriesMatchTheReference) {
    std::mt19937 rng(77);
    for (int n = 0; n < 250; ++n) {
        const rt::Extent src = rt::DrawRegion(rng, 1, 60000);
        // The extents must be ones the scaler accepts, because CheckGeometry expects a return of
        // 1; a destination region one pixel wide or one row high is refused with 0.
        const rt::Extent dst = rt::DrawRegion(rng, 2, 25000);
        // Elements of a braced list are evaluated from left to right, so the margin draws happen
        // in a fixed order and the seed gives the same geometries on each run of a build. Moving
        // these draws into function arguments would lose that order.
        const Geometry g = {rt::DrawMargin(rng), rt::DrawMargin(rng), src.width,
                            src.height,          rt::DrawMargin(rng), rt::DrawMargin(rng),
                            rt::DrawMargin(rng), rt::DrawMargin(rng), rt::DrawMargin(rng),
                            dst.width,           dst.height,          rt::DrawMargin(rng),
                            rt::DrawMargin(rng), rt::DrawMargin(rng)};
        CheckGeometry(g, rng);
        if (HasFatalFailure()) {
            return;
        }
    }
}

}  // namespace
