// The detection engine: settings, the bound source, the scene list with its
// thumbnail files, and the run on the worker thread.
#ifndef RYLSCENE_SCENE_SCENE_THREAD_H
#define RYLSCENE_SCENE_SCENE_THREAD_H

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/platform.h"
#include "rylscene/com_ptr.h"
#include "rylscene/rylscene.h"
#include "scene/base_thread.h"

namespace ryl {

// How a scene begins: the transition into it and, for a gradual one, its
// span (frames among the run's decoded frames, and their times).
struct SceneBegin {
    int32_t transition = TransitionCut;
    int64_t firstFrame = -1, lastFrame = -1;  // -1: no span
    int64_t startMs = -1, endMs = -1;
};

// A scene of the list: the record the host copies out, and what the
// extension interface tells of it.
struct Scene : SceneRecord {
    int64_t firstFrame = 0;  // among the frames the run decoded, 0 at the range start
    SceneBegin begin;
    ComPtr<IThumbnail> picture;  // PictureModeMemory only
};

// Why a run failed, for RunStatus: a RunReason*, the result code behind it
// and what the text names (a folder).
struct RunProblem {
    int32_t reason = RunReasonNone;
    HRESULT result = S_OK;
    platform::WString subject;
};

class CSceneSeqmentThread : public BaseThread {
public:
    CSceneSeqmentThread() = default;
    ~CSceneSeqmentThread() override;

    [[nodiscard]] HRESULT SetMediaSource(MediaSource* newSource);
    void ClearScenes();

    // Scene list access for the host side; the worker appends under the
    // same lock, and never holds it across a callback or a frame read.
    [[nodiscard]] int32_t SceneCount();
    [[nodiscard]] bool CopyScene(int32_t index, SceneRecord* out);
    [[nodiscard]] bool CopySceneDetail(int32_t index, SceneDetail& out);
    [[nodiscard]] ComPtr<IThumbnail> ScenePicture(int32_t index);
    // Says how the first scene begins (a fade-in found later); the worker only.
    void DescribeFirstScene(const SceneBegin& begin);

    // The status of the current or last run; any thread.
    void CopyRunStatus(RunStatus& out);
    [[nodiscard]] platform::WString RunStatusText();
    // The outcome goes in place before the report that tells of it (or,
    // for Active and a worker that cannot start, by Start).
    void SetOutcome(int32_t outcome, const RunProblem& problem = {});

    // Settings and state, set through the object's interface.
    std::vector<std::unique_ptr<Scene>> scenes;
    int32_t threshold = 50;
    int32_t minSceneLength = 1000;
    platform::WString thumbDir;
    double frameRate = 25.0;
    int64_t startTime = 0;
    int64_t endTime = 0;
    int64_t duration = 0;
    ComPtr<MediaSource> source;
    SceneCallback callback = nullptr;
    void* userData = nullptr;
    int32_t pictureMode = PictureModeFiles;
    int32_t detector = DetectorHistogram;
    int32_t sensitivity = SensitivityDefault;
    FrameCallback frameCallback = nullptr;
    void* frameUserData = nullptr;

    std::mutex scenesLock;

protected:
    // The detection over the range, on the worker thread.
    void Run() override;

private:
    friend class RunLoop;
    void Report(int32_t kind, int64_t value);
    void CloseLastScene(int64_t end);
    void NoteAnalysed(int64_t ms, int64_t frame);

    std::mutex statusLock;
    int32_t outcome = RunOutcomeNone;
    RunProblem problem;
    std::atomic<int64_t> analysedMs{-1};
    std::atomic<int64_t> analysedFrame{-1};
};

}  // namespace ryl

#endif
