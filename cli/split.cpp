// rylscene split: the job over all scenes, and the clips by stream copy.
#include "split.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <system_error>

extern "C" {
#include <libavutil/mathematics.h>
}

#include "files.h"
#include "split_encode.h"
#include "split_media.h"
#include "split_names.h"

namespace cli {

using namespace splitmedia;

namespace {

// What ChooseContainer settles on and Plan builds the names from. A null format means nothing has
// been chosen yet; extension carries no dot, Dotted adds it for messages.
struct Container {
    const AVOutputFormat* format = nullptr;
    std::string extension;
    std::string stemTemplate;  // the template without the extension
};

// Starts from a fresh SplitResult, so warnings gathered so far are dropped. SplitVideo therefore
// uses it only before the first clip; later errors are written into the running result, which
// keeps the clips already made.
SplitResult Fail(SplitResult::ErrorKind kind, std::string message) {
    SplitResult r;
    r.outcome = SplitResult::Failed;
    r.errorKind = kind;
    r.error = std::move(message);
    return r;
}

std::string Dotted(const std::string& extension) { return "." + extension; }

// Callers build a std::string from the result, which a null pointer must never reach.
const char* CodecName(AVCodecID id) {
    const char* name = avcodec_get_name(id);
    return name ? name : "unknown";
}

// The container: the template's extension when it names one, else the
// input's for stream copy; for re-encoding the input's when it holds the
// encoder's codec and AAC, else MP4, else Matroska.
bool ChooseContainer(const std::string& video, const SplitSettings& s, AVCodecID videoCodec,
                     Container& c, std::string& error) {
    const std::string& t = s.nameTemplate;
    const size_t dot = t.find_last_of('.');
    // A dot in first place does not count: for ".mkv" the stem would be empty.
    if (dot != std::string::npos && dot > 0) {
        const std::string ext = t.substr(dot + 1);
        // Text after the last dot that holds a variable or a slash is part of the name or path:
        // "a.b/clip" gives "b/clip", which is no extension.
        if (ext.find_first_of("$/{}") == std::string::npos) {
            // An ending no muxer knows stays in the name, so a dot used as plain punctuation does
            // no harm.
            if (const AVOutputFormat* f = MuxerForExtension(ext)) {
                // "clip-$SCENE_NUMBER.mp4" becomes extension "mp4" and stem "clip-$SCENE_NUMBER".
                c = Container{f, ext, t.substr(0, dot)};
            }
        }
    }
    if (c.format) {
        // Only re-encoding can be checked here, as its codec follows from the encoder. For stream
        // copy videoCodec is still AV_CODEC_ID_NONE, and SplitVideo checks each stream once the
        // input is open.
        if (s.mode == SplitMode::Reencode && !Holds(c.format, videoCodec)) {
            error = "a " + Dotted(c.extension) + " file cannot hold " + CodecName(videoCodec) +
                    " video; choose another extension in --template or another --encoder";
            return false;
        }
        return true;
    }
    c.stemTemplate = t;
    const std::string own = VideoExtension(video);
    if (s.mode == SplitMode::Copy) {
        if (const AVOutputFormat* f = MuxerForExtension(own)) {
            c.format = f;
            c.extension = own;
        } else {
            c.format = MuxerForExtension("mkv");
            c.extension = "mkv";
        }
        return c.format != nullptr;
    }
    // The first match wins, so the order is the preference. An input that is itself an MP4 just
    // has "mp4" tried twice.
    for (const std::string& ext : {own, std::string("mp4"), std::string("mkv")}) {
        const AVOutputFormat* f = MuxerForExtension(ext);
        if (f && Holds(f, videoCodec) && Holds(f, AV_CODEC_ID_AAC)) {
            c = Container{f, ext, t};
            return true;
        }
    }
    error = "no container holds " + std::string(CodecName(videoCodec)) + " video";
    return false;
}

// The checks and names PlanSplit and SplitVideo share, made before the input is opened. On success
// names[i] belongs to scenes[i]; after a failure names may be partly filled. *encoder is set only
// when re-encoding, so callers start it at null.
SplitResult Plan(const std::string& video, const std::vector<SplitScene>& scenes,
                 const SplitSettings& settings, std::vector<std::string>& names, Container& c,
                 const AVCodec** encoder) {
    names.clear();
    if (scenes.empty()) return Fail(SplitResult::Usage, "there are no scenes to split");
    AVCodecID videoCodec = AV_CODEC_ID_NONE;
    if (settings.mode == SplitMode::Reencode) {
        std::string error;
        *encoder = splitencode::CheckEncoder(settings, error);
        if (!*encoder) return Fail(SplitResult::Usage, error);
        videoCodec = (*encoder)->id;
    }
    std::string error;
    if (!ChooseContainer(video, settings, videoCodec, c, error))
        return Fail(SplitResult::Usage, error);

    // The number width comes from the largest scene number, not from how many scenes there are:
    // for scenes 3 and 120 it is worked out from 120.
    int largest = 0;
    for (const SplitScene& sc : scenes) largest = std::max(largest, sc.number);
    ClipNameFields fields;
    fields.videoName = settings.videoName.empty() ? VideoStem(video) : settings.videoName;
    fields.numberWidth = SceneNumberWidth(largest);
    std::map<std::string, int> seen;
    for (const SplitScene& sc : scenes) {
        // Frames are the half-open range [startFrame, endFrame), so 10 to 10 is empty. The
        // progress sums in SplitVideo rely on this check.
        if (sc.startFrame < 0 || sc.endFrame <= sc.startFrame) {
            return Fail(SplitResult::Usage, "scene " + std::to_string(sc.number) +
                                                " has no frames (frames " +
                                                std::to_string(sc.startFrame) + " to " +
                                                std::to_string(sc.endFrame) + ")");
        }
        fields.number = sc.number;
        fields.startFrame = sc.startFrame;
        fields.endFrame = sc.endFrame;
        fields.startMs = sc.startMs;
        fields.endMs = sc.endMs;
        std::string name = ClipFileName(c.stemTemplate, fields, c.extension);
        // emplace leaves an existing entry alone, so on a clash at->second is the earlier scene's
        // number. The map gets a copy of name, which is still whole when it is moved into names
        // below.
        const auto [at, fresh] = seen.emplace(name, sc.number);
        if (!fresh) {
            return Fail(SplitResult::Usage,
                        "the name template gives scenes " + std::to_string(at->second) + " and " +
                            std::to_string(sc.number) + " the same file name '" + name +
                            "'; put $SCENE_NUMBER in it");
        }
        names.push_back(std::move(name));
    }
    SplitResult ok;
    ok.outcome = SplitResult::Finished;
    ok.container = c.format->name;
    return ok;
}

// Copies one scene's packets without decoding. The clip begins at the key frame w.keyTs that
// Locate found, which may lie before job.startTs, and runs to the first video packet at or past
// job.endTs. False means either an error, in out.error, or a stop asked for by the progress
// callback, in out.stopped.
bool CopyClip(Input& in, OutputFolder& folder, const ClipJob& job, ClipOutcome& out) {
    Window w;
    if (!in.Locate(job.startTs, w, out.error)) return false;
    if (!w.found) {
        out.error = "it starts after the last frame of the video";
        return false;
    }
    ClipOutput clip(folder);
    if (!clip.Begin(job.format, out.error)) return false;
    // Maps input stream numbers to the clip's; -1 marks a stream that is not carried, whose
    // packets handle skips.
    std::vector<int> outIndex(in.Format()->nb_streams, -1);
    for (int s : job.streams) {
        AVStream* os = clip.AddStream(in.Format()->streams[s], out.error);
        if (!os) return false;
        outIndex[s] = os->index;
    }
    if (job.reserveIndex > 0) {
        // A scene that runs to the end has INT64_MAX as its endTs, useless for an estimate, so the
        // end the container gives is used. The clamp to 0 covers a container whose end lies before
        // the key frame.
        const int64_t end = job.endTs == INT64_MAX ? in.FirstTick(in.EndNumber()) : job.endTs;
        clip.ReserveIndex(IndexEstimate(in, job.streams, std::max<int64_t>(0, end - w.keyTs)));
    }
    if (!clip.WriteHeader(out.error)) return false;

    // Everything but the first entry: job.streams must have the video stream in front, or the
    // video would be handed to the carrier as a stream to go alongside.
    std::vector<int> carried(job.streams.begin() + 1, job.streams.end());
    PacketCarrier carrier(in, clip, outIndex, carried, w.keyTs);
    bool videoDone = false;
    int64_t frames = 0;
    int64_t sceneFrames = 0;
    // Seconds in ticks of the video's time base: with a base of 1/90000 each second becomes 90000.
    const int64_t trail = av_rescale_q(kTrailSeconds, AVRational{1, 1}, in.TimeBase());
    // True means go on, also for a packet that is skipped; false ends the clip.
    auto video = [&](Packet p) {
        const int64_t ts = Input::PacketTs(p.get());
        // Frames shown before the key frame can follow it in decoding order and may need frames
        // the clip does not have, so they are left out, as are packets without a timestamp.
        if (videoDone || ts == AV_NOPTS_VALUE || ts < w.keyTs) return true;
        // With packets in the order 0 3 1 2 6 4 5 and an end at 6, the packet of 6 ends the video,
        // and 4 and 5 are skipped through videoDone.
        if (ts >= job.endTs) {
            // The next scene's first frame in decoding order: the frames
            // after it that are shown before it may refer to it.
            videoDone = true;
            return carrier.End(out.error);
        }
        // Worked out before Emit, which takes the packet away. A packet without a duration counts
        // as one frame long.
        const int64_t end = ts + (p->duration > 0 ? p->duration : in.FrameTicks());
        if (!carrier.Emit(std::move(p), out.error)) return false;
        ++frames;
        // Lead-in frames from the key frame up to the scene's start are copied but not reported,
        // so progress counts the scene's own frames only.
        if (ts >= job.startTs && !job.progress(++sceneFrames)) {
            out.stopped = true;
            return false;
        }
        return carrier.Advance(end, out.error);
    };
    auto handle = [&](Packet p) {
        const int s = p->stream_index;
        if (outIndex[s] < 0) return true;
        return s == in.VideoIndex() ? video(std::move(p)) : carrier.Other(std::move(p), out.error);
    };
    // The packets Locate has already read come first; reading then goes on behind them.
    for (Packet& p : w.packets) {
        if (!handle(std::move(p))) return false;
    }
    w.packets.clear();
    Packet pkt = NewPacket();
    if (!pkt) {
        out.error = AvError(AVERROR(ENOMEM));
        return false;
    }
    // The video's end alone is not enough: audio belonging to the last frames may be stored after
    // them in the file.
    while (!(videoDone && carrier.AllAudioPast())) {
        const int r = in.Read(pkt.get());
        if (r < 0) {
            out.error = AvError(r);
            return false;
        }
        if (r == 0) break;
        // A track with no more packets would never let AllAudioPast become true, and the loop
        // would read on to the end of the file. A packet of any stream more than the trail past
        // the video's end stops it.
        if (videoDone) {
            const int64_t ts = in.ToVideo(Input::PacketTs(pkt.get()), pkt->stream_index);
            if (ts != AV_NOPTS_VALUE && ts > carrier.VideoEnd() + trail) break;
        }
        Packet p = TakePacket(pkt.get());
        if (!p) {
            out.error = AvError(AVERROR(ENOMEM));
            return false;
        }
        if (!handle(std::move(p))) return false;
    }
    // When the scene runs to the end of the file this is the first call of End; after a cut it is
    // the second, so End has to bear being called twice.
    if (!carrier.End(out.error)) return false;
    if (frames == 0) {
        out.error = "no frame of it could be copied";
        return false;
    }
    // The times the clip really covers, which may begin before the scene does; SplitVideo reports
    // these.
    out.startTs = w.keyTs;
    out.endTs = carrier.VideoEnd();
    out.frames = frames;
    // The clip is given its name only here, after every check. If the index does not fit,
    // outcome.indexTooSmall tells SplitVideo to try again.
    return clip.Finish(job.name, out.indexTooSmall, out.error);
}

}  // namespace

// Runs the same Plan as SplitVideo and keeps only the names, so the same arguments give the names
// a split would use.
SplitResult PlanSplit(const std::string& video, const std::vector<SplitScene>& scenes,
                      const SplitSettings& settings, std::vector<std::string>& names) {
    Container c;
    const AVCodec* encoder = nullptr;
    return Plan(video, scenes, settings, names, c, &encoder);
}

// Does all the checks it can before the first clip is written: names, streams, decoders, output
// folder. Then it writes the scenes in order through one Input, each by CopyClip or by the
// Reencoder, and lists every clip as it is finished.
SplitResult SplitVideo(const std::string& video, const std::vector<SplitScene>& scenes,
                       const SplitSettings& settings, const SplitProgress& progress) {
    std::vector<std::string> names;
    Container c;
    const AVCodec* encoder = nullptr;
    SplitResult result = Plan(video, scenes, settings, names, c, &encoder);
    if (result.outcome == SplitResult::Failed) return result;
    // Plan reported Finished for the plan alone. From here the result counts as failed until a
    // stop or the end of the loop says otherwise.
    result.outcome = SplitResult::Failed;

    Input in;
    std::string error;
    if (!in.Open(video, error))
        return Fail(SplitResult::Input, "cannot split '" + video + "': " + error);

    // What goes into the clips: the video, the audio and, where the
    // container holds them, the subtitles.
    const bool copy = settings.mode == SplitMode::Copy;
    std::vector<int> streams;
    for (int s : in.Mapped()) {
        const AVCodecParameters* par = in.Format()->streams[s]->codecpar;
        // Re-encoded streams get a new codec, so their present one need not fit the container.
        // Subtitles are copied in both modes and must fit.
        const bool reencoded = !copy && par->codec_type != AVMEDIA_TYPE_SUBTITLE;
        if (!reencoded && !Holds(c.format, par->codec_id)) {
            const char* kind = par->codec_type == AVMEDIA_TYPE_VIDEO   ? "video"
                               : par->codec_type == AVMEDIA_TYPE_AUDIO ? "audio"
                                                                       : "subtitles";
            const std::string what = std::string(CodecName(par->codec_id)) + " " + kind;
            // Subtitles that do not fit cost a warning; video or audio that does not fit ends the
            // job.
            if (par->codec_type == AVMEDIA_TYPE_SUBTITLE) {
                result.warnings.push_back("a " + Dotted(c.extension) + " file cannot hold " + what +
                                          " (stream " + std::to_string(s) + "): left out");
                continue;
            }
            return Fail(SplitResult::Usage,
                        "a " + Dotted(c.extension) + " file cannot hold " + what +
                            " by stream copy; choose another extension in --template" +
                            (par->codec_type == AVMEDIA_TYPE_VIDEO ? " or --reencode" : ""));
        }
        streams.push_back(s);
    }

    std::unique_ptr<splitencode::Reencoder> reencoder;
    if (!copy) {
        reencoder = std::make_unique<splitencode::Reencoder>(in, settings, encoder);
        std::vector<int> copied;
        if (!reencoder->Prepare(error, copied)) return Fail(SplitResult::Input, error);
        // Audio passed over above as re-encoded turns out to be copied after all, so its own codec
        // must fit the container now.
        for (int s : copied) {
            const AVCodecID id = in.Format()->streams[s]->codecpar->codec_id;
            const std::string what =
                std::string(CodecName(id)) + " audio (stream " + std::to_string(s) + ")";
            if (!Holds(c.format, id)) {
                return Fail(SplitResult::Usage, "no decoder for " + what + ", and a " +
                                                    Dotted(c.extension) +
                                                    " file cannot hold it by stream copy");
            }
            result.warnings.push_back("no decoder for " + what +
                                      ": copied, cut at its own packet boundaries");
        }
    }

    const std::filesystem::path dir = PathFromUtf8(settings.outputDir);
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    // An existing folder is no error for create_directories, so only is_directory tells whether
    // the path can be used. With ec clear at this point, something other than a folder has the
    // name.
    if (ec || !std::filesystem::is_directory(dir, ec)) {
        return Fail(SplitResult::Output,
                    "cannot create the output folder '" + settings.outputDir +
                        "': " + (ec ? ec.message() : std::string("a file of that name exists")));
    }
    OutputFolder folder;
    if (!folder.Open(settings.outputDir, error)) {
        return Fail(SplitResult::Output,
                    "cannot open the output folder '" + settings.outputDir + "': " + error);
    }
    // Every name is tried before the first clip, so a blocked one does not surface halfway through
    // a long job.
    for (const std::string& name : names) {
        if (folder.IsBlocked(name))
            return Fail(SplitResult::Output, "cannot write '" + name + "' in '" +
                                                 settings.outputDir +
                                                 "': a folder of that name is in the way");
    }

    // Progress in the scenes' frames, the last scene up to the end of the
    // video as far as the container says.
    const int64_t endNumber = in.EndNumber();
    int64_t total = 0;
    std::vector<int64_t> planned;
    for (const SplitScene& sc : scenes) {
        // Scenes of 0 to 100 and 100 to 250, the second one toEnd in a video of 260 frames, plan
        // 100 and 160 frames, 260 in total.
        const int64_t end = sc.toEnd && endNumber > sc.startFrame ? endNumber : sc.endFrame;
        planned.push_back(std::max<int64_t>(1, end - sc.startFrame));
        total += planned.back();
    }
    int64_t base = 0;
    result.container = c.format->name;
    result.begun = true;
    if (progress && !progress(0, total)) {
        result.outcome = SplitResult::Stopped;
        return result;
    }

    for (size_t i = 0; i < scenes.size(); ++i) {
        const SplitScene& sc = scenes[i];
        ClipJob job;
        job.number = sc.number;
        job.startFrame = sc.startFrame;
        job.startTs = in.FirstTick(sc.startFrame);
        // No timestamp reaches INT64_MAX, so the last scene takes whatever the file holds, even
        // past the end the container states.
        job.endTs = sc.toEnd ? INT64_MAX : in.FirstTick(sc.endFrame);
        job.name = names[i];
        job.format = c.format;
        job.streams = streams;
        job.reserveIndex = 1;
        // The clamp keeps a scene longer than planned out of the next one's share: with base 100,
        // 160 planned and 170 done, 260 is reported. Without a callback the answer is always to go
        // on.
        job.progress = [&](int64_t done) {
            return !progress || progress(base + std::min(done, planned[i]), total);
        };
        ClipOutcome outcome;
        bool ok = copy ? CopyClip(in, folder, job, outcome) : reencoder->Clip(folder, job, outcome);
        if (!ok && outcome.indexTooSmall) {
            // The index outgrew the room reserved for it: write the clip
            // again with the index at the end.
            outcome = ClipOutcome();
            // Zero makes CopyClip skip ReserveIndex. The second try counts its frames from the
            // start, so the reported progress falls back to this scene's beginning.
            job.reserveIndex = 0;
            ok = copy ? CopyClip(in, folder, job, outcome) : reencoder->Clip(folder, job, outcome);
        }
        if (!ok) {
            // Clips finished earlier stay in result.clips; the interrupted one is not listed.
            if (outcome.stopped) {
                result.outcome = SplitResult::Stopped;
                return result;
            }
            result.errorKind = SplitResult::Output;
            result.error = "cannot write scene " + std::to_string(sc.number) + " to '" + names[i] +
                           "': " + outcome.error;
            return result;
        }
        SplitClip clip;
        clip.number = sc.number;
        clip.file = names[i];
        // The range comes from what was written, not from the scene: a copied clip may start at an
        // earlier key frame.
        clip.startFrame = in.Number(outcome.startTs);
        clip.startMs = in.Ms(outcome.startTs);
        clip.endFrame = in.Number(outcome.endTs);
        clip.endMs = in.Ms(outcome.endTs);
        clip.frames = outcome.frames;
        result.clips.push_back(clip);
        // Advances by the planned frames, not the written ones, so that the last report equals
        // total.
        base += planned[i];
        // Asked after the clip is listed, so a stop here loses nothing. A false after the last
        // scene still gives Stopped, though every clip is there.
        if (progress && !progress(base, total)) {
            result.outcome = SplitResult::Stopped;
            return result;
        }
    }
    result.outcome = SplitResult::Finished;
    return result;
}

}  // namespace cli
