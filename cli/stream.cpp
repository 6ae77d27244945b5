/*
 * Writes scenes as lines of JSON while a run is still finding them. Open puts an empty file under
 * its final name at once and keeps a descriptor to it, so that the lines can be read as they come.
 * ScenesReady then writes the scenes from written_ up to the count it is given, reading each
 * through ReadScene. The mutex guards the writing and failure_, which keeps the first write error
 * and stops all later output.
 */
#include "stream.h"

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include "detectors.h"
#include "files.h"
#include "text.h"

namespace cli {

// The first frame at or after ms, by division rounded up: at 25/1, 100 ms is 2.5 frames and gives
// 3, while 80 ms gives exactly 2. The products are formed in 128 bits because they can exceed 64.
int64_t FirstFrameFrom(int64_t ms, int64_t num, int64_t den) {
    if (num <= 0 || den <= 0 || ms <= 0) return 0;
    const __int128 p = static_cast<__int128>(ms) * num;
    const __int128 q = static_cast<__int128>(den) * 1000;
    return static_cast<int64_t>((p + q - 1) / q);
}

bool ReadScene(ISceneSeqment* scenes, ISceneSeqmentEx* ex, int32_t index, int64_t baseFrame,
               int64_t rateNum, int64_t rateDen, SceneEntry& entry) {
    SceneRecord record;
    if (scenes->GetSceneInfo(index, &record) != S_OK) return false;
    entry = SceneEntry();
    entry.index = index + 1;
    entry.startMs = record.start;
    entry.durationMs = record.duration;
    SceneDetail detail{};
    detail.size = sizeof detail;
    // The library's frame number is used only if the returned size reaches past the fields before
    // start. Scene 0, and scenes without such a detail, get their frame from the start time.
    if (index > 0 && ex && ex->GetSceneDetail(index, &detail) == S_OK &&
        detail.size >= offsetof(SceneDetail, start) && detail.firstFrame >= 0) {
        entry.firstFrame = baseFrame + detail.firstFrame;
    } else {
        entry.firstFrame = FrameAt(record.start, rateNum, rateDen);
    }
    return true;
}

SceneStream::~SceneStream() {
    if (fd_ >= 0) {
#ifdef _WIN32
        _close(fd_);
#else
        close(fd_);
#endif
    }
}

bool SceneStream::Open(const std::filesystem::path& dir, std::string& error,
                       const std::string& name) {
    OutputFile file;
    if (!file.Open(dir / PathFromUtf8(name), error)) return false;
        // The descriptor stays open after the rename, on the same file.
#ifdef _WIN32
    const int fd = _dup(_fileno(file.stream()));
#else
    const int fd = dup(fileno(file.stream()));
#endif
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    // The duplicate is not yet owned by fd_, so a failed commit has to close it here.
    if (!file.Commit(error)) {
#ifdef _WIN32
        _close(fd);
#else
        close(fd);
#endif
        return false;
    }
    fd_ = fd;
    return true;
}

void SceneStream::ScenesReady(ISceneSeqment* scenes, ISceneSeqmentEx* ex, int32_t count,
                              int64_t baseFrame, int64_t rateNum, int64_t rateDen) {
    std::lock_guard<std::mutex> lock(mutex_);
    while (fd_ >= 0 && failure_.empty() && written_ < count) {
        SceneEntry entry;
        // count is a total, not an increment. If a scene cannot be read, written_ stays, and the
        // next call starts with the same scene.
        if (!ReadScene(scenes, ex, written_, baseFrame, rateNum, rateDen, entry)) return;
        std::string line = SceneJson(entry, false);
        if (report_) {
            ReadTransition(scenes, written_, entry);
            // Goes in before the line's last character, so the added fields end up inside the
            // object.
            line.insert(line.size() - 1, TransitionJsonFields(*report_, entry));
        }
        line += "\n";
        size_t done = 0;
        while (done < line.size()) {
#ifdef _WIN32
            const int n =
                _write(fd_, line.data() + done, static_cast<unsigned>(line.size() - done));
#else
            const ssize_t n = write(fd_, line.data() + done, line.size() - done);
#endif
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                failure_ = std::strerror(n < 0 ? errno : EIO);
                return;
            }
            done += static_cast<size_t>(n);
        }
        // Counted only after the whole line is out, so each scene is written once and in order.
        ++written_;
    }
}

std::string SceneStream::failure() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return failure_;
}

}  // namespace cli
