// The cost of turning a frame upright (the FFmpeg source's copy through
// libyuv), per 1920x1080 4:2:0 frame, for each kind of orientation, next to
// a plain copy of the same planes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "orientation.h"

namespace {

constexpr int kW = 1920, kH = 1080;

// Three planes and the pointers to them. planes.data points into bytes, so a copied Frame would
// still point at the buffers of the one it came from.
struct Frame {
    std::vector<uint8_t> bytes[3];
    rylffmpeg::Planes planes{};
    Frame(int w, int h) {
        const int cw = (w + 1) / 2, ch = (h + 1) / 2;
        const int pw[3] = {w, cw, cw}, ph[3] = {h, ch, ch};
        for (int p = 0; p < 3; ++p) {
            // Rounds the row length up to a multiple of 64: 1920 and 960 stay as they are, while
            // the upright widths 1080 and 540 become 1088 and 576.
            planes.stride[p] = (pw[p] + 63) / 64 * 64;
            bytes[p].assign(size_t(planes.stride[p]) * ph[p], uint8_t(p * 40 + 7));
            for (size_t i = 0; i < bytes[p].size(); ++i) bytes[p][i] = uint8_t(i * 131 + p);
            planes.data[p] = bytes[p].data();
        }
    }
};

void Orient(benchmark::State& state) {
    rylffmpeg::Orientation o;
    o.turn = int(state.range(0));
    o.flipRows = state.range(1) != 0;
    const Frame src(kW, kH);
    // A quarter turn exchanges width and height, so the destination is made 1080x1920 then. const
    // covers the pointers in planes, not the bytes they point to, so the frame can still be
    // written.
    const Frame dst(o.SwapsSides() ? kH : kW, o.SwapsSides() ? kW : kH);
    for (auto _ : state) {
        benchmark::DoNotOptimize(rylffmpeg::Orient(src.planes, kW, kH, o, dst.planes));
        benchmark::ClobberMemory();
    }
    // In 4:2:0 the two chroma planes add half the luma size: 3,110,400 bytes per frame, padding
    // not counted.
    state.SetBytesProcessed(int64_t(state.iterations()) * kW * kH * 3 / 2);
}

// The floor: the same bytes copied row by row.
void Copy(benchmark::State& state) {
    const Frame src(kW, kH);
    const Frame dst(kW, kH);
    for (auto _ : state) {
        for (int p = 0; p < 3; ++p) {
            const int w = p ? kW / 2 : kW, h = p ? kH / 2 : kH;
            for (int y = 0; y < h; ++y)
                std::memcpy(dst.planes.data[p] + size_t(y) * dst.planes.stride[p],
                            src.planes.data[p] + size_t(y) * src.planes.stride[p], size_t(w));
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kW * kH * 3 / 2);
}

}  // namespace

// Each pair is the turn in degrees and whether rows are flipped, read by Orient as range(0) and
// range(1).
BENCHMARK(Orient)
    ->ArgNames({"turn", "flip"})
    ->Args({90, 0})
    ->Args({270, 0})
    ->Args({180, 0})
    ->Args({0, 1})
    ->Args({180, 1})
    ->Args({90, 1})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(Copy)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
