/*
 * Creates files under temporary names in one opened folder, then renames them with Commit or
 * removes them with Discard. The descriptor from CreateTemp is filled by plain writes, as in
 * WriteText, or through the AVIOContext of OpenFileWriter, which must be closed before Commit so
 * that its buffered bytes reach the file. The temporary's folder and name also stand in two
 * globals, from which RemoveTempOnSignal works. They hold one name, so one temporary can be
 * tracked at a time.
 */
#include "split_output.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <new>

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

namespace cli {
namespace {

// The temporary file a handler may remove: the folder's descriptor and the
// name, published once the name is complete.
constexpr size_t kTempNameMax = 64;
char g_tempName[kTempNameMax];
// -1 means that there is nothing to remove; a handler must not read g_tempName then.
volatile std::sig_atomic_t g_tempDir = -1;

// The descriptor is withdrawn first and set last, so a handler that runs between these lines finds
// -1 and not a half-copied name.
void PublishTemp(int dirFd, const std::string& name) {
    g_tempDir = -1;
    std::snprintf(g_tempName, sizeof g_tempName, "%s", name.c_str());
    g_tempDir = dirFd;
}

void ForgetTemp() { g_tempDir = -1; }

std::string SystemError(int error) { return std::strerror(error); }

struct Writer {
    int fd;
    int error = 0;  // errno of the first failed write or seek
};

// The muxer's output callback: returns size once all is written, or a negative AVERROR code. write
// may take only part of the buffer, hence the loop.
int WritePacket(void* opaque, uint8_t* buf, int size) {
    auto* w = static_cast<Writer*>(opaque);
    int done = 0;
    while (done < size) {
        const ssize_t n = write(w->fd, buf + done, static_cast<size_t>(size - done));
        if (n < 0) {
            if (errno == EINTR) continue;
            w->error = errno;
            return AVERROR(errno);
        }
        done += static_cast<int>(n);
    }
    return size;
}

int64_t SeekFile(void* opaque, int64_t offset, int whence) {
    auto* w = static_cast<Writer*>(opaque);
    // AVSEEK_SIZE asks for the file's size and must not move the position. AVSEEK_FORCE is a flag
    // that lseek does not know, so it is masked out below.
    if (whence & AVSEEK_SIZE) {
        struct stat st;
        if (fstat(w->fd, &st) != 0) return AVERROR(errno);
        return st.st_size;
    }
    const off_t at = lseek(w->fd, offset, whence & ~AVSEEK_FORCE);
    if (at < 0) {
        w->error = errno;
        return AVERROR(errno);
    }
    return at;
}

// Muxers write in small pieces; a large buffer saves system calls.
constexpr int kWriteBuffer = 1 << 20;

}  // namespace

void RemoveTempOnSignal() {
    const int dir = g_tempDir;
    if (dir >= 0) unlinkat(dir, g_tempName, 0);
}

static_assert(sizeof(sigset_t) <= 128, "HoldInterrupts keeps a sigset_t");

// Blocked signals are not lost: one that arrives meanwhile stays pending until the mask is
// restored. The object must be destroyed on the thread that made it, since the mask belongs to the
// thread.
HoldInterrupts::HoldInterrupts() {
    sigset_t interrupts;
    sigemptyset(&interrupts);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) sigaddset(&interrupts, sig);
    pthread_sigmask(SIG_BLOCK, &interrupts, reinterpret_cast<sigset_t*>(previous_));
}

HoldInterrupts::~HoldInterrupts() {
    // Puts back the whole saved mask instead of unblocking the four signals, so one that the
    // caller had already blocked stays blocked and holders can be nested.
    pthread_sigmask(SIG_SETMASK, reinterpret_cast<sigset_t*>(previous_), nullptr);
}

OutputFolder::~OutputFolder() {
    if (dirFd_ >= 0) close(dirFd_);
}

bool OutputFolder::Open(const std::string& path, std::string& error) {
    path_ = path;
    dirFd_ = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd_ < 0) {
        error = SystemError(errno);
        return false;
    }
    return true;
}

bool OutputFolder::IsBlocked(const std::string& name) const {
    struct stat st;
    // A name that does not exist is not blocked. A link to a directory is not either, because the
    // link itself is examined and a rename can replace it.
    if (fstatat(dirFd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    return S_ISDIR(st.st_mode);
}

int OutputFolder::CreateTemp(std::string& error) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        uint64_t random = 0;
        // Without random bytes the process id and the attempt make the name, so each retry still
        // tries another one.
        if (getrandom(&random, sizeof random, 0) != static_cast<ssize_t>(sizeof random))
            random ^= static_cast<uint64_t>(getpid()) << 20 ^ static_cast<uint64_t>(attempt);
        char name[kTempNameMax];
        std::snprintf(name, sizeof name, ".rylscene-%016llx.part",
                      static_cast<unsigned long long>(random));
        int fd;
        int openError;
        {
            // Ctrl-C waits until the name is published, so the handler
            // always knows of a file that exists (and never of one that
            // belongs to somebody else).
            HoldInterrupts hold;
            fd = openat(dirFd_, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
            // Kept at once, before the end of the block restores the signal mask and could change
            // errno.
            openError = errno;
            if (fd >= 0) {
                tempName_ = name;
                PublishTemp(dirFd_, tempName_);
            }
        }
        if (fd >= 0) return fd;
        if (openError != EEXIST) {
            error = SystemError(openError);
            return -1;
        }
    }
    error = "no free temporary name";
    return -1;
}

bool OutputFolder::Commit(int fd, const std::string& name, std::string& error) {
    // close can report a write that failed late, so it comes before the rename and the old file
    // survives such an error. The descriptor is not to be closed again, hence Discard(-1).
    if (close(fd) != 0) {
        error = SystemError(errno);
        Discard(-1);
        return false;
    }
    if (renameat(dirFd_, tempName_.c_str(), dirFd_, name.c_str()) != 0) {
        error = SystemError(errno);
        Discard(-1);
        return false;
    }
    // Forgotten only after the rename: a handler running just before this finds no file under the
    // temporary name, while forgetting earlier could leave one behind.
    ForgetTemp();
    tempName_.clear();
    return true;
}

// Pass -1 when the descriptor is already closed. The cleared tempName_ makes a second call remove
// nothing.
void OutputFolder::Discard(int fd) {
    if (fd >= 0) close(fd);
    ForgetTemp();
    if (!tempName_.empty()) unlinkat(dirFd_, tempName_.c_str(), 0);
    tempName_.clear();
}

bool OutputFolder::WriteText(const std::string& name, const std::string& text, std::string& error) {
    const int fd = CreateTemp(error);
    if (fd < 0) return false;
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // Zero bytes written with text left counts as an I/O error; otherwise the loop might never
        // end.
        if (n <= 0) {
            error = SystemError(n < 0 ? errno : EIO);
            Discard(fd);
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return Commit(fd, name, error);
}

// The context owns the buffer and the Writer, but not fd, which stays open for Commit or Discard.
AVIOContext* OpenFileWriter(int fd) {
    auto* buffer = static_cast<unsigned char*>(av_malloc(kWriteBuffer));
    auto* writer = new (std::nothrow) Writer{fd};
    if (!buffer || !writer) {
        av_free(buffer);
        delete writer;
        return nullptr;
    }
    AVIOContext* io =
        avio_alloc_context(buffer, kWriteBuffer, 1, writer, nullptr, WritePacket, SeekFile);
    if (!io) {
        av_free(buffer);
        delete writer;
        return nullptr;
    }
    io->seekable = AVIO_SEEKABLE_NORMAL;
    return io;
}

bool CloseFileWriter(AVIOContext** io, std::string& error) {
    if (!*io) return true;
    // The flush can still fail, so the errors are read after it. The Writer's errno is preferred;
    // an error known only to the context becomes EIO. The buffer is freed through the context
    // because libavformat may have replaced the one given to it.
    avio_flush(*io);
    auto* writer = static_cast<Writer*>((*io)->opaque);
    const int failed = writer->error ? writer->error : ((*io)->error < 0 ? EIO : 0);
    av_freep(&(*io)->buffer);
    avio_context_free(io);
    delete writer;
    if (failed) {
        error = SystemError(failed);
        return false;
    }
    return true;
}

}  // namespace cli
