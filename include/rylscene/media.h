// The media-source contract: what the library reads from a host's decoder.
#ifndef RYLSCENE_MEDIA_H
#define RYLSCENE_MEDIA_H

#include "rylscene/unknown.h"

#ifndef __cplusplus
typedef struct VideoFrame VideoFrame;
typedef struct VideoFormat VideoFormat;
#endif

// Planar 4:2:0 frame record, 136 bytes. U and V have half the width and
// height of Y (rounded up). Owned by whoever made it.
struct VideoFrame {
    int32_t tag0;  // host-defined; 2 in the library's work frame
    int32_t pad0;
    int32_t tag1;  // host-defined; 1 in the work frame
    int32_t pad1;
    int32_t tag2;  // host-defined; 2 in the work frame
    int32_t pad2;
    uint8_t* y;
    uint8_t* u;
    uint8_t* v;
    uint8_t* alpha;  // work frame only
    int32_t width;
    int32_t height;
    int32_t yStride;
    int32_t uStride;
    int32_t vStride;
    int32_t alphaStride;
    uint8_t reserved[32];
    int64_t timestamp;     // host-defined; -1 in the work frame
    int64_t timestampEnd;  // host-defined; -1 in the work frame
    int32_t flags;         // 0 in the work frame
    int32_t pad3;
};

// Record returned by MediaInfo::GetVideoFormat. Only frameRate (offset 8)
// is part of the contract the library relies on.
struct VideoFormat {
    int32_t width;
    int32_t height;
    double frameRate;
    int32_t frameRateNum;
    int32_t frameRateDen;
    int64_t frameCount;  // -1 when unknown
    int32_t sampleAspectNum;
    int32_t sampleAspectDen;
};

// MediaSource::Seek modes. The library asks for nothing but frame-accurate
// positioning.
enum {
    SeekFrameAccurate = 1,
};

#ifdef __cplusplus
#include <cstddef>
#endif
RYL_STATIC_ASSERT(sizeof(VideoFrame) == 136, "VideoFrame layout");
RYL_STATIC_ASSERT(offsetof(VideoFrame, tag1) == 8, "VideoFrame layout");
RYL_STATIC_ASSERT(offsetof(VideoFrame, tag2) == 16, "VideoFrame layout");
RYL_STATIC_ASSERT(offsetof(VideoFrame, y) == 24, "VideoFrame layout");
RYL_STATIC_ASSERT(offsetof(VideoFrame, u) == 32, "VideoFrame layout");
RYL_STATIC_ASSERT(offsetof(VideoFrame, v) == 40, "VideoFrame layout");
RYL_STATIC_ASSERT(offsetof(VideoFrame, alpha) == 48, "VideoFrame layout");
RYL_STATIC_ASSERT(offsetof(VideoFrame, width) == 56, "VideoFrame layout");
RYL_STATIC_ASSERT(offsetof(VideoFrame, height) == 60, "VideoFrame layout");
RYL_STATIC_ASSERT(offsetof(VideoFrame, yStride) == 64, "VideoFrame layout");
RYL_STATIC_ASSERT(offsetof(VideoFrame, alphaStride) == 76, "VideoFrame layout");
RYL_STATIC_ASSERT(offsetof(VideoFrame, timestamp) == 112, "VideoFrame layout");
RYL_STATIC_ASSERT(offsetof(VideoFrame, timestampEnd) == 120, "VideoFrame layout");
RYL_STATIC_ASSERT(offsetof(VideoFrame, flags) == 128, "VideoFrame layout");
RYL_STATIC_ASSERT(offsetof(VideoFormat, frameRate) == 8, "VideoFormat layout");

#ifdef __cplusplus
// Properties of an opened medium. Slots 9 and 12 are the ones the library
// calls; the others serve hosts and tools.
struct MediaInfo : IUnknown {
    virtual int32_t RYL_STDCALL GetWidth() = 0;                   // 3
    virtual int32_t RYL_STDCALL GetHeight() = 0;                  // 4
    virtual int64_t RYL_STDCALL GetFrameCount() = 0;              // 5, -1 when unknown
    virtual double RYL_STDCALL GetStartTime() = 0;                // 6, seconds
    virtual int64_t RYL_STDCALL GetBitRate() = 0;                 // 7, bits per second, 0 unknown
    virtual const char* RYL_STDCALL GetCodecName() = 0;           // 8
    virtual double RYL_STDCALL GetDuration() = 0;                 // 9, seconds
    virtual int32_t RYL_STDCALL HasAudio() = 0;                   // 10
    virtual double RYL_STDCALL GetDisplayAspect() = 0;            // 11
    virtual const VideoFormat* RYL_STDCALL GetVideoFormat() = 0;  // 12, null without video
};

// A seekable decoder. The library calls it only from one thread at a time.
struct MediaSource : IUnknown {
    // On success *out holds a MediaInfo with one reference for the caller.
    virtual HRESULT RYL_STDCALL GetMediaInfo(MediaInfo** out) = 0;  // 3
    // Frame number of the current frame, -1 before the first. Unlike the
    // other slots it may be called from any thread while another reads, so
    // a host can show progress while the library's worker decodes.
    virtual int64_t RYL_STDCALL GetReadPosition() = 0;  // 4
    // Positions the source; mode 1 is frame-accurate.
    virtual HRESULT RYL_STDCALL Seek(double seconds, int32_t mode) = 0;  // 5
    // Current frame, or null. Valid until the next Seek or ReadNextFrame.
    virtual VideoFrame* RYL_STDCALL GetCurrentFrame() = 0;  // 6
    // Above 0: the next frame is decoded and current; 0 or below: no more.
    virtual int32_t RYL_STDCALL ReadNextFrame() = 0;  // 7
    // Frame number of the current frame.
    virtual double RYL_STDCALL GetFramePosition() = 0;  // 8
};
#else
// The same interfaces for C, slot by slot. A host implements one as a struct
// that begins with the interface (its lpVtbl) followed by its own data.
typedef struct MediaInfo MediaInfo;
typedef struct MediaSource MediaSource;

typedef struct MediaInfoVtbl {
    HRESULT(RYL_STDCALL* QueryInterface)(MediaInfo* This, const GUID* iid, void** out);
    RYL_ULONG(RYL_STDCALL* AddRef)(MediaInfo* This);
    RYL_ULONG(RYL_STDCALL* Release)(MediaInfo* This);
    int32_t(RYL_STDCALL* GetWidth)(MediaInfo* This);
    int32_t(RYL_STDCALL* GetHeight)(MediaInfo* This);
    int64_t(RYL_STDCALL* GetFrameCount)(MediaInfo* This);
    double(RYL_STDCALL* GetStartTime)(MediaInfo* This);
    int64_t(RYL_STDCALL* GetBitRate)(MediaInfo* This);
    const char*(RYL_STDCALL* GetCodecName)(MediaInfo* This);
    double(RYL_STDCALL* GetDuration)(MediaInfo* This);
    int32_t(RYL_STDCALL* HasAudio)(MediaInfo* This);
    double(RYL_STDCALL* GetDisplayAspect)(MediaInfo* This);
    const VideoFormat*(RYL_STDCALL* GetVideoFormat)(MediaInfo* This);
} MediaInfoVtbl;
struct MediaInfo {
    const MediaInfoVtbl* lpVtbl;
};

typedef struct MediaSourceVtbl {
    HRESULT(RYL_STDCALL* QueryInterface)(MediaSource* This, const GUID* iid, void** out);
    RYL_ULONG(RYL_STDCALL* AddRef)(MediaSource* This);
    RYL_ULONG(RYL_STDCALL* Release)(MediaSource* This);
    HRESULT(RYL_STDCALL* GetMediaInfo)(MediaSource* This, MediaInfo** out);
    int64_t(RYL_STDCALL* GetReadPosition)(MediaSource* This);
    HRESULT(RYL_STDCALL* Seek)(MediaSource* This, double seconds, int32_t mode);
    VideoFrame*(RYL_STDCALL* GetCurrentFrame)(MediaSource* This);
    int32_t(RYL_STDCALL* ReadNextFrame)(MediaSource* This);
    double(RYL_STDCALL* GetFramePosition)(MediaSource* This);
} MediaSourceVtbl;
struct MediaSource {
    const MediaSourceVtbl* lpVtbl;
};
#endif

#endif
