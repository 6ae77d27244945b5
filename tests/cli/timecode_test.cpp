// Timecode labels: both directions, drop-frame around every minute, the
// start-timecode forms and the labels that do not exist.
#include <gtest/gtest.h>

#include <string>

#include "timecode.h"

namespace cli {
namespace {

// ASSERT cannot be used in a function that returns a value, so a refused rate is recorded as a
// failure with its reason and the test goes on with a default TimecodeRate.
TimecodeRate Rate(int64_t num, int64_t den, bool df) {
    std::string error;
    const auto r = MakeTimecodeRate(num, den, df, &error);
    EXPECT_TRUE(r) << error;
    return r ? *r : TimecodeRate{};
}

struct LabelCase {
    int64_t num, den;
    bool df;
    // Counted from 0 and may reach past a day; the label then starts over, and reading it back
    // gives the frame modulo FramesPerDay.
    int64_t frame;
    const char* label;
};

// At base 30 a drop-frame minute has 1798 labels, except each tenth, which has 1800, so ten
// minutes are 18000 - 18 = 17982 frames, an hour 107892 and a day 2589408. Frame 1799 is
// 00:00:59;29 and 1800 skips to 00:01:00;02. Without dropping, an hour is simply base x 3600,
// 108000 at base 30.
TEST(Timecode, FramesAndLabelsAgree) {
    const LabelCase cases[] = {
        // 29.97 drop-frame: ;00 and ;01 skipped in every minute but the tenth.
        {30000, 1001, true, 0, "00:00:00;00"},
        {30000, 1001, true, 1799, "00:00:59;29"},
        {30000, 1001, true, 1800, "00:01:00;02"},
        {30000, 1001, true, 1801, "00:01:00;03"},
        {30000, 1001, true, 3597, "00:01:59;29"},
        {30000, 1001, true, 3598, "00:02:00;02"},
        {30000, 1001, true, 17981, "00:09:59;29"},
        {30000, 1001, true, 17982, "00:10:00;00"},
        {30000, 1001, true, 17983, "00:10:00;01"},
        {30000, 1001, true, 19781, "00:10:59;29"},
        {30000, 1001, true, 19782, "00:11:00;02"},
        {30000, 1001, true, 107892, "01:00:00;00"},
        {30000, 1001, true, 2589407, "23:59:59;29"},
        {30000, 1001, true, 2589408, "00:00:00;00"},  // 24 hours wrap
        // 59.94 drop-frame: ;00 to ;03 skipped.
        {60000, 1001, true, 3599, "00:00:59;59"},
        {60000, 1001, true, 3600, "00:01:00;04"},
        {60000, 1001, true, 35963, "00:09:59;59"},
        {60000, 1001, true, 35964, "00:10:00;00"},
        {60000, 1001, true, 215784, "01:00:00;00"},
        {60000, 1001, true, 5178816, "00:00:00;00"},
        // The same rates without dropping: labels run slow, as in editors.
        {30000, 1001, false, 1800, "00:01:00:00"},
        {30000, 1001, false, 108000, "01:00:00:00"},
        {60000, 1001, false, 3600, "00:01:00:00"},
        {24000, 1001, false, 86400, "01:00:00:00"},
        {24, 1, false, 23, "00:00:00:23"},
        {25, 1, false, 90000, "01:00:00:00"},
        {25, 1, false, 2159999, "23:59:59:24"},
        {25, 1, false, 2160000, "00:00:00:00"},
        {30, 1, false, 1799, "00:00:59:29"},
        {50, 1, false, 50, "00:00:01:00"},
        {60, 1, false, 216000, "01:00:00:00"},
        // Odd rates count at the rounded rate.
        {25, 2, false, 13, "00:00:01:00"},  // 12.5 fps counts at 13
        {15, 1, false, 899, "00:00:59:14"},
        {120000, 1001, false, 120, "00:00:01:00"},
        {2997, 100, true, 1800, "00:01:00;02"},  // 29.97 written as 2997/100
    };
    for (const LabelCase& c : cases) {
        const TimecodeRate rate = Rate(c.num, c.den, c.df);
        SCOPED_TRACE(std::to_string(c.num) + "/" + std::to_string(c.den) + " frame " +
                     std::to_string(c.frame));
        EXPECT_EQ(FormatTimecode(c.frame, rate), c.label);
        std::string error;
        const auto back = ParseTimecode(c.label, rate, &error);
        ASSERT_TRUE(back) << error;
        EXPECT_EQ(*back, c.frame % FramesPerDay(rate));
    }
}

// Every frame near every minute boundary of a day, and every frame of the
// first twenty minutes: the label parses back to its frame, and the next
// frame has the next label that exists.
TEST(Timecode, DropFrameRoundTripsAroundEveryMinute) {
    for (const int64_t num : {30000, 60000}) {
        const TimecodeRate rate = Rate(num, 1001, true);
        const int64_t day = FramesPerDay(rate);
        EXPECT_EQ(day, num == 30000 ? 2589408 : 5178816);
        // Labels in a minute that drops: base / 15 is the number dropped, 2 at base 30 and 4 at
        // base 60, leaving 1798 or 3596.
        const int64_t perMinute = 60 * rate.base - rate.base / 15;
        // The asserts return from this lambda only, so a failing frame ends its own check and the
        // loops below go on.
        auto check = [&](int64_t f) {
            const std::string label = FormatTimecode(f, rate);
            std::string error;
            const auto back = ParseTimecode(label, rate, &error);
            ASSERT_TRUE(back) << label << ": " << error;
            ASSERT_EQ(*back, f % day) << label;
            // The next label is this one plus a frame, skipping the dropped ones.
            int64_t h = std::stoll(label.substr(0, 2)), m = std::stoll(label.substr(3, 2)),
                    s = std::stoll(label.substr(6, 2)), ff = std::stoll(label.substr(9, 2)) + 1;
            // Carries run from frames up to hours, since each may trigger the next. The drop rule
            // comes last because it needs the final minute and second: after 00:00:59;29 the
            // carries give 00:01:00;00, which does not exist, and it becomes ;02. Midnight lands
            // in minute 0 and drops nothing.
            if (ff == rate.base) ff = 0, ++s;
            if (s == 60) s = 0, ++m;
            if (m == 60) m = 0, ++h;
            if (h == 24) h = 0;
            if (s == 0 && ff < rate.base / 15 && m % 10 != 0) ff = rate.base / 15;
            char next[96];
            std::snprintf(next, sizeof next, "%02lld:%02lld:%02lld;%02lld", (long long)h,
                          (long long)m, (long long)s, (long long)ff);
            ASSERT_EQ(FormatTimecode(f + 1, rate), next) << "after " << label;
        };
        // Twenty minutes include two that drop nothing, so they are 20 x 1798 + 4 = 35964 frames
        // at base 30 and 20 x 3596 + 8 = 71928 at base 60; the extra 40 covers that and runs on
        // into the next minute.
        for (int64_t f = 0; f < 20 * perMinute + 40; ++f) check(f);
        // Here at is the first frame of each minute: 0, 1800, 3598 and on at base 30.
        for (int64_t minute = 0, at = 0; at < day; ++minute) {
            // For the first minute f starts at -5; adding day before the remainder turns that into
            // the last five frames of the day, so the wrap at midnight is checked too.
            for (int64_t f = at - 5; f <= at + 5; ++f) check((f + day) % day);
            at += minute % 10 == 0 ? 60 * rate.base : perMinute;
        }
    }
}

// A refused label gives no frame and leaves a reason in error. The cases are dropped labels,
// fields past their range (25 fps has frames 00 to 24), missing digits or fields, wrong separators
// and trailing text.
TEST(Timecode, LabelsThatDoNotExistAreRefused) {
    const TimecodeRate df30 = Rate(30000, 1001, true);
    const TimecodeRate df60 = Rate(60000, 1001, true);
    const TimecodeRate ndf30 = Rate(30000, 1001, false);
    const TimecodeRate pal = Rate(25, 1, false);
    struct Bad {
        const char* text;
        const TimecodeRate* rate;
    };
    const Bad bad[] = {
        {"00:01:00;00", &df30},  {"00:01:00;01", &df30}, {"00:01:00;03", &df60},
        {"00:01:00;00", &ndf30},  // the drop-frame mark on a non-drop-frame timeline
        {"01:00:00:25", &pal},   {"24:00:00:00", &pal},  {"01:60:00:00", &pal},
        {"01:00:60:00", &pal},   {"1:00:00:00", &pal},   {"01:00:00", &pal},
        {"01:00:00:00x", &pal},  {"01-00-00-00", &pal},  {"", &pal},
    };
    for (const Bad& b : bad) {
        std::string error;
        EXPECT_FALSE(ParseTimecode(b.text, *b.rate, &error)) << b.text;
        EXPECT_NE(error, "") << b.text;
    }
    // What does exist: the tenth minute keeps its labels, and ':' is taken
    // for drop-frame as people type it.
    EXPECT_EQ(ParseTimecode("00:10:00;00", df30, nullptr), 17982);
    EXPECT_EQ(ParseTimecode("00:01:00;04", df60, nullptr), 3600);
    EXPECT_EQ(ParseTimecode("01:00:00:00", df30, nullptr), 107892);
    EXPECT_EQ(ParseTimecode("01:00:00;00", df30, nullptr), 107892);
}

// The base is the rate rounded to a whole number, halves up: 25/2 is 12.5 and counts at 13, 1/2 at
// 1. Dropping is possible at 29.97 and 59.94 but not at 120000/1001, though its base is 120.
TEST(Timecode, RatesAndTheirBase) {
    struct BaseCase {
        int64_t num, den, base;
        bool df;
    };
    const BaseCase cases[] = {
        {24000, 1001, 24, false}, {24, 1, 24, false},    {25, 1, 25, false},
        {30000, 1001, 30, true},  {30, 1, 30, false},    {50, 1, 50, false},
        {60000, 1001, 60, true},  {60, 1, 60, false},    {25, 2, 13, false},
        {1, 2, 1, false},         {2997, 100, 30, true}, {120000, 1001, 120, false}};
    for (const BaseCase& c : cases) {
        EXPECT_EQ(TimecodeBase(c.num, c.den), c.base) << c.num << "/" << c.den;
        EXPECT_EQ(DropFrameRate(c.num, c.den), c.df) << c.num << "/" << c.den;
        std::string error;
        EXPECT_EQ(MakeTimecodeRate(c.num, c.den, true, &error).has_value(), c.df);
        if (!c.df) {
            EXPECT_NE(error.find("drop-frame"), std::string::npos);
        }
    }
    EXPECT_TRUE(NtscRate(24000, 1001));
    EXPECT_FALSE(NtscRate(24, 1));
    // A zero rate is refused even without drop-frame, and the reason may be left out by passing
    // null.
    EXPECT_FALSE(MakeTimecodeRate(0, 1, false, nullptr));
}

}  // namespace
}  // namespace cli
