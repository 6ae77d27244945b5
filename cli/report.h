// What a detection found, and the files that describe it: scenes.json,
// scenes.csv, scenes.edl (CMX 3600) and the table on the terminal.
#ifndef RYLSCENE_CLI_REPORT_H
#define RYLSCENE_CLI_REPORT_H

#include <cstdint>
#include <string>
#include <vector>

namespace cli {

struct SceneEntry {
    int index = 0;  // 1-based, as in the table, the files and the EDL
    int64_t startMs = 0;
    int64_t durationMs = 0;
    int64_t firstFrame = 0;  // frame shown at startMs
    std::string thumbnail;   // file name inside the output folder; empty: none
};

struct Report {
    std::string video;  // as given on the command line
    int width = 0;
    int height = 0;
    double frameRate = 0;
    int64_t rateNum = 0;  // frame rate as a fraction
    int64_t rateDen = 1;
    int64_t durationMs = 0;
    int64_t frameCount = -1;  // -1 when the container does not say
    int64_t startMs = 0;      // the range the library analysed
    int64_t endMs = 0;
    int32_t threshold = 0;
    int32_t minSceneLengthMs = 0;
    std::string outcome;           // finished, stopped, failed
    int64_t analysedUntilMs = -1;  // where a stopped run got to; -1 otherwise
    std::string thumbnailFormat;   // bmp, png, jpg; empty with --no-thumbnails
    std::string contactSheet;      // file name; empty when none was made
    std::vector<SceneEntry> scenes;
};

std::string ToJson(const Report& report, const std::string& version);
// One scene as a JSON object on one line, as in the scenes of ToJson;
// without the thumbnail field unless withThumbnail.
std::string SceneJson(const SceneEntry& scene, bool withThumbnail = true);
std::string ToCsv(const Report& report);
// CMX 3600 edit decision list: one cut event per scene, record times
// continuous from 00:00:00:00, non-drop-frame timecode at the rate rounded
// to whole frames per second.
std::string ToEdl(const Report& report);
std::string ToTable(const Report& report);

}  // namespace cli

#endif
