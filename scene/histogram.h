// Brightness histograms of frames and their similarity, as the detection run
// compares successive frames.
#ifndef RYLSCENE_SCENE_HISTOGRAM_H
#define RYLSCENE_SCENE_HISTOGRAM_H

#include <stdint.h>

#include "rylscene/media.h"

// Four bands of 256 brightness bins; bin v of band k is element 256 * k + v.
inline constexpr int kHistogramBands = 4;
inline constexpr int kHistogramBinsPerBand = 256;
inline constexpr int kHistogramBins = kHistogramBands * kHistogramBinsPerBand;
using BandHistogram = int32_t[kHistogramBins];

// Adds the first 4 * N bytes of the Y plane to counts (N = (height >> 2) *
// (yStride >> 2)), N consecutive bytes per band, in memory order. The caller
// clears counts beforehand; building only adds. False, with nothing counted,
// when counts or the Y plane is null.
[[nodiscard]] bool BuildLumaHistogram(const VideoFrame& frame, int32_t* counts);

// Mean of the four per-band Pearson correlations of the normalised bins.
// 0.0 when either pointer is null; NaN when a band is empty or flat.
[[nodiscard]] double CompareHistograms(const int32_t* previous, const int32_t* current);

#endif
