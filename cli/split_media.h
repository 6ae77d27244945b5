// The libavformat side of the split job: the input with the media source's
// frame numbering, finding where a clip must start, and the output file of
// one clip.
#ifndef RYLSCENE_CLI_SPLIT_MEDIA_H
#define RYLSCENE_CLI_SPLIT_MEDIA_H

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "split_output.h"

namespace cli::splitmedia {

std::string AvError(int code);

// Past the end of the video, other streams' packets lie at most this far
// behind in the file (muxers interleave within a second or two).
inline constexpr int64_t kTrailSeconds = 10;

struct PacketFree {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
using Packet = std::unique_ptr<AVPacket, PacketFree>;
Packet NewPacket();
// A new packet holding what from held (from is left blank); null when out
// of memory.
Packet TakePacket(AVPacket* from);

struct FrameFree {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
using Frame = std::unique_ptr<AVFrame, FrameFree>;

struct CodecFree {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
using Codec = std::unique_ptr<AVCodecContext, CodecFree>;

// The packets from the key frame a clip starts on up to a little past the
// scene's first frame, in the order the demuxer gave them; the demuxer
// continues after the last.
struct Window {
    bool found = false;   // false: no frame at or after the scene's start
    int64_t keyTs = 0;    // presentation time of the key frame, video ticks
    int64_t sceneTs = 0;  // presentation time of the scene's first frame
    std::deque<Packet> packets;
};

class Input {
public:
    Input() = default;
    Input(const Input&) = delete;
    Input& operator=(const Input&) = delete;
    ~Input();

    // Opens the file as the FFmpeg media source does (once, without
    // blocking, regular files only, no other file or protocol, its container
    // whitelist, the same video stream) and decodes the first frame for the
    // origin of the frame numbers. False with error set.
    bool Open(const std::string& path, std::string& error);
    // Only what the container's header says (its streams, their metadata
    // and parameters, the video stream chosen as above): nothing is decoded,
    // so Read, Locate and the frame numbers are not for such an input.
    // ProbeStreams then reads on to fill in what the header leaves out.
    bool OpenHeader(const std::string& path, std::string& error);
    bool ProbeStreams();

    AVFormatContext* Format() const { return fmt_; }
    AVStream* VideoStream() const { return fmt_->streams[video_]; }
    int VideoIndex() const { return video_; }
    // Input streams that go into the clips: the video, then every audio
    // and subtitle stream.
    const std::vector<int>& Mapped() const { return mapped_; }
    AVRational TimeBase() const { return tb_; }
    AVRational Rate() const { return rate_; }
    int64_t FrameTicks() const { return frameTicks_; }

    // Frame number of a presentation time in video ticks.
    int64_t Number(int64_t ts) const;
    // The earliest time whose frame number is at least frame.
    int64_t FirstTick(int64_t frame) const;
    // Milliseconds from the first frame.
    int64_t Ms(int64_t ts) const;
    // A time of stream s in video ticks.
    int64_t ToVideo(int64_t ts, int s) const;
    // Frame number just past the last frame, as far as the container says.
    int64_t EndNumber() const;

    // Presentation time of a packet (its decode time when it has none).
    static int64_t PacketTs(const AVPacket* p) {
        return p->pts != AV_NOPTS_VALUE ? p->pts : p->dts;
    }

    // The next packet of a mapped stream: 1, 0 at the end, negative on an
    // error that persists.
    int Read(AVPacket* p);

    // Seeks and reads up to the first frame at or after ts, finding the
    // key frame at or before it (stepping further back, then to the
    // start, when the demuxer lands too late). False with error set.
    bool Locate(int64_t ts, Window& w, std::string& error);

private:
    bool OpenFile(const std::string& path, std::string& error);
    bool OpenFormat(std::string& error, bool probe = true);
    bool ChooseVideo(std::string& error);
    void CloseFormat();
    bool SeekTo(int64_t ts);
    bool Rewind();
    bool FindOrigin(std::string& error);

    std::string path_;
    int fd_ = -1;  // the file, opened once: every read and reopen goes through it
    AVIOContext* io_ = nullptr;
    AVFormatContext* fmt_ = nullptr;
    int video_ = -1;
    std::vector<int> mapped_;
    AVRational tb_{1, 1};
    AVRational rate_{25, 1};
    int64_t origin_ = 0;
    int64_t frameTicks_ = 1;
    int64_t oneSecond_ = 1;
};

// One clip being written: a temporary file in the output folder, renamed
// when complete.
class ClipOutput {
public:
    explicit ClipOutput(OutputFolder& folder) : folder_(folder) {}
    ClipOutput(const ClipOutput&) = delete;
    ClipOutput& operator=(const ClipOutput&) = delete;
    ~ClipOutput() { Abandon(); }

    bool Begin(const AVOutputFormat* format, std::string& error);
    AVFormatContext* Format() const { return oc_; }
    // A stream with the codec parameters, time base, metadata, disposition
    // and side data of in (for stream copy or as a start for an encoder).
    AVStream* AddStream(const AVStream* in, std::string& error);
    // Reserves room for the index at the front of MP4 and QuickTime files
    // (a "fast start" without rewriting the file); bytes 0: none.
    void ReserveIndex(int64_t bytes) { reserve_ = bytes; }
    bool WriteHeader(std::string& error);
    bool Write(AVPacket* p, std::string& error);
    // Writes the trailer and gives the file its name. On false, indexTooSmall
    // says whether the reserved room was the reason (write it again without).
    bool Finish(const std::string& name, bool& indexTooSmall, std::string& error);
    void Abandon();

private:
    OutputFolder& folder_;
    int fd_ = -1;
    AVFormatContext* oc_ = nullptr;
    int64_t reserve_ = 0;
    bool headerWritten_ = false;
};

// One clip to write: the scene, its output name and container, and the
// input streams that go into it.
struct ClipJob {
    int number = 0;
    int64_t startFrame = 0;
    int64_t startTs = 0;  // FirstTick of the scene's first frame
    int64_t endTs = 0;    // FirstTick of the frame after it; INT64_MAX: to the end
    std::string name;
    const AVOutputFormat* format = nullptr;
    std::vector<int> streams;  // input streams, the video first
    int64_t reserveIndex = 0;  // see ClipOutput::ReserveIndex
    // Frames of the scene written so far in this clip; false stops.
    std::function<bool(int64_t)> progress;
};

struct ClipOutcome {
    bool stopped = false;
    bool indexTooSmall = false;  // write it again without the reserved room
    std::string error;
    int64_t startTs = 0;  // presentation time of the clip's first frame
    int64_t endTs = 0;    // where its last frame ends
    int64_t frames = 0;
};

// Carries packets into a clip by copy, their times made relative to the
// clip's start: the video's as they come, the other streams' when the
// video has reached their time, so that audio ends where the clip's last
// frame ends. Audio packets start at or after the clip's start (their own
// packet boundaries); a subtitle shown at the start is cut to it.
class PacketCarrier {
public:
    // carried: the other streams it carries (audio and subtitles).
    PacketCarrier(const Input& in, ClipOutput& out, const std::vector<int>& outIndex,
                  const std::vector<int>& carried, int64_t start);

    // A packet of any mapped stream, written now with its time made
    // relative to the start.
    bool Emit(Packet p, std::string& error);
    // A packet of a carried stream.
    bool Other(Packet p, std::string& error);
    // The video now reaches end (where its last frame so far ends).
    bool Advance(int64_t end, std::string& error);
    // The video has ended: what waits is written or dropped.
    bool End(std::string& error);
    int64_t VideoEnd() const { return videoEnd_; }
    bool Ended() const { return ended_; }
    // Every carried audio stream has shown a packet past the end.
    bool AllAudioPast() const;

private:
    bool Release(std::string& error);
    bool IsAudio(int s) const;

    const Input& in_;
    ClipOutput& out_;
    const std::vector<int>& outIndex_;
    std::vector<int> audio_;  // carried audio streams not yet past the end
    const int64_t start_;
    int64_t videoEnd_;
    bool ended_ = false;
    std::deque<Packet> pending_;
};

// Bytes to reserve for the index of a clip of so many video ticks.
int64_t IndexEstimate(const Input& in, const std::vector<int>& streams, int64_t ticks);

// Whether a muxer holds a codec; unknown counts as yes (the muxer says no
// when it writes the header).
bool Holds(const AVOutputFormat* format, AVCodecID codec);

// The muxer for a file name extension, among those that write one
// self-contained file; null for any other.
const AVOutputFormat* MuxerForExtension(const std::string& extension);
bool IsMovFamily(const AVOutputFormat* format);

}  // namespace cli::splitmedia

#endif
