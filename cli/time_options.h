// The time options of a command (--start, --end, --duration,
// --min-scene-length, --at): read when the command line is parsed, so that a
// time that is no time is a usage error before anything is opened, and
// resolved into milliseconds once the video's frame rate is known.
#ifndef RYLSCENE_CLI_TIME_OPTIONS_H
#define RYLSCENE_CLI_TIME_OPTIONS_H

#include <cstdint>
#include <optional>
#include <string>

#include "cli.h"
#include "time_syntax.h"
#include "video.h"

namespace cli {

// Option `name` of parsed as a time, left empty when absent. On a bad time
// prints the usage error (the forms a time takes included) and returns
// false.
bool ParseTimeOption(const ParsedArgs& parsed, const std::string& command, const char* name,
                     std::optional<TimeValue>& out);

struct RangeTimes {
    std::optional<TimeValue> start;
    std::optional<TimeValue> end;
    std::optional<TimeValue> duration;  // excludes end
    std::optional<TimeValue> minSceneLength;
};

// Reads --start, --end, --duration and --min-scene-length. Returns kExitOk,
// or the exit code of the usage error it printed.
int ParseRangeTimes(const ParsedArgs& parsed, const std::string& command, RangeTimes& out);

struct RangeMs {
    std::optional<int64_t> startMs;
    std::optional<int64_t> endMs;  // from --end, or --start plus --duration
    std::optional<int64_t> minSceneLengthMs;
};

// The range in milliseconds at the video's rate; checks that the start lies
// before the end of the video and the end after the start. Returns kExitOk,
// or the exit code of the usage error it printed.
int ResolveRangeTimes(const RangeTimes& times, const Video& video, const std::string& command,
                      RangeMs& out);

}  // namespace cli

#endif
