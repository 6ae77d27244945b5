// Times on the command line: frames, seconds, milliseconds and timecodes.
//
//   120f, 120          frames (a bare whole number counts frames)
//   2.5, 2.5s, 3s      seconds, up to three decimals
//   1500ms             milliseconds
//   hh:mm:ss[.mmm]     a timecode; mm:ss[.mmm] too (1:02, 00:01:02.500)
//
// Frames need the video's rate, so a time is parsed first (before the
// video is opened: the syntax is a usage error) and resolved once the rate
// is known. Resolving is exact: frame N starts at N x den / num seconds,
// computed in integers, so no error builds up over a long video.
#ifndef RYLSCENE_CLI_TIME_SYNTAX_H
#define RYLSCENE_CLI_TIME_SYNTAX_H

#include <cstdint>
#include <optional>
#include <string>

namespace cli {

struct TimeValue {
    enum class Unit { Frames, Milliseconds };
    Unit unit = Unit::Milliseconds;
    int64_t value = 0;  // frames or milliseconds, never negative

    static TimeValue Frames(int64_t n) { return {Unit::Frames, n}; }
    static TimeValue Ms(int64_t ms) { return {Unit::Milliseconds, ms}; }
    bool operator==(const TimeValue&) const = default;
};

// The forms a time may take, for error messages and help.
extern const char* const kTimeForms;

// nullopt for anything that is none of the forms above: negative values,
// more than three decimals, a minute or second field of 60 or more after a
// larger unit, and numbers too large to be a time.
std::optional<TimeValue> ParseTimeValue(const std::string& text);

// A frame rate of num/den frames per second; both positive to resolve frames.
struct FrameRate {
    int64_t num = 0;
    int64_t den = 1;
};

// Where a time lies, in milliseconds: for frames the first millisecond of
// frame N (the smallest t with floor(t x num / (1000 x den)) == N), so that
// the frame shown there is N. nullopt for frames without a usable rate.
std::optional<int64_t> PositionMs(const TimeValue& t, const FrameRate& rate);

// The same rounded down: for frames the last millisecond at or before
// frame N's start, where a reader that takes the first frame at or after a
// time (the thumbnail extractor) finds frame N.
std::optional<int64_t> PositionMsRoundedDown(const TimeValue& t, const FrameRate& rate);

// How long a time lasts, in milliseconds: for frames N x den / num seconds
// rounded down, so that a scene of N frames always counts as N frames long
// however its frames' times are rounded.
std::optional<int64_t> LengthMs(const TimeValue& t, const FrameRate& rate);

// The end of a range that starts at start and lasts duration: the exact sum
// of both, then placed as PositionMs places a time (start 10f + duration 5f
// ends where frame 15 starts).
std::optional<int64_t> EndMs(const TimeValue& start, const TimeValue& duration,
                             const FrameRate& rate);

}  // namespace cli

#endif
