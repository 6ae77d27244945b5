#include "detection.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <mutex>

#include "common/utf.h"
#include "detectors.h"
#include "errors.h"
#include "rylscene/com_ptr.h"
#include "rylscene/rylscene.h"

namespace py = pybind11;

namespace rylpy {
namespace {

// How often the waiting thread looks at signals, and how often it reports.
constexpr auto kPoll = std::chrono::milliseconds(50);
constexpr auto kProgressEvery = std::chrono::milliseconds(250);

struct RunState {
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
    bool finalProgress = false;
    int64_t doneCode = -1;
};

int32_t OnSceneEvent(void* userData, int32_t kind, int64_t value, void*) {
    auto* state = static_cast<RunState*>(userData);
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        if (kind == CallbackDone) {
            state->done = true;
            state->doneCode = value;
        } else if (kind == CallbackProgress && value == 100) {
            // A range shorter than the minimum scene length ends with this
            // report alone.
            state->finalProgress = true;
        } else {
            return 1;
        }
    }
    state->changed.notify_all();
    return 1;
}

// Whichever way Detect leaves, a started run is stopped and its worker
// joined before the scene object goes. Stop waits, so without the GIL.
class RunGuard {
public:
    explicit RunGuard(ISceneSeqment* scenes) : scenes_(scenes) {}
    ~RunGuard() {
        if (active_) Stop();
    }
    RunGuard(const RunGuard&) = delete;
    RunGuard& operator=(const RunGuard&) = delete;

    void Started() { active_ = true; }
    void Stop() {
        py::gil_scoped_release nogil;
        scenes_->Stop();
        active_ = false;
    }

private:
    ISceneSeqment* scenes_;
    bool active_ = false;
};

std::string Seconds(int64_t ms) {
    char text[48];
    std::snprintf(text, sizeof text, "%.3f s", static_cast<double>(ms) / 1000.0);
    return text;
}

// Python's names for SceneDetail.transition; empty for a kind this package
// does not know.
std::string TransitionName(int32_t transition) {
    switch (transition) {
        case TransitionRangeStart:
            return "range_start";
        case TransitionCut:
            return "cut";
        case TransitionDissolve:
            return "dissolve";
        case TransitionFadeOut:
            return "fade_out";
        case TransitionFadeIn:
            return "fade_in";
        case TransitionFadeThroughBlack:
            return "fade_through_black";
        case TransitionFadeThroughWhite:
            return "fade_through_white";
        default:
            return std::string();
    }
}

// Why the last run failed, in the library's words, and its result code.
std::string RunFailure(ISceneSeqmentEx* ex, HRESULT& result) {
    RunStatus status{};
    status.size = sizeof status;
    if (ex->GetRunStatus(&status) == S_OK && status.result < 0) result = status.result;
    BSTR text = nullptr;
    std::string words;
    if (ex->GetRunStatusText(&text) == S_OK && text) {
        words = ryl::utf::ToUtf8(text, ryl::utf::Policy::Replace).value_or(std::string());
        SysFreeString(text);
    }
    return words;
}

}  // namespace

Detection Detect(Video& video, const DetectSettings& settings, const py::object& progress) {
    const Video::Use use(video);
    const std::string& path = video.path();
    const VideoInfo& info = video.info();

    ryl::ComPtr<ISceneSeqment> scenes;
    HRESULT hr = CreateRylSceneSeqmentInstance(scenes.Put());
    if (hr != S_OK || !scenes) {
        ThrowLibraryError("cannot create the scene detector", hr != S_OK ? hr : E_FAIL, path);
    }
    if (settings.detector && !SelectDetector(scenes.Get(), *settings.detector)) {
        throw py::value_error("the library has no detector '" + *settings.detector + "'");
    }
    // Pictures in memory when they are asked for, else none: no files.
    ryl::ComPtr<ISceneSeqmentEx> ex;
    hr = scenes->QueryInterface(kIID_ISceneSeqmentEx, ex.PutVoid());
    if (hr != S_OK || !ex) {
        ThrowLibraryError("the library has no ISceneSeqmentEx", hr != S_OK ? hr : E_NOINTERFACE,
                          path);
    }
    hr = ex->SetPictureMode(settings.thumbnails ? PictureModeMemory : PictureModeNone);
    if (hr != S_OK) ThrowLibraryError("cannot choose how pictures are delivered", hr, path);
    hr = scenes->SetMediaSource(video.source());
    if (hr != S_OK) {
        ThrowLibraryError("the scene detector cannot use the video of '" + path + "'", hr, path);
    }
    if (settings.threshold < 0 || settings.threshold > 100) {
        throw py::value_error("threshold must be from 0 to 100, not " +
                              std::to_string(settings.threshold));
    }
    if (settings.minSceneLengthMs < 0 || settings.minSceneLengthMs > INT32_MAX) {
        throw py::value_error("min_scene_length must be from 0 to " + Seconds(INT32_MAX) +
                              ", not " + Seconds(settings.minSceneLengthMs));
    }
    // The end first: the start is kept at or below the current end.
    if (settings.endMs) scenes->SetEndTime(*settings.endMs);
    if (settings.startMs) scenes->SetStartTime(*settings.startMs);
    scenes->SetThreshold(static_cast<int32_t>(settings.threshold));
    scenes->SetMinSceneLength(static_cast<int32_t>(settings.minSceneLengthMs));

    Detection result;
    scenes->GetStartTime(&result.startMs);
    scenes->GetEndTime(&result.endMs);
    scenes->GetMinSceneLength(&result.minSceneLengthMs);
    // The library gives such a range no scenes and no completion report.
    if (result.endMs - result.startMs < result.minSceneLengthMs) {
        throw py::value_error("the range " + Seconds(result.startMs) + " to " +
                              Seconds(result.endMs) + " is shorter than min_scene_length (" +
                              Seconds(result.minSceneLengthMs) + ")");
    }

    RunState state;
    scenes->SetCallback(OnSceneEvent, &state);
    RunGuard guard(scenes.Get());
    hr = scenes->Start();
    if (hr != S_OK) ThrowLibraryError("cannot start the scene detection", hr, path);
    guard.Started();

    const int64_t firstFrame = FrameAt(result.startMs, info.rateNum, info.rateDen);
    const int64_t frames =
        std::max<int64_t>(1, FrameAt(result.endMs, info.rateNum, info.rateDen) - firstFrame);
    auto report = [&](double fraction) {
        int32_t count = 0;
        scenes->GetSceneCount(&count);
        progress(fraction, count);
    };
    auto nextReport = std::chrono::steady_clock::now() + kProgressEvery;
    bool noReport = false;
    while (true) {
        bool over;
        {
            py::gil_scoped_release nogil;
            std::unique_lock<std::mutex> lock(state.mutex);
            over = state.changed.wait_for(lock, kPoll,
                                          [&] { return state.done || state.finalProgress; });
        }
        if (over) break;
        // Ctrl-C and other signals: their handlers run here, and what they
        // raise ends the call once the guard has stopped the run.
        if (PyErr_CheckSignals() != 0) throw py::error_already_set();
        // A setter succeeds only when no run is active: a run that ended
        // without a completion report would otherwise be waited for forever.
        if (scenes->SetStartTime(result.startMs) == S_OK) {
            std::lock_guard<std::mutex> lock(state.mutex);
            if (!state.done) noReport = true;
            break;
        }
        if (!progress.is_none() && std::chrono::steady_clock::now() >= nextReport) {
            const int64_t done = video.source()->GetReadPosition() - firstFrame;
            report(std::clamp(static_cast<double>(done) / static_cast<double>(frames), 0.0, 1.0));
            nextReport = std::chrono::steady_clock::now() + kProgressEvery;
        }
    }
    guard.Stop();

    int64_t code;
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        code = state.done ? state.doneCode : static_cast<int64_t>(DoneFailed);
    }
    if (noReport || code != DoneFinished) {
        HRESULT failure = E_FAIL;
        std::string why = RunFailure(ex.Get(), failure);
        if (why.empty()) why = noReport ? "it ended without a result" : "it failed";
        ThrowLibraryError("the scene detection of '" + path + "' failed: " + why, failure, path);
    }

    int32_t count = 0;
    scenes->GetSceneCount(&count);
    std::vector<ryl::ComPtr<IThumbnail>> pictures;
    for (int32_t i = 0; i < count; ++i) {
        SceneRecord record;
        if (scenes->GetSceneInfo(i, &record) != S_OK) continue;
        DetectedScene scene;
        scene.startMs = record.start;
        scene.durationMs = record.duration;
        SceneDetail detail{};
        detail.size = sizeof detail;
        if (ex->GetSceneDetail(i, &detail) == S_OK) {
            scene.transition = TransitionName(detail.transition);
            // The range's first decoded frame is the first at or after its
            // start; the scenes after the first count on from it.
            if (i > 0 && detail.size >= offsetof(SceneDetail, start) && detail.firstFrame >= 0)
                scene.firstFrame =
                    FirstFrameFrom(result.startMs, info.rateNum, info.rateDen) + detail.firstFrame;
        }
        result.scenes.push_back(std::move(scene));
        pictures.emplace_back();
        if (settings.thumbnails) ex->GetScenePicture(i, pictures.back().Put());
    }
    {
        py::gil_scoped_release nogil;
        for (size_t i = 0; settings.thumbnails && i < pictures.size(); ++i) {
            DetectedScene& scene = result.scenes[i];
            Picture picture;
            std::string error;
            HRESULT made = pictures[i] ? PictureFromThumbnail(pictures[i].Get(), picture, error)
                                       : HRESULT(E_FAIL);
            if (made == S_OK) {
                scene.thumbnail = std::move(picture);
            } else {
                scene.thumbnailError =
                    !error.empty() ? error
                                   : "the library gave no picture (" + ResultText(made) + ")";
            }
            pictures[i].Reset();
        }
        ex.Reset();
        scenes.Reset();
    }
    if (!progress.is_none()) {
        // The run is over: the last report says so, whatever the read
        // position was at the last look.
        progress(1.0, count);
    }
    return result;
}

}  // namespace rylpy
