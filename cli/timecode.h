// SMPTE timecode for the editor files: frame counts to hh:mm:ss:ff labels and
// back, non-drop-frame and drop-frame.
//
// A timecode counts whole frames at an integer base. Editors round the frame
// rate to it: 23.976 counts at 24, 29.97 at 30, 59.94 at 60, 12.5 at 13
// (halves round up), anything below 1.5 fps at 1. At a fractional rate
// non-drop-frame labels therefore run slow against the clock (01:00:00:00 at
// 29.97 is 1:00:03.6 of real time), as in every editor.
//
// Drop-frame keeps 29.97 and 59.94 labels near the clock: the labels ;00 and
// ;01 (at 59.94 ;00 to ;03) of every minute are skipped, except in minutes
// divisible by ten. No frame is dropped, only labels; the frame count stays
// the frames' own. Drop-frame exists for those two rates only.
//
// Labels wrap at 24 hours, as timecode does.
#ifndef RYLSCENE_CLI_TIMECODE_H
#define RYLSCENE_CLI_TIMECODE_H

#include <cstdint>
#include <optional>
#include <string>

namespace cli {

struct TimecodeRate {
    int64_t base = 25;  // frames counted per timecode second
    bool dropFrame = false;
};

// The timecode base of a rate of num/den frames per second (both > 0).
int64_t TimecodeBase(int64_t num, int64_t den);
// True for a rate of base * 1000/1001 (23.976, 29.97, 59.94, ...), also when
// written as another fraction such as 2997/100.
bool NtscRate(int64_t num, int64_t den);
// True for 30000/1001 and 60000/1001 (and the same rate as another fraction,
// such as 2997/100): the rates drop-frame is defined for.
bool DropFrameRate(int64_t num, int64_t den);
// The timecode of a rate; nullopt with error set when drop-frame is asked for
// a rate that has none, or the rate is not positive.
std::optional<TimecodeRate> MakeTimecodeRate(int64_t num, int64_t den, bool dropFrame,
                                             std::string* error);

// Frames in 24 hours of labels (2,589,408 at 29.97 drop-frame).
int64_t FramesPerDay(const TimecodeRate& rate);

// hh:mm:ss:ff, or hh:mm:ss;ff in drop-frame. The frame count is taken modulo
// 24 hours; negative counts count back from midnight.
std::string FormatTimecode(int64_t frames, const TimecodeRate& rate);

// The frame count of a label: hh:mm:ss:ff with ':' or ';' between the
// fields, hours below 24. A ';' (the drop-frame mark) is refused for a
// non-drop-frame rate; in drop-frame ':' is accepted too. Labels that do not
// exist (ff at or past the base, a dropped label such as 00:01:00;00) are
// refused. nullopt with error set on anything else.
std::optional<int64_t> ParseTimecode(const std::string& text, const TimecodeRate& rate,
                                     std::string* error);

}  // namespace cli

#endif
