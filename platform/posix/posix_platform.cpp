// POSIX backend of the platform layer.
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
    std::mutex mutex;
    bool joined = false;
};

void* ThreadEntry(void* raw) {
    Thread* thread = static_cast<Thread*>(raw);
    thread->proc(thread->argument);
    return nullptr;
}

// File names are UTF-8 here; an unpaired surrogate names no file.
std::optional<std::string> NarrowName(const WCHAR* path) {
    if (!path) return std::nullopt;
    return utf::ToUtf8(path, utf::Policy::Strict);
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
    if (pthread_create(&thread->id, nullptr, ThreadEntry, thread) != 0) {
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

bool GetTempFolder(WString& folder) {
    if (TakeFault(Faults().tempFolder)) return false;
    const char* dir = std::getenv("TMPDIR");
    if (!IsDirectory(dir)) dir = "/tmp";
    // Strict: a name that is not UTF-8 (an overlong "..", say) must not
    // become the name of another folder.
    auto text = utf::ToUtf16<WCHAR>(dir, utf::Policy::Strict);
    if (!text || text->empty()) return false;
    if (text->back() != u'/') *text += u'/';
    if (text->size() > 259) return false;
    folder = *text;
    return true;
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
    const auto narrow = NarrowName(path);
    if (!narrow) return false;
    int fd = open(narrow->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    close(fd);
    return true;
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
