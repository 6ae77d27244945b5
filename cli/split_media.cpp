/*
 * Opens a media file, works out which frame each timestamp belongs to, finds the packets a clip
 * needs, and writes clips as files of their own. Input goes through Open, which picks the streams,
 * measures the frame rate and decodes one frame to fix the origin; the timestamp arithmetic and
 * seeking after that rest on those values. Locate then gathers packets from a key frame up to the
 * scene's first frame, and Read carries on from there. On the output side a ClipOutput goes
 * through Begin, AddStream, WriteHeader, Write and Finish, or ends in Abandon. PacketCarrier sits
 * between the two and holds audio and subtitle packets back until the video has advanced past
 * their start.
 */
#include "split_media.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

extern "C" {
#include <libavutil/avutil.h>
#include <libavutil/mathematics.h>
#include <libavutil/opt.h>
}

#include "rylscene/ffmpeg_source.h"

namespace cli::splitmedia {
namespace {

// Counts failures in a row, since Read sets its counter back to zero after each packet it gets.
// The sixteenth ends the input as if the file stopped there.
constexpr int kMaxReadErrors = 16;
// A window that grows past this without reaching the scene's first frame
// has lost its way (a key frame every so many bytes is the norm).
constexpr int64_t kWindowBytesMax = int64_t{1} << 30;

// Muxers that write one self-contained file (no playlists, segments or
// image sequences, which would open further files by name).
const char* const kMuxers[] = {"mp4",  "mov", "ipod",   "3gp",  "3g2", "matroska",
                               "webm", "avi", "mpegts", "mpeg", "vob", "flv",
                               "nut",  "ogg", "ogv",    "asf",  "mxf"};

}  // namespace

std::string AvError(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

// Null when memory runs out, so callers test the result before using it.
Packet NewPacket() { return Packet(av_packet_alloc()); }

// Moves the data instead of copying it: the source packet is left blank and can go straight into
// the next read. If the allocation fails, the source keeps its data and the result is null.
Packet TakePacket(AVPacket* from) {
    Packet p = NewPacket();
    if (p) av_packet_move_ref(p.get(), from);
    return p;
}

namespace {

// Read callback for the AVIO context. End of file has to be reported as AVERROR_EOF, not 0, and a
// read interrupted by a signal is simply tried again. Fewer bytes than asked for is a valid
// answer.
int ReadInput(void* opaque, uint8_t* buffer, int size) {
    const int fd = *static_cast<const int*>(opaque);
    for (;;) {
        const ssize_t n = read(fd, buffer, static_cast<size_t>(size));
        if (n > 0) return static_cast<int>(n);
        if (n == 0) return AVERROR_EOF;
        if (errno != EINTR) return AVERROR(errno);
    }
}

int64_t SeekInput(void* opaque, int64_t offset, int whence) {
    const int fd = *static_cast<const int*>(opaque);
    // A size query, not a move: the file position must stay where it is.
    if (whence & AVSEEK_SIZE) {
        struct stat st;
        return fstat(fd, &st) == 0 ? st.st_size : AVERROR(errno);
    }
    // AVSEEK_FORCE is a hint of the library's own that lseek does not know, so it is masked out of
    // whence.
    const off_t at = lseek(fd, offset, whence & ~AVSEEK_FORCE);
    return at < 0 ? AVERROR(errno) : at;
}

// Formats that would open further files (external data references,
// playlists) find every name refused.
int RefuseOpen(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) {
    return AVERROR(EPERM);
}

constexpr int kReadBuffer = 1 << 16;

}  // namespace

// The format goes first, because its I/O context still reads through fd_.
Input::~Input() {
    CloseFormat();
    if (fd_ >= 0) close(fd_);
}

// With custom I/O, avformat_close_input leaves the I/O context alone, so it is freed here. The
// buffer is taken from io_ because the library may have replaced the one first allocated. The
// pointers end up null, so a second call does nothing and OpenFormat can start over.
void Input::CloseFormat() {
    avformat_close_input(&fmt_);
    if (io_) av_freep(&io_->buffer);
    avio_context_free(&io_);
}

// Needs fd_ open. Without probe it stops once the header is read, which is quicker but may leave
// stream parameters incomplete. After a failure, whatever was allocated stays in the members for
// CloseFormat to release.
bool Input::OpenFormat(std::string& error, bool probe) {
    // From the top of the same file every time, whatever the name now
    // refers to.
    if (lseek(fd_, 0, SEEK_SET) < 0) {
        error = std::strerror(errno);
        return false;
    }
    auto* buffer = static_cast<uint8_t*>(av_malloc(kReadBuffer));
    // The callbacks get the address of fd_, so this Input must not move in memory while io_
    // exists. The 0 makes the context read-only.
    io_ = buffer ? avio_alloc_context(buffer, kReadBuffer, 0, &fd_, ReadInput, nullptr, SeekInput)
                 : nullptr;
    fmt_ = io_ ? avformat_alloc_context() : nullptr;
    if (!fmt_) {
        // Once io_ exists it holds the buffer; only when its creation failed is the buffer still
        // loose.
        if (!io_) av_free(buffer);
        error = AvError(AVERROR(ENOMEM));
        return false;
    }
    fmt_->pb = io_;
    fmt_->flags |= AVFMT_FLAG_CUSTOM_IO;
    fmt_->io_open = RefuseOpen;
    AVDictionary* opts = nullptr;
    av_dict_set(&opts, "format_whitelist", RYL_FFMPEG_FORMAT_WHITELIST, 0);
    int r = avformat_open_input(&fmt_, path_.c_str(), nullptr, &opts);
    av_dict_free(&opts);
    if (r < 0) {
        // avformat_open_input has already freed the context on failure; io_ remains for
        // CloseFormat.
        fmt_ = nullptr;
        error = AvError(r);
        return false;
    }
    if (!probe) return true;
    r = avformat_find_stream_info(fmt_, nullptr);
    // A failed probe is tolerated as long as some stream was found; ChooseVideo and FindOrigin
    // decide whether it is usable.
    if (r < 0 && fmt_->nb_streams == 0) {
        error = AvError(r);
        return false;
    }
    return true;
}

// fd_ is set before the checks, so the destructor closes it even when the file is turned down.
bool Input::OpenFile(const std::string& path, std::string& error) {
    path_ = path;
    // O_NONBLOCK: a FIFO at the name cannot hold up the open; what counts
    // is what the descriptor refers to.
    fd_ = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    struct stat st;
    if (fd_ < 0 || fstat(fd_, &st) != 0) {
        error = std::strerror(errno);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        error = "not a regular file";
        return false;
    }
    // The flag only mattered for the open. It is cleared so that ReadInput works on an ordinary
    // blocking descriptor.
    const int flags = fcntl(fd_, F_GETFL);
    if (flags < 0 || fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK) < 0) {
        error = std::strerror(errno);
        return false;
    }
    return true;
}

bool Input::ChooseVideo(std::string& error) {
    // The video stream the media source takes: the best one, unless that
    // is a cover picture.
    int r = av_find_best_stream(fmt_, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (r >= 0 && (fmt_->streams[r]->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
        r = -1;
        for (unsigned i = 0; i < fmt_->nb_streams; ++i) {
            const AVStream* s = fmt_->streams[i];
            if (s->codecpar->codec_type == AVMEDIA_TYPE_VIDEO &&
                !(s->disposition & AV_DISPOSITION_ATTACHED_PIC) &&
                avcodec_find_decoder(s->codecpar->codec_id)) {
                r = static_cast<int>(i);
                break;
            }
        }
    }
    if (r < 0) {
        error = "no video stream";
        return false;
    }
    video_ = r;
    return true;
}

// Makes up for the probe that OpenHeader leaves out. Stricter than OpenFormat: an error counts as
// failure even if streams are known.
bool Input::ProbeStreams() { return fmt_ && avformat_find_stream_info(fmt_, nullptr) >= 0; }

// Enough for looking at the streams, not for cutting: the time base, rate and origin are not set,
// and mapped_ stays empty, so Read would drop every packet.
bool Input::OpenHeader(const std::string& path, std::string& error) {
    return OpenFile(path, error) && OpenFormat(error, false) && ChooseVideo(error);
}

// The order matters: FindOrigin reads packets through Read, which filters by mapped_, so the
// streams must be mapped before it runs.
bool Input::Open(const std::string& path, std::string& error) {
    if (!OpenFile(path, error) || !OpenFormat(error) || !ChooseVideo(error)) return false;
    tb_ = VideoStream()->time_base;
    if (tb_.num <= 0 || tb_.den <= 0) {
        error = "the video stream has no time base";
        return false;
    }
    // The video stream comes first, then audio and subtitles in input order. Other video streams,
    // cover pictures, data and attachments are left out.
    mapped_.push_back(video_);
    for (unsigned i = 0; i < fmt_->nb_streams; ++i) {
        const AVMediaType type = fmt_->streams[i]->codecpar->codec_type;
        if (type == AVMEDIA_TYPE_AUDIO || type == AVMEDIA_TYPE_SUBTITLE) {
            mapped_.push_back(static_cast<int>(i));
        }
    }
    for (unsigned i = 0; i < fmt_->nb_streams; ++i) {
        const bool used = std::find(mapped_.begin(), mapped_.end(), int(i)) != mapped_.end();
        fmt_->streams[i]->discard = used ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    }
    rate_ = av_guess_frame_rate(fmt_, VideoStream(), nullptr);
    if (rate_.num <= 0 || rate_.den <= 0) rate_ = AVRational{25, 1};
    // Length of one frame in video ticks, at least 1 even if the time base is coarser than the
    // frame rate. At 25 frames per second and a time base of 1/90000 it is 3600. FirstTick sizes
    // its search by it.
    frameTicks_ = std::max<int64_t>(1, av_rescale_q(1, av_inv_q(rate_), tb_));
    oneSecond_ = std::max<int64_t>(1, av_rescale_q(1, AVRational{1, 1}, tb_));
    return FindOrigin(error);
}

// The first frame the decoder delivers fixes frame 0, as in the media
// source.
bool Input::FindOrigin(std::string& error) {
    const AVStream* vs = VideoStream();
    const AVCodec* codec = avcodec_find_decoder(vs->codecpar->codec_id);
    if (!codec) {
        error = "no decoder for its video";
        return false;
    }
    Codec dec(avcodec_alloc_context3(codec));
    if (!dec || avcodec_parameters_to_context(dec.get(), vs->codecpar) < 0) {
        error = AvError(AVERROR(ENOMEM));
        return false;
    }
    dec->pkt_timebase = tb_;
    // Frame threading would make the decoder take in several more packets before it hands out its
    // first frame.
    dec->thread_count = 1;
    if (int r = avcodec_open2(dec.get(), codec, nullptr); r < 0) {
        error = "cannot decode its video: " + AvError(r);
        return false;
    }
    Packet pkt = NewPacket();
    Frame frame(av_frame_alloc());
    if (!pkt || !frame) {
        error = AvError(AVERROR(ENOMEM));
        return false;
    }
    bool got = false;
    bool draining = false;
    bool timed = false;
    // Asks for a frame first and feeds a packet when there is none. Send results are ignored, so a
    // packet the decoder refuses is passed over and the next one is tried.
    while (!got) {
        int r = avcodec_receive_frame(dec.get(), frame.get());
        if (r == 0) {
            got = true;
            break;
        }
        if (r == AVERROR_EOF) break;
        if (draining) break;
        r = Read(pkt.get());
        if (r < 0) {
            error = AvError(r);
            return false;
        }
        if (r == 0) {
            // The null packet starts draining: the decoder gives up frames it was holding back for
            // reordering, or reports the end, and the loop stops either way.
            avcodec_send_packet(dec.get(), nullptr);
            draining = true;
            continue;
        }
        if (pkt->stream_index == video_) {
            // One timestamp on any video packet up to the first decoded frame is enough to count
            // the stream as timed.
            timed |= pkt->pts != AV_NOPTS_VALUE || pkt->dts != AV_NOPTS_VALUE;
            avcodec_send_packet(dec.get(), pkt.get());
        }
        av_packet_unref(pkt.get());
    }
    if (!got) {
        error = "its video stream has no frame";
        return false;
    }
    if (!timed) {
        // A raw elementary stream: nothing to cut by, nor to order frames.
        error =
            "its video carries no timestamps (a raw elementary stream); put it into a "
            "container first, for example with 'ffmpeg -i FILE -c copy OUT.mkv'";
        return false;
    }
    origin_ = frame->best_effort_timestamp != AV_NOPTS_VALUE ? frame->best_effort_timestamp : 0;
    // The search used up packets from the start of the file. Rewind seeks to origin_, so this has
    // to come after the assignment.
    if (!Rewind()) {
        error = "cannot go back to its start";
        return false;
    }
    return true;
}

// The nearest frame number, halves rounding away from zero. With 25 frames per second, a time base
// of 1/1000 and origin 0, ticks 20 to 59 give frame 1 and tick 60 gives frame 2.
int64_t Input::Number(int64_t ts) const { return av_rescale_q(ts - origin_, tb_, av_inv_q(rate_)); }

// The inverse of Number: the smallest timestamp that counts as this frame or a later one. At 25
// frames per second in milliseconds from origin 0, frame 2 gives guess 80 and a bracket of -2 to
// 162, which narrows to 60. Frame 0 and below have no lower bound, so timestamps before the origin
// are included.
int64_t Input::FirstTick(int64_t frame) const {
    if (frame <= 0) return INT64_MIN;
    // Past any real stream; keeps the arithmetic below from overflowing.
    if (frame > (int64_t{1} << 40)) return INT64_MAX;
    const int64_t guess = origin_ + av_rescale_q(frame, av_inv_q(rate_), tb_);
    int64_t lo = guess - 2 * frameTicks_ - 2;  // Number(lo) < frame
    int64_t hi = guess + 2 * frameTicks_ + 2;  // Number(hi) >= frame
    // Number never falls as the timestamp grows, so halving keeps both bracket conditions true.
    // When lo and hi are neighbours, hi is the boundary.
    while (lo + 1 < hi) {
        const int64_t mid = lo + (hi - lo) / 2;
        if (Number(mid) >= frame) {
            hi = mid;
        } else {
            lo = mid;
        }
    }
    return hi;
}

// Milliseconds since frame 0, rounded to nearest; negative for a timestamp before the origin.
int64_t Input::Ms(int64_t ts) const { return av_rescale_q(ts - origin_, tb_, AVRational{1, 1000}); }

// Plain rescaling without an offset, so Locate can use it for durations as well as timestamps.
int64_t Input::ToVideo(int64_t ts, int s) const {
    if (ts == AV_NOPTS_VALUE) return ts;
    return s == video_ ? ts : av_rescale_q(ts, fmt_->streams[s]->time_base, tb_);
}

// An estimate from the durations in the headers, the video stream's before the container's, which
// is in units of AV_TIME_BASE. 0 means the length is unknown, not that the video is empty.
int64_t Input::EndNumber() const {
    const AVStream* vs = VideoStream();
    if (vs->duration > 0 && vs->duration != AV_NOPTS_VALUE) {
        const int64_t start = vs->start_time != AV_NOPTS_VALUE ? vs->start_time : origin_;
        return Number(start + vs->duration);
    }
    if (fmt_->duration > 0 && fmt_->duration != AV_NOPTS_VALUE) {
        return av_rescale_q(fmt_->duration, AVRational{1, AV_TIME_BASE}, av_inv_q(rate_));
    }
    return 0;
}

// Returns 1 with a packet of a mapped stream, which the caller must unreference or move away, and
// 0 at the end. Persistent read errors also come back as 0, so a damaged tail looks like the end
// of the file.
int Input::Read(AVPacket* p) {
    int errors = 0;
    for (;;) {
        const int r = av_read_frame(fmt_, p);
        if (r == AVERROR_EOF) return 0;
        if (r < 0) {
            if (r == AVERROR(EAGAIN)) continue;
            // Demuxers that resynchronise after damage need a few tries.
            if (++errors >= kMaxReadErrors || (fmt_->pb && avio_feof(fmt_->pb))) return 0;
            continue;
        }
        errors = 0;
        if (std::find(mapped_.begin(), mapped_.end(), p->stream_index) != mapped_.end()) return 1;
        av_packet_unref(p);
    }
}

// The timestamp is in the video stream's time base. The seek aims for a key frame at or before it,
// but Locate checks where it really landed.
bool Input::SeekTo(int64_t ts) {
    return av_seek_frame(fmt_, video_, ts, AVSEEK_FLAG_BACKWARD) >= 0;
}

// Tries ever cruder ways back to the start. The last one replaces fmt_, so stream pointers taken
// earlier are invalid after this call.
bool Input::Rewind() {
    if ((fmt_->iformat->flags & AVFMT_TS_DISCONT) && !(fmt_->iformat->flags & AVFMT_NO_BYTE_SEEK)) {
        // Transport and program streams rewind best by bytes.
        if (av_seek_frame(fmt_, -1, 0, AVSEEK_FLAG_BYTE) >= 0) return true;
    }
    if (SeekTo(origin_)) return true;
    // Half of INT64_MIN, because INT64_MIN itself is AV_NOPTS_VALUE.
    if (av_seek_frame(fmt_, video_, INT64_MIN / 2, AVSEEK_FLAG_BACKWARD) >= 0) return true;
    // The seek of last resort: open the file again.
    CloseFormat();
    std::string error;
    if (!OpenFormat(error)) return false;
    // The new context starts with every stream enabled, so the choice made in Open is applied
    // again.
    for (unsigned i = 0; i < fmt_->nb_streams; ++i) {
        const bool used = std::find(mapped_.begin(), mapped_.end(), int(i)) != mapped_.end();
        fmt_->streams[i]->discard = used ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    }
    return static_cast<int>(fmt_->nb_streams) > video_;
}

// Fills the window with the packets needed to decode from ts on, starting at a key frame. On
// success the demuxer stands right after the window's last packet, so Read continues without a
// gap. True with found unset means there is no video at or after ts; false means an error.
bool Input::Locate(int64_t ts, Window& w, std::string& error) {
    int64_t backoff = oneSecond_;
    bool fromStart = ts <= origin_;
    int64_t target = ts;
    Packet pkt = NewPacket();
    if (!pkt) {
        error = AvError(AVERROR(ENOMEM));
        return false;
    }
    for (;;) {
        w = Window();
        if (!(fromStart ? Rewind() : SeekTo(target))) {
            // A failed seek gets one more chance from the start of the file; if rewinding fails
            // too, there is nothing left to try.
            if (!fromStart) {
                fromStart = true;
                continue;
            }
            error = "cannot seek in the video";
            return false;
        }
        int64_t sceneTs = INT64_MAX;
        int64_t bytes = 0;
        for (;;) {
            const int r = Read(pkt.get());
            if (r <= 0) break;
            bool last = false;
            if (pkt->stream_index == video_) {
                const int64_t pts = PacketTs(pkt.get());
                // Video without a usable timestamp cannot be placed before or after the scene, so
                // it is left out of the window.
                if (pts == AV_NOPTS_VALUE) {
                    av_packet_unref(pkt.get());
                    continue;
                }
                // Dropping the older video here keeps the window to about one key frame interval
                // however early the seek landed, and the byte limit counts anew from this key
                // frame.
                if ((pkt->flags & AV_PKT_FLAG_KEY) && pts < ts) {
                    // A key frame before the scene: nothing before it is
                    // needed, but for other streams' packets of its time.
                    std::deque<Packet> kept;
                    for (Packet& q : w.packets) {
                        if (q->stream_index == video_) continue;
                        const int64_t qts = ToVideo(PacketTs(q.get()), q->stream_index);
                        const int64_t qend = qts + ToVideo(q->duration, q->stream_index);
                        // Keeps what is still running at the key frame. In a time base of 1/1000,
                        // audio from 980 lasting 21 reaches 1001 and stays for a key frame at
                        // 1000. Packets without a time stay too.
                        if (qts == AV_NOPTS_VALUE || qend >= pts) kept.push_back(std::move(q));
                    }
                    w.packets.swap(kept);
                    bytes = 0;
                }
                if (pts >= ts) sceneTs = std::min(sceneTs, pts);
                // Every later frame is shown after this decode time.
                const int64_t dts = pkt->dts != AV_NOPTS_VALUE ? pkt->dts : pts;
                // Frames can arrive out of display order, so the first one at or after ts need not
                // be the earliest. With ts 100, a frame shown at 160 comes first and then one
                // shown at 120, which lowers sceneTs to 120. Only a packet with a decode time
                // above 120 proves that nothing earlier will follow.
                last = sceneTs != INT64_MAX && dts > sceneTs;
            }
            bytes += pkt->size;
            Packet copy = TakePacket(pkt.get());
            if (!copy) {
                error = AvError(AVERROR(ENOMEM));
                return false;
            }
            w.packets.push_back(std::move(copy));
            if (last) break;
            if (bytes > kWindowBytesMax) {
                error = "no key frame within 1 GiB before the scene";
                return false;
            }
        }
        // The input ended without a frame for the scene; found stays unset.
        if (sceneTs == INT64_MAX) return true;  // nothing at or after ts

        // The last key frame shown at or before the scene's first frame.
        long key = -1;
        // The scene's first frame may itself be the key frame, hence the comparison including
        // equality. Later matches overwrite earlier ones, which gives the shortest run to decode.
        for (size_t i = 0; i < w.packets.size(); ++i) {
            const AVPacket* q = w.packets[i].get();
            if (q->stream_index == video_ && (q->flags & AV_PKT_FLAG_KEY) && PacketTs(q) <= sceneTs)
                key = static_cast<long>(i);
        }
        if (key < 0 && !fromStart) {
            // Landed too late (a key frame decoded before but shown after
            // the scene's start, an index that is off): from further back.
            if (target - backoff > origin_) {
                // Each retry is measured from ts, with the distance doubling. In milliseconds with
                // origin 0 and ts 10000, the targets are 9000, 8000 and 6000; the next step would
                // pass the origin, so the file is read from the start instead. That bounds the
                // number of retries.
                target = ts - backoff;
                backoff = backoff > INT64_MAX / 4 ? INT64_MAX / 2 : backoff * 2;
            } else {
                fromStart = true;
            }
            continue;
        }
        // sceneTs is set, so the window holds at least one video packet and key is valid after
        // this loop.
        if (key < 0) {
            // From the start and still no key frame flagged: the first frame.
            for (size_t i = 0; i < w.packets.size() && key < 0; ++i) {
                if (w.packets[i]->stream_index == video_) key = static_cast<long>(i);
            }
        }
        w.keyTs = PacketTs(w.packets[key].get());
        w.sceneTs = sceneTs;
        w.found = true;
        // Video before the key frame goes, and so do the frames after it in
        // decoding order that are shown before it (they refer to frames
        // before it); other streams' packets stay for the clip to choose.
        std::deque<Packet> kept;
        // Compares positions against key, so the list is rebuilt instead of erased from, which
        // would shift them. For a key frame shown at 1000, frames that follow it but are shown at
        // 920 and 960 are dropped. The scene's first frame is never among them, since keyTs is at
        // most sceneTs.
        for (size_t i = 0; i < w.packets.size(); ++i) {
            Packet& q = w.packets[i];
            if (q->stream_index == video_ &&
                (static_cast<long>(i) < key || PacketTs(q.get()) < w.keyTs))
                continue;
            kept.push_back(std::move(q));
        }
        w.packets.swap(kept);
        return true;
    }
}

// The query gives a negative value when the muxer cannot tell; that counts as yes, and only a
// definite no is refused.
bool Holds(const AVOutputFormat* format, AVCodecID codec) {
    return avformat_query_codec(format, codec, FF_COMPLIANCE_NORMAL) != 0;
}

// Takes the extension without its dot and builds a file name from it, because the library guesses
// by name: "mkv" becomes "x.mkv" and finds matroska. Null for unknown extensions and for muxers
// not in kMuxers.
const AVOutputFormat* MuxerForExtension(const std::string& extension) {
    if (extension.empty()) return nullptr;
    const std::string name = "x." + extension;
    const AVOutputFormat* f = av_guess_format(nullptr, name.c_str(), nullptr);
    if (!f) return nullptr;
    for (const char* m : kMuxers) {
        if (std::strcmp(f->name, m) == 0) return f;
    }
    return nullptr;
}

// The muxers that understand moov_size, the index reservation that WriteHeader requests and Finish
// checks.
bool IsMovFamily(const AVOutputFormat* f) {
    for (const char* m : {"mp4", "mov", "ipod", "3gp", "3g2"}) {
        if (std::strcmp(f->name, m) == 0) return true;
    }
    return false;
}

// Creates the temporary file and the muxer context writing to it. A failure part way leaves both
// in the members for Abandon to clean up.
bool ClipOutput::Begin(const AVOutputFormat* format, std::string& error) {
    fd_ = folder_.CreateTemp(error);
    if (fd_ < 0) return false;
    int r = avformat_alloc_output_context2(&oc_, format, nullptr, nullptr);
    if (r < 0 || !oc_) {
        error = AvError(r < 0 ? r : AVERROR(ENOMEM));
        return false;
    }
    oc_->pb = OpenFileWriter(fd_);
    if (!oc_->pb) {
        error = AvError(AVERROR(ENOMEM));
        return false;
    }
    oc_->flags |= AVFMT_FLAG_CUSTOM_IO;
    return true;
}

AVStream* ClipOutput::AddStream(const AVStream* in, std::string& error) {
    AVStream* out = avformat_new_stream(oc_, nullptr);
    if (!out || avcodec_parameters_copy(out->codecpar, in->codecpar) < 0) {
        error = AvError(AVERROR(ENOMEM));
        return nullptr;
    }
    // Keep the input's codec tag where this container knows it for the same
    // codec (hvc1 stays hvc1); otherwise let the muxer choose.
    const AVCodecTag* const* tags = oc_->oformat->codec_tag;
    unsigned tag = in->codecpar->codec_tag;
    unsigned other = 0;
    // The tag is cleared only if the container's table does not tie it to this codec and offers
    // another tag for it. If the table has none for the codec, the input's tag stays.
    if (tags && av_codec_get_id(tags, tag) != in->codecpar->codec_id &&
        av_codec_get_tag2(tags, in->codecpar->codec_id, &other))
        out->codecpar->codec_tag = 0;
    // Only a wish: the muxer may pick another time base when the header is written, which is why
    // PacketCarrier rescales to the output stream's own.
    out->time_base = in->time_base;
    out->sample_aspect_ratio = in->sample_aspect_ratio;
    out->avg_frame_rate = in->avg_frame_rate;
    out->r_frame_rate = in->r_frame_rate;
    out->disposition = in->disposition;
    av_dict_copy(&out->metadata, in->metadata, 0);
    for (int i = 0; i < in->nb_side_data; ++i) {
        const AVPacketSideData& sd = in->side_data[i];
        uint8_t* data = av_stream_new_side_data(out, sd.type, sd.size);
        if (!data) {
            error = AvError(AVERROR(ENOMEM));
            return nullptr;
        }
        std::memcpy(data, sd.data, sd.size);
    }
    return out;
}

bool ClipOutput::WriteHeader(std::string& error) {
    AVDictionary* opts = nullptr;
    // Reserves room for the index ahead of the media data. If it proves too small, that only shows
    // when the trailer is written.
    if (reserve_ > 0 && IsMovFamily(oc_->oformat)) av_dict_set_int(&opts, "moov_size", reserve_, 0);
    const int r = avformat_write_header(oc_, &opts);
    av_dict_free(&opts);
    if (r < 0) {
        error = AvError(r);
        return false;
    }
    headerWritten_ = true;
    return true;
}

// The library takes over the packet's data and may hold it for interleaving, so the packet is
// blank after the call.
bool ClipOutput::Write(AVPacket* p, std::string& error) {
    const int r = av_interleaved_write_frame(oc_, p);
    if (r < 0) {
        error = AvError(r);
        return false;
    }
    return true;
}

// Completes the file and commits it under its final name. A failure up to closing the writer
// abandons the output.
bool ClipOutput::Finish(const std::string& name, bool& indexTooSmall, std::string& error) {
    indexTooSmall = false;
    int r = av_write_trailer(oc_);
    headerWritten_ = false;
    if (r < 0) {
        // With a reservation in place, this error is read as the index outgrowing it, which tells
        // the caller that another try with a different reservation makes sense.
        indexTooSmall = r == AVERROR(EINVAL) && reserve_ > 0 && IsMovFamily(oc_->oformat);
        error = AvError(r);
        Abandon();
        return false;
    }
    if (!CloseFileWriter(&oc_->pb, error)) {
        Abandon();
        return false;
    }
    avformat_free_context(oc_);
    oc_ = nullptr;
    // The descriptor passes to the folder with Commit; clearing fd_ first keeps a later Abandon
    // from discarding it.
    const int fd = fd_;
    fd_ = -1;
    return folder_.Commit(fd, name, error);
}

// Throws the unfinished file away. The writer is closed before its descriptor is given up, and its
// error is ignored since the data is unwanted. Cleared members make a repeated call do nothing.
void ClipOutput::Abandon() {
    if (oc_) {
        std::string ignored;
        CloseFileWriter(&oc_->pb, ignored);
        avformat_free_context(oc_);
        oc_ = nullptr;
    }
    if (fd_ >= 0) {
        folder_.Discard(fd_);
        fd_ = -1;
    }
    headerWritten_ = false;
}

}  // namespace cli::splitmedia

namespace cli::splitmedia {

// Bytes to reserve for the index, or 0 for no reservation. For 60 seconds of 25 fps video and 48
// kHz audio in frames of 1024, the entries are 1516 and 2828.5; at 30 bytes each plus 6144 fixed
// that makes 136479, with any extradata on top.
int64_t IndexEstimate(const Input& in, const std::vector<int>& streams, int64_t ticks) {
    const double seconds = static_cast<double>(ticks) * av_q2d(in.TimeBase());
    // Past a few hours the index is better written at the end.
    if (!(seconds > 0) || seconds > 4 * 3600) return 0;
    // A sample costs 12 to 16 bytes of index in the common case (size,
    // composition offset, its share of times, chunks and sync flags), up to
    // about 40 when every sample is a chunk of its own; a reservation that
    // turns out too small costs writing the clip again.
    double entries = 0;
    int64_t fixed = 4096;
    for (int s : streams) {
        const AVStream* st = in.Format()->streams[s];
        const AVCodecParameters* par = st->codecpar;
        fixed += 1024 + par->extradata_size;
        if (par->codec_type == AVMEDIA_TYPE_VIDEO) {
            // Takes the highest rate known, since too large a reservation costs less than too
            // small a one. The cap of 1000 keeps a nonsensical rate from inflating it.
            const double rate = std::max(
                {av_q2d(in.Rate()), av_q2d(st->avg_frame_rate), av_q2d(st->r_frame_rate), 1.0});
            entries += seconds * std::min(rate, 1000.0);
        } else if (par->codec_type == AVMEDIA_TYPE_AUDIO) {
            const int frame = par->frame_size > 0 ? par->frame_size : 1024;
            entries += seconds * std::max(par->sample_rate, 8000) / frame;
        } else {
            entries += seconds * 4;
        }
        entries += 16;
    }
    return fixed + static_cast<int64_t>(entries * 1.25 * 24);
}

}  // namespace cli::splitmedia

namespace cli::splitmedia {

// videoEnd_ starts at the clip's start, so nothing is written until Advance moves it. outIndex is
// looked up by input stream index, and only audio among the carried streams is tracked for
// AllAudioPast.
PacketCarrier::PacketCarrier(const Input& in, ClipOutput& out, const std::vector<int>& outIndex,
                             const std::vector<int>& carried, int64_t start)
    : in_(in), out_(out), outIndex_(outIndex), start_(start), videoEnd_(start) {
    for (int s : carried) {
        if (IsAudio(s)) audio_.push_back(s);
    }
}

bool PacketCarrier::IsAudio(int s) const {
    return in_.Format()->streams[s]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO;
}

// Tells the caller when to stop reading after End: Release strikes off each audio stream once it
// shows a packet at or past the end. With no carried audio it is true from the outset.
bool PacketCarrier::AllAudioPast() const { return audio_.empty(); }

// Shifts the packet so the clip starts at zero, then converts it to the output's time base. With a
// start of 90000 at 1/90000, a 1/48000 audio stream is shifted by 48000, so 48512 becomes 512.
// Needs the header written, as that settles the output time base.
bool PacketCarrier::Emit(Packet p, std::string& error) {
    const int s = p->stream_index;
    const AVRational tb = in_.Format()->streams[s]->time_base;
    const int64_t offset = av_rescale_q(start_, in_.TimeBase(), tb);
    if (p->pts != AV_NOPTS_VALUE) p->pts -= offset;
    if (p->dts != AV_NOPTS_VALUE) p->dts -= offset;
    AVStream* os = out_.Format()->streams[outIndex_[s]];
    av_packet_rescale_ts(p.get(), tb, os->time_base);
    p->stream_index = os->index;
    p->pos = -1;
    return out_.Write(p.get(), error);
}

bool PacketCarrier::Other(Packet p, std::string& error) {
    const int s = p->stream_index;
    const int64_t ts = in_.ToVideo(Input::PacketTs(p.get()), s);
    if (ts == AV_NOPTS_VALUE) return true;
    if (IsAudio(s)) {
        // Audio packets are not split: one that begins before the clip is dropped whole, even if
        // it runs into it.
        if (ts < start_) return true;
    } else {
        const AVRational tb = in_.Format()->streams[s]->time_base;
        const int64_t startInStream = av_rescale_q(start_, in_.TimeBase(), tb);
        const int64_t pts = Input::PacketTs(p.get());
        // A subtitle already showing at the start is shortened to what remains. In milliseconds
        // with a start of 10000, one at 9000 lasting 3000 becomes one at 10000 lasting 2000.
        // Without a duration, it cannot be known to reach the clip and is dropped.
        if (pts < startInStream) {
            if (p->duration <= 0 || pts + p->duration <= startInStream) return true;
            p->duration -= startInStream - pts;
            p->pts = p->dts = startInStream;
        }
    }
    pending_.push_back(std::move(p));
    return Release(error);
}

// Packets starting before end may now be written. The limit never moves back, so video ends can be
// reported out of order.
bool PacketCarrier::Advance(int64_t end, std::string& error) {
    videoEnd_ = std::max(videoEnd_, end);
    return Release(error);
}

// Fixes the limit where it stands: from now on, packets at or past it are dropped instead of
// waiting for more video.
bool PacketCarrier::End(std::string& error) {
    if (ended_) return true;
    ended_ = true;
    return Release(error);
}

bool PacketCarrier::Release(std::string& error) {
    for (auto it = pending_.begin(); it != pending_.end();) {
        const int s = (*it)->stream_index;
        // Rounding between time bases can put a trimmed subtitle just before start_, so its time
        // is raised to the start.
        const int64_t ts = std::max(start_, in_.ToVideo(Input::PacketTs(it->get()), s));
        if (ts < videoEnd_) {
            if (!Emit(std::move(*it), error)) return false;
            it = pending_.erase(it);
        } else if (ended_) {
            // Packets of a stream are taken to come in time order, so one at or past the end means
            // this stream has nothing more for the clip. For subtitles there is nothing to remove
            // from audio_.
            audio_.erase(std::remove(audio_.begin(), audio_.end(), s), audio_.end());
            it = pending_.erase(it);
        } else {
            ++it;
        }
    }
    return true;
}

}  // namespace cli::splitmedia
