#include "detectors.h"

namespace rylpy {

namespace {
constexpr const char* kHistogram = "histogram";
}  // namespace

std::vector<std::string> DetectorNames(ISceneSeqment*) { return {kHistogram}; }

bool SelectDetector(ISceneSeqment*, const std::string& name) {
    // The histogram detector is what every scene object runs unless told
    // otherwise.
    return name == kHistogram;
}

}  // namespace rylpy
