// Worked examples, refusals and mode tables of the scaler family.
#include "imaging/scaler_family.h"

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <vector>

#include "imaging/plane_scaler.h"
#include "plane_buffer.h"

namespace {

using rt::PlaneBuffer;

using Pixel = std::array<int, 4>;

// A bottom-up image of four-byte pixels, addressed by image row.
class PixelImage {
public:
    // Rows are packed without padding, so the stride is width * 4, and the image starts out all
    // zero.
    PixelImage(int32_t width, int32_t height)
        : width_(width), height_(height), buffer_(height, width * 4, width * 4) {
        buffer_.Fill(0);
    }
    // Points at the first of the pixel's four bytes. The row is flipped here, so in an image 5
    // rows high, y = 0 is physical row 4; Set and Get go through this and inherit the flip.
    uint8_t* At(int32_t x, int32_t y) { return &buffer_.at(x * 4, height_ - 1 - y); }
    void Set(int32_t x, int32_t y, Pixel p) {
        for (int c = 0; c < 4; ++c) {
            At(x, y)[c] = static_cast<uint8_t>(p[c]);
        }
    }
    void FillWith(Pixel p) {
        for (int32_t y = 0; y < height_; ++y) {
            for (int32_t x = 0; x < width_; ++x) {
                Set(x, y, p);
            }
        }
    }
    Pixel Get(int32_t x, int32_t y) {
        const uint8_t* p = At(x, y);
        return {p[0], p[1], p[2], p[3]};
    }
    ImagePlane Whole() { return Region(0, 0, width_, height_); }
    // The rectangle is in image rows, the same numbering At uses. The result points into buffer_,
    // so the image must outlive it.
    ImagePlane Region(int32_t left, int32_t top, int32_t w, int32_t h) {
        return {buffer_.data(), width_, height_, width_ * 4, 32, left, top, w, h};
    }
    // Gives access by physical row, without the flip that At applies, for tests that check the row
    // order itself.
    PlaneBuffer& buffer() { return buffer_; }

private:
    int32_t width_, height_;
    PlaneBuffer buffer_;
};

// A bottom-up 8-bit mask.
class Mask {
public:
    Mask(int32_t width, int32_t height)
        : width_(width), height_(height), buffer_(height, width, width) {
        buffer_.Fill(0);
    }
    void Fill(uint8_t v) { buffer_.Fill(v); }
    uint8_t& At(int32_t x, int32_t y) { return buffer_.at(x, height_ - 1 - y); }
    // bits changes the description only; the buffer keeps one byte per column. A test can so claim
    // a wider pixel and see which byte is read.
    ImagePlane Whole(int32_t bits = 8) {
        return {buffer_.data(), width_, height_, width_, bits, 0, 0, width_, height_};
    }

private:
    int32_t width_, height_;
    PlaneBuffer buffer_;
};

struct BlendCase {
    const char* name;
    Pixel source;
    Pixel destination;
    Pixel expected;
};

TEST(BlendPixelsBilinearBottomUp, CompositesWithTheSourceAlpha) {
    // Colours follow (source * alpha + destination * (255 - alpha)) / 255, truncated. For alpha
    // 128 that is (25600 + 12700) / 255 = 150. In the last case the second channel is (1778 + 744)
    // / 255 = 9.89, giving 9, so rounding to nearest would fail. The resulting alpha is the source
    // alpha plus the remaining share of the old one: 128 + 100 * 127 / 255 = 177.
    const BlendCase cases[] = {
        {"alpha 0 leaves the destination",
         {10, 20, 30, 0},
         {100, 110, 120, 130},
         {100, 110, 120, 130}},
        {"alpha 255 replaces the colour",
         {10, 20, 30, 255},
         {100, 110, 120, 130},
         {10, 20, 30, 255}},
        {"alpha 128 halves", {200, 200, 200, 128}, {100, 100, 100, 100}, {150, 150, 150, 177}},
        {"truncating division", {1, 254, 0, 7}, {255, 3, 9, 0}, {248, 9, 8, 7}},
    };
    for (const BlendCase& c : cases) {
        // A constant source makes every bilinear value the source's own.
        PixelImage src(3, 3);
        src.FillWith(c.source);
        // A size different from the source makes the member really scale, and the constant source
        // still gives one known answer.
        PixelImage dst(4, 5);
        dst.FillWith(c.destination);
        const ImagePlane s = src.Whole();
        const ImagePlane d = dst.Whole();
        ASSERT_EQ(BlendPixelsBilinearBottomUp(&s, &d), 1) << c.name;
        for (int32_t y = 0; y < 5; ++y) {
            for (int32_t x = 0; x < 4; ++x) {
                ASSERT_EQ(dst.Get(x, y), c.expected) << c.name << " at " << x << "," << y;
            }
        }
        // The entry point runs over the already blended image, so only its return value is
        // checked.
        ASSERT_EQ(BlendPixels(&s, &d), 1);
    }
}

// Mask and destination have the same size, so each mask value meets one known pixel. Mask value 1
// is the smallest that keeps the colour, and 0 clears colour and alpha together. Four different
// values also expose a swapped row or column.
TEST(SetAlphaFromMask, ZeroClearsThePixelOtherValuesSetAlphaOnly) {
    Mask mask(2, 2);
    mask.At(0, 0) = 0;
    mask.At(1, 0) = 90;
    mask.At(0, 1) = 255;
    mask.At(1, 1) = 1;
    PixelImage dst(2, 2);
    dst.FillWith({11, 22, 33, 44});
    const ImagePlane s = mask.Whole();
    const ImagePlane d = dst.Whole();
    ASSERT_EQ(SetAlphaFromMask(&s, &d), 1);
    EXPECT_EQ(dst.Get(0, 0), (Pixel{0, 0, 0, 0}));
    EXPECT_EQ(dst.Get(1, 0), (Pixel{11, 22, 33, 90}));
    EXPECT_EQ(dst.Get(0, 1), (Pixel{11, 22, 33, 255}));
    EXPECT_EQ(dst.Get(1, 1), (Pixel{11, 22, 33, 1}));
}

TEST(MultiplyAlphaByMask, ScalesAlphaByTheMask) {
    struct Case {
        int mask;
        Pixel expected;
    };
    // The new alpha is 200 * mask / 255, truncated: mask 128 gives 100.39, hence 100. Mask 1 gives
    // alpha 0 yet keeps the colour, so clearing the pixel depends on the mask being 0 and not on
    // the resulting alpha.
    const Case cases[] = {
        {128, {5, 6, 7, 100}}, {255, {5, 6, 7, 200}}, {0, {0, 0, 0, 0}}, {1, {5, 6, 7, 0}}};
    for (const Case& c : cases) {
        Mask mask(3, 3);
        mask.Fill(static_cast<uint8_t>(c.mask));
        PixelImage dst(5, 4);
        dst.FillWith({5, 6, 7, 200});
        const ImagePlane s = mask.Whole();
        const ImagePlane d = dst.Whole();
        ASSERT_EQ(MultiplyAlpha(&s, &d), 1);
        for (int32_t y = 0; y < 4; ++y) {
            for (int32_t x = 0; x < 5; ++x) {
                ASSERT_EQ(dst.Get(x, y), c.expected) << c.mask;
            }
        }
    }
}

TEST(MultiplyAlphaByMask, ReadsTheMaskByteAtTheOffsetOfItsBitsPerPixel) {
    // 32 bits per pixel: the byte of column x is x + 3 of the row.
    Mask mask(8, 2);
    // Bytes 0 to 2 are 0, so reading byte x for column x would clear the pixels. The two columns
    // used read bytes 3 and 4 instead, which hold 255 and leave alpha 200 as it was.
    for (int32_t x = 0; x < 8; ++x) {
        mask.At(x, 0) = mask.At(x, 1) = static_cast<uint8_t>(x < 3 ? 0 : 255);
    }
    PixelImage dst(2, 2);
    dst.FillWith({1, 2, 3, 200});
    ImagePlane s = mask.Whole(32);
    // Narrowing the region keeps the offset read inside the row: column 1 reads byte 4, while
    // column 7 of the full width would read byte 10 of an 8-byte row.
    s.regionWidth = 2;
    const ImagePlane d = dst.Whole();
    ASSERT_EQ(MultiplyAlphaByMask(&s, &d), 1);
    EXPECT_EQ(dst.Get(0, 0), (Pixel{1, 2, 3, 200}));
    EXPECT_EQ(dst.Get(1, 1), (Pixel{1, 2, 3, 200}));
    // Fewer than 8 bits would put the byte before the row: refused.
    s.bitsPerPixel = 4;
    // The new alpha, 9, differs from the 200 left by the first call, so the check below shows that
    // the refused call left this fill alone.
    dst.FillWith({1, 2, 3, 9});
    EXPECT_EQ(MultiplyAlphaByMask(&s, &d), 0);
    EXPECT_EQ(dst.Get(0, 0), (Pixel{1, 2, 3, 9}));
}

TEST(BottomUpMembers, ImageRowZeroIsThePlanesLastPhysicalRow) {
    PixelImage src(2, 2);
    src.Set(0, 0, {1, 1, 1, 1});
    src.Set(1, 0, {2, 2, 2, 2});
    src.Set(0, 1, {3, 3, 3, 3});
    src.Set(1, 1, {4, 4, 4, 4});
    PixelImage dst(2, 4);
    dst.FillWith({9, 9, 9, 9});
    const ImagePlane s = src.Whole();
    // The region equals the source in size, so pixels are copied one to one and only their
    // placement is tested. The 9s mark the rows outside it.
    const ImagePlane d = dst.Region(0, 0, 2, 2);
    ASSERT_EQ(ScalePixelsNearestBottomUp(&s, &d), 1);
    // Image rows 0 and 1 of a 4-row plane are its physical rows 3 and 2.
    PlaneBuffer& raw = dst.buffer();
    // Raw coordinates are a byte column and a physical row, so column 4 is the first byte of pixel
    // 1.
    EXPECT_EQ(raw.at(0, 3), 1);
    EXPECT_EQ(raw.at(4, 3), 2);
    EXPECT_EQ(raw.at(0, 2), 3);
    EXPECT_EQ(raw.at(4, 2), 4);
    EXPECT_EQ(raw.at(0, 0), 9);
    EXPECT_EQ(raw.at(0, 1), 9);
}

TEST(ScalePixelsBilinearBottomUp, BlendsColourAndTakesAlphaFromTheSamplePixel) {
    PixelImage src(2, 2);
    src.Set(0, 0, {0, 100, 200, 10});
    src.Set(1, 0, {100, 0, 255, 20});
    src.Set(0, 1, {200, 50, 0, 30});
    src.Set(1, 1, {255, 250, 100, 40});
    PixelImage dst(3, 3);
    const ImagePlane s = src.Whole();
    const ImagePlane d = dst.Whole();
    ASSERT_EQ(ScalePixels(&s, &d, 0), 1);
    // Steps 2048: interior (1, 1) blends all four; its alpha is (0, 0)'s.
    EXPECT_EQ(dst.Get(0, 0), (Pixel{0, 100, 200, 10}));
    // Column 1 lies halfway between two source pixels, and the blend truncates: (200 + 255) / 2 =
    // 227.5 becomes 227.
    EXPECT_EQ(dst.Get(1, 0), (Pixel{50, 50, 227, 10}));
    EXPECT_EQ(dst.Get(2, 0), (Pixel{100, 0, 255, 20}));
    // First channel: (0 + 100 + 200 + 255) / 4 = 138.75, stored as 138.
    EXPECT_EQ(dst.Get(1, 1), (Pixel{138, 100, 138, 10}));
    // The last column is not blended, even between two source rows. It repeats source pixel (1,
    // 0), where a vertical blend would have given 177 in the first channel.
    EXPECT_EQ(dst.Get(2, 1), (Pixel{100, 0, 255, 20}));
    // The last row is likewise taken unblended, from source pixel (0, 1); a horizontal blend would
    // have given 227 in the first channel.
    EXPECT_EQ(dst.Get(1, 2), (Pixel{200, 50, 0, 30}));
    EXPECT_EQ(dst.Get(2, 2), (Pixel{255, 250, 100, 40}));
}

// Rows are listed in physical order, top first, and packed without padding. The first row sets the
// width, so there must be at least one row and none may be longer than the first.
PlaneBuffer PlaneFrom(const std::vector<std::vector<int>>& rows) {
    const int32_t w = static_cast<int32_t>(rows[0].size());
    PlaneBuffer p(static_cast<int32_t>(rows.size()), w, w);
    for (size_t y = 0; y < rows.size(); ++y) {
        for (size_t x = 0; x < rows[y].size(); ++x) {
            p.at(static_cast<int32_t>(x), static_cast<int32_t>(y)) =
                static_cast<uint8_t>(rows[y][x]);
        }
    }
    return p;
}

// Takes the width separately from the plane's stride, so a caller can leave row padding out of the
// comparison.
std::vector<std::vector<int>> Rows(const PlaneBuffer& p, int32_t width) {
    std::vector<std::vector<int>> rows;
    for (int32_t y = 0; y < p.rows(); ++y) {
        std::vector<int> row;
        for (int32_t x = 0; x < width; ++x) {
            row.push_back(p.at(x, y));
        }
        rows.push_back(row);
    }
    return rows;
}

ImagePlane Whole(PlaneBuffer& p, int32_t width) {
    return {p.data(), width, p.rows(), p.stride(), 8, 0, 0, width, p.rows()};
}

TEST(ScalePlaneNearestCentred, TenColumnsIntoFourReadColumnsZeroThreeFiveNine) {
    PlaneBuffer src = PlaneFrom({{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}});
    PlaneBuffer dst(1, 4, 4);
    const ImagePlane s = Whole(src, 10);
    const ImagePlane d = Whole(dst, 4);
    ASSERT_EQ(ScalePlane(&s, &d, 1), 1);
    // Entries round i * 10 / 4 to the nearest column: 0, 2.5 up to 3, then 5. The final entry
    // would round 7.5 up to 8, but it takes the region's last column, 9.
    EXPECT_EQ(Rows(dst, 4), (std::vector<std::vector<int>>{{0, 3, 5, 9}}));
}

TEST(ScalePlaneNearestCentred, EnlargingNeverSamplesPastTheRegion) {
    // Two columns into ten: rounding i * 2 / 10 reaches column 2 at entry 8,
    // one past the region; the region's last column stands in.
    PlaneBuffer src = PlaneFrom({{10, 20}});
    PlaneBuffer dst(1, 10, 10);
    const ImagePlane s = Whole(src, 2);
    const ImagePlane d = Whole(dst, 10);
    ASSERT_EQ(ScalePlaneNearestCentred(&s, &d), 1);
    // Entries 0 to 2 round 0, 0.2 and 0.4 down to column 0, and entries 3 to 7 round 0.6 to 1.4 to
    // column 1.
    EXPECT_EQ(Rows(dst, 10),
              (std::vector<std::vector<int>>{{10, 10, 10, 20, 20, 20, 20, 20, 20, 20}}));
}

TEST(ScalePlaneNearestCentred, OneByOneTakesTheLastSample) {
    PlaneBuffer src = PlaneFrom({{1, 2, 3}, {4, 5, 6}});
    PlaneBuffer dst(1, 1, 1);
    const ImagePlane s = Whole(src, 3);
    // The description stays mutable because the second half of the test reuses it with a changed
    // width.
    ImagePlane d = Whole(dst, 1);
    // The only entry is both first and last in each direction, and the rule for the last one wins:
    // it reads the bottom right sample, 6, and not 1.
    ASSERT_EQ(ScalePlaneNearestCentred(&s, &d), 1);
    EXPECT_EQ(dst.at(0, 0), 6);
    // An extent of 1 is accepted by this member, so 0 is the first one refused.
    d.regionWidth = 0;
    EXPECT_EQ(ScalePlaneNearestCentred(&s, &d), 0);
}

TEST(ScalePlaneBox, AveragesFourSamplesOneStepApart) {
    PlaneBuffer src = PlaneFrom({{0, 40, 80, 120}, {200, 240, 4, 8}});
    PlaneBuffer dst(2, 3, 3);
    const ImagePlane s = Whole(src, 4);
    const ImagePlane d = Whole(dst, 3);
    // Positions advance in units of 1/4096 of a sample: (4 - 1) * 4096 / (3 - 1) = 6144, or 1.5
    // columns. The last row is not averaged; it takes the first column of each pair, giving 200,
    // 240 and 8, where averaging the first pair would give 220.
    ASSERT_EQ(ScalePlaneBox(&s, &d), 1);
    // stepX = 6144: columns (0, 1), (1, 3) and (3, past the region -> 3).
    EXPECT_EQ(Rows(dst, 3), (std::vector<std::vector<int>>{
                                {(0 + 40 + 200 + 240) / 4, (40 + 120 + 240 + 8) / 4, (120 + 8) / 2},
                                {200, 240, 8}}));
}

TEST(ScalePlaneBox, KeepsTheSecondColumnWhereItIsInsideTheRegion) {
    // Enlarging a 2-wide region: stepX = 4096 / 4999 = 0, so every column,
    // the last included, samples column 0 twice.
    PlaneBuffer src = PlaneFrom({{10, 250}, {30, 250}});
    // With a source two columns wide, the step becomes 0 once the destination has 4098 columns or
    // more, since 4096 is then divided by a larger number.
    PlaneBuffer dst(2, 5000, 5000);
    const ImagePlane s = Whole(src, 2);
    const ImagePlane d = Whole(dst, 5000);
    ASSERT_EQ(ScalePlaneBox(&s, &d), 1);
    // Both columns of the pair are column 0, so the mean is (10 + 10 + 30 + 30) / 4 = 20; any use
    // of column 1 would bring in 250.
    EXPECT_EQ(dst.at(0, 0), 20);
    EXPECT_EQ(dst.at(4999, 0), 20);
    // The bottom right corner does not follow the zero step: it holds the region's last sample,
    // 250, where column 0 would give 30.
    EXPECT_EQ(dst.at(4999, 1), 250);
}

TEST(ScalePlaneNearestFill, SamplesEveryRowAndFillsTheBorder) {
    PlaneBuffer src = PlaneFrom({{1, 2}, {3, 4}});
    PlaneBuffer dst(4, 5, 5);
    dst.Fill(0);
    const ImagePlane s = Whole(src, 2);
    // The region is 3x3 at column 1 of a 5x4 plane, leaving one border column on either side and
    // one row below.
    const ImagePlane d = {dst.data(), 5, 4, 5, 8, 1, 0, 3, 3};
    ASSERT_EQ(ScalePlaneWithFill(&s, &d, 1), 1);
    // Border bytes become 16 only in the rows the region covers; the fourth row keeps its 0s.
    // Inside, two samples spread over three places as first, first, second, in both directions.
    EXPECT_EQ(Rows(dst, 5),
              (std::vector<std::vector<int>>{
                  {16, 1, 1, 2, 16}, {16, 1, 1, 2, 16}, {16, 3, 3, 4, 16}, {0, 0, 0, 0, 0}}));
}

TEST(ScaleChromaHalfNearest, TakesTheNearestChromaSample) {
    PlaneBuffer src = PlaneFrom({{100, 201}, {50, 50}});
    PlaneBuffer dst(3, 3, 3);
    // The extents are those of the full-resolution planes, while data and stride belong to the
    // chroma planes. Halves round up, so 5x5 needs the 3x3 chroma buffer and 4x4 needs 2x2.
    const ImagePlane s = {src.data(), 4, 4, 2, 8, 0, 0, 4, 4};
    const ImagePlane d = {dst.data(), 5, 5, 3, 8, 0, 0, 5, 5};
    ASSERT_EQ(ScaleChromaHalfNearest(&s, &d), 1);
    EXPECT_EQ(Rows(dst, 3),
              (std::vector<std::vector<int>>{{100, 100, 201}, {100, 100, 201}, {50, 50, 50}}));
}

TEST(RotationFitRatio, OneForHalfTurnsElseTheExtentRatio) {
    // Null data and zero plane sizes suffice, as the result comes from the region's extents.
    const ImagePlane plane = {nullptr, 0, 0, 0, 0, 0, 0, 16, 9};
    for (int degrees : {0, 180, -180, 360, 540}) {
        EXPECT_EQ(RotationFitRatio(&plane, degrees), 1.0) << degrees;
    }
    for (int degrees : {90, 270, -90, 45, 1}) {
        // The ratio is the smaller extent over the larger, 9 / 16, whatever the angle, so even 1
        // degree gives the full reduction. It has an exact binary value, which allows an exact
        // comparison.
        EXPECT_EQ(RotationFitRatio(&plane, degrees), 0.5625) << degrees;
    }
    const ImagePlane tall = {nullptr, 0, 0, 0, 0, 0, 0, 9, 16};
    EXPECT_EQ(RotationFitRatio(&tall, 90), 0.5625);
}

// Every entry point and mode against the member the table names.
using Op = int32_t (*)(const ImagePlane*, const ImagePlane*);

struct ModeCase {
    const char* name;
    int32_t (*entry)(const ImagePlane*, const ImagePlane*, int32_t);
    int32_t mode;
    Op member;  // null: refused
};

// In all three entry points modes 0 and 2 reach the same member. Mode 3 reaches ScalePlaneFill
// from ScalePixels and ScalePlaneWithFill, but ScalePlane refuses it.
const ModeCase kModes[] = {
    {"ScalePixels", ScalePixels, 0, ScalePixelsBilinearBottomUp},
    {"ScalePixels", ScalePixels, 1, ScalePixelsNearestBottomUp},
    {"ScalePixels", ScalePixels, 2, ScalePixelsBilinearBottomUp},
    {"ScalePixels", ScalePixels, 3, ScalePlaneFill},
    {"ScalePixels", ScalePixels, 4, nullptr},
    {"ScalePixels", ScalePixels, -1, nullptr},
    {"ScalePlane", ScalePlane, 0, ScalePlaneBilinearBottomUp},
    {"ScalePlane", ScalePlane, 1, ScalePlaneNearestCentred},
    {"ScalePlane", ScalePlane, 2, ScalePlaneBilinearBottomUp},
    {"ScalePlane", ScalePlane, 3, nullptr},
    {"ScalePlane", ScalePlane, 7, nullptr},
    {"ScalePlaneWithFill", ScalePlaneWithFill, 0, ScalePlaneFill},
    {"ScalePlaneWithFill", ScalePlaneWithFill, 1, ScalePlaneNearestFill},
    {"ScalePlaneWithFill", ScalePlaneWithFill, 2, ScalePlaneFill},
    {"ScalePlaneWithFill", ScalePlaneWithFill, 3, ScalePlaneFill},
    {"ScalePlaneWithFill", ScalePlaneWithFill, 4, nullptr},
};

TEST(EntryPoints, ModesChooseTheirMembers) {
    std::mt19937 rng(8);
    for (const ModeCase& c : kModes) {
        // Descriptions usable by every member: four-byte pixels, 8 rows.
        PlaneBuffer src(9, 7 * 4, 7 * 4);
        src.Randomize(rng);
        // Both outputs start as copies of this plane, so bytes the members leave alone compare
        // equal too.
        PlaneBuffer initial(8, 11 * 4, 11 * 4);
        initial.Randomize(rng);
        PlaneBuffer viaEntry(8, 11 * 4, 11 * 4);
        viaEntry.CopyFrom(initial);
        PlaneBuffer viaMember(8, 11 * 4, 11 * 4);
        viaMember.CopyFrom(initial);
        const ImagePlane s = {src.data(), 7, 9, 7 * 4, 32, 1, 1, 5, 7};
        ImagePlane d = {viaEntry.data(), 11, 8, 11 * 4, 32, 2, 1, 8, 6};
        const int32_t result = c.entry(&s, &d, c.mode);
        if (c.member == nullptr) {
            EXPECT_EQ(result, 0) << c.name << " mode " << c.mode;
            EXPECT_TRUE(viaEntry.SameAs(initial)) << c.name << " mode " << c.mode;
            continue;
        }
        // Only the target buffer changes, so the direct call gets exactly the geometry the entry
        // point had.
        d.data = viaMember.data();
        EXPECT_EQ(result, c.member(&s, &d)) << c.name << " mode " << c.mode;
        EXPECT_TRUE(viaEntry.SameAs(viaMember)) << c.name << " mode " << c.mode;
        // Without this, an entry point and a member that both wrote nothing would count as a
        // match.
        EXPECT_FALSE(viaEntry.SameAs(initial)) << c.name << " mode " << c.mode;
    }
}

TEST(EntryPoints, ScaleChromaRunsScaleChromaHalf) {
    std::mt19937 rng(9);
    PlaneBuffer src(4, 5, 5);
    src.Randomize(rng);
    PlaneBuffer a(5, 6, 6);
    a.Fill(1);
    PlaneBuffer b(5, 6, 6);
    b.Fill(1);
    // Odd extents exercise the rounding: a 9x7 plane has 5x4 chroma samples and an 11x9 plane has
    // 6x5.
    const ImagePlane s = {src.data(), 9, 7, 5, 8, 1, 0, 8, 7};
    ImagePlane d = {a.data(), 11, 9, 6, 8, 0, 1, 11, 8};
    ASSERT_EQ(ScaleChroma(&s, &d), 1);
    d.data = b.data();
    ASSERT_EQ(ScaleChromaHalf(&s, &d), 1);
    EXPECT_TRUE(a.SameAs(b));
}

TEST(Refusals, NullDataOrTooSmallDestinationsWriteNothing) {
    const Op members[] = {ScalePixelsNearestBottomUp,
                          ScalePixelsBilinearBottomUp,
                          ScalePlaneBilinearBottomUp,
                          BlendPixelsBilinearBottomUp,
                          SetAlphaFromMask,
                          MultiplyAlphaByMask,
                          ScalePlaneNearestFill,
                          ScaleChromaHalfNearest,
                          ScalePlaneBox,
                          ScalePlaneNearestCentred};
    PlaneBuffer src(6, 24, 24);
    src.Fill(100);
    PlaneBuffer dst(6, 24, 24);
    dst.Fill(5);
    const ImagePlane s = {src.data(), 6, 6, 24, 32, 0, 0, 6, 6};
    for (Op op : members) {
        // This member accepts extents of 1, so its refusals are tried with 0 where the others are
        // tried with 1.
        const bool centred = op == ScalePlaneNearestCentred;
        const ImagePlane refused[] = {
            {dst.data(), 6, 6, 24, 32, 0, 0, 0, 3},
            {nullptr, 6, 6, 24, 32, 0, 0, 4, 4},
            {dst.data(), 6, 6, 24, 32, 0, 0, centred ? 0 : 1, 4},
            {dst.data(), 6, 6, 24, 32, 0, 0, 4, centred ? 0 : 1},
        };
        for (const ImagePlane& d : refused) {
            EXPECT_EQ(op(&s, &d), 0);
        }
        const ImagePlane noSource = {nullptr, 6, 6, 24, 32, 0, 0, 6, 6};
        const ImagePlane good = {dst.data(), 6, 6, 24, 32, 0, 0, 4, 4};
        EXPECT_EQ(op(&noSource, &good), 0);
        EXPECT_EQ(op(nullptr, &good), 0);
        // Checked after each member, before the next one runs, so a write is caught in the pass
        // that made it.
        for (size_t i = 0; i < dst.size(); ++i) {
            ASSERT_EQ(dst.data()[i], 5);
        }
    }
}

class ScaleFrameFourPlanesTest : public ::testing::Test {
protected:
    // The generator is seeded anew on each call, so calling this again restores the same sources
    // and resets the destinations to 3.
    void SetUp() override {
        std::mt19937 rng(10);
        for (auto& p : src) {
            p.Randomize(rng);
        }
        for (auto& p : dst) {
            p.Fill(3);
        }
    }
    // The last two destinations are parameters so that a test can point both at one buffer.
    // Strides are passed as separate arguments, which is why the shared geometry can carry null
    // data and stride 0.
    int32_t Run(const ImagePlane& d, int32_t mode, uint8_t* d2, uint8_t* d3) {
        return ScaleFrameFourPlanes(&geometry, src[0].data(), src[1].data(), src[2].data(),
                                    src[3].data(), 9, 9, 9, 9, &d, dst[0].data(), dst[1].data(), d2,
                                    d3, 12, 12, 12, 12, mode);
    }
    // Builds the expected plane by scaling that one source through ScalePlaneWithFill into a fresh
    // buffer of 3s, the same starting value SetUp gives the real destinations.
    PlaneBuffer Expected(int plane, int32_t mode) {
        PlaneBuffer out(7, 12, 12);
        out.Fill(3);
        ImagePlane s = geometry;
        s.data = src[plane].data();
        s.stride = 9;
        ImagePlane d = destination;
        d.data = out.data();
        d.stride = 12;
        ScalePlaneWithFill(&s, &d, mode);
        return out;
    }
    PlaneBuffer src[4] = {{6, 9, 9}, {6, 9, 9}, {6, 9, 9}, {6, 9, 9}};
    PlaneBuffer dst[4] = {{7, 12, 12}, {7, 12, 12}, {7, 12, 12}, {7, 12, 12}};
    ImagePlane geometry = {nullptr, 9, 6, 0, 8, 0, 0, 9, 6};
    ImagePlane destination = {nullptr, 12, 7, 0, 8, 1, 1, 10, 5};
};

TEST_F(ScaleFrameFourPlanesTest, ScalesEveryPlaneByTheModesMember) {
    for (int32_t mode : {0, 1, 3}) {
        // Clears the previous mode's output, which would otherwise remain wherever the next mode
        // does not write.
        SetUp();
        ASSERT_EQ(Run(destination, mode, dst[2].data(), dst[3].data()), 1);
        for (int plane = 0; plane < 4; ++plane) {
            EXPECT_TRUE(dst[plane].SameAs(Expected(plane, mode)))
                << "mode " << mode << " plane " << plane;
        }
    }
}

TEST_F(ScaleFrameFourPlanesTest, PlaneTwoIsDoneLast) {
    // Planes 2 and 3 on one buffer: plane 2, done after 3, wins.
    ASSERT_EQ(Run(destination, 0, dst[2].data(), dst[2].data()), 1);
    EXPECT_TRUE(dst[2].SameAs(Expected(2, 0)));
    // Shows that the two sources give different results; if they were equal, the check above could
    // not tell which plane was written last.
    EXPECT_FALSE(dst[2].SameAs(Expected(3, 0)));
}

TEST_F(ScaleFrameFourPlanesTest, OtherModesTouchNoPlaneAndGiveOne) {
    // An unlisted mode still returns 1 here although nothing is written, unlike
    // ScalePlaneWithFill, which returns 0 for mode 4. The result alone therefore does not prove
    // that the planes were scaled.
    EXPECT_EQ(Run(destination, 4, dst[2].data(), dst[3].data()), 1);
    EXPECT_EQ(Run(destination, -2, dst[2].data(), dst[3].data()), 1);
    ImagePlane small = destination;
    small.regionHeight = 1;
    EXPECT_EQ(Run(small, 0, dst[2].data(), dst[3].data()), 0);
    small = destination;
    small.regionWidth = 1;
    EXPECT_EQ(Run(small, 0, dst[2].data(), dst[3].data()), 0);
    for (auto& p : dst) {
        for (size_t i = 0; i < p.size(); ++i) {
            ASSERT_EQ(p.data()[i], 3);
        }
    }
}

}  // namespace
