// The split command of rylscene, and the pieces another command needs to
// split after its own detection (detect --split).
#ifndef RYLSCENE_CLI_SPLIT_COMMAND_H
#define RYLSCENE_CLI_SPLIT_COMMAND_H

#include <cstdint>
#include <string>
#include <vector>

#include "cli.h"
#include "split.h"
#include "video.h"

namespace cli {

extern const char* const kSplitHelp;
// rylscene split VIDEO --scenes FILE [options]
int RunSplit(const std::vector<std::string>& args);

// The options the split adds to a command: --template, --reencode,
// --encoder, --crf, --preset.
const std::vector<OptionDef>& SplitOptionDefs();

struct SplitRequest {
    SplitSettings settings;  // outputDir and videoName included
    bool quiet = false;
    std::string scenesFile;  // shown in clips.json; empty: none
    // The clip list's name: detect --prefix puts the video's name in front,
    // so that videos sharing a folder keep a list each.
    std::string clipsName = "clips.json";
};

// Reads the split options out of parsed (the command's own options,
// -o/--output and -q/--quiet among them, are left to the command). Returns
// kExitOk, or the exit code of the usage error it printed.
int ParseSplitOptions(const ParsedArgs& parsed, const std::string& command, SplitRequest& out);

// A scene as a scene list gives it: number, times and first frame.
struct ListedScene {
    int index = 0;
    int64_t startMs = 0;
    int64_t endMs = 0;
    int64_t firstFrame = 0;
};

// The scenes to split: each ends at the next one's first frame when that
// one follows it, else at the frame at its end time; a scene that ends at
// the end of the video runs to its last frame. False with error set for a
// scene that is empty or lies past the end of the video.
bool ToSplitScenes(const std::vector<ListedScene>& listed, const Video& video,
                   std::vector<SplitScene>& scenes, std::string& error);

// Runs the job with a progress bar on a terminal, Ctrl-C stopping it,
// prints the table of clips and writes clips.json into the output folder
// (created if needed). Returns the exit code; clips (when not null) gets
// what was written.
int RunSplitJob(const std::string& video, const std::vector<SplitScene>& scenes,
                const SplitRequest& request, std::vector<SplitClip>* clips);

}  // namespace cli

#endif
