// ImageResample: constant pictures stay constant, and every picture matches
// a floating-point statement of the filter within one step.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "host/imaging.h"

namespace {

// Checks ImageResample against a slow reference computed in doubles. Weights turns a source and a
// target length into source indexes and shares for each target pixel, and ReferenceResample
// applies them across the rows and then down the columns. Two tests sweep the pairs in kSizes; the
// rest use small pictures whose results can be worked out by hand. Both images must be allocated
// before the call, because the target's own size sets the scale.
struct Image {
    ImageHandle h = ImgCreate();
    ~Image() { ImgDestroy(h); }
};

uint8_t* Bits(ImageHandle h) { return static_cast<uint8_t*>(ImgGetBits(h)); }

// Weights of one direction: bilinear with clamped edges up to a reduction
// by 2, area coverage beyond.
std::vector<std::vector<std::pair<int, double>>> Weights(int src, int dst) {
    // One list per target pixel, holding source indexes with their weights. Each list sums to 1
    // apart from rounding, which is what keeps brightness unchanged.
    std::vector<std::vector<std::pair<int, double>>> out(static_cast<size_t>(dst));
    const double scale = static_cast<double>(src) / dst;
    for (int i = 0; i < dst; ++i) {
        // The comparison is strict, so halving exactly still takes the bilinear branch. There 320
        // to 160 puts each position midway between two pixels, which averages them just as area
        // coverage would.
        if (src > 2 * dst) {
            // The target pixel spans lo to hi in source pixels, and each source pixel counts by
            // the part covered. For 5 to 2 the first span is 0 to 2.5, with weights 0.4, 0.4 and
            // 0.2.
            const double lo = i * scale, hi = (i + 1) * scale;
            for (int j = static_cast<int>(std::floor(lo)); j < src && j < hi; ++j) {
                const double cover = std::min(hi, j + 1.0) - std::max(lo, static_cast<double>(j));
                if (cover > 0) out[i].push_back({j, cover / scale});
            }
        } else {
            // Maps pixel centres, not corners. For 2 to 4 the positions are -0.25, 0.25, 0.75 and
            // 1.25, and clamping turns the outer two into 0 and 1.
            double pos = (i + 0.5) * scale - 0.5;
            pos = std::max(0.0, std::min(pos, src - 1.0));
            const int j = static_cast<int>(std::floor(pos));
            const double f = pos - j;
            out[i].push_back({j, 1 - f});
            // On the last source pixel there is no right neighbour; clamping has made f zero
            // there, so the weights still sum to 1.
            if (j + 1 < src) out[i].push_back({j + 1, f});
        }
    }
    return out;
}

// Expects source rows without padding and treats all four channels alike. Nothing is rounded
// between the two passes, so the result carries only the tiny error of doubles.
std::vector<double> ReferenceResample(const uint8_t* src, int sw, int sh, int dw, int dh) {
    const auto wx = Weights(sw, dw), wy = Weights(sh, dh);
    // The first pass has the target's width but still the source's height.
    std::vector<double> mid(static_cast<size_t>(dw) * sh * 4);
    for (int y = 0; y < sh; ++y)
        for (int x = 0; x < dw; ++x)
            for (int c = 0; c < 4; ++c) {
                double s = 0;
                for (const auto& [j, w] : wx[x])
                    s += w * src[(static_cast<size_t>(y) * sw + j) * 4 + c];
                mid[(static_cast<size_t>(y) * dw + x) * 4 + c] = s;
            }
    // The second pass mixes whole rows of mid, so wy holds row numbers where wx held columns.
    std::vector<double> out(static_cast<size_t>(dw) * dh * 4);
    for (int y = 0; y < dh; ++y)
        for (int x = 0; x < dw; ++x)
            for (int c = 0; c < 4; ++c) {
                double s = 0;
                for (const auto& [j, w] : wy[y])
                    s += w * mid[(static_cast<size_t>(j) * dw + x) * 4 + c];
                out[(static_cast<size_t>(y) * dw + x) * 4 + c] = s;
            }
    return out;
}

struct Size {
    int sw, sh, dw, dh;
};

// The pairs mix both filters, sometimes within one picture: 100x80 to 30x70 uses area coverage
// across and bilinear down. Others cover single pixels, exact halving, unchanged directions and a
// scale just off 1 (255 to 256).
const Size kSizes[] = {{1, 1, 1, 1},         {1, 1, 7, 5},         {7, 5, 1, 1},
                       {320, 240, 160, 120}, {160, 120, 320, 240}, {100, 80, 30, 70},
                       {640, 480, 160, 120}, {37, 23, 101, 3},     {1000, 3, 7, 3},
                       {3, 1000, 3, 7},      {255, 1, 256, 1},     {5, 5, 2, 2},
                       {1920, 8, 160, 8},    {64, 64, 21, 22}};

// Equality is exact here, with no tolerance: weights that fell slightly short of 1 could turn 255
// into 254.
TEST(ImageResample, ConstantPictureStaysConstant) {
    for (const Size& s : kSizes) {
        for (uint8_t value : {uint8_t{0}, uint8_t{1}, uint8_t{128}, uint8_t{254}, uint8_t{255}}) {
            Image src, dst;
            ASSERT_EQ(ImgAllocate(src.h, s.sw, s.sh, 32), 1);
            ASSERT_EQ(ImgAllocate(dst.h, s.dw, s.dh, 32), 1);
            std::memset(Bits(src.h), value, static_cast<size_t>(s.sw) * s.sh * 4);
            ASSERT_EQ(ImageResample(src.h, dst.h, 1), 1);
            const uint8_t* p = Bits(dst.h);
            for (size_t i = 0; i < static_cast<size_t>(s.dw) * s.dh * 4; ++i)
                ASSERT_EQ(p[i], value) << s.sw << "x" << s.sh << " to " << s.dw << "x" << s.dh;
        }
    }
}

TEST(ImageResample, MatchesTheFloatingPointFilter) {
    // Every size gets its own random picture, yet each run repeats the same ones.
    uint32_t seed = 5;
    for (const Size& s : kSizes) {
        Image src, dst;
        ASSERT_EQ(ImgAllocate(src.h, s.sw, s.sh, 32), 1);
        ASSERT_EQ(ImgAllocate(dst.h, s.dw, s.dh, 32), 1);
        std::mt19937 rng(seed++);
        uint8_t* p = Bits(src.h);
        for (size_t i = 0; i < static_cast<size_t>(s.sw) * s.sh * 4; ++i)
            p[i] = static_cast<uint8_t>(rng());
        ASSERT_EQ(ImageResample(src.h, dst.h, 1), 1);
        // Reads the source after the resampling, so the comparison also relies on the call leaving
        // the source unchanged.
        const std::vector<double> want = ReferenceResample(p, s.sw, s.sh, s.dw, s.dh);
        const uint8_t* got = Bits(dst.h);
        // The reference is unrounded, so rounding to a byte alone may cost 0.5; the rest of the
        // step is left for the arithmetic in ImageResample.
        for (size_t i = 0; i < want.size(); ++i)
            ASSERT_LE(std::fabs(want[i] - got[i]), 1.0)
                << s.sw << "x" << s.sh << " to " << s.dw << "x" << s.dh << " at " << i / 4
                << " want " << want[i];
    }
}

// Gradients in each direction: the order of rows (bottom-up in both) and
// columns is kept, and exact values come out where the filter is exact.
TEST(ImageResample, Gradients) {
    // Reduce 256 columns of 0..255 by 4: each target pixel averages four.
    Image src, dst;
    ASSERT_EQ(ImgAllocate(src.h, 256, 4, 32), 1);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 256; ++x) std::memset(Bits(src.h) + (y * 256 + x) * 4, x, 4);
    ASSERT_EQ(ImgAllocate(dst.h, 64, 4, 32), 1);
    ASSERT_EQ(ImageResample(src.h, dst.h, 1), 1);
    for (int x = 0; x < 64; ++x) {
        // Target pixel 10 averages 40 to 43, which is 41.5. A byte cannot hold the half, so both
        // 41 and 42 are accepted.
        const double mean = 4 * x + 1.5;
        EXPECT_LE(std::fabs(Bits(dst.h)[x * 4] - mean), 0.5 + 1e-9) << x;
    }
    // Double 2 rows [0, 255] vertically: 0, 64, 191, 255 from the bottom.
    Image two, four;
    ASSERT_EQ(ImgAllocate(two.h, 3, 2, 32), 1);
    // A row of three pixels takes 12 bytes, and the first 12 are the bottom row.
    std::memset(Bits(two.h), 0, 12);
    std::memset(Bits(two.h) + 12, 255, 12);
    ASSERT_EQ(ImgAllocate(four.h, 3, 4, 32), 1);
    ASSERT_EQ(ImageResample(two.h, four.h, 1), 1);
    // The weights give 0, 63.75, 191.25 and 255 before rounding.
    const int expected[] = {0, 64, 191, 255};
    for (int y = 0; y < 4; ++y)
        for (int i = 0; i < 12; ++i) EXPECT_EQ(Bits(four.h)[y * 12 + i], expected[y]) << y;
    // Enlarging a gradient keeps it monotonic.
    Image wide;
    // Four equal rows shrink to one, so only the widening can alter the gradient. Both ends clamp
    // to the outermost columns, hence exactly 0 and 255 below.
    ASSERT_EQ(ImgAllocate(wide.h, 1000, 1, 32), 1);
    ASSERT_EQ(ImageResample(src.h, wide.h, 1), 1);
    for (int x = 1; x < 1000; ++x) ASSERT_GE(Bits(wide.h)[x * 4], Bits(wide.h)[(x - 1) * 4]) << x;
    EXPECT_EQ(Bits(wide.h)[0], 0);
    EXPECT_EQ(Bits(wide.h)[999 * 4], 255);
}

// At scale 1 each position falls on a source pixel with full weight, so the bytes must match
// exactly. One image may also serve as both source and target.
TEST(ImageResample, SameSizeCopies) {
    Image src, dst;
    ASSERT_EQ(ImgAllocate(src.h, 17, 9, 32), 1);
    std::mt19937 rng(3);
    for (int i = 0; i < 17 * 9 * 4; ++i) Bits(src.h)[i] = static_cast<uint8_t>(rng());
    ASSERT_EQ(ImgAllocate(dst.h, 17, 9, 32), 1);
    ASSERT_EQ(ImageResample(src.h, dst.h, 1), 1);
    EXPECT_EQ(std::memcmp(Bits(src.h), Bits(dst.h), 17 * 9 * 4), 0);
    EXPECT_EQ(ImageResample(src.h, src.h, 1), 1);
}

TEST(ImageResample, Refusals) {
    Image src, dst, empty;
    ASSERT_EQ(ImgAllocate(src.h, 4, 4, 32), 1);
    ASSERT_EQ(ImgAllocate(dst.h, 2, 2, 32), 1);
    // Marks the target, so the last check can show that no refused call wrote to its first byte.
    std::memset(Bits(dst.h), 9, 16);
    EXPECT_EQ(ImageResample(nullptr, dst.h, 1), 0);
    EXPECT_EQ(ImageResample(src.h, nullptr, 1), 0);
    // Unlike null, empty is a valid handle that has no pixels.
    EXPECT_EQ(ImageResample(empty.h, dst.h, 1), 0);
    EXPECT_EQ(ImageResample(src.h, empty.h, 1), 0);
    // The third argument is 1 in every accepted call; the values on either side of it are refused.
    EXPECT_EQ(ImageResample(src.h, dst.h, 0), 0);
    EXPECT_EQ(ImageResample(src.h, dst.h, 2), 0);
    EXPECT_EQ(Bits(dst.h)[0], 9);
}

}  // namespace
