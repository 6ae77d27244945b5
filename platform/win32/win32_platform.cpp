// Windows backend of the platform layer: the system's own primitives.
#include <objbase.h>
#include <process.h>
#include <windows.h>

#include <cstdio>
#include <new>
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

namespace {

struct ThreadStart {
    ThreadProc proc;
    void* argument;
    HMODULE pin;  // our own reference to the module, or null
};

unsigned __stdcall ThreadEntry(void* raw) {
    const ThreadStart start = *static_cast<ThreadStart*>(raw);
    delete static_cast<ThreadStart*>(raw);
    const unsigned result = start.proc(start.argument);
    // Never returns: the system lets go of the module once no code of it
    // runs on this thread any more.
    if (start.pin) FreeLibraryAndExitThread(start.pin, result);
    return result;
}

}  // namespace

ThreadHandle StartThread(ThreadProc proc, void* argument) {
    if (TakeFault(Faults().threadStarts)) return nullptr;
    ThreadStart* start = new (std::nothrow) ThreadStart{proc, argument, nullptr};
    if (!start) return nullptr;
    // Taken on the host's thread, before the worker exists. The program
    // itself is never unloaded and needs no reference.
    HMODULE self = nullptr;
    if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                           reinterpret_cast<LPCWSTR>(&ThreadEntry), &self)) {
        if (self == GetModuleHandleW(nullptr))
            FreeLibrary(self);
        else
            start->pin = self;
    }
    uintptr_t handle = _beginthreadex(nullptr, 0, ThreadEntry, start, 0, nullptr);
    if (handle == 0) {
        if (start->pin) FreeLibrary(start->pin);
        delete start;
        return nullptr;
    }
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

bool GetTempFolder(WString& folder, FolderProblem* why) {
    FolderProblem ignored;
    if (!why) why = &ignored;
    *why = FolderProblem::None;
    if (TakeFault(Faults().tempFolder)) {
        *why = FolderProblem::Unavailable;
        return false;
    }
    WCHAR buffer[260];
    DWORD n = GetTempPathW(260, buffer);
    if (n == 0) {
        // Some implementations answer a folder too long for the buffer so.
        *why = GetLastError() == ERROR_FILENAME_EXCED_RANGE ? FolderProblem::TooLong
                                                            : FolderProblem::Unavailable;
        return false;
    }
    // A result above the buffer is the size it would need, NUL included.
    if (n >= 260) {
        *why = FolderProblem::TooLong;
        std::vector<WCHAR> longer(n + 1);
        const DWORD got = GetTempPathW(n + 1, longer.data());
        if (got > 0 && got <= n) folder.assign(longer.data(), got);
        return false;
    }
    folder.assign(buffer, n);
    return true;
}

FolderProblem CheckFolderForFiles(const WString& folder) {
    // Without the separator, so that a file named as the folder shows as
    // a file (a drive's root keeps it).
    WString name = folder;
    if (name.size() > 3 && (name.back() == L'\\' || name.back() == L'/')) name.pop_back();
    const DWORD attributes = GetFileAttributesW(name.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = GetLastError();
        return error == ERROR_DIRECTORY ? FolderProblem::NotFolder : FolderProblem::NotFound;
    }
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return FolderProblem::NotFolder;
    // The folder's security is the user's own (the temporary folder is);
    // whether a file can be created there shows at its creation.
    return FolderProblem::None;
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
    HeldFile file;
    if (CreateHeldFile(path, file) != S_OK) return false;
    CloseHeldFile(file, false);
    return true;
}

HRESULT CreateHeldFile(const WCHAR* path, HeldFile& file) {
    file.handle = -1;
    if (!path) return E_POINTER;
    file.wideName = path;
    // CREATE_NEW fails on any existing name; the temporary folder is the
    // user's own, so the default security gives owner-only access. Others
    // may open the file to write it (the imaging library saves by name),
    // but none may rename or delete it while it is held.
    HANDLE handle =
        CreateFileW(path, GENERIC_WRITE | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return HRESULT_FROM_WIN32(GetLastError());
    file.handle = reinterpret_cast<intptr_t>(handle);
    if (auto hook = Faults().afterHeldFileCreated.load()) hook(path);
    return S_OK;
}

bool IsHeldFileAtItsName(const HeldFile& file, uint64_t* bytes) noexcept {
    if (file.handle == -1) return false;
    BY_HANDLE_FILE_INFORMATION held, named;
    if (!GetFileInformationByHandle(reinterpret_cast<HANDLE>(file.handle), &held)) return false;
    // The name itself, not what a reparse point there would lead to.
    HANDLE handle =
        CreateFileW(file.wideName.c_str(), FILE_READ_ATTRIBUTES,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    const BOOL got = GetFileInformationByHandle(handle, &named);
    CloseHandle(handle);
    if (!got) return false;
    if (bytes) *bytes = (uint64_t{held.nFileSizeHigh} << 32) | held.nFileSizeLow;
    const DWORD notPlain = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
    return !(named.dwFileAttributes & notPlain) &&
           named.dwVolumeSerialNumber == held.dwVolumeSerialNumber &&
           named.nFileIndexHigh == held.nFileIndexHigh &&
           named.nFileIndexLow == held.nFileIndexLow && held.nNumberOfLinks == 1;
}

void CloseHeldFile(HeldFile& file, bool remove) noexcept {
    if (file.handle == -1) return;
    CloseHandle(reinterpret_cast<HANDLE>(file.handle));
    file.handle = -1;
    if (remove) DeleteFileW(file.wideName.c_str());
}

}  // namespace ryl::platform
