#include "scene/scene_thread.h"

#include <cmath>
#include <cstring>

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

    source = ComPtr<MediaSource>::Share(newSource);
    return S_OK;
}

void CSceneSeqmentThread::ClearScenes() {
    std::lock_guard<std::mutex> lock(scenesLock);
    // The records go whether or not their files could be deleted.
    for (const std::unique_ptr<SceneRecord>& record : scenes)
        (void)platform::RemoveFile(record->path);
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

}  // namespace ryl
