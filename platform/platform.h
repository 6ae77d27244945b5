// The library's only way to the operating system. One backend per target:
// platform/win32 calls the Windows API, platform/posix is our own.
#ifndef RYLSCENE_PLATFORM_PLATFORM_H
#define RYLSCENE_PLATFORM_PLATFORM_H

#include <atomic>
#include <cstdint>
#include <string>

#include "rylscene/types.h"

namespace ryl::platform {

using WString = std::basic_string<WCHAR>;

// Manual-reset event.
using EventHandle = void*;
inline constexpr uint32_t kInfinite = 0xFFFFFFFFu;
enum class WaitResult { Signalled, TimedOut, Failed };

[[nodiscard]] EventHandle CreateManualResetEvent(bool signalled);
void SignalEvent(EventHandle event);
void ResetEvent(EventHandle event);
[[nodiscard]] WaitResult WaitEvent(EventHandle event, uint32_t timeoutMs);
void CloseEvent(EventHandle event);

// Worker threads. A handle stays valid until CloseThread, which does not
// wait; JoinThread may be called any number of times.
using ThreadHandle = void*;
using ThreadProc = unsigned (*)(void* argument);
[[nodiscard]] ThreadHandle StartThread(ThreadProc proc, void* argument);  // null on failure
[[nodiscard]] bool JoinThread(ThreadHandle thread);
void CloseThread(ThreadHandle thread);
// Identifies the calling thread; never 0.
uint64_t CurrentThreadId();

// Single-threaded COM apartment for a worker (nothing outside Windows).
void ComInitialize();
void ComUninitialize();

void SleepMs(uint32_t ms);

// The system's temporary folder, ending with a separator. False when it
// cannot be had or needs more than 259 code units.
[[nodiscard]] bool GetTempFolder(WString& folder);

// A fresh random GUID; false when none can be made.
[[nodiscard]] bool NewGuid(GUID& guid);

// Deletes a file by its name in the thread's narrow code page, ignoring
// whether it existed. False when the name cannot be converted.
[[nodiscard]] bool RemoveFile(const WCHAR* path);

// Creates a new, empty file that only the current user can read and write;
// fails when anything (a file, a link) already exists at the name.
[[nodiscard]] bool CreateFileExclusive(const WCHAR* path);

// Seams for tests: make the next N calls of a kind fail.
struct FaultInjection {
    std::atomic<int> threadStarts{0};
    std::atomic<int> tempFolder{0};
    std::atomic<int> guids{0};
};
FaultInjection& Faults();

}  // namespace ryl::platform

#endif
