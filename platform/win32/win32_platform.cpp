// Windows backend of the platform layer: the system's own primitives.
#include <objbase.h>
#include <process.h>
#include <windows.h>

#include <cstdio>
#include <vector>

#include "platform/fault.h"
#include "platform/platform.h"

namespace ryl::platform {

EventHandle CreateManualResetEvent(bool signalled) {
    return CreateEventW(nullptr, TRUE, signalled ? TRUE : FALSE, nullptr);
}

void SignalEvent(EventHandle event) {
    if (event) ::SetEvent(event);
}

void ResetEvent(EventHandle event) {
    if (event) ::ResetEvent(event);
}

WaitResult WaitEvent(EventHandle event, uint32_t timeoutMs) {
    if (!event) return WaitResult::Failed;
    DWORD r = WaitForSingleObject(event, timeoutMs == kInfinite ? INFINITE : timeoutMs);
    if (r == WAIT_OBJECT_0) return WaitResult::Signalled;
    if (r == WAIT_TIMEOUT) return WaitResult::TimedOut;
    return WaitResult::Failed;
}

void CloseEvent(EventHandle event) {
    if (event) CloseHandle(event);
}

ThreadHandle StartThread(ThreadProc proc, void* argument) {
    if (TakeFault(Faults().threadStarts)) return nullptr;
    uintptr_t handle = _beginthreadex(nullptr, 0, proc, argument, 0, nullptr);
    return reinterpret_cast<ThreadHandle>(handle);
}

bool JoinThread(ThreadHandle thread) {
    return thread && WaitForSingleObject(thread, INFINITE) == WAIT_OBJECT_0;
}

void CloseThread(ThreadHandle thread) {
    if (thread) CloseHandle(thread);
}

uint64_t CurrentThreadId() { return GetCurrentThreadId(); }

void ComInitialize() { (void)CoInitialize(nullptr); }
void ComUninitialize() { CoUninitialize(); }

void SleepMs(uint32_t ms) { Sleep(ms); }

bool GetTempFolder(WString& folder) {
    if (TakeFault(Faults().tempFolder)) return false;
    WCHAR buffer[260];
    DWORD n = GetTempPathW(260, buffer);
    // 0 is failure; a result above the buffer is the size it would need.
    if (n == 0 || n >= 260) return false;
    folder.assign(buffer, n);
    return true;
}

bool NewGuid(GUID& guid) {
    if (TakeFault(Faults().guids)) return false;
    return SUCCEEDED(CoCreateGuid(&guid));
}

bool RemoveFile(const WCHAR* path) {
    if (!path) return false;
    // A character the code page lacks would become '?' or a look-alike and
    // name some other file; such a name is refused rather than guessed.
    // UTF-8 code pages take no flags but lose nothing either.
    const UINT codePage = CP_THREAD_ACP;
    BOOL lossy = FALSE;
    int n =
        WideCharToMultiByte(codePage, WC_NO_BEST_FIT_CHARS, path, -1, nullptr, 0, nullptr, &lossy);
    const bool flagsAccepted = n != 0 || GetLastError() != ERROR_INVALID_PARAMETER;
    if (!flagsAccepted)
        n = WideCharToMultiByte(codePage, 0, path, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 0 || lossy) return false;
    std::vector<char> narrow(static_cast<size_t>(n));
    n = flagsAccepted
            ? WideCharToMultiByte(codePage, WC_NO_BEST_FIT_CHARS, path, -1, narrow.data(), n,
                                  nullptr, &lossy)
            : WideCharToMultiByte(codePage, 0, path, -1, narrow.data(), n, nullptr, nullptr);
    if (n <= 0 || lossy) return false;
    std::remove(narrow.data());
    return true;
}

bool CreateFileExclusive(const WCHAR* path) {
    if (!path) return false;
    // CREATE_NEW fails on any existing name; the temporary folder is the
    // user's own, so the default security gives owner-only access.
    HANDLE file =
        CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    CloseHandle(file);
    return true;
}

}  // namespace ryl::platform
