// A media source backed by FFmpeg (libavformat, libavcodec, libswscale, and
// libyuv to turn frames upright): opens a video file and serves it through
// MediaSource / MediaInfo (media.h).
//
// Positions and frame numbers
//   - Positions (Seek, VideoFrame::timestamp, MediaInfo::GetDuration) are
//     relative to the stream's first frame: the first frame the decoder
//     delivers after opening is at 0.0 s, whatever the container's start
//     time (MediaInfo::GetStartTime gives that absolute time in seconds).
//   - The frame number of a frame (GetFramePosition, GetReadPosition) is
//     round((t - t0) x r), where t is its presentation time, t0 that of the
//     first frame and r the nominal frame rate that GetVideoFormat reports
//     (libavformat's best guess: the rate all timestamps fit, or the average
//     rate). For a constant-rate stream it goes up by one per frame. For a
//     variable-rate stream it follows the clock, not the count: it may skip
//     numbers across a gap, and two frames closer than 1/r may share a
//     number. Frames come in presentation order: a frame whose timestamp
//     does not move forward, by less than a second (a duplicate from
//     damaged data), is dropped; a larger step back (a timestamp
//     discontinuity in a recording) is passed on, and the numbers then
//     step back with it.
//
// Seek(seconds, mode), every mode frame-accurate
//   Afterwards GetCurrentFrame is the first frame whose presentation time is
//   at or after the position (compared in the stream's time base, rounding
//   the position up to the next tick after allowing for floating-point
//   error), and ReadNextFrame continues from there. A negative position
//   lands on the first frame. A position past the last frame leaves no
//   current frame (GetCurrentFrame null, ReadNextFrame 0) and returns
//   S_FALSE. NaN returns E_INVALIDARG and leaves no current frame.
//
// Duration
//   MediaInfo::GetDuration spans the first frame to the end of the video
//   stream: the stream's own duration, else its end measured at open from
//   the last key frame on, else the container's figures. A stream whose
//   packets carry no time at all (raw H.264, HEVC and other elementary
//   streams, which report none) is measured once at open by reading its
//   packets from the start without decoding them: the sum of their
//   durations (1 / rate each), and GetFrameCount is their count. The
//   reading stops after 1 GiB of the file or 10 s (or the open's deadline,
//   which then fails the open); past that budget the duration is an
//   estimate: the part read scaled by the file's size (the same bit rate
//   assumed for the rest), and the frame count stays -1. Frames are read to
//   the real end either way. Seeking such a stream reads it again from the
//   start up to the position (it has no time to seek by).
//
// Frames
//   VideoFrame points at 8-bit 4:2:0 planes: yuv420p and yuvj420p frames
//   straight from the decoder (no copy; yuvj420p stays full range), every
//   other format converted by libswscale into a buffer that is reused from
//   frame to frame, as limited-range BT.601 4:2:0. Chroma planes have half
//   the size, rounded up. Each frame carries its own size, which may change
//   within a stream; GetVideoFormat reports the first frame's. maxPixels
//   caps width x height, not each side. tag0/tag1/tag2 are 2, 1, 2 as in the library's
//   own frames; timestamp and timestampEnd are the presentation interval in
//   microseconds relative to the first frame; alpha is null. A frame stays
//   valid until the next Seek, ReadNextFrame or the source's last Release.
//   Before the first ReadNextFrame or Seek there is no current frame.
//
// Orientation
//   Frames come upright: a stream's display matrix (the rotation a phone
//   records in an MP4 or MOV track) is applied to every frame, quarter
//   turns and mirror images alike, by a copy into a buffer reused from
//   frame to frame. Every size then describes the upright picture: each
//   VideoFrame's, MediaInfo::GetWidth / GetHeight, GetVideoFormat's width,
//   height and sample aspect (its terms exchanged by a quarter turn), and
//   GetDisplayAspect. A matrix that is no right-angle rotation or mirror
//   image is taken to the nearest one (a rotation of 30 degrees as none, of
//   60 as a quarter turn; scaling, shearing and translation ignored); a
//   singular one is ignored. RYL_FFMPEG_STORED_ORIENTATION hands frames
//   out as stored, with the stored sizes, and costs no copy.
//
// Threads
//   Each source is used from one thread at a time, except GetReadPosition,
//   which any thread may call at any time. Decoding uses frame and slice
//   threads on all cores unless the options say otherwise, and with
//   RYL_FFMPEG_READ_AHEAD one more thread of the source's own.
//
// Untrusted input
//   The file is opened once, without blocking (a FIFO or a device at the
//   name cannot hold up the open), and kept only when what was opened is a
//   regular file; every read, and every start over from the top that a
//   seek may need, goes through that one descriptor, so whatever is put at
//   the name afterwards is never read. FFmpeg gets the file's bytes alone:
//   no protocol and no other file can be opened (references to external
//   data are refused), and only the video containers of the whitelist
//   below are accepted (no playlists or image sequences). Probing reads at
//   most 5 MB / 5 s of media; frames larger than maxPixels are refused; each
//   call gives up after deadlineMs, checked before every read (a read the
//   kernel holds up, on a hung network file system, is not interrupted). A
//   packet that fails to decode is skipped; a truncated or damaged file
//   ends early, never with a crash. Memory use depends on the frame size
//   and the thread count, not on the length of the file.
//
// FFmpeg's log
//   FFmpeg writes its own messages (damaged data, decoder banners) to
//   stderr at its level "info" unless told otherwise; the source leaves
//   that as it is until a host calls RylFFmpegSetLogHandler below.
#ifndef RYLSCENE_FFMPEG_SOURCE_H
#define RYLSCENE_FFMPEG_SOURCE_H

#include "rylscene/media.h"

#if defined(_WIN32) && defined(RYL_FFMPEG_SOURCE_BUILD)
#define RYL_FFMPEG_SOURCE_API __declspec(dllexport)
#elif defined(_WIN32)
#define RYL_FFMPEG_SOURCE_API __declspec(dllimport)
#else
#define RYL_FFMPEG_SOURCE_API __attribute__((visibility("default")))
#endif

// Results of RylOpenFFmpegSource besides S_OK, E_POINTER (null out),
// E_INVALIDARG (null or ill-formed UTF-16 path, bad options) and
// E_OUTOFMEMORY.
#define RYL_E_FILE_NOT_FOUND ((HRESULT)0x80070002)     // no such file or directory
#define RYL_E_ACCESS_DENIED ((HRESULT)0x80070005)      // permission denied
#define RYL_E_READ_FAULT ((HRESULT)0x8007001E)         // I/O error while reading
#define RYL_E_TIMEOUT ((HRESULT)0x800705B4)            // the deadline passed
#define RYL_E_NOT_MEDIA ((HRESULT)0x80040201)          // not a regular file, or no known container
#define RYL_E_NO_VIDEO ((HRESULT)0x80040202)           // no video stream
#define RYL_E_UNSUPPORTED_VIDEO ((HRESULT)0x80040203)  // no decoder or pixel format support
#define RYL_E_VIDEO_TOO_LARGE ((HRESULT)0x80040204)    // frame above maxPixels
#define RYL_E_NO_FRAMES ((HRESULT)0x80040205)          // the video stream yields no frame

// Opens a file even when it has no video stream: such a source gives no
// frames and its GetVideoFormat is null. Without the flag: RYL_E_NO_VIDEO.
#define RYL_FFMPEG_ALLOW_NO_VIDEO 0x1u
// Frames and sizes as stored, the display matrix ignored (see Orientation).
#define RYL_FFMPEG_STORED_ORIENTATION 0x2u
// Decoding runs ahead of the reader on a thread of the source's own, a few
// frames deep (at most some 32 MB of pictures: 16 frames up to 1280 x 720,
// 10 at 1920 x 1080, 2 at 3840 x 2160), so that what the reader does with one frame overlaps
// the decoding of the next. Frames, their order, their times and every
// result are the same as without; a Seek drops the frames decoded ahead, so
// the flag serves readers that go through a file in order (for one frame
// after a Seek it only costs the decoding it throws away). Each deadline
// applies to the decoding of one frame, as without.
#define RYL_FFMPEG_READ_AHEAD 0x4u

// Zero-initialise, set size, change what you need; zero fields take the
// defaults.
typedef struct RylFFmpegSourceOptions {
    uint32_t size;       // sizeof(RylFFmpegSourceOptions)
    int32_t threads;     // decoder threads; 0: one per core
    int64_t maxPixels;   // largest width x height; 0: 8192 x 4320
    int32_t deadlineMs;  // time budget of the open and of each Seek or
                         // ReadNextFrame; 0: 30000; negative: none
    uint32_t flags;      // RYL_FFMPEG_* flags
} RylFFmpegSourceOptions;

RYL_STATIC_ASSERT(sizeof(RylFFmpegSourceOptions) == 24, "RylFFmpegSourceOptions layout");

#ifdef __cplusplus
extern "C" {
#endif

// Opens path (UTF-16, NUL-terminated), selects the best video stream and
// decodes its first frame. On success *out holds a MediaSource with one
// reference; on failure *out is null. options may be null.
RYL_FFMPEG_SOURCE_API HRESULT RylOpenFFmpegSource(const WCHAR* path,
                                                  const RylFFmpegSourceOptions* options,
                                                  MediaSource** out);

// English text for a result of this source, such as "No such file or
// directory", NUL-terminated and cut to fit buffer. Returns the length of
// the whole text, so a buffer of at least that plus one holds all of it.
RYL_FFMPEG_SOURCE_API size_t RylFFmpegSourceErrorText(HRESULT result, char* buffer, size_t size);

// Levels of FFmpeg's log, most severe first: libavutil's AV_LOG_* values.
#define RYL_FFMPEG_LOG_QUIET (-8)
#define RYL_FFMPEG_LOG_PANIC 0
#define RYL_FFMPEG_LOG_FATAL 8
#define RYL_FFMPEG_LOG_ERROR 16
#define RYL_FFMPEG_LOG_WARNING 24
#define RYL_FFMPEG_LOG_INFO 32
#define RYL_FFMPEG_LOG_VERBOSE 40
#define RYL_FFMPEG_LOG_DEBUG 48
#define RYL_FFMPEG_LOG_TRACE 56

// Receives one line of FFmpeg's log: level is the most severe of the
// line's parts, line its text as FFmpeg formats it ("[h264 @ 0x...] ..."),
// NUL-terminated, without the newline, cut at 1023 bytes, each control
// character replaced by '?'. Called on whichever thread FFmpeg logs from,
// decoder threads included, possibly on several at once.
typedef void (*RylFFmpegLogHandler)(void* user, int32_t level, const char* line);

// Routes FFmpeg's log, for the whole process (FFmpeg has one log, which
// every user of it in the process shares): messages at level or more
// severe go to handler(user, ...), none reach stderr. A null handler hands
// the log back to FFmpeg's own printing on stderr, at that level;
// RYL_FFMPEG_LOG_QUIET silences it. Once this returns, the former handler
// is not called any more and no call of it is still running, so its user
// data may go. Thread-safe, and may be called at any time. Results: S_OK;
// E_INVALIDARG for a level outside QUIET..TRACE; E_FAIL when called from
// inside a handler, which changes nothing. Messages below the level cost
// one atomic read each.
RYL_FFMPEG_SOURCE_API HRESULT RylFFmpegSetLogHandler(int32_t level, RylFFmpegLogHandler handler,
                                                     void* user);

// The containers RylOpenFFmpegSource accepts, as libavformat demuxer names:
// video containers and elementary streams, and audio files (which have no
// video, see RYL_FFMPEG_ALLOW_NO_VIDEO).
#define RYL_FFMPEG_FORMAT_WHITELIST                                                          \
    "mov,mp4,m4a,3gp,3g2,mj2,matroska,webm,avi,mpegts,mpeg,mpegvideo,m4v,h264,hevc,flv,asf," \
    "ogg,ivf,nut,mxf,dv,yuv4mpegpipe,obu,vc1,rm,wtv,mjpeg,gif,cavsvideo,dirac,"              \
    "wav,w64,mp3,flac,aac,ac3,eac3,aiff,caf,wv,ape,dts"

#ifdef __cplusplus
}
#endif

#endif
