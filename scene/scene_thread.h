// The detection engine: settings, the bound source, the scene list with its
// thumbnail files, and the run on the worker thread.
#ifndef RYLSCENE_SCENE_SCENE_THREAD_H
#define RYLSCENE_SCENE_SCENE_THREAD_H

#include <memory>
#include <mutex>
#include <vector>

#include "platform/platform.h"
#include "rylscene/com_ptr.h"
#include "rylscene/rylscene.h"
#include "scene/base_thread.h"

namespace ryl {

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

    // Settings and state, set through the object's interface.
    std::vector<std::unique_ptr<SceneRecord>> scenes;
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

    std::mutex scenesLock;

protected:
    // The detection over the range, on the worker thread.
    void Run() override;

private:
    void Report(int32_t kind, int64_t value);
    void CloseLastScene(int64_t end);
};

}  // namespace ryl

#endif
