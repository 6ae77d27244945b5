// POSIX backend of the platform layer.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <optional>
#include <thread>

#include "common/utf.h"
#include "platform/fault.h"
#include "platform/platform.h"

namespace ryl::platform {
namespace {

struct Event {
    std::mutex mutex;
    std::condition_variable changed;
    bool signalled;
};

struct Thread {
    pthread_t id{};
    ThreadProc proc = nullptr;
    void* argument = nullptr;
    void* pin = nullptr;  // our own dlopen handle, closed as the thread's last act
    std::mutex mutex;
    bool joined = false;
};

// A reference of our own to the shared object this code is in, or null
// when it is part of the program (or not found): then nothing can unload it.
void* PinThisLibrary() {
    Dl_info info;
    if (dladdr(reinterpret_cast<void*>(&PinThisLibrary), &info) == 0 || !info.dli_fname)
        return nullptr;
    // NOLOAD: only a reference to what is loaded already, never a second
    // copy (nor an attempt to load the program itself).
    return dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD);
}

}  // namespace
}  // namespace ryl::platform

// The thread's body, then the handle to close: ryl_thread_entry closes it
// with a jump, not a call, so that dlclose returns straight into the C
// library's thread start-up code. Nothing of ours runs once the library
// may be gone.
extern "C" __attribute__((visibility("hidden"))) void* ryl_thread_body(void* raw) {
    auto* thread = static_cast<ryl::platform::Thread*>(raw);
    // The record may be freed while the body runs (a detached worker that
    // deletes its owner), so everything needed afterwards is taken now.
    const ryl::platform::ThreadProc proc = thread->proc;
    void* const argument = thread->argument;
    void* const pin = thread->pin;
    proc(argument);
    return pin;
}

#if defined(__x86_64__)
extern "C" void* ryl_thread_entry(void* raw);
asm(R"(
    .text
    .p2align 4
    .hidden ryl_thread_entry
    .type ryl_thread_entry, @function
ryl_thread_entry:
    .cfi_startproc
    endbr64
    subq $8, %rsp
    .cfi_def_cfa_offset 16
    call ryl_thread_body@PLT
    addq $8, %rsp
    .cfi_def_cfa_offset 8
    testq %rax, %rax
    jz 1f
    movq %rax, %rdi
    jmp dlclose@PLT
1:
    ret
    .cfi_endproc
    .size ryl_thread_entry, .-ryl_thread_entry
)");
#define RYL_PIN_WORKERS 1
#else
// Elsewhere no tail call can be promised: the library is not pinned.
extern "C" void* ryl_thread_entry(void* raw) {
    (void)ryl_thread_body(raw);
    return nullptr;
}
#define RYL_PIN_WORKERS 0
#endif

namespace ryl::platform {
namespace {

// File names are UTF-8 here; an unpaired surrogate names no file.
std::optional<std::string> NarrowName(const WCHAR* path) {
    if (!path) return std::nullopt;
    return utf::ToUtf8(path, utf::Policy::Strict);
}

// errno as the HRESULT a Windows host would see for the same fault.
HRESULT ErrorResult(int error) {
    uint32_t code;
    switch (error) {
        case ENOENT:
            code = 3;
            break;  // ERROR_PATH_NOT_FOUND
        case EACCES:
        case EPERM:
            code = 5;
            break;  // ERROR_ACCESS_DENIED
        case EMFILE:
        case ENFILE:
            code = 4;
            break;  // ERROR_TOO_MANY_OPEN_FILES
        case ENOMEM:
            return E_OUTOFMEMORY;
        case EROFS:
            code = 19;
            break;  // ERROR_WRITE_PROTECT
        case EIO:
            code = 29;
            break;  // ERROR_WRITE_FAULT
        case EEXIST:
            code = 80;
            break;  // ERROR_FILE_EXISTS
        case ENOSPC:
        case EDQUOT:
        case EFBIG:
            code = 112;
            break;  // ERROR_DISK_FULL
        case EILSEQ:
            code = 123;
            break;  // ERROR_INVALID_NAME
        case ENAMETOOLONG:
            code = 206;
            break;  // ERROR_FILENAME_EXCED_RANGE
        case ENOTDIR:
            code = 267;
            break;  // ERROR_DIRECTORY
        case ELOOP:
            code = 1921;
            break;  // ERROR_CANT_RESOLVE_FILENAME
        default:
            return E_FAIL;
    }
    return static_cast<HRESULT>(0x80070000u | code);
}

bool IsDirectory(const char* path) {
    struct stat st;
    return path && *path && stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

EventHandle CreateManualResetEvent(bool signalled) {
    Event* event = new (std::nothrow) Event;
    if (event) event->signalled = signalled;
    return event;
}

void SignalEvent(EventHandle handle) {
    if (!handle) return;
    Event* event = static_cast<Event*>(handle);
    {
        std::lock_guard<std::mutex> lock(event->mutex);
        event->signalled = true;
    }
    event->changed.notify_all();
}

void ResetEvent(EventHandle handle) {
    if (!handle) return;
    Event* event = static_cast<Event*>(handle);
    std::lock_guard<std::mutex> lock(event->mutex);
    event->signalled = false;
}

WaitResult WaitEvent(EventHandle handle, uint32_t timeoutMs) {
    if (!handle) return WaitResult::Failed;
    Event* event = static_cast<Event*>(handle);
    std::unique_lock<std::mutex> lock(event->mutex);
    if (timeoutMs == kInfinite) {
        event->changed.wait(lock, [event] { return event->signalled; });
        return WaitResult::Signalled;
    }
    bool done = event->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                        [event] { return event->signalled; });
    return done ? WaitResult::Signalled : WaitResult::TimedOut;
}

void CloseEvent(EventHandle handle) { delete static_cast<Event*>(handle); }

ThreadHandle StartThread(ThreadProc proc, void* argument) {
    if (TakeFault(Faults().threadStarts)) return nullptr;
    Thread* thread = new (std::nothrow) Thread;
    if (!thread) return nullptr;
    thread->proc = proc;
    thread->argument = argument;
    // Taken here, on the host's thread, so that no moment exists in which
    // the thread runs our code unpinned.
    if (RYL_PIN_WORKERS) thread->pin = PinThisLibrary();
    if (pthread_create(&thread->id, nullptr, ryl_thread_entry, thread) != 0) {
        if (thread->pin) dlclose(thread->pin);
        delete thread;
        return nullptr;
    }
    return thread;
}

bool JoinThread(ThreadHandle handle) {
    if (!handle) return false;
    Thread* thread = static_cast<Thread*>(handle);
    std::lock_guard<std::mutex> lock(thread->mutex);
    if (!thread->joined) {
        if (pthread_join(thread->id, nullptr) != 0) return false;
        thread->joined = true;
    }
    return true;
}

void CloseThread(ThreadHandle handle) {
    if (!handle) return;
    Thread* thread = static_cast<Thread*>(handle);
    {
        std::lock_guard<std::mutex> lock(thread->mutex);
        if (!thread->joined) pthread_detach(thread->id);
    }
    delete thread;
}

uint64_t CurrentThreadId() {
    // Unique among live threads; a dead thread's value can come back, so
    // callers forget the id of a worker once it has ended.
    static_assert(sizeof(pthread_t) <= sizeof(uint64_t), "pthread_t fits");
    uint64_t id = 0;
    pthread_t self = pthread_self();
    std::memcpy(&id, &self, sizeof self);
    return id ? id : 1;
}

void ComInitialize() {}
void ComUninitialize() {}

void SleepMs(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

bool GetTempFolder(WString& folder, FolderProblem* why) {
    FolderProblem ignored;
    if (!why) why = &ignored;
    *why = FolderProblem::None;
    if (TakeFault(Faults().tempFolder)) {
        *why = FolderProblem::Unavailable;
        return false;
    }
    const char* dir = std::getenv("TMPDIR");
    if (!IsDirectory(dir)) dir = "/tmp";
    // Strict: a name that is not UTF-8 (an overlong "..", say) must not
    // become the name of another folder.
    auto text = utf::ToUtf16<WCHAR>(dir, utf::Policy::Strict);
    if (!text) {
        *why = FolderProblem::BadName;
        if (auto shown = utf::ToUtf16<WCHAR>(dir, utf::Policy::Replace)) folder = *shown;
        return false;
    }
    if (text->empty()) {
        *why = FolderProblem::Unavailable;
        return false;
    }
    if (text->back() != u'/') *text += u'/';
    if (text->size() > 259) {
        *why = FolderProblem::TooLong;
        folder = *text;
        return false;
    }
    folder = *text;
    return true;
}

FolderProblem CheckFolderForFiles(const WString& folder) {
    const auto narrow = NarrowName(folder.c_str());
    if (!narrow) return FolderProblem::BadName;
    struct stat st;
    if (stat(narrow->c_str(), &st) != 0)
        return errno == ENOTDIR ? FolderProblem::NotFolder : FolderProblem::NotFound;
    if (!S_ISDIR(st.st_mode)) return FolderProblem::NotFolder;
    if (faccessat(AT_FDCWD, narrow->c_str(), W_OK | X_OK, AT_EACCESS) != 0)
        return FolderProblem::NotWritable;
    // Anyone may rename or delete entries of a folder that others may
    // write to, and put a link in the place of one of our files, unless
    // the sticky bit keeps them to their own entries.
    if ((st.st_mode & S_IWOTH) && !(st.st_mode & S_ISVTX)) return FolderProblem::Unsafe;
    return FolderProblem::None;
}

bool NewGuid(GUID& guid) {
    if (TakeFault(Faults().guids)) return false;
    uint8_t bytes[16];
    size_t got = 0;
    while (got < sizeof bytes) {
        ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        got += static_cast<size_t>(n);
    }
    // Version 4, RFC 4122 variant.
    bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);
    guid.Data1 = (uint32_t(bytes[0]) << 24) | (uint32_t(bytes[1]) << 16) |
                 (uint32_t(bytes[2]) << 8) | bytes[3];
    guid.Data2 = static_cast<uint16_t>((bytes[4] << 8) | bytes[5]);
    guid.Data3 = static_cast<uint16_t>((bytes[6] << 8) | bytes[7]);
    std::memcpy(guid.Data4, bytes + 8, 8);
    return true;
}

bool RemoveFile(const WCHAR* path) {
    const auto narrow = NarrowName(path);
    if (!narrow) return false;
    std::remove(narrow->c_str());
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
    auto narrow = NarrowName(path);
    if (!narrow) return ErrorResult(EILSEQ);
    file.narrowName = std::move(*narrow);
    int fd =
        open(file.narrowName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return ErrorResult(errno);
    file.handle = fd;
    if (auto hook = Faults().afterHeldFileCreated.load()) hook(path);
    return S_OK;
}

bool IsHeldFileAtItsName(const HeldFile& file, uint64_t* bytes) noexcept {
    struct stat held, named;
    if (file.handle < 0 || fstat(static_cast<int>(file.handle), &held) != 0) return false;
    // lstat: a link put at the name is not the file, wherever it points.
    if (lstat(file.narrowName.c_str(), &named) != 0) return false;
    if (bytes) *bytes = static_cast<uint64_t>(held.st_size);
    return S_ISREG(named.st_mode) && named.st_dev == held.st_dev && named.st_ino == held.st_ino &&
           held.st_nlink == 1;
}

void CloseHeldFile(HeldFile& file, bool remove) noexcept {
    if (file.handle < 0) return;
    close(static_cast<int>(file.handle));
    file.handle = -1;
    // unlink, not remove: a folder put at the name stays.
    if (remove) unlink(file.narrowName.c_str());
}

}  // namespace ryl::platform

// BSTR with OleAut32's layout: a 4-byte length in bytes, the text, a NUL.
extern "C" {

BSTR SysAllocString(const WCHAR* text) {
    if (!text) return nullptr;
    size_t length = 0;
    while (text[length] != 0) ++length;
    if (length > 0x3FFFFFF0u) return nullptr;
    size_t bytes = length * sizeof(WCHAR);
    unsigned char* block = static_cast<unsigned char*>(std::malloc(4 + bytes + sizeof(WCHAR)));
    if (!block) return nullptr;
    uint32_t prefix = static_cast<uint32_t>(bytes);
    std::memcpy(block, &prefix, 4);
    std::memcpy(block + 4, text, bytes);
    std::memset(block + 4 + bytes, 0, sizeof(WCHAR));
    return reinterpret_cast<BSTR>(block + 4);
}

void SysFreeString(BSTR text) {
    if (text) std::free(reinterpret_cast<unsigned char*>(text) - 4);
}

uint32_t SysStringLen(BSTR text) {
    if (!text) return 0;
    uint32_t bytes;
    std::memcpy(&bytes, reinterpret_cast<unsigned char*>(text) - 4, 4);
    return bytes / sizeof(WCHAR);
}
}
