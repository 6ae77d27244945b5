// rylscene split: one file per scene, cut from the video in process with
// libavformat (stream copy) or libavcodec (frame-exact re-encode).
//
// Frame numbers are those of the FFmpeg media source (GetFramePosition):
// round((t - t0) x r), t a frame's presentation time, t0 that of the first
// frame the decoder delivers and r the nominal frame rate. For a
// constant-rate video that is the index of the decoded frame. The cut
// points come from the frame numbers; the times in milliseconds only fill
// the name template.
#ifndef RYLSCENE_CLI_SPLIT_H
#define RYLSCENE_CLI_SPLIT_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace cli {

struct SplitScene {
    int number = 0;          // $SCENE_NUMBER, from 1
    int64_t startFrame = 0;  // first frame of the scene
    int64_t endFrame = 0;    // first frame after it
    bool toEnd = false;      // the scene runs to the last frame of the video
    int64_t startMs = 0;     // its times, relative to the first frame
    int64_t endMs = 0;
};

enum class SplitMode { Copy, Reencode };

struct SplitSettings {
    std::string outputDir;  // created (with its parents) once the job is checked
    std::string nameTemplate = "$VIDEO_NAME-Scene-$SCENE_NUMBER";
    std::string videoName;  // $VIDEO_NAME; empty: the video's file name without extension
    SplitMode mode = SplitMode::Copy;
    // Re-encoding only: the video encoder by libavcodec name and its
    // quality; empty crf / preset: libx264's 22 and veryfast, the
    // encoder's own defaults for any other encoder.
    std::string encoder = "libx264";
    std::string crf;
    std::string preset;
};

// The quality settings a re-encode uses: those given, else libx264's
// defaults (CRF 22, preset veryfast); empty for the encoder's own.
void EncoderDefaults(const SplitSettings& settings, std::string& crf, std::string& preset);

// What was written for one scene. Where the clip really starts and ends: a
// copied clip starts on the key frame at or before the scene's first frame
// and ends before the next scene's first frame (earlier by the frames that
// refer to a frame of the next scene); a re-encoded clip holds exactly the
// scene's frames. End frame and time are those of the first frame after
// the clip (for the last frame of the video: where it ends).
struct SplitClip {
    int number = 0;
    std::string file;  // name in the output folder
    int64_t startFrame = 0;
    int64_t startMs = 0;
    int64_t endFrame = 0;
    int64_t endMs = 0;
    int64_t frames = 0;  // video frames in the clip
};

// Progress over the whole job, in video frames of the scenes: done of
// total. Called from the splitting thread; returning false stops the job.
using SplitProgress = std::function<bool(int64_t done, int64_t total)>;

struct SplitResult {
    enum Outcome { Finished, Stopped, Failed } outcome = Failed;
    enum ErrorKind { None, Usage, Input, Output } errorKind = None;
    std::string error;             // for Failed: the message, without the "rylscene: " prefix
    std::vector<SplitClip> clips;  // the clips written, in the order of the scenes
    std::vector<std::string> warnings;
    bool begun = false;     // the checks passed and clips were being written
    std::string container;  // the output's libavformat muxer name
};

// The output file names the scenes get, in order: the template expanded
// and made safe, with the container's extension. Fails (Usage) on a
// template that gives two scenes the same name. Nothing is written.
SplitResult PlanSplit(const std::string& video, const std::vector<SplitScene>& scenes,
                      const SplitSettings& settings, std::vector<std::string>& names);

// Checks the whole job (names, streams, encoder, the output folder) before
// it writes anything, then writes one file per scene into
// settings.outputDir, each under a
// temporary name created there exclusively and renamed when complete; a
// clip that fails or is stopped leaves nothing behind. Existing files of
// the same names are replaced.
SplitResult SplitVideo(const std::string& video, const std::vector<SplitScene>& scenes,
                       const SplitSettings& settings, const SplitProgress& progress);

}  // namespace cli

#endif
