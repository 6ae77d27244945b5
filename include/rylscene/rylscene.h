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
typedef struct SceneDetail SceneDetail;
typedef struct RunStatus RunStatus;
typedef struct FrameStats FrameStats;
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

// {82076F61-B18F-4521-8AAE-578B3BCFF2FB}
RYL_DEFINE_IID(kIID_ISceneSeqmentEx, 0x82076F61, 0xB18F, 0x4521, 0x8A, 0xAE, 0x57, 0x8B, 0x3B, 0xCF,
               0xF2, 0xFB);

// How ISceneSeqmentEx delivers each scene's picture.
enum {
    PictureModeFiles = 0,   // a BMP file in the temporary folder, named in SceneRecord.path
    PictureModeNone = 1,    // no picture; SceneRecord.path is empty
    PictureModeMemory = 2,  // an IThumbnail per scene (GetScenePicture); no file
};

// How a scene begins (SceneDetail.transition).
enum {
    TransitionRangeStart = 0,  // the first scene: the start of the analysed range
    TransitionCut = 1,         // a hard cut
    TransitionDissolve = 2,
    TransitionFadeOut = 3,
    TransitionFadeIn = 4,
    TransitionFadeThroughBlack = 5,
    TransitionFadeThroughWhite = 6,
};

// One scene as GetSceneDetail copies it out. The host sets size to
// sizeof(SceneDetail) before the call; the library fills as much of the
// record as it knows and sets size to the bytes it filled, so that the
// record can grow.
struct SceneDetail {
    uint32_t size;
    int32_t transition;  // Transition*
    // Index of the scene's first frame among the frames this run decoded,
    // counted from the frame at the range start (0). With a variable frame
    // rate this is the frame's true index, not its time times a rate.
    int64_t firstFrame;
    int64_t start;     // ms, as SceneRecord
    int64_t duration;  // ms, as SceneRecord
    // The span of a gradual transition into the scene: its first and last
    // frame (both part of it, indices as firstFrame) and their times (ms);
    // all four -1 when it has none (a cut, the range start).
    int64_t transitionFirstFrame;
    int64_t transitionLastFrame;
    int64_t transitionStartMs;
    int64_t transitionEndMs;
};
RYL_STATIC_ASSERT(sizeof(SceneDetail) == 64, "SceneDetail layout");
RYL_STATIC_ASSERT(offsetof(SceneDetail, transition) == 4, "SceneDetail layout");
RYL_STATIC_ASSERT(offsetof(SceneDetail, firstFrame) == 8, "SceneDetail layout");
RYL_STATIC_ASSERT(offsetof(SceneDetail, start) == 16, "SceneDetail layout");
RYL_STATIC_ASSERT(offsetof(SceneDetail, duration) == 24, "SceneDetail layout");
RYL_STATIC_ASSERT(offsetof(SceneDetail, transitionFirstFrame) == 32, "SceneDetail layout");
RYL_STATIC_ASSERT(offsetof(SceneDetail, transitionEndMs) == 56, "SceneDetail layout");

// How the last run ended (RunStatus.outcome).
enum {
    RunOutcomeNone = 0,           // no run has been started
    RunOutcomeActive = 1,         // a run is in progress
    RunOutcomeFinished = 2,       // DoneFinished
    RunOutcomeStopped = 3,        // DoneStopped
    RunOutcomeFailed = 4,         // DoneFailed, or Start could not start the run
    RunOutcomeNoSource = 5,       // DoneNoSource
    RunOutcomeRangeTooShort = 6,  // the range is shorter than the minimum scene length
};

// Why the last run failed (RunStatus.reason).
enum {
    RunReasonNone = 0,
    RunReasonTempFolderUnavailable = 1,  // the system gives no temporary folder
    RunReasonTempFolderNotFound = 2,
    RunReasonTempFolderNotFolder = 3,
    RunReasonTempFolderNotWritable = 4,
    RunReasonTempFolderUnsafe = 5,   // others may write to it, and it has no sticky bit
    RunReasonTempFolderBadName = 6,  // its name is not valid UTF-8
    RunReasonTempFolderTooLong = 7,  // its name has more than 259 UTF-16 units
    RunReasonPictureNotCreated = 8,  // a thumbnail file could not be created
    RunReasonPictureSaveFailed = 9,  // a thumbnail could not be written whole (disk full)
    RunReasonPictureSwapped = 10,    // the file at a thumbnail's name is not the one made
    RunReasonWorkerNotStarted = 11,  // Start could not create the worker thread
    RunReasonNoFirstFrame = 12,      // the source gave no frame at the range start
    RunReasonPictureNotMade = 13,    // the first frame cannot be made into a picture
    RunReasonFrameWithoutLuma = 14,  // a frame without a Y plane
    RunReasonCancelled = 15,         // the callback returned 0
    RunReasonSourceStalled = 16,     // the source's frame times stopped advancing
    RunReasonOutOfMemory = 17,       // the detector could not get the memory it needs
};

// The state of the current or last run, as GetRunStatus copies it out;
// size-prefixed as SceneDetail.
struct RunStatus {
    uint32_t size;
    int32_t outcome;  // RunOutcome*
    int32_t reason;   // RunReason*; RunReasonNone unless the outcome is a failure
    HRESULT result;   // for a failure, the underlying result code (E_FAIL when none is known)
    // How far the analysis got: the time (ms) and the index among the
    // run's decoded frames of the last frame it examined; -1 before any.
    int64_t analysedUntilMs;
    int64_t analysedUntilFrame;
};
RYL_STATIC_ASSERT(sizeof(RunStatus) == 32, "RunStatus layout");
RYL_STATIC_ASSERT(offsetof(RunStatus, result) == 12, "RunStatus layout");
RYL_STATIC_ASSERT(offsetof(RunStatus, analysedUntilMs) == 16, "RunStatus layout");
RYL_STATIC_ASSERT(offsetof(RunStatus, analysedUntilFrame) == 24, "RunStatus layout");

// {07A9C1BB-B279-40C8-9ACD-96089DA2C89B}
RYL_DEFINE_IID(kIID_ISceneSeqmentDetection, 0x07A9C1BB, 0xB279, 0x40C8, 0x9A, 0xCD, 0x96, 0x08,
               0x9D, 0xA2, 0xC8, 0x9B);

// The detectors a scene object can run (ISceneSeqmentDetection::SetDetector).
enum {
    // Luma histograms of the top quarter of successive frames, cut below
    // ISceneSeqment's threshold; hard cuts only. The default.
    DetectorHistogram = 0,
    // The structure of the whole frame against the frames around it: hard
    // cuts, dissolves and fades, with flashes, light changes and camera
    // motion told apart; set by the sensitivity. Decides with a delay.
    DetectorStructure = 1,
};

// The structure detector's sensitivity (ISceneSeqmentDetection::SetSensitivity).
enum {
    SensitivityMin = 0,    // only the plainest boundaries
    SensitivityMax = 100,  // the faintest ones too
    SensitivityDefault = 50,
};

// What the run decided at a frame (FrameStats.decision).
enum {
    FrameDecisionNone = 0,       // no boundary at this frame
    FrameDecisionScene = 1,      // a scene begins here (the first one too); transition says how
    FrameDecisionTooShort = 2,   // a boundary, dropped: within the minimum scene length of the
                                 // scene before or of the range end
    FrameDecisionNoPicture = 3,  // a boundary, dropped: its frame cannot be made into a picture
    FrameDecisionCancelled = 4,  // a boundary; the callback returned 0 at it and the run ended
    FrameDecisionFailed = 5,     // a boundary whose picture could not be written: the run failed
    FrameDecisionUndecided = 6,  // measured, but the run stopped or failed before deciding
};

// One analysed frame, as the frame callback receives it; size-prefixed:
// the library sets size to the bytes it filled, and a host reads no field
// beyond it. Scores are fixed point, 4096 = 1.
struct FrameStats {
    uint32_t size;
    int32_t detector;  // Detector*: which one measured the frame
    int64_t frame;     // index among the frames this run decoded, 0 at the range start
    int64_t timeMs;    // the frame's time, ms from the start of the media
    // DetectorHistogram: the mean correlation of the four bands' histograms
    // with the frame before, -1 to 1; NaN for the first frame, for a flat
    // band, and with the other detector.
    double similarity;
    // DetectorStructure (all -1 with the histogram detector): the change of
    // structure against the frame before, motion allowed for, 0 (same) to
    // 4096 (unrelated); 0 for the first frame.
    int32_t structureChange;
    int32_t deviation;       // standard deviation of the frame's luma, x 16
    int32_t mean;            // mean of the frame's luma, x 16
    int32_t blendHalfWidth;  // frames: the best blend of two frames found around it, 0 none
    int32_t blendResidual;   // the share of its variance that blend leaves, 0 to 4096
    int32_t blendDistinct;   // how unlike that blend's two frames are, 0 to 4096
    int32_t decision;        // FrameDecision*
    int32_t transition;      // Transition* of the boundary at this frame; -1 for none
    // The span of a gradual transition that begins here, frames as
    // SceneDetail's; both -1 for a cut or none.
    int64_t transitionFirstFrame;
    int64_t transitionLastFrame;
};
RYL_STATIC_ASSERT(sizeof(FrameStats) == 80, "FrameStats layout");
RYL_STATIC_ASSERT(offsetof(FrameStats, frame) == 8, "FrameStats layout");
RYL_STATIC_ASSERT(offsetof(FrameStats, similarity) == 24, "FrameStats layout");
RYL_STATIC_ASSERT(offsetof(FrameStats, structureChange) == 32, "FrameStats layout");
RYL_STATIC_ASSERT(offsetof(FrameStats, blendDistinct) == 52, "FrameStats layout");
RYL_STATIC_ASSERT(offsetof(FrameStats, decision) == 56, "FrameStats layout");
RYL_STATIC_ASSERT(offsetof(FrameStats, transitionFirstFrame) == 64, "FrameStats layout");
RYL_STATIC_ASSERT(offsetof(FrameStats, transitionLastFrame) == 72, "FrameStats layout");

// Called on the worker thread once per analysed frame, in frame order, as
// callback(userData, stats); stats is valid during the call only.
typedef void (*FrameCallback)(void* userData, const FrameStats* stats);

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

// More of the scene object, through its QueryInterface: how pictures are
// delivered, each scene's detail and how the last run went.
struct ISceneSeqmentEx : IUnknown {
    virtual HRESULT RYL_STDCALL SetPictureMode(int32_t mode) = 0;                      // 3
    virtual HRESULT RYL_STDCALL GetPictureMode(int32_t* out) = 0;                      // 4
    virtual HRESULT RYL_STDCALL GetScenePicture(int32_t index, IThumbnail** out) = 0;  // 5
    virtual HRESULT RYL_STDCALL GetSceneDetail(int32_t index, SceneDetail* out) = 0;   // 6
    virtual HRESULT RYL_STDCALL GetRunStatus(RunStatus* out) = 0;                      // 7
    virtual HRESULT RYL_STDCALL GetRunStatusText(BSTR* text) = 0;                      // 8
};

// The scene object's detector, through its QueryInterface: which one runs,
// the structure detector's sensitivity and decision delay, and a record of
// every analysed frame. A library without it answers E_NOINTERFACE, and the
// object then runs the histogram detector.
struct ISceneSeqmentDetection : IUnknown {
    virtual HRESULT RYL_STDCALL SetDetector(int32_t detector) = 0;                             // 3
    virtual HRESULT RYL_STDCALL GetDetector(int32_t* out) = 0;                                 // 4
    virtual HRESULT RYL_STDCALL SetSensitivity(int32_t value) = 0;                             // 5
    virtual HRESULT RYL_STDCALL GetSensitivity(int32_t* out) = 0;                              // 6
    virtual HRESULT RYL_STDCALL SetFrameCallback(FrameCallback callback, void* userData) = 0;  // 7
    virtual HRESULT RYL_STDCALL GetDecisionDelay(int32_t* frames) = 0;                         // 8
};
#else
// The same interfaces for C, slot by slot: call them as
// scenes->lpVtbl->Start(scenes).
typedef struct ISceneSeqment ISceneSeqment;
typedef struct IThumbnail IThumbnail;
typedef struct IRylThumbnailExtractor IRylThumbnailExtractor;
typedef struct ISceneSeqmentEx ISceneSeqmentEx;
typedef struct ISceneSeqmentDetection ISceneSeqmentDetection;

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

typedef struct ISceneSeqmentExVtbl {
    HRESULT(RYL_STDCALL* QueryInterface)(ISceneSeqmentEx* This, const GUID* iid, void** out);
    RYL_ULONG(RYL_STDCALL* AddRef)(ISceneSeqmentEx* This);
    RYL_ULONG(RYL_STDCALL* Release)(ISceneSeqmentEx* This);
    HRESULT(RYL_STDCALL* SetPictureMode)(ISceneSeqmentEx* This, int32_t mode);
    HRESULT(RYL_STDCALL* GetPictureMode)(ISceneSeqmentEx* This, int32_t* out);
    HRESULT(RYL_STDCALL* GetScenePicture)(ISceneSeqmentEx* This, int32_t index, IThumbnail** out);
    HRESULT(RYL_STDCALL* GetSceneDetail)(ISceneSeqmentEx* This, int32_t index, SceneDetail* out);
    HRESULT(RYL_STDCALL* GetRunStatus)(ISceneSeqmentEx* This, RunStatus* out);
    HRESULT(RYL_STDCALL* GetRunStatusText)(ISceneSeqmentEx* This, BSTR* text);
} ISceneSeqmentExVtbl;
struct ISceneSeqmentEx {
    const ISceneSeqmentExVtbl* lpVtbl;
};
// Shipped with these nine slots: a host may meet a library of that time, so
// the table never grows (new slots come as a new interface).
RYL_STATIC_ASSERT(sizeof(ISceneSeqmentExVtbl) == 9 * sizeof(void*), "ISceneSeqmentEx slots");

typedef struct ISceneSeqmentDetectionVtbl {
    HRESULT(RYL_STDCALL* QueryInterface)(ISceneSeqmentDetection* This, const GUID* iid, void** out);
    RYL_ULONG(RYL_STDCALL* AddRef)(ISceneSeqmentDetection* This);
    RYL_ULONG(RYL_STDCALL* Release)(ISceneSeqmentDetection* This);
    HRESULT(RYL_STDCALL* SetDetector)(ISceneSeqmentDetection* This, int32_t detector);
    HRESULT(RYL_STDCALL* GetDetector)(ISceneSeqmentDetection* This, int32_t* out);
    HRESULT(RYL_STDCALL* SetSensitivity)(ISceneSeqmentDetection* This, int32_t value);
    HRESULT(RYL_STDCALL* GetSensitivity)(ISceneSeqmentDetection* This, int32_t* out);
    HRESULT(RYL_STDCALL* SetFrameCallback)
    (ISceneSeqmentDetection* This, FrameCallback callback, void* userData);
    HRESULT(RYL_STDCALL* GetDecisionDelay)(ISceneSeqmentDetection* This, int32_t* frames);
} ISceneSeqmentDetectionVtbl;
struct ISceneSeqmentDetection {
    const ISceneSeqmentDetectionVtbl* lpVtbl;
};
RYL_STATIC_ASSERT(sizeof(ISceneSeqmentDetectionVtbl) == 9 * sizeof(void*),
                  "ISceneSeqmentDetection slots");
RYL_STATIC_ASSERT(offsetof(ISceneSeqmentDetectionVtbl, SetDetector) == 3 * sizeof(void*),
                  "ISceneSeqmentDetection slots");
RYL_STATIC_ASSERT(offsetof(ISceneSeqmentDetectionVtbl, GetDecisionDelay) == 8 * sizeof(void*),
                  "ISceneSeqmentDetection slots");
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
