// The plane scaler and the scaler family on arbitrary geometries, each
// operation held against a plain version of its rule: the library's own
// reference paths for the bilinear members (on every kernel set this CPU
// runs), and the plain loops below for the sampling members and the entry
// points that choose a member by mode. Any difference in the result or in
// any byte of the destination buffer is a crash.
//
// Geometry: source and destination regions with margins and row padding,
// sides up to 4096 and a byte budget per plane. Source planes end exactly at
// the last byte of their last row, so that any read past the plane shows
// under the address sanitizer.
#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "fuzz/fuzz_common.h"
#include "imaging/plane_scaler.h"
#include "imaging/plane_scaler_internal.h"
#include "imaging/reference/plane_scaler_reference.h"
#include "imaging/reference/scaler_family_reference.h"
#include "imaging/scale_rows.h"
#include "imaging/scaler_family.h"
#include "imaging/scaler_family_internal.h"

namespace {

// Limit of 1 MiB for one plane, which ReadGeometry enforces by shrinking the region. It keeps a
// single input fast even when both extents are drawn from the largest class.
constexpr int64_t kPlaneByteBudget = int64_t{1} << 20;

// ---------------------------------------------------------------------------
// Plain versions of the members that have no reference path of their own.

bool Refused(const ImagePlane* s, const ImagePlane* d) {
    // A region side below 2 is refused because StepX and StepY divide by the side minus one. The
    // source region is not checked here: a source side of 1 gives a step of 0, which is valid.
    return !s->data || !d->data || d->regionWidth < 2 || d->regionHeight < 2;
}
int32_t StepX(const ImagePlane* s, const ImagePlane* d) {
    // Source distance between two destination columns in units of 1/4096, rounded down. From 7 to
    // 19 columns it is 24576 / 18 = 1365, and the last column would land at 18 * 1365 = 24570,
    // still in source column 5 rather than 6. Members that must end on the last source column
    // therefore set it explicitly.
    return (s->regionWidth * 4096 - 4096) / (d->regionWidth - 1);
}
int32_t StepY(const ImagePlane* s, const ImagePlane* d) {
    return (s->regionHeight * 4096 - 4096) / (d->regionHeight - 1);
}
uint8_t* TopDown(const ImagePlane* p, int32_t x, int32_t y, int32_t bytes) {
    // The row offset is widened to 64 bits before the multiplication by the stride, so the product
    // is not formed in 32 bits.
    return p->data + static_cast<int64_t>(y) * p->stride + static_cast<int64_t>(x) * bytes;
}
uint8_t* BottomUp(const ImagePlane* p, int32_t x, int32_t y, int32_t bytes) {
    // Rows count from the bottom of the whole plane, not of the region: y = 0 is the last row in
    // memory. A region with top 2 in a plane of height 10 therefore begins at memory row 7 and
    // runs upwards.
    return p->data + static_cast<int64_t>(p->height - 1 - y) * p->stride +
           static_cast<int64_t>(x) * bytes;
}

// Bilinear value over a bottom-up 8-bit plane whose byte of column x lies at
// x + offset; a neighbour of weight 0 is not read.
int32_t BilinearBottomUp(const ImagePlane* p, int32_t offset, int32_t sx, int32_t fx, int32_t sy,
                         int32_t fy) {
    auto at = [&](int32_t x, int32_t y) -> int32_t { return BottomUp(p, x, y, 1)[offset]; };
    const int32_t a = at(sx, sy);
    // At fx = 0 the right neighbour may lie past the region or even past the buffer, so it is
    // replaced by 0, which its zero weight makes harmless.
    const int32_t b = fx ? at(sx + 1, sy) : 0;
    // Each row is reduced to a whole number before the two are mixed, and both divisions round
    // down. With a = 10, b = 21 and fx = 2048 the result is 63488 / 4096 = 15. One combined
    // division at the end could differ by one and would fail the byte comparison.
    const int32_t top = (a * (4096 - fx) + b * fx) / 4096;
    int32_t bottom = 0;
    if (fy) {
        const int32_t c = at(sx, sy + 1);
        const int32_t e = fx ? at(sx + 1, sy + 1) : 0;
        bottom = (c * (4096 - fx) + e * fx) / 4096;
    }
    // With fy = 0 this returns top unchanged. Samples are at most 255 and the weights sum to 4096,
    // so the sum stays within 1044480 and cannot overflow.
    return ((4096 - fy) * top + fy * bottom) / 4096;
}

// The frame of the bottom-up members: rule(j, i, sx, fx, sy, fy, edge) for
// every region pixel, with the edge rule's source pixel in (sx, sy).
template <class Rule>
void BottomUpFrame(const ImagePlane* s, const ImagePlane* d, Rule rule) {
    const int32_t stepX = StepX(s, d);
    const int32_t stepY = StepY(s, d);
    // The last column and row are pinned to the region's last source samples, because the
    // rounded-down steps usually stop a little short of them.
    const int32_t lastX = s->regionLeft + s->regionWidth - 1;
    const int32_t lastY = s->regionTop + s->regionHeight - 1;
    for (int32_t i = 0; i + 1 < d->regionHeight; ++i) {
        const int32_t posY = i * stepY;
        const int32_t sy = s->regionTop + posY / 4096;
        for (int32_t j = 0; j + 1 < d->regionWidth; ++j) {
            // Before the last destination column, posX is below (source width - 1) * 4096 whenever
            // the step is not 0, so a rule may read sx + 1 inside the region. With a source width
            // of 1 the step and the fraction are both 0, and no neighbour is needed.
            const int32_t posX = j * stepX;
            rule(j, i, s->regionLeft + posX / 4096, posX % 4096, sy, posY % 4096, false);
        }
        // The last column drops the row's fraction as well as its own, so an edge pixel is a plain
        // copy of one sample and not a vertical blend.
        rule(d->regionWidth - 1, i, lastX, 0, sy, 0, true);
    }
    const int32_t i = d->regionHeight - 1;
    // The last row still steps across the source columns, but takes the whole column number only.
    // Its fraction is passed as 0.
    for (int32_t j = 0; j + 1 < d->regionWidth; ++j)
        rule(j, i, s->regionLeft + (j * stepX) / 4096, 0, lastY, 0, true);
    rule(d->regionWidth - 1, i, lastX, 0, lastY, 0, true);
}

int32_t PlainPixelsNearestBottomUp(const ImagePlane* s, const ImagePlane* d) {
    if (Refused(s, d)) return 0;
    // The fractions are ignored, so the position is rounded down and not to the nearest sample.
    // All four bytes of the pixel are copied, alpha included.
    BottomUpFrame(s, d, [&](int32_t j, int32_t i, int32_t sx, int32_t, int32_t sy, int32_t, bool) {
        memcpy(BottomUp(d, d->regionLeft + j, d->regionTop + i, 4), BottomUp(s, sx, sy, 4), 4);
    });
    return 1;
}

void ApplyMask(uint8_t* pixel, int32_t m, bool multiply) {
    // A mask value of 0 clears the colour bytes too, not just the alpha. Any other value leaves
    // colour alone. When multiplying, 255 keeps the alpha as it is, and alpha 200 with mask 128
    // becomes 25600 / 255 = 100, rounded down.
    if (m == 0) memset(pixel, 0, 4);
    pixel[3] = static_cast<uint8_t>(multiply ? pixel[3] * m / 255 : m);
}

int32_t PlainSetAlphaFromMask(const ImagePlane* s, const ImagePlane* d) {
    if (Refused(s, d)) return 0;
    // The mask sample is taken at the rounded-down position without blending, unlike in
    // PlainMultiplyAlphaByMask, and replaces the old alpha outright.
    BottomUpFrame(s, d, [&](int32_t j, int32_t i, int32_t sx, int32_t, int32_t sy, int32_t, bool) {
        ApplyMask(BottomUp(d, d->regionLeft + j, d->regionTop + i, 4), *BottomUp(s, sx, sy, 1),
                  false);
    });
    return 1;
}

int32_t PlainMultiplyAlphaByMask(const ImagePlane* s, const ImagePlane* d) {
    if (Refused(s, d)) return 0;
    // Picks the last byte of a pixel of the stated depth, which is 0 for an 8-bit mask. Columns
    // are still counted one byte apart, whatever the depth.
    const int32_t offset = s->bitsPerPixel / 8 - 1;
    BottomUpFrame(
        s, d, [&](int32_t j, int32_t i, int32_t sx, int32_t fx, int32_t sy, int32_t fy, bool edge) {
            // Edge pixels bypass the bilinear formula and use the sample itself. The others blend
            // up to four mask samples before the alpha is scaled.
            const int32_t m =
                edge ? BottomUp(s, sx, sy, 1)[offset] : BilinearBottomUp(s, offset, sx, fx, sy, fy);
            ApplyMask(BottomUp(d, d->regionLeft + j, d->regionTop + i, 4), m, true);
        });
    return 1;
}

int32_t PlainPlaneNearestFill(const ImagePlane* s, const ImagePlane* d) {
    if (Refused(s, d)) return 0;
    const int32_t stepX = StepX(s, d);
    const int32_t stepY = StepY(s, d);
    for (int32_t i = 0; i < d->regionHeight; ++i) {
        uint8_t* row = TopDown(d, 0, d->regionTop + i, 1);
        // The fill covers the full stride, so the left and right margins and the row padding
        // become 16 too. It must come before the samples are written, and it needs a destination
        // whose last row includes its padding. Rows outside the region keep their bytes.
        memset(row, 16, static_cast<size_t>(d->stride));
        // There is no special last row or column here, so the rounding of the step stays visible:
        // from 7 to 19 samples, the last one comes from source position 5 and not 6.
        const int32_t sy = s->regionTop + (i * stepY) / 4096;
        for (int32_t j = 0; j < d->regionWidth; ++j)
            row[d->regionLeft + j] = *TopDown(s, s->regionLeft + (j * stepX) / 4096, sy, 1);
    }
    return 1;
}

int32_t PlainChromaHalfNearest(const ImagePlane* s, const ImagePlane* d) {
    if (Refused(s, d)) return 0;
    const int32_t stepX = StepX(s, d);
    const int32_t stepY = StepY(s, d);
    // Odd sides round up, so a region 19 wide produces 10 chroma columns. All positions stay in
    // full-resolution units and are halved only when a sample is addressed.
    const int32_t columns = (d->regionWidth + 1) / 2;
    const int32_t rows = (d->regionHeight + 1) / 2;
    auto out = [&](int32_t m, int32_t k) {
        // The region start is added before halving. With regionLeft = 3, the first two columns go
        // to chroma columns 1 and 2.
        return TopDown(d, (d->regionLeft + 2 * m) / 2, (d->regionTop + 2 * k) / 2, 1);
    };
    for (int32_t k = 0; k + 1 < rows; ++k) {
        // Chroma row k stands for full-resolution row 2k, so it advances by two steps. The source
        // row found this way is halved once more to reach the chroma sample.
        const int32_t sy = s->regionTop + (2 * k * stepY) / 4096;
        for (int32_t m = 0; m < columns; ++m) {
            const int32_t sx = s->regionLeft + (2 * m * stepX) / 4096;
            *out(m, k) = *TopDown(s, sx / 2, sy / 2, 1);
        }
    }
    // The last chroma row is read from the region's last source row. Only in this row is the last
    // column pinned to the region's end; the rows above use the stepped position for every column.
    const int32_t q = (s->regionTop + s->regionHeight - 1) / 2;
    for (int32_t m = 0; m + 1 < columns; ++m)
        *out(m, rows - 1) = *TopDown(s, (s->regionLeft + (2 * m * stepX) / 4096) / 2, q, 1);
    *out(columns - 1, rows - 1) = *TopDown(s, (s->regionLeft + s->regionWidth - 1) / 2, q, 1);
    return 1;
}

// The last column of the rows but the last may take any sample of the
// plane there (the second sample column lies beyond the region); this one
// takes the region's last column, and the comparison skips those bytes.
int32_t PlainPlaneBox(const ImagePlane* s, const ImagePlane* d) {
    if (Refused(s, d)) return 0;
    const int32_t stepX = StepX(s, d);
    const int32_t stepY = StepY(s, d);
    const int32_t lastX = s->regionLeft + s->regionWidth - 1;
    const int32_t lastY = s->regionTop + s->regionHeight - 1;
    auto at = [&](int32_t x, int32_t y) -> int32_t { return *TopDown(s, x, y, 1); };
    for (int32_t i = 0; i + 1 < d->regionHeight; ++i) {
        const int32_t posY = i * stepY;
        const int32_t sy1 = s->regionTop + posY / 4096;
        // The second row lies one whole step further on. Since i + 1 is at most regionHeight - 1,
        // it cannot pass the region's last row, so it needs no clamp, unlike the second column.
        const int32_t sy2 = s->regionTop + (posY + stepY) / 4096;
        uint8_t* row = TopDown(d, d->regionLeft, d->regionTop + i, 1);
        for (int32_t j = 0; j < d->regionWidth; ++j) {
            const int32_t posX = j * stepX;
            const int32_t sx1 = s->regionLeft + posX / 4096;
            int32_t sx2 = s->regionLeft + (posX + stepX) / 4096;
            // Only the last column can step past the region. From 5 to 3 columns the step is 8192,
            // so j = 2 gives sx1 = 4 and sx2 = 6, which is held to 4.
            if (sx2 > lastX) sx2 = lastX;
            // Averages just the four corner samples, rounded down, and not everything between
            // them. When enlarging, corners often coincide and the value is then simply that
            // sample weighted more.
            row[j] = static_cast<uint8_t>(
                (at(sx1, sy1) + at(sx2, sy1) + at(sx1, sy2) + at(sx2, sy2)) / 4);
        }
    }
    uint8_t* row = TopDown(d, d->regionLeft, d->regionTop + d->regionHeight - 1, 1);
    // The last row has no row below to average with, so it copies single samples at the stepped
    // positions and ends on the region's last one.
    for (int32_t j = 0; j + 1 < d->regionWidth; ++j)
        row[j] = static_cast<uint8_t>(at(s->regionLeft + (j * stepX) / 4096, lastY));
    row[d->regionWidth - 1] = static_cast<uint8_t>(at(lastX, lastY));
    return 1;
}

int32_t PlainPlaneNearestCentred(const ImagePlane* s, const ImagePlane* d) {
    // Sides of 1 are accepted here, unlike in Refused, because the positions divide by the
    // destination side itself and never by the side minus one.
    if (!s->data || !d->data || d->regionWidth < 1 || d->regionHeight < 1) return 0;
    // Enlarging more than fourfold, the rounding would put the entries just
    // before the last one past the region: they are held to its last sample.
    auto entry = [](int32_t i, int32_t start, int32_t from, int32_t to) {
        if (i + 1 == to) return start + from - 1;
        // Half the destination side is added to round to the nearest entry. From 7 to 19, i = 1
        // gives (9 + 7) / 19 = 0 and i = 2 gives (9 + 14) / 19 = 1. From 1 to 6, i = 3 gives k =
        // 1, which is outside the region and is held to 0.
        const int32_t k = (to / 2 + i * from) / to;
        return start + (k < from ? k : from - 1);
    };
    for (int32_t i = 0; i < d->regionHeight; ++i) {
        const int32_t sy = entry(i, s->regionTop, s->regionHeight, d->regionHeight);
        for (int32_t j = 0; j < d->regionWidth; ++j) {
            const int32_t sx = entry(j, s->regionLeft, s->regionWidth, d->regionWidth);
            *TopDown(d, d->regionLeft + j, d->regionTop + i, 1) = *TopDown(s, sx, sy, 1);
        }
    }
    return 1;
}

// The members the entry points choose, as plain versions.
int32_t PlainScalePixels(const ImagePlane* s, const ImagePlane* d, int32_t mode) {
    // A mode outside 0 to 3 returns 0 and writes nothing, so the expected buffer keeps its initial
    // bytes and the library must leave its own untouched as well.
    switch (mode) {
        case 0:
        case 2:
            return reference::ScalePixelsBilinearBottomUp(s, d);
        case 1:
            return PlainPixelsNearestBottomUp(s, d);
        case 3:
            return reference::ScalePlaneFill(s, d);
        default:
            return 0;
    }
}
int32_t PlainScalePlane(const ImagePlane* s, const ImagePlane* d, int32_t mode) {
    // Mode 3 falls to the default here and is refused, while the other two entry points accept it.
    // Mode 1 means the centred member, which also takes sides of 1.
    switch (mode) {
        case 0:
        case 2:
            return reference::ScalePlaneBilinearBottomUp(s, d);
        case 1:
            return PlainPlaneNearestCentred(s, d);
        default:
            return 0;
    }
}
int32_t PlainScalePlaneWithFill(const ImagePlane* s, const ImagePlane* d, int32_t mode) {
    // Mode 3 joins the bilinear modes here, and mode 1 selects the filling nearest member, not the
    // centred one that PlainScalePlane uses.
    switch (mode) {
        case 0:
        case 2:
        case 3:
            return reference::ScalePlaneFill(s, d);
        case 1:
            return PlainPlaneNearestFill(s, d);
        default:
            return 0;
    }
}

// ---------------------------------------------------------------------------
// Geometry and planes.

struct Geometry {
    // The region's position and size in samples, the margins right of and below it in samples, and
    // pad in bytes after each row.
    int32_t left, top, width, height, marginX, marginY, pad;
    int32_t PlaneWidth() const { return left + width + marginX; }
    int32_t PlaneHeight() const { return top + height + marginY; }
};

// Mostly small extents, large ones now and then: most bugs show on small
// planes, and large ones are slow.
int32_t Extent(fuzz::Reader& r, int32_t minimum) {
    const uint8_t size = r.U8();
    // Half of the size bytes give extents up to 8. Bytes from 245 up give the largest class, which
    // stops 64 short of the limit because the left offset and the right margin can add up to 31
    // each.
    const int32_t high = size < 128 ? 8 : size < 200 ? 64 : size < 245 ? 512 : fuzz::kMaxSide - 64;
    return minimum + static_cast<int32_t>(r.U16() % (high - minimum + 1));
}

// The order of the reads is the input format: make_seeds.cpp writes its geometries in the same
// order, so a change here changes the meaning of existing seeds.
Geometry ReadGeometry(fuzz::Reader& r, int32_t minimum, int32_t bytes) {
    Geometry g{};
    g.width = Extent(r, minimum);
    g.height = Extent(r, minimum);
    g.left = r.U8() % 32;
    g.top = r.U8() % 32;
    g.marginX = r.U8() % 32;
    g.marginY = r.U8() % 32;
    g.pad = r.U8() % 64;
    // Within the byte budget: halve the longer side until it fits.
    while (static_cast<int64_t>(g.PlaneWidth() * bytes + g.pad) * g.PlaneHeight() >
           kPlaneByteBudget) {
        // On a tie the height is halved first. A region of 4032 by 4032 at 4 bytes without margins
        // or padding ends at 504 by 504, or 1016064 bytes. The extents never drop below the
        // minimum, and at the minimum the remaining margins and padding are far within the budget,
        // so the loop ends.
        int32_t& longer = g.width > g.height ? g.width : g.height;
        longer = longer / 2 > minimum ? longer / 2 : minimum;
    }
    return g;
}

// One plane's bytes. A chroma plane keeps the full-resolution geometry and
// holds half as many samples each way (rounded up). A source ends at the
// last byte of its last row; a destination holds whole rows, as the fill
// members write them.
struct Plane {
    Plane(const Geometry& g, int32_t bytes, bool chroma, bool source) : geometry(g), bytes(bytes) {
        const int32_t samples = chroma ? (g.PlaneWidth() + 1) / 2 : g.PlaneWidth();
        rows = chroma ? (g.PlaneHeight() + 1) / 2 : g.PlaneHeight();
        rowBytes = samples * bytes;
        stride = rowBytes + g.pad;
        // A source needs at least one row, or rows - 1 would wrap around as a size. The minimum of
        // 1 for source extents guarantees this. A destination may have no rows at all and is then
        // an empty buffer.
        size = source ? static_cast<size_t>(rows - 1) * stride + rowBytes
                      : static_cast<size_t>(rows) * stride;
    }
    // Width, height and region stay in full-resolution units even for a chroma plane. Only the
    // stride describes the real, halved rows. The result points into the caller's buffer and owns
    // nothing.
    ImagePlane Describe(uint8_t* data) const {
        return {data,           geometry.PlaneWidth(), geometry.PlaneHeight(), stride,
                8 * bytes,      geometry.left,         geometry.top,           geometry.width,
                geometry.height};
    }
    Geometry geometry;
    int32_t bytes;
    int32_t rows = 0;
    int32_t rowBytes = 0;
    int32_t stride = 0;
    size_t size = 0;
};

using Member = int32_t (*)(const ImagePlane*, const ImagePlane*);
using MemberWith = int32_t (*)(const ScaleRowKernels&, const ImagePlane*, const ImagePlane*);

// Bytes per sample for source and destination: one and one for k8 and kChroma, four and four for
// kPixels, one and four for kMask. kChroma also halves both planes.
enum Shape { k8, kPixels, kChroma, kMask };

// One row of the comparison table. The plain member sets the expected result and bytes, and fast
// must reproduce both. fastWith is the same operation with an explicit kernel set, or null where
// there is none to try.
struct Operation {
    Shape shape;
    bool freeLastColumn;  // the box member: see PlainPlaneBox
    Member plain;
    Member fast;
    MemberWith fastWith;
};

// The first input byte indexes this table, so inserting or moving an entry changes which operation
// a saved input runs. The entry point and frame numbers below follow the table's length and shift
// with it.
const Operation kOperations[] = {
    {k8, false, reference::ScalePlaneFill, ScalePlaneFill, ScalePlaneFillWith},
    {kChroma, false, reference::ScaleChromaHalf, ScaleChromaHalf, ScaleChromaHalfWith},
    {kPixels, false, reference::ScalePixelsBilinearBottomUp, ScalePixelsBilinearBottomUp,
     ScalePixelsBilinearBottomUpWith},
    {k8, false, reference::ScalePlaneBilinearBottomUp, ScalePlaneBilinearBottomUp,
     ScalePlaneBilinearBottomUpWith},
    {kPixels, false, reference::BlendPixelsBilinearBottomUp, BlendPixelsBilinearBottomUp,
     BlendPixelsBilinearBottomUpWith},
    {kPixels, false, PlainPixelsNearestBottomUp, ScalePixelsNearestBottomUp, nullptr},
    {kMask, false, PlainSetAlphaFromMask, SetAlphaFromMask, nullptr},
    {kMask, false, PlainMultiplyAlphaByMask, MultiplyAlphaByMask, nullptr},
    {k8, false, PlainPlaneNearestFill, ScalePlaneNearestFill, nullptr},
    {kChroma, false, PlainChromaHalfNearest, ScaleChromaHalfNearest, nullptr},
    {k8, true, PlainPlaneBox, ScalePlaneBox, nullptr},
    {k8, false, PlainPlaneNearestCentred, ScalePlaneNearestCentred, nullptr},
    // The one-line wrappers, against the member they run.
    {kChroma, false, reference::ScaleChromaHalf, ScaleChroma, nullptr},
    {kPixels, false, reference::BlendPixelsBilinearBottomUp, BlendPixels, nullptr},
    {kMask, false, PlainMultiplyAlphaByMask, MultiplyAlpha, nullptr},
};
constexpr int kOperationCount = sizeof(kOperations) / sizeof(kOperations[0]);
// Then the three entry points by mode, and the two frame operations.
constexpr int kEntryPixels = kOperationCount;
constexpr int kEntryPlane = kOperationCount + 1;
constexpr int kEntryFill = kOperationCount + 2;
constexpr int kFrame420 = kOperationCount + 3;
constexpr int kFrameFour = kOperationCount + 4;
// With 15 table entries this is 20. ScalerSeeds in make_seeds.cpp repeats the number as its own
// constant, so the two must be changed together.
constexpr int kChoices = kOperationCount + 5;

const ScaleKernelLevel kLevels[] = {ScaleKernelLevel::kC, ScaleKernelLevel::kSse2,
                                    ScaleKernelLevel::kAvx2};

// Bytes the box member may choose freely: the region's last column in every
// row but the last.
void CopyFreeBoxBytes(const ImagePlane& d, const std::vector<uint8_t>& from,
                      std::vector<uint8_t>& to) {
    // A refused call writes nothing, so in that case no byte is free and the buffers must match
    // completely.
    if (d.regionWidth < 2 || d.regionHeight < 2) return;
    for (int32_t i = 0; i + 1 < d.regionHeight; ++i) {
        const size_t at =
            static_cast<size_t>(d.regionTop + i) * d.stride + d.regionLeft + d.regionWidth - 1;
        to[at] = from[at];
    }
}

// Holds references only, so the planes and buffers must outlive it. Both vectors stay unchanged,
// and each run works on its own copies.
struct Case {
    const Plane& sourcePlane;
    const Plane& destinationPlane;
    const std::vector<uint8_t>& source;
    const std::vector<uint8_t>& initial;
};

template <class Run>
void Compare(const Case& c, const std::vector<uint8_t>& want, int32_t wantResult, Run run,
             bool box) {
    // Fresh copies for each run keep one member's output from hiding an error in the next. The
    // vectors have exactly the plane's size, so nothing lies between the end of the plane and the
    // end of the allocation.
    std::vector<uint8_t> src(c.source);
    std::vector<uint8_t> dst(c.initial);
    const ImagePlane s = c.sourcePlane.Describe(src.data());
    const ImagePlane d = c.destinationPlane.Describe(dst.data());
    const int32_t result = run(&s, &d);
    FUZZ_CHECK(result == wantResult);
    FUZZ_CHECK(src == c.source);  // the source is only read
    if (box) {
        std::vector<uint8_t> expected(want);
        // The free bytes are taken from the actual output into a copy of the expectation.
        // Everything else, margins and padding included, must still match.
        CopyFreeBoxBytes(d, dst, expected);
        FUZZ_CHECK(dst == expected);
    } else {
        FUZZ_CHECK(dst == want);
    }
}

void RunOperation(const Operation& op, const Case& c) {
    std::vector<uint8_t> src(c.source);
    std::vector<uint8_t> want(c.initial);
    const ImagePlane s = c.sourcePlane.Describe(src.data());
    const ImagePlane d = c.destinationPlane.Describe(want.data());
    // The plain version runs once, and its result and buffer then serve for the default member and
    // for each kernel set.
    const int32_t wantResult = op.plain(&s, &d);
    Compare(c, want, wantResult, op.fast, op.freeLastColumn);
    if (op.fastWith) {
        for (ScaleKernelLevel level : kLevels) {
            const ScaleRowKernels* kernels = ScaleRowKernelsFor(level);
            // A level without a kernel set on this machine is skipped, not counted as a failure.
            if (!kernels) continue;
            Compare(
                c, want, wantResult,
                [&](const ImagePlane* a, const ImagePlane* b) {
                    return op.fastWith(*kernels, a, b);
                },
                false);
        }
    }
}

template <class Fast, class Plain>
void RunEntry(const Case& c, int32_t mode, Fast fast, Plain plain) {
    // Follows RunOperation, but with the mode passed on to both sides. The lambda below binds it
    // so that Compare can call the entry point like any other member.
    std::vector<uint8_t> src(c.source);
    std::vector<uint8_t> want(c.initial);
    const ImagePlane s = c.sourcePlane.Describe(src.data());
    const ImagePlane d = c.destinationPlane.Describe(want.data());
    const int32_t wantResult = plain(&s, &d, mode);
    Compare(
        c, want, wantResult,
        [&](const ImagePlane* a, const ImagePlane* b) { return fast(a, b, mode); }, false);
}

// A frame of several planes: every plane's source and destination bytes.
struct FramePlanes {
    std::vector<Plane> sourcePlanes;
    std::vector<Plane> destinationPlanes;
    std::vector<std::vector<uint8_t>> sources;
    std::vector<std::vector<uint8_t>> initials;
};

FramePlanes MakeFrame(const Geometry& s, const Geometry& d, int count, bool chroma,
                      const uint8_t* seed, size_t seedSize) {
    FramePlanes f;
    for (int p = 0; p < count; ++p) {
        // Only the planes after the first are halved, as in a frame with one full-size plane and
        // two chroma planes. Without chroma, every plane has the full size.
        const bool half = chroma && p > 0;
        f.sourcePlanes.emplace_back(s, 1, half, true);
        f.destinationPlanes.emplace_back(d, 1, half, false);
        f.sources.emplace_back(f.sourcePlanes.back().size);
        f.initials.emplace_back(f.destinationPlanes.back().size);
        // The last argument differs for each buffer, 3 to 6 for sources and 11 to 14 for
        // destinations, so no two buffers of a frame are filled with the same one.
        fuzz::FillFrom(f.sources.back().data(), f.sources.back().size(), seed, seedSize, 3 + p);
        fuzz::FillFrom(f.initials.back().data(), f.initials.back().size(), seed, seedSize, 11 + p);
    }
    return f;
}

void RunFrame420(const Geometry& sg, const Geometry& dg, uint8_t nulls, const uint8_t* seed,
                 size_t seedSize) {
    FramePlanes f = MakeFrame(sg, dg, 3, true, seed, seedSize);
    std::vector<std::vector<uint8_t>> want(f.initials);
    std::vector<std::vector<uint8_t>> got(f.initials);
    std::vector<std::vector<uint8_t>> src(f.sources);
    auto plane = [&](std::vector<std::vector<uint8_t>>& v, int p, int bit) {
        // A set bit replaces that plane's pointer by null: bits 0 to 2 for the sources, 3 to 5 for
        // the destinations. Both calls use the same bits, so they see the same planes missing.
        return (nulls >> bit) & 1 ? nullptr : v[p].data();
    };
    // The descriptors carry only the geometry here. The plane pointers and strides go in as
    // separate arguments.
    const ImagePlane s = f.sourcePlanes[0].Describe(nullptr);
    const ImagePlane d = f.destinationPlanes[0].Describe(nullptr);
    const int32_t wantResult = reference::ScaleFrame420(
        &s, plane(src, 0, 0), plane(src, 1, 1), plane(src, 2, 2), f.sourcePlanes[0].stride,
        f.sourcePlanes[1].stride, f.sourcePlanes[2].stride, &d, plane(want, 0, 3),
        plane(want, 1, 4), plane(want, 2, 5), f.destinationPlanes[0].stride,
        f.destinationPlanes[1].stride, f.destinationPlanes[2].stride);
    const int32_t result = ScaleFrame420(
        &s, plane(src, 0, 0), plane(src, 1, 1), plane(src, 2, 2), f.sourcePlanes[0].stride,
        f.sourcePlanes[1].stride, f.sourcePlanes[2].stride, &d, plane(got, 0, 3), plane(got, 1, 4),
        plane(got, 2, 5), f.destinationPlanes[0].stride, f.destinationPlanes[1].stride,
        f.destinationPlanes[2].stride);
    FUZZ_CHECK(result == wantResult);
    FUZZ_CHECK(got == want);
    FUZZ_CHECK(src == f.sources);
}

void RunFrameFour(const Geometry& sg, const Geometry& dg, uint8_t nulls, int32_t mode,
                  const uint8_t* seed, size_t seedSize) {
    FramePlanes f = MakeFrame(sg, dg, 4, false, seed, seedSize);
    std::vector<std::vector<uint8_t>> want(f.initials);
    std::vector<std::vector<uint8_t>> got(f.initials);
    std::vector<std::vector<uint8_t>> src(f.sources);
    auto plane = [&](std::vector<std::vector<uint8_t>>& v, int p, int bit) {
        return (nulls >> bit) & 1 ? nullptr : v[p].data();
    };
    // Plain: each plane through the member chosen for the mode.
    int32_t wantResult = 0;
    // The frame succeeds or fails on the destination size alone. A plane that its member refuses,
    // because of a null pointer or an unknown mode, is left as it was and does not change the
    // result of 1.
    if (dg.width >= 2 && dg.height >= 2) {
        wantResult = 1;
        // Each plane has its own buffers, so the order of the planes has no effect on the expected
        // bytes.
        for (int p : {0, 1, 3, 2}) {
            const ImagePlane s = f.sourcePlanes[p].Describe(plane(src, p, p));
            const ImagePlane d = f.destinationPlanes[p].Describe(plane(want, p, 4 + p));
            PlainScalePlaneWithFill(&s, &d, mode);
        }
    }
    const ImagePlane s = f.sourcePlanes[0].Describe(nullptr);
    const ImagePlane d = f.destinationPlanes[0].Describe(nullptr);
    // All four planes are built from the same geometry without halving, so the first plane's
    // strides hold for the others.
    const int32_t stride = f.sourcePlanes[0].stride;
    const int32_t dstride = f.destinationPlanes[0].stride;
    const int32_t result = ScaleFrameFourPlanes(
        &s, plane(src, 0, 0), plane(src, 1, 1), plane(src, 2, 2), plane(src, 3, 3), stride, stride,
        stride, stride, &d, plane(got, 0, 4), plane(got, 1, 5), plane(got, 2, 6), plane(got, 3, 7),
        dstride, dstride, dstride, dstride, mode);
    FUZZ_CHECK(result == wantResult);
    FUZZ_CHECK(got == want);
    FUZZ_CHECK(src == f.sources);
}

void CheckRotationFitRatio(const ImagePlane& p, int32_t degrees) {
    double want = 1.0;
    // Half turns in either direction keep the ratio at 1, since the remainder of a negative
    // multiple of 180 is 0 too. Every other angle, not just quarter turns, gives the shorter side
    // over the longer: 5 by 20 at 90 degrees gives 0.25.
    if (degrees % 180 != 0) {
        const int32_t small = p.regionWidth < p.regionHeight ? p.regionWidth : p.regionHeight;
        const int32_t large = p.regionWidth < p.regionHeight ? p.regionHeight : p.regionWidth;
        want = static_cast<double>(small) / static_cast<double>(large);
    }
    const double got = RotationFitRatio(&p, degrees);
    // The bytes are compared so that even the last bit must agree. The second half accepts two NaN
    // values whose bit patterns differ.
    FUZZ_CHECK(memcmp(&got, &want, sizeof got) == 0 || (got != got && want != want));
}

}  // namespace

// The input is read as choice, mode, null bits and degrees, then the source and destination
// geometry. What remains is the seed for the plane contents. ScalerSeeds writes the same order.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 64 * 1024) return 0;
    fuzz::Reader r(data, size);
    const int choice = r.U8() % kChoices;
    const int32_t mode = static_cast<int32_t>(r.U8() % 7) - 1;  // -1 to 5
    const uint8_t nulls = r.U8();
    // Null planes apply only when the top bit is set: 0x01 gives none, while 0x81 removes the
    // first source plane. Only the two frame operations use the mask.
    const uint8_t nullMask = (nulls & 0x80) ? nulls : 0;  // null planes now and then
    const int32_t degrees = static_cast<int32_t>(r.U32());

    Shape shape = k8;
    if (choice < kOperationCount) shape = kOperations[choice].shape;
    // The other two entry points and the frames keep the one-byte shape set above.
    if (choice == kEntryPixels) shape = kPixels;
    const int32_t sourceBytes = shape == kPixels ? 4 : 1;
    const int32_t destinationBytes = (shape == kPixels || shape == kMask) ? 4 : 1;
    const Geometry sg = ReadGeometry(r, 1, sourceBytes);
    // Destination extents may be 0 or 1, which reaches the refusals. Source extents start at 1, as
    // Plane requires.
    const Geometry dg = ReadGeometry(r, 0, destinationBytes);
    const uint8_t* seed = r.Rest();
    const size_t seedSize = r.RestSize();

    if (choice == kFrame420) {
        RunFrame420(sg, dg, nullMask, seed, seedSize);
        return 0;
    }
    if (choice == kFrameFour) {
        RunFrameFour(sg, dg, nullMask, mode, seed, seedSize);
        return 0;
    }

    const bool chroma = shape == kChroma;
    const Plane sourcePlane(sg, sourceBytes, chroma, true);
    const Plane destinationPlane(dg, destinationBytes, chroma, false);
    std::vector<uint8_t> source(sourcePlane.size);
    std::vector<uint8_t> initial(destinationPlane.size);
    fuzz::FillFrom(source.data(), source.size(), seed, seedSize, 1);
    // The destination starts with filled bytes too, so that a write outside the region, or a pixel
    // left unwritten, can show as a difference.
    fuzz::FillFrom(initial.data(), initial.size(), seed, seedSize, 2);
    const Case c{sourcePlane, destinationPlane, source, initial};

    {
        // Describe needs a writable pointer and source is const within the case, so the ratio
        // check gets a copy of its own.
        std::vector<uint8_t> copy(source);
        CheckRotationFitRatio(sourcePlane.Describe(copy.data()), degrees);
    }

    if (choice < kOperationCount) {
        RunOperation(kOperations[choice], c);
    } else if (choice == kEntryPixels) {
        RunEntry(c, mode, ScalePixels, PlainScalePixels);
    } else if (choice == kEntryPlane) {
        RunEntry(c, mode, ScalePlane, PlainScalePlane);
    } else if (choice == kEntryFill) {
        RunEntry(c, mode, ScalePlaneWithFill, PlainScalePlaneWithFill);
    }
    return 0;
}
