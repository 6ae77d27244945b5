// Videos made at test time with ffmpeg's own sources, for the tests that
// decode real files.
#ifndef RYLSCENE_TESTS_INTEGRATION_GENERATED_VIDEO_H
#define RYLSCENE_TESTS_INTEGRATION_GENERATED_VIDEO_H

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace rt {

// Makes a video with ffmpeg's own sources and libx264 (RYL_FFMPEG_EXE, the
// ffmpeg command); removed when it goes out of scope.
struct GeneratedVideo {
    std::string path;
    GeneratedVideo(const std::string& name, const std::string& graph,
                   const std::string& options = "") {
        path = TempDir() + name;
        std::ostringstream cmd;
        cmd << RYL_FFMPEG_EXE << " -nostdin -hide_banner -loglevel error -y -filter_complex \""
            << graph << "\" -map \"[v]\" " << options
            << " -c:v libx264 -preset veryfast -pix_fmt yuv420p \"" << path << "\"";
        EXPECT_EQ(std::system(cmd.str().c_str()), 0) << cmd.str();
    }
    ~GeneratedVideo() { std::remove(path.c_str()); }
};

inline std::string Segments(const std::vector<std::string>& sources, const char* size,
                            int seconds) {
    std::string graph;
    std::string labels;
    for (size_t i = 0; i < sources.size(); ++i) {
        const char* join = sources[i].find('=') == std::string::npos ? "=" : ":";
        graph += sources[i] + join + "s=" + size +
                 ":r=25,trim=duration=" + std::to_string(seconds) +
                 ",setpts=PTS-STARTPTS,format=yuv420p[s" + std::to_string(i) + "];";
        labels += "[s" + std::to_string(i) + "]";
    }
    return graph + labels + "concat=n=" + std::to_string(sources.size()) + ":v=1:a=0[v]";
}

}  // namespace rt

#endif
