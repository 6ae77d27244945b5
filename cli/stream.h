// The scenes of a run as the library finds them: each scene read once from
// the scene object, and scenes.jsonl, one JSON object per line, appended
// the moment the library has the scene complete.
#ifndef RYLSCENE_CLI_STREAM_H
#define RYLSCENE_CLI_STREAM_H

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>

#include "report.h"
#include "rylscene/com_ptr.h"
#include "rylscene/rylscene.h"

namespace cli {

// The number of the first frame that starts at or after ms, at a constant
// rate of num/den frames a second: where a run over a range that starts at
// ms begins decoding.
int64_t FirstFrameFrom(int64_t ms, int64_t num, int64_t den);

// Reads scene index (from 0) of a run whose first decoded frame is number
// baseFrame of the video. A scene that begins at a cut has as its number
// the index of that frame among the frames the run decoded, added to
// baseFrame, so that a variable frame rate gives the frame's true number,
// not its time times a nominal rate. The first scene, and any scene when
// the library gives no detail (ex null), has the number of the frame shown
// at its start, at the rate num/den.
bool ReadScene(ISceneSeqment* scenes, ISceneSeqmentEx* ex, int32_t index, int64_t baseFrame,
               int64_t rateNum, int64_t rateDen, SceneEntry& entry);

// scenes.jsonl. Each line is written with one write straight to the file,
// with no buffer in the process: a run killed in any way (SIGKILL, a
// crash, a power cut once the system has written its cache) leaves every
// scene found before, each line whole.
class SceneStream {
public:
    SceneStream() = default;
    SceneStream(const SceneStream&) = delete;
    SceneStream& operator=(const SceneStream&) = delete;
    ~SceneStream();

    // Creates dir/name (scenes.jsonl unless the outputs' names are
    // prefixed), empty: under a new temporary name created exclusively,
    // renamed at once over whatever stands at the name (a link is replaced,
    // never followed). On failure error says why.
    bool Open(const std::filesystem::path& dir, std::string& error,
              const std::string& name = "scenes.jsonl");
    // Appends the scenes from the last one written up to count. Safe on the
    // library's worker thread, and against a call on another thread.
    void ScenesReady(ISceneSeqment* scenes, ISceneSeqmentEx* ex, int32_t count, int64_t baseFrame,
                     int64_t rateNum, int64_t rateDen);
    // The first write that failed, in words; empty while none has.
    std::string failure() const;
    // The run's report, for what its detector adds to each scene (how the
    // scene begins); set before the run starts.
    void SetReport(const Report* report) { report_ = report; }

private:
    const Report* report_ = nullptr;
    mutable std::mutex mutex_;
    int fd_ = -1;
    int32_t written_ = 0;
    std::string failure_;
};

}  // namespace cli

#endif
