/*
 * Counts luma bytes into four bands of 256 bins and scores two such histograms by the mean of
 * their per-band correlations. Both functions work on caller-owned arrays of 1024 counters, and
 * building only adds to what is there.
 */
#include "histogram_reference.h"

#include <cmath>

namespace reference {

bool BuildLumaHistogram(const VideoFrame& frame, int32_t* counts) {
    if (counts == nullptr || frame.y == nullptr) {
        return false;
    }
    const int32_t rows = frame.height >> 2;
    const int32_t cols = frame.yStride >> 2;
    const uint8_t* cursor = frame.y;
    for (int k = 0; k < 4; ++k) {
        for (int32_t r = 0; r < rows; ++r) {
            for (int32_t c = 0; c < cols; ++c) {
                // The cursor is never moved to a row start, so the bands are consecutive byte
                // runs: height 64 and stride 40 give 16 * 10 = 160 bytes each.
                const uint8_t v = *cursor++;
                // Adding as unsigned avoids undefined signed overflow at the largest count.
                counts[256 * k + v] =
                    static_cast<int32_t>(static_cast<uint32_t>(counts[256 * k + v]) + 1u);
            }
        }
    }
    return true;
}

double CompareHistograms(const int32_t* previous, const int32_t* current) {
    if (previous == nullptr || current == nullptr) {
        return 0.0;
    }
    double r[4];
    for (int k = 0; k < 4; ++k) {
        const int32_t* a = previous + 256 * k;
        const int32_t* b = current + 256 * k;
        int32_t sa = 0;
        int32_t sb = 0;
        for (int i = 0; i < 256; ++i) {
            sa += a[i];
            sb += b[i];
        }
        double p[256];
        double q[256];
        for (int i = 0; i < 256; ++i) {
            // An empty band divides 0 by 0, and the NaN reaches the final mean.
            p[i] = static_cast<double>(a[i]) / static_cast<double>(sa);
            q[i] = static_cast<double>(b[i]) / static_cast<double>(sb);
        }
        double sumP = 0.0;
        for (int i = 0; i < 256; ++i) {
            sumP += p[i];
        }
        double sumQ = 0.0;
        for (int i = 0; i < 256; ++i) {
            sumQ += q[i];
        }
        // The factor is exactly 1/256, the mean over the bins.
        const double mp = sumP * 0.00390625;
        const double mq = sumQ * 0.00390625;
        double cov = 0.0;
        for (int i = 0; i < 256; ++i) {
            cov += (p[i] - mp) * (q[i] - mq);
        }
        double vp = 0.0;
        for (int i = 0; i < 256; ++i) {
            vp += (p[i] - mp) * (p[i] - mp);
        }
        double vq = 0.0;
        for (int i = 0; i < 256; ++i) {
            vq += (q[i] - mq) * (q[i] - mq);
        }
        r[k] = cov / std::sqrt(vp * vq);
    }
    // The order of additions matters, since results are compared bit for bit.
    return ((((0.0 + r[0]) + r[1]) + r[2]) + r[3]) * 0.25;
}

}  // namespace reference
