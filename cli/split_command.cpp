// rylscene split: one file per scene of a scene list.
#include "split_command.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "files.h"
#include "progress.h"
#include "rylscene/ffmpeg_source.h"
#include "signals.h"
#include "split_names.h"
#include "split_output.h"
#include "text.h"

namespace cli {

// Turns a scene list and a video into clip files, a table on stdout and a JSON record of what was
// cut. Control runs from RunSplit, which parses the arguments and opens the video, through
// LoadSceneList and ToSplitScenes, which check the list against that video and turn times into
// frame numbers, to RunSplitJob, which plans the names, cuts and reports. RunSplitJob depends on
// neither the command line nor the list file, so a caller that builds its own scenes can enter
// there. Functions that return an int give an exit code and have printed their error already; the
// bool helpers fill an error string and leave the printing to the caller.
const char* const kSplitHelp =
    "Usage: rylscene split VIDEO --scenes FILE [OPTIONS]\n"
    "Writes one file per scene of VIDEO, named from a template, and clips.json.\n"
    "\n"
    "  --scenes FILE             the scenes, as scenes.json of 'rylscene detect'\n"
    "  -o, --output DIR          output folder (default ./NAME-scenes for NAME.ext)\n"
    "  --template T              file names (default $VIDEO_NAME-Scene-$SCENE_NUMBER);\n"
    "                            placeholders $VIDEO_NAME, $SCENE_NUMBER, $START_TIME,\n"
    "                            $END_TIME, $START_FRAME, $END_FRAME, $START_PTS, $END_PTS;\n"
    "                            an extension at its end (.mp4, .mkv, ...) picks the\n"
    "                            container, else the video's own is kept\n"
    "  --reencode                cut frame-exactly by re-encoding (audio to AAC)\n"
    "  --encoder NAME            video encoder for --reencode (default libx264)\n"
    "  --crf N                   its quality (libx264: 0 to 51, default 22)\n"
    "  --preset P                its preset (libx264: ultrafast ... veryslow,\n"
    "                            default veryfast)\n"
    "  -q, --quiet               no progress bar, nothing on stderr but errors\n"
    "  -h, --help                show this help\n"
    "\n"
    "Without --reencode the streams are copied: each clip starts on the key frame at\n"
    "or before its scene's first frame (clips.json says where) and ends before the\n"
    "next scene's first frame; audio and subtitles follow the video. Files of the\n"
    "same names are replaced. Ctrl-C, SIGTERM or SIGHUP stops after the clips written\n"
    "so far; a second one quits at once.\n"
    "Exit codes: 0 done, 1 usage error or unusable scene list, 2 the video cannot be\n"
    "opened, 3 a clip could not be written, 130 stopped by Ctrl-C (SIGINT), 143 by\n"
    "SIGTERM, 129 by SIGHUP, 141 by SIGPIPE.\n";

namespace {

// The stop signals end the job after the clip being written, as they end a
// detection; a second one quits at once, taking the clip's temporary file
// with it.
class InterruptScope {
public:
    // The cleanup is registered for as long as the object lives, so it has to exist before the
    // first clip is started.
    InterruptScope() {
        InstallStopHandlers();
        SetQuitCleanup(RemoveTempOnSignal);
    }
    // Only the cleanup is withdrawn here. The stop handlers stay installed after the scope ends.
    ~InterruptScope() { SetQuitCleanup(nullptr); }
    InterruptScope(const InterruptScope&) = delete;
    InterruptScope& operator=(const InterruptScope&) = delete;
};

// The status line of a running job. The speed is an average since construction, so the object
// belongs right before the work it measures.
class JobProgress {
public:
    explicit JobProgress(bool enabled) : line_(enabled), begun_(std::chrono::steady_clock::now()) {}

    // Draws at most every 100 ms, except for the first call and the one that reaches the total, so
    // that a short job still shows something and a finished one ends on its full count. With 500
    // of 2000 frames done after 10 seconds the line says 50 fps, and TimeLeft gets 0.02 seconds
    // per frame.
    void Show(int64_t done, int64_t total) {
        if (!line_.enabled()) return;
        const auto now = std::chrono::steady_clock::now();
        if (line_.shown() && done < total && now - last_ < std::chrono::milliseconds(100)) return;
        last_ = now;
        // A total of zero would make the percentage a division by zero, and a done count beyond
        // the total would go past 100 percent.
        total = std::max<int64_t>(1, total);
        done = std::clamp<int64_t>(done, 0, total);
        const double seconds = std::chrono::duration<double>(now - begun_).count();
        const double fps = seconds > 0 ? done / seconds : 0;
        char counts[96];
        std::snprintf(counts, sizeof counts, " %lld/%lld frames %6.0f fps  ETA ",
                      static_cast<long long>(done), static_cast<long long>(total), fps);
        line_.Show(PercentBar(done, total) + counts + TimeLeft(done, total, fps > 0 ? 1 / fps : 0));
    }
    void Clear() { line_.Clear(); }

private:
    StatusLine line_;
    std::chrono::steady_clock::time_point begun_;
    std::chrono::steady_clock::time_point last_;
};

bool StderrIsTerminal() { return isatty(STDERR_FILENO) != 0; }

// A whole number in a JSON value: an integer, or a float without a fraction.
bool JsonInteger(const nlohmann::json& v, int64_t& out) {
    // The library counts unsigned values as integers too, so this covers every JSON number written
    // without a fraction or an exponent.
    if (v.is_number_integer()) {
        out = v.get<int64_t>();
        return true;
    }
    if (v.is_number_float()) {
        const double d = v.get<double>();
        // The range test comes first because casting a double outside int64_t is undefined; NaN
        // fails it as well. Up to 9.0e15 a double still holds each whole number exactly. 40.0
        // passes as 40, while 40.5 differs from its truncated value and is refused.
        if (d >= -9.0e15 && d <= 9.0e15 && d == static_cast<double>(static_cast<int64_t>(d))) {
            out = static_cast<int64_t>(d);
            return true;
        }
    }
    return false;
}

// Reads scenes.json as rylscene detect writes it; only the fields the
// split needs are read, and those that tell which video it describes are
// checked against the video.
bool LoadSceneList(const std::string& file, const Video& video, std::vector<ListedScene>& out,
                   std::string& error) {
    // Opened in binary mode so that the parser sees the bytes as they are stored.
    std::ifstream in(PathFromUtf8(file), std::ios::binary);
    if (!in) {
        error = std::strerror(errno);
        return false;
    }
    std::stringstream text;
    text << in.rdbuf();
    nlohmann::json doc;
    try {
        doc = nlohmann::json::parse(text.str());
    } catch (const nlohmann::json::exception& e) {
        // The library's messages start with a bracketed identifier; the text after the first "] "
        // is what a user can read. A message without it is shown whole.
        std::string what = e.what();
        const size_t bracket = what.find("] ");
        error =
            "not valid JSON: " + (bracket == std::string::npos ? what : what.substr(bracket + 2));
        return false;
    }
    if (!doc.is_object() || !doc.contains("scenes") || !doc["scenes"].is_array()) {
        error = "it has no \"scenes\" list";
        return false;
    }
    // A missing or oddly shaped rate is no error: the check applies only where the list states
    // one. The fractions are compared by cross multiplication, so 50/2 and 25/1 agree (50 x 1 = 25
    // x 2) and no rounding comes in.
    if (doc.contains("frameRateFraction")) {
        const auto& f = doc["frameRateFraction"];
        int64_t num = 0;
        int64_t den = 0;
        if (f.is_array() && f.size() == 2 && JsonInteger(f[0], num) && JsonInteger(f[1], den) &&
            num * video.rateDen != den * video.rateNum) {
            error = "it describes a video at " + std::to_string(num) + "/" + std::to_string(den) +
                    " frames per second, and " + Quoted(video.path) + " has " +
                    std::to_string(video.rateNum) + "/" + std::to_string(video.rateDen);
            return false;
        }
    }
    // As with the rate, the duration is compared only when it is there and whole. It has to match
    // to the millisecond.
    if (doc.contains("durationMs")) {
        int64_t ms = 0;
        if (JsonInteger(doc["durationMs"], ms) && ms != video.durationMs) {
            error = "it describes a video of " + FormatTime(ms) + ", and " + Quoted(video.path) +
                    " lasts " + FormatTime(video.durationMs);
            return false;
        }
    }
    // Counts from 1, both as the default scene number and to name the faulty entry in the error.
    int position = 0;
    for (const auto& s : doc["scenes"]) {
        ++position;
        ListedScene scene;
        int64_t index = position;
        // The order matters: the type and the presence of each key are tested before it is read,
        // because indexing a constant JSON object with a missing key is not allowed. The index may
        // be absent, and the position then stands in for it; an index that is there but not whole
        // fails the scene.
        const bool ok = s.is_object() && s.contains("startMs") && s.contains("endMs") &&
                        s.contains("firstFrame") && JsonInteger(s["startMs"], scene.startMs) &&
                        JsonInteger(s["endMs"], scene.endMs) &&
                        JsonInteger(s["firstFrame"], scene.firstFrame) &&
                        (!s.contains("index") || JsonInteger(s["index"], index));
        // The upper limit keeps the number well inside an int for the cast below.
        if (!ok || index < 1 || index > 9999999) {
            error = "scene " + std::to_string(position) +
                    " lacks a whole-number startMs, endMs, firstFrame or index";
            return false;
        }
        scene.index = static_cast<int>(index);
        out.push_back(scene);
    }
    // Scenes are appended to what out held, and those before a faulty entry stay in it, so its
    // content counts only on true. An empty list passes here.
    return true;
}

std::string Int(int64_t v) { return std::to_string(v); }

// The words that clips.json uses. The failed case leaves the switch, so a value outside the enum
// gets a name too.
const char* OutcomeName(SplitResult::Outcome o) {
    switch (o) {
        case SplitResult::Finished:
            return "finished";
        case SplitResult::Stopped:
            return "stopped";
        case SplitResult::Failed:
            break;
    }
    return "failed";
}

// Builds the clip list by hand, which keeps the fields in a fixed order. Strings that come from
// outside go through JsonString, which adds the quotes; numbers go through Int. The scenes are
// passed as well because each entry sets what was asked for beside what was really cut, and the
// two differ for copied clips.
std::string ClipsJson(const std::string& video, const SplitRequest& r,
                      const std::vector<SplitScene>& scenes, const SplitResult& result) {
    const SplitSettings& s = r.settings;
    std::string j = "{\n";
    j += "  \"tool\": " + JsonString(std::string("rylscene ") + kVersion) + ",\n";
    j += "  \"video\": " + JsonString(video) + ",\n";
    j += "  \"sceneList\": " + (r.scenesFile.empty() ? "null" : JsonString(r.scenesFile)) + ",\n";
    j += "  \"mode\": " + std::string(s.mode == SplitMode::Copy ? "\"copy\"" : "\"reencode\"") +
         ",\n";
    j += "  \"container\": " + JsonString(result.container) + ",\n";
    // The settings are resolved by the same function that feeds the encoder, so the list records
    // the default values in effect and not just what was typed. Null means that the encoder's own
    // default applied.
    if (s.mode == SplitMode::Reencode) {
        std::string crf;
        std::string preset;
        EncoderDefaults(s, crf, preset);
        j += "  \"encoder\": {\"video\": " + JsonString(s.encoder) +
             ", \"crf\": " + (crf.empty() ? "null" : JsonString(crf)) +
             ", \"preset\": " + (preset.empty() ? "null" : JsonString(preset)) +
             ", \"audio\": \"aac\"},\n";
    } else {
        j += "  \"encoder\": null,\n";
    }
    j += "  \"outcome\": " + JsonString(OutcomeName(result.outcome)) + ",\n";
    j += "  \"clipCount\": " + Int(static_cast<int64_t>(result.clips.size())) + ",\n";
    j += "  \"clips\": [";
    for (size_t i = 0; i < result.clips.size(); ++i) {
        const SplitClip& c = result.clips[i];
        // Matched by number and not by position, since a stopped or failed job has fewer clips
        // than scenes. Without a match the scene fields are written as 0.
        const SplitScene* sc = nullptr;
        for (const SplitScene& x : scenes) {
            if (x.number == c.number) sc = &x;
        }
        j += i ? ",\n" : "\n";
        j += "    {\"scene\": " + Int(c.number) + ", \"file\": " + JsonString(c.file) +
             ", \"startFrame\": " + Int(c.startFrame) + ", \"endFrame\": " + Int(c.endFrame) +
             ", \"startMs\": " + Int(c.startMs) + ", \"endMs\": " + Int(c.endMs) +
             ", \"durationMs\": " + Int(c.endMs - c.startMs) + ", \"frames\": " + Int(c.frames) +
             ",\n     \"start\": " + JsonString(FormatTime(c.startMs)) +
             ", \"end\": " + JsonString(FormatTime(c.endMs)) +
             ", \"sceneStartFrame\": " + Int(sc ? sc->startFrame : 0) +
             ", \"sceneEndFrame\": " + Int(sc ? sc->endFrame : 0) +
             ", \"sceneStartMs\": " + Int(sc ? sc->startMs : 0) +
             ", \"sceneEndMs\": " + Int(sc ? sc->endMs : 0) + "}";
    }
    // With no clips the bracket closes on the same line, giving an empty list; otherwise it ends
    // the line of the last entry.
    j += result.clips.empty() ? "]\n" : "\n  ]\n";
    j += "}\n";
    return j;
}

// Goes to stdout, apart from the progress line and the warnings. A job that wrote no clip still
// prints the heading.
void PrintTable(const SplitResult& result) {
    std::printf("%5s  %-12s  %-12s  %-12s  %s\n", "scene", "start", "end", "duration", "file");
    for (const SplitClip& c : result.clips) {
        std::printf("%5d  %s  %s  %s  %s\n", c.number, FormatTime(c.startMs).c_str(),
                    FormatTime(c.endMs).c_str(), FormatTime(c.endMs - c.startMs).c_str(),
                    c.file.c_str());
    }
}

// Each entry holds the long name, the short letter (0: none) and whether a value follows. RunSplit
// appends this table to its own options and SplitOptionDefs hands it out, so an option added here
// reaches both.
const std::vector<OptionDef> kSplitOnlyDefs = {{"template", 0, true},
                                               {"reencode", 0, false},
                                               {"encoder", 0, true},
                                               {"crf", 0, true},
                                               {"preset", 0, true}};

// A quality value: a number such as 22 or 18.5.
bool IsQuality(const std::string& v) {
    if (v.empty() || v.size() > 8) return false;
    int dots = 0;
    for (char c : v) {
        if (c == '.') {
            ++dots;
        } else if (c < '0' || c > '9') {
            return false;
        }
    }
    return dots <= 1 && v.front() != '.' && v.back() != '.';
}

}  // namespace

const std::vector<OptionDef>& SplitOptionDefs() { return kSplitOnlyDefs; }

// Fills the settings and the quiet flag only. The output folder, the video's name and the scene
// file in out are left as the caller set them.
int ParseSplitOptions(const ParsedArgs& parsed, const std::string& command, SplitRequest& out) {
    const auto& opt = parsed.options;
    auto has = [&](const char* name) { return opt.count(name) != 0; };
    SplitSettings& s = out.settings;
    if (has("template")) {
        s.nameTemplate = opt.at("template");
        if (s.nameTemplate.empty()) return UsageError(command, "the name template is empty");
    }
    s.mode = has("reencode") ? SplitMode::Reencode : SplitMode::Copy;
    // These have no effect on copied streams, so giving one without --reencode is an error instead
    // of being ignored.
    for (const char* name : {"encoder", "crf", "preset"}) {
        if (has(name) && !has("reencode"))
            return UsageError(command, std::string("--") + name + " needs --reencode");
    }
    if (has("encoder")) s.encoder = opt.at("encoder");
    if (has("crf")) {
        s.crf = opt.at("crf");
        if (!IsQuality(s.crf)) return UsageError(command, "invalid --crf " + Quoted(s.crf));
    }
    if (has("preset")) {
        s.preset = opt.at("preset");
        if (s.preset.empty()) return UsageError(command, "the --preset is empty");
    }
    out.quiet = has("quiet");
    return kExitOk;
}

// Works in the order of the list and stops at the first scene it refuses; scenes then holds those
// accepted before it and must not be used.
bool ToSplitScenes(const std::vector<ListedScene>& listed, const Video& video,
                   std::vector<SplitScene>& scenes, std::string& error) {
    scenes.clear();
    for (size_t i = 0; i < listed.size(); ++i) {
        const ListedScene& l = listed[i];
        SplitScene s;
        s.number = l.index;
        s.startMs = l.startMs;
        s.endMs = l.endMs;
        // The cut counts frames as the source numbers them, by time at the
        // nominal rate; the list's firstFrame counts decoded frames, which
        // differ from those on a variable-rate video.
        s.startFrame = FrameAt(l.startMs, video.rateNum, video.rateDen);
        const std::string name = "scene " + std::to_string(l.index);
        // Runs before the other tests, so the code below can rely on a start of at least 0 and an
        // end after it.
        if (l.startMs < 0 || l.firstFrame < 0 || l.endMs <= l.startMs) {
            error = name + " is empty or negative (" + FormatTime(l.startMs) + " to " +
                    FormatTime(l.endMs) + ")";
            return false;
        }
        if (l.startMs >= video.durationMs) {
            error = name + " starts at " + FormatTime(l.startMs) + ", not before the end of " +
                    Quoted(video.path) + " (" + FormatTime(video.durationMs) + ")";
            return false;
        }
        // The larger of the two counts is taken, so that a duration rounded down cannot cut off
        // frames the source has counted. A frame count of zero or less is treated as unknown.
        if (l.endMs >= video.durationMs) {
            // Durations in milliseconds are rounded: run to the last frame.
            s.toEnd = true;
            s.endFrame = std::max(FrameAt(l.endMs, video.rateNum, video.rateDen),
                                  video.frameCount > 0 ? video.frameCount : 0);
        } else if (i + 1 < listed.size() && listed[i + 1].startMs == l.endMs) {
            s.endFrame = FrameAt(listed[i + 1].startMs, video.rateNum, video.rateDen);
        } else {
            s.endFrame = FrameAt(l.endMs, video.rateNum, video.rateDen);
        }
        // Positive length in time is not enough: at 25 frames per second a frame lasts 40 ms, so a
        // scene from 1000 to 1010 ms can have the same frame number at both ends. Such a scene
        // would give an empty clip.
        if (s.endFrame <= s.startFrame) {
            error = name + " has no frame of its own (frame " + std::to_string(s.startFrame) +
                    " to " + std::to_string(s.endFrame) + ")";
            return false;
        }
        scenes.push_back(s);
    }
    return true;
}

// Names are planned before the signal handlers are installed and before the bar exists, so a bad
// template ends the job with nothing set up. After that the order is cut, clear the bar, report.
int RunSplitJob(const std::string& video, const std::vector<SplitScene>& scenes,
                const SplitRequest& request, std::vector<SplitClip>* clips) {
    const SplitSettings& settings = request.settings;
    // FFmpeg's notes would drown the table; the tool reports what fails.
    RylFFmpegSetLogHandler(request.quiet ? RYL_FFMPEG_LOG_QUIET : RYL_FFMPEG_LOG_ERROR, nullptr,
                           nullptr);
    std::vector<std::string> names;
    const SplitResult plan = PlanSplit(video, scenes, settings, names);
    if (plan.outcome == SplitResult::Failed) {
        Error(plan.error);
        return kExitUsage;
    }
    // Lives until the function returns, so a second signal still finds the cleanup while the table
    // and the list are being written.
    InterruptScope interrupts;
    JobProgress bar(!request.quiet && StderrIsTerminal());
    // The callback does two jobs: it draws the bar and it carries the stop request, since
    // returning false is how SplitVideo learns that a signal has arrived.
    const SplitResult result =
        SplitVideo(video, scenes, settings, [&](int64_t done, int64_t total) {
            bar.Show(done, total);
            return StopRequests() == 0;
        });
    // The bar has to leave the terminal line before any warning or table is printed on it.
    bar.Clear();
    if (!request.quiet) {
        for (const std::string& w : result.warnings) Warning(w);
    }
    // Filled before the exits below, so the caller gets the finished clips of a failed or stopped
    // job too.
    if (clips) *clips = result.clips;
    // A job refused by its checks wrote no clip, so it gets neither a table nor a clip list. Its
    // error kind picks the exit code; a kind other than Input or Output counts as a usage error.
    if (result.outcome == SplitResult::Failed && !result.begun) {
        Error(result.error);
        switch (result.errorKind) {
            case SplitResult::Input:
                return kExitInput;
            case SplitResult::Output:
                return kExitFailed;
            default:
                return kExitUsage;
        }
    }

    PrintTable(result);
    OutputFolder folder;
    std::string error;
    // Also done for a job that failed or was stopped on the way, so the clips that exist are on
    // record. Open has to succeed before WriteText is tried, and either one sets the error.
    const bool wrote =
        folder.Open(settings.outputDir, error) &&
        folder.WriteText(request.clipsName, ClipsJson(video, request, scenes, result), error);
    // The failed clip is reported ahead of a failed list, as it is the earlier cause; the list's
    // own error is then not printed.
    if (result.outcome == SplitResult::Failed) {
        Error(result.error);
        return kExitFailed;
    }
    if (!wrote) {
        Error("cannot write " + Quoted(request.clipsName) + " in " + Quoted(settings.outputDir) +
              ": " + error);
        return kExitFailed;
    }
    if (result.outcome == SplitResult::Stopped) {
        std::printf("stopped by %s after %zu of %zu clips\n", StopSignalName().c_str(),
                    result.clips.size(), scenes.size());
        return StopExitCode();
    }
    return kExitOk;
}

// Checks run from cheap to costly: the arguments first, then opening the video, then the scene
// list, which needs the video's rate and duration.
int RunSplit(const std::vector<std::string>& args) {
    std::vector<OptionDef> defs = {
        {"scenes", 0, true}, {"output", 'o', true}, {"quiet", 'q', false}, {"help", 'h', false}};
    defs.insert(defs.end(), kSplitOnlyDefs.begin(), kSplitOnlyDefs.end());
    ParsedArgs parsed;
    std::string error;
    if (!ParseArgs(args, defs, parsed, error)) return UsageError("split", error);
    // Tested before the number of videos, so --help works without one.
    if (parsed.options.count("help")) {
        std::fputs(kSplitHelp, stdout);
        return kExitOk;
    }
    if (parsed.positionals.size() != 1) {
        return UsageError("split",
                          parsed.positionals.empty() ? "no video given" : "give exactly one video");
    }
    const std::string& path = parsed.positionals[0];
    SplitRequest request;
    if (const int rc = ParseSplitOptions(parsed, "split", request); rc != kExitOk) return rc;
    if (!parsed.options.count("scenes")) {
        return UsageError("split",
                          "no scene list given: --scenes FILE (scenes.json of 'rylscene detect')");
    }
    request.scenesFile = parsed.options["scenes"];
    // For a video named clip.mp4 the default is clip-scenes, relative to the current folder.
    request.settings.outputDir =
        parsed.options.count("output") ? parsed.options["output"] : VideoStem(path) + "-scenes";
    if (request.settings.outputDir.empty())
        return UsageError("split", "the output folder name is empty");

    Video video;
    if (const int rc = OpenVideo(path, video); rc != kExitOk) return rc;
    // The scene list is read through the library's own view of the video,
    // so that its times and frame numbers are checked against the same.
    std::vector<ListedScene> listed;
    if (!LoadSceneList(request.scenesFile, video, listed, error)) {
        Error("cannot use the scene list " + Quoted(request.scenesFile) + ": " + error);
        return kExitUsage;
    }
    // The source is released once the list has been checked. ToSplitScenes needs just the path,
    // rate, duration and frame count kept in video, and the job opens the file by its path.
    video.source.Reset();
    std::vector<SplitScene> scenes;
    if (!ToSplitScenes(listed, video, scenes, error)) {
        Error("cannot use the scene list " + Quoted(request.scenesFile) + ": " + error);
        return kExitUsage;
    }
    return RunSplitJob(path, scenes, request, nullptr);
}

}  // namespace cli
