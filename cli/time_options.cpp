/*
 * Handles time options in two steps, because a count of frames means nothing until a video's rate
 * is known. ParseRangeTimes works from the command line alone and refuses malformed or conflicting
 * options; ResolveRangeTimes later turns what it stored into milliseconds and compares the results
 * with each other and with the video's length. Both stop at the first error.
 */
#include "time_options.h"

#include "text.h"

namespace cli {

namespace {

FrameRate RateOf(const Video& video) { return {video.rateNum, video.rateDen}; }

bool IsFrames(const std::optional<TimeValue>& t) { return t && t->unit == TimeValue::Unit::Frames; }

}  // namespace

bool ParseTimeOption(const ParsedArgs& parsed, const std::string& command, const char* name,
                     std::optional<TimeValue>& out) {
    const auto it = parsed.options.find(name);
    // An absent option succeeds without touching out, so out must come in empty for the absence to
    // show.
    if (it == parsed.options.end()) return true;
    out = ParseTimeValue(it->second);
    if (out) return true;
    UsageError(command,
               "invalid time " + Quoted(it->second) + " for --" + name + ": use " + kTimeForms);
    return false;
}

int ParseRangeTimes(const ParsedArgs& parsed, const std::string& command, RangeTimes& out) {
    if (!ParseTimeOption(parsed, command, "start", out.start) ||
        !ParseTimeOption(parsed, command, "end", out.end) ||
        !ParseTimeOption(parsed, command, "duration", out.duration) ||
        !ParseTimeOption(parsed, command, "min-scene-length", out.minSceneLength))
        return kExitUsage;
    if (out.end && out.duration)
        return UsageError(command, "--end and --duration exclude each other");
    // Testing the raw value works before the rate is known, since zero is no time in either unit:
    // 0f and 0s are both refused here.
    if (out.duration && out.duration->value == 0)
        return UsageError(
            command, "--duration " + Quoted(parsed.options.at("duration")) + " is no time at all");
    return kExitOk;
}

int ResolveRangeTimes(const RangeTimes& times, const Video& video, const std::string& command,
                      RangeMs& out) {
    const FrameRate rate = RateOf(video);
    // Only frame counts need a rate; times in milliseconds resolve without one. Past this check
    // the conversions below cannot come back empty, which the dereference of minSceneLengthMs
    // relies on.
    if ((IsFrames(times.start) || IsFrames(times.end) || IsFrames(times.duration) ||
         IsFrames(times.minSceneLength)) &&
        (rate.num <= 0 || rate.den <= 0)) {
        return UsageError(command, "the frame rate of " + Quoted(video.path) +
                                       " is unknown: give the times in seconds or milliseconds");
    }
    if (times.start) out.startMs = PositionMs(*times.start, rate);
    if (times.end) out.endMs = PositionMs(*times.end, rate);
    if (times.duration)
        out.endMs = EndMs(times.start.value_or(TimeValue::Ms(0)), *times.duration, rate);
    if (times.minSceneLength) {
        out.minSceneLengthMs = LengthMs(*times.minSceneLength, rate);
        if (*out.minSceneLengthMs > INT32_MAX)
            return UsageError(command, "--min-scene-length is too large");
    }
    if (out.startMs && out.endMs && *out.endMs <= *out.startMs) {
        return UsageError(command, "--end " + FormatTime(*out.endMs) + " is not after --start " +
                                       FormatTime(*out.startMs));
    }
    // Only the start is held against the duration; an end beyond it is passed on unchanged. A
    // start equal to the duration is refused.
    if (out.startMs && *out.startMs >= video.durationMs) {
        return UsageError(command, "--start " + FormatTime(*out.startMs) +
                                       " is not before the end of " + Quoted(video.path) + " (" +
                                       FormatTime(video.durationMs) + ")");
    }
    return kExitOk;
}

}  // namespace cli
