// CPU probe and mask (cpu.h).
#include "imaging/cpu.h"

#include <atomic>

namespace ryl {

namespace {

// Constant-initialized, so SetCpuMask works even from a static initializer.
std::atomic<uint32_t> g_cpuMask{kCpuMaskAll};

uint32_t ProbeCpu() {
    uint32_t flags = 0;
#if defined(__x86_64__) || defined(__i386__)
    // Also checks that the operating system saves the AVX registers.
    __builtin_cpu_init();
    if (__builtin_cpu_supports("sse2")) {
        flags |= kCpuFlagSse2;
    }
    if (__builtin_cpu_supports("avx2")) {
        flags |= kCpuFlagAvx2;
    }
#endif
    return flags;
}

}  // namespace

uint32_t CpuFeatures() {
    static const uint32_t probed = ProbeCpu();
    return probed & g_cpuMask.load(std::memory_order_relaxed);
}

uint32_t SetCpuMask(uint32_t mask) { return g_cpuMask.exchange(mask, std::memory_order_relaxed); }

}  // namespace ryl
