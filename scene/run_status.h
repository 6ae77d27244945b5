// The readable account of a run's outcome that hosts print.
#ifndef RYLSCENE_SCENE_RUN_STATUS_H
#define RYLSCENE_SCENE_RUN_STATUS_H

#include "scene/scene_thread.h"

namespace ryl {

// One or two English sentences for the outcome and, for a failure, its
// reason, naming the folder where there is one.
[[nodiscard]] platform::WString DescribeRun(int32_t outcome, const RunProblem& problem);

// The run's reason for a temporary folder that cannot take the files.
[[nodiscard]] int32_t FolderReason(platform::FolderProblem problem);

}  // namespace ryl

#endif
