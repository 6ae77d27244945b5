// detect --split: the split job run on the scenes a detection just found,
// into the same output folder.
#ifndef RYLSCENE_CLI_DETECT_SPLIT_H
#define RYLSCENE_CLI_DETECT_SPLIT_H

#include <optional>
#include <string>
#include <vector>

#include "cli.h"
#include "report.h"
#include "split_command.h"
#include "video.h"

namespace cli {

// The option rows detect adds for it: --split and the split's own options.
std::vector<OptionDef> DetectSplitOptionDefs();

// Reads them into request (empty without --split; the split's options
// without --split are a usage error). Returns kExitOk, or the exit code of
// the usage error it printed.
int ParseDetectSplit(const ParsedArgs& parsed, const std::string& outputDir,
                     std::optional<SplitRequest>& request);

// Checks what can be checked before the detection (the encoder, the
// container, a template that would give every scene the same name), so
// that a long run does not end in a usage error. Returns kExitOk, or the
// exit code of the error it printed.
int CheckDetectSplit(const Video& video, const SplitRequest& request);

// Splits video into the scenes of a finished detection, scenesFile being
// the scenes.json that describes them. Returns the split's exit code.
int SplitDetectedScenes(const Video& video, const Report& report, const std::string& scenesFile,
                        SplitRequest request);

}  // namespace cli

#endif
