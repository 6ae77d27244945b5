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
#include <thread>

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

// UTF-16 to UTF-8; false on an unpaired surrogate.
bool ToUtf8(const WCHAR* text, std::string& out) {
    out.clear();
    for (size_t i = 0; text[i] != 0; ++i) {
        uint32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF) {
            uint32_t low = text[i + 1];
            if (low < 0xDC00 || low > 0xDFFF) return false;
            c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
            ++i;
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            return false;
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return true;
}

// UTF-8 to UTF-16; false on malformed input.
bool FromUtf8(const char* text, WString& out) {
    out.clear();
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    while (*p) {
        uint32_t c;
        int extra;
        if (*p < 0x80) {
            c = *p;
            extra = 0;
        } else if ((*p & 0xE0) == 0xC0) {
            c = *p & 0x1F;
            extra = 1;
        } else if ((*p & 0xF0) == 0xE0) {
            c = *p & 0x0F;
            extra = 2;
        } else if ((*p & 0xF8) == 0xF0) {
            c = *p & 0x07;
            extra = 3;
        } else {
            return false;
        }
        ++p;
        for (int k = 0; k < extra; ++k, ++p) {
            if ((*p & 0xC0) != 0x80) return false;
            c = (c << 6) | (*p & 0x3F);
        }
        if (c >= 0x10000) {
            c -= 0x10000;
            out += static_cast<WCHAR>(0xD800 + (c >> 10));
            out += static_cast<WCHAR>(0xDC00 + (c & 0x3FF));
        } else {
            out += static_cast<WCHAR>(c);
        }
    }
    return true;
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
    WString text;
    if (!FromUtf8(dir, text) || text.empty()) return false;
    if (text.back() != u'/') text += u'/';
    if (text.size() > 259) return false;
    folder = text;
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
    std::string narrow;
    if (!path || !ToUtf8(path, narrow)) return false;
    std::remove(narrow.c_str());
    return true;
}

bool CreateFileExclusive(const WCHAR* path) {
    std::string narrow;
    if (!path || !ToUtf8(path, narrow)) return false;
    int fd = open(narrow.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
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
