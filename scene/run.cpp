// The detection run: walks the range frame by frame, cuts where successive
// luma histograms stop correlating, and reports through the callback.
#include <cmath>
#include <cstring>

#include "host/framerate.h"
#include "scene/histogram.h"
#include "scene/scene_records.h"
#include "scene/scene_thread.h"

namespace ryl {
namespace {

// Thresholds above this cut like this one: a similarity of 0.95 or more is
// always the same scene.
constexpr int32_t kThresholdCap = 95;

// Truncates towards zero; values a 32-bit frame number cannot hold saturate
// and a NaN position counts as frame 0, so the conversion is always defined.
int32_t TruncateToInt32(double value) {
    if (!(value == value)) return 0;
    if (value >= 2147483647.0) return INT32_MAX;
    if (value <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(value);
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
        Report(CallbackDone, DoneNoSource);
        return;
    }
    if (static_cast<int64_t>(minSceneLength) > endTime - startTime) {
        Report(CallbackProgress, 100);
        return;
    }

    BandHistogram previous;
    BandHistogram current;
    std::memset(previous, 0, sizeof previous);
    bool stopped = false;
    bool failed = false;

    // A seek that fails goes unnoticed: the frame GetCurrentFrame gives, or
    // its absence, decides.
    (void)source->Seek(static_cast<double>(startTime) / 1000.0, SeekFrameAccurate);
    VideoFrame* frame = source->GetCurrentFrame();
    if (!frame || !AddScene(*this, startTime, frame)) {
        Report(CallbackDone, DoneFailed);
        return;
    }
    // Cannot fail: AddScene has required the Y plane.
    (void)BuildLumaHistogram(*frame, previous);

    const int32_t first = Time2Frame(startTime, frameRate);
    const int32_t last = Time2Frame(endTime, frameRate);
    const int32_t effectiveThreshold = threshold < kThresholdCap ? threshold : kThresholdCap;
    for (int32_t n = first; n < last; ++n) {
        if (PollStop()) {
            stopped = true;
            break;
        }
        if (source->ReadNextFrame() <= 0) break;
        int64_t time = Frame2Time(TruncateToInt32(source->GetFramePosition()), frameRate);
        if (endTime - time < minSceneLength) break;
        frame = source->GetCurrentFrame();
        if (!frame) break;
        std::memset(current, 0, sizeof current);
        if (!BuildLumaHistogram(*frame, current)) {
            failed = true;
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
            if (time - sceneStart >= minSceneLength) {
                CloseLastScene(time);
                if (callback) {
                    const int64_t percent = (time - startTime) * 100 / (endTime - startTime);
                    if (callback(userData, CallbackProgress, percent, nullptr) == 0) {
                        failed = true;
                        break;
                    }
                }
                // A thumbnail that cannot be made is absorbed: no record
                // joins, and the scene just closed goes on to the next cut.
                (void)AddScene(*this, time, frame);
            }
        }
        std::memcpy(previous, current, sizeof previous);
    }

    CloseLastScene(endTime);
    if (stopped) {
        Report(CallbackDone, DoneStopped);
    } else if (failed) {
        Report(CallbackDone, DoneFailed);
    } else {
        Report(CallbackProgress, 100);
        Report(CallbackDone, DoneFinished);
    }
}

}  // namespace ryl
