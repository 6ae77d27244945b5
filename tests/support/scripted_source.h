// A media source for tests: frames made in memory, every call logged,
// references counted, and the answers of each slot scriptable.
#ifndef RYLSCENE_TESTS_SCRIPTED_SOURCE_H
#define RYLSCENE_TESTS_SCRIPTED_SOURCE_H

#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "framework/base_object.h"
#include "rylscene/rylscene.h"

namespace rt {

// A planar 4:2:0 frame that owns its planes.
struct OwnedFrame {
    // Its plane pointers aim into the vectors below, so it is valid only while this object lives
    // and the vectors keep their size.
    VideoFrame frame{};
    std::vector<uint8_t> y, u, v;

    // A stride of zero or less picks the tight one: the width for luma, and half of it rounded up
    // for chroma. A 33x25 frame gets 17x13 chroma planes. Sizes are raised to at least 1, so even
    // a zero-sized frame has non-null planes.
    OwnedFrame(int width, int height, int yStride = 0, int cStride = 0) {
        if (yStride <= 0) yStride = width > 0 ? width : 1;
        if (cStride <= 0) cStride = (width + 1) / 2 > 0 ? (width + 1) / 2 : 1;
        int ch = (height + 1) / 2;
        // Luma 16 with chroma 128 is black in limited-range YCbCr.
        y.assign(size_t(yStride) * size_t(height > 0 ? height : 1), 16);
        u.assign(size_t(cStride) * size_t(ch > 0 ? ch : 1), 128);
        v.assign(size_t(cStride) * size_t(ch > 0 ? ch : 1), 128);
        frame.y = y.data();
        frame.u = u.data();
        frame.v = v.data();
        frame.width = width;
        frame.height = height;
        frame.yStride = yStride;
        frame.uStride = cStride;
        frame.vStride = cStride;
        frame.timestamp = -1;
        frame.timestampEnd = -1;
    }
    // A copy would have planes of its own but a frame that still points into the original's.
    OwnedFrame(const OwnedFrame&) = delete;
    OwnedFrame& operator=(const OwnedFrame&) = delete;

    void FillY(uint8_t value) { std::memset(y.data(), value, y.size()); }
    // Runs over the whole stride, so f is also asked for the padding columns from x = width on.
    void FillY(const std::function<uint8_t(int x, int row)>& f) {
        for (int r = 0; r < frame.height; ++r)
            for (int x = 0; x < frame.yStride; ++x) y[size_t(r) * frame.yStride + x] = f(x, r);
    }
    void FillChroma(uint8_t cb, uint8_t cr) {
        std::memset(u.data(), cb, u.size());
        std::memset(v.data(), cr, v.size());
    }
};

class ScriptedInfo;

// Everything turns on one cursor, `current`: Seek and ReadNextFrame move it, and GetCurrentFrame,
// GetFramePosition and GetReadPosition read it. It is -1 before the first move and frames.size()
// past the end, and neither value has a frame.
class ScriptedSource : public MediaSource {
public:
    // Script.
    std::vector<std::shared_ptr<OwnedFrame>> frames;
    // Read on each default seek, but copied into a MediaInfo when that object is made.
    double frameRate = 25.0;
    double durationSeconds = 10.0;
    bool giveInfo = true;         // GetMediaInfo yields a MediaInfo
    HRESULT infoResult = S_OK;    // what GetMediaInfo returns
    bool giveVideoFormat = true;  // MediaInfo::GetVideoFormat non-null
    // Maps a seek position to the index of the frame made current, or -1 for
    // none. Default: first frame at or after the position.
    std::function<long(double)> seekTarget;
    // Frame index -> reported frame position; default the index itself.
    std::function<double(long)> positionOf;
    // Called before each ReadNextFrame with the index about to become
    // current (tests block or signal here).
    std::function<void(long)> onRead;

    // Observations.
    std::atomic<int> refs{1};  // the test's own reference
    // Raised and lowered by ScriptedInfo itself; back at 0 it shows that every info handed out was
    // released.
    std::atomic<int> infosAlive{0};
    // Never lowered, so it tells how often an info was really handed out.
    std::atomic<int> infosMade{0};

    ScriptedSource() = default;
    ScriptedSource(const ScriptedSource&) = delete;
    ScriptedSource& operator=(const ScriptedSource&) = delete;
    virtual ~ScriptedSource() = default;

    std::vector<double> Seeks() const {
        std::lock_guard<std::mutex> lock(mutex);
        return seeks;
    }
    std::vector<std::string> Log() const {
        std::lock_guard<std::mutex> lock(mutex);
        return log;
    }
    int Reads() const { return reads.load(); }

    void AddFrames(int count, const std::function<std::shared_ptr<OwnedFrame>(int)>& make) {
        for (int i = 0; i < count; ++i) frames.push_back(make(i));
    }

    // IUnknown
    HRESULT RYL_STDCALL QueryInterface(const GUID& iid, void** out) override {
        // Only IUnknown is answered; for any other id *out stays as it was.
        if (!out) return E_POINTER;
        if (std::memcmp(&iid, &kIID_IUnknown, sizeof(GUID)) == 0) {
            AddRef();
            *out = static_cast<MediaSource*>(this);
            return S_OK;
        }
        return E_NOINTERFACE;
    }
    RYL_ULONG RYL_STDCALL AddRef() override { return RYL_ULONG(++refs); }
    // Never deletes: tests keep the source on the stack and read refs after its users are gone. A
    // user that balances its calls leaves the count at 1.
    RYL_ULONG RYL_STDCALL Release() override { return RYL_ULONG(--refs); }

    // MediaSource
    HRESULT RYL_STDCALL GetMediaInfo(MediaInfo** out) override;
    int64_t RYL_STDCALL GetReadPosition() override { return current.load(); }
    HRESULT RYL_STDCALL Seek(double seconds, int32_t mode) override {
        // Note takes the mutex itself, and std::mutex is not recursive, so this must stay outside
        // the locked block.
        Note("Seek");
        {
            // Held for the logs only; seekTarget runs unlocked and may call Seeks() or Log()
            // without a deadlock.
            std::lock_guard<std::mutex> lock(mutex);
            seeks.push_back(seconds);
            modes.push_back(mode);
        }
        long target;
        if (seekTarget) {
            target = seekTarget(seconds);
        } else if (seconds <= 0) {
            target = 0;
        } else {
            // The 1e-9 absorbs rounding: 0.28 * 25 comes out slightly above 7, and a bare ceil
            // would give frame 8 instead of 7.
            target = long(std::ceil(seconds * frameRate - 1e-9));
        }
        // A negative or too large target becomes one past the end, where there is no current
        // frame. The seek still returns S_OK, so callers learn of the miss only from
        // GetCurrentFrame.
        if (target < 0 || target >= long(frames.size())) target = long(frames.size());
        current = target;
        return S_OK;
    }
    VideoFrame* RYL_STDCALL GetCurrentFrame() override {
        long c = current.load();
        // An empty entry in `frames` also counts as no frame.
        if (c < 0 || c >= long(frames.size()) || !frames[size_t(c)]) return nullptr;
        return &frames[size_t(c)]->frame;
    }
    int32_t RYL_STDCALL ReadNextFrame() override {
        // onRead runs before the cursor moves, so a test that blocks in it keeps the old frame
        // current. It is called for the read that hits the end as well.
        long next = current.load() + 1;
        if (onRead) onRead(next);
        ++reads;
        if (next >= long(frames.size())) {
            // Pinned to the end, so further reads go on returning 0 and the cursor does not run
            // away.
            current = long(frames.size());
            return 0;
        }
        current = next;
        return 1;
    }
    double RYL_STDCALL GetFramePosition() override {
        // positionOf may be given -1 or frames.size() when no frame is current.
        long c = current.load();
        return positionOf ? positionOf(c) : double(c);
    }

    std::vector<int> Modes() const {
        std::lock_guard<std::mutex> lock(mutex);
        return modes;
    }

private:
    void Note(const char* what) {
        std::lock_guard<std::mutex> lock(mutex);
        log.emplace_back(what);
    }

    // Guards the three logs below, not the frames or the script fields; mutable so that the const
    // getters can lock it.
    mutable std::mutex mutex;
    std::vector<double> seeks;
    std::vector<int> modes;
    std::vector<std::string> log;
    std::atomic<long> current{-1};
    std::atomic<int> reads{0};
};

// MediaInfo on the library's object base that counts the living.
class ScriptedInfo final : public ryl::ComObject<MediaInfo, kIID_IUnknown, E_POINTER> {
public:
    // Size, frame rate and frame count are a snapshot taken here; later changes to the source show
    // only in the next info. The size is that of frame 0, or 0x0 without one.
    explicit ScriptedInfo(ScriptedSource& source) : owner(source) {
        ++owner.infosAlive;
        ++owner.infosMade;
        format.width =
            source.frames.empty() || !source.frames[0] ? 0 : source.frames[0]->frame.width;
        format.height =
            source.frames.empty() || !source.frames[0] ? 0 : source.frames[0]->frame.height;
        format.frameRate = source.frameRate;
        format.frameCount = long(source.frames.size());
    }
    ~ScriptedInfo() override { --owner.infosAlive; }
    int32_t RYL_STDCALL GetWidth() override { return format.width; }
    int32_t RYL_STDCALL GetHeight() override { return format.height; }
    int64_t RYL_STDCALL GetFrameCount() override { return format.frameCount; }
    double RYL_STDCALL GetStartTime() override { return 0; }
    int64_t RYL_STDCALL GetBitRate() override { return 0; }
    const char* RYL_STDCALL GetCodecName() override { return "scripted"; }
    // Read from the source at each call, unlike the snapshot in `format`.
    double RYL_STDCALL GetDuration() override { return owner.durationSeconds; }
    int32_t RYL_STDCALL HasAudio() override { return 0; }
    double RYL_STDCALL GetDisplayAspect() override { return 0; }
    // The pointer leads into this object and lasts no longer than the info does.
    const VideoFormat* RYL_STDCALL GetVideoFormat() override {
        return owner.giveVideoFormat ? &format : nullptr;
    }

private:
    // The source must outlive each info, since the destructor still counts down in it.
    ScriptedSource& owner;
    VideoFormat format{};
};

// giveInfo and infoResult act independently, so a test can hand out an object together with a
// failure code, or S_OK with no object. Without an info, *out is not written.
inline HRESULT RYL_STDCALL ScriptedSource::GetMediaInfo(MediaInfo** out) {
    Note("GetMediaInfo");
    if (!out) return E_POINTER;
    if (giveInfo) {
        // The throwing new: tests that make the non-throwing one fail aim
        // at the library's allocations, not at this one.
        auto* info = new ScriptedInfo(*this);
        // The reference that goes to the caller, which has to release it even when infoResult is a
        // failure.
        info->AddRef();
        *out = info;
    }
    return infoResult;
}

}  // namespace rt

#endif
