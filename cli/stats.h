// Every analysed frame of a run, as the library measured and decided it:
// written as a CSV (--stats FILE.csv) and drawn over time with the
// threshold and the cuts marked (--plot FILE.png|.svg), so that a user can
// see how to set the threshold.
//
// The CSV has one row per analysed frame:
//   frame               the frame's number, as firstFrame in scenes.json
//   time_ms, time       its time, in ms and as hh:mm:ss.mmm
//   similarity          histogram detector: the similarity with the frame
//                       before in percent (a cut below the threshold); empty
//                       where there is none (the first frame, a flat picture)
//   structure_change    structure detector: the change against the frame
//                       before, 0 (same) to 1 (unrelated)
//   luma_deviation      the structure detector's measures of the frame: its
//   luma_mean           luma's spread and mean (0 to 255), the widest blend of
//   blend_half_width    two frames it fits (frames, 0 none), the share of its
//   blend_residual      variance that blend leaves and how unlike the blend's
//   blend_distinct      frames are (0 to 1); empty with the histogram detector
//   decision            none, scene, too-short, no-picture, cancelled,
//                       failed or undecided (a stopped run's last frames)
//   transition          how a scene begins there (cut, dissolve, ...), or empty
//   transition_first_frame, transition_last_frame
//                       the span of a gradual transition, or empty
// The rows marked "scene" are exactly the scenes' first frames.
#ifndef RYLSCENE_CLI_STATS_H
#define RYLSCENE_CLI_STATS_H

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "outputs.h"
#include "report.h"
#include "rylscene/rylscene.h"

namespace cli {

// Collects the library's per-frame records during a run.
class FrameRecorder {
public:
    // Asks the scene object for the records of its next run. False with
    // error set when it cannot give them.
    bool Attach(ISceneSeqment* scenes, std::string& error);
    // The records so far, in frame order; for after the run.
    std::vector<FrameStats> Take();
    // The detector's settings, read at Attach.
    int32_t detector() const { return detector_; }
    int32_t sensitivity() const { return sensitivity_; }

private:
    static void OnFrame(void* self, const FrameStats* stats);

    std::mutex mutex_;
    std::vector<FrameStats> rows_;
    int32_t detector_ = DetectorHistogram;
    int32_t sensitivity_ = SensitivityDefault;
};

// Where the records go; empty: not written.
struct StatsOptions {
    std::string statsPath;
    std::string plotPath;
    bool wanted() const { return !statsPath.empty() || !plotPath.empty(); }
};

// Reads --stats and --plot. False with error set (a usage error) on a bad
// value.
bool ParseStatsOptions(const std::map<std::string, std::string>& options, StatsOptions& out,
                       std::string& error);

// The files of --stats and --plot must be neither the video nor a list or
// the contact sheet this run writes into dir. False with error set (a usage error) otherwise.
bool CheckStatsPaths(const StatsOptions& options, const std::string& video,
                     const std::filesystem::path& dir, const OutputNames& names,
                     std::string& error);

// The CSV of the records; frameOffset is the number of the range's first
// frame, which the library counts as 0.
std::string ToStatsCsv(const std::vector<FrameStats>& rows, int64_t frameOffset);

// Writes the files asked for, each under its final name only when
// complete. Prints an error per file that cannot be written and returns
// false when one could not.
bool WriteStats(const StatsOptions& options, const Report& report,
                const std::vector<FrameStats>& rows, int64_t frameOffset, int32_t detector,
                int32_t sensitivity);

}  // namespace cli

#endif
