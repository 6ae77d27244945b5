// MediaSource and MediaInfo on top of libavformat / libavcodec / libswscale.
// The behaviour hosts rely on is documented in rylscene/ffmpeg_source.h.
#include "rylscene/ffmpeg_source.h"

#include "common/utf.h"
#include "ffmpeg_util.h"
#include "framework/base_object.h"
#include "orientation.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/mem.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <string>
#include <thread>

namespace rylffmpeg {
namespace {

constexpr int32_t kDefaultDeadlineMs = 30000;
constexpr int64_t kDefaultMaxPixels = 8192LL * 4320;
constexpr int64_t kProbeBytes = 5000000;
constexpr int64_t kProbeMicros = 5 * int64_t(AV_TIME_BASE);
// Packets that fail to decode in a row before a read gives up; each costs
// bounded work, and the deadline bounds the total anyway.
constexpr int kMaxDecodeErrors = 1000;
// Demuxer errors in a row (other than end of file) before the stream is
// taken as ended; demuxers that resynchronise need a few attempts.
constexpr int kMaxReadErrors = 16;
// The read size of the file, as FFmpeg's own file reading uses.
constexpr int kIoBufferSize = 32768;
// Measuring a stream whose packets carry no time (raw elementary streams)
// reads its packets, without decoding, up to this much of the file and
// this long; past that the rest is estimated at the same bit rate. Parsing
// runs at a few hundred MB/s, so files up to the byte budget are counted
// exactly within the time budget on an ordinary machine.
constexpr int64_t kCountBytes = int64_t(1) << 30;
constexpr int kCountMs = 10000;

// Both objects answer for IUnknown alone (the media interfaces have no
// identifiers of their own), with E_POINTER for a null out-pointer and, as
// COM asks, null in the out-pointer for what they refuse.
template <class Interface>
using MediaObject = ryl::ComObject<Interface, kIID_IUnknown, E_POINTER, ryl::RefusedOut::Null>;

// An 8-bit 4:2:0 picture of our own, reused while its size stays: rows
// aligned to 64 bytes, and a tail that lets SIMD row writers run past the
// last pixel.
class FrameBuffer {
public:
    FrameBuffer() = default;
    FrameBuffer(const FrameBuffer&) = delete;
    FrameBuffer& operator=(const FrameBuffer&) = delete;
    ~FrameBuffer() { av_free(block_); }

    // Makes room for a width x height picture; false when memory runs out.
    bool Fit(int width, int height) {
        if (block_ && width_ == width && height_ == height) return true;
        av_freep(&block_);
        width_ = height_ = 0;
        const int cw = (width + 1) / 2;
        const int ch = (height + 1) / 2;
        planes_.stride[0] = FFALIGN(width, 64);
        planes_.stride[1] = planes_.stride[2] = FFALIGN(cw, 64);
        const size_t ySize = size_t(planes_.stride[0]) * height;
        const size_t cSize = size_t(planes_.stride[1]) * ch;
        block_ = static_cast<uint8_t*>(av_malloc(ySize + 2 * cSize + 64));
        if (!block_) return false;
        planes_.data[0] = block_;
        planes_.data[1] = block_ + ySize;
        planes_.data[2] = block_ + ySize + cSize;
        width_ = width;
        height_ = height;
        return true;
    }
    const Planes& planes() const { return planes_; }
    // The frame record's planes become this picture's.
    void Lend(VideoFrame& vf) const {
        vf.y = planes_.data[0];
        vf.u = planes_.data[1];
        vf.v = planes_.data[2];
        vf.yStride = planes_.stride[0];
        vf.uStride = planes_.stride[1];
        vf.vStride = planes_.stride[2];
    }

private:
    uint8_t* block_ = nullptr;
    int width_ = 0, height_ = 0;
    Planes planes_{};
};

// The properties of the medium, taken once at open.
struct InfoData {
    bool hasVideo = false;
    bool hasAudio = false;
    VideoFormat format{};
    double startTime = 0.0;
    double duration = 0.0;
    double displayAspect = 0.0;
    int64_t bitRate = 0;
    const char* codecName = "";  // static strings of libavcodec
};

// What GetMediaInfo hands out: a snapshot, independent of the source.
class Info final : public MediaObject<MediaInfo> {
public:
    explicit Info(const InfoData& snapshot) : d_(snapshot) {}

    int32_t RYL_STDCALL GetWidth() override { return d_.hasVideo ? d_.format.width : 0; }
    int32_t RYL_STDCALL GetHeight() override { return d_.hasVideo ? d_.format.height : 0; }
    int64_t RYL_STDCALL GetFrameCount() override { return d_.hasVideo ? d_.format.frameCount : -1; }
    double RYL_STDCALL GetStartTime() override { return d_.startTime; }
    int64_t RYL_STDCALL GetBitRate() override { return d_.bitRate; }
    const char* RYL_STDCALL GetCodecName() override { return d_.codecName; }
    double RYL_STDCALL GetDuration() override { return d_.duration; }
    int32_t RYL_STDCALL HasAudio() override { return d_.hasAudio ? 1 : 0; }
    double RYL_STDCALL GetDisplayAspect() override { return d_.displayAspect; }
    const VideoFormat* RYL_STDCALL GetVideoFormat() override {
        return d_.hasVideo ? &d_.format : nullptr;
    }

private:
    const InfoData d_;
};

class Source final : public MediaObject<MediaSource> {
public:
    ~Source() override {
        stopAhead();
        closeInput();
        CloseFile(fd_);
        av_frame_free(&cur_);
        av_frame_free(&next_);
        av_frame_free(&pending_);
        av_packet_free(&pkt_);
        sws_freeContext(sws_);
    }

    // Takes fd, the open file, in every case; url names it for FFmpeg's
    // probing (by extension) and messages.
    HRESULT open(int fd, std::string url, const RylFFmpegSourceOptions& options);

    HRESULT RYL_STDCALL GetMediaInfo(MediaInfo** out) override;
    int64_t RYL_STDCALL GetReadPosition() override {
        return readPos_.load(std::memory_order_relaxed);
    }
    HRESULT RYL_STDCALL Seek(double seconds, int32_t mode) override;
    VideoFrame* RYL_STDCALL GetCurrentFrame() override { return haveCur_ ? &frame_ : nullptr; }
    int32_t RYL_STDCALL ReadNextFrame() override;
    double RYL_STDCALL GetFramePosition() override { return haveCur_ ? double(curNumber_) : -1.0; }

private:
    // The outcome of pulling one frame out of the decoder.
    enum Pull { kFrame = 1, kEnd = 0, kTimedOut = -1 };

    static int interruptCallback(void* opaque) {
        return static_cast<const Source*>(opaque)->expired() ? 1 : 0;
    }
    // The file reaches FFmpeg through these alone. A read waits for the
    // disk; the deadline is checked before each one.
    static int readPacket(void* opaque, uint8_t* buffer, int size) {
        const auto* self = static_cast<const Source*>(opaque);
        if (self->expired()) return AVERROR_EXIT;
        const int n = ReadFile(self->fd_, buffer, size);
        return n == 0 ? AVERROR_EOF : n;
    }
    static int64_t seekPacket(void* opaque, int64_t offset, int whence) {
        const auto* self = static_cast<const Source*>(opaque);
        if (whence & AVSEEK_SIZE) return FileSize(self->fd_);
        return SeekFile(self->fd_, offset, whence & ~AVSEEK_FORCE);
    }
    // Nothing but the one file is read: formats that would open others
    // (references to external data, playlists) find every name refused.
    static int refuseOpen(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) {
        return AVERROR(EPERM);
    }
    void armDeadline() {
        if (deadlineMs_ > 0)
            deadline_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(deadlineMs_);
    }
    bool expired() const { return deadlineMs_ > 0 && std::chrono::steady_clock::now() > deadline_; }
    // Narrows the deadline to at most ms from now, for a bounded side task
    // (measuring the stream), and puts it back afterwards.
    class ShorterDeadline {
    public:
        ShorterDeadline(Source& source, int ms)
            : source_(source), saved_(source.deadline_), savedMs_(source.deadlineMs_) {
            const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
            if (source.deadlineMs_ <= 0 || limit < source.deadline_) {
                source.deadline_ = limit;
                source.deadlineMs_ = ms;
            }
        }
        ShorterDeadline(const ShorterDeadline&) = delete;
        ShorterDeadline& operator=(const ShorterDeadline&) = delete;
        ~ShorterDeadline() {
            source_.deadline_ = saved_;
            source_.deadlineMs_ = savedMs_;
        }

    private:
        Source& source_;
        const std::chrono::steady_clock::time_point saved_;
        const int32_t savedMs_;
    };

    HRESULT openInput();
    void closeInput();
    HRESULT reopen();
    void resetDecoding();
    bool seekDemuxer(int64_t ts);
    Pull decode(AVFrame* out);
    Pull pull(AVFrame* out);
    int64_t resolveTimestamp(AVFrame* f);
    bool worthDecodingForward(int64_t target) const;
    int64_t probeEnd();
    int64_t countEnd();
    bool rewindToFirstFrame();
    HRESULT seekWithinDeadline(double seconds);
    void clearCurrent();
    bool makeCurrent();
    bool convert(const AVFrame* f);
    bool orient(VideoFrame& vf);
    void fillInfo(InfoData& info) const;
    // Reading ahead (RYL_FFMPEG_READ_AHEAD): a thread of the source's own
    // decodes into a short queue while the reader works on the frame it
    // has. While that thread runs it alone touches the demuxer and the
    // decoder; everything else stops it first.
    int32_t readAhead();
    void startAhead();
    void stopAhead();
    void aheadLoop();

    std::atomic<int64_t> readPos_{-1};

    bool aheadWanted_ = false;
    size_t aheadDepth_ = 0;  // frames decoded ahead at most
    std::thread ahead_;
    std::mutex aheadMutex_;
    std::condition_variable aheadCv_;  // a frame, an end, room or a stop
    std::deque<AVFrame*> aheadFrames_;
    bool aheadDone_ = false;   // the thread stopped with aheadResult_
    int32_t aheadResult_ = 0;  // what ReadNextFrame returns at the end: 0 or -1
    bool aheadStopping_ = false;

    int fd_ = -1;
    std::string url_;
    int32_t threads_ = 0;
    int64_t maxPixels_ = kDefaultMaxPixels;
    int32_t deadlineMs_ = kDefaultDeadlineMs;
    std::chrono::steady_clock::time_point deadline_{};

    AVIOContext* io_ = nullptr;
    AVFormatContext* fmt_ = nullptr;
    AVCodecContext* dec_ = nullptr;
    AVStream* stream_ = nullptr;
    int streamIndex_ = -1;
    AVPacket* pkt_ = nullptr;
    bool pktHeld_ = false;    // pkt_ refused with EAGAIN, to be sent again
    bool demuxEnd_ = false;   // the demuxer is done, the decoder is draining
    bool decodeEnd_ = false;  // the decoder is drained

    AVRational timeBase_{0, 1};
    AVRational rate_{0, 1};
    int64_t origin_ = 0;      // timestamp of the first frame
    int64_t frameTicks_ = 1;  // one nominal frame in the stream's time base
    int64_t oneSecond_ = 1;   // one second in the stream's time base
    int64_t lastTs_ = AV_NOPTS_VALUE;
    int64_t endTs_ = AV_NOPTS_VALUE;  // end of the last packet, when measured
    int64_t countedFrames_ = -1;      // packets of one frame each, when counted
    // Whether any packet of the video stream came with a time; a stream
    // without (raw H.264, HEVC, ...) can only be measured and sought by
    // reading it from the start.
    bool sawPacketTime_ = false;
    bool untimed_ = false;

    // Where sequential decoding stands: the timestamp of the last frame
    // taken out of the decoder, valid while decoding can simply continue.
    bool decodePosValid_ = false;
    int64_t decodePos_ = 0;

    AVFrame* cur_ = nullptr;      // the current frame's decoder output
    AVFrame* next_ = nullptr;     // scratch for the next one
    AVFrame* pending_ = nullptr;  // first frame, decoded while opening
    bool havePending_ = false;
    bool haveCur_ = false;
    int64_t curNumber_ = -1;
    VideoFrame frame_{};

    SwsContext* sws_ = nullptr;
    int swsWidth_ = 0, swsHeight_ = 0, swsFormat_ = -1, swsFullRange_ = -1;
    FrameBuffer converted_;

    // Frames turned upright from the display matrix, into a buffer reused
    // from frame to frame.
    Orientation orientation_;
    FrameBuffer upright_;

    InfoData info_;  // filled once at open; GetMediaInfo copies it
};

HRESULT Source::openInput() {
    // From the start of the file, every time: reopening reads the same file
    // through the same descriptor, whatever the name refers to by now.
    const int64_t at = SeekFile(fd_, 0, SEEK_SET);
    if (at < 0) return RYL_E_READ_FAULT;
    auto* buffer = static_cast<uint8_t*>(av_malloc(kIoBufferSize));
    if (!buffer) return E_OUTOFMEMORY;
    io_ = avio_alloc_context(buffer, kIoBufferSize, 0, this, &Source::readPacket, nullptr,
                             &Source::seekPacket);
    if (!io_) {
        av_free(buffer);
        return E_OUTOFMEMORY;
    }
    fmt_ = avformat_alloc_context();
    if (!fmt_) return E_OUTOFMEMORY;
    fmt_->pb = io_;
    fmt_->io_open = &Source::refuseOpen;
    fmt_->interrupt_callback.callback = &Source::interruptCallback;
    fmt_->interrupt_callback.opaque = this;
    fmt_->probesize = kProbeBytes;
    fmt_->max_analyze_duration = kProbeMicros;

    AVDictionary* opts = nullptr;
    av_dict_set(&opts, "protocol_whitelist", "file", 0);
    av_dict_set(&opts, "format_whitelist", RYL_FFMPEG_FORMAT_WHITELIST, 0);
    int r = avformat_open_input(&fmt_, url_.c_str(), nullptr, &opts);
    av_dict_free(&opts);
    if (r < 0) {
        fmt_ = nullptr;  // freed by avformat_open_input
        return OpenErrorToHresult(r, expired());
    }
    r = avformat_find_stream_info(fmt_, nullptr);
    if (r < 0 && (fmt_->nb_streams == 0 || expired())) return OpenErrorToHresult(r, expired());

    const AVCodec* codec = nullptr;
    r = av_find_best_stream(fmt_, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    if (r >= 0 && (fmt_->streams[r]->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
        // A cover picture is no video; take a real video stream if any.
        r = AVERROR_STREAM_NOT_FOUND;
        for (unsigned i = 0; i < fmt_->nb_streams; ++i) {
            const AVStream* s = fmt_->streams[i];
            if (s->codecpar->codec_type == AVMEDIA_TYPE_VIDEO &&
                !(s->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
                codec = avcodec_find_decoder(s->codecpar->codec_id);
                r = codec ? int(i) : AVERROR_DECODER_NOT_FOUND;
                if (codec) break;
            }
        }
    }
    if (r == AVERROR_DECODER_NOT_FOUND) return RYL_E_UNSUPPORTED_VIDEO;
    if (r < 0) return RYL_E_NO_VIDEO;
    streamIndex_ = r;
    stream_ = fmt_->streams[r];
    const AVCodecParameters* par = stream_->codecpar;
    if (int64_t(par->width) * par->height > maxPixels_) return RYL_E_VIDEO_TOO_LARGE;

    for (unsigned i = 0; i < fmt_->nb_streams; ++i)
        if (int(i) != streamIndex_) fmt_->streams[i]->discard = AVDISCARD_ALL;

    dec_ = avcodec_alloc_context3(codec);
    if (!dec_) return E_OUTOFMEMORY;
    if (avcodec_parameters_to_context(dec_, par) < 0) return RYL_E_UNSUPPORTED_VIDEO;
    dec_->pkt_timebase = stream_->time_base;
    dec_->thread_count = threads_;  // 0 lets libavcodec take one per core
    dec_->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
    dec_->max_pixels = maxPixels_;
    r = avcodec_open2(dec_, codec, nullptr);
    if (r < 0) return r == AVERROR(ENOMEM) ? E_OUTOFMEMORY : RYL_E_UNSUPPORTED_VIDEO;
    timeBase_ = stream_->time_base;
    if (timeBase_.num <= 0 || timeBase_.den <= 0) return RYL_E_UNSUPPORTED_VIDEO;
    return S_OK;
}

void Source::closeInput() {
    avcodec_free_context(&dec_);
    avformat_close_input(&fmt_);  // leaves our own I/O context alone
    if (io_) {
        av_freep(&io_->buffer);  // FFmpeg may have replaced the first one
        avio_context_free(&io_);
    }
    stream_ = nullptr;
    if (pkt_) av_packet_unref(pkt_);
    pktHeld_ = false;
}

// Starts over from the top of the file: the seek of last resort, for
// demuxers that cannot seek back to the start, and the only exact one for
// streams without times.
HRESULT Source::reopen() {
    closeInput();
    const int index = streamIndex_;
    HRESULT hr = openInput();
    if (RYL_SUCCEEDED(hr) && streamIndex_ != index) hr = RYL_E_NO_VIDEO;
    resetDecoding();
    if (RYL_FAILED(hr)) {
        closeInput();
        decodeEnd_ = demuxEnd_ = true;  // nothing more to read
    } else {
        // The next frame is the first one: one without a time of its own
        // gets the origin, as when the file was opened.
        lastTs_ = origin_ > INT64_MIN + frameTicks_ ? origin_ - frameTicks_ : AV_NOPTS_VALUE;
    }
    return hr;
}

void Source::resetDecoding() {
    if (dec_) avcodec_flush_buffers(dec_);
    if (pkt_) av_packet_unref(pkt_);
    pktHeld_ = false;
    demuxEnd_ = decodeEnd_ = false;
    havePending_ = false;
    if (pending_) av_frame_unref(pending_);
    lastTs_ = AV_NOPTS_VALUE;
    decodePosValid_ = false;
}

HRESULT Source::open(int fd, std::string url, const RylFFmpegSourceOptions& o) {
    fd_ = fd;
    url_ = std::move(url);
    threads_ = o.threads > 0 ? o.threads : 0;
    aheadWanted_ = (o.flags & RYL_FFMPEG_READ_AHEAD) != 0;
    maxPixels_ = o.maxPixels > 0 ? o.maxPixels : kDefaultMaxPixels;
    deadlineMs_ = o.deadlineMs == 0 ? kDefaultDeadlineMs : (o.deadlineMs < 0 ? 0 : o.deadlineMs);
    armDeadline();

    cur_ = av_frame_alloc();
    next_ = av_frame_alloc();
    pending_ = av_frame_alloc();
    pkt_ = av_packet_alloc();
    if (!cur_ || !next_ || !pending_ || !pkt_) return E_OUTOFMEMORY;

    HRESULT hr = openInput();
    if (hr == RYL_E_NO_VIDEO && (o.flags & RYL_FFMPEG_ALLOW_NO_VIDEO) && fmt_) {
        fillInfo(info_);
        closeInput();
        decodeEnd_ = demuxEnd_ = true;
        return S_OK;
    }
    if (RYL_FAILED(hr)) return hr;

    if (!(o.flags & RYL_FFMPEG_STORED_ORIENTATION)) {
        size_t size = 0;
        const uint8_t* matrix = av_stream_get_side_data(stream_, AV_PKT_DATA_DISPLAYMATRIX, &size);
        if (matrix && size >= 9 * sizeof(int32_t)) {
            int32_t m[9];
            std::memcpy(m, matrix, sizeof m);
            orientation_ = FromDisplayMatrix(m);
        }
    }

    rate_ = av_guess_frame_rate(fmt_, stream_, nullptr);
    if (rate_.num <= 0 || rate_.den <= 0) rate_ = AVRational{25, 1};  // nothing better known
    frameTicks_ = av_rescale_q(1, av_inv_q(rate_), timeBase_);
    if (frameTicks_ < 1) frameTicks_ = 1;
    oneSecond_ = std::max<int64_t>(1, av_rescale_q(1, AVRational{1, 1}, timeBase_));

    // The first frame fixes the origin of every position.
    const Pull first = decode(pending_);
    if (first == kTimedOut) return RYL_E_TIMEOUT;
    if (first == kEnd) return RYL_E_NO_FRAMES;
    const auto pixfmt = AVPixelFormat(pending_->format);
    if (pixfmt != AV_PIX_FMT_YUV420P && pixfmt != AV_PIX_FMT_YUVJ420P &&
        !sws_isSupportedInput(pixfmt))
        return RYL_E_UNSUPPORTED_VIDEO;
    if (pending_->best_effort_timestamp == AV_NOPTS_VALUE) pending_->best_effort_timestamp = 0;
    origin_ = lastTs_ = pending_->best_effort_timestamp;
    havePending_ = true;
    decodePosValid_ = true;
    decodePos_ = origin_ - 1;

    if (stream_->duration <= 0 || stream_->duration == AV_NOPTS_VALUE) {
        bool measured = false;
        if (!sawPacketTime_) {
            // A raw elementary stream: no time anywhere but the frame rate.
            untimed_ = true;
            endTs_ = countEnd();
            measured = true;
        } else if (fmt_->pb && (fmt_->pb->seekable & AVIO_SEEKABLE_NORMAL)) {
            // Some containers give only a file duration, which some count
            // from zero rather than from the start time: measure the
            // stream's end.
            endTs_ = probeEnd();
            measured = true;
        }
        // Measuring read on: back to where the open stood.
        if (measured && !rewindToFirstFrame()) return expired() ? RYL_E_TIMEOUT : RYL_E_NO_FRAMES;
    }
    armDeadline();
    fillInfo(info_);
    return S_OK;
}

// Back to the state right after opening: the first frame decoded and
// pending, nothing current.
bool Source::rewindToFirstFrame() {
    if (seekWithinDeadline(0.0) != S_OK || !haveCur_) return false;
    av_frame_unref(pending_);
    av_frame_move_ref(pending_, cur_);
    clearCurrent();
    havePending_ = true;
    decodePosValid_ = true;
    decodePos_ = origin_ - 1;
    return true;
}

// The end of a stream whose packets carry no time, as the sum of the
// packets' durations (one frame each unless the parser says otherwise),
// read from the start without decoding, within kCountBytes and kCountMs
// (and the open's own deadline). Past the budget the part read stands for
// the whole file by its share of the bytes. Leaves the demuxer anywhere:
// the caller rewinds.
int64_t Source::countEnd() {
    const ShorterDeadline budget(*this, kCountMs);
    int64_t end = AV_NOPTS_VALUE;
    if (RYL_SUCCEEDED(reopen())) {
        int64_t total = 0;
        int64_t packets = 0;
        bool oneFrameEach = true;
        bool complete = false;
        int readErrors = 0;
        while (!expired() && avio_tell(fmt_->pb) <= kCountBytes) {
            const int r = av_read_frame(fmt_, pkt_);
            if (r < 0) {
                if (r == AVERROR_EOF || avio_feof(fmt_->pb) || ++readErrors > kMaxReadErrors) {
                    complete = r != AVERROR_EXIT && !expired();
                    break;
                }
                continue;
            }
            readErrors = 0;
            if (pkt_->stream_index == streamIndex_) {
                const int64_t d = pkt_->duration > 0 ? pkt_->duration : frameTicks_;
                oneFrameEach = oneFrameEach && d == frameTicks_;
                total = total > INT64_MAX - d ? INT64_MAX : total + d;
                ++packets;
            }
            av_packet_unref(pkt_);
        }
        av_packet_unref(pkt_);
        if (complete) {
            if (oneFrameEach) countedFrames_ = packets;
        } else {
            const int64_t read = avio_tell(fmt_->pb);
            const int64_t size = avio_size(fmt_->pb);
            if (read > 0 && size > read) {
                const double whole = double(total) * double(size) / double(read);
                total = whole < 9.0e18 ? int64_t(whole) : INT64_MAX;
            }
        }
        if (total > 0 && origin_ <= INT64_MAX - total) end = origin_ + total;
    }
    return end;
}

// The end of the video stream (the largest packet end time) read from the
// last key frame on, or AV_NOPTS_VALUE when that cannot be done quickly.
// Leaves the demuxer anywhere: the caller seeks back.
int64_t Source::probeEnd() {
    constexpr int kProbeMs = 2000;
    const ShorterDeadline budget(*this, kProbeMs);
    resetDecoding();
    int64_t end = AV_NOPTS_VALUE;
    if (av_seek_frame(fmt_, streamIndex_, INT64_MAX / 2, AVSEEK_FLAG_BACKWARD) >= 0) {
        for (int packets = 0; packets < 100000 && !expired(); ++packets) {
            if (av_read_frame(fmt_, pkt_) < 0) break;
            if (pkt_->stream_index == streamIndex_) {
                const int64_t t = pkt_->pts != AV_NOPTS_VALUE ? pkt_->pts : pkt_->dts;
                if (t != AV_NOPTS_VALUE) {
                    const int64_t e = t + (pkt_->duration > 0 ? pkt_->duration : frameTicks_);
                    if (end == AV_NOPTS_VALUE || e > end) end = e;
                }
            }
            av_packet_unref(pkt_);
        }
        if (expired()) end = AV_NOPTS_VALUE;
    }
    av_packet_unref(pkt_);
    return end;
}

void Source::fillInfo(InfoData& info) const {
    info.hasAudio = false;
    for (unsigned i = 0; i < fmt_->nb_streams; ++i)
        if (fmt_->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) info.hasAudio = true;
    info.bitRate = fmt_->bit_rate > 0 ? fmt_->bit_rate : 0;
    const double fileStart =
        fmt_->start_time != AV_NOPTS_VALUE ? double(fmt_->start_time) / AV_TIME_BASE : 0.0;
    const double fileDuration = fmt_->duration > 0 ? double(fmt_->duration) / AV_TIME_BASE : 0.0;
    if (!stream_) {
        info.hasVideo = false;
        info.startTime = fileStart;
        info.duration = fileDuration;
        info.codecName = "";
        return;
    }
    info.hasVideo = true;
    const AVCodecParameters* par = stream_->codecpar;
    info.codecName = avcodec_get_name(par->codec_id);
    info.bitRate = par->bit_rate > 0 ? par->bit_rate : info.bitRate;
    const double tb = av_q2d(timeBase_);
    info.startTime = double(origin_) * tb;

    // Duration from the first frame to the end of the video stream, the
    // container's figures when the stream has none.
    double duration = 0.0;
    if (endTs_ != AV_NOPTS_VALUE) {
        duration = double(endTs_ - origin_) * tb;
    } else if (stream_->duration > 0 && stream_->duration != AV_NOPTS_VALUE) {
        const int64_t start = stream_->start_time != AV_NOPTS_VALUE ? stream_->start_time : origin_;
        duration = double(start + stream_->duration - origin_) * tb;
    } else if (fileDuration > 0) {
        duration = fileStart + fileDuration - info.startTime;
    } else if (stream_->nb_frames > 0) {
        duration = double(stream_->nb_frames) / av_q2d(rate_);
    }
    info.duration = duration > 0 ? duration : 0.0;

    VideoFormat& f = info.format;
    f.width = pending_->width > 0 ? pending_->width : par->width;
    f.height = pending_->height > 0 ? pending_->height : par->height;
    f.frameRate = av_q2d(rate_);
    f.frameRateNum = rate_.num;
    f.frameRateDen = rate_.den;
    f.frameCount = stream_->nb_frames > 0 ? stream_->nb_frames : countedFrames_;
    AVRational sar = av_guess_sample_aspect_ratio(fmt_, stream_, pending_);
    if (sar.num <= 0 || sar.den <= 0) sar = AVRational{1, 1};
    if (orientation_.SwapsSides()) {
        // Upright, the picture and each of its pixels lie the other way.
        std::swap(f.width, f.height);
        std::swap(sar.num, sar.den);
    }
    f.sampleAspectNum = sar.num;
    f.sampleAspectDen = sar.den;
    info.displayAspect = f.height > 0 ? double(f.width) * av_q2d(sar) / f.height : 0.0;
}

HRESULT Source::GetMediaInfo(MediaInfo** out) {
    return ryl::HandOut<Info, MediaInfo, kIID_IUnknown>(out, info_);
}

int64_t Source::resolveTimestamp(AVFrame* f) {
    int64_t ts = f->best_effort_timestamp;
    if (ts == AV_NOPTS_VALUE) ts = f->pts;
    // A frame without any timestamp follows the one before it; right after
    // a seek its place is unknown and stays AV_NOPTS_VALUE.
    if (ts == AV_NOPTS_VALUE && lastTs_ != AV_NOPTS_VALUE) ts = lastTs_ + frameTicks_;
    lastTs_ = ts;
    f->best_effort_timestamp = ts;
    return ts;
}

// One frame out of the decoder, feeding it packets of the video stream.
Source::Pull Source::decode(AVFrame* out) {
    if (!dec_ || decodeEnd_) return kEnd;
    int decodeErrors = 0;
    int readErrors = 0;
    for (;;) {
        if (expired()) return kTimedOut;
        int r = avcodec_receive_frame(dec_, out);
        if (r >= 0) {
            const int64_t before = lastTs_;
            const int64_t ts = resolveTimestamp(out);
            if (before != AV_NOPTS_VALUE && ts != AV_NOPTS_VALUE && ts <= before &&
                before - ts < oneSecond_) {
                // Not after the frame before: a duplicate from damaged data.
                lastTs_ = before;
                av_frame_unref(out);
                if (++decodeErrors > kMaxDecodeErrors) return kEnd;
                continue;
            }
            decodePos_ = ts;
            decodePosValid_ = decodePos_ != AV_NOPTS_VALUE;
            return kFrame;
        }
        if (r == AVERROR_EOF) {
            decodeEnd_ = true;
            return kEnd;
        }
        if (r != AVERROR(EAGAIN)) {
            // A frame that failed to decode: drop it and go on.
            if (++decodeErrors > kMaxDecodeErrors) return kEnd;
            continue;
        }
        if (demuxEnd_) {  // drained without an end-of-stream answer
            decodeEnd_ = true;
            return kEnd;
        }
        if (!pktHeld_) {
            r = av_read_frame(fmt_, pkt_);
            if (r < 0) {
                const bool atEnd = r == AVERROR_EOF || r == AVERROR_EXIT || expired() ||
                                   (fmt_->pb && avio_feof(fmt_->pb)) ||
                                   ++readErrors > kMaxReadErrors;
                if (atEnd) {
                    demuxEnd_ = true;
                    avcodec_send_packet(dec_, nullptr);
                }
                continue;
            }
            if (pkt_->stream_index != streamIndex_) {
                av_packet_unref(pkt_);
                continue;
            }
            if (pkt_->pts != AV_NOPTS_VALUE || pkt_->dts != AV_NOPTS_VALUE) sawPacketTime_ = true;
        }
        r = avcodec_send_packet(dec_, pkt_);
        if (r == AVERROR(EAGAIN)) {
            // Not expected right after receive asked for input; keep the
            // packet, but never loop on it for ever.
            pktHeld_ = true;
            if (++decodeErrors > kMaxDecodeErrors) return kEnd;
            continue;
        }
        pktHeld_ = false;
        av_packet_unref(pkt_);
        if (r < 0 && r != AVERROR_EOF) {
            // A damaged packet: skip it.
            if (++decodeErrors > kMaxDecodeErrors) return kEnd;
        }
    }
}

Source::Pull Source::pull(AVFrame* out) {
    if (havePending_) {
        havePending_ = false;
        av_frame_unref(out);
        av_frame_move_ref(out, pending_);
        return kFrame;
    }
    av_frame_unref(out);
    return decode(out);
}

void Source::clearCurrent() {
    haveCur_ = false;
    curNumber_ = -1;
    av_frame_unref(cur_);
    readPos_.store(-1, std::memory_order_relaxed);
}

// next_ becomes the current frame.
bool Source::makeCurrent() {
    av_frame_unref(cur_);
    std::swap(cur_, next_);
    const AVFrame* f = cur_;
    const auto pixfmt = AVPixelFormat(f->format);
    VideoFrame vf{};
    vf.tag0 = 2;
    vf.tag1 = 1;
    vf.tag2 = 2;
    if ((pixfmt == AV_PIX_FMT_YUV420P || pixfmt == AV_PIX_FMT_YUVJ420P) && f->linesize[0] > 0 &&
        f->linesize[1] > 0 && f->linesize[2] > 0) {
        vf.y = f->data[0];
        vf.u = f->data[1];
        vf.v = f->data[2];
        vf.yStride = f->linesize[0];
        vf.uStride = f->linesize[1];
        vf.vStride = f->linesize[2];
    } else {
        if (!convert(f)) {
            clearCurrent();
            return false;
        }
        converted_.Lend(vf);
    }
    vf.width = f->width;
    vf.height = f->height;
    if (!orientation_.Identity() && !orient(vf)) {
        clearCurrent();
        return false;
    }
    int64_t ts = f->best_effort_timestamp;
    if (ts == AV_NOPTS_VALUE) ts = cur_->best_effort_timestamp = lastTs_ = origin_;  // lost track
    const int64_t duration = f->pkt_duration > 0 ? f->pkt_duration : frameTicks_;
    vf.timestamp = av_rescale_q(ts - origin_, timeBase_, AVRational{1, 1000000});
    vf.timestampEnd = av_rescale_q(ts + duration - origin_, timeBase_, AVRational{1, 1000000});
    frame_ = vf;
    curNumber_ = av_rescale_q(ts - origin_, timeBase_, av_inv_q(rate_));
    haveCur_ = true;
    readPos_.store(curNumber_, std::memory_order_relaxed);
    return true;
}

bool Source::convert(const AVFrame* f) {
    auto srcFormat = AVPixelFormat(f->format);
    int fullRange = f->color_range == AVCOL_RANGE_JPEG ? 1 : 0;
    // The full-range aliases are deprecated inputs of libswscale: name the
    // plain format and say the range instead.
    switch (srcFormat) {
        case AV_PIX_FMT_YUVJ420P:
            srcFormat = AV_PIX_FMT_YUV420P;
            fullRange = 1;
            break;
        case AV_PIX_FMT_YUVJ422P:
            srcFormat = AV_PIX_FMT_YUV422P;
            fullRange = 1;
            break;
        case AV_PIX_FMT_YUVJ444P:
            srcFormat = AV_PIX_FMT_YUV444P;
            fullRange = 1;
            break;
        case AV_PIX_FMT_YUVJ440P:
            srcFormat = AV_PIX_FMT_YUV440P;
            fullRange = 1;
            break;
        case AV_PIX_FMT_YUVJ411P:
            srcFormat = AV_PIX_FMT_YUV411P;
            fullRange = 1;
            break;
        default:
            break;
    }
    if (f->width <= 0 || f->height <= 0) return false;
    if (!sws_ || swsWidth_ != f->width || swsHeight_ != f->height || swsFormat_ != srcFormat ||
        swsFullRange_ != fullRange) {
        sws_freeContext(sws_);
        sws_ = sws_getContext(f->width, f->height, srcFormat, f->width, f->height,
                              AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr);
        swsFormat_ = -1;
        if (!sws_) return false;
        const int* bt601 = sws_getCoefficients(SWS_CS_ITU601);
        sws_setColorspaceDetails(sws_, bt601, fullRange, bt601, 0, 0, 1 << 16, 1 << 16);
        swsWidth_ = f->width;
        swsHeight_ = f->height;
        swsFormat_ = srcFormat;
        swsFullRange_ = fullRange;
    }
    if (!converted_.Fit(f->width, f->height)) return false;
    const Planes& to = converted_.planes();
    return sws_scale(sws_, f->data, f->linesize, 0, f->height, to.data, to.stride) == f->height;
}

// Turns the planes vf points at upright, into upright_; vf then points
// there, with the upright size.
bool Source::orient(VideoFrame& vf) {
    const bool swap = orientation_.SwapsSides();
    const int width = swap ? vf.height : vf.width;
    const int height = swap ? vf.width : vf.height;
    if (!upright_.Fit(width, height)) return false;
    const Planes from{{vf.y, vf.u, vf.v}, {vf.yStride, vf.uStride, vf.vStride}};
    if (!Orient(from, vf.width, vf.height, orientation_, upright_.planes())) return false;
    upright_.Lend(vf);
    vf.width = width;
    vf.height = height;
    return true;
}

int32_t Source::ReadNextFrame() {
    if (aheadWanted_) return readAhead();
    try {
        armDeadline();
        const Pull p = pull(next_);
        if (p != kFrame) {
            clearCurrent();
            return p == kTimedOut ? -1 : 0;
        }
        return makeCurrent() ? 1 : 0;
    } catch (...) {
        clearCurrent();
        return -1;
    }
}

void Source::aheadLoop() {
    for (;;) {
        AVFrame* f = nullptr;
        {
            std::unique_lock<std::mutex> lock(aheadMutex_);
            aheadCv_.wait(lock,
                          [&] { return aheadStopping_ || aheadFrames_.size() < aheadDepth_; });
            if (aheadStopping_) return;
        }
        int32_t result = 0;
        try {
            f = av_frame_alloc();
            if (!f) {
                result = -1;
            } else {
                armDeadline();
                const Pull p = pull(f);
                if (p == kFrame) {
                    // As the reader's own makeCurrent would, before the next
                    // frame's time is worked out from this one.
                    if (f->best_effort_timestamp == AV_NOPTS_VALUE)
                        f->best_effort_timestamp = lastTs_ = origin_;
                    result = 1;
                } else {
                    result = p == kTimedOut ? -1 : 0;
                }
            }
        } catch (...) {
            result = -1;
        }
        std::lock_guard<std::mutex> lock(aheadMutex_);
        if (result == 1) {
            aheadFrames_.push_back(f);
        } else {
            av_frame_free(&f);
            aheadDone_ = true;
            aheadResult_ = result;
        }
        aheadCv_.notify_all();
        if (aheadDone_) return;
    }
}

void Source::startAhead() {
    if (ahead_.joinable()) return;
    if (aheadDepth_ == 0) {
        // Some 32 MB of frames, at most 16: enough to ride out a reader
        // that takes longer over a frame now and then, or over a few frames
        // where the decoder is quickest, and little next to what the
        // decoder's own threads hold.
        const int64_t w = std::max(1, info_.format.width);
        const int64_t h = std::max(1, info_.format.height);
        const int64_t bytes = w * h * 3 / 2;
        aheadDepth_ = size_t(std::clamp<int64_t>((int64_t(32) << 20) / bytes, 2, 16));
    }
    aheadStopping_ = false;
    aheadDone_ = false;
    ahead_ = std::thread([this] { aheadLoop(); });
}

void Source::stopAhead() {
    if (ahead_.joinable()) {
        {
            std::lock_guard<std::mutex> lock(aheadMutex_);
            aheadStopping_ = true;
        }
        aheadCv_.notify_all();
        ahead_.join();
    }
    for (AVFrame*& f : aheadFrames_) av_frame_free(&f);
    aheadFrames_.clear();
    aheadStopping_ = false;
    aheadDone_ = false;
}

int32_t Source::readAhead() {
    try {
        if (!ahead_.joinable()) startAhead();
        AVFrame* f = nullptr;
        {
            std::unique_lock<std::mutex> lock(aheadMutex_);
            aheadCv_.wait(lock, [&] { return !aheadFrames_.empty() || aheadDone_; });
            if (!aheadFrames_.empty()) {
                f = aheadFrames_.front();
                aheadFrames_.pop_front();
            }
        }
        aheadCv_.notify_all();
        if (!f) {
            // The thread has ended: the next call starts it again, as a
            // call without reading ahead would try once more.
            const int32_t result = aheadResult_;
            stopAhead();
            clearCurrent();
            return result;
        }
        av_frame_unref(next_);
        av_frame_move_ref(next_, f);
        av_frame_free(&f);
        return makeCurrent() ? 1 : 0;
    } catch (...) {
        clearCurrent();
        return -1;
    }
}

bool Source::seekDemuxer(int64_t ts) {
    resetDecoding();
    if (!fmt_) return false;
    // Without times a demuxer seek reads the whole file looking for one,
    // then fails: start over at once and decode forward.
    if (untimed_) return RYL_SUCCEEDED(reopen());
    if (ts <= origin_ && (fmt_->iformat->flags & AVFMT_TS_DISCONT) &&
        !(fmt_->iformat->flags & AVFMT_NO_BYTE_SEEK)) {
        // Stream formats (transport and program streams) rewind best by
        // bytes: their timestamp search can miss the first key frame.
        if (av_seek_frame(fmt_, -1, 0, AVSEEK_FLAG_BYTE) >= 0) return true;
    }
    if (av_seek_frame(fmt_, streamIndex_, ts, AVSEEK_FLAG_BACKWARD) >= 0) return true;
    return RYL_SUCCEEDED(reopen());
}

// Decoding on from where we are beats a seek when the target is close, or
// when no key frame lies between here and the target.
bool Source::worthDecodingForward(int64_t target) const {
    if (!decodePosValid_ || decodeEnd_ || target <= decodePos_) return false;
    if (target - decodePos_ <= oneSecond_) return true;
    const AVIndexEntry* key =
        avformat_index_get_entry_from_timestamp(stream_, target, AVSEEK_FLAG_BACKWARD);
    return key && key->timestamp <= decodePos_;
}

HRESULT Source::Seek(double seconds, int32_t /*mode: every mode is frame-accurate*/) {
    // Frames decoded ahead are dropped; the seek starts from where the
    // decoder stands.
    stopAhead();
    armDeadline();
    return seekWithinDeadline(seconds);
}

HRESULT Source::seekWithinDeadline(double seconds) {
    try {
        clearCurrent();
        if (std::isnan(seconds)) return E_INVALIDARG;
        if (!dec_) return S_FALSE;

        // The position in ticks, rounded up; the tolerance absorbs the error
        // of the multiplication, so that a frame's own time finds it.
        const double ticks = seconds * timeBase_.den / timeBase_.num;
        constexpr double kLimit = 4.0e18;
        int64_t target;
        if (ticks <= 0.0) {
            target = origin_;
        } else if (ticks >= kLimit) {
            target = INT64_MAX;
        } else {
            const double up = std::ceil(ticks - (1e-6 + ticks * 1e-12));
            // INT64_MAX - origin_ itself overflows for a stream that starts
            // at a negative time; only a positive origin can push past the top.
            const bool tooFar = origin_ > 0 && up >= double(INT64_MAX - origin_);
            target = tooFar ? INT64_MAX : origin_ + int64_t(up);
        }

        // Landing: a demuxer seek goes to a key frame at or before where it
        // is asked to; if the first frame after it still lies past the
        // target (a key frame whose decode time is earlier than its display
        // time, an index-less file), step further back, then to the start,
        // and as a last resort open the file again.
        bool checkLanding = false;
        int64_t backoff = oneSecond_;
        int stage = 0;  // 0: back off, 1: rewound by seeking, 2: reopened
        if (!worthDecodingForward(target)) {
            if (target == origin_) {
                stage = 1;
                if (!seekDemuxer(origin_)) return decodeEnd_ ? S_FALSE : RYL_E_READ_FAULT;
            } else if (!seekDemuxer(target)) {
                return decodeEnd_ ? S_FALSE : RYL_E_READ_FAULT;
            }
            checkLanding = true;
        }
        for (;;) {
            const Pull p = pull(next_);
            if (p == kTimedOut) return RYL_E_TIMEOUT;
            if (p == kEnd) {
                if (!checkLanding || stage == 2) return S_FALSE;
                // Nothing after the landing point: possibly a seek that went
                // too far; try from further back unless that cannot help.
            } else {
                int64_t ts = next_->best_effort_timestamp;
                if (ts == AV_NOPTS_VALUE && stage == 2) {
                    // Freshly reopened: this is the first frame.
                    ts = next_->best_effort_timestamp = lastTs_ = origin_;
                }
                if (ts == AV_NOPTS_VALUE) {
                    // Unknown place after a seek: look from further back.
                } else if (checkLanding && ts > target && ts > origin_ && stage < 2) {
                    // Landed too late: fall through to step back.
                } else {
                    checkLanding = false;
                    if (ts >= target) return makeCurrent() ? S_OK : S_FALSE;
                    continue;
                }
            }
            // Step back.
            if (stage == 0 && target - backoff > origin_) {
                if (!seekDemuxer(target - backoff)) return decodeEnd_ ? S_FALSE : RYL_E_READ_FAULT;
                backoff = backoff > INT64_MAX / 2 ? INT64_MAX : backoff * 2;
            } else if (stage == 0) {
                stage = 1;
                if (!seekDemuxer(origin_)) return decodeEnd_ ? S_FALSE : RYL_E_READ_FAULT;
            } else {
                stage = 2;
                if (RYL_FAILED(reopen())) return RYL_E_READ_FAULT;
            }
        }
    } catch (...) {
        clearCurrent();
        return E_FAIL;
    }
}

}  // namespace
}  // namespace rylffmpeg

extern "C" RYL_FFMPEG_SOURCE_API HRESULT RylOpenFFmpegSource(const WCHAR* path,
                                                             const RylFFmpegSourceOptions* options,
                                                             MediaSource** out) {
    using namespace rylffmpeg;
    if (!out) return E_POINTER;
    *out = nullptr;
    try {
        if (!path) return E_INVALIDARG;
        RylFFmpegSourceOptions o{};
        o.size = sizeof(o);
        if (options) {
            if (options->size < sizeof(RylFFmpegSourceOptions)) return E_INVALIDARG;
            o = *options;
        }
        // Strict: an unpaired surrogate names no file.
        const auto name = ryl::utf::ToUtf8(path, ryl::utf::Policy::Strict);
        if (!name || name->empty()) return E_INVALIDARG;
        const std::string& utf8 = *name;
        // The name serves FFmpeg's probing by extension and its messages
        // alone; "file:" keeps a colon in it from looking like a protocol.
        std::string url = "file:" + utf8;
        int fd = -1;
        const HRESULT file = OpenRegularFile(path, utf8, &fd);
        if (RYL_FAILED(file)) return file;

        ryl::ComPtr<Source> source = ryl::MakeObject<Source>();
        if (!source) {
            CloseFile(fd);
            return E_OUTOFMEMORY;
        }
        const HRESULT hr = source->open(fd, std::move(url), o);
        if (RYL_FAILED(hr)) return hr;
        *out = source.Detach();
        return S_OK;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_FAIL;
    }
}

extern "C" RYL_FFMPEG_SOURCE_API size_t RylFFmpegSourceErrorText(HRESULT result, char* buffer,
                                                                 size_t size) {
    return rylffmpeg::ErrorText(result, buffer, size);
}
