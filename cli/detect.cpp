// rylscene detect: the library's scene detection over a whole video or a
// range of it, with the results written as files a person or an editor can
// use.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#ifdef _WIN32
#include <io.h>
#else
#include <pthread.h>
#include <unistd.h>
#endif

#include "cli.h"
#include "contact_sheet.h"
#include "detect_split.h"
#include "detectors.h"
#include "ffmpeg_log.h"
#include "files.h"
#include "image.h"
#include "outcome.h"
#include "outputs.h"
#include "picture_options.h"
#include "report.h"
#include "rylscene/rylscene.h"
#include "signals.h"
#include "stats.h"
#include "stream.h"
#include "text.h"
#include "text_layout.h"
#include "thumbnails.h"
#include "time_options.h"
#include "video.h"

namespace cli {

const char* const kDetectHelp =
    "Usage: rylscene detect [OPTIONS] VIDEO\n"
    "Finds the scenes of VIDEO, prints them as a table and writes scenes.json,\n"
    "scenes.csv, scenes.edl (CMX 3600), one thumbnail per scene and a contact sheet.\n"
    "\n"
    "  -s, --start TIME          start of the range to analyse (default: 0)\n"
    "  -e, --end TIME            end of the range (default: the end of the video)\n"
    "  -d, --duration TIME       length of the range, instead of --end\n"
    "  --detector NAME           structure (default): cuts, dissolves and fades, each\n"
    "                            scene saying how it begins; histogram: cuts only,\n"
    "                            the files as earlier versions wrote them\n"
    "  --sensitivity N           structure detector: 0 (only the plainest boundaries)\n"
    "                            to 100 (the faintest too), default 50\n"
    "  -t, --threshold N         histogram detector: similarity in percent below which\n"
    "                            a cut is made, 0 to 100 (default 50; values above 95\n"
    "                            act as 95); without --detector it selects histogram\n"
    "  -m, --min-scene-length TIME\n"
    "                            shortest scene (default 1000ms, at least 50ms)\n"
    "  -o, --output DIR          output folder (default ./NAME-scenes for NAME.ext)\n"
    "  --thumb-format FORMAT     thumbnails and contact sheet as png (default), jpg or bmp\n"
    "  --no-thumbnails           write neither thumbnails nor the contact sheet\n"
    "  --formats LIST            files to write, comma-separated: json, csv, edl,\n"
    "                            otio, fcpxml, xmeml (default json,csv,edl); json\n"
    "                            may be left out, and when written it comes last\n"
    "  --csv LAYOUT              ours (default) or pyscenedetect: the layout that\n"
    "                            'scenedetect load-scenes' reads, frames from 1\n"
    "  --timecode df|ndf         editor files in drop-frame or non-drop-frame timecode\n"
    "                            (default df at 29.97 and 59.94 fps, the only rates\n"
    "                            that have it, ndf at every other rate)\n"
    "  --start-timecode TC       timecode of the first scene on the editor timeline,\n"
    "                            hh:mm:ss:ff (default 00:00:00:00)\n"
    "  --prefix                  begin every output name with the video's name, as in\n"
    "                            NAME-scenes.json, so that several videos share a folder\n"
    "  --stats FILE.csv          write every analysed frame's measures and decision\n"
    "  --plot FILE.png|FILE.svg  draw them over time, with the threshold and the cuts\n"
    "  --images N                pictures per scene, 1 to 100 (default 1: the middle\n"
    "                            frame; more: spread over the scene, one frame in\n"
    "                            from its first and last)\n"
    "  --image-size WxH          pictures fit in W x H, aspect kept (default: the\n"
    "                            video's own size, made smaller to fit 800x600)\n"
    "  --image-width W           pictures W pixels wide, the height from the aspect\n"
    "  --letterbox               pictures exactly of the --image-size box (default\n"
    "                            800x600), with black bars\n"
    "  --library-pictures        each scene's first frame as the library pictures it:\n"
    "                            800x600 with bars (a BMP is the library's own file)\n"
    "  -q, --quiet               no progress bar, nothing on stderr but errors\n"
    "  -v, --verbose             FFmpeg's own messages on stderr, each line\n"
    "  -h, --help                show this help\n"
    "\n"
    "  --split                   then split VIDEO into one file per scene found, into\n"
    "                            the output folder, as 'rylscene split' does; its options:\n"
    "  --template T              clip file names (default $VIDEO_NAME-Scene-$SCENE_NUMBER)\n"
    "  --reencode                cut frame-exactly by re-encoding (audio to AAC)\n"
    "  --encoder NAME            video encoder for --reencode (default libx264)\n"
    "  --crf N                   its quality (libx264: 0 to 51, default 22)\n"
    "  --preset P                its preset (libx264 default veryfast)\n"
    "  See 'rylscene split --help' for the placeholders and how clips are cut.\n"
    "\n"
    "TIME is frames (120f, or a bare number: 120 is frame 120, no longer 120 ms),\n"
    "seconds (2.5 or 2.5s), milliseconds (1500ms) or a timecode hh:mm:ss[.mmm]\n"
    "(mm:ss also). Frame N starts at N / frame rate.\n"
    "The progress bar is shown only when stderr is a terminal. Ctrl-C, SIGTERM,\n"
    "SIGHUP or SIGPIPE stop the run and write what was found so far, marked as\n"
    "stopped; a second one quits at once. A reader of stderr or stdout that goes\n"
    "away does not stop the run.\n"
    "Exit codes: 0 done, 1 usage error, 2 the video cannot be opened or has no video,\n"
    "3 detection failed or its results could not be written, 130 stopped by Ctrl-C\n"
    "(SIGINT), 143 by SIGTERM, 129 by SIGHUP, 141 by SIGPIPE.\n";

namespace {

bool StderrIsTerminal() {
#ifdef _WIN32
    return _isatty(_fileno(stderr)) != 0;
#else
    return isatty(STDERR_FILENO) != 0;
#endif
}

// What the worker thread reports through the callback.
struct RunState {
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
    int64_t doneCode = -1;
    std::atomic<int> cuts{0};
    ISceneSeqment* scenes = nullptr;
    ThumbnailPipeline* pipeline = nullptr;  // null with --no-thumbnails
    PictureSource* pictures = nullptr;      // null with the library's pictures
    int finalPngThreads = 1;
    SceneStream* stream = nullptr;  // scenes.jsonl
    ISceneSeqmentEx* ex = nullptr;  // null when the library does not offer it
    int64_t baseFrame = 0;          // the number of the run's first decoded frame
    int64_t rateNum = 0;
    int64_t rateDen = 1;
};

int32_t OnSceneEvent(void* userData, int32_t kind, int64_t value, void*) {
    auto* state = static_cast<RunState*>(userData);
    // Progress comes at each cut before the next scene is added, completion
    // after the last: either way, every scene in the list is complete, its
    // picture included.
    int32_t count = 0;
    if ((kind == CallbackProgress || kind == CallbackDone) &&
        state->scenes->GetSceneCount(&count) == S_OK) {
        state->stream->ScenesReady(state->scenes, state->ex, count, state->baseFrame,
                                   state->rateNum, state->rateDen);
        if (state->pictures && kind == CallbackProgress && value < 100)
            state->pictures->SceneClosed(count);
        if (state->pictures && kind == CallbackDone)
            state->pictures->RunDone(count, value == DoneFinished);
        if (state->pipeline) {
            // The last thumbnails are written with the decoder done.
            if (kind == CallbackDone) state->pipeline->SetPngThreads(state->finalPngThreads);
            state->pipeline->ScenesReady(count);
        }
    }
    if (kind == CallbackDone) {
        {
            std::lock_guard<std::mutex> lock(state->mutex);
            state->done = true;
            state->doneCode = value;
        }
        state->changed.notify_all();
    } else if (kind == CallbackProgress && value < 100) {
        state->cuts.fetch_add(1);
    }
    return 1;
}

// The library reports progress only at cuts; the bar follows the source's
// read position instead, which any thread may ask for.
class ProgressBar {
public:
    ProgressBar(bool enabled, int64_t firstFrame, int64_t lastFrame)
        : enabled_(enabled),
          first_(firstFrame),
          last_(lastFrame),
          begun_(std::chrono::steady_clock::now()) {}

    void Update(int64_t position, int scenes) {
        if (!enabled_) return;
        const int64_t total = std::max<int64_t>(1, last_ - first_);
        const int64_t done = std::clamp<int64_t>(position - first_, 0, total);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - begun_).count();
        const double fps = seconds > 0 ? done / seconds : 0;
        const int percent = static_cast<int>(done * 100 / total);
        constexpr int kBar = 24;
        const int filled = static_cast<int>(done * kBar / total);
        char bar[kBar + 1];
        for (int i = 0; i < kBar; ++i) bar[i] = i < filled ? '#' : '.';
        bar[kBar] = 0;
        char eta[32] = "--:--";
        if (fps > 0 && done > 0) {
            const auto left = static_cast<long long>((total - done) / fps + 0.5);
            std::snprintf(eta, sizeof eta, "%02lld:%02lld", left / 60, left % 60);
        }
        std::fprintf(stderr, "\r%3d%% [%s] %6.0f fps  ETA %s  %d scene%s\x1b[K", percent, bar, fps,
                     eta, scenes, scenes == 1 ? "" : "s");
        std::fflush(stderr);
        shown_ = true;
    }

    void Clear() {
        if (!shown_) return;
        std::fputs("\r\x1b[K", stderr);
        std::fflush(stderr);
        shown_ = false;
    }

private:
    bool enabled_;
    int64_t first_;
    int64_t last_;
    std::chrono::steady_clock::time_point begun_;
    bool shown_ = false;
};

std::string Stem(const std::string& path) {
    std::string base = PathToUtf8(PathFromUtf8(path).filename());
    const size_t dot = base.find_last_of('.');
    if (dot != std::string::npos && dot > 0) base.resize(dot);
    return base.empty() ? std::string("video") : base;
}

// First millisecond of frame n, the inverse of FrameAt.
int64_t FrameStartMs(int64_t n, int64_t num, int64_t den) {
    if (num <= 0) return 0;
    const __int128 p = static_cast<__int128>(n) * den * 1000;
    return static_cast<int64_t>((p + num - 1) / num);
}

// Name of a picture an earlier run wrote: scene-NNN_hh-mm-ss.mmm.EXT (three or
// more digits of index, two or more of hours), with -PP (two or more digits)
// before the dot for one of several, or contact-sheet.EXT, or one of its
// pages, contact-sheet-PPP.EXT.
bool IsEarlierOutput(const std::string& name) {
    const size_t dot = name.find_last_of('.');
    if (dot == std::string::npos) return false;
    const std::string ext = name.substr(dot + 1);
    if (ext != "bmp" && ext != "png" && ext != "jpg") return false;
    const std::string stem = name.substr(0, dot);
    if (stem == "contact-sheet") return true;
    size_t i = 0;
    auto allDigits = [](const std::string& t, size_t from, size_t min) {
        if (t.size() < from + min) return false;
        for (size_t k = from; k < t.size(); ++k) {
            if (t[k] < '0' || t[k] > '9') return false;
        }
        return true;
    };
    if (stem.rfind("contact-sheet-", 0) == 0) return allDigits(stem, 14, 3);
    auto digits = [&](size_t min, bool more) {
        size_t n = 0;
        while (i < stem.size() && stem[i] >= '0' && stem[i] <= '9' && (more || n < min)) ++i, ++n;
        return n >= min;
    };
    auto literal = [&](const char* text) {
        const size_t len = std::strlen(text);
        if (stem.compare(i, len, text) != 0) return false;
        i += len;
        return true;
    };
    return literal("scene-") && digits(3, true) && literal("_") && digits(2, true) &&
           literal("-") && digits(2, false) && literal("-") && digits(2, false) && literal(".") &&
           digits(3, false) && (i == stem.size() || (literal("-") && allDigits(stem, i, 2)));
}

// Files of an earlier run for this video in the same folder, which this run
// replaces, and the temporary files of one that was killed while writing.
// The lists go first: thumbnails are written while the run goes on, and a
// list must never name a file that is gone. With a name prefix only the
// files under it go: other videos' results stay.
void RemoveEarlierOutputs(const std::filesystem::path& dir, const OutputNames& names) {
    std::error_code ec;
    std::vector<std::filesystem::path> pictures;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
        const std::string name = PathToUtf8(entry.path().filename());
        // A link goes as a link, whatever it points to; it is never followed.
        if (names.IsEarlierList(name)) {
            std::filesystem::remove(entry.path(), ec);
            continue;
        }
        const std::string target = TargetOfTemporaryName(name);
        auto earlierPicture = [&](const std::string& n) {
            return IsEarlierOutput(names.prefix().empty() ? n : names.WithoutPrefix(n));
        };
        const auto type = entry.symlink_status(ec).type();
        if ((type == std::filesystem::file_type::regular ||
             type == std::filesystem::file_type::symlink) &&
            (earlierPicture(name) ||
             (!target.empty() && (earlierPicture(target) || names.IsEarlierList(target))))) {
            pictures.push_back(entry.path());
        }
    }
    for (const auto& p : pictures) std::filesystem::remove(p, ec);
}

struct DetectOptions {
    std::string video;
    RangeTimes times;  // resolved into the range once the video's rate is known
    RangeMs range;
    DetectorChoice detector;
    std::string output;
    std::optional<ImageFormat> thumbFormat = ImageFormat::Png;  // nullopt: --no-thumbnails
    PictureOptions pictures;
    bool quiet = false;
    std::optional<SplitRequest> split;  // detect --split
    bool verbose = false;
    OutputOptions outputs;
    StatsOptions stats;
};

}  // namespace

const std::vector<OptionDef>& DetectOptionDefs() {
    // clang-format off
    static const std::vector<OptionDef> defs = [] {
        std::vector<OptionDef> d = {
            {"start", 's', true},
            {"end", 'e', true},
            {"duration", 'd', true},
            {"detector", 0, true},
            {"sensitivity", 0, true},
            {"threshold", 't', true},
            {"min-scene-length", 'm', true},
            {"output", 'o', true},
            {"thumb-format", 0, true},
            {"no-thumbnails", 0, false},
            {"images", 0, true},
            {"image-size", 0, true},
            {"image-width", 0, true},
            {"letterbox", 0, false},
            {"library-pictures", 0, false},
            {"quiet", 'q', false},
            {"verbose", 'v', false},
            {"formats", 0, true},
            {"csv", 0, true},
            {"timecode", 0, true},
            {"start-timecode", 0, true},
            {"prefix", 0, false},
            {"stats", 0, true},
            {"plot", 0, true},
            {"help", 'h', false},
        };
        for (const OptionDef& o : DetectSplitOptionDefs()) d.push_back(o);
        return d;
    }();
    // clang-format on
    return defs;
}

namespace {

// Returns kExitOk, or the usage error's exit code once it is printed; -1
// after --help.
int ParseDetectOptions(const std::vector<std::string>& args, DetectOptions& o) {
    ParsedArgs parsed;
    std::string error;
    if (!ParseArgs(args, DetectOptionDefs(), parsed, error)) return UsageError("detect", error);
    auto& opt = parsed.options;
    if (opt.count("help")) {
        std::fputs(kDetectHelp, stdout);
        return -1;
    }
    if (parsed.positionals.size() != 1) {
        return UsageError("detect",
                          parsed.positionals.empty() ? "no video given" : "give exactly one video");
    }
    o.video = parsed.positionals[0];
    if (const int rc = ParseRangeTimes(parsed, "detect", o.times); rc != kExitOk) return rc;
    if (const std::string bad = ParseDetectorChoice(opt, o.detector); !bad.empty()) {
        return UsageError("detect", bad);
    }
    if (opt.count("thumb-format")) {
        if (opt.count("no-thumbnails"))
            return UsageError("detect", "--thumb-format and --no-thumbnails exclude each other");
        o.thumbFormat = FormatFromName(opt["thumb-format"]);
        if (!o.thumbFormat) {
            return UsageError("detect", "unknown thumbnail format " + Quoted(opt["thumb-format"]) +
                                            " (png, jpg or bmp)");
        }
    }
    if (opt.count("no-thumbnails")) o.thumbFormat.reset();
    if (!ParsePictureOptions(opt, o.thumbFormat.has_value(), o.pictures, error))
        return UsageError("detect", error);
    o.quiet = opt.count("quiet") != 0;
    o.verbose = opt.count("verbose") != 0;
    if (o.quiet && o.verbose)
        return UsageError("detect", "--quiet and --verbose exclude each other");
    if (!ParseOutputOptions(opt, o.outputs, error)) return UsageError("detect", error);
    if (!ParseStatsOptions(opt, o.stats, error)) return UsageError("detect", error);
    o.output = opt.count("output") ? opt["output"] : Stem(o.video) + "-scenes";
    if (o.output.empty()) return UsageError("detect", "the output folder name is empty");
    return ParseDetectSplit(parsed, o.output, o.split);
}

}  // namespace

int CheckDetectOptions(const std::vector<std::string>& args) {
    DetectOptions o;
    const int rc = ParseDetectOptions(args, o);
    return rc < 0 ? kExitUsage : rc;
}

int RunDetect(const std::vector<std::string>& args) {
    // The contact sheet's labels filled the font caches; last thing, they go.
    struct ReleaseFontsAtEnd {
        ~ReleaseFontsAtEnd() { ReleaseFonts(); }
    } releaseFonts;
    DetectOptions o;
    if (const int rc = ParseDetectOptions(args, o); rc != kExitOk) return rc < 0 ? kExitOk : rc;
    // Before the scene object: its worker calls into it.
    FrameRecorder recorder;

    // Until the run is over a second signal ends the process in the handler,
    // which leaves the run's temporary thumbnails behind; after that the main
    // thread sees it between two files and quits after releasing the scene
    // object, which deletes them.
    InstallStopHandlers();
    BlockStopSignals(true);

    // Before the video: opening it logs too. Outlives every decoder thread.
    FFmpegLog ffmpegLog(o.quiet     ? LogMode::Quiet
                        : o.verbose ? LogMode::Verbose
                                    : LogMode::Summary,
                        o.video);
    // An output folder that takes no file is found before anything is
    // decoded: an existing one before the video is opened (which decodes its
    // first frame), one that is new, and so not made for a video that
    // cannot be opened, before the run.
    auto probeOutput = [&] {
        std::string error;
        if (ProbeFolder(PathFromUtf8(o.output), error)) return true;
        Error("cannot write into the output folder " + Quoted(o.output) + ": " + error);
        return false;
    };
    std::error_code probeEc;
    const bool probed = std::filesystem::is_directory(PathFromUtf8(o.output), probeEc);
    if (probed && !probeOutput()) return kExitFailed;
    Video video;
    // The library reads the range in order: the decoding runs ahead of
    // its analysis.
    if (const int rc = OpenVideo(o.video, video, true); rc != kExitOk) return rc;
    if (const int rc = ResolveRangeTimes(o.times, video, "detect", o.range); rc != kExitOk)
        return rc;
    if (o.split) {
        if (const int rc = CheckDetectSplit(video, *o.split); rc != kExitOk) return rc;
    }

    if (std::string error; !CheckOutputTimecode(o.outputs, video.rateNum, video.rateDen, error))
        return UsageError("detect", error);
    const OutputNames names(o.outputs, Stem(o.video));

    ComPtr<ISceneSeqment> scenes;
    HRESULT hr = CreateRylSceneSeqmentInstance(scenes.Put());
    if (hr != S_OK || !scenes) {
        Error("cannot create the scene detector: " + DescribeResult(hr));
        return kExitFailed;
    }
    // Pictures from the frames the library decodes: it reads through a
    // wrapper that keeps them, and makes none of its own.
    ComPtr<PictureSource> pictures;
    if (o.thumbFormat && !o.pictures.library) {
        pictures = PictureSource::Create(video.source.Get(), o.pictures.settings, nullptr);
        if (!pictures) {
            Error("out of memory");
            return kExitFailed;
        }
        pictures->SetScenes(scenes.Get());
    }
    if (!o.thumbFormat || pictures) SetLibraryPictures(scenes.Get(), PictureModeNone);
    hr = scenes->SetMediaSource(pictures ? static_cast<MediaSource*>(pictures.Get())
                                         : video.source.Get());
    if (hr != S_OK) {
        Error("the scene detector cannot use the video of " + Quoted(o.video) + ": " +
              DescribeResult(hr));
        return kExitInput;
    }
    // The end first: the start is kept at or below the current end.
    if (o.range.endMs) scenes->SetEndTime(*o.range.endMs);
    if (o.range.startMs) scenes->SetStartTime(*o.range.startMs);
    scenes->SetMinSceneLength(static_cast<int32_t>(o.range.minSceneLengthMs.value_or(1000)));

    Report report;
    report.video = o.video;
    report.width = video.width;
    report.height = video.height;
    report.frameRate = video.frameRate;
    report.rateNum = video.rateNum;
    report.rateDen = video.rateDen;
    report.durationMs = video.durationMs;
    report.frameCount = video.frameCount;
    scenes->GetStartTime(&report.startMs);
    scenes->GetEndTime(&report.endMs);
    if (std::string error; !ChooseDetector(scenes.Get(), o.detector, report, error)) {
        Error(error);
        return kExitFailed;
    }
    scenes->GetMinSceneLength(&report.minSceneLengthMs);
    report.thumbnailFormat = o.thumbFormat ? Extension(*o.thumbFormat) : "";
    if (pictures) pictures->SetRangeEnd(report.endMs);
    // The library gives a range shorter than the minimum scene length no
    // scenes and no completion report, so it is refused here.
    if (report.endMs - report.startMs < report.minSceneLengthMs) {
        // The whole video, whatever the options: the video is the problem.
        if (report.startMs == 0 && report.endMs >= video.durationMs) {
            Error(Quoted(o.video) + " is too short to find scenes in: it lasts " +
                  FormatTime(video.durationMs) + ", less than the shortest scene (" +
                  std::to_string(report.minSceneLengthMs) + " ms)");
            return kExitInput;
        }
        return UsageError("detect", "the range " + FormatTime(report.startMs) + " to " +
                                        FormatTime(report.endMs) +
                                        " is shorter than the minimum scene length of " +
                                        std::to_string(report.minSceneLengthMs) + " ms");
    }

    const std::filesystem::path outDir = PathFromUtf8(o.output);
    if (std::string error; !CheckStatsPaths(o.stats, o.video, outDir, names, error))
        return UsageError("detect", error);
    std::error_code ec;
    std::filesystem::create_directories(outDir, ec);
    if (ec || !std::filesystem::is_directory(outDir, ec)) {
        Error("cannot create the output folder " + Quoted(o.output) + ": " +
              (ec ? ec.message() : std::string("a file of that name exists")));
        return kExitFailed;
    }

    // One that is new, once it is made.
    if (!probed && !probeOutput()) return kExitFailed;

    // Earlier results go before this run writes anything.
    RemoveEarlierOutputs(outDir, names);
    RunState state;
    state.scenes = scenes.Get();
    ComPtr<ISceneSeqmentEx> ex;
    if (scenes->QueryInterface(kIID_ISceneSeqmentEx, ex.PutVoid()) == S_OK) state.ex = ex.Get();
    state.baseFrame = FirstFrameFrom(report.startMs, report.rateNum, report.rateDen);
    state.rateNum = report.rateNum;
    state.rateDen = report.rateDen;
    SceneStream stream;
    const std::string streamPath = PathToUtf8(outDir / PathFromUtf8(names.Stream()));
    if (std::string error; !stream.Open(outDir, error, names.Stream())) {
        Error("cannot write " + Quoted(streamPath) + ": " + error);
        return kExitFailed;
    }
    stream.SetReport(&report);
    state.stream = &stream;
    ContactSheet sheet;
    std::unique_ptr<ThumbnailPipeline> pipeline;
    if (o.thumbFormat) {
        std::string error;
        if (!sheet.Open(outDir, error)) {
            Error("cannot write into the output folder " + Quoted(o.output) + ": " + error);
            return kExitFailed;
        }
        pipeline = std::make_unique<ThumbnailPipeline>(scenes.Get(), outDir, *o.thumbFormat, sheet,
                                                       pictures != nullptr);
        pipeline->SetNamePrefix(names.prefix());
        if (!pipeline->Start(ThumbnailThreads(), error)) {
            Error(error);
            return kExitFailed;
        }
        state.pipeline = pipeline.get();
        if (pictures) pictures->SetSink(pipeline.get());
        state.pictures = pictures.Get();
        state.finalPngThreads = FinalPngThreads();
    }
    // Releasing the scene object deletes the library's temporary pictures,
    // which takes a while, so once the pool has read them all it happens on
    // a thread of its own while the contact sheet is written.
    std::thread releaser;
    auto releaseLibrary = [&] {
        if (releaser.joinable()) {
            releaser.join();
        } else {
            scenes.Reset();
            video.source.Reset();
        }
    };
    // The pool reads the scene list until it is done with it; then the
    // object may go. Whatever way this function is left.
    struct Release {
        std::unique_ptr<ThumbnailPipeline>& pipeline;
        std::thread& releaser;
        ComPtr<ISceneSeqment>& scenes;
        ~Release() {
            if (pipeline) pipeline->Cancel();
            if (releaser.joinable()) releaser.join();
            scenes.Reset();
        }
    } release{pipeline, releaser, scenes};

    scenes->SetCallback(OnSceneEvent, &state);
    if (std::string error; o.stats.wanted() && !recorder.Attach(scenes.Get(), error)) {
        Error(error);
        return kExitFailed;
    }
    // The editor files need a few facts of the file (its timecode, its
    // sound) that take a probe of their own: read while the run goes.
    MediaFacts facts;
    struct Joined {
        std::thread thread;
        ~Joined() {
            if (thread.joinable()) thread.join();
        }
    } factsReader;
    if (WantsEditorFiles(o.outputs)) {
        try {
            factsReader.thread = std::thread([&facts, &o] { facts = ReadMediaFacts(o.video); });
        } catch (const std::system_error&) {
            facts = ReadMediaFacts(o.video);
        }
    }
    hr = scenes->Start();
    BlockStopSignals(false);
    if (hr != S_OK) {
        const std::string why = RunFailureReason(state.ex);
        Error("cannot start the scene detection of " + Quoted(o.video) +
              (why.empty() ? ": " + DescribeResult(hr) : why));
        return kExitFailed;
    }

    const int64_t firstFrame = FrameAt(report.startMs, report.rateNum, report.rateDen);
    const int64_t lastFrame = FrameAt(report.endMs, report.rateNum, report.rateDen);
    ProgressBar progress(!o.quiet && StderrIsTerminal(), firstFrame, lastFrame);
    bool writeFailed = false;
    bool quietPipeline = false;
    bool streamReported = false;
    auto printMessages = [&] {
        if (!streamReported && !stream.failure().empty()) {
            streamReported = true;
            progress.Clear();
            Error("cannot write " + Quoted(streamPath) + ": " + stream.failure());
            writeFailed = true;
        }
        if (!pipeline) return;
        for (const auto& m : pipeline->TakeMessages()) {
            if (quietPipeline) continue;
            progress.Clear();
            if (m.error) {
                Error(m.text);
                writeFailed = true;
            } else {
                Warning(m.text);
            }
        }
    };
    bool stopRequested = false;
    bool stoppedForFailure = false;
    bool noReport = false;
    while (true) {
        {
            std::unique_lock<std::mutex> lock(state.mutex);
            if (state.changed.wait_for(lock, std::chrono::milliseconds(100),
                                       [&] { return state.done; }))
                break;
        }
        printMessages();
        if (StopRequests() && !stopRequested) {
            stopRequested = true;
            progress.Clear();
            if (!o.quiet) std::fputs(StoppingNote("stopping").c_str(), stderr);
            scenes->Stop();  // returns once the worker has ended
            continue;
        }
        if (writeFailed && !stopRequested && !stoppedForFailure) {
            // The results cannot be written: no use going on.
            stoppedForFailure = true;
            scenes->Stop();
            continue;
        }
        // A setter succeeds only when no run is active: a run that ended
        // without a completion report (a worker that never started) would
        // otherwise be waited for forever.
        if (scenes->SetStartTime(report.startMs) == S_OK) {
            std::lock_guard<std::mutex> lock(state.mutex);
            if (!state.done) noReport = true;
            break;
        }
        progress.Update(video.source->GetReadPosition(), state.cuts.load() + 1);
    }
    progress.Clear();
    SetQuitInHandler(false);
    auto quitNow = [&] {
        if (StopRequests() < 2) return false;
        if (pipeline) pipeline->Cancel();
        releaseLibrary();
        Error("quit at once; the results were not written");
        return true;
    };

    int64_t code;
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        code = noReport ? static_cast<int64_t>(DoneFailed) : state.doneCode;
    }
    const bool interrupted = code == DoneStopped && !stoppedForFailure;
    // The library's own failure (a full temporary folder) is the one thing
    // to say: the thumbnails it could not make would only repeat it.
    const bool libraryFailed = code != DoneFinished && code != DoneStopped;
    if (libraryFailed) quietPipeline = true;
    const std::string failureReason = libraryFailed ? RunFailureReason(state.ex) : std::string();
    switch (code) {
        case DoneFinished:
            report.outcome = "finished";
            break;
        case DoneStopped:
            report.outcome = stoppedForFailure ? "failed" : "stopped";
            break;
        default:
            report.outcome = "failed";
            break;
    }
    if (interrupted) {
        const int64_t pos = video.source->GetReadPosition();
        report.analysedUntilMs = std::clamp(
            FrameStartMs(std::max<int64_t>(pos, firstFrame) + 1, report.rateNum, report.rateDen),
            report.startMs, report.endMs);
        if (!o.quiet && StopRequests() < 2)
            std::fputs(StoppingNote("stopped; writing what was found").c_str(), stderr);
    }

    int32_t count = 0;
    scenes->GetSceneCount(&count);
    // Also when no completion report came.
    stream.ScenesReady(scenes.Get(), state.ex, count, state.baseFrame, state.rateNum,
                       state.rateDen);
    printMessages();
    if (pipeline) {
        // The run is over, so every picture in the list is complete, also
        // when no completion report came, and the cores are free.
        pipeline->SetPngThreads(state.finalPngThreads);
        if (pictures) pictures->RunDone(count);
        pipeline->ScenesReady(count);
        while (!pipeline->Wait(ThumbnailPipeline::Stage::Tiles, std::chrono::milliseconds(20))) {
            if (quitNow()) return StopExitCode();
            printMessages();
        }
        printMessages();
    }
    if (quitNow()) return StopExitCode();

    for (int32_t i = 0; i < count; ++i) {
        SceneEntry entry;
        if (ReadScene(scenes.Get(), state.ex, i, state.baseFrame, state.rateNum, state.rateDen,
                      entry)) {
            ReadTransition(scenes.Get(), i, entry);
            report.scenes.push_back(entry);
        }
    }
    // Every scene has passed the tile stage, so the pool has read every
    // picture and asks the library for nothing more. SIGINT stays with the
    // main thread.
    BlockStopSignals(true);
    ex.Reset();
    state.ex = nullptr;
    try {
        releaser = std::thread([&] {
            scenes.Reset();
            video.source.Reset();
        });
    } catch (const std::system_error&) {
        releaseLibrary();
    }
    BlockStopSignals(false);

    // The sheet is made from the tiles while the last thumbnails are still
    // being encoded. After a failed write some scenes have no tile, and a
    // sheet without them would mislead.
    const int pages = pipeline && !pipeline->failed() ? sheet.pages() : 0;
    for (int page = 0; page < pages && !writeFailed; ++page) {
        const std::string name = names.prefix() + ContactSheetName(page, pages, *o.thumbFormat);
        const std::filesystem::path target = outDir / name;
        const std::string title =
            PathToUtf8(PathFromUtf8(o.video).filename()) + "  " + std::to_string(count) +
            (count == 1 ? " scene  " : " scenes  ") + FormatTime(report.endMs - report.startMs) +
            (interrupted ? "  (stopped)" : "") +
            (pages > 1 ? "  page " + std::to_string(page + 1) + " of " + std::to_string(pages)
                       : std::string());
        auto rows = sheet.Rows(title, page, [] { return StopRequests() >= 2; });
        OutputFile out;
        std::string error;
        PngSettings png;
        png.threads = state.finalPngThreads;
        bool ok =
            out.Open(target, error) && EncodeImage(out.stream(), *rows, *o.thumbFormat, error, png);
        if (!ok && !rows->failure().empty()) error = rows->failure();
        if (quitNow()) return StopExitCode();
        if (ok) ok = out.Commit(error);
        if (ok) {
            if (page == 0) report.contactSheet = name;
            report.contactSheetPages.push_back(name);
        } else {
            Error("cannot write " + Quoted(PathToUtf8(target)) + ": " + error);
            writeFailed = true;
        }
    }
    if (pipeline) {
        while (!pipeline->Wait(ThumbnailPipeline::Stage::Files, std::chrono::milliseconds(20))) {
            if (quitNow()) return StopExitCode();
            printMessages();
        }
        pipeline->Finish();
        printMessages();
    }

    if (pipeline) {
        for (SceneEntry& entry : report.scenes) {
            entry.thumbnail = pipeline->WrittenName(entry.index - 1);
            for (const auto& w : pipeline->WrittenPictures(entry.index - 1)) {
                const int64_t frame = w.frame >= 0 ? w.frame : entry.firstFrame;
                entry.images.push_back(
                    {w.name, frame, FrameStartMs(frame, report.rateNum, report.rateDen)});
            }
        }
    }
    pipeline.reset();
    releaseLibrary();
    if (quitNow()) return StopExitCode();

    if (o.stats.wanted() && !WriteStats(o.stats, report, recorder.Take(), state.baseFrame,
                                        recorder.detector(), recorder.sensitivity()))
        writeFailed = true;
    if (factsReader.thread.joinable()) factsReader.thread.join();
    if (!WriteOutputs(report, o.outputs, names, outDir, facts)) writeFailed = true;

    std::fputs(ToTable(report).c_str(), stdout);
    const std::string how = interrupted ? "stopped by " + StopSignalName() + " at " +
                                              FormatTime(report.analysedUntilMs) + " (partial)"
                                        : report.outcome;
    std::printf("%zu scene%s, %s; results in %s\n", report.scenes.size(),
                report.scenes.size() == 1 ? "" : "s", how.c_str(), PathToUtf8(outDir).c_str());
    // A reader that went away (`| head -1`) gets no table; the files are
    // written, so it is no failure, but the code says the table was cut.
    const bool tableLost = std::fflush(stdout) != 0 || std::ferror(stdout);
    const int tableError = tableLost ? errno : 0;

    if (interrupted || StopRequests()) return StopExitCode();
    if (code != DoneFinished && !stoppedForFailure) {
        Error(noReport
                  ? "the scene detection of " + Quoted(o.video) + " ended without a result"
                  : "the scene detection of " + Quoted(o.video) + " failed" +
                        (code == DoneNoSource ? ": no media source was bound" : failureReason));
        return kExitFailed;
    }
    if (writeFailed) return kExitFailed;
    // The list the clips are named after, when one was written.
    const std::string list = WritesFormat(o.outputs, OutputFormat::Json)
                                 ? PathToUtf8(outDir / PathFromUtf8(names.File(OutputFormat::Json)))
                                 : std::string();
    if (o.split) {
        SplitRequest request = *o.split;
        request.clipsName = names.prefix() + "clips.json";
        const int splitCode = SplitDetectedScenes(video, report, list, std::move(request));
        if (splitCode != kExitOk) return splitCode;
    }
    if (tableLost) {
        if (tableError == EPIPE) return kExitBrokenPipe;
        Error(std::string("cannot write the table to stdout: ") + std::strerror(tableError));
        return kExitFailed;
    }
    return kExitOk;
}

}  // namespace cli
