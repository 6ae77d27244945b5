// The structure detector in the run: frames go to detect::Detector, whose
// boundaries come up to MaxDelayFrames later; the frames' times and the
// per-frame records wait in a ring until nothing more can be decided about
// them.
#include <cmath>
#include <limits>
#include <new>
#include <vector>

#include "detect/detector.h"
#include "scene/boundary_finder.h"

namespace ryl {
namespace {

// The rate the detector's windows are set at, as a fraction: the source's
// rate in thousandths, held to 1 .. 240 frames per second (a source that
// claims no rate, or an absurd one, would otherwise size the windows
// nonsensically; only the windows depend on it).
detect::DetectorSettings SettingsFor(int32_t sensitivity, double frameRate) {
    double rate = frameRate;
    if (!(rate >= 1.0)) rate = rate > 0.0 ? 1.0 : 25.0;  // NaN and non-positive: 25
    if (rate > 240.0) rate = 240.0;
    int32_t numerator = static_cast<int32_t>(std::floor(rate * 1000.0 + 0.5));
    int32_t denominator = 1000;
    while (numerator % 10 == 0 && denominator % 10 == 0) {
        numerator /= 10;
        denominator /= 10;
    }
    detect::DetectorSettings s;
    s.sensitivity = sensitivity;
    s.rateNumerator = numerator;
    s.rateDenominator = denominator;
    return s;
}

int32_t TransitionOf(detect::TransitionKind kind) {
    switch (kind) {
        case detect::TransitionKind::kCut:
            return TransitionCut;
        case detect::TransitionKind::kDissolve:
            return TransitionDissolve;
        case detect::TransitionKind::kFadeOut:
            return TransitionFadeOut;
        case detect::TransitionKind::kFadeIn:
            return TransitionFadeIn;
        case detect::TransitionKind::kFadeThroughBlack:
            return TransitionFadeThroughBlack;
        case detect::TransitionKind::kFadeThroughWhite:
            return TransitionFadeThroughWhite;
    }
    return TransitionCut;
}

class StructureFinder final : public BoundaryFinder {
public:
    StructureFinder(int32_t sensitivity, double frameRate)
        : settings(SettingsFor(sensitivity, frameRate)) {}

    // Every frame of the range: a boundary needs the frames after it to be
    // confirmed; the run drops those too close to the end.
    int64_t ReadMargin(int64_t) const override { return 1; }

    bool Begin(const VideoFrame& first, int64_t time, RunSink& run) override {
        try {
            // The sensitivity was checked when it was set and the rate is
            // held to what the detector takes: the settings are good.
            (void)detector.Reset(settings);
            delay = detector.MaxDelayFrames();
            rows.assign(static_cast<size_t>(delay) + 1, Row{});
            head = count = 0;
            if (!Push(first, 0, time, run)) return false;
            // The first scene begins at the range start unless a boundary
            // at this frame says otherwise.
            if (count > 0) {
                Back().decision = FrameDecisionScene;
                Back().transition = TransitionRangeStart;
            }
            return true;
        } catch (const std::bad_alloc&) {
            run.Fail(RunReasonOutOfMemory, E_OUTOFMEMORY);
            return false;
        }
    }

    bool Next(const VideoFrame& frame, int64_t index, int64_t time, RunSink& run) override {
        try {
            return Push(frame, index, time, run);
        } catch (const std::bad_alloc&) {
            run.Fail(RunReasonOutOfMemory, E_OUTOFMEMORY);
            return false;
        }
    }

    bool Finish(RunSink& run) override {
        try {
            detector.Flush();
            if (!Drain(run)) return false;
        } catch (const std::bad_alloc&) {
            run.Fail(RunReasonOutOfMemory, E_OUTOFMEMORY);
            return false;
        }
        while (count > 0) Emit(run);
        return true;
    }

    void Abandon(RunSink& run) override {
        // What is still pending would be decided only by frames that will
        // not come: dropped, so that the scenes of a stopped run are those
        // a whole run finds up to there.
        for (size_t n = 0; n < count; ++n) {
            Row& r = rows[(head + n) % rows.size()];
            if (r.decision == FrameDecisionNone) r.decision = FrameDecisionUndecided;
        }
        while (count > 0) Emit(run);
    }

private:
    // A frame whose decision may still change: its time and, once known,
    // what was decided at it.
    struct Row {
        int64_t index = 0;
        int64_t time = 0;
        int32_t decision = FrameDecisionNone;
        int32_t transition = -1;
        int64_t first = -1, last = -1;
    };

    Row& Back() { return rows[(head + count - 1) % rows.size()]; }

    Row* Find(int64_t index) {
        // The ring is in frame order: a binary search over it.
        size_t low = 0, high = count;
        while (low < high) {
            const size_t mid = low + (high - low) / 2;
            if (rows[(head + mid) % rows.size()].index < index) {
                low = mid + 1;
            } else {
                high = mid;
            }
        }
        if (low == count) return nullptr;
        Row& r = rows[(head + low) % rows.size()];
        return r.index == index ? &r : nullptr;
    }

    bool Push(const VideoFrame& frame, int64_t index, int64_t time, RunSink& run) {
        // A frame the detector cannot read (no size, a stride below its
        // width) carries nothing to compare; it is passed over.
        if (!detector.Push(frame, index)) return true;
        if (count == rows.size()) Emit(run);
        rows[(head + count) % rows.size()] = Row{index, time};
        ++count;
        if (!Drain(run)) return false;
        // Nothing can be decided any more about frames delay pushes back.
        while (count > static_cast<size_t>(delay)) Emit(run);
        return true;
    }

    bool Drain(RunSink& run) {
        detect::Boundary b;
        while (detector.NextBoundary(&b)) {
            if (!Take(b, run)) return false;
        }
        return true;
    }

    bool Take(const detect::Boundary& b, RunSink& run) {
        Row* at = Find(b.frame);
        if (!at) return true;  // out of the ring: cannot be, the delay is bounded
        SceneBegin begin;
        begin.transition = TransitionOf(b.kind);
        if (b.kind != detect::TransitionKind::kCut) {
            const Row* last = Find(b.last);
            begin.firstFrame = b.first;
            begin.lastFrame = b.last;
            begin.startMs = at->time;
            begin.endMs = last ? last->time : at->time;
        }
        at->transition = begin.transition;
        at->first = begin.firstFrame;
        at->last = begin.lastFrame;
        if (b.frame == firstIndex) {
            // How the first scene begins: it is in the list already.
            run.DescribeFirstScene(begin);
            at->decision = FrameDecisionScene;
            return true;
        }
        // No scene starts within the minimum length of the range's end.
        if (SaturatingSub(run.RangeEnd(), at->time) < run.MinSceneLength()) {
            at->decision = FrameDecisionTooShort;
            return true;
        }
        FoundScene scene;
        scene.frameIndex = b.frame;
        scene.time = at->time;
        scene.picture = b.picture;
        scene.begin = begin;
        const Verdict verdict = run.Offer(scene);
        at->decision = FrameDecisionOf(verdict);
        return verdict != Verdict::kCancelled && verdict != Verdict::kFailed;
    }

    // The oldest row leaves the ring, to the frame callback if there is one.
    void Emit(RunSink& run) {
        const Row r = rows[head];
        head = (head + 1) % rows.size();
        --count;
        if (!run.WantsFrameStats()) return;
        FrameStats s{};
        s.size = sizeof s;
        s.detector = DetectorStructure;
        s.frame = r.index;
        s.timeMs = r.time;
        s.similarity = std::numeric_limits<double>::quiet_NaN();
        detect::FrameTrace t;
        if (detector.Measures(r.index, &t)) {
            s.structureChange = t.cutScore;
            s.deviation = t.deviation;
            s.mean = t.mean;
            s.blendHalfWidth = t.blendScale;
            s.blendResidual = t.blendResidual;
            s.blendDistinct = t.blendDistinct;
        } else {
            s.structureChange = s.deviation = s.mean = -1;
            s.blendHalfWidth = s.blendResidual = s.blendDistinct = -1;
        }
        s.decision = r.decision;
        s.transition = r.transition;
        s.transitionFirstFrame = r.first;
        s.transitionLastFrame = r.last;
        run.SendFrameStats(s);
    }

    const detect::DetectorSettings settings;
    detect::Detector detector;
    int32_t delay = 0;
    std::vector<Row> rows;  // a ring of delay + 1 rows
    size_t head = 0, count = 0;
    // The range's first frame: a boundary there opens no scene.
    static constexpr int64_t firstIndex = 0;
};

}  // namespace

std::unique_ptr<BoundaryFinder> MakeStructureFinder(int32_t sensitivity, double frameRate) {
    return std::make_unique<StructureFinder>(sensitivity, frameRate);
}

int32_t StructureDelayFrames(int32_t sensitivity, double frameRate) {
    detect::Detector detector;
    if (!detector.Reset(SettingsFor(sensitivity, frameRate))) return 0;
    return detector.MaxDelayFrames();
}

}  // namespace ryl
