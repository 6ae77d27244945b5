#include "scene/scene_thread.h"

#include <cmath>
#include <cstring>

#include "scene/run_status.h"
#include "scene/scene_records.h"

namespace ryl {

CSceneSeqmentThread::~CSceneSeqmentThread() {
    // The body reads our fields, so it must end before they go.
    Abort();
    ClearScenes();
    source.Reset();
    thumbDir.clear();
    thumbDir.shrink_to_fit();
    decltype(scenes)().swap(scenes);
}

namespace {

// Seconds to whole milliseconds, rounded half up. A duration that is not a
// finite, non-negative number of a sane size counts as 0 or is capped, so
// the conversion stays defined.
int64_t DurationMs(double seconds) {
    double ms = seconds * 1000.0 + 0.5;
    if (!(ms >= 0.0)) return 0;
    if (ms >= 9.0e18) return int64_t(9000000000000000000LL);
    return static_cast<int64_t>(ms);
}

}  // namespace

HRESULT CSceneSeqmentThread::SetMediaSource(MediaSource* newSource) {
    if (IsActive() || !newSource) return E_FAIL;
    // The new reference first: the source may be the bound one, held by
    // nobody but us.
    ComPtr<MediaSource> incoming = ComPtr<MediaSource>::Share(newSource);
    source.Reset();
    ClearScenes();

    ComPtr<MediaInfo> info;
    // Only the pointer decides: a failure code that comes with a MediaInfo
    // still binds.
    (void)newSource->GetMediaInfo(info.Put());
    if (!info) return E_FAIL;
    const VideoFormat* format = info->GetVideoFormat();
    if (!format) return E_FAIL;
    frameRate = format->frameRate;
    startTime = 0;
    endTime = duration = DurationMs(info->GetDuration());
    info.Reset();

    source = std::move(incoming);
    return S_OK;
}

void CSceneSeqmentThread::ClearScenes() {
    std::lock_guard<std::mutex> lock(scenesLock);
    // The records go whether or not their files could be deleted.
    for (const std::unique_ptr<Scene>& record : scenes)
        if (record->path[0] != 0) (void)platform::RemoveFile(record->path);
    scenes.clear();
}

int32_t CSceneSeqmentThread::SceneCount() {
    std::lock_guard<std::mutex> lock(scenesLock);
    return static_cast<int32_t>(scenes.size());
}

bool CSceneSeqmentThread::CopyScene(int32_t index, SceneRecord* out) {
    std::lock_guard<std::mutex> lock(scenesLock);
    if (index < 0 || index >= static_cast<int32_t>(scenes.size()) || !out) return false;
    const SceneRecord* record = scenes[static_cast<size_t>(index)].get();
    out->start = record->start;
    out->duration = record->duration;
    size_t i = 0;
    do {
        out->path[i] = record->path[i];
    } while (record->path[i++] != 0 && i < kScenePathUnits);
    return true;
}

bool CSceneSeqmentThread::CopySceneDetail(int32_t index, SceneDetail& out) {
    std::lock_guard<std::mutex> lock(scenesLock);
    if (index < 0 || index >= static_cast<int32_t>(scenes.size())) return false;
    const Scene& scene = *scenes[static_cast<size_t>(index)];
    out.transition = scene.begin.transition;
    out.firstFrame = scene.firstFrame;
    out.start = scene.start;
    out.duration = scene.duration;
    out.transitionFirstFrame = scene.begin.firstFrame;
    out.transitionLastFrame = scene.begin.lastFrame;
    out.transitionStartMs = scene.begin.startMs;
    out.transitionEndMs = scene.begin.endMs;
    return true;
}

void CSceneSeqmentThread::DescribeFirstScene(const SceneBegin& begin) {
    std::lock_guard<std::mutex> lock(scenesLock);
    if (!scenes.empty()) scenes.front()->begin = begin;
}

ComPtr<IThumbnail> CSceneSeqmentThread::ScenePicture(int32_t index) {
    std::lock_guard<std::mutex> lock(scenesLock);
    if (index < 0 || index >= static_cast<int32_t>(scenes.size())) return {};
    return scenes[static_cast<size_t>(index)]->picture;
}

void CSceneSeqmentThread::SetOutcome(int32_t newOutcome, const RunProblem& newProblem) {
    std::lock_guard<std::mutex> lock(statusLock);
    outcome = newOutcome;
    problem = newProblem;
    if (newOutcome == RunOutcomeActive) {
        analysedMs = -1;
        analysedFrame = -1;
    }
}

void CSceneSeqmentThread::NoteAnalysed(int64_t ms, int64_t frame) {
    analysedMs.store(ms, std::memory_order_relaxed);
    analysedFrame.store(frame, std::memory_order_relaxed);
}

void CSceneSeqmentThread::CopyRunStatus(RunStatus& out) {
    std::lock_guard<std::mutex> lock(statusLock);
    out.outcome = outcome;
    out.reason = problem.reason;
    out.result = problem.reason == RunReasonNone ? S_OK : problem.result;
    out.analysedUntilMs = analysedMs.load(std::memory_order_relaxed);
    out.analysedUntilFrame = analysedFrame.load(std::memory_order_relaxed);
}

platform::WString CSceneSeqmentThread::RunStatusText() {
    std::lock_guard<std::mutex> lock(statusLock);
    return DescribeRun(outcome, problem);
}

}  // namespace ryl
