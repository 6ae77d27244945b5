// CSceneSeqmentObj: the host's handle on scene detection.
#ifndef RYLSCENE_SCENE_SCENE_OBJECT_H
#define RYLSCENE_SCENE_SCENE_OBJECT_H

#include <memory>

#include "framework/base_object.h"
#include "rylscene/rylscene.h"
#include "scene/scene_thread.h"

namespace ryl {

// Three interfaces on one object: ISceneSeqment first (its pointer is the
// object's identity, what QueryInterface gives for IUnknown from any),
// ISceneSeqmentEx and ISceneSeqmentDetection beside it.
class CSceneSeqmentObj final : public ComObject<ISceneSeqment, kIID_ISceneSeqment, E_FAIL>,
                               public ISceneSeqmentEx,
                               public ISceneSeqmentDetection {
public:
    CSceneSeqmentObj();
    ~CSceneSeqmentObj() override;

    // IUnknown, for all three interfaces.
    HRESULT RYL_STDCALL QueryInterface(const GUID& iid, void** out) override;
    // One override serves the AddRef of all three interfaces, so they share a single count and a
    // reference taken through any of them keeps the whole object alive.
    RYL_ULONG RYL_STDCALL AddRef() override { return CBaseObject::AddRef(); }
    RYL_ULONG RYL_STDCALL Release() override { return CBaseObject::Release(); }

    HRESULT RYL_STDCALL SetStartTime(int64_t ms) override;
    HRESULT RYL_STDCALL GetStartTime(int64_t* out) override;
    HRESULT RYL_STDCALL SetEndTime(int64_t ms) override;
    HRESULT RYL_STDCALL GetEndTime(int64_t* out) override;
    HRESULT RYL_STDCALL SetThreshold(int32_t value) override;
    HRESULT RYL_STDCALL GetThreshold(int32_t* out) override;
    HRESULT RYL_STDCALL SetMinSceneLength(int32_t ms) override;
    HRESULT RYL_STDCALL GetMinSceneLength(int32_t* out) override;
    // The engine refuses null or an active run with E_FAIL and changes nothing. Past that check
    // the old source, the scenes and their files go first, so a source without media info leaves
    // none bound. Success resets the range to 0 up to the duration in rounded milliseconds:
    // 12.3456 s gives 12346.
    HRESULT RYL_STDCALL SetMediaSource(MediaSource* source) override;
    HRESULT RYL_STDCALL GetSceneCount(int32_t* out) override;
    HRESULT RYL_STDCALL GetSceneInfo(int32_t index, SceneRecord* out) override;
    HRESULT RYL_STDCALL SetCallback(SceneCallback callback, void* userData) override;
    HRESULT RYL_STDCALL Start() override;
    HRESULT RYL_STDCALL Pause() override;
    HRESULT RYL_STDCALL Resume() override;
    HRESULT RYL_STDCALL Stop() override;

    // ISceneSeqmentEx
    HRESULT RYL_STDCALL SetPictureMode(int32_t mode) override;
    HRESULT RYL_STDCALL GetPictureMode(int32_t* out) override;
    // The engine holds a picture only for scenes recorded in PictureModeMemory; for other scenes,
    // or an index out of range, its pointer is null.
    HRESULT RYL_STDCALL GetScenePicture(int32_t index, IThumbnail** out) override;
    HRESULT RYL_STDCALL GetSceneDetail(int32_t index, SceneDetail* out) override;
    // The analysed time and frame are separate atomics written without the status lock, so a
    // reading during a run may pair values of two neighbouring frames. Both are -1 until the first
    // is noted.
    HRESULT RYL_STDCALL GetRunStatus(RunStatus* out) override;
    HRESULT RYL_STDCALL GetRunStatusText(BSTR* text) override;

    // ISceneSeqmentDetection
    HRESULT RYL_STDCALL SetDetector(int32_t detector) override;
    HRESULT RYL_STDCALL GetDetector(int32_t* out) override;
    HRESULT RYL_STDCALL SetSensitivity(int32_t value) override;
    HRESULT RYL_STDCALL GetSensitivity(int32_t* out) override;
    HRESULT RYL_STDCALL SetFrameCallback(FrameCallback callback, void* userData) override;
    HRESULT RYL_STDCALL GetDecisionDelay(int32_t* frames) override;

    // Borrowed: the engine dies with this object.
    CSceneSeqmentThread* Engine() { return engine.get(); }

private:
    // Its destructor ends the run before deleting the scenes and their thumbnail files.
    std::unique_ptr<CSceneSeqmentThread> engine;  // never null
    void* userData = nullptr;
    SceneCallback callback = nullptr;
    FrameCallback frameCallback = nullptr;
    void* frameUserData = nullptr;
};

}  // namespace ryl

#endif
