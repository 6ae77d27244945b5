// Opening a video through the FFmpeg media source, with messages that name
// the file and the problem.
#ifndef RYLSCENE_CLI_VIDEO_H
#define RYLSCENE_CLI_VIDEO_H

#include <cstdint>
#include <string>

#include "rylscene/media.h"

namespace cli {

// Owns one reference to a COM-style object.
template <typename T>
class Ref {
public:
    Ref() = default;
    explicit Ref(T* p) : p_(p) {}
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    ~Ref() { Reset(); }
    void Reset() {
        if (p_) p_->Release();
        p_ = nullptr;
    }
    T** Out() {
        Reset();
        return &p_;
    }
    T* get() const { return p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }

private:
    T* p_ = nullptr;
};

struct Video {
    std::string path;  // UTF-8, as given
    Ref<MediaSource> source;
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
// returns the exit code; kExitOk on success.
int OpenVideo(const std::string& path, Video& video);

}  // namespace cli

#endif
