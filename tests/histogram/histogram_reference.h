// Plain versions of the histogram operations, written to be read against
// the description of the arithmetic; the tests hold the library to them.
#ifndef RYLSCENE_TESTS_HISTOGRAM_REFERENCE_H
#define RYLSCENE_TESTS_HISTOGRAM_REFERENCE_H

#include <stdint.h>

#include "rylscene/media.h"

namespace reference {

bool BuildLumaHistogram(const VideoFrame& frame, int32_t* counts);
double CompareHistograms(const int32_t* previous, const int32_t* current);

}  // namespace reference

#endif
