/*
 * Converts frame counts to timecode labels and back by arithmetic on an integer base.
 * MakeTimecodeRate checks a rate and yields the TimecodeRate that the other conversions take. In
 * drop-frame, FormatTimecode adds the skipped labels to the count before splitting it into fields,
 * and ParseTimecode subtracts them again; both take the number per minute from Dropped, so that
 * the two stay inverse.
 */
#include "timecode.h"

#include <cmath>
#include <cstdio>

namespace cli {
namespace {

// Labels skipped at the start of each minute in drop-frame: 2 at 30, 4 at 60.
int64_t Dropped(const TimecodeRate& r) { return r.dropFrame ? r.base / 15 : 0; }

// Takes exactly two digits, so "7" must be written "07". The position moves on only on success.
bool ParseField(const std::string& text, size_t& at, int64_t& value) {
    if (at + 2 > text.size()) return false;
    const char a = text[at], b = text[at + 1];
    if (a < '0' || a > '9' || b < '0' || b > '9') return false;
    value = (a - '0') * 10 + (b - '0');
    at += 2;
    return true;
}

}  // namespace

int64_t TimecodeBase(int64_t num, int64_t den) {
    if (num <= 0 || den <= 0) return 1;
    // Rounded half up, in integers: (2 num + den) / (2 den).
    const int64_t base = (2 * num + den) / (2 * den);
    // Very slow rates round to 0, for example 1/3 fps: (2 + 3) / 6. The base is used as a divisor
    // and must stay at least 1.
    return base < 1 ? 1 : base;
}

bool NtscRate(int64_t num, int64_t den) {
    if (num <= 0 || den <= 0) return false;
    const double base = static_cast<double>(TimecodeBase(num, den));
    // Scaling by 1001/1000 lifts such a rate back onto its base. 2997/100 becomes 29.99997, within
    // the tolerance of 0.003; a true 30 becomes 30.03 and fails.
    const double scaled = static_cast<double>(num) / static_cast<double>(den) * 1001.0 / 1000.0;
    return std::fabs(scaled - base) < base * 1e-4;
}

bool DropFrameRate(int64_t num, int64_t den) {
    const int64_t base = TimecodeBase(num, den);
    return (base == 30 || base == 60) && NtscRate(num, den);
}

std::optional<TimecodeRate> MakeTimecodeRate(int64_t num, int64_t den, bool dropFrame,
                                             std::string* error) {
    if (num <= 0 || den <= 0) {
        if (error) *error = "the frame rate is not positive";
        return std::nullopt;
    }
    if (dropFrame && !DropFrameRate(num, den)) {
        if (error) {
            char buf[160];
            std::snprintf(buf, sizeof buf,
                          "drop-frame timecode exists only for 29.97 and 59.94 fps, not %.6g fps",
                          static_cast<double>(num) / static_cast<double>(den));
            *error = buf;
        }
        return std::nullopt;
    }
    return TimecodeRate{TimecodeBase(num, den), dropFrame};
}

// At base 60 in drop-frame: 5184000 - 144 * 9 * 4 = 5178816.
int64_t FramesPerDay(const TimecodeRate& r) {
    // 24 hours hold 144 ten-minute blocks, each 9 minutes short of d labels.
    return 24 * 3600 * r.base - 144 * 9 * Dropped(r);
}

std::string FormatTimecode(int64_t frames, const TimecodeRate& r) {
    // A base of 0 would make the day 0 frames long and the remainder below a division by zero.
    const int64_t base = r.base > 0 ? r.base : 1;
    const TimecodeRate rate{base, r.dropFrame};
    const int64_t day = FramesPerDay(rate);
    int64_t f = frames % day;
    // The remainder keeps the sign of frames, so -1 becomes the last frame of the day: 23:59:59:24
    // at base 25.
    if (f < 0) f += day;
    const int64_t d = Dropped(rate);
    if (d > 0) {
        // Count the labels skipped before this frame: 9 d in every full
        // ten-minute block, then d at the start of each later minute of the
        // block (its first minute keeps all its labels).
        const int64_t perTen = 600 * base - 9 * d;
        const int64_t perMinute = 60 * base - d;
        const int64_t tens = f / perTen;
        const int64_t rest = f % perTen;
        f += 9 * d * tens;
        // At base 30, perMinute is 1798. Frame 1799 gives 1797 / 1798 = 0 and stays 00:00:59;29;
        // frame 1800 gives 1, becomes 1802 and prints as 00:01:00;02. Frame 17982 opens the second
        // block, gains 18 and prints as 00:10:00;00.
        if (rest >= d) f += d * ((rest - d) / perMinute);
    }
    const int64_t ff = f % base;
    const int64_t secs = f / base;
    char buf[48];
    std::snprintf(buf, sizeof buf, "%02lld:%02lld:%02lld%c%02lld",
                  static_cast<long long>(secs / 3600), static_cast<long long>(secs / 60 % 60),
                  static_cast<long long>(secs % 60), rate.dropFrame ? ';' : ':',
                  static_cast<long long>(ff));
    return buf;
}

std::optional<int64_t> ParseTimecode(const std::string& text, const TimecodeRate& r,
                                     std::string* error) {
    auto fail = [&](const std::string& why) -> std::optional<int64_t> {
        if (error) *error = "'" + text + "' is not a timecode: " + why;
        return std::nullopt;
    };
    int64_t field[4];
    size_t at = 0;
    bool dropMark = false;
    for (int i = 0; i < 4; ++i) {
        if (i > 0) {
            if (at >= text.size() || (text[at] != ':' && text[at] != ';'))
                return fail("expected hh:mm:ss:ff");
            // One ';' between any two fields marks the whole label as drop-frame.
            dropMark = dropMark || text[at] == ';';
            ++at;
        }
        if (!ParseField(text, at, field[i])) return fail("expected hh:mm:ss:ff");
    }
    if (at != text.size()) return fail("expected hh:mm:ss:ff");
    const int64_t h = field[0], m = field[1], s = field[2], f = field[3];
    if (dropMark && !r.dropFrame)
        return fail("';' marks drop-frame, and the timecode is non-drop-frame");
    if (h >= 24) return fail("hours must be below 24");
    if (m >= 60 || s >= 60) return fail("minutes and seconds must be below 60");
    if (f >= r.base) return fail("frames must be below " + std::to_string(r.base));
    const int64_t d = Dropped(r);
    const int64_t minutes = h * 60 + m;
    // Without this check a skipped label would pass for another frame: 00:01:00;00 at base 30
    // would come out as 1798, the frame of 00:00:59;28.
    if (d > 0 && s == 0 && f < d && m % 10 != 0) return fail("drop-frame skips that label");
    // Minutes divisible by ten skip nothing, so they are taken out of the count. At base 30,
    // 00:01:00;02 is 1802 - 2 = 1800, and 00:10:00;00 is 18000 - 2 * (10 - 1) = 17982.
    return (minutes * 60 + s) * r.base + f - d * (minutes - minutes / 10);
}

}  // namespace cli
