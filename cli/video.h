// Opening a video through the FFmpeg media source, with messages that name
// the file and the problem.
#ifndef RYLSCENE_CLI_VIDEO_H
#define RYLSCENE_CLI_VIDEO_H

#include <cstdint>
#include <string>

#include "rylscene/com_ptr.h"
#include "rylscene/media.h"

namespace cli {

using ryl::ComPtr;

struct Video {
    std::string path;  // UTF-8, as given
    ComPtr<MediaSource> source;
    int width = 0;
    int height = 0;
    double frameRate = 0;
    int64_t rateNum = 0;
    int64_t rateDen = 1;
    double durationSeconds = 0;
    int64_t durationMs = 0;  // rounded as the library rounds it
    int64_t frameCount = -1;
};

// Opens path and reads its properties. On failure prints the message and
// returns the exit code; kExitOk on success. readAhead: for a reading
// from start to end, decoding runs a few frames ahead of the reader.
int OpenVideo(const std::string& path, Video& video, bool readAhead = false);

}  // namespace cli

#endif
