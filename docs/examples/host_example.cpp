// A complete host of RylSceneSeqment, in C++.
//
//   host_example                        scene detection over an in-memory source
//   host_example <video> [<thumb.bmp>]  the same over a video file, opened with the
//                                       FFmpeg media source; saves one thumbnail
//
// It shows the three things every host does: give the library a media
// source, run a scene detection on the library's worker thread and wait
// for it correctly, and take a single thumbnail with the extractor.
//
// Build (installed library):
//   c++ -std=c++20 host_example.cpp $(pkg-config --cflags --libs rylscene-ffmpeg) -o host_example
#include <rylscene/com_ptr.h>
#include <rylscene/ffmpeg_source.h>
#include <rylscene/rylscene.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

// ---------------------------------------------------------------------------
// Text helpers: the interfaces speak UTF-16 (WCHAR), the console UTF-8.

static std::u16string ToUtf16(const char* text) {
    std::u16string out;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p;) {
        uint32_t cp = *p++;
        int more = cp >= 0xF0 ? 3 : cp >= 0xE0 ? 2 : cp >= 0xC0 ? 1 : 0;
        if (more) cp &= 0x3Fu >> more;
        for (; more > 0 && (*p & 0xC0) == 0x80; --more) cp = (cp << 6) | (*p++ & 0x3Fu);
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return out;
}

static std::string ToUtf8(const WCHAR* text) {
    std::string out;
    for (; *text; ++text) {
        uint32_t cp = static_cast<uint16_t>(*text);
        if (cp >= 0xD800 && cp < 0xDC00 && text[1] >= 0xDC00 && text[1] < 0xE000) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<uint16_t>(text[1]) - 0xDC00);
            ++text;
        }
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

// ---------------------------------------------------------------------------
// A media source of the host's own: 6 seconds of 320 x 180 video at 25
// frames per second, three shots of 2 seconds each. A real host wraps its
// decoder the same way.

// The IUnknown slots of both objects: IUnknown is the only identifier they
// answer (the media interfaces have none of their own), the count starts
// with the creator's reference, and the last Release deletes the object.
// The library keeps a reference of its own while a source is bound and may
// release it on its worker thread: the count is atomic.
template <class Interface>
class HostObject : public Interface {
public:
    HRESULT QueryInterface(const GUID& iid, void** out) override {
        if (!out) return E_POINTER;
        if (std::memcmp(&iid, &kIID_IUnknown, sizeof(GUID)) != 0) return E_NOINTERFACE;
        AddRef();
        *out = static_cast<IUnknown*>(this);
        return S_OK;
    }
    RYL_ULONG AddRef() override { return ++refs_; }
    RYL_ULONG Release() override {
        RYL_ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }

protected:
    virtual ~HostObject() = default;

private:
    std::atomic<RYL_ULONG> refs_{1};
};

class SyntheticInfo final : public HostObject<MediaInfo> {
public:
    explicit SyntheticInfo(const VideoFormat& format) : format_(format) {}

    int32_t GetWidth() override { return format_.width; }
    int32_t GetHeight() override { return format_.height; }
    int64_t GetFrameCount() override { return format_.frameCount; }
    double GetStartTime() override { return 0.0; }
    int64_t GetBitRate() override { return 0; }
    const char* GetCodecName() override { return "synthetic"; }
    double GetDuration() override { return format_.frameCount / format_.frameRate; }  // slot 9
    int32_t HasAudio() override { return 0; }
    double GetDisplayAspect() override { return double(format_.width) / format_.height; }
    const VideoFormat* GetVideoFormat() override { return &format_; }  // slot 12

private:
    VideoFormat format_;
};

class SyntheticSource final : public HostObject<MediaSource> {
public:
    static constexpr int kWidth = 320, kHeight = 180, kFrames = 150, kShotFrames = 50;

    SyntheticSource()
        : y_(size_t(kWidth) * kHeight),
          u_(size_t(kWidth / 2) * (kHeight / 2), 128),
          v_(size_t(kWidth / 2) * (kHeight / 2), 128) {
        format_ = VideoFormat{kWidth, kHeight, 25.0, 25, 1, kFrames, 1, 1};
        std::memset(&frame_, 0, sizeof frame_);
        frame_.tag0 = 2;
        frame_.tag1 = 1;
        frame_.tag2 = 2;
        frame_.y = y_.data();
        frame_.u = u_.data();
        frame_.v = v_.data();
        frame_.width = kWidth;
        frame_.height = kHeight;
        frame_.yStride = kWidth;
        frame_.uStride = kWidth / 2;
        frame_.vStride = kWidth / 2;
    }

    // Slot 3: a new MediaInfo with one reference for the caller.
    HRESULT GetMediaInfo(MediaInfo** out) override {
        if (!out) return E_POINTER;
        *out = new SyntheticInfo(format_);
        return S_OK;
    }
    // Slot 4: any thread may ask, even while the worker decodes.
    int64_t GetReadPosition() override { return readPosition_.load(); }
    // Slot 5: the first frame at or after the position.
    HRESULT Seek(double seconds, int32_t /*mode*/) override {
        if (std::isnan(seconds)) return E_INVALIDARG;
        double frame = std::ceil(seconds * format_.frameRate - 1e-6);
        return Show(frame < 0          ? 0
                    : frame >= kFrames ? kFrames
                                       : static_cast<int>(frame))
                   ? S_OK
                   : S_FALSE;
    }
    // Slot 6: owned by the source, valid until the next Seek or ReadNextFrame.
    VideoFrame* GetCurrentFrame() override { return current_ >= 0 ? &frame_ : nullptr; }
    // Slot 7: above 0 while there are frames.
    int32_t ReadNextFrame() override { return Show(current_ + 1) ? 1 : 0; }
    // Slot 8: the frame number of the current frame.
    double GetFramePosition() override { return current_; }

private:
    ~SyntheticSource() override = default;

    // Each shot is a ramp of 32 grey levels of its own, so neighbouring
    // shots share no luma level: a hard cut.
    bool Show(int index) {
        if (index < 0 || index >= kFrames) {
            current_ = -1;
            return false;
        }
        const int base = 20 + 90 * (index / kShotFrames);
        for (int row = 0; row < kHeight; ++row)
            for (int col = 0; col < kWidth; ++col)
                y_[size_t(row) * kWidth + col] =
                    static_cast<uint8_t>(base + (col + row + index) % 32);
        frame_.timestamp = int64_t(index) * 40000;  // microseconds
        frame_.timestampEnd = frame_.timestamp + 40000;
        current_ = index;
        readPosition_ = index;
        return true;
    }

    std::atomic<int64_t> readPosition_{-1};
    VideoFormat format_;
    VideoFrame frame_;
    std::vector<uint8_t> y_, u_, v_;
    int current_ = -1;
};

// ---------------------------------------------------------------------------
// Waiting for a detection run.
//
// The callback runs on the library's worker thread. It may read the scene
// list, but it must not wait for the worker (Stop or the last Release from
// here would only ask the run to end). The host thread waits for the end
// of the run and then calls Stop, which returns once the worker thread has
// ended; only then may the host change settings or Start again.

struct RunMonitor {
    std::mutex lock;
    std::condition_variable changed;
    bool loopOver = false;  // (0, 100) or a completion report seen
    int64_t doneCode = -1;  // DoneFinished ... DoneNoSource, -1 while none came
    ISceneSeqment* scenes = nullptr;
};

static int32_t OnSceneEvent(void* userData, int32_t kind, int64_t value, void* /*reserved*/) {
    RunMonitor* monitor = static_cast<RunMonitor*>(userData);
    if (kind == CallbackProgress) {
        // Reports come at scene cuts (the new scene's start in percent of
        // the range) and once with 100 at the end.
        int32_t count = 0;
        monitor->scenes->GetSceneCount(&count);  // allowed: the run waits for us
        std::printf("progress %3lld%%, %d scene(s) so far\n", static_cast<long long>(value), count);
    } else {
        std::printf("run over: %s\n", value == DoneFinished  ? "finished"
                                      : value == DoneStopped ? "stopped"
                                      : value == DoneFailed  ? "failed"
                                                             : "no source bound");
    }
    {
        std::lock_guard<std::mutex> hold(monitor->lock);
        if (kind == CallbackDone) monitor->doneCode = value;
        // When the range is shorter than the minimum scene length the run
        // sends (0, 100) and nothing else, so 100 also ends the wait.
        if (kind == CallbackDone || value == 100) monitor->loopOver = true;
    }
    monitor->changed.notify_all();
    return 1;  // 0 after a cut would cancel the run (DoneFailed)
}

struct Scene {
    int64_t start, duration;
    std::string thumbnail;
};

// Runs one detection over the whole source and returns its scenes, or
// false when the library refused.
static bool DetectScenes(MediaSource* source, std::vector<Scene>& found) {
    // ryl::ComPtr (rylscene/com_ptr.h) releases the object on every return.
    ryl::ComPtr<ISceneSeqment> scenes;
    if (CreateRylSceneSeqmentInstance(scenes.Put()) != S_OK) return false;

    // Bind first: binding sets the range to the whole media, and the
    // limits of the other settings depend on its duration.
    if (scenes->SetMediaSource(source) != S_OK) {
        std::fprintf(stderr, "the source gives no video format\n");
        return false;
    }
    int64_t end = 0;
    scenes->GetEndTime(&end);
    scenes->SetThreshold(50);         // 0..100: cut below 50 % similarity
    scenes->SetMinSceneLength(1000);  // no scene shorter than 1 s

    RunMonitor monitor;
    monitor.scenes = scenes.Get();
    scenes->SetCallback(OnSceneEvent, &monitor);
    scenes->Start();  // clears the previous scenes, starts the worker
    {
        std::unique_lock<std::mutex> hold(monitor.lock);
        monitor.changed.wait(hold, [&] { return monitor.loopOver; });
    }
    scenes->Stop();  // the run has ended; this waits for the worker thread to exit

    int32_t count = 0;
    scenes->GetSceneCount(&count);
    for (int32_t i = 0; i < count; ++i) {
        SceneRecord record;  // 1040 bytes, filled by the library
        if (scenes->GetSceneInfo(i, &record) != S_OK) continue;
        found.push_back({record.start, record.duration, ToUtf8(record.path)});
    }
    std::printf("%d scene(s) in 0..%lld ms:\n", count, static_cast<long long>(end));
    for (const Scene& s : found)
        std::printf("  %6lld ms  +%6lld ms  %s\n", static_cast<long long>(s.start),
                    static_cast<long long>(s.duration), s.thumbnail.c_str());

    // The thumbnail files (800 x 600 BMP) belong to the object: they are
    // deleted by the next Start, a change of range, threshold or minimum
    // length, a new binding, and by this release. Copy what you keep.
    scenes.Reset();
    return monitor.doneCode == DoneFinished;
}

// ---------------------------------------------------------------------------
// One thumbnail at a chosen time, and one at a time the library picks.

static bool TakeThumbnails(MediaSource* source, const char* saveAs) {
    ryl::ComPtr<IRylThumbnailExtractor> extractor;
    if (CreateRylThumbExtractorInstance(extractor.Put()) != S_OK) return false;
    bool ok = true;

    extractor->SetMediaSource(source, ModeAtTime);  // also resets the time to 0
    extractor->SetTime(3000);                       // milliseconds
    ryl::ComPtr<IThumbnail> atTime;
    HRESULT hr = extractor->GetThumbnail(atTime.Put());  // a new object, one reference for us
    if (hr != S_OK) {
        std::fprintf(stderr, "no thumbnail at 3 s: 0x%08x\n", static_cast<unsigned>(hr));
        ok = false;
    } else {
        int32_t width = 0, height = 0;
        atTime->GetSize(&width, &height);  // the frame's own size
        const BITMAPINFOHEADER* header = nullptr;
        void* bits = nullptr;
        if (atTime->GetBitmap(&header, &bits) == S_OK)  // points into the thumbnail
            std::printf("thumbnail at 3 s: %d x %d, %d bits per pixel\n", header->biWidth,
                        header->biHeight, header->biBitCount);
        ryl::ComPtr<IThumbnail> copy;
        if (atTime->Clone(copy.Put()) == S_OK) {  // an independent picture
            int32_t cw = 0, ch = 0;
            copy->GetSize(&cw, &ch);
            ok = ok && cw == width && ch == height;
        }
        if (saveAs) {
            std::u16string path = ToUtf16(saveAs);
            if (atTime->SaveToFile(reinterpret_cast<const WCHAR*>(path.c_str())) == S_OK)
                std::printf("saved %s\n", saveAs);
            else
                ok = false;
        }
    }

    extractor->SetMediaSource(source, ModeAutomatic);  // 5 s in, or a third of a short video
    ryl::ComPtr<IThumbnail> automatic;
    if (extractor->GetThumbnail(automatic.Put()) == S_OK) {
        BSTR path = nullptr;
        if (automatic->GetFilePath(&path) == S_OK) {  // empty: not backed by a file
            std::printf("automatic thumbnail: has image %s, file path \"%s\"\n",
                        automatic->HasImage() == S_OK ? "yes" : "no", ToUtf8(path).c_str());
            SysFreeString(path);  // BSTRs from the library are freed by the host
        }
    } else {
        ok = false;
    }
    return ok;
}

int main(int argc, char** argv) {
    ryl::ComPtr<MediaSource> source;
    if (argc >= 2) {
        std::u16string path = ToUtf16(argv[1]);
        HRESULT hr = RylOpenFFmpegSource(reinterpret_cast<const WCHAR*>(path.c_str()), nullptr,
                                         source.Put());
        if (hr != S_OK) {
            char text[128];
            RylFFmpegSourceErrorText(hr, text, sizeof text);
            std::fprintf(stderr, "%s: %s (0x%08x)\n", argv[1], text, static_cast<unsigned>(hr));
            return 1;
        }
    } else {
        source = ryl::ComPtr<MediaSource>::Adopt(new SyntheticSource);  // its one reference
    }

    std::vector<Scene> found;
    bool ok = DetectScenes(source.Get(), found);
    // A source serves one thread at a time: extract only once no detection
    // runs on it.
    ok = TakeThumbnails(source.Get(), argc >= 3 ? argv[2] : nullptr) && ok;
    source.Reset();

    if (argc < 2) {
        // The in-memory video has hard cuts at 2 s and 4 s.
        const int64_t starts[] = {0, 2000, 4000};
        ok = ok && found.size() == 3;
        for (size_t i = 0; ok && i < found.size(); ++i)
            ok = found[i].start == starts[i] && found[i].duration == 2000;
    }
    std::printf("%s\n", ok ? "done" : "FAILED");
    return ok ? 0 : 1;
}
