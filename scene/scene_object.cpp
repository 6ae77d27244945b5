/*
 * Gives hosts a COM object through which they configure a detection run, start and stop it, and
 * fetch its scenes and status. The settings live in the engine, and their setters refuse to change
 * them while a run is active, because the worker reads them. The callbacks are kept in the object
 * and copied to the engine by Start, so a new one takes effect at the next run. Failures,
 * including the exceptions caught here, reach the host as HRESULTs.
 */
#include "scene/scene_object.h"

#include <cstring>
#include <memory>
#include <new>

#include "scene/boundary_finder.h"

namespace ryl {

namespace {

// The shortest scene a run may be set to find, and the highest threshold.
constexpr int32_t kShortestSceneMs = 50;
constexpr uint32_t kMaxThreshold = 100;

}  // namespace

// A plain new: when memory runs out the exception leaves the constructor,
// and HandOut answers E_OUTOFMEMORY without handing anything out, so every
// object that exists has its engine.
CSceneSeqmentObj::CSceneSeqmentObj() : engine(std::make_unique<CSceneSeqmentThread>()) {}

CSceneSeqmentObj::~CSceneSeqmentObj() {
    if (engine->IsWorkerThread()) {
        // Released from inside our own callback: waiting here would never
        // end, so the worker finishes the destruction once its run has
        // returned.
        engine->RequestStop();
        // release() empties the unique_ptr, so the member's own destruction does not delete the
        // engine a second time while the worker is still using it. The stop request has to come
        // first, as engine is null afterwards.
        engine.release()->DeleteWhenDone();
    } else {
        // The run is ended before the engine it works on is destroyed.
        engine->Abort();
        engine.reset();
    }
    callback = nullptr;
    userData = nullptr;
    frameCallback = nullptr;
    frameUserData = nullptr;
}

// The reference is counted before the pointer is handed out, and the caller owes a Release for it.
// Each cast selects the part of the object that carries the requested interface; other ids are
// left to ComObject.
HRESULT CSceneSeqmentObj::QueryInterface(const GUID& iid, void** out) {
    if (!out) return E_FAIL;
    if (GuidEquals(iid, kIID_ISceneSeqmentEx)) {
        CBaseObject::AddRef();
        *out = static_cast<ISceneSeqmentEx*>(this);
        return S_OK;
    }
    if (GuidEquals(iid, kIID_ISceneSeqmentDetection)) {
        CBaseObject::AddRef();
        *out = static_cast<ISceneSeqmentDetection*>(this);
        return S_OK;
    }
    return ComObject::QueryInterface(iid, out);
}

// Clamps instead of refusing, against the current end. To move a range from 0-5000 to 20000-30000
// the end must be set first, or the start would be cut to 5000.
HRESULT CSceneSeqmentObj::SetStartTime(int64_t ms) {
    if (engine->IsActive()) return E_FAIL;
    if (ms < 0) ms = 0;
    if (ms > engine->endTime) ms = engine->endTime;
    engine->startTime = ms;
    return S_OK;
}

HRESULT CSceneSeqmentObj::GetStartTime(int64_t* out) {
    if (!out) return E_FAIL;
    *out = engine->startTime;
    return S_OK;
}

HRESULT CSceneSeqmentObj::SetEndTime(int64_t ms) {
    if (engine->IsActive()) return E_FAIL;
    if (ms > engine->duration) ms = engine->duration;
    // Applied last, so the start wins over the duration. With a start of 10000 and a duration of
    // 60000, 90000 becomes 60000 and 4000 becomes 10000.
    if (ms < engine->startTime) ms = engine->startTime;
    engine->endTime = ms;
    // The scenes listed were found for the old range.
    engine->ClearScenes();
    return S_OK;
}

HRESULT CSceneSeqmentObj::GetEndTime(int64_t* out) {
    if (!out) return E_FAIL;
    *out = engine->endTime;
    return S_OK;
}

HRESULT CSceneSeqmentObj::SetThreshold(int32_t value) {
    // The cast lets one comparison refuse negative values too: -1 turns into 4294967295, far above
    // the maximum.
    if (engine->IsActive() || static_cast<uint32_t>(value) > kMaxThreshold) return E_FAIL;
    engine->threshold = value;
    engine->ClearScenes();
    return S_OK;
}

HRESULT CSceneSeqmentObj::GetThreshold(int32_t* out) {
    if (!out) return E_FAIL;
    *out = engine->threshold;
    return S_OK;
}

HRESULT CSceneSeqmentObj::SetMinSceneLength(int32_t ms) {
    if (engine->IsActive()) return E_FAIL;
    // Compared in 32 bits; a duration beyond that range caps instead of
    // wrapping.
    const int32_t limit =
        engine->duration > INT32_MAX ? INT32_MAX : static_cast<int32_t>(engine->duration);
    if (ms > limit) ms = limit;
    // The floor comes after the cap and overrides it: with a duration of 30 ms a request for 40 is
    // cut to 30 and then raised to 50, a length for which Run reports the range as too short.
    if (ms < kShortestSceneMs) ms = kShortestSceneMs;
    engine->minSceneLength = ms;
    engine->ClearScenes();
    return S_OK;
}

HRESULT CSceneSeqmentObj::GetMinSceneLength(int32_t* out) {
    if (!out) return E_FAIL;
    *out = engine->minSceneLength;
    return S_OK;
}

HRESULT CSceneSeqmentObj::SetMediaSource(MediaSource* source) {
    try {
        return engine->SetMediaSource(source);
    } catch (...) {
        return E_FAIL;
    }
}

HRESULT CSceneSeqmentObj::GetSceneCount(int32_t* out) {
    if (!out) return E_FAIL;
    *out = engine->SceneCount();
    return S_OK;
}

HRESULT CSceneSeqmentObj::GetSceneInfo(int32_t index, SceneRecord* out) {
    if (!out) return E_FAIL;
    return engine->CopyScene(index, out) ? S_OK : E_FAIL;
}

// Needs no check for an active run, since the worker uses the engine's copy. A null callback turns
// the reports off from the next Start.
HRESULT CSceneSeqmentObj::SetCallback(SceneCallback newCallback, void* newUserData) {
    callback = newCallback;
    userData = newUserData;
    return S_OK;
}

HRESULT CSceneSeqmentObj::Start() {
    if (engine->IsActive()) return S_OK;
    engine->callback = callback;
    engine->userData = userData;
    engine->frameCallback = frameCallback;
    engine->frameUserData = frameUserData;
    engine->ClearScenes();
    // Set before the thread exists; set afterwards, it could overwrite the outcome of a run that
    // had already ended.
    engine->SetOutcome(RunOutcomeActive);
    // A thread that cannot be created leaves the engine as it was: no run
    // is active and no callback will come, so the host must hear it here.
    if (!engine->Start()) {
        // Replaces the active outcome set above, so the status text does not go on claiming a run
        // in progress.
        engine->SetOutcome(RunOutcomeFailed, {RunReasonWorkerNotStarted, E_OUTOFMEMORY, {}});
        return E_FAIL;
    }
    return S_OK;
}

HRESULT CSceneSeqmentObj::Pause() {
    engine->Pause();
    return S_OK;
}

HRESULT CSceneSeqmentObj::Resume() {
    engine->Resume();
    return S_OK;
}

HRESULT CSceneSeqmentObj::Stop() {
    if (engine->IsWorkerThread()) {
        // From inside the callback: ask the run to end, but don't wait for
        // ourselves.
        engine->RequestStop();
    } else {
        engine->Abort();
    }
    return S_OK;
}

namespace {

// A size-prefixed record: the host says how much room it gave, at least
// the first version's, and learns how much was filled.
template <class Record>
[[nodiscard]] bool RoomFor(const Record* out, uint32_t firstVersionSize) {
    // Reads the size from the host's record, which must therefore be filled in before the call.
    return out->size >= firstVersionSize;
}

template <class Record>
[[nodiscard]] HRESULT CopyOut(const Record& filled, Record* out) {
    // The smaller of the two sizes, so neither record is overrun: a host giving 80 bytes for a
    // 64-byte record gets 64, and its last 16 stay untouched. New fields belong at the end, as a
    // shorter record receives only the leading bytes.
    const uint32_t bytes = out->size < sizeof(Record) ? out->size : uint32_t{sizeof(Record)};
    std::memcpy(static_cast<void*>(out), &filled, bytes);
    // Must follow the copy, which has just overwritten the host's size with the full size of the
    // filled record.
    out->size = bytes;
    return S_OK;
}

}  // namespace

HRESULT CSceneSeqmentObj::SetPictureMode(int32_t mode) {
    // The range test relies on the modes being consecutive. It precedes the check for an active
    // run, so a bad mode gets E_INVALIDARG even then.
    if (mode < PictureModeFiles || mode > PictureModeMemory) return E_INVALIDARG;
    if (engine->IsActive()) return E_FAIL;
    engine->pictureMode = mode;
    return S_OK;
}

HRESULT CSceneSeqmentObj::GetPictureMode(int32_t* out) {
    if (!out) return E_POINTER;
    *out = engine->pictureMode;
    return S_OK;
}

HRESULT CSceneSeqmentObj::GetScenePicture(int32_t index, IThumbnail** out) {
    if (!out) return E_POINTER;
    ComPtr<IThumbnail> picture = engine->ScenePicture(index);
    // On failure the host's pointer is left as it was. On success Detach passes the reference on
    // without releasing it, and the host must release it.
    if (!picture) return E_FAIL;
    *out = picture.Detach();
    return S_OK;
}

HRESULT CSceneSeqmentObj::GetSceneDetail(int32_t index, SceneDetail* out) {
    if (!out) return E_POINTER;
    if (!RoomFor(out, sizeof(SceneDetail))) return E_INVALIDARG;
    // Filled locally first, so a bad index leaves the host's record unchanged.
    SceneDetail detail{};
    detail.size = sizeof detail;
    if (!engine->CopySceneDetail(index, detail)) return E_FAIL;
    return CopyOut(detail, out);
}

HRESULT CSceneSeqmentObj::GetRunStatus(RunStatus* out) {
    if (!out) return E_POINTER;
    if (!RoomFor(out, sizeof(RunStatus))) return E_INVALIDARG;
    RunStatus status{};
    status.size = sizeof status;
    engine->CopyRunStatus(status);
    return CopyOut(status, out);
}

// The host owns the string returned and frees it with SysFreeString. Building the text can throw,
// and no exception may cross the COM boundary.
HRESULT CSceneSeqmentObj::GetRunStatusText(BSTR* text) {
    if (!text) return E_POINTER;
    try {
        const platform::WString described = engine->RunStatusText();
        BSTR copy = SysAllocString(described.c_str());
        if (!copy) return E_OUTOFMEMORY;
        *text = copy;
        return S_OK;
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

HRESULT CSceneSeqmentObj::SetDetector(int32_t detector) {
    if (detector != DetectorHistogram && detector != DetectorStructure) return E_INVALIDARG;
    if (engine->IsActive()) return E_FAIL;
    engine->detector = detector;
    return S_OK;
}

HRESULT CSceneSeqmentObj::GetDetector(int32_t* out) {
    if (!out) return E_POINTER;
    *out = engine->detector;
    return S_OK;
}

HRESULT CSceneSeqmentObj::SetSensitivity(int32_t value) {
    if (value < SensitivityMin || value > SensitivityMax) return E_INVALIDARG;
    if (engine->IsActive()) return E_FAIL;
    engine->sensitivity = value;
    return S_OK;
}

HRESULT CSceneSeqmentObj::GetSensitivity(int32_t* out) {
    if (!out) return E_POINTER;
    *out = engine->sensitivity;
    return S_OK;
}

HRESULT CSceneSeqmentObj::SetFrameCallback(FrameCallback newCallback, void* newUserData) {
    frameCallback = newCallback;
    frameUserData = newUserData;
    return S_OK;
}

// The histogram detector decides at each frame, hence 0. For the structure detector the answer
// depends on the sensitivity and frame rate, so it must be asked again after either changes.
HRESULT CSceneSeqmentObj::GetDecisionDelay(int32_t* frames) {
    if (!frames) return E_POINTER;
    if (engine->detector != DetectorStructure) {
        *frames = 0;
        return S_OK;
    }
    try {
        *frames = StructureDelayFrames(engine->sensitivity, engine->frameRate);
        return S_OK;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

}  // namespace ryl

extern "C" HRESULT CreateRylSceneSeqmentInstance(ISceneSeqment** out) {
    return ryl::HandOut<ryl::CSceneSeqmentObj, ISceneSeqment, kIID_ISceneSeqment>(out);
}
