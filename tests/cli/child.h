// The tool run as a child process of a test: arguments as an array (no
// shell), stdin from a file, stdout and stderr into files, and a wait that
// gives up (a test failure) after a time-out.
#ifndef RYLSCENE_TESTS_CLI_CHILD_H
#define RYLSCENE_TESTS_CLI_CHILD_H

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "read_back.h"

namespace clitest {

struct Ran {
    int code = -1;  // exit code; 128 + n for a signal n
    std::string out;
    std::string err;
};

struct ChildOptions {
    std::filesystem::path cwd{};      // where it runs
    std::filesystem::path outFile{};  // its stdout
    std::filesystem::path errFile{};  // its stderr, unless errFd is given
    std::filesystem::path inFile{};   // its stdin; empty: /dev/null
    int errFd = -1;                   // its stderr instead of errFile
    // Runs in the child before the tool starts (limits, environment).
    std::function<void()> inChild{};
    // The two files are removed once Wait has read them.
    bool removeFiles = false;
    std::string what = "rylscene";  // for the time-out's message
};

class Child {
public:
    // args without the program: RYLSCENE_EXE is run with them.
    Child(const std::vector<std::string>& args, ChildOptions options);
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    void Signal(int sig) const;
    pid_t pid() const { return pid_; }
    // Waits up to timeout, then kills it (a test failure).
    Ran Wait(std::chrono::seconds timeout);
    // What it has written to stderr so far.
    std::string Err() const { return ReadWhole(options_.errFile); }

private:
    ChildOptions options_;
    pid_t pid_ = -1;
};

}  // namespace clitest

#endif
