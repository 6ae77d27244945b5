// Counted bytes per second of BuildLumaHistogram on a 1920 x 1080 luma
// plane (the first 270 rows, 518,400 bytes), for random content and for a
// flat frame (every byte hits one counter).
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "scene/histogram.h"

namespace {

// Shared body of the two histogram benchmarks. The flat plane holds 16 in every byte; the random
// one comes from a fixed seed, so runs can be compared.
void Run(benchmark::State& state, bool flat) {
    std::vector<uint8_t> plane(1920 * 1080, 16);
    if (!flat) {
        std::mt19937 rng(1);
        for (auto& b : plane) {
            b = static_cast<uint8_t>(rng());
        }
    }
    VideoFrame frame{};
    frame.y = plane.data();
    frame.width = 1920;
    frame.height = 1080;
    frame.yStride = 1920;
    BandHistogram counts;
    for (auto _ : state) {
        // Every call starts from zeroed counters; the clearing is inside the timed loop and so is
        // part of the figure.
        std::fill(std::begin(counts), std::end(counts), 0);
        benchmark::DoNotOptimize(BuildLumaHistogram(frame, counts));
        benchmark::ClobberMemory();
    }
    // 270 rows of 480 groups of four bytes.
    const int64_t counted = 4LL * (1080 >> 2) * (1920 >> 2);
    state.SetBytesProcessed(state.iterations() * counted);
}

void BM_BuildLumaHistogram_Random(benchmark::State& state) { Run(state, false); }
void BM_BuildLumaHistogram_Flat(benchmark::State& state) { Run(state, true); }

// Compares two fixed sets of counters with values from 0 to 999. No byte rate is set, so only the
// time per call is reported.
void BM_CompareHistograms(benchmark::State& state) {
    std::mt19937 rng(2);
    BandHistogram a;
    BandHistogram b;
    for (int i = 0; i < kHistogramBins; ++i) {
        a[i] = static_cast<int32_t>(rng() % 1000);
        b[i] = static_cast<int32_t>(rng() % 1000);
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(CompareHistograms(a, b));
    }
}

BENCHMARK(BM_BuildLumaHistogram_Random);
BENCHMARK(BM_BuildLumaHistogram_Flat);
BENCHMARK(BM_CompareHistograms);

}  // namespace

BENCHMARK_MAIN();
