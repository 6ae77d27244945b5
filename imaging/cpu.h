// The instruction sets the scalers may use: what the CPU offers, probed once,
// within a mask that tests and benchmarks set to reach every kernel level
// (and that a bug report can use to rule the SIMD kernels in or out). The
// library itself never sets the mask and reads no setting of its own.
#ifndef RYLSCENE_IMAGING_CPU_H
#define RYLSCENE_IMAGING_CPU_H

#include <stdint.h>

namespace ryl {

enum CpuFlag : uint32_t {
    kCpuFlagSse2 = 1u << 0,
    kCpuFlagAvx2 = 1u << 1,
};

inline constexpr uint32_t kCpuMaskAll = ~0u;

// The flags of this CPU (and its operating system) within the mask.
uint32_t CpuFeatures();

// Restricts CpuFeatures() to `mask` (kCpuMaskAll by default) and returns the
// mask before. Scaler calls that start afterwards choose their kernels by the
// new mask; calls in progress keep theirs.
uint32_t SetCpuMask(uint32_t mask);

}  // namespace ryl

#endif
