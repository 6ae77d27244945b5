/*
 * Forks and execs the tool with its standard streams redirected to files, then polls for its end
 * and reads those files back. The constructor returns in the parent as soon as the fork is made,
 * so a test can signal the running tool before it calls Wait. Wait reaps the process, so it is
 * called once per child.
 */
#include "child.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

namespace clitest {

Child::Child(const std::vector<std::string>& args, ChildOptions options)
    : options_(std::move(options)) {
    // Everything the child needs, made before the fork: after it only
    // system calls run there.
    std::vector<std::string> all = {RYLSCENE_EXE};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // These pointers refer into the strings of all, which must not change from here on.
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string in = options_.inFile.empty() ? "/dev/null" : options_.inFile.string();
    const std::string out = options_.outFile.string();
    const std::string err = options_.errFile.string();
    const std::string cwd = options_.cwd.string();
    pid_ = fork();
    if (pid_ != 0) return;
    const int i = open(in.c_str(), O_RDONLY);
    const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int e = options_.errFd >= 0 ? options_.errFd
                                      : open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (i < 0 || o < 0 || e < 0 || chdir(cwd.c_str()) != 0) _exit(126);
    if (options_.inChild) options_.inChild();
    // dup2 clears close-on-exec on the copy, so an errFd opened with O_CLOEXEC still reaches the
    // tool as descriptor 2.
    dup2(i, 0);
    dup2(o, 1);
    dup2(e, 2);
    execv(argv[0], argv.data());
    _exit(127);
}

void Child::Signal(int sig) const { kill(pid_, sig); }

Ran Child::Wait(std::chrono::seconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    // With WNOHANG, waitpid returns 0 while the child runs.
    while (waitpid(pid_, &status, WNOHANG) != pid_) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
            ADD_FAILURE() << options_.what << " did not end in time";
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    Ran r;
    // A child ended by SIGTERM (15) gives 143.
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.out = ReadWhole(options_.outFile);
    r.err = ReadWhole(options_.errFile);
    if (options_.removeFiles) {
        std::error_code ec;
        std::filesystem::remove(options_.outFile, ec);
        std::filesystem::remove(options_.errFile, ec);
    }
    return r;
}

}  // namespace clitest
