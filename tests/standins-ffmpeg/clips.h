// Small videos made at test time with the ffmpeg command, and what ffprobe
// says about them: the references the FFmpeg media source is held against.
#ifndef RYLSCENE_TESTS_STANDINS_FFMPEG_CLIPS_H
#define RYLSCENE_TESTS_STANDINS_FFMPEG_CLIPS_H

#include <cstdint>
#include <string>
#include <vector>

#include "rylscene/ffmpeg_source.h"

namespace ft {

struct TestClip {
    const char* name;    // also the file name, with its extension
    const char* encode;  // ffmpeg arguments between the input and the file
    const char* input;   // lavfi source graph
    int width;
    int height;
    bool offsetStart;       // the first frame lies well after 0 in the container
    const char* reference;  // pixel format ffmpeg converts to for comparison
    // A raw elementary stream whose packets carry no time (ffprobe shows
    // none): its frames are 1 / rate apart from 0.
    bool untimed = false;
};

// Every clip of the table, 25 frames per second.
const std::vector<TestClip>& Clips();

// The folder every generated file goes to; removed at the end of the run.
const std::string& WorkDir();
// Makes the clip once per run and returns its path.
std::string ClipPath(const TestClip& clip);

// Runs a shell command; true when it exits with 0.
bool Run(const std::string& command);
// Standard output of a command.
std::string Capture(const std::string& command);
std::string Quote(const std::string& path);
std::string Ffmpeg();
std::string Ffprobe();

struct Probe {
    long frameCount = -1;       // ffprobe -count_frames of the first video stream
    std::vector<double> times;  // each decoded frame's time in seconds, NaN if none
};
Probe ProbeFrames(const std::string& path);

// An open source, released on scope exit.
class Source {
public:
    explicit Source(MediaSource* s = nullptr) : s_(s) {}
    Source(const Source&) = delete;
    Source& operator=(const Source&) = delete;
    Source(Source&& o) noexcept : s_(o.s_) { o.s_ = nullptr; }
    Source& operator=(Source&& o) noexcept {
        if (this != &o) {
            if (s_) s_->Release();
            s_ = o.s_;
            o.s_ = nullptr;
        }
        return *this;
    }
    ~Source() {
        if (s_) s_->Release();
    }
    MediaSource* operator->() const { return s_; }
    MediaSource* get() const { return s_; }
    explicit operator bool() const { return s_ != nullptr; }

private:
    MediaSource* s_;
};

Source Open(const std::string& path, int threads = 0, HRESULT* result = nullptr,
            uint32_t flags = 0);
HRESULT OpenResult(const std::string& path, const RylFFmpegSourceOptions* options = nullptr);

// FNV-1a over the visible pixels of the three planes.
uint64_t Checksum(const VideoFrame& f);

struct Decoded {
    std::vector<uint64_t> sums;
    std::vector<double> positions;
    std::vector<int64_t> timestamps;  // microseconds
};
// Every frame read in order from the source's current state.
Decoded ReadAll(MediaSource* source);

// Byte-level file helpers.
std::string ReadBytes(const std::string& path);
void WriteBytes(const std::string& path, const std::string& bytes);

}  // namespace ft

#endif
