/*
 * Cuts clips exactly to the frame by decoding from a key frame, dropping what lies outside the
 * scene and encoding the rest, with audio cut to the same span and the other streams carried over
 * as packets. CheckEncoder tries the settings, Prepare opens the decoders once, and Clip then runs
 * once per scene with new encoders. The video leads: the first frame inside the scene opens the
 * encoder and writes the header, and its time becomes zero for the clip. Until then, audio frames
 * and carried packets wait in queues. Each encoded frame moves videoEnd forward, and audio is
 * released only up to that point. State holds what all these steps share, part of it for the whole
 * job and part reset for each clip.
 */
#include "split_encode.h"

#include "split_output.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mathematics.h>
#include <libavutil/opt.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace cli::splitencode {

using namespace splitmedia;

namespace {

// Audio is encoded with this encoder whatever the video encoder is.
constexpr const char* kAudioEncoder = "aac";
// Audio timestamps that stray from the running sample count by less than
// this are taken as contiguous: containers that store milliseconds round
// every packet's time.
constexpr int kAudioToleranceDivisor = 200;  // 5 ms

// The two names libavcodec gives its x264 encoders. Only these get the default quality values.
bool IsX264(const AVCodec* c) {
    return std::strcmp(c->name, "libx264") == 0 || std::strcmp(c->name, "libx264rgb") == 0;
}

// Frames for one packet (null: the rest, at the end). onFrame returns
// false to stop; a packet that does not decode is skipped.
template <class OnFrame>
bool Decode(AVCodecContext* dec, const AVPacket* p, AVFrame* frame, OnFrame&& onFrame) {
    // Other send errors are passed over, as the loop below takes whatever frames are ready. False
    // comes only from lack of memory or from onFrame, so for the caller it means stop.
    const int sent = avcodec_send_packet(dec, p);
    if (sent == AVERROR(ENOMEM)) return false;
    for (;;) {
        const int r = avcodec_receive_frame(dec, frame);
        if (r < 0) return true;  // needs more input, at the end, or a damaged frame
        const bool go = onFrame(frame);
        // The frame is reused for the next picture, so a callback that wants to keep it has to
        // take its own reference.
        av_frame_unref(frame);
        if (!go) return false;
    }
}

// Packets for one frame (null: the rest, at the end).
template <class OnPacket>
bool Encode(AVCodecContext* enc, const AVFrame* f, AVPacket* pkt, std::string& error,
            OnPacket&& onPacket) {
    // Sending null to an encoder that was flushed before gives end of file, which is harmless; for
    // a real frame the same code is an error.
    int r = avcodec_send_frame(enc, f);
    if (r < 0 && !(r == AVERROR_EOF && !f)) {
        error = "the encoder failed: " + AvError(r);
        return false;
    }
    for (;;) {
        r = avcodec_receive_packet(enc, pkt);
        // Wants another frame, or has handed out its last packet after a flush. Both are the
        // normal way out of the loop.
        if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return true;
        if (r < 0) {
            error = "the encoder failed: " + AvError(r);
            return false;
        }
        const bool ok = onPacket(pkt);
        av_packet_unref(pkt);
        if (!ok) return false;
    }
}

// The library returns 0 for equal, 1 for different and a negative value for an error; the last two
// both count as different.
bool SameLayout(const AVChannelLayout& a, const AVChannelLayout& b) {
    return av_channel_layout_compare(&a, &b) == 0;
}

// The encoder's layout for the input's: the same, else one with as many
// channels, else stereo.
void ChooseLayout(const AVCodec* codec, const AVChannelLayout& in, AVChannelLayout& out) {
    AVChannelLayout want{};
    // An input without a named channel order, or with a custom one, is taken as the usual layout
    // for its number of channels, and as stereo if that number is unknown.
    if (in.order == AV_CHANNEL_ORDER_UNSPEC || in.order == AV_CHANNEL_ORDER_CUSTOM) {
        av_channel_layout_default(&want, in.nb_channels > 0 ? in.nb_channels : 2);
    } else {
        av_channel_layout_copy(&want, &in);
    }
    // No list means that the encoder states no restriction, so the wanted layout is passed on.
    if (!codec->ch_layouts) {
        av_channel_layout_copy(&out, &want);
        av_channel_layout_uninit(&want);
        return;
    }
    const AVChannelLayout* same = nullptr;
    const AVChannelLayout* count = nullptr;
    const AVChannelLayout* stereo = nullptr;
    const AVChannelLayout kStereo = AV_CHANNEL_LAYOUT_STEREO;
    // The list ends with an entry of zero channels. One pass finds the first candidate of each
    // kind, and the choice among them follows afterwards; with none of the three, the first layout
    // in the list is used.
    for (const AVChannelLayout* l = codec->ch_layouts; l->nb_channels; ++l) {
        if (!same && SameLayout(*l, want)) same = l;
        if (!count && l->nb_channels == want.nb_channels) count = l;
        if (!stereo && SameLayout(*l, kStereo)) stereo = l;
    }
    const AVChannelLayout* pick = same ? same : count ? count : stereo ? stereo : codec->ch_layouts;
    av_channel_layout_copy(&out, pick);
    av_channel_layout_uninit(&want);
}

// Returns the rate itself where the encoder takes it, else the nearest one. With 44100 and 48000
// on offer, 46050 is 1950 away from both and gets 48000. The list ends with 0, and an unknown
// input rate counts as 48000.
int ChooseRate(const AVCodec* codec, int rate) {
    if (rate <= 0) rate = 48000;
    if (!codec->supported_samplerates) return rate;
    int best = 0;
    for (const int* r = codec->supported_samplerates; *r; ++r) {
        if (*r == rate) return rate;
        // The closest, preferring a higher rate to a lower one.
        if (!best || (std::abs(*r - rate) < std::abs(best - rate)) ||
            (std::abs(*r - rate) == std::abs(best - rate) && *r > best))
            best = *r;
    }
    return best ? best : rate;
}

}  // namespace

// Returns libavcodec's own description of the encoder, which the caller must not free, or null
// with error set. The context opened here is for the trial alone and closes on return.
const AVCodec* CheckEncoder(const SplitSettings& s, std::string& error) {
    const AVCodec* codec = avcodec_find_encoder_by_name(s.encoder.c_str());
    if (!codec) {
        error = "unknown encoder '" + s.encoder + "' ('ffmpeg -encoders' lists them)";
        return nullptr;
    }
    if (codec->type != AVMEDIA_TYPE_VIDEO) {
        error = "'" + s.encoder + "' is not a video encoder";
        return nullptr;
    }
    Codec ctx(avcodec_alloc_context3(codec));
    if (!ctx) {
        error = AvError(AVERROR(ENOMEM));
        return nullptr;
    }
    // Looks for the options among the encoder's private ones, so a quality flag it does not have
    // is refused by name. Empty values are skipped, as nothing is passed on for them.
    for (const auto& [option, value] : {std::pair{"crf", s.crf}, std::pair{"preset", s.preset}}) {
        if (!value.empty() && (!ctx->priv_data || !av_opt_find(ctx->priv_data, option, nullptr, 0,
                                                               AV_OPT_SEARCH_CHILDREN))) {
            error = "the encoder '" + s.encoder + "' has no " + option + " option; leave out --" +
                    option;
            return nullptr;
        }
    }
    // A wrong value stops the job before any file is written: the options
    // are tried on a small picture.
    ctx->width = 64;
    ctx->height = 64;
    // The first format the encoder lists is one it takes by its own account, so a failure to open
    // is not put down to the picture format.
    ctx->pix_fmt = codec->pix_fmts ? codec->pix_fmts[0] : AV_PIX_FMT_YUV420P;
    ctx->time_base = AVRational{1, 25};
    ctx->framerate = AVRational{25, 1};
    ctx->thread_count = 1;
    AVDictionary* opts = nullptr;
    EncoderOptions(s, &opts);
    int r;
    {
        HoldInterrupts hold;  // the encoder's threads never take Ctrl-C
        r = avcodec_open2(ctx.get(), codec, &opts);
    }
    // Opening removes the options it used from the dictionary. One that is left was not
    // recognised, and that counts as a refusal even if opening succeeded.
    const bool leftOver = av_dict_count(opts) > 0;
    av_dict_free(&opts);
    if (r < 0 || leftOver) {
        std::string given;
        if (!s.crf.empty()) given += " --crf " + s.crf;
        if (!s.preset.empty()) given += " --preset " + s.preset;
        error = "the encoder '" + s.encoder + "' does not accept" +
                (given.empty() ? std::string(" its default settings") : given) +
                (r < 0 ? ": " + AvError(r) : std::string());
        return nullptr;
    }
    return codec;
}

}  // namespace cli::splitencode

namespace cli {

// Each value is settled alone: a given CRF with no preset keeps the CRF and still gets veryfast
// under x264. An unknown encoder name leads to empty defaults and no error, since refusing it is
// left to CheckEncoder.
void EncoderDefaults(const SplitSettings& s, std::string& crf, std::string& preset) {
    const AVCodec* codec = avcodec_find_encoder_by_name(s.encoder.c_str());
    const bool x264 = codec && splitencode::IsX264(codec);
    crf = !s.crf.empty() ? s.crf : x264 ? "22" : "";
    preset = !s.preset.empty() ? s.preset : x264 ? "veryfast" : "";
}

}  // namespace cli

namespace cli::splitencode {

// Used for the trial and for the real encoder alike, so the settings that passed the one are those
// the other gets. The caller frees the dictionary.
void EncoderOptions(const SplitSettings& s, AVDictionary** opts) {
    std::string crf;
    std::string preset;
    EncoderDefaults(s, crf, preset);
    if (!crf.empty()) av_dict_set(opts, "crf", crf.c_str(), 0);
    if (!preset.empty()) av_dict_set(opts, "preset", preset.c_str(), 0);
}

namespace {

// One audio stream, decoded and encoded to AAC, cut to the sample.
struct AudioTrack {
    // Set once in Prepare, together with the decoder, and kept from clip to clip.
    int in = -1;
    Codec dec;
    // Per clip.
    int out = -1;
    // The path of the samples is pending, swr, fifo, enc. The fifo is needed because the converter
    // returns as many samples as it likes, while the encoder may want frames of a fixed size.
    Codec enc;
    SwrContext* swr = nullptr;
    // Rate, format and layout of the input that swr was built for. Configure compares each frame
    // with them.
    AVChannelLayout swrLayout{};
    int swrRate = 0;
    int swrFormat = -1;
    AVAudioFifo* fifo = nullptr;
    std::deque<Frame> pending;  // decoded, waiting for the video to pass them
    bool begun = false;
    bool past = false;                  // a frame reached the end of the clip
    // Compared with a frame's own position to find gaps and overlaps. It counts at the input's
    // rate, whereas outPts counts at the encoder's.
    int64_t next = 0;                   // input sample position expected next
    int64_t frameEnd = AV_NOPTS_VALUE;  // end of the last decoded frame, input samples
    int64_t outPts = 0;                 // samples given to the encoder
    uint8_t** buffer = nullptr;
    int bufferSamples = 0;

    // Brings the track back to the state between clips. The input index, the decoder and the
    // sample buffer are kept for the next one. Out at -1 marks the track as not part of a clip.
    void Reset() {
        out = -1;
        enc.reset();
        swr_free(&swr);
        av_channel_layout_uninit(&swrLayout);
        swrRate = 0;
        swrFormat = -1;
        if (fifo) av_audio_fifo_free(fifo);
        fifo = nullptr;
        pending.clear();
        begun = past = false;
        next = outPts = 0;
        frameEnd = AV_NOPTS_VALUE;
    }
    ~AudioTrack() {
        Reset();
        FreeBuffer();
    }
    // The library allocates the samples as one block, at the first pointer, and the array of
    // pointers apart, so there are two things to free. Without a buffer nothing happens.
    void FreeBuffer() {
        if (buffer) av_freep(&buffer[0]);
        av_freep(&buffer);
        bufferSamples = 0;
    }
};

}  // namespace

// Holds the input and the settings by reference, so both must outlive the Reencoder. Of the fields
// for one clip, the pointers to the job, the output and the outcome are valid only while Clip
// runs.
struct Reencoder::State {
    State(Input& input, const SplitSettings& s, const AVCodec* e)
        : in(input), settings(s), encoder(e) {}
    ~State() { sws_freeContext(sws); }

    Input& in;
    const SplitSettings& settings;
    const AVCodec* encoder;
    const AVCodec* audioEncoder = nullptr;
    Codec vdec;
    std::vector<std::unique_ptr<AudioTrack>> audio;
    std::vector<int> copiedAudio;
    // Kept over all clips: sws_getCachedContext hands it back unchanged while sizes and formats
    // stay the same and replaces it otherwise.
    SwsContext* sws = nullptr;

    // Per clip.
    const ClipJob* job = nullptr;
    ClipOutput* clip = nullptr;
    ClipOutcome* outcome = nullptr;
    // Output stream by input stream, -1 for a stream that the clip does not take.
    std::vector<int> outIndex;
    std::vector<int> carried;
    std::unique_ptr<PacketCarrier> carrier;
    std::deque<Packet> early;  // carried packets before the first frame
    Codec venc;
    Frame converted;
    Packet encoded;
    bool started = false;
    bool videoDone = false;
    int64_t sceneTs = 0;  // the clip's first frame
    // The lowest value means that no frame of this clip has been encoded yet.
    int64_t lastTs = INT64_MIN;
    // End of the last encoded frame, in the video's time base. It is the limit up to which audio
    // may be released and, in the end, the clip's end.
    int64_t videoEnd = 0;
    int64_t frames = 0;

    // A track that is not in the current clip is passed over, even if it has a decoder.
    AudioTrack* TrackOf(int stream) {
        for (auto& t : audio) {
            if (t->in == stream && t->out >= 0) return t.get();
        }
        return nullptr;
    }

    bool OpenAudioEncoder(AudioTrack& t, std::string& error);
    bool OpenVideoEncoder(const AVFrame* f, std::string& error);
    bool VideoFrame(AVFrame* f);
    bool AudioFrame(AudioTrack& t, AVFrame* f);
    bool ReleaseAudio(AudioTrack& t);
    bool Push(AudioTrack& t, const AVFrame* f, int64_t offset, int64_t count);
    bool Silence(AudioTrack& t, const AVFrame* like, int64_t count);
    bool Convert(AudioTrack& t, const AVFrame* f, const uint8_t* const* data, int64_t count);
    bool Configure(AudioTrack& t, const AVFrame* f);
    bool EncodeFifo(AudioTrack& t, bool final);
    bool FinishAudio(AudioTrack& t);
    bool WritePacket(AVPacket* p, const AVCodecContext* enc, int outStream);
    // Video times and audio positions meet here: audio is compared and cut in samples at its own
    // rate. With a time base of 1/1000 and 48000 Hz, 40 becomes 1920.
    int64_t ToSamples(int64_t videoTs, int rate) const {
        return av_rescale_q(videoTs, in.TimeBase(), AVRational{1, rate});
    }
};

Reencoder::Reencoder(Input& in, const SplitSettings& settings, const AVCodec* encoder)
    : s_(std::make_unique<State>(in, settings, encoder)) {}

Reencoder::~Reencoder() = default;

// Must succeed before the first call to Clip. The decoders opened here serve all clips and are
// flushed between them, which saves opening them again for each scene.
bool Reencoder::Prepare(std::string& error, std::vector<int>& copiedAudio) {
    State& s = *s_;
    const AVStream* vs = s.in.VideoStream();
    const AVCodec* vcodec = avcodec_find_decoder(vs->codecpar->codec_id);
    s.vdec.reset(vcodec ? avcodec_alloc_context3(vcodec) : nullptr);
    if (!s.vdec || avcodec_parameters_to_context(s.vdec.get(), vs->codecpar) < 0) {
        error = "cannot decode the video";
        return false;
    }
    // The decoder needs the unit of the packet times to work with them, for example when it
    // estimates a frame's time.
    s.vdec->pkt_timebase = vs->time_base;
    // Zero lets the library pick the number of threads. With frame threads the decoder returns
    // pictures some packets late, which is why the end of the input has to drain it.
    s.vdec->thread_count = 0;
    s.vdec->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
    int opened;
    {
        HoldInterrupts hold;  // the decoder's threads never take Ctrl-C
        opened = avcodec_open2(s.vdec.get(), vcodec, nullptr);
    }
    if (int r = opened; r < 0) {
        error = "cannot decode the video: " + AvError(r);
        return false;
    }
    s.audioEncoder = avcodec_find_encoder_by_name(kAudioEncoder);
    for (int i : s.in.Mapped()) {
        const AVStream* st = s.in.Format()->streams[i];
        if (st->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) continue;
        const AVCodec* acodec = avcodec_find_decoder(st->codecpar->codec_id);
        auto t = std::make_unique<AudioTrack>();
        t->in = i;
        t->dec.reset(acodec ? avcodec_alloc_context3(acodec) : nullptr);
        bool ok = s.audioEncoder && t->dec &&
                  avcodec_parameters_to_context(t->dec.get(), st->codecpar) >= 0;
        if (ok) {
            t->dec->pkt_timebase = st->time_base;
            ok = avcodec_open2(t->dec.get(), acodec, nullptr) >= 0;
        }
        // An audio stream that cannot be decoded, or for which there is no AAC encoder, does not
        // fail the job. It gets no track, so Clip treats it like any carried stream, and the
        // caller learns of it through copiedAudio.
        if (!ok) {
            copiedAudio.push_back(i);
            s.copiedAudio.push_back(i);
            continue;
        }
        s.audio.push_back(std::move(t));
    }
    return true;
}

// Runs before the header is written, because the output stream's parameters have to be complete by
// then. What it needs is known from the input stream, so unlike the video encoder it does not wait
// for a decoded frame.
bool Reencoder::State::OpenAudioEncoder(AudioTrack& t, std::string& error) {
    const AVCodecParameters* par = in.Format()->streams[t.in]->codecpar;
    t.enc.reset(avcodec_alloc_context3(audioEncoder));
    if (!t.enc) {
        error = AvError(AVERROR(ENOMEM));
        return false;
    }
    AVCodecContext* e = t.enc.get();
    e->sample_rate = ChooseRate(audioEncoder, par->sample_rate);
    ChooseLayout(audioEncoder, par->ch_layout, e->ch_layout);
    e->sample_fmt = audioEncoder->sample_fmts ? audioEncoder->sample_fmts[0] : AV_SAMPLE_FMT_FLTP;
    e->time_base = AVRational{1, e->sample_rate};
    // Some containers keep the codec's setup data in their header and not in the stream. The
    // encoder has to know this before it is opened.
    if (clip->Format()->oformat->flags & AVFMT_GLOBALHEADER)
        e->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (int r = avcodec_open2(e, audioEncoder, nullptr); r < 0) {
        error = "cannot encode its audio: " + AvError(r);
        return false;
    }
    AVStream* os = clip->Format()->streams[t.out];
    if (avcodec_parameters_from_context(os->codecpar, e) < 0) {
        error = AvError(AVERROR(ENOMEM));
        return false;
    }
    os->time_base = e->time_base;
    // The 4096 samples are just a start: writing to the fifo enlarges it when needed.
    t.fifo = av_audio_fifo_alloc(e->sample_fmt, e->ch_layout.nb_channels, 4096);
    if (!t.fifo) {
        error = AvError(AVERROR(ENOMEM));
        return false;
    }
    return true;
}

// Called with the first frame of the clip, since size, pixel format and colour come from the
// decoded picture. This also fixes them for the whole clip; later frames that differ are converted
// to match.
bool Reencoder::State::OpenVideoEncoder(const AVFrame* f, std::string& error) {
    venc.reset(avcodec_alloc_context3(encoder));
    if (!venc) {
        error = AvError(AVERROR(ENOMEM));
        return false;
    }
    AVCodecContext* e = venc.get();
    const AVStream* vs = in.VideoStream();
    e->width = f->width;
    e->height = f->height;
    const auto format = static_cast<AVPixelFormat>(f->format);
    e->pix_fmt = format;
    // The frame's own format is kept if the encoder lists it, which avoids a conversion. Otherwise
    // the library names the listed format that loses the least.
    if (encoder->pix_fmts) {
        bool held = false;
        for (const AVPixelFormat* p = encoder->pix_fmts; *p != AV_PIX_FMT_NONE; ++p)
            held |= *p == format;
        if (!held)
            e->pix_fmt = avcodec_find_best_pix_fmt_of_list(encoder->pix_fmts, format, 0, nullptr);
    }
    // The frame's value comes first, as it can differ from the stream's; a numerator of 0 means
    // unknown.
    e->sample_aspect_ratio =
        f->sample_aspect_ratio.num > 0 ? f->sample_aspect_ratio : vs->sample_aspect_ratio;
    // The same unit as the input's video times, so a frame's time minus sceneTs is its encoder
    // timestamp with no rounding.
    e->time_base = in.TimeBase();
    e->framerate = in.Rate();
    e->color_range = f->color_range;
    e->color_primaries = f->color_primaries;
    e->color_trc = f->color_trc;
    e->colorspace = f->colorspace;
    e->chroma_sample_location = f->chroma_location;
    e->thread_count = 0;  // one per core, as the ffmpeg program does
    if (clip->Format()->oformat->flags & AVFMT_GLOBALHEADER)
        e->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    AVDictionary* opts = nullptr;
    EncoderOptions(settings, &opts);
    int r;
    {
        HoldInterrupts hold;  // the encoder's threads never take Ctrl-C
        r = avcodec_open2(e, encoder, &opts);
    }
    av_dict_free(&opts);
    if (r < 0) {
        error = "cannot open the encoder '" + settings.encoder + "': " + AvError(r);
        return false;
    }
    AVStream* os = clip->Format()->streams[outIndex[in.VideoIndex()]];
    // Only after opening, since the parameters then include the setup data that the encoder has
    // produced.
    if (avcodec_parameters_from_context(os->codecpar, e) < 0) {
        error = AvError(AVERROR(ENOMEM));
        return false;
    }
    os->time_base = e->time_base;
    os->sample_aspect_ratio = e->sample_aspect_ratio;
    os->avg_frame_rate = in.Rate();
    os->r_frame_rate = in.Rate();
    return true;
}

// The muxer may choose its own time base when the header is written, so the stream's value is read
// anew for each packet and not taken to be the encoder's.
bool Reencoder::State::WritePacket(AVPacket* p, const AVCodecContext* enc, int outStream) {
    AVStream* os = clip->Format()->streams[outStream];
    av_packet_rescale_ts(p, enc->time_base, os->time_base);
    p->stream_index = outStream;
    return clip->Write(p, outcome->error);
}

// Takes the decoder's pictures in order of presentation. With a scene from 100 to 200 and frames
// at 0, 40, 80, 120, 160 and 200, the first three are dropped, 120 is encoded at 0 and 160 at 40,
// and 200 ends the clip with videoEnd at 200. False means an error or a stop, and Clip gives up on
// both.
bool Reencoder::State::VideoFrame(AVFrame* f) {
    if (videoDone) return true;
    int64_t ts = f->best_effort_timestamp;
    // A picture without a time is put one frame after the last one encoded.
    if (ts == AV_NOPTS_VALUE) {
        if (lastTs == INT64_MIN) return true;  // nowhere to place it
        ts = lastTs + in.FrameTicks();
    }
    // Decoding begins at a key frame, so pictures before the scene come through because later ones
    // refer to them. Times that do not increase are dropped, because the encoder's timestamps have
    // to.
    if (ts < job->startTs || ts <= lastTs) return true;
    if (ts >= job->endTs) {
        // The next scene's first frame: the clip ends where it starts.
        videoDone = true;
        if (!started) return true;
        videoEnd = ts;
        // The end is now fixed, so audio held back at the old limit can be cut to it and sent on.
        for (auto& t : audio) {
            if (t->out >= 0 && !ReleaseAudio(*t)) return false;
        }
        return true;
    }
    // The order is fixed: the encoder supplies the parameters that go into the header, and no
    // packet may be written ahead of it. The carried packets that came too early then go through
    // the carrier in the order they arrived.
    if (!started) {
        sceneTs = ts;
        videoEnd = ts;
        if (!OpenVideoEncoder(f, outcome->error) || !clip->WriteHeader(outcome->error))
            return false;
        carrier = std::make_unique<PacketCarrier>(in, *clip, outIndex, carried, sceneTs);
        started = true;
        for (Packet& p : early) {
            if (!carrier->Other(std::move(p), outcome->error)) return false;
        }
        early.clear();
    }
    AVCodecContext* e = venc.get();
    AVFrame* input = f;
    // True for a format that the encoder does not take, and for a picture size or format that
    // changes in the middle of the clip.
    if (f->width != e->width || f->height != e->height || f->format != e->pix_fmt) {
        sws = sws_getCachedContext(sws, f->width, f->height, static_cast<AVPixelFormat>(f->format),
                                   e->width, e->height, e->pix_fmt, SWS_BICUBIC, nullptr, nullptr,
                                   nullptr);
        if (!converted) {
            converted.reset(av_frame_alloc());
            if (!converted) return false;
            converted->width = e->width;
            converted->height = e->height;
            converted->format = e->pix_fmt;
            if (av_frame_get_buffer(converted.get(), 0) < 0) return false;
        }
        // The encoder may still hold a reference to the last converted picture, so drawing into it
        // again could alter a frame waiting to be encoded. This call copies the buffer in that
        // case.
        if (!sws || av_frame_make_writable(converted.get()) < 0) {
            outcome->error = "cannot convert the video's pictures for the encoder";
            return false;
        }
        sws_scale(sws, f->data, f->linesize, 0, f->height, converted->data, converted->linesize);
        // Copies the frame's timestamps along with its other properties, so the clip's own time
        // has to be set after it.
        av_frame_copy_props(converted.get(), f);
        input = converted.get();
    }
    input->pts = ts - sceneTs;
    // The decoder leaves the source's picture type in the frame, and an encoder such as x264 would
    // take it as an order. Cleared, the encoder decides for itself.
    input->pict_type = AV_PICTURE_TYPE_NONE;
    const int vout = outIndex[in.VideoIndex()];
    if (!Encode(e, input, encoded.get(), outcome->error,
                [&](AVPacket* p) { return WritePacket(p, e, vout); }))
        return false;
    lastTs = ts;
    // The frame's own duration where it has one, else one frame at the nominal rate. For the last
    // picture of the video this is where the clip ends.
    videoEnd = ts + (f->pkt_duration > 0 ? f->pkt_duration : in.FrameTicks());
    ++frames;
    // Counts the frames of this clip alone. The stopped flag is what tells a stop from a failure,
    // since both return false from here.
    if (!job->progress(frames)) {
        outcome->stopped = true;
        return false;
    }
    // Carried streams and audio follow only after the picture, up to the time it ends.
    if (!carrier->Advance(videoEnd, outcome->error)) return false;
    for (auto& t : audio) {
        if (t->out >= 0 && !ReleaseAudio(*t)) return false;
    }
    return true;
}

// Places a decoded frame by its sample position and queues it. Once the clip's end has been
// passed, the track takes nothing more.
bool Reencoder::State::AudioFrame(AudioTrack& t, AVFrame* f) {
    if (t.past || f->nb_samples <= 0 || f->sample_rate <= 0) return true;
    const AVRational tb = in.Format()->streams[t.in]->time_base;
    // A frame without a time continues where the last one ended. If there is no last one, it
    // cannot be placed and is dropped.
    int64_t start = f->best_effort_timestamp != AV_NOPTS_VALUE
                        ? av_rescale_q(f->best_effort_timestamp, tb, AVRational{1, f->sample_rate})
                        : t.frameEnd;
    if (start == AV_NOPTS_VALUE) return true;
    // Noted before the frame can be dropped below, so that a later frame without a time still
    // finds its place. The test leaves one frame of margin: with a scene starting at sample 48000
    // and frames of 1024, one is dropped if it ends before 46976.
    t.frameEnd = start + f->nb_samples;
    // Frames that end before the scene can start are of no use.
    if (job->startTs != INT64_MIN &&
        t.frameEnd < ToSamples(job->startTs, f->sample_rate) - f->nb_samples)
        return true;
    // Takes a reference and does not copy the samples. It is needed because Decode clears the
    // frame once this returns.
    Frame copy(av_frame_alloc());
    if (!copy || av_frame_ref(copy.get(), f) < 0) return false;
    copy->best_effort_timestamp = start;  // in samples from here on
    t.pending.push_back(std::move(copy));
    return ReleaseAudio(t);
}

// Hands the decoded audio that the video has passed to the encoder, cut to
// the clip: from the first frame's time to where the last frame ends.
bool Reencoder::State::ReleaseAudio(AudioTrack& t) {
    // Before the first picture there is no zero point to cut at, so everything stays in the queue.
    if (!started) return true;
    while (!t.pending.empty()) {
        const AVFrame* f = t.pending.front().get();
        const int rate = f->sample_rate;
        const int64_t from = f->best_effort_timestamp;
        const int64_t to = from + f->nb_samples;
        const int64_t horizon = ToSamples(videoEnd, rate);
        // While the video runs, a frame that reaches beyond it has to wait, because the clip may
        // end inside it. With videoEnd at sample 1920, a frame from 1024 to 2048 stays until the
        // next picture or the end. Once the video is done, nothing waits.
        if (!videoDone && to > horizon) break;
        const int64_t first = ToSamples(sceneTs, rate);
        const int64_t last = videoDone ? horizon : INT64_MAX;
        // The first frame sets the expected position to the start of the clip, not to its own.
        // Audio that begins late is therefore seen as a gap and gets silence in front.
        if (!t.begun) {
            t.begun = true;
            t.next = first;
        }
        // Cuts the frame to the clip. A frame from 1000 to 2024 with the clip starting at 1500
        // gives an offset of 500 and a count of 524. A frame wholly outside has a at or above b
        // and is just removed.
        const int64_t a = std::max(from, first);
        const int64_t b = std::min(to, last);
        if (a < b && !Push(t, f, a - from, b - a)) return false;
        if (to >= last) t.past = true;
        t.pending.pop_front();
    }
    return EncodeFifo(t, false);
}

// Offset and count select a part of the frame, in samples per channel. At 48000 Hz the tolerance
// is 240 samples. A frame 480 late gets 480 samples of silence before it; one 480 early, with 1024
// samples, loses its first 480 and adds 544. Smaller deviations are ignored, but as each frame is
// compared with the running count, they cannot add up unnoticed.
bool Reencoder::State::Push(AudioTrack& t, const AVFrame* f, int64_t offset, int64_t count) {
    const int64_t at = f->best_effort_timestamp + offset;
    const int64_t tolerance = f->sample_rate / kAudioToleranceDivisor;
    const int64_t gap = at - t.next;
    if (gap > tolerance) {
        // Audio missing from the stream: silence keeps what follows in sync.
        if (!Silence(t, f, gap)) return false;
        t.next += gap;
    } else if (gap < -tolerance) {
        // Overlapping what was given already.
        const int64_t skip = std::min(-gap, count);
        offset += skip;
        count -= skip;
        if (count <= 0) return true;
    }
    const int channels = f->ch_layout.nb_channels;
    const auto format = static_cast<AVSampleFormat>(f->format);
    const int bytes = av_get_bytes_per_sample(format);
    const bool planar = av_sample_fmt_is_planar(format);
    // Planar formats have one pointer for each channel, interleaved ones a single pointer where a
    // sample step spans all channels. That is why the byte offset is multiplied by the channel
    // count only for the latter.
    std::vector<const uint8_t*> data(planar ? channels : 1);
    for (size_t c = 0; c < data.size(); ++c) {
        data[c] = f->extended_data[c] + offset * bytes * (planar ? 1 : channels);
    }
    if (!Convert(t, f, data.data(), count)) return false;
    t.next += count;
    return true;
}

// Takes the format of a neighbouring frame, so the silence passes through the same converter as
// the sound around it and no rebuild is needed. The buffer holds one second at most and is used
// repeatedly: 100000 samples at 48000 Hz go out as 48000, 48000 and 4000.
bool Reencoder::State::Silence(AudioTrack& t, const AVFrame* like, int64_t count) {
    const auto format = static_cast<AVSampleFormat>(like->format);
    const int channels = like->ch_layout.nb_channels;
    const int chunk = static_cast<int>(std::min<int64_t>(count, like->sample_rate));
    uint8_t** silence = nullptr;
    if (av_samples_alloc_array_and_samples(&silence, nullptr, channels, chunk, format, 0) < 0)
        return false;
    av_samples_set_silence(silence, 0, chunk, channels, format);
    bool ok = true;
    for (int64_t left = count; ok && left > 0; left -= chunk) {
        ok = Convert(t, like, silence, std::min<int64_t>(left, chunk));
    }
    av_freep(&silence[0]);
    av_freep(&silence);
    return ok;
}

// Makes sure that the converter fits the frame. For an unchanged format it returns at once, so
// calling it for each frame costs little.
bool Reencoder::State::Configure(AudioTrack& t, const AVFrame* f) {
    if (t.swr && t.swrRate == f->sample_rate && t.swrFormat == f->format &&
        SameLayout(t.swrLayout, f->ch_layout))
        return true;
    if (t.swr) {
        // The stream's format changed: what the old converter holds first.
        if (!Convert(t, nullptr, nullptr, 0)) return false;
        swr_free(&t.swr);
    }
    AVChannelLayout inLayout{};
    if (f->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) {
        av_channel_layout_default(&inLayout, f->ch_layout.nb_channels);
    } else {
        av_channel_layout_copy(&inLayout, &f->ch_layout);
    }
    AVCodecContext* e = t.enc.get();
    const int r =
        swr_alloc_set_opts2(&t.swr, &e->ch_layout, e->sample_fmt, e->sample_rate, &inLayout,
                            static_cast<AVSampleFormat>(f->format), f->sample_rate, 0, nullptr);
    av_channel_layout_uninit(&inLayout);
    if (r < 0 || swr_init(t.swr) < 0) {
        outcome->error = "cannot convert the audio for the encoder";
        return false;
    }
    av_channel_layout_uninit(&t.swrLayout);
    // Stores the layout as the frame gives it, not the default put in for an unspecified one. The
    // two never compare as equal, so storing the default would rebuild the converter for every
    // frame.
    av_channel_layout_copy(&t.swrLayout, &f->ch_layout);
    t.swrRate = f->sample_rate;
    t.swrFormat = f->format;
    return true;
}

// Converts count samples (none with null data: what the converter holds)
// into the encoder's format and queues them.
bool Reencoder::State::Convert(AudioTrack& t, const AVFrame* f, const uint8_t* const* data,
                               int64_t count) {
    if (f && !Configure(t, f)) return false;
    // No converter means that this track had no sound so far, and there is nothing to drain.
    if (!t.swr) return true;
    const AVCodecContext* e = t.enc.get();
    // An upper bound that includes what the converter holds from earlier calls, so the output
    // always fits and nothing is left behind for lack of room.
    const int room = swr_get_out_samples(t.swr, static_cast<int>(count));
    // The buffer only grows, and Reset leaves it alone, so later clips can use it again.
    if (room > t.bufferSamples) {
        t.FreeBuffer();
        if (av_samples_alloc_array_and_samples(&t.buffer, nullptr, e->ch_layout.nb_channels, room,
                                               e->sample_fmt, 0) < 0)
            return false;
        t.bufferSamples = room;
    }
    if (room <= 0) return true;
    const int n = swr_convert(t.swr, t.buffer, room, const_cast<const uint8_t**>(data),
                              static_cast<int>(count));
    if (n < 0) {
        outcome->error = "cannot convert the audio for the encoder";
        return false;
    }
    // Fewer samples queued than converted counts as a failure, since it would shift everything
    // after them.
    return n == 0 || av_audio_fifo_write(t.fifo, reinterpret_cast<void**>(t.buffer), n) == n;
}

// Sends full frames and leaves the remainder for the next call; final sends that too. With 2500
// samples and frames of 1024, two go out and 452 wait. An encoder without a fixed size gets 1024
// at a time.
bool Reencoder::State::EncodeFifo(AudioTrack& t, bool final) {
    AVCodecContext* e = t.enc.get();
    const int size = e->frame_size > 0 ? e->frame_size : 1024;
    // Tells whether the encoder accepts a last frame that is shorter than the others. If not, the
    // frame is filled up with silence.
    const bool shortLast =
        !e->frame_size || (audioEncoder->capabilities &
                           (AV_CODEC_CAP_SMALL_LAST_FRAME | AV_CODEC_CAP_VARIABLE_FRAME_SIZE));
    while (av_audio_fifo_size(t.fifo) >= size || (final && av_audio_fifo_size(t.fifo) > 0)) {
        const int n = std::min(size, av_audio_fifo_size(t.fifo));
        Frame fr(av_frame_alloc());
        if (!fr) return false;
        fr->nb_samples = shortLast ? n : size;
        fr->format = e->sample_fmt;
        fr->sample_rate = e->sample_rate;
        if (av_channel_layout_copy(&fr->ch_layout, &e->ch_layout) < 0 ||
            av_frame_get_buffer(fr.get(), 0) < 0)
            return false;
        if (fr->nb_samples > n) {
            av_samples_set_silence(fr->extended_data, n, fr->nb_samples - n,
                                   e->ch_layout.nb_channels, e->sample_fmt);
        }
        if (av_audio_fifo_read(t.fifo, reinterpret_cast<void**>(fr->extended_data), n) != n)
            return false;
        fr->pts = t.outPts;
        // Advances by the real samples, not by the padding, so that the timestamps count only what
        // came from the fifo.
        t.outPts += n;
        if (!Encode(e, fr.get(), encoded.get(), outcome->error,
                    [&](AVPacket* p) { return WritePacket(p, e, t.out); }))
            return false;
    }
    return true;
}

// Empties the stages in the order the samples pass them: queue, converter, fifo, encoder. Any
// other order would leave samples behind in an earlier stage. The video has to be done by then, as
// the queue holds back audio beyond it until that is so.
bool Reencoder::State::FinishAudio(AudioTrack& t) {
    if (!ReleaseAudio(t) || !Convert(t, nullptr, nullptr, 0) || !EncodeFifo(t, true)) return false;
    AVCodecContext* e = t.enc.get();
    return Encode(e, nullptr, encoded.get(), outcome->error,
                  [&](AVPacket* p) { return WritePacket(p, e, t.out); });
}

// Makes one clip: find the key frame, reset, set up the streams, decode until the video and its
// audio have passed the end, drain, finish. The early returns leave the tracks as they are, which
// does no harm because the next call resets them first.
bool Reencoder::Clip(OutputFolder& folder, const ClipJob& job, ClipOutcome& out) {
    State& s = *s_;
    Input& in = s.in;
    Window w;
    if (!in.Locate(job.startTs, w, out.error)) return false;
    if (!w.found) {
        out.error = "it starts after the last frame of the video";
        return false;
    }
    // The decoders still hold pictures and sound from the last clip, and one that was drained
    // takes no packets until it is flushed.
    avcodec_flush_buffers(s.vdec.get());
    for (auto& t : s.audio) {
        t->Reset();
        avcodec_flush_buffers(t->dec.get());
    }
    ClipOutput clip(folder);
    s.job = &job;
    s.clip = &clip;
    s.outcome = &out;
    s.carrier.reset();
    s.early.clear();
    s.venc.reset();
    s.converted.reset();
    s.encoded = NewPacket();
    s.started = s.videoDone = false;
    s.lastTs = INT64_MIN;
    s.frames = 0;
    s.carried.clear();
    // Starts with no stream mapped; the loop below enters those that the job names.
    s.outIndex.assign(in.Format()->nb_streams, -1);
    if (!s.encoded || !clip.Begin(job.format, out.error)) return false;
    for (int i : job.streams) {
        AVStream* os = clip.AddStream(in.Format()->streams[i], out.error);
        if (!os) return false;
        s.outIndex[i] = os->index;
        // A stream counts as encoded if it is the video or has an audio track. All others go to
        // the carrier as they are.
        bool encoded = i == in.VideoIndex();
        for (auto& t : s.audio) {
            if (t->in != i) continue;
            t->out = os->index;
            if (!s.OpenAudioEncoder(*t, out.error)) return false;
            encoded = true;
        }
        if (!encoded) s.carried.push_back(i);
    }
    // The estimate needs the length of the clip. An open end is replaced by the end of the video,
    // and the start is the key frame's time. The maximum keeps the length from going below zero.
    if (job.reserveIndex > 0) {
        const int64_t end = job.endTs == INT64_MAX ? in.FirstTick(in.EndNumber()) : job.endTs;
        clip.ReserveIndex(IndexEstimate(in, job.streams, std::max<int64_t>(0, end - w.keyTs)));
    }

    Frame frame(av_frame_alloc());
    if (!frame) return false;
    // Sends a packet on its way by stream: to the video decoder, to an audio decoder or to the
    // carrier. Streams not in the clip are ignored. False means that the clip has failed or was
    // stopped.
    auto handle = [&](const AVPacket* p) {
        const int i = p->stream_index;
        if (s.outIndex[i] < 0) return true;
        if (i == in.VideoIndex()) {
            if (s.videoDone) return true;
            return Decode(s.vdec.get(), p, frame.get(),
                          [&](AVFrame* f) { return s.VideoFrame(f); });
        }
        if (AudioTrack* t = s.TrackOf(i)) {
            if (t->past) return true;
            return Decode(t->dec.get(), p, frame.get(),
                          [&](AVFrame* f) { return s.AudioFrame(*t, f); });
        }
        // Takes a reference of its own because the reading loop reuses its packet. As long as
        // there is no carrier the packet waits in early.
        Packet copy = NewPacket();
        if (!copy || av_packet_ref(copy.get(), p) < 0) return false;
        if (!s.carrier) {
            s.early.push_back(std::move(copy));
            return true;
        }
        return s.carrier->Other(std::move(copy), out.error);
    };
    // True when no audio, encoded or carried, is still short of the end. Containers often store
    // audio later than the video it belongs to, so reading cannot stop with the last picture.
    auto audioPast = [&] {
        for (auto& t : s.audio) {
            if (t->out >= 0 && !t->past) return false;
        }
        return !s.carrier || s.carrier->AllAudioPast();
    };
    // The packets that Locate collected come first; the reading loop below then goes on from the
    // input.
    for (Packet& p : w.packets) {
        if (!handle(p.get())) return false;
    }
    w.packets.clear();
    Packet pkt = NewPacket();
    if (!pkt) return false;
    const int64_t trail = av_rescale_q(kTrailSeconds, AVRational{1, 1}, in.TimeBase());
    bool atEnd = false;
    while (!(s.videoDone && audioPast())) {
        const int r = in.Read(pkt.get());
        if (r < 0) {
            out.error = AvError(r);
            return false;
        }
        if (r == 0) {
            atEnd = true;
            break;
        }
        // A track may end early or have a hole, and then it would never be seen to pass the end. A
        // packet of any stream whose time lies more than kTrailSeconds beyond the end of the video
        // therefore stops the reading as well.
        if (s.videoDone) {
            const int64_t ts = in.ToVideo(Input::PacketTs(pkt.get()), pkt->stream_index);
            if (ts != AV_NOPTS_VALUE && ts > s.videoEnd + trail) {
                av_packet_unref(pkt.get());
                break;
            }
        }
        const bool ok = handle(pkt.get());
        av_packet_unref(pkt.get());
        if (!ok) return false;
    }
    if (atEnd) {
        // The rest of what the decoders hold.
        if (!s.videoDone && !Decode(s.vdec.get(), nullptr, frame.get(),
                                    [&](AVFrame* f) { return s.VideoFrame(f); }))
            return false;
        for (auto& t : s.audio) {
            if (t->out >= 0 && !t->past &&
                !Decode(t->dec.get(), nullptr, frame.get(),
                        [&](AVFrame* f) { return s.AudioFrame(*t, f); }))
                return false;
        }
    }
    // At the end of the input no later frame has set this. It makes the end of the last picture
    // the final limit for the audio that is still queued.
    s.videoDone = true;
    if (!s.started) {
        out.error = "no frame of it could be decoded";
        return false;
    }
    AVCodecContext* e = s.venc.get();
    const int vout = s.outIndex[in.VideoIndex()];
    // Gets the pictures the encoder has held back, which it does to look ahead or to reorder them.
    if (!Encode(e, nullptr, s.encoded.get(), out.error,
                [&](AVPacket* p) { return s.WritePacket(p, e, vout); }))
        return false;
    for (auto& t : s.audio) {
        if (t->out >= 0 && !s.FinishAudio(*t)) return false;
    }
    // The carrier always exists here: it is made together with started, which was tested above.
    if (!s.carrier->End(out.error)) return false;
    // These are the times really cut, in the video's time base, and not those of the job; the
    // start is the time of the first picture encoded.
    out.startTs = s.sceneTs;
    out.endTs = s.videoEnd;
    out.frames = s.frames;
    const bool ok = clip.Finish(job.name, out.indexTooSmall, out.error);
    for (auto& t : s.audio) t->Reset();
    return ok;
}

}  // namespace cli::splitencode
