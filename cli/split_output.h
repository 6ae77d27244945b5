// Files of the split job in its output folder, written so that no name in
// the folder ever points at a half-written file and no write goes through
// a symbolic link: each file is created under a fresh temporary name,
// exclusively (O_EXCL with O_NOFOLLOW), relative to the folder opened once,
// and renamed over its final name when complete.
#ifndef RYLSCENE_CLI_SPLIT_OUTPUT_H
#define RYLSCENE_CLI_SPLIT_OUTPUT_H

#include <string>

struct AVIOContext;

namespace cli {

class OutputFolder {
public:
    OutputFolder() = default;
    OutputFolder(const OutputFolder&) = delete;
    OutputFolder& operator=(const OutputFolder&) = delete;
    ~OutputFolder();

    // Opens an existing folder. False with error set on failure.
    bool Open(const std::string& path, std::string& error);
    const std::string& Path() const { return path_; }

    // True when name exists in the folder and is a directory (or cannot
    // be replaced by a file for another reason seen without writing).
    bool IsBlocked(const std::string& name) const;

    // A new empty file under a temporary name; -1 with error on failure.
    // While it is open, a second Ctrl-C can remove it (RemoveTempOnSignal).
    int CreateTemp(std::string& error);
    // Gives the temporary file its final name, replacing a file of that
    // name (a symbolic link there is replaced, never followed); closes it.
    bool Commit(int fd, const std::string& name, std::string& error);
    // Closes and removes the temporary file.
    void Discard(int fd);

    // The whole text as the file name, through a temporary file.
    bool WriteText(const std::string& name, const std::string& text, std::string& error);

private:
    int dirFd_ = -1;
    std::string path_;
    std::string tempName_;  // of the open temporary file
};

// Removes the temporary file being written, if any. Async-signal-safe: for
// a handler that ends the process at once.
void RemoveTempOnSignal();

// Holds the stop signals (Ctrl-C, SIGTERM, ...) back on the calling thread
// while it lives. Threads created
// meanwhile (the codecs' own) inherit the mask and never run the handler,
// so it always runs on the job's thread, whose state it knows.
class HoldInterrupts {
public:
    HoldInterrupts();
    ~HoldInterrupts();
    HoldInterrupts(const HoldInterrupts&) = delete;
    HoldInterrupts& operator=(const HoldInterrupts&) = delete;

private:
    unsigned char previous_[128];  // the caller's sigset_t
};

// An AVIOContext that writes to fd (and seeks in it, as muxers that
// rewrite their header need). Null when out of memory.
AVIOContext* OpenFileWriter(int fd);
// Flushes and frees it; false when a write failed (errno-style message in
// error).
bool CloseFileWriter(AVIOContext** io, std::string& error);

}  // namespace cli

#endif
