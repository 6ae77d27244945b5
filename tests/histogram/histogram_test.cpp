/*
 * Tests the library's luma histogram builder and comparison against hand-worked counts, algebraic
 * properties and the plain versions in the reference namespace. Planes are filled from fixed-seed
 * generators, wrapped in a VideoFrame, counted into a zeroed Histogram and then inspected or
 * compared. Many checks demand exact or bit-identical doubles, so a rewrite of the arithmetic that
 * merely comes close will fail here.
 */
#include "scene/histogram.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "histogram_reference.h"

namespace {

// Starts zeroed because building adds to existing counts. Band k occupies bins 256 * k to 256 * k
// + 255, and BandTotal sums in 64 bits so that large counters cannot overflow the total.
struct Histogram {
    BandHistogram bins = {};
    int32_t* data() { return bins; }
    const int32_t* data() const { return bins; }
    int64_t BandTotal(int k) const {
        int64_t total = 0;
        for (int v = 0; v < 256; ++v) {
            total += bins[256 * k + v];
        }
        return total;
    }
};

// The frame borrows the plane's storage, so the vector must outlive it and must not be resized
// meanwhile.
VideoFrame FrameOver(std::vector<uint8_t>& plane, int32_t width, int32_t height, int32_t stride) {
    VideoFrame frame{};
    frame.y = plane.data();
    frame.width = width;
    frame.height = height;
    frame.yStride = stride;
    return frame;
}

Histogram Build(const VideoFrame& frame) {
    Histogram h;
    EXPECT_TRUE(BuildLumaHistogram(frame, h.data()));
    return h;
}

// Plane contents that stress the counter: random bytes, one value (every
// increment on one counter), long runs, and a ramp.
enum class Fill { kRandom, kConstant, kRuns, kRamp };

void FillPlane(std::vector<uint8_t>& plane, Fill fill, std::mt19937& rng) {
    std::uniform_int_distribution<int> byte(0, 255);
    // Drawn for every fill, even those that ignore it, so moving this line changes the planes that
    // later calls produce from the same generator.
    const uint8_t constant = static_cast<uint8_t>(byte(rng));
    uint8_t run = 0;
    for (size_t i = 0; i < plane.size(); ++i) {
        switch (fill) {
            case Fill::kRandom:
                plane[i] = static_cast<uint8_t>(byte(rng));
                break;
            case Fill::kConstant:
                plane[i] = constant;
                break;
            case Fill::kRuns:
                // A run length of 37 is odd, so run borders drift across any power-of-two block
                // size instead of lining up with it.
                if (i % 37 == 0) {
                    run = static_cast<uint8_t>(byte(rng));
                }
                plane[i] = run;
                break;
            case Fill::kRamp:
                // The cast wraps at 256, so neighbouring bytes always differ.
                plane[i] = static_cast<uint8_t>(i);
                break;
        }
    }
}

TEST(BuildLumaHistogram, CountsTheFirstQuarterOfRowsIntoFourBands) {
    // 1080 rows of stride 1920: 270 rows, 480 columns per band pass, so
    // 129,600 bytes per band and the first 518,400 bytes in all.
    std::vector<uint8_t> plane(1920 * 1080, 0);
    for (size_t i = 0; i < plane.size(); ++i) {
        // Band k should see only the value 10 + k: byte 129,600 is the first 11 and byte 518,399
        // the last 13. The value 200 marks everything that must stay uncounted.
        plane[i] = static_cast<uint8_t>(i < 518400 ? 10 + i / 129600 : 200);
    }
    const Histogram h = Build(FrameOver(plane, 1920, 1080, 1920));
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(h.bins[256 * k + 10 + k], 129600) << "band " << k;
        EXPECT_EQ(h.BandTotal(k), 129600) << "band " << k;
    }
    EXPECT_EQ(h.bins[200], 0);
}

TEST(BuildLumaHistogram, MatchesThePlainCountOverManyShapes) {
    std::mt19937 rng(12345);
    struct Shape {
        int32_t width, height, stride;
    };
    // The edges matter most here: 4 rows of stride 4 give one byte per band, while stride 3,
    // height 3, and zero or negative sizes give none. 17 x 9 with stride 19 counts 2 * 4 = 8 bytes
    // per band, so bands begin in the middle of a row.
    const Shape shapes[] = {
        {1, 4, 4},          {3, 4, 4},     {5, 5, 5},       {17, 9, 19},     {64, 64, 64},
        {63, 31, 67},       {100, 7, 103}, {320, 240, 320}, {321, 241, 384}, {720, 576, 736},
        {1920, 1080, 1920}, {1, 1000, 5},  {3, 4, 3},       {8, 3, 8},       {8, 0, 8},
        {8, 8, 0},          {8, -8, 8},    {8, 8, -8},
    };
    for (const Shape& shape : shapes) {
        for (Fill fill : {Fill::kRandom, Fill::kConstant, Fill::kRuns, Fill::kRamp}) {
            // At least one byte is allocated even for a zero size, because an empty vector may
            // return a null pointer, which the builder refuses instead of counting nothing.
            const size_t bytes = static_cast<size_t>(std::max(shape.height, 1)) *
                                 static_cast<size_t>(std::max(std::abs(shape.stride), 1));
            std::vector<uint8_t> plane(bytes);
            FillPlane(plane, fill, rng);
            const VideoFrame frame = FrameOver(plane, shape.width, shape.height, shape.stride);
            Histogram fast;
            Histogram plain;
            // Both start from the same non-zero counts: building only adds.
            for (int i = 0; i < kHistogramBins; ++i) {
                fast.bins[i] = plain.bins[i] = i % 7;
            }
            ASSERT_TRUE(BuildLumaHistogram(frame, fast.data()));
            ASSERT_TRUE(reference::BuildLumaHistogram(frame, plain.data()));
            ASSERT_EQ(0, std::memcmp(fast.bins, plain.bins, sizeof(fast.bins)))
                << shape.width << "x" << shape.height << " stride " << shape.stride << " fill "
                << static_cast<int>(fill);
        }
    }
}

TEST(BuildLumaHistogram, NullArgumentsCountNothing) {
    std::vector<uint8_t> plane(64 * 64, 7);
    VideoFrame frame = FrameOver(plane, 64, 64, 64);
    EXPECT_FALSE(BuildLumaHistogram(frame, nullptr));
    Histogram h;
    // The sentinel shows that a refused call neither clears nor adds to the counts.
    h.bins[5] = 42;
    frame.y = nullptr;
    EXPECT_FALSE(BuildLumaHistogram(frame, h.data()));
    EXPECT_EQ(h.bins[5], 42);
    EXPECT_EQ(h.BandTotal(0), 42);
}

TEST(BuildLumaHistogram, TooSmallFramesCountNothingAndCompareAsNaN) {
    std::vector<uint8_t> plane(64 * 64, 7);
    // The first frame has 3 >> 2 = 0 rows and the second 0 columns. Building still succeeds, but
    // each band sums to zero and its shares become 0 / 0.
    for (const VideoFrame& frame : {FrameOver(plane, 16, 3, 16), FrameOver(plane, 3, 16, 3)}) {
        const Histogram h = Build(frame);
        for (int k = 0; k < 4; ++k) {
            EXPECT_EQ(h.BandTotal(k), 0);
        }
        EXPECT_TRUE(std::isnan(CompareHistograms(h.data(), h.data())));
    }
}

TEST(BuildLumaHistogram, IgnoresTheLowerRowsAndCountsBytesPastTheWidth) {
    std::mt19937 rng(7);
    std::vector<uint8_t> plane(40 * 64);
    FillPlane(plane, Fill::kRandom, rng);
    const VideoFrame frame = FrameOver(plane, 30, 64, 40);  // 16 rows counted
    const Histogram before = Build(frame);

    std::vector<uint8_t> changedBelow = plane;
    // Byte 640 is the start of row 16: four bands of 16 * 10 bytes end exactly there.
    for (size_t i = 16 * 40; i < changedBelow.size(); ++i) {
        changedBelow[i] = static_cast<uint8_t>(changedBelow[i] + 1);
    }
    const Histogram below = Build(FrameOver(changedBelow, 30, 64, 40));
    EXPECT_EQ(0, std::memcmp(before.bins, below.bins, sizeof(before.bins)));
    EXPECT_EQ(CompareHistograms(before.data(), below.data()), 1.0);

    // The padding between width and stride counts like picture bytes.
    std::vector<uint8_t> changedPadding = plane;
    // Byte 35 lies in row 0 past the width of 30 and within band 0's first 160 bytes, so one count
    // moves to another bin.
    changedPadding[35] = static_cast<uint8_t>(changedPadding[35] + 1);
    const Histogram padding = Build(FrameOver(changedPadding, 30, 64, 40));
    EXPECT_NE(0, std::memcmp(before.bins, padding.bins, sizeof(before.bins)));
}

TEST(BuildLumaHistogram, BuildingTwiceDoublesTheCounts) {
    std::mt19937 rng(99);
    std::vector<uint8_t> plane(96 * 80);
    FillPlane(plane, Fill::kRuns, rng);
    std::vector<uint8_t> other(96 * 80);
    FillPlane(other, Fill::kRandom, rng);
    const VideoFrame frame = FrameOver(plane, 96, 80, 96);
    const Histogram once = Build(frame);
    Histogram twice = once;
    ASSERT_TRUE(BuildLumaHistogram(frame, twice.data()));
    for (int i = 0; i < kHistogramBins; ++i) {
        ASSERT_EQ(twice.bins[i], 2 * once.bins[i]) << i;
    }
    const Histogram third = Build(FrameOver(other, 96, 80, 96));
    // Doubling a count and its band sum leaves the quotient exactly the same, so equality needs no
    // tolerance.
    EXPECT_EQ(CompareHistograms(once.data(), third.data()),
              CompareHistograms(twice.data(), third.data()));
}

Histogram RandomHistogram(std::mt19937& rng, int maxCount) {
    std::uniform_int_distribution<int> count(0, maxCount);
    Histogram h;
    for (int i = 0; i < kHistogramBins; ++i) {
        h.bins[i] = count(rng);
    }
    return h;
}

TEST(CompareHistograms, EqualHistogramsGiveExactlyOne) {
    std::mt19937 rng(3);
    for (int n = 0; n < 20; ++n) {
        const Histogram h = RandomHistogram(rng, 1 + n * 1000);
        Histogram copy = h;
        // With equal inputs the covariance and both variances are the same number, and the square
        // root of its square gives it back exactly.
        EXPECT_EQ(CompareHistograms(h.data(), copy.data()), 1.0);
    }
}

TEST(CompareHistograms, BlackAgainstWhiteGivesMinusOneOver255) {
    std::vector<uint8_t> black(64 * 64, 0);
    std::vector<uint8_t> white(64 * 64, 255);
    const Histogram a = Build(FrameOver(black, 64, 64, 64));
    const Histogram b = Build(FrameOver(white, 64, 64, 64));
    // Each band has one share of 1 in different bins, and a mean of 1/256. The covariance sum is
    // -1/256 and each variance sum 255/256, so the ratio is -1/255. Rounding on the way calls for
    // the tolerant comparison.
    EXPECT_DOUBLE_EQ(CompareHistograms(a.data(), b.data()), -1.0 / 255.0);
}

TEST(CompareHistograms, NullArgumentsGiveZero) {
    Histogram h;
    h.bins[0] = 1;
    EXPECT_EQ(CompareHistograms(nullptr, h.data()), 0.0);
    EXPECT_EQ(CompareHistograms(h.data(), nullptr), 0.0);
    EXPECT_EQ(CompareHistograms(nullptr, nullptr), 0.0);
}

TEST(CompareHistograms, EmptyOrFlatBandsGiveNaN) {
    std::mt19937 rng(5);
    const Histogram full = RandomHistogram(rng, 500);
    Histogram emptyBand = full;
    // Bins 512 to 767 are band 2, left with no counts. One such band is enough to make the whole
    // mean NaN.
    std::fill(emptyBand.bins + 512, emptyBand.bins + 768, 0);
    Histogram flatBand = full;
    // Nine in every bin of band 1 makes each share 9 / 2304 = 1/256, equal to the mean, so the
    // variance is zero and the correlation is 0 / 0.
    std::fill(flatBand.bins + 256, flatBand.bins + 512, 9);
    EXPECT_TRUE(std::isnan(CompareHistograms(full.data(), emptyBand.data())));
    EXPECT_TRUE(std::isnan(CompareHistograms(emptyBand.data(), full.data())));
    EXPECT_TRUE(std::isnan(CompareHistograms(full.data(), flatBand.data())));
}

TEST(CompareHistograms, IsBitIdenticalToThePlainArithmetic) {
    std::mt19937 rng(11);
    for (int n = 0; n < 200; ++n) {
        // The limits run from 1 to 2^19, so a band sums to at most 2^27 and fits the 32-bit sums
        // of the plain version. The factor 7 pairs small limits with large ones, such as 2 with
        // 128 at n = 1.
        const Histogram a = RandomHistogram(rng, 1 << (n % 20));
        const Histogram b = RandomHistogram(rng, 1 << ((n * 7) % 20));
        const double fast = CompareHistograms(a.data(), b.data());
        const double plain = reference::CompareHistograms(a.data(), b.data());
        // Comparing bytes is stricter than ==, which would accept 0.0 for -0.0.
        ASSERT_EQ(0, std::memcmp(&fast, &plain, sizeof(double))) << fast << " vs " << plain;
        // Order of the arguments does not matter, to the bit.
        const double swapped = CompareHistograms(b.data(), a.data());
        ASSERT_EQ(0, std::memcmp(&fast, &swapped, sizeof(double)));
        EXPECT_GE(fast, -1.0);
        EXPECT_LE(fast, 1.0);
    }
}

TEST(CompareHistograms, ScalingABandLeavesTheResultUnchanged) {
    std::mt19937 rng(17);
    const Histogram a = RandomHistogram(rng, 1000);
    const Histogram b = RandomHistogram(rng, 1000);
    Histogram scaled = b;
    for (int i = 256; i < 512; ++i) {
        // Three is not a power of two, yet 3a / 3s is the same real number as a / s and rounds to
        // the same double. Scaling only band 1 also shows that each band is normalised by its own
        // total.
        scaled.bins[i] *= 3;
    }
    EXPECT_EQ(CompareHistograms(a.data(), b.data()), CompareHistograms(a.data(), scaled.data()));
}

}  // namespace
