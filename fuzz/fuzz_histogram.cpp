// BuildLumaHistogram and CompareHistograms on arbitrary frames and
// histograms, held against the plain loops below: counts equal, similarity
// equal to the bit (NaN equal to NaN), independent of the order of the two
// histograms. Frames end exactly at the last counted byte, so that a read
// past it shows under the address sanitizer.
#include <stddef.h>
#include <stdint.h>

#include <cmath>
#include <vector>

#include "fuzz/fuzz_common.h"
#include "scene/histogram.h"

namespace {

// Counters wrap as 32-bit integers do.
void PlainBuild(const uint8_t* plane, int32_t height, int32_t stride, int32_t* counts) {
    const int32_t rows = height >> 2;
    const int32_t cols = stride >> 2;
    if (rows <= 0 || cols <= 0) return;
    const uint8_t* cursor = plane;
    for (int band = 0; band < 4; ++band)
        for (int32_t r = 0; r < rows; ++r)
            for (int32_t c = 0; c < cols; ++c) {
                int32_t& bin = counts[256 * band + *cursor++];
                bin = static_cast<int32_t>(static_cast<uint32_t>(bin) + 1u);
            }
}

double PlainCompare(const int32_t* previous, const int32_t* current) {
    double sum = 0.0;
    for (int band = 0; band < 4; ++band) {
        const int32_t* a = previous + 256 * band;
        const int32_t* b = current + 256 * band;
        uint32_t totalA = 0;
        uint32_t totalB = 0;
        for (int i = 0; i < 256; ++i) {
            totalA += static_cast<uint32_t>(a[i]);
            totalB += static_cast<uint32_t>(b[i]);
        }
        double p[256];
        double q[256];
        for (int i = 0; i < 256; ++i) {
            p[i] = static_cast<double>(a[i]) / static_cast<double>(static_cast<int32_t>(totalA));
            q[i] = static_cast<double>(b[i]) / static_cast<double>(static_cast<int32_t>(totalB));
        }
        double sumP = 0.0;
        double sumQ = 0.0;
        for (int i = 0; i < 256; ++i) sumP += p[i];
        for (int i = 0; i < 256; ++i) sumQ += q[i];
        const double mp = sumP * 0.00390625;
        const double mq = sumQ * 0.00390625;
        double cov = 0.0;
        double vp = 0.0;
        double vq = 0.0;
        for (int i = 0; i < 256; ++i) cov += (p[i] - mp) * (q[i] - mq);
        for (int i = 0; i < 256; ++i) vp += (p[i] - mp) * (p[i] - mp);
        for (int i = 0; i < 256; ++i) vq += (q[i] - mq) * (q[i] - mq);
        sum = sum + cov / std::sqrt(vp * vq);
    }
    return sum * 0.25;
}

bool SameDouble(double a, double b) {
    if (std::isnan(a) && std::isnan(b)) return true;
    return memcmp(&a, &b, sizeof a) == 0;
}

// A frame as the detection run passes it: only y, height and yStride are
// read. The plane holds exactly the counted bytes (or, when nothing is
// counted, the input's bytes as they are).
struct Frame {
    VideoFrame record{};
    std::vector<uint8_t> plane;
};

void MakeFrame(fuzz::Reader& r, const uint8_t* seed, size_t seedSize, uint32_t salt, Frame& f) {
    // Mostly small sizes; signed fields, so negative ones come too.
    const uint8_t kind = r.U8();
    int32_t height = static_cast<int16_t>(r.U16());
    int32_t stride = static_cast<int16_t>(r.U16());
    if ((kind & 3) != 0) {
        height = (height & 0x7FFF) % (kind & 1 ? 64 : 513);
        stride = (stride & 0x7FFF) % (kind & 2 ? 64 : 513);
    } else {
        // Up to the cap now and then, else up to 512; negative values stay.
        const int32_t high = (kind & 0x40) ? fuzz::kMaxSide : 512;
        height %= high + 1;
        stride %= high + 1;
    }
    const int64_t rows = height >> 2;
    const int64_t cols = stride >> 2;
    const size_t counted = rows > 0 && cols > 0 ? static_cast<size_t>(4 * rows * cols) : 0;
    f.plane.assign(counted ? counted : seedSize, 0);
    if (counted) {
        fuzz::FillFrom(f.plane.data(), counted, seed, seedSize, salt);
        // A few values only, now and then, so that bands are flat or sparse.
        if (kind & 4)
            for (uint8_t& b : f.plane) b = static_cast<uint8_t>(b & (kind >> 3));
    } else if (seedSize) {
        memcpy(f.plane.data(), seed, seedSize);
    }
    f.record.y = f.plane.empty() ? reinterpret_cast<uint8_t*>(&f.record) : f.plane.data();
    f.record.height = height;
    f.record.yStride = stride;
    f.record.width = static_cast<int32_t>(r.U16());  // never read
}

void CheckCompare(const int32_t* a, const int32_t* b) {
    const double want = PlainCompare(a, b);
    const double got = CompareHistograms(a, b);
    FUZZ_CHECK(SameDouble(got, want));
    FUZZ_CHECK(SameDouble(CompareHistograms(b, a), got));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 64 * 1024) return 0;
    fuzz::Reader r(data, size);
    const uint8_t mode = r.U8();

    static int32_t counts[2][kHistogramBins];
    static int32_t plain[2][kHistogramBins];

    if (mode & 1) {
        // Arbitrary counters, negative and overflowing totals included.
        for (int h = 0; h < 2; ++h)
            for (int i = 0; i < kHistogramBins; ++i) counts[h][i] = static_cast<int32_t>(r.U32());
        CheckCompare(counts[0], counts[1]);
        FUZZ_CHECK(CompareHistograms(nullptr, counts[1]) == 0.0);
        FUZZ_CHECK(CompareHistograms(counts[0], nullptr) == 0.0);
        return 0;
    }

    Frame frames[2];
    // The second frame's geometry follows the first's; its bytes come from
    // the tail of the input with another salt.
    const size_t header = 16;
    const uint8_t* seed = size > header ? data + header : data;
    const size_t seedSize = size > header ? size - header : 0;
    MakeFrame(r, seed, seedSize, 1, frames[0]);
    MakeFrame(r, seed, seedSize, (mode & 2) ? 1 : 2, frames[1]);

    // Counters start from zero or, now and then, from values near the wrap.
    for (int h = 0; h < 2; ++h) {
        const int32_t start = (mode & 4) ? INT32_MAX - static_cast<int32_t>(r.U8()) : 0;
        for (int i = 0; i < kHistogramBins; ++i) counts[h][i] = plain[h][i] = start;
        FUZZ_CHECK(BuildLumaHistogram(frames[h].record, counts[h]));
        PlainBuild(frames[h].record.y, frames[h].record.height, frames[h].record.yStride, plain[h]);
        FUZZ_CHECK(memcmp(counts[h], plain[h], sizeof counts[h]) == 0);
    }
    CheckCompare(counts[0], counts[1]);
    CheckCompare(counts[0], counts[0]);

    // Building the same frame again adds to the counters.
    if (mode & 8) {
        FUZZ_CHECK(BuildLumaHistogram(frames[0].record, counts[0]));
        PlainBuild(frames[0].record.y, frames[0].record.height, frames[0].record.yStride, plain[0]);
        FUZZ_CHECK(memcmp(counts[0], plain[0], sizeof counts[0]) == 0);
        CheckCompare(counts[0], counts[1]);
    }

    // Null arguments: nothing counted, 0.0.
    VideoFrame empty{};
    empty.height = 64;
    empty.yStride = 64;
    FUZZ_CHECK(!BuildLumaHistogram(empty, counts[0]));
    FUZZ_CHECK(!BuildLumaHistogram(frames[0].record, nullptr));
    FUZZ_CHECK(memcmp(counts[0], plain[0], sizeof counts[0]) == 0);
    return 0;
}
