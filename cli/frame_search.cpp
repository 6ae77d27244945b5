/*
 * Seeks a source and reads the timestamp of its current frame to tell where frames exist; the
 * outcome of the seek itself is ignored, and the source stays where the search ended.
 */
#include "frame_search.h"

#include <algorithm>

namespace cli {

std::optional<int64_t> FrameAtOrAfter(MediaSource* source, int64_t ms) {
    (void)source->Seek(static_cast<double>(ms) / 1000.0, SeekFrameAccurate);
    const VideoFrame* frame = source->GetCurrentFrame();
    if (!frame) return std::nullopt;
    return frame->timestamp;
}

std::optional<int64_t> LastFrameTime(MediaSource* source, double durationSeconds) {
    double back = 1.0;
    double from = std::max(0.0, durationSeconds - back);
    while (true) {
        (void)source->Seek(from, SeekFrameAccurate);
        const VideoFrame* frame = source->GetCurrentFrame();
        if (frame) {
            int64_t last = frame->timestamp;
            while (source->ReadNextFrame() > 0) {
                frame = source->GetCurrentFrame();
                if (!frame) break;
                last = frame->timestamp;
            }
            return last;
        }
        // With a duration of 10 seconds the seeks go to 9, 6 and 0; no frame even from 0 ends the
        // search.
        if (from <= 0.0) return std::nullopt;
        // The container's duration runs past the frames: look further back.
        back *= 4;
        from = std::max(0.0, durationSeconds - back);
    }
}

}  // namespace cli
