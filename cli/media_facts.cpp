#include "media_facts.h"

#include "split_media.h"

namespace cli {
namespace {

std::string Timecode(const AVDictionary* metadata) {
    const AVDictionaryEntry* e = av_dict_get(metadata, "timecode", nullptr, 0);
    return e && e->value ? std::string(e->value) : std::string();
}

}  // namespace

MediaFacts ReadMediaFacts(const std::string& path) {
    MediaFacts facts;
    splitmedia::Input input;
    std::string error;
    if (!input.OpenHeader(path, error)) return facts;
    AVFormatContext* f = input.Format();
    auto bestAudio = [&] {
        return av_find_best_stream(f, AVMEDIA_TYPE_AUDIO, -1, input.VideoIndex(), nullptr, 0);
    };
    auto incomplete = [&](int s) {
        const AVCodecParameters* p = f->streams[s]->codecpar;
        return p->ch_layout.nb_channels <= 0 || p->sample_rate <= 0;
    };
    int audio = bestAudio();
    // Most containers say it all in their header; for the others (streams
    // found only in the packets, sound without its parameters) a probe of
    // the first packets fills it in.
    if ((f->ctx_flags & AVFMTCTX_NOHEADER) || (audio >= 0 && incomplete(audio))) {
        input.ProbeStreams();
        audio = bestAudio();
    }
    if (audio >= 0) {
        const AVCodecParameters* p = f->streams[audio]->codecpar;
        facts.audioChannels = p->ch_layout.nb_channels > 0 ? p->ch_layout.nb_channels : 0;
        facts.audioSampleRate = p->sample_rate > 0 ? p->sample_rate : 0;
        if (!facts.audioChannels || !facts.audioSampleRate) facts = MediaFacts{};
    }
    // The video stream's own, the file's, or a timecode track's.
    facts.timecode = Timecode(input.VideoStream()->metadata);
    if (facts.timecode.empty()) facts.timecode = Timecode(f->metadata);
    for (unsigned i = 0; facts.timecode.empty() && i < f->nb_streams; ++i)
        facts.timecode = Timecode(f->streams[i]->metadata);
    return facts;
}

}  // namespace cli
