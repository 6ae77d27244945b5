// Where a source has frames: whether one lies at or after a time, and the
// time of its last frame, for picking a frame that exists.
#ifndef RYLSCENE_CLI_FRAME_SEARCH_H
#define RYLSCENE_CLI_FRAME_SEARCH_H

#include <cstdint>
#include <optional>

#include "rylscene/media.h"

namespace cli {

// The time (microseconds from the first frame) of the first frame at or
// after ms; nullopt when none lies there.
std::optional<int64_t> FrameAtOrAfter(MediaSource* source, int64_t ms);

// The time of the last frame, found by decoding from a little before the
// end that the container gives (from further back when that lies past the
// frames); nullopt when the source gives no frame at all.
std::optional<int64_t> LastFrameTime(MediaSource* source, double durationSeconds);

}  // namespace cli

#endif
