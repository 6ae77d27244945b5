// The accurate detector: finds hard cuts, dissolves and fades in a stream of
// decoded frames, one Push per frame, with a bounded delay.
//
// Contract with the run loop that feeds it
//   - Reset(settings) before the first frame of a run (and to start over).
//   - Push(frame, index) once per decoded frame, in decoding order, with the
//     host's frame number of that frame (increasing; gaps are allowed). The
//     frame is read during the call only.
//   - After each Push, and after Flush at the end of the input, take the
//     boundaries that became final with NextBoundary until it returns false.
//     They come in increasing frame order, each at most MaxDelayFrames()
//     pushed frames after the frame it names as the new scene's first.
//   - Thumbnails: a boundary carries the picture its scene's thumbnail is
//     made from (the cut frame, or a settled frame after a gradual
//     transition): a copy the detector made when that frame was pushed,
//     valid until the next call of Push, Flush, NextBoundary or Reset. The
//     detector keeps at most kMaxHeldFrames such copies for boundaries not
//     yet released (besides those released and not yet taken); when it
//     would need more, the oldest boundary waiting is released early
//     (before a gradual transition that begins earlier could still be
//     found; such a transition is then dropped, so the order holds).
//   - A boundary whose frame is the first frame pushed after Reset does not
//     open a scene: it says how the first scene begins (a fade-in from
//     black, for instance).
//   - The run, not the detector, enforces the minimum scene length: it
//     drops a boundary that comes too soon after the previous scene's start.
//     The detector never reports two boundaries less than kMinGapFrames
//     apart.
//   - Frames whose size differs from the previous frame's start over: what
//     is pending is decided as at the end of the input, and the first frame
//     of the new size is a hard cut.
//
// Everything is integer arithmetic: the same frames give the same
// boundaries on every target and with every kernel set.
#ifndef RYLSCENE_DETECT_DETECTOR_H
#define RYLSCENE_DETECT_DETECTOR_H

#include <stdint.h>

#include <memory>
#include <vector>

#include "detect/features.h"
#include "rylscene/media.h"

namespace ryl::detect {

enum class TransitionKind : int32_t {
    kCut = 0,
    kDissolve = 1,
    kFadeOut = 2,           // into a flat picture, then a hard cut
    kFadeIn = 3,            // from a flat picture
    kFadeThroughBlack = 4,  // out to a dark flat picture and in again
    kFadeThroughWhite = 5,  // the same through a bright one
};

// Name for tools and traces: "cut", "dissolve", "fade-out", ...
const char* TransitionKindName(TransitionKind kind);

struct Boundary {
    int64_t frame = 0;  // first frame of the new scene: the cut, or the transition's first frame
    TransitionKind kind = TransitionKind::kCut;
    int64_t first = 0;                    // first frame of the transition (= frame)
    int64_t last = 0;                     // last frame of the transition (= frame for a cut)
    int64_t thumbnail = 0;                // frame number of the picture
    const VideoFrame* picture = nullptr;  // copy of that frame, see above
};

inline constexpr int32_t kSensitivityMin = 0;
inline constexpr int32_t kSensitivityMax = 100;
inline constexpr int32_t kSensitivityDefault = 50;
inline constexpr int32_t kMaxHeldFrames = 8;
inline constexpr int32_t kMinGapFrames = 2;

struct DetectorSettings {
    // 0 (only the plainest boundaries) to 100 (the faintest ones too).
    int32_t sensitivity = kSensitivityDefault;
    // Nominal frame rate: it scales the windows that are set in seconds.
    int32_t rateNumerator = 25;
    int32_t rateDenominator = 1;
};

// What the detector measured for one frame, for tools that show its work.
struct FrameTrace {
    int64_t frame = 0;
    int32_t cutScore = 0;    // CompareMoving with the previous frame, 0..kOne
    int32_t deviation = 0;   // standard deviation of the small luma, x 16
    int32_t mean = 0;        // mean of the small luma, x 16
    int32_t blendScale = 0;  // half-width in frames of the best blend found around it, 0: none
    int32_t blendResidual = 0;
    int32_t blendDistinct = 0;
};

class Detector {
public:
    Detector();
    ~Detector();
    Detector(const Detector&) = delete;
    Detector& operator=(const Detector&) = delete;

    // False (settings unchanged) when the sensitivity is outside 0..100 or
    // the rate is not positive. Clears everything, including the boundaries
    // not yet taken.
    bool Reset(const DetectorSettings& settings);
    // False, with nothing changed, for a frame without a Y plane or size,
    // or whose number does not increase.
    bool Push(const VideoFrame& frame, int64_t index);
    // The end of the input: decides everything pending.
    void Flush();
    bool NextBoundary(Boundary* out);

    int32_t MaxDelayFrames() const;
    // What was measured for the frame pushed with number `frame`, while it
    // is among the frames the detector remembers (the last MaxDelayFrames()
    // + 1 pushed at least); false for any other number. Its blend fields
    // are final once MaxDelayFrames() frames have been pushed after it.
    bool Measures(int64_t frame, FrameTrace* out) const;
    const DetectorSettings& Settings() const;

    // Selects the kernel set (the best one by default); for tests.
    void UseKernels(const DetectKernels& kernels);
    // Records a FrameTrace per pushed frame while on; for tools.
    void EnableTrace(bool on);
    const std::vector<FrameTrace>& Trace() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace ryl::detect

#endif
