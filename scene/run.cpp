// The detection run: walks the range frame by frame, hands each frame to the
// chosen detector's boundary finder, adds the scenes it finds, and reports
// through the callback.
#include <memory>
#include <new>

#include "host/framerate.h"
#include "scene/boundary_finder.h"
#include "scene/run_status.h"
#include "scene/scene_records.h"
#include "scene/scene_thread.h"

namespace ryl {
namespace {

// The highest percentage a cut reports; 100 means the end of the run.
constexpr int64_t kLastCutPercent = 99;
// Frames in a row whose time is no later than one seen before, after which
// a source counts as stuck. Far beyond any real rate: the frame position
// the source reports is a whole frame at its nominal rate, so even a source
// denser than it claims advances every few frames.
constexpr int64_t kMaxFramesWithoutAdvance = 10000;
// The callback's cancellation, as the run's result (ERROR_CANCELLED).
constexpr HRESULT kCancelled = static_cast<HRESULT>(0x800704C7);

// Where a scene starting at time lies in [start, end), in whole percent
// truncated: 0 to 99, whatever time a source claims. The product is taken
// in 128 bits, so no range is too long for it.
int64_t Percent(int64_t time, int64_t start, int64_t end) {
    if (time <= start || end <= start) return 0;
    if (time >= end) return kLastCutPercent;
    __extension__ typedef __int128 Wide;
    const Wide percent = static_cast<Wide>(time - start) * 100 / (end - start);
    return percent > kLastCutPercent ? kLastCutPercent : static_cast<int64_t>(percent);
}

}  // namespace

int32_t TruncateToInt32(double value) {
    if (!(value == value)) return 0;
    if (value >= 2147483647.0) return INT32_MAX;
    if (value <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(value);
}

int32_t FrameDecisionOf(Verdict verdict) {
    switch (verdict) {
        case Verdict::kAdded:
            return FrameDecisionScene;
        case Verdict::kTooShort:
            return FrameDecisionTooShort;
        case Verdict::kNoPicture:
            return FrameDecisionNoPicture;
        case Verdict::kCancelled:
            return FrameDecisionCancelled;
        case Verdict::kFailed:
            return FrameDecisionFailed;
    }
    return FrameDecisionNone;
}

int64_t SaturatingSub(int64_t a, int64_t b) {
    int64_t difference;
    if (!__builtin_sub_overflow(a, b, &difference)) return difference;
    return b < 0 ? INT64_MAX : INT64_MIN;
}

// The run's side of a finder's work: the scene list, the reports, and how
// the run failed, if it did.
class RunLoop final : public RunSink {
public:
    explicit RunLoop(CSceneSeqmentThread& engine) : engine(engine) {}

    int64_t RangeEnd() const override { return engine.endTime; }
    int64_t MinSceneLength() const override { return engine.minSceneLength; }

    Verdict Offer(const FoundScene& scene) override {
        // Only the worker changes the list, so reading it needs no lock.
        const int64_t sceneStart = engine.scenes.back()->start;
        if (SaturatingSub(scene.time, sceneStart) < engine.minSceneLength)
            return Verdict::kTooShort;
        engine.CloseLastScene(scene.time);
        if (engine.callback &&
            engine.callback(engine.userData, CallbackProgress,
                            Percent(scene.time, engine.startTime, engine.endTime), nullptr) == 0) {
            failure.reason = RunReasonCancelled;
            failure.result = kCancelled;
            return Verdict::kCancelled;
        }
        // A frame that cannot be made into a picture is absorbed: no record
        // joins, and the scene just closed goes on to the next cut. A
        // picture that cannot be written ends the run: scenes without their
        // files are no success.
        SceneProblem added;
        if (!AddScene(engine, scene.time, scene.picture, scene.frameIndex, &added, &scene.begin)) {
            if (!added.endsRun) return Verdict::kNoPicture;
            failure = added;
            if (failure.result == S_OK) failure.result = E_FAIL;
            return Verdict::kFailed;
        }
        return Verdict::kAdded;
    }

    void DescribeFirstScene(const SceneBegin& begin) override { engine.DescribeFirstScene(begin); }

    int64_t CurrentFrameTime() override {
        return Frame2Time(TruncateToInt32(engine.source->GetFramePosition()), engine.frameRate);
    }

    bool WantsFrameStats() const override { return engine.frameCallback != nullptr; }
    void SendFrameStats(FrameStats& stats) override {
        if (engine.frameCallback) engine.frameCallback(engine.frameUserData, &stats);
    }

    void Fail(int32_t reason, HRESULT result) override {
        failure.reason = reason;
        failure.result = result;
    }

    RunProblem failure;

private:
    CSceneSeqmentThread& engine;
};

void CSceneSeqmentThread::Report(int32_t kind, int64_t value) {
    if (callback) callback(userData, kind, value, nullptr);
}

void CSceneSeqmentThread::CloseLastScene(int64_t end) {
    std::lock_guard<std::mutex> lock(scenesLock);
    if (!scenes.empty()) scenes.back()->duration = end - scenes.back()->start;
}

void CSceneSeqmentThread::Run() {
    if (!source) {
        SetOutcome(RunOutcomeNoSource);
        Report(CallbackDone, DoneNoSource);
        return;
    }
    if (static_cast<int64_t>(minSceneLength) > endTime - startTime) {
        SetOutcome(RunOutcomeRangeTooShort);
        Report(CallbackProgress, 100);
        return;
    }

    // The default detector needs nothing beyond the run's stack; the
    // structure detector its windows of frames.
    HistogramFinder histogram(threshold);
    std::unique_ptr<BoundaryFinder> structure;
    BoundaryFinder* finder = &histogram;
    if (detector == DetectorStructure) {
        try {
            structure = MakeStructureFinder(sensitivity, frameRate);
        } catch (const std::bad_alloc&) {
            SetOutcome(RunOutcomeFailed, {RunReasonOutOfMemory, E_OUTOFMEMORY, {}});
            Report(CallbackDone, DoneFailed);
            return;
        }
        finder = structure.get();
    }

    RunLoop run(*this);
    RunProblem& failure = run.failure;
    bool stopped = false;

    // A seek that fails goes unnoticed: the frame GetCurrentFrame gives, or
    // its absence, decides.
    (void)source->Seek(static_cast<double>(startTime) / 1000.0, SeekFrameAccurate);
    VideoFrame* frame = source->GetCurrentFrame();
    // Frames are counted as they are decoded, from the one at the range
    // start: with a variable rate no time times a rate gives this index.
    int64_t frameIndex = 0;
    SceneProblem added;
    if (!frame) {
        failure.reason = RunReasonNoFirstFrame;
        failure.result = E_FAIL;
    } else if (NoteAnalysed(startTime, 0); !AddScene(*this, startTime, frame, 0, &added)) {
        failure = added;
        if (failure.result == S_OK) failure.result = E_FAIL;
    }
    if (failure.reason != RunReasonNone) {
        SetOutcome(RunOutcomeFailed, failure);
        Report(CallbackDone, DoneFailed);
        return;
    }

    // The range is read to its end whatever the nominal rate says (denser
    // frames than it promises are frames all the same): until the source
    // has no more, or a frame lies too close to the end to matter to the
    // detector. A source whose frame times stop advancing would keep the
    // loop going for ever; after this many frames without a later time it
    // is taken to be stuck.
    bool ended = false;
    if (finder->Begin(*frame, startTime, run)) {
        const int64_t margin = finder->ReadMargin(minSceneLength);
        int64_t latest = INT64_MIN;
        int64_t framesWithoutAdvance = 0;
        for (;;) {
            if (PollStop()) {
                stopped = true;
                break;
            }
            if (source->ReadNextFrame() <= 0) {
                ended = true;
                break;
            }
            ++frameIndex;
            const int64_t time = Frame2Time(TruncateToInt32(source->GetFramePosition()), frameRate);
            NoteAnalysed(time, frameIndex);
            if (SaturatingSub(endTime, time) < margin) {
                ended = true;
                break;
            }
            if (time > latest) {
                latest = time;
                framesWithoutAdvance = 0;
            } else if (++framesWithoutAdvance > kMaxFramesWithoutAdvance) {
                failure.reason = RunReasonSourceStalled;
                failure.result = E_FAIL;
                break;
            }
            frame = source->GetCurrentFrame();
            if (!frame) {
                ended = true;
                break;
            }
            if (!frame->y) {
                failure.reason = RunReasonFrameWithoutLuma;
                failure.result = E_FAIL;
                break;
            }
            if (!finder->Next(*frame, frameIndex, time, run)) break;
        }
    }
    // At the end of the input what is pending is decided; a run that ends
    // before it (stopped, cancelled, failed) drops it.
    if (!(ended && finder->Finish(run))) finder->Abandon(run);

    CloseLastScene(endTime);
    if (stopped) {
        SetOutcome(RunOutcomeStopped);
        Report(CallbackDone, DoneStopped);
    } else if (failure.reason != RunReasonNone) {
        SetOutcome(RunOutcomeFailed, failure);
        Report(CallbackDone, DoneFailed);
    } else {
        SetOutcome(RunOutcomeFinished);
        Report(CallbackProgress, 100);
        Report(CallbackDone, DoneFinished);
    }
}

}  // namespace ryl
