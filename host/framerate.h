// The host's frame-rate arithmetic (RylFrmRateCalc), imported by name.
#ifndef RYLSCENE_HOST_FRAMERATE_H
#define RYLSCENE_HOST_FRAMERATE_H

#include <stdint.h>

#if defined(_WIN32) && defined(RYL_FRAMERATE_BUILD)
#define RYL_FRAMERATE_API
#elif defined(_WIN32)
#define RYL_FRAMERATE_API __declspec(dllimport)
#else
#define RYL_FRAMERATE_API __attribute__((visibility("default")))
#endif

extern "C" {
// C linkage keeps the names unmangled, which importing by name relies on, and it also means
// neither function can be overloaded for other parameter types.
RYL_FRAMERATE_API int32_t Time2Frame(int64_t ms, double rate);
RYL_FRAMERATE_API int64_t Frame2Time(int32_t frame, double rate);
}

#endif
