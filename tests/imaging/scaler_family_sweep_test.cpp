// The bilinear family members on every kernel set against the plain
// reference, zero tolerance, guard bytes included; and every sampling member
// over random geometries with exact-size sources (over-reads show under the
// address sanitizer) checked to write nothing outside its region.
#include <gtest/gtest.h>

#include <random>
#include <sstream>

#include "imaging/reference/scaler_family_reference.h"
#include "imaging/scaler_family.h"
#include "imaging/scaler_family_internal.h"
#include "plane_buffer.h"
#include "scaler_sweep.h"

namespace {

using rt::PlaneBuffer;

// Guard length in bytes around destination planes. The sampling test subtracts it from an index
// into all() to get an offset from the plane's first byte, so both uses must share this value.
constexpr size_t kGuard = 40;

// left and top are the space before the region, marginX and marginY the space after it, all in
// pixels, while pad is extra stride in bytes. {2, 3, 1, 7, 0, 0, 0} is thus a 1x7 region in a 3x10
// plane.
struct Region {
    int32_t left, top, width, height, marginX, marginY, pad;
    int32_t PlaneWidth() const { return left + width + marginX; }
    int32_t PlaneHeight() const { return top + height + marginY; }
};

// The braced list evaluates its draws from left to right, so a given seed yields the same
// geometries on each run. Reordering the fields of Region would change which margin gets which
// draw.
Region DrawRegion(std::mt19937& rng, int32_t minimum, int64_t budget) {
    const rt::Extent e = rt::DrawRegion(rng, minimum, budget);
    return {rt::DrawMargin(rng), rt::DrawMargin(rng), e.width, e.height, rt::DrawMargin(rng),
            rt::DrawMargin(rng), rt::DrawMargin(rng)};
}

std::string Describe(const Region& s, const Region& d) {
    std::ostringstream out;
    out << "source " << s.width << "x" << s.height << " at (" << s.left << "," << s.top
        << ") plane " << s.PlaneWidth() << "x" << s.PlaneHeight() << " pad " << s.pad
        << "; destination " << d.width << "x" << d.height << " at (" << d.left << "," << d.top
        << ") plane " << d.PlaneWidth() << "x" << d.PlaneHeight() << " pad " << d.pad;
    return out.str();
}

// A plane of `bytes`-byte pixels for a region; the allocation ends at the
// last row's last pixel.
struct Plane {
    // The buffer takes rows, stride, bytes used per row and guard. Only the stride includes the
    // pad, which is how the last row can end at its last pixel.
    Plane(const Region& r, int32_t bytes, size_t guard)
        : region(r),
          bytes(bytes),
          buffer(r.PlaneHeight(), r.PlaneWidth() * bytes + r.pad, r.PlaneWidth() * bytes, guard) {}
    // The description points into this object's buffer, so the Plane must outlive it.
    ImagePlane Describe() {
        return {buffer.data(),   region.PlaneWidth(), region.PlaneHeight(),
                buffer.stride(), 8 * bytes,           region.left,
                region.top,      region.width,        region.height};
    }
    Region region;
    int32_t bytes;
    PlaneBuffer buffer;
};

using Op = int32_t (*)(const ImagePlane*, const ImagePlane*);
using OpWith = int32_t (*)(const ScaleRowKernels&, const ImagePlane*, const ImagePlane*);

struct BilinearMember {
    const char* name;
    int32_t bytes;
    OpWith fast;
    Op reference;
};

const BilinearMember kBilinearMembers[] = {
    {"ScalePixelsBilinearBottomUp", 4, ScalePixelsBilinearBottomUpWith,
     reference::ScalePixelsBilinearBottomUp},
    {"ScalePlaneBilinearBottomUp", 1, ScalePlaneBilinearBottomUpWith,
     reference::ScalePlaneBilinearBottomUp},
    {"BlendPixelsBilinearBottomUp", 4, BlendPixelsBilinearBottomUpWith,
     reference::BlendPixelsBilinearBottomUp},
};

const ScaleKernelLevel kLevels[] = {ScaleKernelLevel::kC, ScaleKernelLevel::kSse2,
                                    ScaleKernelLevel::kAvx2};

// Expected and actual start from the same random bytes, so a write outside the region shows up as
// a difference just like a wrong pixel inside it. The reference runs once, and each kernel set
// then gets a fresh copy of the starting bytes.
void CheckBilinear(const BilinearMember& member, const Region& sr, const Region& dr,
                   std::mt19937& rng) {
    // No guard here: a read past the source then leaves the allocation instead of landing in guard
    // bytes.
    Plane src(sr, member.bytes, 0);
    src.buffer.Randomize(rng);
    Plane initial(dr, member.bytes, kGuard);
    initial.buffer.Randomize(rng);
    Plane expected(dr, member.bytes, kGuard);
    expected.buffer.CopyFrom(initial.buffer);
    const ImagePlane s = src.Describe();
    const ImagePlane de = expected.Describe();
    ASSERT_EQ(member.reference(&s, &de), 1);
    for (ScaleKernelLevel level : kLevels) {
        const ScaleRowKernels* kernels = ScaleRowKernelsFor(level);
        // A level without a kernel set is passed over, so the test covers just the levels for
        // which one was returned.
        if (kernels == nullptr) {
            continue;
        }
        Plane actual(dr, member.bytes, kGuard);
        actual.buffer.CopyFrom(initial.buffer);
        const ImagePlane da = actual.Describe();
        ASSERT_EQ(member.fast(*kernels, &s, &da), 1);
        ASSERT_TRUE(actual.buffer.SameAs(expected.buffer))
            << member.name << " level " << static_cast<int>(level) << ", " << Describe(sr, dr)
            << ", first difference at byte " << actual.buffer.FirstDifference(expected.buffer);
    }
}

TEST(ScalerFamilySweep, BilinearMembersMatchTheReference) {
    std::mt19937 rng(31337);
    // Fixed shapes for the edges that random draws may miss: a single source pixel, a single
    // column away from the origin, a single row, and very wide rows both reduced and enlarged.
    // Destinations stay at least 2 in both directions.
    const std::pair<Region, Region> chosen[] = {
        {{0, 0, 480, 270, 0, 0, 0}, {0, 0, 200, 112, 0, 0, 0}},
        {{0, 0, 1, 1, 0, 0, 0}, {0, 0, 2, 2, 0, 0, 0}},
        {{2, 3, 1, 7, 0, 0, 0}, {1, 0, 9, 2, 0, 0, 0}},
        {{0, 0, 9, 1, 0, 0, 0}, {0, 0, 17, 3, 0, 0, 0}},
        {{0, 0, 4000, 2, 0, 0, 0}, {0, 0, 1500, 2, 0, 0, 0}},
        {{0, 0, 3, 3, 0, 0, 0}, {0, 0, 4000, 3, 0, 0, 0}},
        {{0, 0, 33, 5, 0, 0, 0}, {0, 0, 1026, 4, 0, 0, 0}},
    };
    for (const BilinearMember& member : kBilinearMembers) {
        for (const auto& [s, d] : chosen) {
            CheckBilinear(member, s, d, rng);
            // A failed ASSERT inside CheckBilinear returns from that helper only, so the loop has
            // to stop itself.
            if (HasFatalFailure()) {
                return;
            }
        }
        for (int n = 0; n < 50; ++n) {
            const Region s = DrawRegion(rng, 1, 40000);
            const Region d = DrawRegion(rng, 2, 12000);
            CheckBilinear(member, s, d, rng);
            if (HasFatalFailure()) {
                return;
            }
        }
    }
}

// The sampling members: writes stay inside the region (rows of it over the
// whole stride for the fill), and reads inside the source plane.
struct SamplingMember {
    const char* name;
    Op op;
    int32_t sourceBytes;
    int32_t destinationBytes;
    // Image row 0 is then the last physical row of the destination.
    bool bottomUp;
    bool fillsRows;
    bool chroma;
    int32_t minimum;  // smallest destination extent accepted
};

const SamplingMember kSamplingMembers[] = {
    {"ScalePixelsNearestBottomUp", ScalePixelsNearestBottomUp, 4, 4, true, false, false, 2},
    {"SetAlphaFromMask", SetAlphaFromMask, 1, 4, true, false, false, 2},
    {"MultiplyAlphaByMask", MultiplyAlphaByMask, 1, 4, true, false, false, 2},
    {"ScalePlaneNearestFill", ScalePlaneNearestFill, 1, 1, false, true, false, 2},
    {"ScaleChromaHalfNearest", ScaleChromaHalfNearest, 1, 1, false, false, true, 2},
    {"ScalePlaneBox", ScalePlaneBox, 1, 1, false, false, false, 2},
    {"ScalePlaneNearestCentred", ScalePlaneNearestCentred, 1, 1, false, false, false, 1},
};

// Whether byte (x, y) of a destination plane may change.
bool Writable(const SamplingMember& m, const Region& d, int64_t offset, int32_t stride) {
    // The caller tests that the offset lies inside the plane first, so the division never sees a
    // negative value from the leading guard.
    const int32_t physicalRow = static_cast<int32_t>(offset / stride);
    const int32_t column = static_cast<int32_t>(offset % stride);
    // The origin rounds down and the extent rounds up. Top 3 and height 5 allow three chroma rows,
    // 1 to 3.
    if (m.chroma) {
        const int32_t rows = (d.height + 1) / 2;
        const int32_t columns = (d.width + 1) / 2;
        return physicalRow >= d.top / 2 && physicalRow < d.top / 2 + rows && column >= d.left / 2 &&
               column < d.left / 2 + columns;
    }
    // In a bottom-up plane of 4 rows, physical row 3 is image row 0, which is the numbering d.top
    // uses.
    const int32_t y = m.bottomUp ? d.PlaneHeight() - 1 - physicalRow : physicalRow;
    if (y < d.top || y >= d.top + d.height) {
        return false;
    }
    if (m.fillsRows) {
        return true;
    }
    // Dividing by the pixel size lets all the bytes of a pixel change together: with four-byte
    // pixels, columns 8 to 11 belong to pixel 2.
    const int32_t x = column / m.destinationBytes;
    return x >= d.left && x < d.left + d.width && column < d.PlaneWidth() * m.destinationBytes;
}

TEST(ScalerFamilySweep, SamplingMembersWriteOnlyTheirRegion) {
    std::mt19937 rng(4242);
    for (const SamplingMember& m : kSamplingMembers) {
        for (int n = 0; n < 50; ++n) {
            const Region sr = DrawRegion(rng, 1, 25000);
            const Region dr = DrawRegion(rng, m.minimum, 10000);
            // These copies size the buffers only. The descriptions passed to the member keep the
            // full-resolution sr and dr.
            Region srcPlaneRegion = sr;
            Region dstPlaneRegion = dr;
            if (m.chroma) {
                // Half-resolution planes of the full-resolution geometry.
                srcPlaneRegion = {
                    0, 0, (sr.PlaneWidth() + 1) / 2, (sr.PlaneHeight() + 1) / 2, 0, 0, sr.pad};
                dstPlaneRegion = {
                    0, 0, (dr.PlaneWidth() + 1) / 2, (dr.PlaneHeight() + 1) / 2, 0, 0, dr.pad};
            }
            Plane src(srcPlaneRegion, m.sourceBytes, 0);
            src.buffer.Randomize(rng);
            // The fill rewrites whole strides, so its last row is a full one.
            const int32_t dstStride =
                dstPlaneRegion.PlaneWidth() * m.destinationBytes + dstPlaneRegion.pad;
            PlaneBuffer dst(
                dstPlaneRegion.PlaneHeight(), dstStride,
                m.fillsRows ? dstStride : dstPlaneRegion.PlaneWidth() * m.destinationBytes, kGuard);
            // With random contents a stray write will most likely change the byte it hits, whereas
            // a constant fill could hide a write of that same constant.
            dst.Randomize(rng);
            PlaneBuffer before(
                dst.rows(), dst.stride(),
                m.fillsRows ? dstStride : dstPlaneRegion.PlaneWidth() * m.destinationBytes, kGuard);
            before.CopyFrom(dst);
            // Built by hand because a chroma member takes full-resolution extents together with
            // the stride of the half-resolution buffer, which Plane::Describe would not give.
            ImagePlane s = {
                src.buffer.data(), sr.PlaneWidth(), sr.PlaneHeight(), src.buffer.stride(),
                8 * m.sourceBytes, sr.left,         sr.top,           sr.width,
                sr.height};
            ImagePlane d = {
                dst.data(), dr.PlaneWidth(), dr.PlaneHeight(), dst.stride(), 8 * m.destinationBytes,
                dr.left,    dr.top,          dr.width,         dr.height};
            ASSERT_EQ(m.op(&s, &d), 1) << m.name << ", " << Describe(sr, dr);
            const uint8_t* a = before.all();
            const uint8_t* b = dst.all();
            for (size_t i = 0; i < dst.allSize(); ++i) {
                if (a[i] == b[i]) {
                    continue;
                }
                // Signed arithmetic keeps the leading guard recognisable: index 0 becomes -40
                // instead of wrapping to a huge offset.
                const int64_t offset = static_cast<int64_t>(i) - static_cast<int64_t>(kGuard);
                ASSERT_TRUE(offset >= 0 && offset < static_cast<int64_t>(dst.size()) &&
                            Writable(m, dr, offset, dst.stride()))
                    << m.name << " wrote byte " << offset << ", " << Describe(sr, dr);
            }
        }
    }
}

}  // namespace
