// The detection run: walks the range frame by frame, cuts where successive
// luma histograms stop correlating, and reports through the callback.
#include <cmath>
#include <cstring>

#include "host/framerate.h"
#include "scene/histogram.h"
#include "scene/run_status.h"
#include "scene/scene_records.h"
#include "scene/scene_thread.h"

namespace ryl {
namespace {

// Thresholds above this cut like this one: a similarity of 0.95 or more is
// always the same scene.
constexpr int32_t kThresholdCap = 95;
// The highest percentage a cut reports; 100 means the end of the run.
constexpr int64_t kLastCutPercent = 99;
// Frames in a row whose time is no later than one seen before, after which
// a source counts as stuck. Far beyond any real rate: the frame position
// the source reports is a whole frame at its nominal rate, so even a source
// denser than it claims advances every few frames.
constexpr int64_t kMaxFramesWithoutAdvance = 10000;
// The callback's cancellation, as the run's result (ERROR_CANCELLED).
constexpr HRESULT kCancelled = static_cast<HRESULT>(0x800704C7);

// Truncates towards zero; values a 32-bit frame number cannot hold saturate
// and a NaN position counts as frame 0, so the conversion is always defined.
int32_t TruncateToInt32(double value) {
    if (!(value == value)) return 0;
    if (value >= 2147483647.0) return INT32_MAX;
    if (value <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(value);
}

// a - b, held to the 64-bit range: times from a source are not trusted to
// be anywhere near each other.
int64_t SaturatingSub(int64_t a, int64_t b) {
    int64_t difference;
    if (!__builtin_sub_overflow(a, b, &difference)) return difference;
    return b < 0 ? INT64_MAX : INT64_MIN;
}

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

    BandHistogram previous;
    BandHistogram current;
    std::memset(previous, 0, sizeof previous);
    bool stopped = false;
    RunProblem failure;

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
    // Cannot fail: AddScene has required the Y plane.
    (void)BuildLumaHistogram(*frame, previous);

    const int32_t effectiveThreshold = threshold < kThresholdCap ? threshold : kThresholdCap;
    // The range is read to its end whatever the nominal rate says (denser
    // frames than it promises are frames all the same): until the source
    // has no more, or a frame lies too close to the end to start a scene.
    // A source whose frame times stop advancing would keep the loop going
    // for ever; after this many frames without a later time it is taken to
    // be stuck.
    int64_t latest = INT64_MIN;
    int64_t framesWithoutAdvance = 0;
    for (;;) {
        if (PollStop()) {
            stopped = true;
            break;
        }
        if (source->ReadNextFrame() <= 0) break;
        ++frameIndex;
        int64_t time = Frame2Time(TruncateToInt32(source->GetFramePosition()), frameRate);
        NoteAnalysed(time, frameIndex);
        if (SaturatingSub(endTime, time) < minSceneLength) break;
        if (time > latest) {
            latest = time;
            framesWithoutAdvance = 0;
        } else if (++framesWithoutAdvance > kMaxFramesWithoutAdvance) {
            failure.reason = RunReasonSourceStalled;
            failure.result = E_FAIL;
            break;
        }
        frame = source->GetCurrentFrame();
        if (!frame) break;
        std::memset(current, 0, sizeof current);
        if (!BuildLumaHistogram(*frame, current)) {
            failure.reason = RunReasonFrameWithoutLuma;
            failure.result = E_FAIL;
            break;
        }
        const double similarity = CompareHistograms(previous, current);
        // NaN lies below every threshold.
        const bool below =
            std::isnan(similarity) || TruncateToInt32(similarity * 100.0) < effectiveThreshold;
        if (below) {
            time = Frame2Time(TruncateToInt32(source->GetFramePosition()), frameRate);
            // Only the worker changes the list, so reading it needs no lock.
            const int64_t sceneStart = scenes.back()->start;
            if (SaturatingSub(time, sceneStart) >= minSceneLength) {
                CloseLastScene(time);
                if (callback && callback(userData, CallbackProgress,
                                         Percent(time, startTime, endTime), nullptr) == 0) {
                    failure.reason = RunReasonCancelled;
                    failure.result = kCancelled;
                    break;
                }
                // A frame that cannot be made into a picture is absorbed:
                // no record joins, and the scene just closed goes on to the
                // next cut. A picture that cannot be written ends the run:
                // scenes without their files are no success.
                if (!AddScene(*this, time, frame, frameIndex, &added) && added.endsRun) {
                    failure = added;
                    if (failure.result == S_OK) failure.result = E_FAIL;
                    break;
                }
            }
        }
        std::memcpy(previous, current, sizeof previous);
    }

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
