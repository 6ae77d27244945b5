// The detectors rylscene can run, by name, and how each scene begins: the
// tool's only calls of the library's ISceneSeqmentDetection, and what the
// structure detector adds to the outputs. With the histogram detector every
// output stays as it has always been.
#ifndef RYLSCENE_CLI_DETECTORS_H
#define RYLSCENE_CLI_DETECTORS_H

#include <cstdint>
#include <map>
#include <string>

#include "report.h"
#include "rylscene/rylscene.h"

namespace cli {

enum class Detector {
    Structure,  // the tool's default: cuts, dissolves, fades; --sensitivity
    Histogram,  // the library's default: cuts only; --threshold
};

const char* DetectorName(Detector detector);  // "structure", "histogram"

struct DetectorChoice {
    Detector detector = Detector::Structure;
    int32_t sensitivity = SensitivityDefault;  // structure only
    int32_t threshold = 50;                    // histogram only
};

// --detector, --sensitivity and --threshold of the parsed options, checked
// together: each setting belongs to one detector, and --threshold without
// --detector means the histogram detector, the only one it applies to (so
// the command lines of the histogram-only tool keep their meaning). An
// empty string when they fit, else the usage error's message.
std::string ParseDetectorChoice(const std::map<std::string, std::string>& options,
                                DetectorChoice& out);

// Sets the detector of the scene object's next run and its setting, and
// fills report.detector, .sensitivity and .threshold (-1: not used). The
// histogram detector is the library's default: it needs no call beyond the
// threshold, so its run is the one any host gets. False with error set when
// the library refuses.
bool ChooseDetector(ISceneSeqment* scenes, const DetectorChoice& choice, Report& report,
                    std::string& error);

// How scene index begins, from the library's detail, into entry; the span's
// frames numbered as entry.firstFrame (set first). Leaves a cut when the
// library has no detail.
void ReadTransition(ISceneSeqment* scenes, int32_t index, SceneEntry& entry);

// The structure detector's additions to the outputs, empty for the
// histogram detector: settings lines and a scene's fields for scenes.json,
// columns for scenes.csv, a column of the table.
std::string TransitionJsonSettings(const Report& report);
std::string TransitionJsonFields(const Report& report, const SceneEntry& scene);
std::string TransitionCsvHeader(const Report& report);
std::string TransitionCsvFields(const Report& report, const SceneEntry& scene);
std::string TransitionTableHeader(const Report& report);
std::string TransitionTableField(const Report& report, const SceneEntry& scene);

// A dissolve into the scene with frames to mix: the EDL's D event.
bool HasDissolveSpan(const SceneEntry& scene);
// Frames in a scene's transition span; 0 for none.
int64_t TransitionFrames(const SceneEntry& scene);

}  // namespace cli

#endif
