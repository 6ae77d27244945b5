// OpenTimelineIO JSON (.otio) of a timeline, written from the serialized
// schema: a Timeline.1 whose Stack.1 holds a video Track.1 with one Clip.1
// per scene (and, when the video has sound, an audio track with the same
// clips), each clip an ExternalReference.1 to the file; a Transition.1
// (SMPTE_Dissolve) wherever a scene dissolves into the next, its offsets the
// parts of the dissolve before and after the cut. Times are RationalTime.1 at
// the video's rate, in its frame numbers; the timeline's global start time
// is the start timecode.
//
// Clip.1 rather than Clip.2: every OpenTimelineIO release reads it (newer
// ones upgrade it on reading), where Clip.2 needs 0.15 or later.
//
// Each clip's metadata carries, under "rylscene", the scene number, its
// times in milliseconds, how it begins and its thumbnail.
#ifndef RYLSCENE_CLI_OTIO_H
#define RYLSCENE_CLI_OTIO_H

#include <string>

#include "interchange.h"

namespace cli {

bool WriteOtio(const ExportTimeline& timeline, std::string& out, std::string& error);

}  // namespace cli

#endif
