/*
 * Records the library's measurements of each frame and writes them as CSV, as a plot or both. The
 * options are parsed and their paths checked first; Attach then registers OnFrame, which appends a
 * copy of each record to rows_ under the mutex during the run. Afterwards Take hands the rows over
 * and WriteStats passes them to ToStatsCsv and MakePlot. Frame numbers in the rows count from the
 * start of the range, so both outputs add the offset.
 */
#include "stats.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <utility>

#include "cli.h"
#include "files.h"
#include "interchange.h"
#include "plot.h"
#include "rylscene/com_ptr.h"
#include "text.h"

namespace cli {
namespace {

// The structure detector's cut level at sensitivity 50, and its step per
// point of sensitivity, in its fixed point (4096 = 1).
constexpr int kStructureCutAt50 = 1638;
constexpr int kStructureCutStep = 16;

// The words of the CSV's decision column. A code that is not listed gives "unknown" and does not
// stop the output.
const char* DecisionName(int32_t d) {
    switch (d) {
        case FrameDecisionNone:
            return "none";
        case FrameDecisionScene:
            return "scene";
        case FrameDecisionTooShort:
            return "too-short";
        case FrameDecisionNoPicture:
            return "no-picture";
        case FrameDecisionCancelled:
            return "cancelled";
        case FrameDecisionFailed:
            return "failed";
        case FrameDecisionUndecided:
            return "undecided";
        default:
            return "unknown";
    }
}

// The library's transition codes name the same kinds in the same order as
// the editor files' TransitionKind, whose names the outputs share.
static_assert(static_cast<int>(TransitionKind::Start) == TransitionRangeStart &&
              static_cast<int>(TransitionKind::Cut) == TransitionCut &&
              static_cast<int>(TransitionKind::Dissolve) == TransitionDissolve &&
              static_cast<int>(TransitionKind::FadeOut) == TransitionFadeOut &&
              static_cast<int>(TransitionKind::FadeIn) == TransitionFadeIn &&
              static_cast<int>(TransitionKind::FadeThroughBlack) == TransitionFadeThroughBlack &&
              static_cast<int>(TransitionKind::FadeThroughWhite) == TransitionFadeThroughWhite);

const char* TransitionWord(int32_t t) {
    // The range test comes before the cast, so -1, which OnFrame sets where the library gave no
    // transition, yields an empty field. It relies on the codes running without a gap from the
    // first to the last.
    return t >= TransitionRangeStart && t <= TransitionFadeThroughWhite
               ? TransitionName(static_cast<TransitionKind>(t))
               : "";
}

std::string Fixed(double v, int decimals) {
    char b[48];
    std::snprintf(b, sizeof b, "%.*f", decimals, v);
    return b;
}

// A structure measure: empty where the detector has none (-1).
std::string Measure(int32_t v, double scale, int decimals) {
    // Zero is a real measurement and is printed: 0 with scale 4096 and four decimals gives
    // "0.0000", 2048 gives "0.5000".
    return v < 0 ? std::string() : Fixed(v / scale, decimals);
}

std::string Frame(int64_t v, int64_t offset) {
    // The sign is tested before the offset is added; otherwise -1 with an offset of 100 would
    // appear as frame 99.
    return v < 0 ? std::string() : std::to_string(v + offset);
}

double SimilarityPercent(const FrameStats& s) {
    // 0.873 gives 87.3. Infinities become NAN too, so callers have one kind of missing value to
    // deal with.
    return std::isfinite(s.similarity) ? s.similarity * 100.0 : NAN;
}

bool Write(const std::string& path, const std::string& bytes) {
    OutputFile out;
    std::string error;
    // The steps stop at the first failure, so Commit runs only when every byte was accepted. A
    // short fwrite sets no error text, which is why the message below has its own.
    if (out.Open(PathFromUtf8(path), error) &&
        std::fwrite(bytes.data(), 1, bytes.size(), out.stream()) == bytes.size() &&
        out.Commit(error))
        return true;
    Error("cannot write " + Quoted(path) + ": " + (error.empty() ? "write failed" : error));
    return false;
}

// Pango and Cairo keep their font caches for the life of the process once
// text was drawn; they go at exit, after every plot.
void ReleaseFontsAtExit() {
    static std::once_flag once;
    // atexit adds an entry at each call; the flag keeps it to one however many plots are drawn.
    std::call_once(once, [] { std::atexit(ReleasePlotFonts); });
}

// Frames, times and values are parallel lists with one entry per row. A missing value is therefore
// stored as NAN and not skipped, since skipping would shift all later values against their times.
PlotData MakePlot(const Report& r, const std::vector<FrameStats>& rows, int64_t offset,
                  int32_t detector, int32_t sensitivity) {
    PlotData d;
    d.title = PathToUtf8(PathFromUtf8(r.video).filename());
    d.startMs = static_cast<double>(r.startMs);
    // A negative analysedUntilMs means that no such point is given, and the plot runs to the end
    // of the range.
    d.endMs = static_cast<double>(r.analysedUntilMs >= 0 ? r.analysedUntilMs : r.endMs);
    const bool structure = detector == DetectorStructure;
    PlotSeries main{structure ? "structure change" : "similarity", {}, PlotAxis::Primary};
    PlotSeries luma{"luma deviation", {}, PlotAxis::Secondary};
    bool firstScene = true;
    for (const FrameStats& s : rows) {
        d.frames.push_back(s.frame + offset);
        d.timesMs.push_back(static_cast<double>(s.timeMs));
        if (structure) {
            // Fixed point to percent: 1024 of 4096 gives 25. The deviation below is in sixteenths,
            // so 320 gives 20.
            main.values.push_back(s.structureChange < 0 ? NAN : s.structureChange * 100.0 / 4096);
            luma.values.push_back(s.deviation < 0 ? NAN : s.deviation / 16.0);
        } else {
            main.values.push_back(SimilarityPercent(s));
        }
        // The first scene begins at the range start, not at a cut.
        if (s.decision == FrameDecisionScene) {
            // Scene rows at frames 0, 120 and 300 give cuts at 120 and 300, each with the offset
            // added.
            if (!firstScene) d.cutFrames.push_back(s.frame + offset);
            firstScene = false;
        }
    }
    d.series.push_back(std::move(main));
    if (structure) {
        // Higher sensitivity lowers the level: 50 gives 1638, drawn at about 39.99 percent, and 60
        // gives 1638 - 160 = 1478, about 36.08 percent.
        const int level = kStructureCutAt50 - kStructureCutStep * (sensitivity - 50);
        d.thresholds.push_back({"cut at sensitivity " + std::to_string(sensitivity),
                                level * 100.0 / 4096, PlotAxis::Primary});
        d.primaryAxis = "structure change (%)";
        d.secondaryAxis = "luma deviation";
        d.series.push_back(std::move(luma));
    } else {
        // A cut below the smaller of the threshold and 95.
        const int32_t t = std::min<int32_t>(r.threshold, 95);
        // The label shows the limited value as well: a threshold of 98 is drawn and named as 95,
        // one of 80 as 80.
        d.thresholds.push_back(
            {"threshold " + std::to_string(t), static_cast<double>(t), PlotAxis::Primary});
    }
    return d;
}

}  // namespace

// Must be called before the run whose frames are wanted. The library gets a plain pointer to this
// recorder, so the recorder has to live until no more callbacks can come.
bool FrameRecorder::Attach(ISceneSeqment* scenes, std::string& error) {
    ryl::ComPtr<ISceneSeqmentDetection> detection;
    const HRESULT hr = scenes->QueryInterface(kIID_ISceneSeqmentDetection, detection.PutVoid());
    if (hr != S_OK || !detection) {
        error = "the scene detector gives no per-frame records: " + DescribeResult(hr);
        return false;
    }
    // Read here because the plot later needs the settings the run was made with: the detector
    // chooses the series, the sensitivity the level of the line.
    detection->GetDetector(&detector_);
    detection->GetSensitivity(&sensitivity_);
    const HRESULT set = detection->SetFrameCallback(&FrameRecorder::OnFrame, this);
    if (set != S_OK) {
        error = "the scene detector refuses the per-frame records: " + DescribeResult(set);
        return false;
    }
    return true;
}

// The C-style callback; self is the pointer given in Attach. The record is copied in full before
// the lock is taken, so the lock covers only the append.
void FrameRecorder::OnFrame(void* self, const FrameStats* stats) {
    auto* r = static_cast<FrameRecorder*>(self);
    // Fields past the size the library filled keep their "none" values.
    FrameStats copy;
    std::memset(&copy, 0, sizeof copy);
    copy.similarity = NAN;
    copy.structureChange = copy.deviation = copy.mean = -1;
    copy.blendHalfWidth = copy.blendResidual = copy.blendDistinct = -1;
    copy.transition = -1;
    copy.transitionFirstFrame = copy.transitionLastFrame = -1;
    // The smaller size bounds the copy both ways: a shorter record leaves the defaults above in
    // its missing fields, and a longer one is cut to the fields known here.
    std::memcpy(&copy, stats, std::min<size_t>(stats->size, sizeof copy));
    // The copy above also brought in the library's size; this makes the field match the stored
    // structure again.
    copy.size = sizeof copy;
    std::lock_guard<std::mutex> lock(r->mutex_);
    r->rows_.push_back(copy);
}

std::vector<FrameStats> FrameRecorder::Take() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Moving leaves rows_ empty, so a second call returns only records that arrived after the
    // first.
    return std::move(rows_);
}

// An option that is absent leaves its path in o as it was.
bool ParseStatsOptions(const std::map<std::string, std::string>& opt, StatsOptions& o,
                       std::string& error) {
    if (auto it = opt.find("stats"); it != opt.end()) {
        if (it->second.empty()) {
            error = "the --stats file name is empty";
            return false;
        }
        o.statsPath = it->second;
    }
    if (auto it = opt.find("plot"); it != opt.end()) {
        // This test is what lets WriteStats dereference PlotFormatFor's result without looking; a
        // plot path set by other means needs the same check.
        if (!PlotFormatFor(it->second)) {
            error = "the --plot file " + Quoted(it->second) + " must end in .png or .svg";
            return false;
        }
        o.plotPath = it->second;
    }
    // Two absent options are both empty and therefore equal, so the first test keeps them from
    // being an error.
    if (!o.statsPath.empty() && o.statsPath == o.plotPath) {
        error = "--stats and --plot name the same file";
        return false;
    }
    return true;
}

bool CheckStatsPaths(const StatsOptions& o, const std::string& video,
                     const std::filesystem::path& dir, const OutputNames& names,
                     std::string& error) {
    std::error_code ec;
    auto canonical = [&](const std::filesystem::path& p) {
        // Makes different spellings comparable: "out/../demo.mp4" and "demo.mp4" become one path.
        // The weak form is needed because the output files need not exist yet.
        return std::filesystem::weakly_canonical(std::filesystem::absolute(p, ec), ec);
    };
    const auto videoPath = canonical(PathFromUtf8(video));
    const auto outDir = canonical(dir);
    for (const auto& [option, path] : {std::pair{"--stats", o.statsPath}, {"--plot", o.plotPath}}) {
        if (path.empty()) continue;
        const auto p = canonical(PathFromUtf8(path));
        const std::string name = PathToUtf8(p.filename());
        if (p == videoPath) {
            error = std::string(option) + " " + Quoted(path) + " is the video itself";
            return false;
        }
        // All three picture formats are refused, whichever the run uses, because the format is not
        // among the arguments.
        const bool sheet = name == names.ContactSheet("png") || name == names.ContactSheet("jpg") ||
                           name == names.ContactSheet("bmp");
        // The names are reserved only in the output folder itself; the same name in another folder
        // is allowed.
        if (p.parent_path() == outDir && (names.IsEarlierList(name) || sheet)) {
            error = std::string(option) + " " + Quoted(path) + " is a file this run writes";
            return false;
        }
    }
    return true;
}

std::string ToStatsCsv(const std::vector<FrameStats>& rows, int64_t offset) {
    std::string c =
        "frame,time_ms,time,similarity,structure_change,luma_deviation,luma_mean,"
        "blend_half_width,blend_residual,blend_distinct,decision,transition,"
        "transition_first_frame,transition_last_frame\n";
    for (const FrameStats& s : rows) {
        const double sim = SimilarityPercent(s);
        // The order of the fields must match the header above. Scale 4096 turns fixed point into 0
        // to 1, scale 16 turns sixteenths into luma levels (2040 gives 127.50), and scale 1 leaves
        // whole frames.
        c += std::to_string(s.frame + offset) + "," + std::to_string(s.timeMs) + "," +
             FormatTime(s.timeMs) + "," + (std::isfinite(sim) ? Fixed(sim, 3) : "") + "," +
             Measure(s.structureChange, 4096, 4) + "," + Measure(s.deviation, 16, 2) + "," +
             Measure(s.mean, 16, 2) + "," + Measure(s.blendHalfWidth, 1, 0) + "," +
             Measure(s.blendResidual, 4096, 4) + "," + Measure(s.blendDistinct, 4096, 4) + "," +
             DecisionName(s.decision) + "," + TransitionWord(s.transition) + "," +
             Frame(s.transitionFirstFrame, offset) + "," + Frame(s.transitionLastFrame, offset) +
             "\n";
    }
    return c;
}

bool WriteStats(const StatsOptions& o, const Report& r, const std::vector<FrameStats>& rows,
                int64_t offset, int32_t detector, int32_t sensitivity) {
    bool ok = true;
    // A failure here does not end the function: the plot is still tried, and the result remembers
    // that one file failed.
    if (!o.statsPath.empty()) ok = Write(o.statsPath, ToStatsCsv(rows, offset)) && ok;
    if (!o.plotPath.empty()) {
        std::string bytes, error;
        // Registered before drawing, so the caches are also released when RenderPlot fails after
        // using them.
        ReleaseFontsAtExit();
        if (RenderPlot(MakePlot(r, rows, offset, detector, sensitivity), *PlotFormatFor(o.plotPath),
                       PlotOptions{}, bytes, error)) {
            // Write stands before ok so that it runs even when the CSV has failed; the other order
            // would skip the plot's file.
            ok = Write(o.plotPath, bytes) && ok;
        } else {
            Error("cannot draw " + Quoted(o.plotPath) + ": " + error);
            ok = false;
        }
    }
    return ok;
}

}  // namespace cli
