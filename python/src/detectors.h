// The detectors a scene object offers, and what each says about a scene.
// The library's own detector (luma histograms) needs no interface beyond
// ISceneSeqment and reports no transitions. A further detector comes
// through an extension interface that the scene object answers to through
// QueryInterface; these three functions are the only place that asks for it.
#ifndef RYLSCENE_PYTHON_DETECTORS_H
#define RYLSCENE_PYTHON_DETECTORS_H

#include <cstdint>
#include <string>
#include <vector>

#include "rylscene/rylscene.h"

namespace rylpy {

// The names of the detectors, the default first.
std::vector<std::string> DetectorNames(ISceneSeqment* scenes);

// Makes name the detector of the next run. False when there is none of
// that name or it cannot be chosen.
bool SelectDetector(ISceneSeqment* scenes, const std::string& name);

// How scene index begins ("cut", "dissolve", ...) where the detector says;
// empty where it does not.
std::string TransitionOf(ISceneSeqment* scenes, int32_t index);

}  // namespace rylpy

#endif
