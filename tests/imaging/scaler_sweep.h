// Random geometries for the bit-exactness sweeps: region sizes from 1 to
// 4000, odd sizes, offsets, strides beyond the width, enlarging and
// reducing, with large sizes drawn rarely so that a sweep takes seconds even
// under the sanitizers.
#ifndef RYLSCENE_TESTS_IMAGING_SCALER_SWEEP_H
#define RYLSCENE_TESTS_IMAGING_SCALER_SWEEP_H

#include <stdint.h>

#include <algorithm>
#include <random>
#include <string>

namespace rt {

struct Extent {
    int32_t width;
    int32_t height;
};

inline int32_t DrawExtent(std::mt19937& rng, int32_t minimum) {
    const int kind = std::uniform_int_distribution<int>(0, 99)(rng);
    int32_t hi = 8;
    if (kind >= 90) {
        hi = 4000;
    } else if (kind >= 55) {
        hi = 300;
    } else if (kind >= 20) {
        hi = 40;
    }
    return std::uniform_int_distribution<int32_t>(minimum, std::max(minimum, hi))(rng);
}

// Keeps width * height under `budget` by shrinking the larger side.
inline Extent DrawRegion(std::mt19937& rng, int32_t minimum, int64_t budget) {
    Extent e{DrawExtent(rng, minimum), DrawExtent(rng, minimum)};
    while (static_cast<int64_t>(e.width) * e.height > budget) {
        int32_t& larger = e.width > e.height ? e.width : e.height;
        larger = std::max(minimum, larger / 2);
    }
    return e;
}

inline int32_t DrawMargin(std::mt19937& rng) {
    const int kind = std::uniform_int_distribution<int>(0, 9)(rng);
    if (kind < 4) {
        return 0;  // the region touches the plane's edge
    }
    return std::uniform_int_distribution<int32_t>(1, kind < 8 ? 5 : 70)(rng);
}

}  // namespace rt

#endif
