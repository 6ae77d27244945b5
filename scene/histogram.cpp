#include "scene/histogram.h"

#include <cmath>
#include <cstring>

namespace {

// Counting into one table makes a run of equal bytes (a black frame) a chain
// of dependent load-increment-store steps on one counter. Eight tables,
// chosen by byte position, keep eight such chains in flight; they are summed
// at the end of each band.
constexpr int kTables = 8;

void CountBand(const uint8_t* bytes, int64_t n, int32_t* band) {
    uint32_t tables[kTables][kHistogramBinsPerBand];
    std::memset(tables, 0, sizeof(tables));
    int64_t i = 0;
    // Spelled out: the compiler does not unroll a loop over the shift at -O2.
    for (; i + 16 <= n; i += 16) {
        uint64_t w0;
        uint64_t w1;
        std::memcpy(&w0, bytes + i, 8);
        std::memcpy(&w1, bytes + i + 8, 8);
        ++tables[0][w0 & 0xFF];
        ++tables[1][(w0 >> 8) & 0xFF];
        ++tables[2][(w0 >> 16) & 0xFF];
        ++tables[3][(w0 >> 24) & 0xFF];
        ++tables[4][(w0 >> 32) & 0xFF];
        ++tables[5][(w0 >> 40) & 0xFF];
        ++tables[6][(w0 >> 48) & 0xFF];
        ++tables[7][w0 >> 56];
        ++tables[0][w1 & 0xFF];
        ++tables[1][(w1 >> 8) & 0xFF];
        ++tables[2][(w1 >> 16) & 0xFF];
        ++tables[3][(w1 >> 24) & 0xFF];
        ++tables[4][(w1 >> 32) & 0xFF];
        ++tables[5][(w1 >> 40) & 0xFF];
        ++tables[6][(w1 >> 48) & 0xFF];
        ++tables[7][w1 >> 56];
    }
    for (; i < n; ++i) {
        ++tables[0][bytes[i]];
    }
    for (int v = 0; v < kHistogramBinsPerBand; ++v) {
        uint32_t sum = static_cast<uint32_t>(band[v]);
        for (int t = 0; t < kTables; ++t) {
            sum += tables[t][v];
        }
        // Counters wrap like the 32-bit integers they are instead of
        // overflowing into undefined behaviour on absurdly large planes.
        band[v] = static_cast<int32_t>(sum);
    }
}

}  // namespace

bool BuildLumaHistogram(const VideoFrame& frame, int32_t* counts) {
    if (counts == nullptr || frame.y == nullptr) {
        return false;
    }
    const int32_t rows = frame.height >> 2;
    const int32_t cols = frame.yStride >> 2;
    if (rows <= 0 || cols <= 0) {
        return true;
    }
    // The cursor runs forward over the plane without skipping to row starts,
    // so each band is one run of rows * cols bytes.
    const int64_t perBand = static_cast<int64_t>(rows) * cols;
    const uint8_t* cursor = frame.y;
    for (int k = 0; k < kHistogramBands; ++k) {
        CountBand(cursor, perBand, counts + kHistogramBinsPerBand * k);
        cursor += perBand;
    }
    return true;
}

double CompareHistograms(const int32_t* previous, const int32_t* current) {
    if (previous == nullptr || current == nullptr) {
        return 0.0;
    }
    // Every sum runs in increasing bin order from 0.0 and the correlation
    // takes the square root of the product, so that results are reproducible
    // to the last bit. An empty or flat band gives 0/0, which is NaN.
    double p[kHistogramBins];
    double q[kHistogramBins];
    double total = 0.0;
    for (int k = 0; k < kHistogramBands; ++k) {
        const int32_t* a = previous + kHistogramBinsPerBand * k;
        const int32_t* b = current + kHistogramBinsPerBand * k;
        double* pk = p + kHistogramBinsPerBand * k;
        double* qk = q + kHistogramBinsPerBand * k;
        uint32_t sumA = 0;
        uint32_t sumB = 0;
        for (int i = 0; i < kHistogramBinsPerBand; ++i) {
            sumA += static_cast<uint32_t>(a[i]);
            sumB += static_cast<uint32_t>(b[i]);
        }
        const double totalA = static_cast<int32_t>(sumA);
        const double totalB = static_cast<int32_t>(sumB);
        for (int i = 0; i < kHistogramBinsPerBand; ++i) {
            pk[i] = a[i] / totalA;
            qk[i] = b[i] / totalB;
        }
        double sumP = 0.0;
        double sumQ = 0.0;
        for (int i = 0; i < kHistogramBinsPerBand; ++i) {
            sumP += pk[i];
            sumQ += qk[i];
        }
        const double meanP = sumP * 0.00390625;
        const double meanQ = sumQ * 0.00390625;
        double cov = 0.0;
        double varP = 0.0;
        double varQ = 0.0;
        for (int i = 0; i < kHistogramBinsPerBand; ++i) {
            const double dp = pk[i] - meanP;
            const double dq = qk[i] - meanQ;
            cov += dp * dq;
            varP += dp * dp;
            varQ += dq * dq;
        }
        total += cov / std::sqrt(varP * varQ);
    }
    return total * 0.25;
}
