// What a detection found, and the tool's own files that describe it:
// scenes.json, scenes.csv and the table on the terminal (the other files are
// cli/outputs.*).
#ifndef RYLSCENE_CLI_REPORT_H
#define RYLSCENE_CLI_REPORT_H

#include <cstdint>
#include <string>
#include <vector>

#include "interchange.h"

namespace cli {

// One picture written of a scene.
struct SceneImage {
    std::string file;  // inside the output folder
    int64_t frame = 0;
    int64_t timeMs = 0;  // the frame's first millisecond
};

struct SceneEntry {
    int index = 0;  // 1-based, as in the table, the files and the EDL
    int64_t startMs = 0;
    int64_t durationMs = 0;
    int64_t firstFrame = 0;  // frame shown at startMs
    std::string thumbnail;   // file name inside the output folder; empty: none
    // Every picture written, the thumbnail first.
    std::vector<SceneImage> images;
    // How the scene begins, and the span of a gradual transition into it:
    // its first and last frame (both part of it, numbered as firstFrame)
    // and their times; -1 for a cut or the start.
    TransitionKind transition = TransitionKind::Cut;
    int64_t transitionFirstFrame = -1;
    int64_t transitionLastFrame = -1;
    int64_t transitionFirstMs = -1;
    int64_t transitionLastMs = -1;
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
    // The detector that ran: "histogram" writes every file as it always
    // was; "structure" adds how each scene begins (cli/detectors.h).
    std::string detector = "histogram";
    int32_t threshold = 0;     // the histogram detector's; -1 with the structure detector
    int32_t sensitivity = -1;  // the structure detector's; -1 with the histogram detector
    int32_t minSceneLengthMs = 0;
    std::string outcome;           // finished, stopped, failed
    int64_t analysedUntilMs = -1;  // where a stopped run got to; -1 otherwise
    std::string thumbnailFormat;   // bmp, png, jpg; empty with --no-thumbnails
    std::string contactSheet;      // file name; empty when none was made
    // Every page of the contact sheet, contactSheet first.
    std::vector<std::string> contactSheetPages;
    std::vector<SceneEntry> scenes;
};

std::string ToJson(const Report& report, const std::string& version);
// One scene as a JSON object on one line, as in the scenes of ToJson;
// without the thumbnail field unless withThumbnail.
std::string SceneJson(const SceneEntry& scene, bool withThumbnail = true);
// A stopped run's CSV has a last column, status: "stopped" for the scene
// the analysis stopped in, "complete" for the others.
std::string ToCsv(const Report& report);
std::string ToTable(const Report& report);

}  // namespace cli

#endif
