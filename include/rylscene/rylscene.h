// RylSceneSeqment: scene detection and thumbnails for video-editing hosts.
// Everything a host compiles against: interfaces, identifiers, records,
// the callback and the exported factories.
#ifndef RYLSCENE_RYLSCENE_H
#define RYLSCENE_RYLSCENE_H

#include "rylscene/media.h"
#include "rylscene/types.h"
#include "rylscene/unknown.h"

#ifdef __cplusplus
#include <cstddef>
#else
typedef struct SceneRecord SceneRecord;
#endif

// One scene as GetSceneInfo copies it out: 1040 bytes.
struct SceneRecord {
    int64_t start;     // ms from the start of the media
    int64_t duration;  // ms; 0 until the run closes the scene
    WCHAR path[512];   // thumbnail BMP, NUL-terminated
};
RYL_STATIC_ASSERT(sizeof(SceneRecord) == 1040, "SceneRecord layout");
RYL_STATIC_ASSERT(offsetof(SceneRecord, duration) == 8, "SceneRecord layout");
RYL_STATIC_ASSERT(offsetof(SceneRecord, path) == 16, "SceneRecord layout");

// Callback kinds and completion codes.
enum {
    CallbackProgress = 0,
    CallbackDone = 1,
};
enum {
    DoneFinished = 0,
    DoneStopped = 1,
    DoneFailed = 2,
    DoneNoSource = 3,
};

// Called on the worker thread as callback(userData, kind, value, reserved).
// After a progress report at a scene cut, returning 0 cancels the run.
typedef int32_t (*SceneCallback)(void* userData, int32_t kind, int64_t value, void* reserved);

// {DF05D62C-8DFD-43A5-9481-BB3DB5009E5B}
RYL_DEFINE_IID(kIID_ISceneSeqment, 0xDF05D62C, 0x8DFD, 0x43A5, 0x94, 0x81, 0xBB, 0x3D, 0xB5, 0x00,
               0x9E, 0x5B);
// {673E8AE7-0AA1-4916-B65D-0929E9AACE0E}
RYL_DEFINE_IID(kIID_IThumbnail, 0x673E8AE7, 0x0AA1, 0x4916, 0xB6, 0x5D, 0x09, 0x29, 0xE9, 0xAA,
               0xCE, 0x0E);
// {1EA196DC-741E-4361-BCD2-C7EDC9D68FE9}
RYL_DEFINE_IID(kIID_IRylThumbnailExtractor, 0x1EA196DC, 0x741E, 0x4361, 0xBC, 0xD2, 0xC7, 0xED,
               0xC9, 0xD6, 0x8F, 0xE9);

// Extraction modes of IRylThumbnailExtractor::SetMediaSource.
enum {
    ModeAtTime = 0,
    ModeAutomatic = 1,
};

#ifdef __cplusplus
// Scene detection over a bound media source.
struct ISceneSeqment : IUnknown {
    virtual HRESULT RYL_STDCALL SetStartTime(int64_t ms) = 0;                             // 3
    virtual HRESULT RYL_STDCALL GetStartTime(int64_t* out) = 0;                           // 4
    virtual HRESULT RYL_STDCALL SetEndTime(int64_t ms) = 0;                               // 5
    virtual HRESULT RYL_STDCALL GetEndTime(int64_t* out) = 0;                             // 6
    virtual HRESULT RYL_STDCALL SetThreshold(int32_t value) = 0;                          // 7
    virtual HRESULT RYL_STDCALL GetThreshold(int32_t* out) = 0;                           // 8
    virtual HRESULT RYL_STDCALL SetMinSceneLength(int32_t ms) = 0;                        // 9
    virtual HRESULT RYL_STDCALL GetMinSceneLength(int32_t* out) = 0;                      // 10
    virtual HRESULT RYL_STDCALL SetMediaSource(MediaSource* source) = 0;                  // 11
    virtual HRESULT RYL_STDCALL GetSceneCount(int32_t* out) = 0;                          // 12
    virtual HRESULT RYL_STDCALL GetSceneInfo(int32_t index, SceneRecord* out) = 0;        // 13
    virtual HRESULT RYL_STDCALL SetCallback(SceneCallback callback, void* userData) = 0;  // 14
    virtual HRESULT RYL_STDCALL Start() = 0;                                              // 15
    virtual HRESULT RYL_STDCALL Pause() = 0;                                              // 16
    virtual HRESULT RYL_STDCALL Resume() = 0;                                             // 17
    virtual HRESULT RYL_STDCALL Stop() = 0;                                               // 18
};

// A 32-bit picture: from a frame, a bitmap or, on first demand, a file.
struct IThumbnail : IUnknown {
    virtual HRESULT RYL_STDCALL HasImage() = 0;                             // 3
    virtual HRESULT RYL_STDCALL SetFromFrame(const VideoFrame* frame) = 0;  // 4
    virtual HRESULT RYL_STDCALL SetFilePath(const WCHAR* path) = 0;         // 5
    virtual HRESULT RYL_STDCALL SetFromBitmap(const BITMAPINFOHEADER* header,
                                              const void* bits) = 0;                          // 6
    virtual HRESULT RYL_STDCALL GetFilePath(BSTR* path) = 0;                                  // 7
    virtual HRESULT RYL_STDCALL GetBitmap(const BITMAPINFOHEADER** header, void** bits) = 0;  // 8
    virtual HRESULT RYL_STDCALL GetSize(int32_t* width, int32_t* height) = 0;                 // 9
    virtual HRESULT RYL_STDCALL SaveToFile(const WCHAR* path) = 0;                            // 10
    virtual HRESULT RYL_STDCALL Clone(IThumbnail** copy) = 0;                                 // 11
};

// Takes one frame of a source as a thumbnail.
struct IRylThumbnailExtractor : IUnknown {
    virtual HRESULT RYL_STDCALL SetMediaSource(MediaSource* source, int32_t mode) = 0;  // 3
    virtual HRESULT RYL_STDCALL GetThumbnail(IThumbnail** out) = 0;                     // 4
    virtual HRESULT RYL_STDCALL SetTime(int32_t ms) = 0;                                // 5
};
#else
// The same interfaces for C, slot by slot: call them as
// scenes->lpVtbl->Start(scenes).
typedef struct ISceneSeqment ISceneSeqment;
typedef struct IThumbnail IThumbnail;
typedef struct IRylThumbnailExtractor IRylThumbnailExtractor;

typedef struct ISceneSeqmentVtbl {
    HRESULT(RYL_STDCALL* QueryInterface)(ISceneSeqment* This, const GUID* iid, void** out);
    RYL_ULONG(RYL_STDCALL* AddRef)(ISceneSeqment* This);
    RYL_ULONG(RYL_STDCALL* Release)(ISceneSeqment* This);
    HRESULT(RYL_STDCALL* SetStartTime)(ISceneSeqment* This, int64_t ms);
    HRESULT(RYL_STDCALL* GetStartTime)(ISceneSeqment* This, int64_t* out);
    HRESULT(RYL_STDCALL* SetEndTime)(ISceneSeqment* This, int64_t ms);
    HRESULT(RYL_STDCALL* GetEndTime)(ISceneSeqment* This, int64_t* out);
    HRESULT(RYL_STDCALL* SetThreshold)(ISceneSeqment* This, int32_t value);
    HRESULT(RYL_STDCALL* GetThreshold)(ISceneSeqment* This, int32_t* out);
    HRESULT(RYL_STDCALL* SetMinSceneLength)(ISceneSeqment* This, int32_t ms);
    HRESULT(RYL_STDCALL* GetMinSceneLength)(ISceneSeqment* This, int32_t* out);
    HRESULT(RYL_STDCALL* SetMediaSource)(ISceneSeqment* This, MediaSource* source);
    HRESULT(RYL_STDCALL* GetSceneCount)(ISceneSeqment* This, int32_t* out);
    HRESULT(RYL_STDCALL* GetSceneInfo)(ISceneSeqment* This, int32_t index, SceneRecord* out);
    HRESULT(RYL_STDCALL* SetCallback)(ISceneSeqment* This, SceneCallback callback, void* userData);
    HRESULT(RYL_STDCALL* Start)(ISceneSeqment* This);
    HRESULT(RYL_STDCALL* Pause)(ISceneSeqment* This);
    HRESULT(RYL_STDCALL* Resume)(ISceneSeqment* This);
    HRESULT(RYL_STDCALL* Stop)(ISceneSeqment* This);
} ISceneSeqmentVtbl;
struct ISceneSeqment {
    const ISceneSeqmentVtbl* lpVtbl;
};

typedef struct IThumbnailVtbl {
    HRESULT(RYL_STDCALL* QueryInterface)(IThumbnail* This, const GUID* iid, void** out);
    RYL_ULONG(RYL_STDCALL* AddRef)(IThumbnail* This);
    RYL_ULONG(RYL_STDCALL* Release)(IThumbnail* This);
    HRESULT(RYL_STDCALL* HasImage)(IThumbnail* This);
    HRESULT(RYL_STDCALL* SetFromFrame)(IThumbnail* This, const VideoFrame* frame);
    HRESULT(RYL_STDCALL* SetFilePath)(IThumbnail* This, const WCHAR* path);
    HRESULT(RYL_STDCALL* SetFromBitmap)
    (IThumbnail* This, const BITMAPINFOHEADER* header, const void* bits);
    HRESULT(RYL_STDCALL* GetFilePath)(IThumbnail* This, BSTR* path);
    HRESULT(RYL_STDCALL* GetBitmap)(IThumbnail* This, const BITMAPINFOHEADER** header, void** bits);
    HRESULT(RYL_STDCALL* GetSize)(IThumbnail* This, int32_t* width, int32_t* height);
    HRESULT(RYL_STDCALL* SaveToFile)(IThumbnail* This, const WCHAR* path);
    HRESULT(RYL_STDCALL* Clone)(IThumbnail* This, IThumbnail** copy);
} IThumbnailVtbl;
struct IThumbnail {
    const IThumbnailVtbl* lpVtbl;
};

typedef struct IRylThumbnailExtractorVtbl {
    HRESULT(RYL_STDCALL* QueryInterface)(IRylThumbnailExtractor* This, const GUID* iid, void** out);
    RYL_ULONG(RYL_STDCALL* AddRef)(IRylThumbnailExtractor* This);
    RYL_ULONG(RYL_STDCALL* Release)(IRylThumbnailExtractor* This);
    HRESULT(RYL_STDCALL* SetMediaSource)
    (IRylThumbnailExtractor* This, MediaSource* source, int32_t mode);
    HRESULT(RYL_STDCALL* GetThumbnail)(IRylThumbnailExtractor* This, IThumbnail** out);
    HRESULT(RYL_STDCALL* SetTime)(IRylThumbnailExtractor* This, int32_t ms);
} IRylThumbnailExtractorVtbl;
struct IRylThumbnailExtractor {
    const IRylThumbnailExtractorVtbl* lpVtbl;
};
#endif

#ifdef __cplusplus
extern "C" {
#endif
RYL_EXPORT HRESULT CreateRylSceneSeqmentInstance(ISceneSeqment** out);
RYL_EXPORT HRESULT CreateRylThumbExtractorInstance(IRylThumbnailExtractor** out);
#ifdef __cplusplus
}
#endif

#endif
