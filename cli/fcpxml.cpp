/*
 * Writes a timeline as one of two XML formats for editing programs, FCPXML or xmeml. Both entry
 * points go through Write, which validates the timeline and runs the matching document class over
 * an XmlWriter. Each class writes its tree strictly from top to bottom, so every Open needs its
 * Close in the right place and an element's attributes come before its children. The formats treat
 * dissolves differently: FCPXML leaves the clips at their cut points and lays a transition over
 * them, while xmeml extends the media of the video clips into the dissolve.
 */
#include "fcpxml.h"

#include <numeric>

#include "xml_writer.h"

namespace cli {
namespace {

constexpr const char* kCrossDissolveUid = "FxPlug:4731E73A-8DAC-4113-9A30-AE85B1761265";
// Limits the audio tracks of the xmeml sequence; the file's channelcount still gives the full
// number.
constexpr int kMaxAudioTracks = 8;

// A frame count as FCPXML time: frames * den / num seconds, reduced. The
// product stays far inside 64 bits (a day of frames times any denominator a
// container uses).
std::string Seconds(int64_t frames, int64_t num, int64_t den) {
    if (frames == 0) return "0s";
    const int64_t n = frames * den;
    // At 30000/1001 frames per second one frame is "1001/30000s". At 25/1, 50 frames reduce by 25
    // to "2s", without a denominator. The rate's numerator must not be zero.
    const int64_t g = std::gcd(n, num);
    const std::string whole = std::to_string(n / g);
    return num / g == 1 ? whole + "s" : whole + "/" + std::to_string(num / g) + "s";
}

// The sequence audio rates FCPXML names.
const char* AudioRateName(int rate) {
    // Null for a rate without a name here, such as 22050; the caller then leaves the attribute
    // out.
    switch (rate) {
        case 32000:
            return "32k";
        case 44100:
            return "44.1k";
        case 48000:
            return "48k";
        case 88200:
            return "88.2k";
        case 96000:
            return "96k";
        case 176400:
            return "176.4k";
        case 192000:
            return "192k";
        default:
            return nullptr;
    }
}

std::string SceneName(const ExportScene& s) { return "Scene " + std::to_string(s.index); }

// The note of a scene that does not begin with a plain cut.
std::string TransitionNote(const ExportScene& s) {
    // An empty note tells the caller to write no note element. The length is left out when the
    // transition has no frames.
    if (s.transition == TransitionKind::Start || s.transition == TransitionKind::Cut) return "";
    std::string note = std::string("begins with a ") + TransitionName(s.transition);
    if (s.transitionFrames > 0) note += " of " + std::to_string(s.transitionFrames) + " frames";
    return note;
}

// Starts at the second scene, like the test in Fcpxml::Run that writes transitions, so the effect
// resource is declared exactly when one refers to it.
bool AnyDissolve(const ExportTimeline& t) {
    for (size_t i = 1; i < t.scenes.size(); ++i) {
        if (interchange::HasDissolve(t.scenes[i])) return true;
    }
    return false;
}

// Writes the FCPXML document: resources first, then the sequence whose clips refer to them by id
// (r1 the format, r2 the media, r3 the dissolve). Times are fractions of a second made from frame
// counts, so no rounding builds up along the timeline.
class Fcpxml {
public:
    explicit Fcpxml(const ExportTimeline& t)
        : t_(t), num_(t.video.rateNum), den_(t.video.rateDen), x_("fcpxml") {}

    bool Run(std::string& out) {
        const std::string tcFormat = t_.dropFrame ? "DF" : "NDF";
        const std::string title = interchange::Title(t_);
        // endFrame is exclusive, so the plain difference is the length; an empty timeline gives 0.
        const int64_t length =
            t_.scenes.empty() ? 0 : t_.scenes.back().endFrame - t_.scenes.front().startFrame;
        const bool audio = t_.video.audioChannels > 0;
        x_.Open("fcpxml");
        x_.Attribute("version", "1.9");
        x_.Open("resources");
        x_.Open("format");
        x_.Attribute("id", "r1");
        x_.Attribute("frameDuration", Seconds(1, num_, den_));
        x_.Attribute("width", std::to_string(t_.video.width));
        x_.Attribute("height", std::to_string(t_.video.height));
        x_.Close();
        x_.Open("asset");
        x_.Attribute("id", "r2");
        x_.Attribute("name", interchange::ClipName(t_));
        // The media starts at its own timecode, not at zero. The start of each asset-clip below
        // adds the same offset and has to stay consistent with it.
        x_.Attribute("start", Time(t_.video.sourceTimecodeFrame));
        x_.Attribute("duration", Time(interchange::MediaFrames(t_)));
        x_.Attribute("hasVideo", "1");
        x_.Attribute("format", "r1");
        if (audio) {
            x_.Attribute("hasAudio", "1");
            x_.Attribute("audioSources", "1");
            x_.Attribute("audioChannels", std::to_string(t_.video.audioChannels));
            // An unknown sample rate is left out, while the channel count is still written.
            if (t_.video.audioSampleRate > 0)
                x_.Attribute("audioRate", std::to_string(t_.video.audioSampleRate));
        }
        x_.Open("media-rep");
        x_.Attribute("kind", "original-media");
        x_.Attribute("src", interchange::FileUrl(t_.video.path));
        x_.Close();
        x_.Close();  // asset
        if (AnyDissolve(t_)) {
            x_.Open("effect");
            x_.Attribute("id", "r3");
            x_.Attribute("name", "Cross Dissolve");
            x_.Attribute("uid", kCrossDissolveUid);
            x_.Close();
        }
        x_.Close();  // resources
        x_.Open("library");
        x_.Open("event");
        x_.Attribute("name", title);
        x_.Open("project");
        x_.Attribute("name", title);
        x_.Open("sequence");
        x_.Attribute("format", "r1");
        x_.Attribute("duration", Time(length));
        // The clip and transition offsets in the spine include this start as well, through Record,
        // so they are sequence times and do not count from zero.
        x_.Attribute("tcStart", Time(t_.startTimecodeFrame));
        x_.Attribute("tcFormat", tcFormat);
        if (audio) {
            const int ch = t_.video.audioChannels;
            x_.Attribute("audioLayout", ch == 1 ? "mono" : ch == 2 ? "stereo" : "surround");
            if (const char* r = AudioRateName(t_.video.audioSampleRate))
                x_.Attribute("audioRate", r);
        }
        x_.Open("spine");
        for (size_t i = 0; i < t_.scenes.size(); ++i) {
            const ExportScene& s = t_.scenes[i];
            // The transition stands between the two clips it joins, so it is written before the
            // clip it leads into. The first scene has no clip before it and gets none.
            if (i > 0 && interchange::HasDissolve(s)) {
                x_.Open("transition");
                x_.Attribute("name", "Cross Dissolve");
                // For a cut at frame 100 and a 20-frame dissolve from frame 90, the transition
                // covers frames 90 to 109 while the clips still meet at 100.
                x_.Attribute("offset", Time(Record(s.transitionStart)));
                x_.Attribute("duration", Time(s.transitionFrames));
                x_.Open("filter-video");
                x_.Attribute("ref", "r3");
                x_.Attribute("name", "Cross Dissolve");
                x_.Close();
                x_.Close();
            }
            x_.Open("asset-clip");
            x_.Attribute("ref", "r2");
            x_.Attribute("offset", Time(Record(s.startFrame)));
            x_.Attribute("name", SceneName(s));
            x_.Attribute("start", Time(t_.video.sourceTimecodeFrame + s.startFrame));
            // The full scene length, dissolve or not; the clips are neither shortened nor extended
            // for the overlap.
            x_.Attribute("duration", Time(s.endFrame - s.startFrame));
            x_.Attribute("tcFormat", tcFormat);
            const std::string note = TransitionNote(s);
            if (!note.empty()) x_.Element("note", note);
            x_.Close();
        }
        x_.Close();  // spine
        x_.Close();  // sequence
        x_.Close();  // project
        x_.Close();  // event
        x_.Close();  // library
        x_.Close();  // fcpxml
        return x_.Finish(out);
    }

private:
    std::string Time(int64_t frames) const { return Seconds(frames, num_, den_); }
    // Sequence time of a frame: the start timecode plus its place on the timeline.
    int64_t Record(int64_t frame) const {
        return t_.startTimecodeFrame + interchange::RecordFrame(t_, frame);
    }

    const ExportTimeline& t_;
    const int64_t num_;
    const int64_t den_;
    XmlWriter x_;
};

// Writes the xmeml document: one video track with the transitions, then one audio track per
// channel, each holding all the scenes. Times are whole frame numbers with the rate given beside
// them. An object is good for one run, because it remembers that the file was already described.
class Xmeml {
public:
    explicit Xmeml(const ExportTimeline& t)
        : t_(t),
          tc_(interchange::Rate(t)),
          ntsc_(NtscRate(t.video.rateNum, t.video.rateDen)),
          x_("xmeml") {}

    bool Run(std::string& out) {
        // The same length as in FCPXML, but written in frames.
        const int64_t length =
            t_.scenes.empty() ? 0 : t_.scenes.back().endFrame - t_.scenes.front().startFrame;
        x_.Open("xmeml");
        x_.Attribute("version", "5");
        x_.Open("sequence");
        x_.Attribute("id", "sequence-1");
        x_.Element("name", interchange::Title(t_));
        x_.Element("duration", length);
        Rate();
        Timecode(t_.startTimecodeFrame);
        x_.Open("media");
        x_.Open("video");
        x_.Open("format");
        SampleCharacteristics();
        x_.Close();
        x_.Open("track");
        for (size_t i = 0; i < t_.scenes.size(); ++i) {
            const ExportScene& s = t_.scenes[i];
            if (i > 0 && interchange::HasDissolve(s)) TransitionItem(s);
            // Channel 0 is the video track. It has to come before the audio tracks, as its first
            // clip carries the full file description.
            ClipItem(i, 0);
        }
        x_.Close();  // track
        x_.Close();  // video
        // A file with 12 channels gets 8 tracks. With no audio the whole element is left out.
        const int channels = std::min(t_.video.audioChannels, kMaxAudioTracks);
        if (channels > 0) {
            x_.Open("audio");
            for (int ch = 1; ch <= channels; ++ch) {
                x_.Open("track");
                // Audio tracks get no transition items, so their clips keep plain cuts at the
                // scene boundaries.
                for (size_t i = 0; i < t_.scenes.size(); ++i) ClipItem(i, ch);
                x_.Close();
            }
            x_.Close();
        }
        x_.Close();  // media
        x_.Close();  // sequence
        x_.Close();  // xmeml
        return x_.Finish(out);
    }

private:
    // Writes a complete rate element into whichever element is open. The timebase is the
    // whole-number base of the timecode, and the ntsc flag marks rates that run slightly below it.
    void Rate() {
        x_.Open("rate");
        x_.Element("timebase", tc_.base);
        x_.Element("ntsc", ntsc_ ? "TRUE" : "FALSE");
        x_.Close();
    }

    // Gives the same frame twice, as a timecode string and as a number; both must come from the
    // one argument to agree.
    void Timecode(int64_t frame) {
        x_.Open("timecode");
        Rate();
        x_.Element("string", FormatTimecode(frame, tc_));
        x_.Element("frame", frame);
        x_.Element("displayformat", t_.dropFrame ? "DF" : "NDF");
        x_.Close();
    }

    void SampleCharacteristics() {
        x_.Open("samplecharacteristics");
        Rate();
        x_.Element("width", t_.video.width);
        x_.Element("height", t_.video.height);
        x_.Element("pixelaspectratio", "square");
        x_.Element("fielddominance", "none");
        x_.Close();
    }

    void File() {
        // Every clip has a file element with the same id, but only the first holds the name, path,
        // rate and media details. The later ones are empty references to it.
        x_.Open("file");
        x_.Attribute("id", "file-1");
        if (!fileWritten_) {
            // Set before the contents are written; it is never cleared, so a second description
            // cannot appear in the document.
            fileWritten_ = true;
            x_.Element("name", interchange::ClipName(t_));
            x_.Element("pathurl", interchange::FileUrl(t_.video.path, true));
            Rate();
            x_.Element("duration", interchange::MediaFrames(t_));
            Timecode(t_.video.sourceTimecodeFrame);
            x_.Open("media");
            x_.Open("video");
            SampleCharacteristics();
            x_.Close();
            if (t_.video.audioChannels > 0) {
                x_.Open("audio");
                x_.Open("samplecharacteristics");
                x_.Element("depth", 16);
                x_.Element("samplerate", t_.video.audioSampleRate);
                x_.Close();
                x_.Element("channelcount", t_.video.audioChannels);
                x_.Close();
            }
            x_.Close();  // media
        }
        x_.Close();
    }

    // A scene on the video track (channel 0) or on the audio track of a channel.
    void ClipItem(size_t i, int channel) {
        const ExportScene& s = t_.scenes[i];
        const ExportScene* next = i + 1 < t_.scenes.size() ? &t_.scenes[i + 1] : nullptr;
        // start and end are places on the timeline without the start timecode, and in and out are
        // plain frames of the media. The timecode offsets are given apart from them, in the
        // timecode elements of the sequence and the file.
        int64_t start = interchange::RecordFrame(t_, s.startFrame);
        int64_t end = interchange::RecordFrame(t_, s.endFrame);
        int64_t in = s.startFrame;
        int64_t out = s.endFrame;
        // Video only: the audio tracks have no transition item that could own an edge, so their
        // clips need real start and end values.
        if (channel == 0) {
            // Beside a transition the edge belongs to it: -1, and the media
            // reaches into the dissolve.
            if (i > 0 && interchange::HasDissolve(s)) {
                start = -1;
                in = s.transitionStart;
            }
            if (next && interchange::HasDissolve(*next)) {
                end = -1;
                // With a cut at 100 and a 20-frame dissolve from 90, the outgoing clip runs to out
                // 110 and the incoming clip has in 90, so both supply frames 90 to 109 for the
                // mix.
                out = next->transitionStart + next->transitionFrames;
            }
        }
        x_.Open("clipitem");
        // Keeps the ids unique across tracks: the second scene is "clipitem-2" on video and
        // "clipitem-a1-2" on the first audio track.
        x_.Attribute("id",
                     (channel == 0 ? "clipitem-" : "clipitem-a" + std::to_string(channel) + "-") +
                         std::to_string(i + 1));
        x_.Element("name", SceneName(s));
        x_.Element("enabled", "TRUE");
        // The length of the whole media, not of the scene; in and out select the part used.
        x_.Element("duration", interchange::MediaFrames(t_));
        Rate();
        x_.Element("start", start);
        x_.Element("end", end);
        x_.Element("in", in);
        x_.Element("out", out);
        File();
        if (channel > 0) {
            // Tells which channel of the file this clip plays; the numbers start at 1, like the
            // loop over the channels.
            x_.Open("sourcetrack");
            x_.Element("mediatype", "audio");
            x_.Element("trackindex", channel);
            x_.Close();
        }
        x_.Close();
    }

    void TransitionItem(const ExportScene& s) {
        // The frames of the dissolve on each side of the cut. With a cut at 100 and 20 frames, a
        // start at 90 gives 10 and 10 and so "center", a start at 100 gives "start", and a start
        // at 80 gives "end". An uneven split such as 5 and 15 is also written as "center".
        const int64_t before = s.startFrame - s.transitionStart;
        const int64_t after = s.transitionStart + s.transitionFrames - s.startFrame;
        x_.Open("transitionitem");
        x_.Element("start", interchange::RecordFrame(t_, s.transitionStart));
        // Exclusive, like the other end values: the first frame after the dissolve.
        x_.Element("end", interchange::RecordFrame(t_, s.transitionStart + s.transitionFrames));
        x_.Element("alignment", before == 0 ? "start" : after == 0 ? "end" : "center");
        Rate();
        x_.Open("effect");
        x_.Element("name", "Cross Dissolve");
        x_.Element("effectid", "Cross Dissolve");
        x_.Element("effectcategory", "Dissolve");
        x_.Element("effecttype", "transition");
        x_.Element("mediatype", "video");
        x_.Close();
        x_.Close();
    }

    const ExportTimeline& t_;
    const TimecodeRate tc_;
    const bool ntsc_;
    // Shared by the ClipItem calls on all the tracks, so the description goes to whichever clip is
    // written first.
    bool fileWritten_ = false;
    XmlWriter x_;
};

// Works for a class that can be built from a timeline and has a Run(out) returning bool.
// Validation comes first because the constructors already take the frame rate from the timeline.
// The document object is a temporary holding a reference to the timeline, and it is gone once Run
// has returned.
template <class Document>
bool Write(const ExportTimeline& timeline, std::string& out, std::string& error) {
    error = ValidateTimeline(timeline);
    if (!error.empty()) return false;
    if (!Document(timeline).Run(out)) {
        error = "libxml2 could not write the document";
        return false;
    }
    return true;
}

}  // namespace

bool WriteFcpxml(const ExportTimeline& timeline, std::string& out, std::string& error) {
    return Write<Fcpxml>(timeline, out, error);
}

bool WriteXmeml(const ExportTimeline& timeline, std::string& out, std::string& error) {
    return Write<Xmeml>(timeline, out, error);
}

}  // namespace cli
