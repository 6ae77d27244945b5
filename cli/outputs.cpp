#include "outputs.h"

#include <algorithm>
#include <cstdio>

#include "detectors.h"
#include "edl.h"
#include "fcpxml.h"
#include "files.h"
#include "otio.h"
#include "text.h"

namespace cli {
namespace {

struct FormatInfo {
    OutputFormat format;
    const char* name;
    const char* file;
};
constexpr FormatInfo kFormats[] = {
    {OutputFormat::Json, "json", "scenes.json"},       {OutputFormat::Csv, "csv", "scenes.csv"},
    {OutputFormat::Edl, "edl", "scenes.edl"},          {OutputFormat::Otio, "otio", "scenes.otio"},
    {OutputFormat::Fcpxml, "fcpxml", "scenes.fcpxml"}, {OutputFormat::Xmeml, "xmeml", "scenes.xml"},
};

const FormatInfo& Info(OutputFormat f) {
    for (const FormatInfo& i : kFormats) {
        if (i.format == f) return i;
    }
    return kFormats[0];
}

std::string FormatNames() {
    std::string names;
    for (const FormatInfo& i : kFormats) names += std::string(names.empty() ? "" : ", ") + i.name;
    return names;
}

bool Has(const OutputOptions& o, OutputFormat f) {
    return std::find(o.formats.begin(), o.formats.end(), f) != o.formats.end();
}

bool Stopped(const Report& r) { return r.outcome == "stopped" && r.analysedUntilMs >= 0; }

// The report as the CSV and the editor files tell it: a stopped run's last
// scene ends where the analysis stopped, since nothing after it was seen.
Report AsAnalysed(const Report& r) {
    Report a = r;
    if (Stopped(r) && !a.scenes.empty()) {
        SceneEntry& last = a.scenes.back();
        last.durationMs = std::max<int64_t>(0, r.analysedUntilMs - last.startMs);
    }
    return a;
}

std::string Seconds(int64_t ms) {
    char b[32];
    std::snprintf(b, sizeof b, "%lld.%03lld", static_cast<long long>(ms / 1000),
                  static_cast<long long>(ms % 1000));
    return b;
}

// The layout the other tool's load-scenes reads as it stands: a first row
// with the cut times, then its header and one row per scene with frames
// counted from 1 (the end frame is the last frame's number, which is the
// 0-based frame that follows it), times as hh:mm:ss.mmm and seconds.
std::string PySceneDetectCsv(const Report& r, const ExportTimeline& t) {
    const bool stopped = Stopped(r);
    std::string c = "Timecode List:";
    for (size_t i = 1; i < r.scenes.size(); ++i) c += "," + FormatTime(r.scenes[i].startMs);
    c += "\nScene Number,Start Frame,Start Timecode,Start Time (seconds),End Frame,End "
         "Timecode,End Time (seconds),Length (frames),Length (timecode),Length (seconds)";
    c += stopped ? ",Status\n" : "\n";
    for (size_t i = 0; i < r.scenes.size(); ++i) {
        const SceneEntry& s = r.scenes[i];
        const int64_t startFrame = s.firstFrame;
        // The frame where the next scene (or the analysed range) begins.
        int64_t endFrame = i + 1 < r.scenes.size() ? r.scenes[i + 1].firstFrame
                           : t.scenes.empty()      ? startFrame
                                                   : t.scenes.back().endFrame;
        endFrame = std::max(endFrame, startFrame);
        const int64_t end = s.startMs + s.durationMs;
        c += std::to_string(s.index) + "," + std::to_string(startFrame + 1) + "," +
             FormatTime(s.startMs) + "," + Seconds(s.startMs) + "," + std::to_string(endFrame) +
             "," + FormatTime(end) + "," + Seconds(end) + "," +
             std::to_string(endFrame - startFrame) + "," + FormatTime(s.durationMs) + "," +
             Seconds(s.durationMs);
        if (stopped) c += i + 1 < r.scenes.size() ? ",complete" : ",stopped";
        c += "\n";
    }
    return c;
}

// The stopped run's note, as the last comment of the last event: readers
// tie a comment to the event above it.
void AddStopNote(std::string& edl, const Report& r, const ExportTimeline& t) {
    if (!Stopped(r) || t.scenes.empty()) return;
    const TimecodeRate rate = interchange::Rate(t);
    const ExportScene& last = t.scenes.back();
    const std::string at =
        FormatTimecode(t.startTimecodeFrame + interchange::RecordFrame(t, last.endFrame), rate);
    const std::string note = "* ANALYSIS STOPPED AT " + at + " (" + FormatTime(r.analysedUntilMs) +
                             "); NOTHING AFTER IT WAS ANALYSED\n";
    if (edl.size() >= 2 && edl.compare(edl.size() - 2, 2, "\n\n") == 0) {
        edl.insert(edl.size() - 1, note);
    } else {
        edl += note;
    }
}

}  // namespace

bool WritesFormat(const OutputOptions& o, OutputFormat f) { return Has(o, f); }

bool ParseOutputOptions(const std::map<std::string, std::string>& opt, OutputOptions& o,
                        std::string& error) {
    if (auto it = opt.find("formats"); it != opt.end()) {
        o.formats.clear();
        const std::string& list = it->second;
        size_t begin = 0;
        while (begin <= list.size()) {
            size_t end = list.find(',', begin);
            if (end == std::string::npos) end = list.size();
            const std::string name = list.substr(begin, end - begin);
            const FormatInfo* found = nullptr;
            for (const FormatInfo& i : kFormats) {
                if (name == i.name) found = &i;
            }
            if (!found) {
                error = (name.empty() ? std::string("an empty name")
                                      : "unknown format " + Quoted(name)) +
                        " in --formats (use " + FormatNames() + ")";
                return false;
            }
            if (!Has(o, found->format)) o.formats.push_back(found->format);
            begin = end + 1;
        }
    }
    if (auto it = opt.find("csv"); it != opt.end()) {
        if (it->second == "ours") {
            o.csv = CsvLayout::Ours;
        } else if (it->second == "pyscenedetect") {
            o.csv = CsvLayout::PySceneDetect;
        } else {
            error = "unknown CSV layout " + Quoted(it->second) + " (ours or pyscenedetect)";
            return false;
        }
        if (!Has(o, OutputFormat::Csv)) {
            error = "--csv is given but --formats leaves the CSV out";
            return false;
        }
    }
    if (auto it = opt.find("timecode"); it != opt.end()) {
        if (it->second != "df" && it->second != "ndf") {
            error = "invalid timecode " + Quoted(it->second) + " for --timecode (df or ndf)";
            return false;
        }
        o.dropFrame = it->second == "df";
    }
    if (auto it = opt.find("start-timecode"); it != opt.end()) {
        if (it->second.empty()) {
            error = "--start-timecode is empty (use hh:mm:ss:ff)";
            return false;
        }
        o.startTimecode = it->second;
    }
    o.prefix = opt.count("prefix") != 0;
    return true;
}

namespace {

std::optional<TimecodeRate> RateOf(const OutputOptions& o, int64_t num, int64_t den,
                                   std::string* error) {
    const bool df = o.dropFrame.value_or(DropFrameRate(num, den));
    return MakeTimecodeRate(num, den, df, error);
}

}  // namespace

bool CheckOutputTimecode(const OutputOptions& o, int64_t num, int64_t den, std::string& error) {
    std::string why;
    const auto rate = RateOf(o, num, den, &why);
    if (!rate) {
        char fps[32];
        std::snprintf(fps, sizeof fps, "%.6g", den > 0 ? static_cast<double>(num) / den : 0.0);
        error = "--timecode df: " + why + " (the video runs at " + fps + " fps)";
        return false;
    }
    if (!o.startTimecode.empty() && !ParseTimecode(o.startTimecode, *rate, &why)) {
        error = "invalid --start-timecode " + Quoted(o.startTimecode) + ": " + why;
        return false;
    }
    return true;
}

OutputNames::OutputNames(const OutputOptions& o, const std::string& stem) {
    if (o.prefix) prefix_ = (stem.empty() ? std::string("video") : stem) + "-";
}

std::string OutputNames::File(OutputFormat f) const { return prefix_ + Info(f).file; }

std::string OutputNames::ContactSheet(const std::string& extension) const {
    return prefix_ + "contact-sheet." + extension;
}

bool OutputNames::IsEarlierList(const std::string& name) const {
    if (name == Stream()) return true;
    for (const FormatInfo& i : kFormats) {
        if (name == prefix_ + i.file) return true;
    }
    return false;
}

std::string OutputNames::WithoutPrefix(const std::string& name) const {
    if (name.size() <= prefix_.size() || name.compare(0, prefix_.size(), prefix_) != 0) return {};
    return name.substr(prefix_.size());
}

bool WantsEditorFiles(const OutputOptions& o) {
    return Has(o, OutputFormat::Edl) || Has(o, OutputFormat::Otio) ||
           Has(o, OutputFormat::Fcpxml) || Has(o, OutputFormat::Xmeml);
}

namespace {

// How a scene of the list begins on the timeline: the first one at its
// start (or with the fade-in it begins with), the others as the detector
// says (the histogram detector: cuts).
TransitionKind TimelineTransition(const SceneEntry& s, bool first) {
    if (first) return s.transition == TransitionKind::FadeIn ? s.transition : TransitionKind::Start;
    return s.transition == TransitionKind::Start ? TransitionKind::Cut : s.transition;
}

// A transition's span stays within the two scenes it joins (a scene shorter
// than its transition, or one left out at a low rate, would otherwise leave
// the timeline unsound): cut to fit, a span with no frame left is a cut.
void KeepSpansWithinTheirScenes(ExportTimeline& t) {
    for (size_t i = 0; i < t.scenes.size(); ++i) {
        ExportScene& s = t.scenes[i];
        if (s.transitionFrames <= 0) continue;
        const int64_t lo = i ? t.scenes[i - 1].startFrame : s.startFrame;
        const int64_t start = std::clamp(s.transitionStart, lo, s.startFrame);
        const int64_t end = std::min(s.transitionStart + s.transitionFrames, s.endFrame);
        s.transitionStart = start;
        s.transitionFrames = end > start && end >= s.startFrame ? end - start : 0;
        if (i > 0 && t.scenes[i - 1].transitionFrames > 0 &&
            s.transitionStart < t.scenes[i - 1].transitionStart + t.scenes[i - 1].transitionFrames)
            s.transitionFrames = 0;
    }
}

}  // namespace

ExportTimeline MakeTimeline(const Report& r, const OutputOptions& o, const MediaFacts& facts) {
    ExportTimeline t;
    t.video.path = r.video;
    t.video.clipName = PathToUtf8(PathFromUtf8(r.video).filename());
    t.video.width = r.width;
    t.video.height = r.height;
    t.video.rateNum = r.rateNum > 0 ? r.rateNum : 25;
    t.video.rateDen = r.rateNum > 0 && r.rateDen > 0 ? r.rateDen : 1;
    t.video.frameCount = r.frameCount;
    t.video.durationMs = r.durationMs;
    const int64_t num = t.video.rateNum, den = t.video.rateDen;
    t.video.audioChannels = facts.audioChannels;
    t.video.audioSampleRate = facts.audioSampleRate;
    // The media's label is read in its own style (';' marks drop-frame),
    // whatever style the files are written in.
    if (!facts.timecode.empty()) {
        const bool df = facts.timecode.find(';') != std::string::npos && DropFrameRate(num, den);
        if (const auto rate = MakeTimecodeRate(num, den, df, nullptr))
            t.video.sourceTimecodeFrame = ParseTimecode(facts.timecode, *rate, nullptr).value_or(0);
    }
    std::string error;
    if (const auto rate = RateOf(o, num, den, &error)) {
        t.dropFrame = rate->dropFrame;
        if (!o.startTimecode.empty())
            t.startTimecodeFrame = ParseTimecode(o.startTimecode, *rate, &error).value_or(0);
    }
    const int64_t untilMs = Stopped(r) ? r.analysedUntilMs : r.endMs;
    // A scene starts at the frame its time falls in at the nominal rate and
    // ends where the next begins: editors conform a clip to that rate, so
    // the files' frames follow the times (with a variable frame rate the
    // decoded frames' numbers would shift them). At a low rate two scenes
    // may begin in the same frame: the later one then has no frame of its
    // own and is left out.
    for (const SceneEntry& s : r.scenes) {
        const int64_t start = FrameAt(s.startMs, num, den);
        if (!t.scenes.empty() && start <= t.scenes.back().startFrame) continue;
        if (!t.scenes.empty()) t.scenes.back().endFrame = start;
        ExportScene e;
        e.index = s.index;
        e.startFrame = start;
        e.startMs = s.startMs;
        e.transition = TimelineTransition(s, t.scenes.empty());
        if (TransitionFrames(s) > 0) {
            // The span's frames from its times too.
            e.transitionStart = FrameAt(s.transitionFirstMs, num, den);
            e.transitionFrames = FrameAt(s.transitionLastMs, num, den) - e.transitionStart + 1;
        }
        e.thumbnail = s.thumbnail;
        t.scenes.push_back(e);
    }
    for (size_t i = 0; i + 1 < t.scenes.size(); ++i) t.scenes[i].endMs = t.scenes[i + 1].startMs;
    if (!t.scenes.empty()) {
        ExportScene& last = t.scenes.back();
        last.endFrame = std::max(FrameAt(untilMs, num, den), last.startFrame + 1);
        last.endMs = std::max(untilMs, last.startMs);
    }
    KeepSpansWithinTheirScenes(t);
    return t;
}

std::string ToCsvLayout(const Report& r, CsvLayout layout) {
    const Report a = AsAnalysed(r);
    if (layout == CsvLayout::Ours) return ToCsv(a);
    return PySceneDetectCsv(a, MakeTimeline(r, OutputOptions{}));
}

bool WriteOutputs(const Report& r, const OutputOptions& o, const OutputNames& names,
                  const std::filesystem::path& dir, const MediaFacts& facts) {
    const ExportTimeline timeline = MakeTimeline(r, o, facts);
    bool ok = true;
    auto write = [&](OutputFormat f, const std::string& text) {
        const std::filesystem::path target = dir / PathFromUtf8(names.File(f));
        OutputFile out;
        std::string error;
        const bool written =
            out.Open(target, error) &&
            std::fwrite(text.data(), 1, text.size(), out.stream()) == text.size() &&
            out.Commit(error);
        if (!written) {
            Error("cannot write " + Quoted(PathToUtf8(target)) + ": " +
                  (error.empty() ? std::string("write failed") : error));
            ok = false;
        }
    };
    // Editor files are made from the timeline; one that cannot be made is a
    // fault of this tool, reported as the file's failure.
    auto editorFile = [&](OutputFormat f,
                          bool (*writer)(const ExportTimeline&, std::string&, std::string&)) {
        std::string text, error;
        if (!writer(timeline, text, error)) {
            Error("cannot write " + Quoted(names.File(f)) + ": " + error);
            ok = false;
            return;
        }
        if (f == OutputFormat::Edl) AddStopNote(text, r, timeline);
        write(f, text);
    };
    for (const FormatInfo& info : kFormats) {
        if (info.format == OutputFormat::Json || !Has(o, info.format)) continue;
        switch (info.format) {
            case OutputFormat::Csv:
                write(info.format, ToCsvLayout(r, o.csv));
                break;
            case OutputFormat::Edl:
                editorFile(info.format,
                           [](const ExportTimeline& t, std::string& out, std::string& error) {
                               return WriteEdl(t, EdlOptions{}, out, error);
                           });
                break;
            case OutputFormat::Otio:
                editorFile(info.format, WriteOtio);
                break;
            case OutputFormat::Fcpxml:
                editorFile(info.format, WriteFcpxml);
                break;
            case OutputFormat::Xmeml:
                editorFile(info.format, WriteXmeml);
                break;
            case OutputFormat::Json:
                break;
        }
    }
    // Last: when it is there, everything it names is too.
    if (Has(o, OutputFormat::Json)) write(OutputFormat::Json, ToJson(r, kVersion));
    return ok;
}

}  // namespace cli
