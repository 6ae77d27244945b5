// The detection run's two halves: the frame loop (run.cpp) owns the
// plumbing — the seek, reading the range with pause and stop between frames,
// the scene list with its pictures, the minimum scene length, the progress
// and completion reports, the run status — and a boundary finder owns the
// decisions: where a scene begins, and how.
#ifndef RYLSCENE_SCENE_BOUNDARY_FINDER_H
#define RYLSCENE_SCENE_BOUNDARY_FINDER_H

#include <stdint.h>

#include <memory>

#include "rylscene/rylscene.h"
#include "scene/histogram.h"
#include "scene/scene_thread.h"

namespace ryl {

// A scene a finder has found to begin at a frame.
struct FoundScene {
    int64_t frameIndex = 0;               // among the run's decoded frames
    int64_t time = 0;                     // ms, where the new scene starts
    const VideoFrame* picture = nullptr;  // what its picture is made from
    SceneBegin begin;
};

// What the run made of a scene found.
enum class Verdict {
    kAdded,      // the scene is in the list
    kTooShort,   // within the minimum scene length of the scene before: dropped
    kNoPicture,  // its frame cannot be made into a picture: dropped, the run goes on
    kCancelled,  // the host's callback cancelled the run at it
    kFailed,     // its picture could not be written: the run has failed
};

// The decision a frame record tells of, for a verdict.
[[nodiscard]] int32_t FrameDecisionOf(Verdict verdict);

// The run, as a finder sees it. Only the worker calls it.
class RunSink {
public:
    virtual int64_t RangeEnd() const = 0;
    virtual int64_t MinSceneLength() const = 0;
    // Closes the current scene where the new one starts, reports the
    // progress and adds the scene, unless it comes within the minimum scene
    // length of the current scene's start.
    virtual Verdict Offer(const FoundScene& scene) = 0;
    // The first scene begins otherwise than plainly at the range start.
    virtual void DescribeFirstScene(const SceneBegin& begin) = 0;
    // The current frame's time as the source tells it now.
    virtual int64_t CurrentFrameTime() = 0;
    // The per-frame record goes to the host's frame callback, if it set one.
    virtual bool WantsFrameStats() const = 0;
    virtual void SendFrameStats(FrameStats& stats) = 0;
    // A failure of the finder's own; the run ends failed.
    virtual void Fail(int32_t reason, HRESULT result) = 0;

protected:
    ~RunSink() = default;
};

class BoundaryFinder {
public:
    virtual ~BoundaryFinder() = default;
    // The run reads frames while at least this many ms remain before the
    // end of the range.
    [[nodiscard]] virtual int64_t ReadMargin(int64_t minSceneLength) const = 0;
    // The range's first frame, whose scene the run has already added.
    // False ends the run (the finder has said why through the sink).
    [[nodiscard]] virtual bool Begin(const VideoFrame& first, int64_t time, RunSink& run) = 0;
    // Each following frame (it has a Y plane); false ends the run: the
    // callback cancelled it, or it failed, as the sink was told.
    [[nodiscard]] virtual bool Next(const VideoFrame& frame, int64_t index, int64_t time,
                                    RunSink& run) = 0;
    // The input has ended: what is still pending is decided.
    [[nodiscard]] virtual bool Finish(RunSink& run) = 0;
    // The run ends before its input (stopped, cancelled, failed): what is
    // still pending is dropped.
    virtual void Abandon(RunSink& run) = 0;
};

// The default detector: the luma histograms of the top quarter of successive
// frames, a cut where their similarity falls below the threshold. It
// decides at each frame and keeps nothing but the last histogram, so it
// lives on the run's stack.
class HistogramFinder final : public BoundaryFinder {
public:
    explicit HistogramFinder(int32_t threshold);
    int64_t ReadMargin(int64_t minSceneLength) const override { return minSceneLength; }
    bool Begin(const VideoFrame& first, int64_t time, RunSink& run) override;
    bool Next(const VideoFrame& frame, int64_t index, int64_t time, RunSink& run) override;
    bool Finish(RunSink&) override { return true; }
    void Abandon(RunSink&) override {}

private:
    int32_t effectiveThreshold;
    BandHistogram previous;
    BandHistogram current;
};

// The structure detector (detect/), with its decisions delayed by up to
// StructureDelayFrames. Throws std::bad_alloc when memory runs out.
[[nodiscard]] std::unique_ptr<BoundaryFinder> MakeStructureFinder(int32_t sensitivity,
                                                                  double frameRate);
// The most frames a decision of the structure detector may come after the
// frame it is about, at that rate. Throws std::bad_alloc.
[[nodiscard]] int32_t StructureDelayFrames(int32_t sensitivity, double frameRate);

// Truncates towards zero; values a 32-bit frame number cannot hold saturate
// and a NaN position counts as frame 0, so the conversion is always defined.
[[nodiscard]] int32_t TruncateToInt32(double value);

// a - b, held to the 64-bit range: times from a source are not trusted to
// be anywhere near each other.
[[nodiscard]] int64_t SaturatingSub(int64_t a, int64_t b);

}  // namespace ryl

#endif
