// The plane scaler's worked examples and refusals, run through the library's
// entry points and through the plain reference alike.
#include "imaging/plane_scaler.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "imaging/reference/plane_scaler_reference.h"
#include "plane_buffer.h"

namespace {

using rt::Describe;
using rt::PlaneBuffer;

using PlaneOp = int32_t (*)(const ImagePlane*, const ImagePlane*);

// Checks the plane scaler on small cases whose results can be worked out by hand, and on inputs it
// must refuse. Each test is parameterised and runs once with the library's functions and once with
// the reference's, so both are held to the same numbers. The plane tests build buffers with
// PlaneFrom or random bytes, scale them through the function pointers of the parameter, and read
// the result back with Region or single samples. The frame tests use a fixture with three source
// and three destination planes and compare one ScaleFrame420 call with separate plane calls of the
// same implementation.
struct Implementation {
    const char* name;
    PlaneOp fill;
    PlaneOp chroma;
};

const Implementation kImplementations[] = {
    {"library", ScalePlaneFill, ScaleChromaHalf},
    {"reference", reference::ScalePlaneFill, reference::ScaleChromaHalf},
};

class PlaneScalerExamples : public ::testing::TestWithParam<Implementation> {};

// The names become part of the test names, so they must be unique and hold only characters that
// GoogleTest accepts there.
INSTANTIATE_TEST_SUITE_P(Both, PlaneScalerExamples, ::testing::ValuesIn(kImplementations),
                         [](const auto& info) { return std::string(info.param.name); });

// Rows of `region` starting at (left, top) of a plane.
std::vector<std::vector<int>> Region(const PlaneBuffer& plane, int32_t left, int32_t top,
                                     int32_t width, int32_t height) {
    // Values are kept as int, not uint8_t, so that a mismatch prints as plain numbers and compares
    // directly with the expected tables.
    std::vector<std::vector<int>> rows;
    for (int32_t y = top; y < top + height; ++y) {
        std::vector<int> row;
        for (int32_t x = left; x < left + width; ++x) {
            row.push_back(plane.at(x, y));
        }
        rows.push_back(row);
    }
    return rows;
}

// Builds a plane with one buffer row per list entry. Rows may be shorter than the stride, in which
// case the rest stays 0, but must not be longer.
PlaneBuffer PlaneFrom(const std::vector<std::vector<int>>& rows, int32_t stride) {
    PlaneBuffer plane(static_cast<int32_t>(rows.size()), stride, stride);
    plane.Fill(0);
    for (size_t y = 0; y < rows.size(); ++y) {
        for (size_t x = 0; x < rows[y].size(); ++x) {
            plane.at(static_cast<int32_t>(x), static_cast<int32_t>(y)) =
                static_cast<uint8_t>(rows[y][x]);
        }
    }
    return plane;
}

TEST_P(PlaneScalerExamples, TwoByTwoIntoThreeByThree) {
    PlaneBuffer src = PlaneFrom({{0, 100}, {200, 255}}, 2);
    PlaneBuffer dst(3, 3, 3);
    dst.Fill(1);
    const ImagePlane s = Describe(src.data(), 2, 2, 2, 8, 0, 0, 2, 2);
    const ImagePlane d = Describe(dst.data(), 3, 3, 3, 8, 0, 0, 3, 3);
    ASSERT_EQ(GetParam().fill(&s, &d), 1);
    // The step is 1 * 4096 / 2 = 2048, half a source pixel. In the middle row the centre blends 50
    // and 227 to 138, fractions being dropped. The last row is not blended across: its middle
    // column holds 200, the sample at 2048 / 4096 rounded down to 0, where a blend would give 227.
    const std::vector<std::vector<int>> expected = {{0, 50, 100}, {100, 138, 177}, {200, 200, 255}};
    EXPECT_EQ(Region(dst, 0, 0, 3, 3), expected);
}

TEST_P(PlaneScalerExamples, FillsTheWholeStrideOfRegionRowsOnly) {
    std::mt19937 rng(1);
    PlaneBuffer src(6, 8, 8);
    src.Randomize(rng);
    PlaneBuffer dst(7, 12, 12);
    dst.Fill(99);
    const ImagePlane s = Describe(src.data(), 8, 6, 8, 8, 1, 1, 5, 4);
    // The plane is 10 wide but its stride is 12, so columns 10 and 11 lie outside the image and
    // are still expected to be filled.
    const ImagePlane d = Describe(dst.data(), 10, 7, 12, 8, 3, 2, 6, 4);
    ASSERT_EQ(GetParam().fill(&s, &d), 1);
    for (int32_t y = 0; y < 7; ++y) {
        for (int32_t x = 0; x < 12; ++x) {
            // Three zones are told apart: rows outside 2..5 keep 99, columns 0..2 and 9..11 of the
            // region rows become 16, and the region itself is checked only at two corners.
            const bool regionRow = y >= 2 && y < 6;
            const bool regionColumn = x >= 3 && x < 9;
            if (!regionRow) {
                EXPECT_EQ(dst.at(x, y), 99) << x << "," << y;
            } else if (!regionColumn) {
                EXPECT_EQ(dst.at(x, y), 16) << x << "," << y;
            }
        }
    }
    // Corners coincide.
    EXPECT_EQ(dst.at(3, 2), src.at(1, 1));
    // Steps alone would not get here: 4 * 4096 / 5 = 3276, and five steps make 16380, just short
    // of source column 4 at 16384. The check therefore needs the bottom-right pixel to come from
    // the source corner itself.
    EXPECT_EQ(dst.at(8, 5), src.at(5, 4));
}

TEST_P(PlaneScalerExamples, RegionSpanningTheStrideWritesNoBorder) {
    std::mt19937 rng(2);
    PlaneBuffer src(5, 5, 5);
    src.Randomize(rng);
    PlaneBuffer dst(4, 9, 9);
    dst.Fill(99);
    const ImagePlane s = Describe(src.data(), 5, 5, 5, 8, 0, 0, 5, 5);
    // Region width and stride are both 9, so no column is left over for a border; one written
    // anyway would land on the first or last samples checked below.
    const ImagePlane d = Describe(dst.data(), 9, 4, 9, 8, 0, 0, 9, 4);
    ASSERT_EQ(GetParam().fill(&s, &d), 1);
    EXPECT_EQ(dst.at(0, 0), src.at(0, 0));
    // The step 4 * 4096 / 8 = 2048 is exact, so column 8 falls on source column 4 with no fraction
    // and must equal it.
    EXPECT_EQ(dst.at(8, 0), src.at(4, 0));
    EXPECT_EQ(dst.at(8, 3), src.at(4, 4));
}

struct CopyCase {
    const char* name;
    // Width and height serve both regions, which makes the step exactly 4096 and leaves no
    // fraction to blend.
    int32_t srcLeft, srcTop, width, height, dstLeft, dstTop;
};

TEST_P(PlaneScalerExamples, EqualExtentsCopyTheRegion) {
    const CopyCase cases[] = {
        {"origin", 0, 0, 7, 5, 0, 0},
        {"offsets", 3, 2, 9, 6, 1, 4},
        {"two by two", 1, 1, 2, 2, 5, 0},
    };
    std::mt19937 rng(3);
    for (const CopyCase& c : cases) {
        // Spare rows and columns after the source region hold random bytes, so a copy that takes
        // its samples from the wrong place is likely to show. For "offsets" the source is 14x9 and
        // the destination 13x10.
        PlaneBuffer src(c.srcTop + c.height + 1, c.srcLeft + c.width + 2, c.srcLeft + c.width + 2);
        src.Randomize(rng);
        PlaneBuffer dst(c.dstTop + c.height, c.dstLeft + c.width + 3, c.dstLeft + c.width + 3);
        dst.Fill(0);
        const ImagePlane s = Describe(src.data(), src.stride(), src.rows(), src.stride(), 8,
                                      c.srcLeft, c.srcTop, c.width, c.height);
        const ImagePlane d = Describe(dst.data(), dst.stride(), dst.rows(), dst.stride(), 8,
                                      c.dstLeft, c.dstTop, c.width, c.height);
        ASSERT_EQ(GetParam().fill(&s, &d), 1) << c.name;
        EXPECT_EQ(Region(dst, c.dstLeft, c.dstTop, c.width, c.height),
                  Region(src, c.srcLeft, c.srcTop, c.width, c.height))
            << c.name;
    }
}

TEST_P(PlaneScalerExamples, ConstantSourceStaysConstant) {
    for (int v : {0, 1, 16, 128, 254, 255}) {
        // Source width and height, then destination width and height: the first set enlarges, the
        // second reduces, and the third widens while it reduces the height.
        for (auto [sw, sh, dw, dh] :
             {std::array{7, 5, 23, 17}, std::array{40, 30, 9, 7}, std::array{3, 9, 8, 2}}) {
            PlaneBuffer src(sh, sw, sw);
            src.Fill(static_cast<uint8_t>(v));
            PlaneBuffer dst(dh, dw, dw);
            dst.Fill(0);
            const ImagePlane s = Describe(src.data(), sw, sh, sw, 8, 0, 0, sw, sh);
            const ImagePlane d = Describe(dst.data(), dw, dh, dw, 8, 0, 0, dw, dh);
            ASSERT_EQ(GetParam().fill(&s, &d), 1);
            for (const auto& row : Region(dst, 0, 0, dw, dh)) {
                for (int value : row) {
                    // Blending equal samples must lose nothing to rounding. Weights adding up to
                    // 4095 instead of 4096 would already turn 255 into 254.
                    ASSERT_EQ(value, v);
                }
            }
        }
    }
}

TEST_P(PlaneScalerExamples, OnePixelWideSourceFillsEveryColumn) {
    // The columns beside the one-pixel region are 0, so any weight given to a neighbour outside
    // the region would lower the result.
    PlaneBuffer src = PlaneFrom({{0, 10, 0}, {0, 20, 0}, {0, 40, 0}}, 3);
    PlaneBuffer dst(5, 6, 6);
    dst.Fill(0);
    const ImagePlane s = Describe(src.data(), 3, 3, 3, 8, 1, 0, 1, 3);
    const ImagePlane d = Describe(dst.data(), 6, 5, 6, 8, 0, 0, 6, 5);
    ASSERT_EQ(GetParam().fill(&s, &d), 1);
    // stepY = 2 * 4096 / 4 = 2048: rows 10, 15, 20, 30 and the last row 40.
    const int expected[] = {10, 15, 20, 30, 40};
    for (int32_t y = 0; y < 5; ++y) {
        for (int32_t x = 0; x < 6; ++x) {
            EXPECT_EQ(dst.at(x, y), expected[y]) << x << "," << y;
        }
    }
}

TEST_P(PlaneScalerExamples, ChromaFourByFourIntoFiveByFive) {
    PlaneBuffer src = PlaneFrom({{100, 201}, {50, 50}}, 2);
    PlaneBuffer dst(3, 3, 3);
    dst.Fill(1);
    // Sizes and regions are given at full resolution while the stride is that of the 2x2 chroma
    // buffer.
    const ImagePlane s = Describe(src.data(), 4, 4, 2, 8, 0, 0, 4, 4);
    const ImagePlane d = Describe(dst.data(), 5, 5, 3, 8, 0, 0, 5, 5);
    ASSERT_EQ(GetParam().chroma(&s, &d), 1);
    // The step is 3 * 4096 / 4 = 3072, so chroma column 1, at full-resolution column 2, has
    // position 6144, or 1.5. The whole part 1 halves to chroma sample 0 while the fraction 0.5 is
    // used as it is, which gives 150; a true chroma position of 0.75 would give 175. Rows work the
    // same way, hence 75, 100 and 125 in the middle.
    const std::vector<std::vector<int>> expected = {{100, 150, 201}, {75, 100, 125}, {50, 50, 50}};
    EXPECT_EQ(Region(dst, 0, 0, 3, 3), expected);
}

TEST_P(PlaneScalerExamples, ChromaOfHeightTwoWritesOneRowByTheLastRowRule) {
    PlaneBuffer src = PlaneFrom({{10, 20, 30}, {40, 50, 60}, {70, 80, 90}}, 3);
    PlaneBuffer dst(2, 4, 4);
    dst.Fill(1);
    // Full-resolution 6 x 6 source into 6 x 2: one chroma row, from the
    // source's last chroma row, q = 5 / 2 = 2.
    const ImagePlane s = Describe(src.data(), 6, 6, 3, 8, 0, 0, 6, 6);
    // The plane is 8 wide and the region 6, so chroma column 3 lies beside the region. It must
    // keep its 1, because the chroma scaler writes no border, unlike the fill.
    const ImagePlane d = Describe(dst.data(), 8, 4, 4, 8, 0, 0, 6, 2);
    ASSERT_EQ(GetParam().chroma(&s, &d), 1);
    // stepX = 5 * 4096 / 5: chroma columns at full-resolution 0, 2 and the
    // bottom-right pixel 5.
    EXPECT_EQ(Region(dst, 0, 0, 4, 2),
              (std::vector<std::vector<int>>{{70, 80, 90, 1}, {1, 1, 1, 1}}));
}

TEST_P(PlaneScalerExamples, ChromaColumnPastAnOddRegionKeepsItsValue) {
    PlaneBuffer src = PlaneFrom({{10, 20}, {30, 40}}, 2);
    PlaneBuffer dst(4, 4, 4);
    dst.Fill(1);
    // Region columns 1..4 (odd left, even width): chroma columns 0 and 1
    // are written, column 2 (which holds full-resolution column 4) is not;
    // likewise rows.
    const ImagePlane s = Describe(src.data(), 4, 4, 2, 8, 0, 0, 4, 4);
    const ImagePlane d = Describe(dst.data(), 8, 8, 4, 8, 1, 1, 4, 4);
    ASSERT_EQ(GetParam().chroma(&s, &d), 1);
    for (int32_t y = 0; y < 4; ++y) {
        for (int32_t x = 0; x < 4; ++x) {
            // The written cells start at 1 / 2 = 0 and number (4 + 1) / 2 = 2 each way, whatever
            // column the region ends in. Only the cells that must stay untouched are checked here.
            if (x >= 2 || y >= 2) {
                EXPECT_EQ(dst.at(x, y), 1) << x << "," << y;
            }
        }
    }
}

TEST_P(PlaneScalerExamples, RefusalsWriteNothing) {
    PlaneBuffer src(4, 4, 4);
    src.Fill(50);
    PlaneBuffer dst(4, 4, 4);
    dst.Fill(7);
    // A valid description on the source buffer. It stands in for whichever side a case does not
    // spoil, so that a refusal can only come from the other side.
    const ImagePlane good = Describe(src.data(), 4, 4, 4, 8, 0, 0, 4, 4);
    struct Refusal {
        const char* name;
        ImagePlane source, destination;
    };
    const Refusal refusals[] = {
        {"null source data", Describe(nullptr, 4, 4, 4, 8, 0, 0, 4, 4),
         Describe(dst.data(), 4, 4, 4, 8, 0, 0, 4, 4)},
        {"null destination data", good, Describe(nullptr, 4, 4, 4, 8, 0, 0, 4, 4)},
        {"one pixel wide", good, Describe(dst.data(), 4, 4, 4, 8, 0, 0, 1, 4)},
        {"one row high", good, Describe(dst.data(), 4, 4, 4, 8, 0, 0, 4, 1)},
        {"empty", good, Describe(dst.data(), 4, 4, 4, 8, 0, 0, 0, 0)},
        {"empty source region", Describe(src.data(), 4, 4, 4, 8, 0, 0, 0, 4),
         Describe(dst.data(), 4, 4, 4, 8, 0, 0, 4, 4)},
    };
    for (const Refusal& r : refusals) {
        // The fill and the chroma scaler must refuse the same inputs, and the destination is
        // checked after both have run.
        EXPECT_EQ(GetParam().fill(&r.source, &r.destination), 0) << r.name;
        EXPECT_EQ(GetParam().chroma(&r.source, &r.destination), 0) << r.name;
        for (int32_t y = 0; y < 4; ++y) {
            for (int32_t x = 0; x < 4; ++x) {
                // The buffer is not refilled between cases, so the test stops at the first changed
                // byte; later cases would only report it again.
                ASSERT_EQ(dst.at(x, y), 7) << r.name;
            }
        }
    }
    EXPECT_EQ(GetParam().fill(nullptr, &good), 0);
    EXPECT_EQ(GetParam().chroma(&good, nullptr), 0);
}

// ScaleFrame420 against separate plane calls.
using FrameOp = decltype(&ScaleFrame420);

// The plane functions come from the same implementation as the frame function, so a frame is
// compared with its own plane calls and not across implementations.
struct FrameImplementation {
    const char* name;
    FrameOp frame;
    PlaneOp fill;
    PlaneOp chroma;
};

// Holds the planes for one frame test. GoogleTest makes a new fixture for each test, so no test
// sees bytes written by another.
class ScaleFrame420Test : public ::testing::TestWithParam<FrameImplementation> {
protected:
    static constexpr int32_t kW = 11, kH = 9, kDW = 14, kDH = 10;
    // One generator runs on through the three source planes, so U and V get different bytes and a
    // mix-up between them can be noticed. The fill value 3 must match the one in Expected and in
    // the test for too small destinations.
    void SetUp() override {
        std::mt19937 rng(4);
        for (auto* p : {&srcY, &srcU, &srcV}) {
            p->Randomize(rng);
        }
        for (auto* p : {&dstY, &dstU, &dstV}) {
            p->Fill(3);
        }
    }
    // The three strides differ, so one passed for the wrong plane would change the result. The
    // chroma size is 6x5 for the 11x9 source, leaving one spare column in U and none in V.
    PlaneBuffer srcY{kH, 12, 12}, srcU{(kH + 1) / 2, 7, 7}, srcV{(kH + 1) / 2, 6, 6};
    // The region sits at the odd offset (1,1) of a 16x12 plane, which makes the chroma planes 8x6;
    // U has one more byte per row than it needs.
    PlaneBuffer dstY{kDH + 2, 16, 16}, dstU{(kDH + 3) / 2, 9, 9}, dstV{(kDH + 3) / 2, 8, 8};
    // Data and stride stay null and 0 because the frame function takes them as separate arguments.
    // It must therefore not refuse a frame over these two fields.
    ImagePlane source = Describe(nullptr, kW, kH, 0, 8, 0, 0, kW, kH);
    ImagePlane destination = Describe(nullptr, 16, kDH + 2, 0, 8, 1, 1, kDW, kDH);

    // The destination description is a parameter so that a test can change the region, and the
    // plane pointers are parameters so that one can be null.
    int32_t Run(uint8_t* y, uint8_t* u, uint8_t* v, const ImagePlane& d) {
        return GetParam().frame(&source, srcY.data(), srcU.data(), srcV.data(), srcY.stride(),
                                srcU.stride(), srcV.stride(), &d, y, u, v, dstY.stride(),
                                dstU.stride(), dstV.stride());
    }
    // Scales one plane on its own into a fresh buffer, with the shared geometry. The dst argument
    // lends only its row count and stride; its bytes are not read.
    PlaneBuffer Expected(PlaneOp op, const PlaneBuffer& src, const PlaneBuffer& dst) {
        PlaneBuffer out(dst.rows(), dst.stride(), dst.stride());
        out.Fill(3);
        ImagePlane s = source;
        // ImagePlane has a single non-const data pointer for sources and destinations alike, hence
        // the cast.
        s.data = const_cast<uint8_t*>(src.data());
        s.stride = src.stride();
        ImagePlane d = destination;
        d.data = out.data();
        d.stride = out.stride();
        // A fatal assertion cannot be used in a function that returns a value.
        EXPECT_EQ(op(&s, &d), 1);
        return out;
    }
};

const FrameImplementation kFrameImplementations[] = {
    {"library", ScaleFrame420, ScalePlaneFill, ScaleChromaHalf},
    {"reference", reference::ScaleFrame420, reference::ScalePlaneFill, reference::ScaleChromaHalf},
};

// Runs the fixture's tests for both implementations, again with their names as suffixes.
INSTANTIATE_TEST_SUITE_P(Both, ScaleFrame420Test, ::testing::ValuesIn(kFrameImplementations),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(ScaleFrame420Test, ScalesEachPlaneWithTheSharedGeometry) {
    ASSERT_EQ(Run(dstY.data(), dstU.data(), dstV.data(), destination), 1);
    EXPECT_TRUE(dstY.SameAs(Expected(GetParam().fill, srcY, dstY)));
    EXPECT_TRUE(dstU.SameAs(Expected(GetParam().chroma, srcU, dstU)));
    EXPECT_TRUE(dstV.SameAs(Expected(GetParam().chroma, srcV, dstV)));
}

TEST_P(ScaleFrame420Test, ANullPlaneIsSkippedAndTheOthersAreDone) {
    ASSERT_EQ(Run(dstY.data(), nullptr, dstV.data(), destination), 1);
    EXPECT_TRUE(dstY.SameAs(Expected(GetParam().fill, srcY, dstY)));
    EXPECT_TRUE(dstV.SameAs(Expected(GetParam().chroma, srcV, dstV)));
    // The first call left out a destination pointer and this one leaves out a source pointer;
    // either must skip only that plane and still return 1. The literal strides have to match those
    // of the fixture's buffers.
    ASSERT_EQ(GetParam().frame(&source, nullptr, srcU.data(), srcV.data(), 12, 7, 6, &destination,
                               dstY.data(), dstU.data(), dstV.data(), 16, 9, 8),
              1);
    EXPECT_TRUE(dstU.SameAs(Expected(GetParam().chroma, srcU, dstU)));
}

TEST_P(ScaleFrame420Test, PlaneTwoGoesBeforePlaneOne) {
    // With both chroma destinations on one buffer, the later write wins:
    // plane 1's.
    PlaneBuffer shared(dstU.rows(), dstU.stride(), dstU.stride());
    shared.Fill(3);
    // Both chroma strides are 9 here, although V's own buffer has 8, so that the two planes write
    // exactly the same cells and the second hides the first.
    ASSERT_EQ(GetParam().frame(&source, srcY.data(), srcU.data(), srcV.data(), 12, 7, 6,
                               &destination, dstY.data(), shared.data(), shared.data(), 16, 9, 9),
              1);
    EXPECT_TRUE(shared.SameAs(Expected(GetParam().chroma, srcU, dstU)));
    // Shows that the V plane would have given a different picture; without this the check above
    // would prove nothing about the order.
    EXPECT_FALSE(shared.SameAs(Expected(GetParam().chroma, srcV, dstU)));
}

TEST_P(ScaleFrame420Test, TooSmallDestinationWritesNoPlane) {
    // One pixel wide, one row high, and empty: each must be refused for the whole frame, before
    // the first plane is written.
    for (auto [w, h] : {std::pair{1, kDH}, std::pair{kDW, 1}, std::pair{0, 0}}) {
        ImagePlane d = destination;
        d.regionWidth = w;
        d.regionHeight = h;
        EXPECT_EQ(Run(dstY.data(), dstU.data(), dstV.data(), d), 0);
    }
    // Checked once after all three calls, over whole buffers, since a write by any of them would
    // still be visible.
    for (const PlaneBuffer* p : {&dstY, &dstU, &dstV}) {
        for (size_t i = 0; i < p->size(); ++i) {
            ASSERT_EQ(p->data()[i], 3);
        }
    }
}

}  // namespace
