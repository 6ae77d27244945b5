// Properties of the stand-in frame-rate functions.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "host/framerate.h"

namespace {

#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr int32_t kStride = 7;  // instrumented builds sample the frames
#else
constexpr int32_t kStride = 1;
#endif

constexpr int64_t kTenHoursMs = 10LL * 3600 * 1000;

struct RateCase {
    const char* name;
    double rate;
    double exact;  // the rate the functions should work with
};

const RateCase kRates[] = {
    {"23.976", 23.976, 24000.0 / 1001.0},
    {"24000/1001", 24000.0 / 1001.0, 24000.0 / 1001.0},
    {"24", 24, 24},
    {"25", 25, 25},
    {"29.97", 29.97, 30000.0 / 1001.0},
    {"30000/1001", 30000.0 / 1001.0, 30000.0 / 1001.0},
    {"30", 30, 30},
    {"50", 50, 50},
    {"59.94", 59.94, 60000.0 / 1001.0},
    {"60", 60, 60},
};

class RateTest : public ::testing::TestWithParam<RateCase> {};

// Every frame of ten hours maps to a time that maps back to it, times grow
// strictly with frames, and each time lies inside its frame.
TEST_P(RateTest, RoundTripOverTenHours) {
    const RateCase& c = GetParam();
    const int32_t frames = static_cast<int32_t>(std::ceil(kTenHoursMs / 1000.0 * c.exact)) + 1;
    int64_t previous = std::numeric_limits<int64_t>::min();
    int32_t previousFrame = -1;
    int32_t failures = 0;
    for (int32_t n = 0; n <= frames; n += kStride) {
        const int64_t t = Frame2Time(n, c.rate);
        if (Time2Frame(t, c.rate) != n || t <= previous || Time2Frame(t - 1, c.rate) != n - 1) {
            if (++failures <= 5) ADD_FAILURE() << "frame " << n << " time " << t;
        }
        // The time is the first whole millisecond of frame n.
        if (std::fabs(static_cast<double>(t) - n * 1000.0 / c.exact) >= 1.0 + 1e-6 &&
            ++failures <= 5)
            ADD_FAILURE() << "frame " << n << " at " << t << " ms";
        previous = t;
        previousFrame = n;
    }
    EXPECT_EQ(failures, 0);
    EXPECT_GE(previousFrame, frames - kStride);
}

// Negative frames and times follow the same rule.
TEST_P(RateTest, NegativeFramesRoundTrip) {
    const RateCase& c = GetParam();
    for (int32_t n = -5000; n < 0; ++n) {
        const int64_t t = Frame2Time(n, c.rate);
        ASSERT_EQ(Time2Frame(t, c.rate), n) << t;
        ASSERT_LT(t, Frame2Time(n + 1, c.rate));
    }
    EXPECT_EQ(Time2Frame(-1, c.rate), -1);
    EXPECT_EQ(Time2Frame(0, c.rate), 0);
    EXPECT_EQ(Frame2Time(0, c.rate), 0);
}

// Time2Frame gives the frame that contains the time: between a frame's time
// and the next frame's.
TEST_P(RateTest, TimeLiesInItsFrame) {
    const RateCase& c = GetParam();
    for (int64_t t = -3000; t < 200000; t += 1) {
        const int32_t n = Time2Frame(t, c.rate);
        ASSERT_LE(Frame2Time(n, c.rate), t);
        ASSERT_GT(Frame2Time(n + 1, c.rate), t);
    }
}

INSTANTIATE_TEST_SUITE_P(Rates, RateTest, ::testing::ValuesIn(kRates), [](const auto& info) {
    std::string name = info.param.name;
    for (char& ch : name)
        if (ch == '.' || ch == '/') ch = '_';
    return name;
});

TEST(FrameRate, WholeRatesAreExactMultiples) {
    for (int rate : {1, 2, 4, 5, 8, 10, 20, 25, 40, 50, 100, 125, 200, 250, 500, 1000}) {
        const int64_t frameMs = 1000 / rate;
        for (int32_t n = 0; n < 100000; n += 37) {
            ASSERT_EQ(Frame2Time(n, rate), n * frameMs) << rate;
            ASSERT_EQ(Time2Frame(n * frameMs, rate), n) << rate;
        }
    }
    // Rates that do not divide 1000 still land on whole seconds.
    for (int rate : {24, 30, 48, 60, 120}) {
        for (int32_t s = 0; s < 36000; s += 13) {
            ASSERT_EQ(Frame2Time(s * rate, rate), s * 1000LL) << rate;
            ASSERT_EQ(Time2Frame(s * 1000LL, rate), s * rate) << rate;
        }
    }
}

TEST(FrameRate, NtscRatesAreExactFractions) {
    // 1001 seconds hold exactly 24000, 30000 and 60000 frames.
    const struct {
        double shortRate;
        double exactRate;
        int32_t framesPer1001s;
    } cases[] = {{23.976, 24000.0 / 1001.0, 24000},
                 {29.97, 30000.0 / 1001.0, 30000},
                 {59.94, 60000.0 / 1001.0, 60000}};
    for (const auto& c : cases) {
        for (int32_t k = 0; k < 30; ++k) {
            EXPECT_EQ(Frame2Time(k * c.framesPer1001s, c.shortRate), k * 1001000LL);
            EXPECT_EQ(Time2Frame(k * 1001000LL, c.shortRate), k * c.framesPer1001s);
        }
        for (int32_t n = 0; n < 2000000; n += 997) {
            ASSERT_EQ(Frame2Time(n, c.shortRate), Frame2Time(n, c.exactRate));
            ASSERT_EQ(Time2Frame(n * 7LL, c.shortRate), Time2Frame(n * 7LL, c.exactRate));
        }
    }
}

TEST(FrameRate, OtherRatesRoundTrip) {
    for (double rate : {12.5, 15.0, 47.952, 1.0 / 3.0, 0.5, 100.0, 119.88, 240.0, 1000.0}) {
        int64_t previous = std::numeric_limits<int64_t>::min();
        for (int32_t n = 0; n < 200000; ++n) {
            const int64_t t = Frame2Time(n, rate);
            ASSERT_EQ(Time2Frame(t, rate), n) << rate;
            ASSERT_GT(t, previous) << rate;
            previous = t;
        }
    }
}

// Faster than one frame per millisecond no round trip is possible, but the
// order of frames and times is kept and a frame's time never maps to an
// earlier frame.
TEST(FrameRate, VeryHighRatesStayMonotonic) {
    for (double rate : {1500.0, 48000.0, 1e6, 1e9}) {
        int64_t previousTime = std::numeric_limits<int64_t>::min();
        for (int32_t n = -1000; n < 100000; ++n) {
            const int64_t t = Frame2Time(n, rate);
            ASSERT_GE(t, previousTime) << rate;
            ASSERT_GE(Time2Frame(t, rate), n) << rate;
            previousTime = t;
        }
    }
}

TEST(FrameRate, InvalidRatesGiveZero) {
    const double bad[] = {0.0,
                          -0.0,
                          -25.0,
                          std::numeric_limits<double>::quiet_NaN(),
                          -std::numeric_limits<double>::quiet_NaN(),
                          std::numeric_limits<double>::infinity(),
                          -std::numeric_limits<double>::infinity(),
                          std::numeric_limits<double>::denorm_min(),
                          1e-7,
                          2e9,
                          std::numeric_limits<double>::max()};
    for (double rate : bad) {
        for (int64_t t : {int64_t{0}, int64_t{1000}, int64_t{-1000},
                          std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::min()})
            EXPECT_EQ(Time2Frame(t, rate), 0) << rate << " " << t;
        for (int32_t n :
             {0, 1, -1, std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::min()})
            EXPECT_EQ(Frame2Time(n, rate), 0) << rate << " " << n;
    }
}

TEST(FrameRate, ExtremesSaturateOrStayExact) {
    constexpr int64_t kMaxMs = std::numeric_limits<int64_t>::max();
    constexpr int64_t kMinMs = std::numeric_limits<int64_t>::min();
    constexpr int32_t kMaxFrame = std::numeric_limits<int32_t>::max();
    constexpr int32_t kMinFrame = std::numeric_limits<int32_t>::min();
    for (double rate : {1e-6, 0.001, 23.976, 25.0, 60.0, 1e6, 1e9}) {
        EXPECT_EQ(Time2Frame(kMaxMs, rate), kMaxFrame) << rate;
        EXPECT_EQ(Time2Frame(kMinMs, rate), kMinFrame) << rate;
        EXPECT_GT(Frame2Time(kMaxFrame, rate), 0) << rate;
        EXPECT_LT(Frame2Time(kMinFrame, rate), 0) << rate;
    }
    // The slowest valid rate gives the longest frames without overflow.
    EXPECT_EQ(Frame2Time(kMaxFrame, 1e-6), int64_t{kMaxFrame} * 1000000000);
    EXPECT_EQ(Frame2Time(kMinFrame, 1e-6), int64_t{kMinFrame} * 1000000000);
    EXPECT_EQ(Time2Frame(int64_t{kMaxFrame} * 1000000000, 1e-6), kMaxFrame);
    EXPECT_EQ(Time2Frame(int64_t{kMinFrame} * 1000000000, 1e-6), kMinFrame);
    // Just past the int32 range, on both sides.
    EXPECT_EQ(Time2Frame((int64_t{kMaxFrame} + 1) * 40, 25.0), kMaxFrame);
    EXPECT_EQ(Time2Frame(int64_t{kMaxFrame} * 40, 25.0), kMaxFrame);
    EXPECT_EQ(Time2Frame((int64_t{kMinFrame} - 1) * 40, 25.0), kMinFrame);
    EXPECT_EQ(Time2Frame(int64_t{kMinFrame} * 40 + 40, 25.0), kMinFrame + 1);
    // Large times at high rates take the wide path and stay exact.
    EXPECT_EQ(Time2Frame(int64_t{1} << 40, 1e9), kMaxFrame);
    EXPECT_EQ(Time2Frame(2000, 1e9), 2000000000);
    EXPECT_EQ(Time2Frame(-2000, 1e9), -2000000000);
}

}  // namespace
