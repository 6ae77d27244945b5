// rylscene batch: detect over many videos, each in a child process of its
// own, with a summary line per video, resumable and split into shards.
#ifndef RYLSCENE_CLI_BATCH_H
#define RYLSCENE_CLI_BATCH_H

#include <string>
#include <vector>

namespace cli {

extern const char* const kBatchHelp;
int RunBatch(const std::vector<std::string>& args);

}  // namespace cli

#endif
