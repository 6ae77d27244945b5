// Pictures of each scene taken from the frames the library decodes anyway,
// so that no second pass over the video is needed (a seek per scene on a
// file with long groups of pictures costs as much as the whole run).
//
// The media source the library reads is wrapped: every call goes through
// to the real source, and on the way the wrapper keeps small copies of the
// frames a scene's pictures may come from. Where a scene ends is known only
// at its cut, so the open scene keeps a thinned set of candidates: every
// frame at first, and each time the set is full every second one is dropped
// and only every second frame from then on is kept. Memory stays flat in
// the scene's length and in the number of scenes; a scene of up to the
// set's capacity in frames gets exactly the frames asked for, a longer one
// the nearest candidates, which lie at most a stride away.
#ifndef RYLSCENE_CLI_SCENE_PICTURES_H
#define RYLSCENE_CLI_SCENE_PICTURES_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "image.h"
#include "rylscene/com_ptr.h"
#include "rylscene/media.h"
#include "rylscene/rylscene.h"

namespace cli {

// How big the pictures are.
struct PictureSize {
    // The box the picture fits in; without letterbox the picture keeps the
    // video's aspect within it.
    int boxWidth = 800;
    int boxHeight = 600;
    // The box was given: the picture is scaled up to it too (as with
    // letterbox). By default a video smaller than the box keeps its own
    // size.
    bool boxGiven = false;
    // --image-width: this width, the height from the aspect ratio.
    int width = 0;
    // The picture fills the box exactly, with black bars around.
    bool letterbox = false;
};

struct Dimensions {
    int width = 0;
    int height = 0;
    bool operator==(const Dimensions&) const = default;
};

// The picture's content for an upright frame of frameWidth x frameHeight
// pixels shown at displayAspect (width / height; 0: square pixels), and
// the size of the whole picture (the box with letterbox, else the content).
Dimensions ContentSize(const PictureSize& size, int frameWidth, int frameHeight,
                       double displayAspect);
Dimensions PictureDimensions(const PictureSize& size, Dimensions content);

// "WxH" with both from 16 to 8192.
bool ParsePictureBox(const std::string& text, int& width, int& height);

// The frames to take for a scene of frames [first, end): one in the
// middle; several spread over the scene, the first one and the last one a
// margin of one frame inside it, the others in the middle of their equal
// parts of the scene.
std::vector<int64_t> PictureTargets(int64_t first, int64_t end, int count);

// The thinned candidates of one open scene, by frame index (ascending).
template <typename T>
class CandidateSet {
public:
    struct Entry {
        int64_t index;
        T value;
    };
    explicit CandidateSet(int capacity) : capacity_(capacity < 2 ? 2 : capacity) {}
    void Reset(int64_t first) {
        first_ = first;
        stride_ = 1;
        entries_.clear();
    }
    // Whether the frame at index would be kept.
    bool Wants(int64_t index) const {
        return index >= first_ && (index - first_) % stride_ == 0 &&
               (entries_.empty() || index > entries_.back().index);
    }
    // Keeps it (Wants said yes); when the set is full, first drops every
    // candidate off the doubled stride.
    void Add(int64_t index, T&& value) {
        if (static_cast<int>(entries_.size()) >= capacity_) {
            stride_ *= 2;
            size_t kept = 0;
            for (size_t i = 0; i < entries_.size(); ++i) {
                if ((entries_[i].index - first_) % stride_ != 0) continue;
                if (kept != i) entries_[kept] = std::move(entries_[i]);
                ++kept;
            }
            entries_.resize(kept);
            if (!Wants(index)) return;
        }
        entries_.push_back({index, std::move(value)});
    }
    // Takes the candidates before end away into a set of their own.
    CandidateSet Split(int64_t end) {
        CandidateSet before(capacity_);
        before.first_ = first_;
        before.stride_ = stride_;
        size_t n = 0;
        while (n < entries_.size() && entries_[n].index < end) ++n;
        for (size_t i = 0; i < n; ++i) before.entries_.push_back(std::move(entries_[i]));
        entries_.erase(entries_.begin(), entries_.begin() + static_cast<std::ptrdiff_t>(n));
        return before;
    }
    // Puts later candidates back behind these, those on this set's stride.
    void Append(CandidateSet&& later) {
        // Candidates thinned on another set's grid keep their spacing: an
        // empty set takes its grid from the first of them it keeps, or a
        // later thinning could find every one of them off its own grid.
        if (entries_.empty()) {
            for (const Entry& e : later.entries_) {
                if (e.index < first_) continue;
                first_ = e.index;
                break;
            }
        }
        for (Entry& e : later.entries_) {
            if (Wants(e.index)) Add(e.index, std::move(e.value));
        }
        later.entries_.clear();
    }
    int64_t first() const { return first_; }
    int64_t stride() const { return stride_; }
    int capacity() const { return capacity_; }
    std::vector<Entry>& entries() { return entries_; }
    const std::vector<Entry>& entries() const { return entries_; }

private:
    int capacity_;
    int64_t first_ = 0;
    int64_t stride_ = 1;
    std::vector<Entry> entries_;
};

// For each target, the position in indices (ascending) of the nearest one;
// on a tie the one nearer to middle, away from the scene's ends. indices
// must not be empty.
std::vector<size_t> NearestCandidates(const std::vector<int64_t>& indices,
                                      const std::vector<int64_t>& targets, int64_t middle);

// One picture of a scene, ready to be written.
struct ScenePicture {
    Image image;
    int64_t frame = 0;       // the frame's number in the video
    int64_t frameIndex = 0;  // counted from the range start, as SceneDetail.firstFrame
};
struct ScenePictureSet {
    int32_t scene = 0;  // index in the library's list
    std::vector<ScenePicture> pictures;
};

// Where the pictures go: Deliver may block (the pool is full) and returns
// false once nothing more is wanted.
class PictureSink {
public:
    virtual ~PictureSink() = default;
    virtual bool Deliver(ScenePictureSet&& set) = 0;
};

struct PictureSettings {
    int perScene = 1;
    PictureSize size;
    // Candidates kept per open scene: this many for frames up to 640 x 360,
    // fewer for larger frames (down to 8 from 720p on), more for more
    // pictures a scene, fewer when the budget would not hold them.
    int minCandidates = 32;
    size_t budgetBytes = 40u << 20;
};

// The wrapping media source. The library calls it from its worker thread
// only (GetReadPosition excepted, which goes straight through); SceneClosed
// and RunDone come from the library's callback on that thread, or from
// the main thread once the worker has ended.
class PictureSource final : public MediaSource {
public:
    static ryl::ComPtr<PictureSource> Create(MediaSource* inner, const PictureSettings& settings,
                                             PictureSink* sink);

    // The scene list, to tell whether the scene closed at the last cut got
    // its successor (the library absorbs a frame it cannot use).
    // Not held: the scene object holds this source.
    void SetScenes(ISceneSeqment* scenes);
    // Where the pictures go; before the run starts.
    void SetSink(PictureSink* sink) { sink_ = sink; }
    // A cut: scene count - 1 ended just before the current frame.
    void SceneClosed(int32_t count);
    // The end of the analysed range, in ms.
    void SetRangeEnd(int64_t endMs) { rangeEndMs_ = endMs; }
    // The run is over with count scenes. The library stops reading a
    // minimum scene length before the range's end, where no cut can come;
    // a finished run's last scene is read on to the end here, so that its
    // pictures can come from all of it. Otherwise the last scene ends after
    // the last frame read. Only the first call counts.
    void RunDone(int32_t count, bool finished = false);

    // Candidates kept per open scene.
    int capacity() const { return open_.set.capacity(); }
    // The most candidates ever held at once, for the tests of the bound.
    size_t peakCandidates() const { return peak_; }

    HRESULT RYL_STDCALL QueryInterface(const GUID& iid, void** out) override;
    RYL_ULONG RYL_STDCALL AddRef() override;
    RYL_ULONG RYL_STDCALL Release() override;
    HRESULT RYL_STDCALL GetMediaInfo(MediaInfo** out) override;
    int64_t RYL_STDCALL GetReadPosition() override;
    HRESULT RYL_STDCALL Seek(double seconds, int32_t mode) override;
    VideoFrame* RYL_STDCALL GetCurrentFrame() override;
    int32_t RYL_STDCALL ReadNextFrame() override;
    double RYL_STDCALL GetFramePosition() override;

    // A small copy of a frame: 4:2:0 planes of width x height, the frame
    // box-filtered down by a power of two to no less than the picture's
    // content size, which is scaled to only for the copies a scene keeps.
    struct Copy {
        int64_t frame = 0;
        int width = 0;
        int height = 0;
        Dimensions content;
        std::vector<uint8_t> planes;  // Y, then U, then V, tightly packed
    };

private:
    PictureSource(MediaSource* inner, const PictureSettings& settings, PictureSink* sink,
                  int capacity, double displayAspect, double frameRate);
    ~PictureSource();
    struct Scene {
        int32_t index = 0;
        int64_t end = 0;
        CandidateSet<Copy> set;
        explicit Scene(int capacity) : set(capacity) {}
    };
    void Consider(VideoFrame* frame);
    void ResolvePending();
    // A detector may report a cut some frames after it: the closed scene
    // ends where the next one's first frame is.
    void PlaceCut(Scene& closed);
    void ReadOn();
    void Finalize(Scene& scene);
    bool Capture(const VideoFrame& frame, Copy& out);

    std::atomic<RYL_ULONG> refs_{1};
    ryl::ComPtr<MediaSource> inner_;
    PictureSettings settings_;
    PictureSink* sink_;
    ISceneSeqment* scenes_ = nullptr;
    ISceneSeqmentEx* scenesEx_ = nullptr;
    double displayAspect_;
    double frameRate_ = 0;
    int64_t rangeEndMs_ = -1;
    int64_t index_ = -1;       // the current frame, counted from the range start
    int64_t considered_ = -2;  // the last index looked at
    Scene open_;
    std::unique_ptr<Scene> pending_;
    bool done_ = false;
    bool sinkClosed_ = false;
    size_t peak_ = 0;
    // Frames of this size are copied whole, when the picture is not smaller
    // than half of them and the budget holds a set of whole frames: only the
    // copies a scene keeps are then scaled to the picture (the same scaling,
    // once instead of at every candidate). {0, 0}: every copy is scaled.
    Dimensions wholeFrames_{};
};

// Sets how the library delivers its own pictures (PictureMode*), where it
// can; false where it cannot.
bool SetLibraryPictures(ISceneSeqment* scenes, int32_t mode);

// Turns a copy into the picture to write (letterboxed when asked).
bool PictureFromCopy(const PictureSource::Copy& copy, const PictureSize& size, Image& out);

// The power of two (1, 2, 4 or 8) a frame of frame's size is box-filtered
// down by before it is kept: the largest that leaves it at least content
// in both directions, even when the frame is first cut to a multiple of
// twice the factor (so that its chroma planes halve exactly too).
int CopyDecimation(Dimensions frame, Dimensions content);

}  // namespace cli

#endif
