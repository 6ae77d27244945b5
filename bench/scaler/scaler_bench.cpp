// Time per call of the plane scalers against libyuv with bilinear
// filtering on the same geometries. Region-only destinations (left 0,
// stride = width) so that both sides write the same bytes. RYL_CPU_MASK
// limits our kernels (tests/support/cpu_mask.h): 0 runs them all on C.
#include <benchmark/benchmark.h>
#include <libyuv.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "imaging/image_plane.h"
#include "imaging/plane_scaler.h"
#include "imaging/plane_scaler_internal.h"
#include "imaging/scaler_family.h"
#include "tests/support/cpu_mask.h"

namespace {

// Source width and height, then destination width and height, in luma samples.
struct Geometry {
    int sw, sh, dw, dh;
};

// The benchmark argument is an index into this table, so a new entry also needs the DenseRange
// calls below extended. The first entry shrinks by 2.4, the second enlarges slightly, and the
// third enlarges by 2.5.
const Geometry kGeometries[] = {{1920, 1080, 800, 450}, {720, 576, 750, 600}, {320, 240, 800, 600}};

// The seed is the same on every call, so our scaler and libyuv get identical input for the same
// size.
std::vector<uint8_t> RandomBytes(size_t n) {
    std::mt19937 rng(1);
    std::vector<uint8_t> bytes(n);
    for (auto& b : bytes) {
        b = static_cast<uint8_t>(rng());
    }
    return bytes;
}

// The benchmark's name shows only the table index; the label adds the sizes, such as
// "1920x1080->800x450".
void SetLabel(benchmark::State& state, const Geometry& g) {
    state.SetLabel(std::to_string(g.sw) + "x" + std::to_string(g.sh) + "->" + std::to_string(g.dw) +
                   "x" + std::to_string(g.dh));
}

// Luma: full-resolution planes.
void BM_ScalePlaneFill(benchmark::State& state) {
    const Geometry g = kGeometries[state.range(0)];
    std::vector<uint8_t> src = RandomBytes(static_cast<size_t>(g.sw) * g.sh);
    std::vector<uint8_t> dst(static_cast<size_t>(g.dw) * g.dh);
    // The region starts at 0, 0 and covers the whole plane, and the stride equals the width, which
    // matches what libyuv is given below.
    const ImagePlane s = {src.data(), g.sw, g.sh, g.sw, 8, 0, 0, g.sw, g.sh};
    const ImagePlane d = {dst.data(), g.dw, g.dh, g.dw, 8, 0, 0, g.dw, g.dh};
    for (auto _ : state) {
        benchmark::DoNotOptimize(ScalePlaneFill(&s, &d));
        benchmark::ClobberMemory();
    }
    SetLabel(state, g);
}

// The same work as BM_ScalePlaneFill, but with the C row kernels passed in explicitly, so the
// kernel choice does not depend on the CPU. Comparing the two shows what the chosen kernels gain.
void BM_ScalePlaneFill_C(benchmark::State& state) {
    const Geometry g = kGeometries[state.range(0)];
    std::vector<uint8_t> src = RandomBytes(static_cast<size_t>(g.sw) * g.sh);
    std::vector<uint8_t> dst(static_cast<size_t>(g.dw) * g.dh);
    const ImagePlane s = {src.data(), g.sw, g.sh, g.sw, 8, 0, 0, g.sw, g.sh};
    const ImagePlane d = {dst.data(), g.dw, g.dh, g.dw, 8, 0, 0, g.dw, g.dh};
    const ScaleRowKernels& kernels = *ScaleRowKernelsFor(ScaleKernelLevel::kC);
    for (auto _ : state) {
        benchmark::DoNotOptimize(ScalePlaneFillWith(kernels, &s, &d));
        benchmark::ClobberMemory();
    }
    SetLabel(state, g);
}

void BM_LibyuvScalePlane(benchmark::State& state) {
    const Geometry g = kGeometries[state.range(0)];
    std::vector<uint8_t> src = RandomBytes(static_cast<size_t>(g.sw) * g.sh);
    std::vector<uint8_t> dst(static_cast<size_t>(g.dw) * g.dh);
    for (auto _ : state) {
        libyuv::ScalePlane(src.data(), g.sw, g.sw, g.sh, dst.data(), g.dw, g.dw, g.dh,
                           libyuv::kFilterBilinear);
        // The result of the call is not used, so this is what makes the compiler treat the written
        // pixels as needed.
        benchmark::ClobberMemory();
    }
    SetLabel(state, g);
}

// Chroma: the same full-resolution geometries, half-resolution planes.
void BM_ScaleChromaHalf(benchmark::State& state) {
    const Geometry g = kGeometries[state.range(0)];
    // Halves are rounded up, as an odd luma size still needs a chroma sample for its last column
    // or row. 1920x1080 gives 960x540.
    const int scw = (g.sw + 1) / 2, sch = (g.sh + 1) / 2, dcw = (g.dw + 1) / 2,
              dch = (g.dh + 1) / 2;
    std::vector<uint8_t> src = RandomBytes(static_cast<size_t>(scw) * sch);
    std::vector<uint8_t> dst(static_cast<size_t>(dcw) * dch);
    // Width, height and region stay in luma samples, while the buffer and the stride are those of
    // the chroma plane: 1920 wide with a stride of 960. ScaleChromaHalf is handed the
    // full-resolution geometry.
    const ImagePlane s = {src.data(), g.sw, g.sh, scw, 8, 0, 0, g.sw, g.sh};
    const ImagePlane d = {dst.data(), g.dw, g.dh, dcw, 8, 0, 0, g.dw, g.dh};
    for (auto _ : state) {
        benchmark::DoNotOptimize(ScaleChromaHalf(&s, &d));
        benchmark::ClobberMemory();
    }
    SetLabel(state, g);
}

// The counterpart of BM_ScaleChromaHalf. libyuv's plane scaler knows nothing of luma sizes, so it
// gets the halved ones directly: 960x540 to 400x225 for the first entry.
void BM_LibyuvScalePlaneChroma(benchmark::State& state) {
    const Geometry g = kGeometries[state.range(0)];
    const int scw = (g.sw + 1) / 2, sch = (g.sh + 1) / 2, dcw = (g.dw + 1) / 2,
              dch = (g.dh + 1) / 2;
    std::vector<uint8_t> src = RandomBytes(static_cast<size_t>(scw) * sch);
    std::vector<uint8_t> dst(static_cast<size_t>(dcw) * dch);
    for (auto _ : state) {
        libyuv::ScalePlane(src.data(), scw, scw, sch, dst.data(), dcw, dcw, dch,
                           libyuv::kFilterBilinear);
        benchmark::ClobberMemory();
    }
    SetLabel(state, g);
}

// Four-byte pixels, 1920 x 1080 -> 800 x 450. Both sides read and write
// the same bytes; row order does not change the work.
void BM_ScalePixelsBilinearBottomUp(benchmark::State& state) {
    std::vector<uint8_t> src = RandomBytes(1920 * 1080 * 4);
    std::vector<uint8_t> dst(800 * 450 * 4);
    // The stride is in bytes, four per pixel, while the width and the region are in pixels.
    const ImagePlane s = {src.data(), 1920, 1080, 1920 * 4, 32, 0, 0, 1920, 1080};
    const ImagePlane d = {dst.data(), 800, 450, 800 * 4, 32, 0, 0, 800, 450};
    for (auto _ : state) {
        benchmark::DoNotOptimize(ScalePixelsBilinearBottomUp(&s, &d));
        benchmark::ClobberMemory();
    }
}

void BM_LibyuvARGBScale(benchmark::State& state) {
    std::vector<uint8_t> src = RandomBytes(1920 * 1080 * 4);
    std::vector<uint8_t> dst(800 * 450 * 4);
    for (auto _ : state) {
        benchmark::DoNotOptimize(libyuv::ARGBScale(src.data(), 1920 * 4, 1920, 1080, dst.data(),
                                                   800 * 4, 800, 450, libyuv::kFilterBilinear));
        benchmark::ClobberMemory();
    }
}

void BM_BlendPixelsBilinearBottomUp(benchmark::State& state) {
    std::vector<uint8_t> src = RandomBytes(1920 * 1080 * 4);
    // The destination starts as noise instead of zeros and is not refilled, so each call begins
    // with what the previous one left there.
    std::vector<uint8_t> dst = RandomBytes(800 * 450 * 4);
    const ImagePlane s = {src.data(), 1920, 1080, 1920 * 4, 32, 0, 0, 1920, 1080};
    const ImagePlane d = {dst.data(), 800, 450, 800 * 4, 32, 0, 0, 800, 450};
    for (auto _ : state) {
        benchmark::DoNotOptimize(BlendPixelsBilinearBottomUp(&s, &d));
        benchmark::ClobberMemory();
    }
}

BENCHMARK(BM_ScalePixelsBilinearBottomUp);
BENCHMARK(BM_LibyuvARGBScale);
BENCHMARK(BM_BlendPixelsBilinearBottomUp);
// DenseRange includes both ends, so this runs entries 0, 1 and 2 of kGeometries.
BENCHMARK(BM_ScalePlaneFill)->DenseRange(0, 2);
BENCHMARK(BM_LibyuvScalePlane)->DenseRange(0, 2);
BENCHMARK(BM_ScalePlaneFill_C)->DenseRange(0, 2);
BENCHMARK(BM_ScaleChromaHalf)->DenseRange(0, 2);
BENCHMARK(BM_LibyuvScalePlaneChroma)->DenseRange(0, 2);

}  // namespace

// Written out instead of using BENCHMARK_MAIN because the CPU mask has to be applied before any
// benchmark runs.
int main(int argc, char** argv) {
    std::string mask;
    // The string serves two ends: on failure it holds the error text printed here, on success the
    // mask that is recorded below if it is not empty.
    if (!rt::ApplyCpuMaskFromEnvironment(mask)) {
        std::fprintf(stderr, "%s\n", mask.c_str());
        return 2;
    }
    // Initialize takes the flags it knows out of argv, so whatever the next check finds is a
    // mistyped or unknown argument.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    if (!mask.empty()) {
        // Puts the mask in the report's context, so that saved results show they were measured
        // with limited kernels.
        benchmark::AddCustomContext("cpu_mask", mask);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
