// YuvToImage against a plain per-pixel statement of its formula, and against
// the BT.601 matrix in floating point.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "host/imaging.h"

namespace {

// Owns one image handle for the length of a scope, so a failed ASSERT that leaves the test early
// still destroys it. The handle has no pixels until ImgAllocate succeeds, a state the Refusals
// test uses.
struct Image {
    ImageHandle h = ImgCreate();
    ~Image() { ImgDestroy(h); }
};

int Clamp(int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

// The documented formula, one pixel at a time: B, G, R.
void Reference(int y, int u, int v, uint8_t out[3]) {
    // The factors are 16.16 fixed point, and adding 32768, half of 65536, makes the shift round to
    // nearest. Luma 126 with neutral chroma gives c = 110, 76309 * 110 + 32768 = 8426758, and the
    // shift leaves 128. Clamping has to come before the cast: luma 0 shifts to -19, which would
    // wrap to 237.
    const int c = y - 16, d = u - 128, e = v - 128;
    out[2] = static_cast<uint8_t>(Clamp((76309 * c + 104597 * e + 32768) >> 16));
    out[1] = static_cast<uint8_t>(Clamp((76309 * c - 25675 * d - 53279 * e + 32768) >> 16));
    out[0] = static_cast<uint8_t>(Clamp((76309 * c + 132201 * d + 32768) >> 16));
}

struct Planes {
    int w, h, yStride, cStride;
    std::vector<uint8_t> y, u, v;
    // Chroma sizes round up, so an odd last column or row still has a sample: width 7 with cPad 5
    // gives a chroma stride of 4 + 5 = 9. The padding bytes are random like the pixels, so code
    // that steps by the width instead of the stride picks up wrong values.
    Planes(int w_, int h_, int yPad, int cPad, uint32_t seed, int lo = 0, int hi = 255)
        : w(w_), h(h_), yStride(w_ + yPad), cStride((w_ + 1) / 2 + cPad) {
        std::mt19937 rng(seed);
        std::uniform_int_distribution<int> value(lo, hi);
        y.resize(static_cast<size_t>(yStride) * h);
        u.resize(static_cast<size_t>(cStride) * ((h + 1) / 2));
        v.resize(u.size());
        for (auto& b : y) b = static_cast<uint8_t>(value(rng));
        for (auto& b : u) b = static_cast<uint8_t>(value(rng));
        for (auto& b : v) b = static_cast<uint8_t>(value(rng));
    }
};

// Row r of the planes (top first) is row h - 1 - r of the bottom-up image.
void ExpectMatchesReference(ImageHandle image, const Planes& p) {
    // Image rows are taken as tightly packed, four bytes to a pixel. In a 3x3 image, plane row 0,
    // column 1 is found at (2 * 3 + 1) * 4 = byte 28.
    const uint8_t* bits = static_cast<const uint8_t*>(ImgGetBits(image));
    for (int r = 0; r < p.h; ++r)
        for (int x = 0; x < p.w; ++x) {
            uint8_t want[3];
            // Each chroma sample serves a block of two by two pixels without interpolation: row 4,
            // column 5 reads chroma row 2, column 2.
            Reference(p.y[r * p.yStride + x], p.u[(r / 2) * p.cStride + x / 2],
                      p.v[(r / 2) * p.cStride + x / 2], want);
            const uint8_t* got = bits + (static_cast<size_t>(p.h - 1 - r) * p.w + x) * 4;
            // A failed ASSERT returns from this helper only, so one bad pixel ends the output for
            // this image while the caller goes on to the next size.
            ASSERT_EQ(got[0], want[0]) << p.w << "x" << p.h << " at " << x << "," << r;
            ASSERT_EQ(got[1], want[1]) << p.w << "x" << p.h << " at " << x << "," << r;
            ASSERT_EQ(got[2], want[2]) << p.w << "x" << p.h << " at " << x << "," << r;
            ASSERT_EQ(got[3], 255);
        }
}

TEST(YuvToImage, MatchesThePerPixelFormula) {
    // The sizes mix single rows and columns, odd and even dimensions, and padded and unpadded
    // strides, so that both full blocks and leftover pixels are met.
    const struct {
        int w, h, yPad, cPad;
    } sizes[] = {{1, 1, 0, 0},     {2, 2, 0, 0},     {3, 3, 0, 0},   {1, 7, 3, 1},
                 {7, 1, 0, 5},     {17, 9, 15, 3},   {64, 48, 0, 0}, {65, 49, 63, 1},
                 {800, 600, 0, 0}, {333, 211, 11, 7}};
    uint32_t seed = 1;
    for (const auto& s : sizes) {
        const Planes p(s.w, s.h, s.yPad, s.cPad, seed++);
        Image image;
        ASSERT_EQ(ImgAllocate(image.h, s.w, s.h, 32), 1);
        ASSERT_EQ(YuvToImage(image.h, p.y.data(), p.yStride, p.u.data(), p.cStride, p.v.data(),
                             p.cStride),
                  1);
        ExpectMatchesReference(image.h, p);
    }
}

// A negative stride walks the planes upwards: the picture comes out flipped.
TEST(YuvToImage, NegativeStrides) {
    const Planes p(9, 6, 2, 1, 99);
    Image flipped;
    ASSERT_EQ(ImgAllocate(flipped.h, 9, 6, 32), 1);
    // Each pointer starts at the last row of its plane and the negated stride steps back to the
    // first. Here the strides are 11 and 6, so luma starts at byte 5 * 11 = 55 and chroma at 2 * 6
    // = 12.
    const uint8_t* yLast = p.y.data() + (p.h - 1) * p.yStride;
    const uint8_t* uLast = p.u.data() + ((p.h + 1) / 2 - 1) * p.cStride;
    const uint8_t* vLast = p.v.data() + ((p.h + 1) / 2 - 1) * p.cStride;
    ASSERT_EQ(YuvToImage(flipped.h, yLast, -p.yStride, uLast, -p.cStride, vLast, -p.cStride), 1);
    Image straight;
    ASSERT_EQ(ImgAllocate(straight.h, 9, 6, 32), 1);
    ASSERT_EQ(
        YuvToImage(straight.h, p.y.data(), p.yStride, p.u.data(), p.cStride, p.v.data(), p.cStride),
        1);
    // With an even height the chroma rows pair up the same way both ways.
    const uint8_t* a = static_cast<const uint8_t*>(ImgGetBits(flipped.h));
    const uint8_t* b = static_cast<const uint8_t*>(ImgGetBits(straight.h));
    // 36 is nine pixels of four bytes. The comparison needs the even height: with five rows,
    // walking upwards would pair rows 4 and 3, while walking down leaves row 4 alone.
    for (int r = 0; r < 6; ++r) EXPECT_EQ(std::memcmp(a + r * 36, b + (5 - r) * 36, 36), 0) << r;
}

TEST(YuvToImage, KnownColours) {
    // Expected values are those of the integer formula, including its rounding. Red has c = 65 and
    // e = 112, so 76309 * 65 + 104597 * 112 + 32768 = 16707717, which shifts to 254 and not 255.
    const struct {
        const char* name;
        uint8_t y, u, v;
        uint8_t b, g, r;
    } colours[] = {
        {"black", 16, 128, 128, 0, 0, 0},
        {"white", 235, 128, 128, 255, 255, 255},
        {"grey", 126, 128, 128, 128, 128, 128},
        {"below black", 0, 128, 128, 0, 0, 0},
        {"above white", 255, 128, 128, 255, 255, 255},
        // BT.601 primaries at 100%, as 8-bit codes: the integer result.
        {"red", 81, 90, 240, 0, 0, 254},
        {"green", 145, 54, 34, 1, 255, 0},
        {"blue", 41, 240, 110, 255, 0, 0},
    };
    for (const auto& c : colours) {
        Image image;
        ASSERT_EQ(ImgAllocate(image.h, 3, 3, 32), 1);
        // A 3x3 picture needs nine luma samples but only 2x2 chroma samples. As the colour is
        // uniform, row order plays no part here.
        std::vector<uint8_t> y(9, c.y), u(4, c.u), v(4, c.v);
        ASSERT_EQ(YuvToImage(image.h, y.data(), 3, u.data(), 2, v.data(), 2), 1);
        const uint8_t* p = static_cast<const uint8_t*>(ImgGetBits(image.h));
        for (int i = 0; i < 9; ++i) {
            EXPECT_EQ(p[4 * i + 0], c.b) << c.name;
            EXPECT_EQ(p[4 * i + 1], c.g) << c.name;
            EXPECT_EQ(p[4 * i + 2], c.r) << c.name;
            EXPECT_EQ(p[4 * i + 3], 255) << c.name;
        }
    }
}

// Over the whole legal range the integer result is the rounded BT.601 value
// within one step.
TEST(YuvToImage, CloseToTheFloatingPointMatrix) {
    // The steps land exactly on both ends of each range, since 219 is divisible by 3 and 224 by 4.
    // This loop tests only Reference; the image comparison below ties the result to YuvToImage.
    for (int y = 16; y <= 235; y += 3)
        for (int u = 16; u <= 240; u += 4)
            for (int v = 16; v <= 240; v += 4) {
                uint8_t got[3];
                Reference(y, u, v, got);
                const double c = (y - 16) * 255.0 / 219.0, d = (u - 128) * 255.0 / 224.0,
                             e = (v - 128) * 255.0 / 224.0;
                const double r = c + 1.402 * e;
                const double g = c - 0.344136 * d - 0.714136 * e;
                const double b = c + 1.772 * d;
                // The exact value is clamped first because the integer result saturates; otherwise
                // colours outside the RGB cube would count as large errors.
                auto within1 = [](double want, uint8_t have) {
                    const double clamped = want < 0 ? 0 : (want > 255 ? 255 : want);
                    return std::fabs(clamped - have) <= 1.0;
                };
                ASSERT_TRUE(within1(r, got[2]) && within1(g, got[1]) && within1(b, got[0]))
                    << y << " " << u << " " << v;
            }
    // The image path is the reference path (also at every chroma value).
    const Planes p(256, 2, 0, 0, 7);
    // The copy is needed because p is const; only its sizes and strides matter, as the samples are
    // overwritten. Both luma rows run from 0 to 255, U takes the even values up to 254 and V the
    // odd values from 255 down to 1.
    Planes all = p;
    for (int i = 0; i < 256; ++i) all.y[i] = all.y[256 + i] = static_cast<uint8_t>(i);
    for (int i = 0; i < 128; ++i) {
        all.u[i] = static_cast<uint8_t>(2 * i);
        all.v[i] = static_cast<uint8_t>(255 - 2 * i);
    }
    Image image;
    ASSERT_EQ(ImgAllocate(image.h, 256, 2, 32), 1);
    ASSERT_EQ(YuvToImage(image.h, all.y.data(), 256, all.u.data(), 128, all.v.data(), 128), 1);
    ExpectMatchesReference(image.h, all);
}

TEST(YuvToImage, Refusals) {
    // Buffers for an 8x8 picture without padding, so 8 and 4 are the smallest strides that can be
    // accepted.
    std::vector<uint8_t> y(64, 100), u(16, 100), v(16, 100);
    Image empty;
    EXPECT_EQ(YuvToImage(empty.h, y.data(), 8, u.data(), 4, v.data(), 4), 0);
    EXPECT_EQ(YuvToImage(nullptr, y.data(), 8, u.data(), 4, v.data(), 4), 0);
    Image image;
    ASSERT_EQ(ImgAllocate(image.h, 8, 8, 32), 1);
    // Snapshot of all 8 * 8 * 4 = 256 bytes, taken before the refused calls so that the last check
    // can show none of them wrote a pixel.
    std::vector<uint8_t> before(static_cast<uint8_t*>(ImgGetBits(image.h)),
                                static_cast<uint8_t*>(ImgGetBits(image.h)) + 256);
    EXPECT_EQ(YuvToImage(image.h, nullptr, 8, u.data(), 4, v.data(), 4), 0);
    EXPECT_EQ(YuvToImage(image.h, y.data(), 8, nullptr, 4, v.data(), 4), 0);
    EXPECT_EQ(YuvToImage(image.h, y.data(), 8, u.data(), 4, nullptr, 4), 0);
    // Strides shorter than a row would read past it.
    EXPECT_EQ(YuvToImage(image.h, y.data(), 7, u.data(), 4, v.data(), 4), 0);
    EXPECT_EQ(YuvToImage(image.h, y.data(), 8, u.data(), 3, v.data(), 4), 0);
    EXPECT_EQ(YuvToImage(image.h, y.data(), 8, u.data(), 4, v.data(), 0), 0);
    // The limit applies to the magnitude of the stride: 7 bytes are too few for 8 pixels in either
    // direction.
    EXPECT_EQ(YuvToImage(image.h, y.data(), -7, u.data(), 4, v.data(), 4), 0);
    EXPECT_EQ(std::memcmp(ImgGetBits(image.h), before.data(), before.size()), 0);
}

}  // namespace
