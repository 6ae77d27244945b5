// One video file opened through the FFmpeg media source, and what a host
// reads from it: its properties and single pictures.
#ifndef RYLSCENE_PYTHON_VIDEO_H
#define RYLSCENE_PYTHON_VIDEO_H

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "picture.h"
#include "rylscene/com_ptr.h"
#include "rylscene/media.h"

namespace rylpy {

struct VideoInfo {
    int width = 0;
    int height = 0;
    double frameRate = 0;
    int64_t rateNum = 0;  // the frame rate as a fraction
    int64_t rateDen = 1;
    int64_t frameCount = -1;  // -1 when the container does not say
    double durationSeconds = 0;
    int64_t durationMs = 0;  // rounded as the library rounds it
};

class Video {
public:
    // Opens path (UTF-8) without the GIL; raises the open error with it.
    // Needs the GIL on entry.
    explicit Video(const std::string& path);

    const std::string& path() const { return path_; }
    const VideoInfo& info() const { return info_; }
    // Null after Close.
    MediaSource* source() const { return source_.Get(); }
    void Close() { source_.Reset(); }

    // A source serves one call at a time: a second caller is refused while
    // the first holds the video.
    class Use {
    public:
        explicit Use(Video& video);
        ~Use() { video_.busy_ = false; }
        Use(const Use&) = delete;
        Use& operator=(const Use&) = delete;

    private:
        Video& video_;
    };

    // One frame through the library's extractor, at ms or, without a time,
    // where the library chooses. Call without the GIL; on failure returns
    // the result code and leaves out untouched.
    HRESULT TakePicture(std::optional<int64_t> ms, Picture& out, std::string& error);

private:
    std::string path_;
    ryl::ComPtr<MediaSource> source_;
    VideoInfo info_;
    std::atomic<bool> busy_{false};
};

// The frame shown at ms, at num/den frames per second.
int64_t FrameAt(int64_t ms, int64_t num, int64_t den);
// The first frame that begins at or after ms.
int64_t FirstFrameFrom(int64_t ms, int64_t num, int64_t den);

}  // namespace rylpy

#endif
