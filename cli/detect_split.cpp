/*
 * Lets the detect command cut a video into the scenes it finds. Parsing fills a split request, a
 * trial plan on two made-up scenes tests its settings without needing a report, and the report's
 * scenes are later converted and handed to the split job.
 */
#include "detect_split.h"

namespace cli {

std::vector<OptionDef> DetectSplitOptionDefs() {
    std::vector<OptionDef> defs = {{"split", 0, false}};
    const auto& split = SplitOptionDefs();
    defs.insert(defs.end(), split.begin(), split.end());
    return defs;
}

int ParseDetectSplit(const ParsedArgs& parsed, const std::string& outputDir,
                     std::optional<SplitRequest>& request) {
    // Without --split the request is left untouched, and a split option given alone is a usage
    // error.
    if (!parsed.options.count("split")) {
        for (const OptionDef& d : SplitOptionDefs()) {
            if (parsed.options.count(d.longName))
                return UsageError("detect", "--" + std::string(d.longName) + " needs --split");
        }
        return kExitOk;
    }
    request.emplace();
    // A failure here leaves request engaged, so test the return code before using it.
    if (const int rc = ParseSplitOptions(parsed, "detect", *request); rc != kExitOk) return rc;
    request->settings.outputDir = outputDir;
    return kExitOk;
}

int CheckDetectSplit(const Video& video, const SplitRequest& request) {
    // Two scenes that differ in every field a name can be made of.
    std::vector<SplitScene> two(2);
    for (int i = 0; i < 2; ++i) {
        two[i].number = i + 1;
        two[i].startFrame = i;
        two[i].endFrame = i + 1;
        two[i].startMs = i * 1000;
        two[i].endMs = (i + 1) * 1000;
    }
    std::vector<std::string> names;
    const SplitResult plan = PlanSplit(video.path, two, request.settings, names);
    // Only Failed rejects the settings; other outcomes pass.
    if (plan.outcome == SplitResult::Failed) return UsageError("detect", plan.error);
    return kExitOk;
}

int SplitDetectedScenes(const Video& video, const Report& report, const std::string& scenesFile,
                        SplitRequest request) {
    std::vector<ListedScene> listed;
    // The end is derived from the duration: start 2000 ms plus 500 ms gives 2500.
    for (const SceneEntry& e : report.scenes)
        listed.push_back({e.index, e.startMs, e.startMs + e.durationMs, e.firstFrame});
    std::vector<SplitScene> scenes;
    std::string error;
    if (!ToSplitScenes(listed, video, scenes, error)) {
        Error("cannot split the scenes found: " + error);
        return kExitFailed;
    }
    // The request was passed by value, so the caller's copy keeps its own scenesFile.
    request.scenesFile = scenesFile;
    return RunSplitJob(video.path, scenes, request, nullptr);
}

}  // namespace cli
