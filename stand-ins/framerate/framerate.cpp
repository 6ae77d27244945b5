// RylFrmRateCalc: conversion between millisecond times and frame numbers.
//
// The rate is first turned into an exact fraction num / den frames per
// second:
//   - within 1e-9 (relative) of a whole number k:        k / 1
//   - within 1e-5 (relative) of k * 1000 / 1001 for a whole k up to 480
//     (23.976, 29.97, 59.94 and the like):                 k * 1000 / 1001
//   - otherwise the rate rounded to a millionth of a frame per second.
// Frame n is shown during [n * 1000 / rate, (n + 1) * 1000 / rate) ms, so
//   Time2Frame(t) = floor(t * rate / 1000)   the frame shown at time t
//   Frame2Time(n) = ceil(n * 1000 / rate)    the first whole millisecond of n
// computed exactly in integers. Hence Time2Frame(Frame2Time(n)) == n for
// every n whenever a frame lasts at least 1 ms (rate <= 1000), Frame2Time is
// monotonic, and at whole rates that divide 1000 both are exact multiples
// (25 fps: frame n is n * 40 ms and back). Negative times and frames follow
// the same formulas.
//
// Rates that are not numbers, infinite, or outside [1e-6, 1e9] frames per
// second have no frames: both functions return 0. Time2Frame saturates to
// the int32 range; Frame2Time cannot overflow for valid rates
// (|n| * 1000 / 1e-6 < 2^63).
#include <cmath>
#include <cstdint>
#include <limits>

#include "host/framerate.h"

namespace {

__extension__ typedef __int128 Int128;

struct Fraction {
    int64_t num = 0;  // frames
    int64_t den = 0;  // per den seconds; 0 when the rate is not valid
};

Fraction Snap(double rate) {
    if (!(rate >= 1e-6 && rate <= 1e9)) return {};  // also NaN and infinities
    const double whole = std::nearbyint(rate);
    if (whole >= 1 && std::fabs(rate - whole) <= 1e-9 * rate)
        return {static_cast<int64_t>(whole), 1};
    const double ntsc = std::nearbyint(rate * 1.001);
    if (ntsc >= 1 && ntsc <= 480 && std::fabs(rate - ntsc * 1000.0 / 1001.0) <= 1e-5 * rate)
        return {static_cast<int64_t>(ntsc) * 1000, 1001};
    return {std::llround(rate * 1e6), 1000000};
}

int64_t FloorDiv(int64_t a, int64_t b) {  // b > 0
    const int64_t q = a / b;
    return (a % b != 0 && a < 0) ? q - 1 : q;
}

int64_t CeilDiv(int64_t a, int64_t b) {  // b > 0
    const int64_t q = a / b;
    return (a % b != 0 && a > 0) ? q + 1 : q;
}

int32_t Saturate32(int64_t v) {
    if (v > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    if (v < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(v);
}

}  // namespace

extern "C" {

int32_t Time2Frame(int64_t ms, double rate) {
    const Fraction f = Snap(rate);
    if (f.den == 0) return 0;
    const int64_t divisor = 1000 * f.den;
    // Plain 64-bit arithmetic while t * num cannot overflow.
    const int64_t limit = std::numeric_limits<int64_t>::max() / f.num;
    if (ms <= limit && ms >= -limit) return Saturate32(FloorDiv(ms * f.num, divisor));
    const Int128 a = static_cast<Int128>(ms) * f.num;
    Int128 q = a / divisor;
    if (a % divisor != 0 && a < 0) --q;
    if (q > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    if (q < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(q);
}

int64_t Frame2Time(int32_t frame, double rate) {
    const Fraction f = Snap(rate);
    if (f.den == 0) return 0;
    // |frame| * 1000 * den <= 2^31 * 1e9 < 2^63.
    return CeilDiv(static_cast<int64_t>(frame) * 1000 * f.den, f.num);
}

}  // extern "C"
