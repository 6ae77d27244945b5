// The accurate detector's own cost per frame, on one core, over pre-decoded
// frames in memory: a textured picture panning a few samples per frame with
// a cut to another picture every 100 frames (so that candidates, flash tests
// and thumbnail copies happen as in real footage), at 1920x1080 and
// 1280x720. Also the feature pass alone (decimation and one comparison).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "detect/detector.h"

namespace {

using namespace ryl::detect;

// A smooth random picture larger than the frame, so that frames can be
// windows onto it.
struct Picture {
    int32_t width, height;
    std::vector<uint8_t> y, u, v;
};

Picture MakePicture(int32_t width, int32_t height, uint32_t seed) {
    Picture p{width, height, {}, {}, {}};
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> byte(0, 255);
    // Coarse noise, upsampled by nearest neighbour and box-blurred a little.
    const int32_t cell = 24;
    const int32_t cw = width / cell + 2, ch = height / cell + 2;
    std::vector<uint8_t> coarse(static_cast<size_t>(cw) * ch);
    for (auto& c : coarse) c = static_cast<uint8_t>(byte(rng));
    p.y.resize(static_cast<size_t>(width) * height);
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            const int32_t gx = x / cell, gy = y / cell;
            const int32_t fx = x % cell, fy = y % cell;
            const int32_t a = coarse[gy * cw + gx], b = coarse[gy * cw + gx + 1];
            const int32_t c = coarse[(gy + 1) * cw + gx], d = coarse[(gy + 1) * cw + gx + 1];
            const int32_t top = a * (cell - fx) + b * fx, bottom = c * (cell - fx) + d * fx;
            const int32_t v = (top * (cell - fy) + bottom * fy) / (cell * cell);
            p.y[static_cast<size_t>(y) * width + x] = static_cast<uint8_t>(v ^ (byte(rng) & 7));
        }
    }
    const size_t chroma = static_cast<size_t>((width + 1) / 2) * ((height + 1) / 2);
    p.u.assign(chroma, static_cast<uint8_t>(96 + seed % 64));
    p.v.assign(chroma, static_cast<uint8_t>(160 - seed % 64));
    return p;
}

VideoFrame Window(const Picture& p, int32_t width, int32_t height, int32_t x, int32_t y) {
    VideoFrame f{};
    f.y = const_cast<uint8_t*>(p.y.data()) + static_cast<size_t>(y) * p.width + x;
    f.u =
        const_cast<uint8_t*>(p.u.data()) + static_cast<size_t>(y / 2) * ((p.width + 1) / 2) + x / 2;
    f.v =
        const_cast<uint8_t*>(p.v.data()) + static_cast<size_t>(y / 2) * ((p.width + 1) / 2) + x / 2;
    f.width = width;
    f.height = height;
    f.yStride = p.width;
    f.uStride = f.vStride = (p.width + 1) / 2;
    return f;
}

void BM_Detector(benchmark::State& state) {
    const int32_t width = static_cast<int32_t>(state.range(0));
    const int32_t height = static_cast<int32_t>(state.range(1));
    const int32_t pan = 300;
    std::vector<Picture> pictures;
    for (uint32_t s = 1; s <= 4; ++s) pictures.push_back(MakePicture(width + pan, height + 64, s));
    Detector detector;
    DetectorSettings settings;
    settings.rateNumerator = 30;
    detector.Reset(settings);
    int64_t index = 0;
    int64_t boundaries = 0;
    Boundary b;
    for (auto _ : state) {
        const int64_t shot = index / 100;
        const Picture& p = pictures[static_cast<size_t>(shot % 4)];
        const int32_t t = static_cast<int32_t>(index % 100);
        const VideoFrame f = Window(p, width, height, t * 3, 32 + (t % 5) - 2);
        detector.Push(f, index++);
        while (detector.NextBoundary(&b)) ++boundaries;
    }
    state.counters["boundaries"] = static_cast<double>(boundaries);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Detector)->Args({1920, 1080})->Args({1280, 720})->Unit(benchmark::kMicrosecond);

void BM_Features(benchmark::State& state) {
    const int32_t width = static_cast<int32_t>(state.range(0));
    const int32_t height = static_cast<int32_t>(state.range(1));
    const DetectKernels& kernels =
        state.range(2) ? BestDetectKernels() : *DetectKernelsFor(DetectKernelLevel::kC);
    const Picture p = MakePicture(width + 16, height + 16, 7);
    Geometry g;
    MakeGeometry(width, height, g);
    SmallFrame a, b;
    Decimate(kernels, Window(p, width, height, 0, 0), g, a);
    int32_t x = 0;
    for (auto _ : state) {
        Decimate(kernels, Window(p, width, height, x, 4), g, b);
        benchmark::DoNotOptimize(CompareMoving(kernels, g, b, a));
        x = (x + 1) & 15;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Features)->Args({1920, 1080, 0})->Args({1920, 1080, 1})->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
