// Every kernel set gives the plain C++ set's bits: each kernel over random
// and worst-case inputs at counts that exercise the tails, then the feature
// pass built on them over frames of awkward sizes.
#include <gtest/gtest.h>

#include <vector>

#include "detect/features.h"
#include "detect/kernels.h"
#include "synthetic.h"

namespace {

using namespace ryl::detect;

// Checks the vector kernel sets against the plain C++ set by running both on the same bytes and
// requiring identical results, with no tolerance. Each parameterized test asks the fixture for the
// set of its level, skips if there is none, then feeds generated inputs to the drivers that take
// that set and to the C functions. The last such test chains the stages: shrunken frames go into
// the comparisons and the halving, and the halved frames into the blend fit. Random bytes come
// from a generator state with a fixed seed per test, so a failure repeats.
struct Level {
    const char* name;
    DetectKernelLevel level;
};
// The C level is left out because it is the reference the others are measured against.
const Level kLevels[] = {{"sse2", DetectKernelLevel::kSse2}, {"avx2", DetectKernelLevel::kAvx2}};

enum class Fill { kRandom, kMax, kZero };

// Only the random fill advances `state`; the constant fills leave it alone, so they do not shift
// the random bytes drawn after them.
std::vector<uint8_t> Bytes(size_t n, Fill fill, uint64_t& state) {
    std::vector<uint8_t> v(n);
    for (auto& b : v) {
        b = fill == Fill::kMax    ? 255
            : fill == Fill::kZero ? 0
                                  : static_cast<uint8_t>(synthetic::Next(state));
    }
    return v;
}

class KernelsTest : public ::testing::TestWithParam<Level> {
protected:
    // Null, and the test skipped, where the build or the CPU mask lacks it.
    const DetectKernels* Kernels() { return DetectKernelsFor(GetParam().level); }
    // Dereferenced without a check, so the C level must exist wherever these tests run.
    const DetectKernels& C() { return *DetectKernelsFor(DetectKernelLevel::kC); }
};

TEST_P(KernelsTest, RowAndBoxSumsMatchC) {
    const DetectKernels* k = Kernels();
    // Skipping returns from the test body, so `k` is non-null in everything below.
    if (!k) GTEST_SKIP() << "no such kernel set here";
    uint64_t state = 11;
    for (Fill fill : {Fill::kRandom, Fill::kMax, Fill::kZero}) {
        for (int32_t count : {1, 15, 16, 17, 33, 250, 1927}) {
            // 257 rows is the limit for 16-bit sums: 257 * 255 = 65535, the largest value a
            // uint16_t holds, so the maximum fill ends exactly there.
            for (int32_t rows : {1, 3, 8, 16, 257}) {
                // The five bytes after each row's samples are filled like the rest, so a kernel
                // that adds them in gives a different sum under the random and maximum fills.
                const ptrdiff_t stride = count + 5;
                const auto src = Bytes(static_cast<size_t>(stride) * rows, fill, state);
                // One element more than `count`, preset alike on both sides. The whole vectors are
                // compared, so a write just past the end shows up as a mismatch.
                std::vector<uint16_t> a(count + 1, 0xBEEF), b(count + 1, 0xBEEF);
                SumRowsAny(*k, src.data(), stride, rows, count, a.data());
                SumRows_C(src.data(), stride, rows, count, b.data());
                ASSERT_EQ(a, b) << "count " << count << " rows " << rows;
            }
            const ptrdiff_t stride = 8 * count + 3;
            const auto src = Bytes(static_cast<size_t>(stride) * 8, fill, state);
            std::vector<uint32_t> a(count + 1, 7), b(count + 1, 7);
            SumBoxes8Any(*k, src.data(), stride, count, a.data());
            SumBoxes8_C(src.data(), stride, count, b.data());
            ASSERT_EQ(a, b) << "boxes " << count;
            // The other box sizes, with every row exactly as long as its
            // boxes (the last row ends the buffer, so a read past what the
            // driver allows is out of bounds) and with room to spare.
            for (int32_t size = 2; size <= 7; ++size) {
                for (int32_t spare : {0, 9}) {
                    const int32_t width = size * count + spare;
                    const auto box = Bytes(static_cast<size_t>(width) * size, fill, state);
                    std::vector<uint32_t> x(count + 1, 7), y(count + 1, 7);
                    // `width` goes in twice, as the stride and again after `count`; the C function
                    // has no counterpart to the second one.
                    SumBoxesAny(*k, box.data(), width, size, count, width, x.data());
                    SumBoxes_C(box.data(), width, size, count, y.data());
                    ASSERT_EQ(x, y) << "boxes of " << size << ", " << count << " spare " << spare;
                }
            }
            // Wide boxes read nothing past their own samples.
            for (int32_t size : {16, 24, 32, 40}) {
                // Keeps the largest buffer here at 10000 x 40 samples; a count of 1927 would need
                // 77080 x 40.
                if (count > 250) continue;
                const int32_t width = size * count;
                const auto box = Bytes(static_cast<size_t>(width) * size, fill, state);
                std::vector<uint32_t> x(count + 1, 7), y(count + 1, 7);
                SumBoxesWideAny(*k, box.data(), width, size, count, x.data());
                SumBoxes_C(box.data(), width, size, count, y.data());
                ASSERT_EQ(x, y) << "boxes of " << size << ", " << count;
            }
        }
    }
}

// Box sums to means: every area from the halving's 2 x 2 to 16 x 16, sums
// up to the largest a box can have (where the rounding reaches 256 and the
// clamp matters), rows with tails, and the running column sums.
TEST_P(KernelsTest, MeansMatchC) {
    const DetectKernels* k = Kernels();
    if (!k) GTEST_SKIP() << "no such kernel set here";
    uint64_t state = 14;
    for (uint64_t area : {1, 4, 9, 25, 49, 64, 81, 256}) {
        // 2^32 / area rounded to nearest, a fixed-point reciprocal. For area 9 it is 477218588;
        // for area 1 it is 2^32 itself, which is why it needs 64 bits.
        const uint64_t mul = ((uint64_t{1} << 32) + area / 2) / area;
        const uint32_t top = static_cast<uint32_t>(255 * area);
        for (int32_t count : {1, 7, 8, 16, 23, 256, 2048}) {
            for (Fill fill : {Fill::kRandom, Fill::kMax, Fill::kZero}) {
                std::vector<uint32_t> boxes(count);
                for (auto& v : boxes) {
                    // The modulus is top + 1 so that the largest sum can also be drawn at random.
                    v = fill == Fill::kMax ? top
                        : fill == Fill::kZero
                            ? 0
                            : static_cast<uint32_t>(synthetic::Next(state) % (top + 1));
                }
                std::vector<uint8_t> x(count + 1, 9), y(count + 1, 9);
                std::vector<int32_t> cx(count, 3), cy(count, 3);
                // The two sides start from different values on purpose: they can only end up equal
                // if the calls overwrite them. Adding to them would leave the results one apart.
                int32_t sx = -1, sy = -2;
                uint64_t qx = 1, qy = 2;
                MeansRowAny(*k, boxes.data(), count, mul, x.data(), cx.data(), &sx, &qx);
                MeansRow_C(boxes.data(), count, mul, y.data(), cy.data(), &sy, &qy);
                ASSERT_EQ(x, y) << "area " << area << ", " << count;
                ASSERT_EQ(cx, cy) << "area " << area << ", " << count;
                ASSERT_EQ(sx, sy);
                ASSERT_EQ(qx, qy);
                // Ties the result to a known value as well: a box of all 255 must average to 255.
                // As `x` equals `y` by now, this holds for the C set too.
                if (fill == Fill::kMax) {
                    ASSERT_EQ(x[0], 255);
                }
            }
        }
    }
}

TEST_P(KernelsTest, BlockSumsAndDotsMatchC) {
    const DetectKernels* k = Kernels();
    if (!k) GTEST_SKIP() << "no such kernel set here";
    uint64_t state = 12;
    auto same = [](const BlockSums& x, const BlockSums& y) {
        return x.sa == y.sa && x.sb == y.sb && x.saa == y.saa && x.sbb == y.sbb && x.sab == y.sab;
    };
    for (Fill fill : {Fill::kRandom, Fill::kMax, Fill::kZero}) {
        for (int32_t count : {1, 2, 3, 30, 31}) {
            // The strides differ, 25 and 33 for a count of 3, so a kernel that used one of them
            // for both planes would read the wrong rows.
            const ptrdiff_t sa = 8 * count + 1, sb = 8 * count + 9;
            const auto a = Bytes(static_cast<size_t>(sa) * 8, fill, state);
            // Stays random whatever `fill` is, so constant blocks in `a` meet varied ones. Both
            // inputs at their maximum occur only in the dot products below.
            const auto b = Bytes(static_cast<size_t>(sb) * 8, Fill::kRandom, state);
            std::vector<BlockSums> x(count), y(count);
            BlockSumsAny(*k, a.data(), sa, b.data(), sb, count, x.data());
            BlockSums_C(a.data(), sa, b.data(), sb, count, y.data());
            for (int32_t i = 0; i < count; ++i) ASSERT_TRUE(same(x[i], y[i])) << i;
        }
        for (int32_t count : {0, 1, 16, 31, 4097, 16384}) {
            // The extra byte keeps the vector non-empty at count 0 and must not enter the product.
            // At the maximum fill it would add 255 * 255 = 65025.
            const auto a = Bytes(static_cast<size_t>(count) + 1, fill, state);
            const auto b = Bytes(static_cast<size_t>(count) + 1, fill, state);
            ASSERT_EQ(DotAny(*k, a.data(), b.data(), count), Dot_C(a.data(), b.data(), count))
                << count;
        }
    }
}

// The whole feature pass, kernels and drivers together, on frames whose
// sizes leave tails everywhere (odd widths, factors 1 to 9 and 16, strides past the
// width) and whose content is random or a textured picture.
TEST_P(KernelsTest, FeaturePassMatchesC) {
    const DetectKernels* k = Kernels();
    if (!k) GTEST_SKIP() << "no such kernel set here";
    struct Size {
        int32_t width, height, pad;
    };
    const Size sizes[] = {{17, 9, 0},      {331, 187, 5},   {641, 361, 0},  {1280, 720, 64},
                          {1920, 1080, 0}, {1283, 1219, 3}, {2590, 2161, 0}};
    uint64_t state = 13;
    for (const Size& s : sizes) {
        Geometry g, h;
        ASSERT_TRUE(MakeGeometry(s.width, s.height, g));
        const bool halves = HalfGeometry(g, h);
        for (int pass = 0; pass < 2; ++pass) {
            const int32_t stride = s.width + s.pad;
            // Three frames: random bytes, or windows 7 samples apart onto
            // one picture.
            std::vector<uint8_t> planes[3];
            // The 14 extra columns make room for the third window: at i = 2 the last sample read
            // is stride - 1 + 14, the picture's last column.
            const auto pic = synthetic::MakePicture(5, stride + 14, s.height);
            for (int i = 0; i < 3; ++i) {
                if (pass == 0) {
                    planes[i] = Bytes(static_cast<size_t>(stride) * s.height, Fill::kRandom, state);
                    continue;
                }
                planes[i].resize(static_cast<size_t>(stride) * s.height);
                for (int32_t r = 0; r < s.height; ++r) {
                    for (int32_t c = 0; c < stride; ++c) {
                        planes[i][r * stride + c] = pic.y[r * (stride + 14) + c + 7 * i];
                    }
                }
            }
            SmallFrame a[3], b[3];
            for (int i = 0; i < 3; ++i) {
                VideoFrame f{};
                f.y = planes[i].data();
                f.width = s.width;
                f.height = s.height;
                f.yStride = stride;
                // Each set works on its own results from here on. Only frame 0 is compared field
                // by field at this size; frames 1 and 2 are checked through what is computed from
                // them.
                Decimate(*k, f, g, a[i]);
                Decimate(C(), f, g, b[i]);
            }
            SmallFrame &a0 = a[0], &a1 = a[1], &b0 = b[0], &b1 = b[1];
            ASSERT_EQ(a0.pixels, b0.pixels);
            ASSERT_EQ(a0.columnSum, b0.columnSum);
            ASSERT_EQ(a0.rowSum, b0.rowSum);
            ASSERT_EQ(a0.sumSquares, b0.sumSquares);
            ASSERT_EQ(CompareMoving(*k, g, a1, a0), CompareMoving(C(), g, b1, b0));
            // The last two arguments get opposite signs, (-9, 9) up to (8, -8), so each of them is
            // tried negative, zero and positive.
            for (int32_t d : {-9, -1, 0, 3, 8}) {
                ASSERT_EQ(CompareFrames(*k, g, a1, a0, d, -d),
                          CompareFrames(C(), g, b1, b0, d, -d));
            }
            // Without a half geometry `h` is not used, and the frame size ends its checks here.
            if (!halves) continue;
            SmallFrame hs[3], hc[3];
            for (int i = 0; i < 3; ++i) {
                HalveFrame(*k, a[i], g, h, hs[i]);
                HalveFrame(C(), b[i], g, h, hc[i]);
                ASSERT_EQ(hs[i].pixels, hc[i].pixels);
                ASSERT_EQ(hs[i].columnSum, hc[i].columnSum);
                ASSERT_EQ(hs[i].rowSum, hc[i].rowSum);
                ASSERT_EQ(hs[i].sumSquares, hc[i].sumSquares);
            }
            const BlendFit x = FitBlend(*k, hs[0], hs[1], hs[2]);
            const BlendFit y = FitBlend(C(), hs[0], hs[1], hs[2]);
            // The other fields are compared even when `valid` is false, so both sets must also
            // agree on what an unusable fit contains.
            ASSERT_EQ(x.valid, y.valid);
            ASSERT_EQ(x.residual, y.residual);
            ASSERT_EQ(x.weightA, y.weightA);
            ASSERT_EQ(x.alpha, y.alpha);
            ASSERT_EQ(x.mix, y.mix);
            ASSERT_EQ(FrameDot(*k, hs[0], hs[2]), FrameDot(C(), hs[0], hs[2]));
        }
    }
}

// The level's name becomes the test's suffix, as in Sets/KernelsTest.MeansMatchC/avx2. GoogleTest
// needs these names unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Sets, KernelsTest, ::testing::ValuesIn(kLevels),
                         [](const auto& info) { return std::string(info.param.name); });

// For each root r it tries r * r, the value just below, and r * r + 2r, the last one before the
// next square. With r = 2 these are 4, 3 and 8, whose roots are 2, 1 and 2.
TEST(IntegerSqrtTest, IsTheFloorRootAtTheEdges) {
    // 3037000499 is the largest root whose square stays below 2^63, and 4294967295 the largest
    // whose square fits in 64 bits.
    for (uint64_t r : {0ull, 1ull, 2ull, 3037000499ull, 4294967295ull}) {
        const uint64_t v = r * r;
        EXPECT_EQ(IntegerSqrt(v), r);
        // For r = 0, v - 1 would wrap round to the largest 64-bit value.
        if (r > 0) {
            EXPECT_EQ(IntegerSqrt(v - 1), r - 1);
        }
        // For the largest root, v + 2r is exactly 2^64 - 1, the value tested after the loop.
        if (r < 4294967295ull) {
            EXPECT_EQ(IntegerSqrt(v + 2 * r), r);
        }
    }
    EXPECT_EQ(IntegerSqrt(~0ull), 4294967295ull);
}

}  // namespace
