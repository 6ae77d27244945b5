// A scene detection as a Python call: the library's run on its worker
// thread, while the calling thread waits without the GIL, reports progress,
// and stops the run when Python is interrupted.
#ifndef RYLSCENE_PYTHON_DETECTION_H
#define RYLSCENE_PYTHON_DETECTION_H

#include <pybind11/pybind11.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "picture.h"
#include "video.h"

namespace rylpy {

struct DetectSettings {
    std::optional<int64_t> startMs;  // unset: the start of the video
    std::optional<int64_t> endMs;    // unset: its end
    int64_t threshold = 50;
    int64_t minSceneLengthMs = 1000;
    std::optional<std::string> detector;  // unset: the library's default
    bool thumbnails = false;
};

struct DetectedScene {
    int64_t startMs = 0;
    int64_t durationMs = 0;
    std::string transition;  // empty where the detector does not say
    // The number of its first frame counted in decoded frames from the
    // range's first (the library's own count, right where the frame rate
    // varies); -1 for the first scene and where the library does not say.
    int64_t firstFrame = -1;
    std::optional<Picture> thumbnail;
    std::string thumbnailError;  // why a thumbnail asked for is missing
};

struct Detection {
    // The settings as the library applied them.
    int64_t startMs = 0;
    int64_t endMs = 0;
    int32_t minSceneLengthMs = 0;
    std::vector<DetectedScene> scenes;
};

// Runs one detection over the video. Needs the GIL. progress, when not
// None, is called as progress(fraction, scenes_so_far) from this thread.
// Raises ValueError for settings out of range, rylscene.Error when the run
// fails, and whatever progress or a signal handler raises, after the run
// has been stopped and what it made released.
Detection Detect(Video& video, const DetectSettings& settings, const pybind11::object& progress);

}  // namespace rylpy

#endif
