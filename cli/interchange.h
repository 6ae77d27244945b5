// What the editor files describe: one video, cut into its scenes, laid end
// to end on a timeline that starts at a start timecode. The writers (EDL,
// OpenTimelineIO, FCPXML, xmeml) take this and nothing else.
//
// Frame numbers are the indices of the decoded frames (0 is the first), as
// the detection saw them; for a variable-frame-rate video they are not
// milliseconds times the rate, and no writer recomputes them. The rate is the
// video's nominal rate, the one editors conform the clip to.
#ifndef RYLSCENE_CLI_INTERCHANGE_H
#define RYLSCENE_CLI_INTERCHANGE_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "timecode.h"

namespace cli {

// How a scene begins: the transition from the scene before it into it.
enum class TransitionKind {
    Start,  // the first scene: nothing before it
    Cut,
    Dissolve,          // the scene before mixes into this one
    FadeOut,           // the scene before fades to black, then a cut
    FadeIn,            // a cut, then this scene fades in from black
    FadeThroughBlack,  // both: out to black and in again
    FadeThroughWhite,  // the same through white (a flash)
};

// "start", "cut", "dissolve", "fade-out", "fade-in", "fade-through-black",
// "fade-through-white".
const char* TransitionName(TransitionKind kind);
std::optional<TransitionKind> ParseTransitionName(const std::string& name);

struct ExportVideo {
    std::string path;      // the media file; made absolute for the URLs in OTIO and XML
    std::string clipName;  // shown name; empty: the file name of path
    int width = 0;
    int height = 0;
    int64_t rateNum = 25;  // nominal frame rate as a fraction
    int64_t rateDen = 1;
    int64_t frameCount = -1;  // frames in the file; -1 when unknown
    int64_t durationMs = 0;
    int audioChannels = 0;  // 0: no audio
    int audioSampleRate = 0;
    // The media's own timecode at its first frame, as a frame count at its
    // timecode base (0 for files without one): source times start there.
    int64_t sourceTimecodeFrame = 0;
};

struct ExportScene {
    int index = 0;           // 1-based, as in the other outputs
    int64_t startFrame = 0;  // first frame
    int64_t endFrame = 0;    // one past the last frame
    int64_t startMs = 0;
    int64_t endMs = 0;
    TransitionKind transition = TransitionKind::Cut;
    // Where the transition into this scene runs, in frames: from
    // transitionStart for transitionFrames frames. 0 frames for a cut. The
    // span may lie before, across or after startFrame (a dissolve's cut is
    // usually in its middle), but within the two scenes it joins.
    int64_t transitionStart = 0;
    int64_t transitionFrames = 0;
    std::string thumbnail;  // file name of the scene's picture; empty: none
};

struct ExportTimeline {
    std::string title;  // sequence and EDL title; empty: the clip name without extension
    ExportVideo video;
    std::vector<ExportScene> scenes;  // in order, each starting where the one before ends
    bool dropFrame = false;           // timecode style (29.97 and 59.94 only)
    // The record side's first frame as a frame count at the timecode base
    // (ParseTimecode of "01:00:00:00" gives 90000 at 25 fps).
    int64_t startTimecodeFrame = 0;
};

// Checks what every writer relies on; an empty string when the timeline is
// sound, else what is wrong, naming the scene.
std::string ValidateTimeline(const ExportTimeline& timeline);

// Helpers of the writers.
namespace interchange {

// The timecode of the timeline (its rate and style); valid after Validate.
TimecodeRate Rate(const ExportTimeline& t);
// The clip's name, and the title.
std::string ClipName(const ExportTimeline& t);
std::string Title(const ExportTimeline& t);
// Frames the media holds: the file's count, or at least as far as the scenes reach.
int64_t MediaFrames(const ExportTimeline& t);
// A frame's place on the timeline: 0 at the first scene's start.
int64_t RecordFrame(const ExportTimeline& t, int64_t frame);
// A dissolve with frames to mix (a dissolve of 0 frames is a cut).
bool HasDissolve(const ExportScene& s);

// Text fit for a file that a person's editor reads: well-formed UTF-8 (an
// ill-formed byte becomes U+FFFD), and every control character, line breaks
// included, replaced by '_', so that no name can add lines or fields.
std::string CleanText(const std::string& text);
// The same text in printable ASCII: letters of other scripts transliterated
// (é to e, Москва to Moskva, 東京 to dong jing), what has no ASCII form
// replaced by '_'.
std::string AsciiText(const std::string& text);
// At most max bytes of UTF-8, never cutting a character.
std::string TruncateUtf8(const std::string& text, size_t max);

// file:// URL of a path, made absolute against the working folder, every
// byte outside the unreserved set and '/' percent-encoded.
// localhostForm gives file://localhost/..., the older editors' form.
std::string FileUrl(const std::string& path, bool localhostForm = false);

}  // namespace interchange
}  // namespace cli

#endif
