// The command line's own syntax: times in every form and their resolution
// at a frame rate, and the suggestions for mistyped names.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "suggest.h"
#include "time_syntax.h"

namespace cli {
namespace {

using Unit = TimeValue::Unit;

// A bare whole number or one ending in f is a frame count; a decimal point, s, ms or colons give
// whole milliseconds. With colons the last field is seconds, so 1:02 is 62 s and 01:02:03.5 is
// 3600000 + 120000 + 3500 = 3723500.
TEST(TimeSyntax, EveryFormParses) {
    const struct {
        const char* text;
        Unit unit;
        int64_t value;
    } cases[] = {
        {"0", Unit::Frames, 0},
        {"120", Unit::Frames, 120},
        {"120f", Unit::Frames, 120},
        {"0f", Unit::Frames, 0},
        {"2.5", Unit::Milliseconds, 2500},
        {"2.5s", Unit::Milliseconds, 2500},
        {"3s", Unit::Milliseconds, 3000},
        {"0.001", Unit::Milliseconds, 1},
        {"1.25s", Unit::Milliseconds, 1250},
        {"1500ms", Unit::Milliseconds, 1500},
        {"0ms", Unit::Milliseconds, 0},
        {"00:00:03", Unit::Milliseconds, 3000},
        {"01:02:03.5", Unit::Milliseconds, 3723500},
        {"00:01:02.500", Unit::Milliseconds, 62500},
        {"1:02", Unit::Milliseconds, 62000},
        {"90:00", Unit::Milliseconds, 5400000},  // minutes may run past 59 when first
        {"100:00:00", Unit::Milliseconds, 360000000},
    };
    for (const auto& c : cases) {
        const auto t = ParseTimeValue(c.text);
        // ASSERT leaves the test before an empty result could be dereferenced, so rows after a
        // refused one are not tried.
        ASSERT_TRUE(t) << c.text;
        EXPECT_EQ(*t, (TimeValue{c.unit, c.value})) << c.text;
    }
}

TEST(TimeSyntax, WhatIsNoTimeIsRefused) {
    for (const char* text : {"",
                             "abc",
                             "-5",
                             "-5f",
                             "+5",
                             "5 ",
                             " 5",
                             "1.5f",
                             "f",
                             "s",
                             "ms",
                             ".5",
                             "5.",
                             "2.5555",
                             "1e3",
                             "5m",
                             "5h",
                             "5S",
                             "5MS",
                             "5fs",
                             "1,5",
                             "00:61:00",
                             "00:00:60",
                             "1:2:3:4",
                             ":30",
                             "1:",
                             "1::2",
                             "00:00:03.1234",
                             "1234567890123",
                             "1234567890123f",
                             "1234567890123ms"}) {
        EXPECT_FALSE(ParseTimeValue(text)) << "'" << text << "'";
    }
}

// Frame n starts at n x 1000 x den / num milliseconds. A position rounds up, to the first whole
// millisecond at which the frame is on screen; a length rounds down. Frame 1 at 30000/1001 starts
// at 33.37 ms, giving 34 and 33; frame 30 falls exactly on 1001, so both agree.
TEST(TimeSyntax, FramesStartWhereTheRateSaysExactly) {
    const FrameRate ntsc{30000, 1001};
    const struct {
        int64_t frame;
        int64_t startMs;   // ceil(frame x 1001 / 30)
        int64_t lengthMs;  // floor of the same
    } cases[] = {{0, 0, 0},
                 {1, 34, 33},
                 {30, 1001, 1001},
                 {31, 1035, 1034},
                 {107892, 3599997, 3599996},
                 {1000000007, 33366666901, 33366666900}};
    for (const auto& c : cases) {
        EXPECT_EQ(PositionMs(TimeValue::Frames(c.frame), ntsc), c.startMs) << c.frame;
        EXPECT_EQ(PositionMsRoundedDown(TimeValue::Frames(c.frame), ntsc), c.lengthMs) << c.frame;
        EXPECT_EQ(LengthMs(TimeValue::Frames(c.frame), ntsc), c.lengthMs) << c.frame;
    }
    // The frame shown at a frame's start is that frame, the millisecond
    // before it the one before, at any distance from the start.
    for (const FrameRate rate : {ntsc, FrameRate{60000, 1001}, FrameRate{24000, 1001},
                                 FrameRate{25, 1}, FrameRate{2997, 100}}) {
        // Roughly tripling n passes a billion within twenty steps: 1, 4, 13, 40 and on. It starts
        // at 1 because frame 0 has none before it, and shown(-1) would truncate toward zero to 0
        // instead of giving -1.
        for (int64_t n = 1; n < 4000000000; n = n * 3 + 1) {
            const int64_t ms = *PositionMs(TimeValue::Frames(n), rate);
            // The inverse of PositionMs, worked out independently as floor(t x num / (den x
            // 1000)). At 30000/1001, 34 gives 1020000 / 1001000 = 1 and 33 gives 990000 / 1001000
            // = 0. The 128-bit product cannot overflow for a 64-bit t.
            auto shown = [&](int64_t t) {
                return static_cast<int64_t>(static_cast<__int128>(t) * rate.num /
                                            (static_cast<__int128>(rate.den) * 1000));
            };
            EXPECT_EQ(shown(ms), n) << n << " at " << rate.num << "/" << rate.den;
            EXPECT_EQ(shown(ms - 1), n - 1) << n << " at " << rate.num << "/" << rate.den;
        }
    }
    // Milliseconds stay as they are whatever the rate.
    EXPECT_EQ(PositionMs(TimeValue::Ms(1234), ntsc), 1234);
    EXPECT_EQ(LengthMs(TimeValue::Ms(1234), ntsc), 1234);
    EXPECT_EQ(PositionMs(TimeValue::Ms(1234), FrameRate{0, 1}), 1234);
    // Frames without a rate cannot be placed.
    EXPECT_FALSE(PositionMs(TimeValue::Frames(1), FrameRate{0, 1}));
    // A zero denominator counts as no rate too, and lengths are refused like positions.
    EXPECT_FALSE(LengthMs(TimeValue::Frames(1), FrameRate{30, 0}));
}

// Start and duration may be in different units. The expected end is the exact sum rounded up: 1500
// ms plus 10 frames is 1500 + 333.67 = 1833.67, so 1834, and 31 frames plus 1000 ms is 2034.37, so
// 2035.
TEST(TimeSyntax, AnEndIsTheExactSumOfStartAndDuration) {
    const FrameRate ntsc{30000, 1001};
    const struct {
        TimeValue start, duration;
        int64_t endMs;
    } cases[] = {
        // 10 frames and 21 frames separately would round up twice (334 + 701).
        {TimeValue::Frames(10), TimeValue::Frames(21), 1035},
        {TimeValue::Ms(1500), TimeValue::Frames(10), 1834},
        {TimeValue::Frames(31), TimeValue::Ms(1000), 2035},
        {TimeValue::Ms(2000), TimeValue::Ms(2500), 4500},
        {TimeValue::Ms(0), TimeValue::Frames(30), 1001},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(EndMs(c.start, c.duration, ntsc), c.endMs)
            << c.start.value << " + " << c.duration.value;
    }
}

// A swap of neighbours costs one edit, like an insertion, deletion or substitution, but swapped
// letters are not edited again. Hence ca to abc is 3: swapping to ac and then inserting b between
// the two would make it 2.
TEST(Suggest, EditDistanceCountsEachEdit) {
    const struct {
        const char* a;
        const char* b;
        size_t distance;
    } cases[] = {{"", "", 0},
                 {"", "abc", 3},
                 {"start", "start", 0},
                 {"strat", "start", 1},  // two neighbours swapped
                 {"stat", "start", 1},
                 {"startt", "start", 1},
                 {"treshold", "threshold", 1},
                 {"thresold", "threshold", 1},
                 {"trheshold", "threshold", 1},
                 {"min-scene-len", "min-scene-length", 3},
                 {"kitten", "sitting", 3},
                 {"ca", "abc", 3}};
    for (const auto& c : cases) {
        EXPECT_EQ(EditDistance(c.a, c.b), c.distance) << c.a << " / " << c.b;
        EXPECT_EQ(EditDistance(c.b, c.a), c.distance) << c.b << " / " << c.a;
    }
}

// A word can match by being close or by being the start of exactly one option: thresh is three
// edits from threshold but begins nothing else. An empty suggestion means that none is offered, as
// for th, which begins both threshold and thumb-format.
TEST(Suggest, NamesTheLikelyOneOrNone) {
    const std::vector<std::string> options = {
        "start",  "end",          "duration",      "threshold", "min-scene-length",
        "output", "thumb-format", "no-thumbnails", "quiet",     "help"};
    const struct {
        const char* word;
        const char* suggestion;
    } cases[] = {
        {"treshold", "threshold"},
        {"thresh", "threshold"},  // an abbreviation
        {"min-scene-len", "min-scene-length"},
        {"strat", "start"},
        {"ouput", "output"},
        {"qiet", "quiet"},
        {"no-thumbnail", "no-thumbnails"},
        {"thumb", "thumb-format"},
        {"th", ""},   // the start of two options
        {"t", ""},    // too short to tell
        {"xyz", ""},  // nothing near
        {"frobnicate", ""},
        {"ed", "end"},
        {"en", "end"},
    };
    for (const auto& c : cases) EXPECT_EQ(Suggest(c.word, options), c.suggestion) << c.word;
    const std::vector<std::string> commands = {"detect", "thumb", "split", "help"};
    EXPECT_EQ(Suggest("detcet", commands), "detect");
    EXPECT_EQ(Suggest("dtect", commands), "detect");
    EXPECT_EQ(Suggest("thumbs", commands), "thumb");
    EXPECT_EQ(Suggest("spilt", commands), "split");
    EXPECT_EQ(Suggest("frob", commands), "");
    // A whole name stays itself, though a longer one begins with it.
    EXPECT_EQ(Suggest("start", {"start", "start-timecode"}), "start");
    // Equally near to two: no guess.
    EXPECT_EQ(Suggest("ab", {"abc", "abd"}), "");
    // Here neither candidate begins with the word; the tie is in edit distance alone, one
    // substitution each.
    EXPECT_EQ(Suggest("bat", {"cat", "hat"}), "");
}

}  // namespace
}  // namespace cli
