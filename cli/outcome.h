// Why the library's run failed, in words for the tool's one error message.
#ifndef RYLSCENE_CLI_OUTCOME_H
#define RYLSCENE_CLI_OUTCOME_H

#include <string>

#include "rylscene/rylscene.h"

namespace cli {

// The reason the library gives for the last run's failure, as it follows
// "failed" in a message (": the temporary folder cannot be written to: ...",
// with a word on where the library keeps its thumbnails when the temporary
// folder is the cause); empty when the library says nothing more.
std::string RunFailureReason(ISceneSeqmentEx* ex);

}  // namespace cli

#endif
