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
// The library keeps itself loaded while the thread runs and lets go as the
// thread's very last act, so a host may unload it as soon as the thread's
// work is done, even before the thread has quite ended.
[[nodiscard]] ThreadHandle StartThread(ThreadProc proc, void* argument);  // null on failure
[[nodiscard]] bool JoinThread(ThreadHandle thread);
void CloseThread(ThreadHandle thread);
// Identifies the calling thread; never 0.
uint64_t CurrentThreadId();

// Single-threaded COM apartment for a worker (nothing outside Windows).
void ComInitialize();
void ComUninitialize();

void SleepMs(uint32_t ms);

// Why a folder cannot take the thumbnail files.
enum class FolderProblem {
    None,
    Unavailable,  // the system gives no temporary folder at all
    NotFound,
    NotFolder,
    NotWritable,
    Unsafe,   // others may write to it and it has no sticky bit
    BadName,  // the name is not valid UTF-8 (POSIX) or UTF-16
    TooLong,  // more than 259 code units
};

// The system's temporary folder, ending with a separator. False when it
// cannot be had or needs more than 259 code units; then *why says which,
// and folder holds the name as far as it can be shown, if there is one.
[[nodiscard]] bool GetTempFolder(WString& folder, FolderProblem* why = nullptr);

// Whether files may be created in folder and stay what they were made:
// it exists, is a folder we may write to, and nobody else can swap a
// file of ours in it for another (POSIX: not writable by others unless
// it has the sticky bit).
[[nodiscard]] FolderProblem CheckFolderForFiles(const WString& folder);

// A fresh random GUID; false when none can be made.
[[nodiscard]] bool NewGuid(GUID& guid);

// Deletes a file by its name in the thread's narrow code page, ignoring
// whether it existed. False when the name cannot be converted.
[[nodiscard]] bool RemoveFile(const WCHAR* path);

// Creates a new, empty file that only the current user can read and write;
// fails when anything (a file, a link) already exists at the name.
[[nodiscard]] bool CreateFileExclusive(const WCHAR* path);

// A file made by CreateHeldFile, kept open so that whatever is written to
// its name later can be checked to have gone into this very file. Its name
// is kept as the system takes it, so that nothing after the creation needs
// memory.
struct HeldFile {
    intptr_t handle = -1;    // descriptor or HANDLE; -1 when none
    std::string narrowName;  // POSIX
    WString wideName;        // Windows
};
// CreateFileExclusive that keeps the file open: S_OK, or the system's
// reason as an HRESULT (disk full, access denied, name taken, ...).
[[nodiscard]] HRESULT CreateHeldFile(const WCHAR* path, HeldFile& file);
// True when the file's name still names the file itself (the same file,
// not a link, a regular file with one link); *bytes gets its size.
[[nodiscard]] bool IsHeldFileAtItsName(const HeldFile& file, uint64_t* bytes) noexcept;
// Closes the file; with remove, also deletes whatever is at its name now
// (the file, or a link put there, never what a link points to).
void CloseHeldFile(HeldFile& file, bool remove) noexcept;

// Seams for tests: make the next N calls of a kind fail.
struct FaultInjection {
    std::atomic<int> threadStarts{0};
    std::atomic<int> tempFolder{0};
    std::atomic<int> guids{0};
    // Called with each held file's path right after its creation (a test
    // puts another file at the name here); null for none.
    std::atomic<void (*)(const WCHAR* path)> afterHeldFileCreated{nullptr};
};
FaultInjection& Faults();

}  // namespace ryl::platform

#endif
