// The detection loop alone: a whole run over pre-decoded 1920x1080 frames
// served from memory, so the figure is the library's own cost per frame
// (histogram, comparison, bookkeeping) on its one worker thread.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <random>
#include <vector>

#include "rylscene/rylscene.h"

namespace {

// Serves `count` frames cycling over a few decoded pictures that differ
// only slightly, so the run makes no cuts after the first scene.
class MemorySource : public MediaSource, public MediaInfo {
public:
    // Builds four pictures from a fixed seed, so every run sees the same content. Luma is a
    // horizontal ramp plus noise of 0 to 7: at x = 1919 the ramp gives 239, so the sum is at most
    // 246 and fits a byte.
    MemorySource(int count, int width, int height) : frameCount(count) {
        std::mt19937 rng(7);
        for (int k = 0; k < 4; ++k) {
            auto& p = pictures.emplace_back();
            p.y.resize(size_t(width) * height);
            p.u.assign(size_t(width / 2) * (height / 2), 128);
            p.v.assign(size_t(width / 2) * (height / 2), 128);
            for (size_t i = 0; i < p.y.size(); ++i) p.y[i] = uint8_t((i % width) / 8 + (rng() & 7));
        }
        // The frames hold bare pointers into the plane buffers of pictures, so neither the
        // pictures nor their planes may be resized after this loop.
        for (auto& p : pictures) {
            VideoFrame f{};
            f.y = p.y.data();
            f.u = p.u.data();
            f.v = p.v.data();
            f.width = width;
            f.height = height;
            f.yStride = width;
            f.uStride = f.vStride = width / 2;
            frames.push_back(f);
        }
        format.width = width;
        format.height = height;
        format.frameRate = 25.0;
        format.frameCount = count;
    }
    // There is no real reference counting: the benchmark owns the object on its stack, so AddRef
    // and Release return constants and nothing is ever deleted.
    HRESULT RYL_STDCALL QueryInterface(const GUID&, void**) override { return E_NOINTERFACE; }
    RYL_ULONG RYL_STDCALL AddRef() override { return 2; }
    RYL_ULONG RYL_STDCALL Release() override { return 1; }
    HRESULT RYL_STDCALL GetMediaInfo(MediaInfo** out) override {
        *out = this;
        return S_OK;
    }
    int64_t RYL_STDCALL GetReadPosition() override { return current; }
    // Rewinds to frame 0 whatever position is asked for, which lets one source serve run after
    // run.
    HRESULT RYL_STDCALL Seek(double, int32_t) override {
        current = 0;
        return S_OK;
    }
    // Frame n shows picture n % 4, so frame 5 is picture 1. Past the last frame the result is
    // null.
    VideoFrame* RYL_STDCALL GetCurrentFrame() override {
        return current < frameCount ? &frames[size_t(current) % frames.size()] : nullptr;
    }
    // Advances first, then tests: with 2000 frames the step to 1999 returns 1 and the step to 2000
    // returns 0.
    int32_t RYL_STDCALL ReadNextFrame() override { return ++current < frameCount ? 1 : 0; }
    double RYL_STDCALL GetFramePosition() override { return double(current); }
    int32_t RYL_STDCALL GetWidth() override { return format.width; }
    int32_t RYL_STDCALL GetHeight() override { return format.height; }
    int64_t RYL_STDCALL GetFrameCount() override { return frameCount; }
    double RYL_STDCALL GetStartTime() override { return 0; }
    int64_t RYL_STDCALL GetBitRate() override { return 0; }
    const char* RYL_STDCALL GetCodecName() override { return "memory"; }
    double RYL_STDCALL GetDuration() override { return frameCount / 25.0; }
    int32_t RYL_STDCALL HasAudio() override { return 0; }
    double RYL_STDCALL GetDisplayAspect() override { return 0; }
    const VideoFormat* RYL_STDCALL GetVideoFormat() override { return &format; }

private:
    struct Picture {
        std::vector<uint8_t> y, u, v;
    };
    std::vector<Picture> pictures;
    std::vector<VideoFrame> frames;
    VideoFormat format{};
    int64_t frameCount;
    int64_t current = -1;
};

// The completion signal of one run. The callback is static and reaches its Done through the user
// pointer given to SetCallback.
struct Done {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    static int32_t Callback(void* self, int32_t kind, int64_t, void*) {
        auto* d = static_cast<Done*>(self);
        if (kind == CallbackDone) {
            std::lock_guard<std::mutex> lock(d->m);
            d->done = true;
            d->cv.notify_all();
        }
        return 1;
    }
};

void BM_DetectionLoop1080p(benchmark::State& state) {
    const int frames = 2000;
    MemorySource source(frames, 1920, 1080);
    ISceneSeqment* scene = nullptr;
    CreateRylSceneSeqmentInstance(&scene);
    scene->SetMediaSource(static_cast<MediaSource*>(&source));
    for (auto _ : state) {
        // A new Done for each iteration starts with the flag false. The library holds its address
        // during the run, so Stop is called before it goes out of scope.
        Done done;
        scene->SetCallback(&Done::Callback, &done);
        scene->Start();
        std::unique_lock<std::mutex> lock(done.m);
        done.cv.wait(lock, [&] { return done.done; });
        // Released before Stop so that the callback is never left waiting for a mutex this thread
        // holds.
        lock.unlock();
        scene->Stop();
    }
    int32_t count = 0;
    scene->GetSceneCount(&count);
    state.counters["scenes"] = count;
    // Google Benchmark divides a rate counter by the elapsed time, so the value given is the total
    // number of frames over all iterations.
    state.counters["frames/s"] = benchmark::Counter(double(frames) * double(state.iterations()),
                                                    benchmark::Counter::kIsRate);
    scene->Release();
}
// Real time is measured because the work is done on the library's worker thread while this one
// sleeps in the wait; its own CPU time would show next to nothing.
BENCHMARK(BM_DetectionLoop1080p)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
