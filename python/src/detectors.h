// The detectors a scene object offers. The library's own detector (luma
// histograms) needs no interface beyond ISceneSeqment. A further detector
// comes through an extension interface that the scene object answers to
// through QueryInterface; these two functions are the only place that asks
// for it. How each scene begins comes from ISceneSeqmentEx, whichever
// detector ran.
#ifndef RYLSCENE_PYTHON_DETECTORS_H
#define RYLSCENE_PYTHON_DETECTORS_H

#include <string>
#include <vector>

#include "rylscene/rylscene.h"

namespace rylpy {

// The names of the detectors, the default first.
std::vector<std::string> DetectorNames(ISceneSeqment* scenes);

// Makes name the detector of the next run. False when there is none of
// that name or it cannot be chosen.
bool SelectDetector(ISceneSeqment* scenes, const std::string& name);

}  // namespace rylpy

#endif
