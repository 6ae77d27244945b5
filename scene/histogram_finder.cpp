// The default detector's decisions: a cut where the luma histograms of two
// successive frames stop correlating.
#include <cmath>
#include <cstring>
#include <limits>

#include "scene/boundary_finder.h"

namespace ryl {
namespace {

// Thresholds above this cut like this one: a similarity of 0.95 or more is
// always the same scene.
constexpr int32_t kThresholdCap = 95;

FrameStats HistogramStats(int64_t index, int64_t time, double similarity) {
    FrameStats s{};
    s.size = sizeof s;
    s.detector = DetectorHistogram;
    s.frame = index;
    s.timeMs = time;
    s.similarity = similarity;
    s.structureChange = s.deviation = s.mean = -1;
    s.blendHalfWidth = s.blendResidual = s.blendDistinct = -1;
    s.decision = FrameDecisionNone;
    s.transition = -1;
    s.transitionFirstFrame = s.transitionLastFrame = -1;
    return s;
}

}  // namespace

HistogramFinder::HistogramFinder(int32_t threshold)
    : effectiveThreshold(threshold < kThresholdCap ? threshold : kThresholdCap) {}

bool HistogramFinder::Begin(const VideoFrame& first, int64_t time, RunSink& run) {
    std::memset(previous, 0, sizeof previous);
    // Cannot fail: the run has required the Y plane.
    (void)BuildLumaHistogram(first, previous);
    if (run.WantsFrameStats()) {
        FrameStats s = HistogramStats(0, time, std::numeric_limits<double>::quiet_NaN());
        s.decision = FrameDecisionScene;
        s.transition = TransitionRangeStart;
        run.SendFrameStats(s);
    }
    return true;
}

bool HistogramFinder::Next(const VideoFrame& frame, int64_t index, int64_t time, RunSink& run) {
    std::memset(current, 0, sizeof current);
    (void)BuildLumaHistogram(frame, current);
    const double similarity = CompareHistograms(previous, current);
    // NaN lies below every threshold.
    const bool below =
        std::isnan(similarity) || TruncateToInt32(similarity * 100.0) < effectiveThreshold;
    bool goOn = true;
    int32_t decision = FrameDecisionNone;
    int64_t statsTime = time;
    if (below) {
        // The cut's time as the source tells it at the cut.
        FoundScene scene;
        scene.frameIndex = index;
        scene.time = run.CurrentFrameTime();
        scene.picture = &frame;
        scene.begin.transition = TransitionCut;
        const Verdict verdict = run.Offer(scene);
        decision = FrameDecisionOf(verdict);
        statsTime = scene.time;
        goOn = verdict != Verdict::kCancelled && verdict != Verdict::kFailed;
    }
    if (run.WantsFrameStats()) {
        FrameStats s = HistogramStats(index, statsTime, similarity);
        s.decision = decision;
        if (below) s.transition = TransitionCut;
        run.SendFrameStats(s);
    }
    if (goOn) std::memcpy(previous, current, sizeof previous);
    return goOn;
}

}  // namespace ryl
