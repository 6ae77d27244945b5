// RYL_CPU_MASK for the test and benchmark executables: limits the
// instruction sets the scalers may use (ryl::SetCpuMask), so that a run can
// be repeated on the C kernels alone (0), up to SSE2 (1) or on everything
// the CPU has (unset). Bits: 1 SSE2, 2 AVX2. The library itself reads no
// environment; only executables that link its internals see the mask.
#ifndef RYLSCENE_TESTS_SUPPORT_CPU_MASK_H
#define RYLSCENE_TESTS_SUPPORT_CPU_MASK_H

#include <stdint.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "imaging/cpu.h"

namespace rt {

// Applies RYL_CPU_MASK when it is set, and describes what it did in
// `message`. False, and nothing applied, when it is not a 32-bit number
// (decimal, or hexadecimal with 0x).
inline bool ApplyCpuMaskFromEnvironment(std::string& message) {
    const char* text = std::getenv("RYL_CPU_MASK");
    message.clear();
    if (text == nullptr) {
        return true;
    }
    char* end = nullptr;
    errno = 0;
    const unsigned long long value = std::strtoull(text, &end, 0);
    if (*text == '\0' || *text == '-' || *text == '+' || *end != '\0' || errno != 0 ||
        value > UINT32_MAX) {
        message = std::string("RYL_CPU_MASK=") + text +
                  ": not a mask (a number: 0 for the C kernels, 1 up to SSE2, 3 up to AVX2)";
        return false;
    }
    ryl::SetCpuMask(static_cast<uint32_t>(value));
    message = std::string("RYL_CPU_MASK=") + text + ": CPU flags in use " +
              std::to_string(ryl::CpuFeatures());
    return true;
}

}  // namespace rt

#endif
