#include "signals.h"

#include <csignal>
#include <cstring>

#ifdef _WIN32
#include <io.h>
#else
#include <pthread.h>
#include <unistd.h>
#endif

#include "cli.h"

namespace cli {
namespace {

volatile std::sig_atomic_t g_requests = 0;
volatile std::sig_atomic_t g_first = 0;  // the first signal's number
volatile std::sig_atomic_t g_quitInHandler = 1;
void (*volatile g_quitCleanup)() = nullptr;

#ifdef _WIN32
constexpr int kStopSignals[] = {SIGINT, SIGTERM};
#else
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};
#endif

int ExitCodeOf(int sig) {
    switch (sig) {
#ifndef _WIN32
        case SIGHUP:
            return kExitHangUp;
        case SIGPIPE:
            return kExitBrokenPipe;
#endif
        case SIGTERM:
            return kExitTerminated;
        default:
            return kExitInterrupted;
    }
}

void OnStopSignal(int sig) {
    if (g_requests && g_quitInHandler) {
        // Stop waits for the library's worker: the only way out now.
        if (void (*cleanup)() = g_quitCleanup) cleanup();
#ifndef _WIN32
        const char nl = '\n';
        (void)!write(STDERR_FILENO, &nl, 1);
#endif
        _exit(ExitCodeOf(g_first));
    }
    if (!g_first) g_first = sig;
    if (g_requests < 2) g_requests = g_requests + 1;
#ifdef _WIN32
    std::signal(sig, OnStopSignal);
#endif
}

#ifndef _WIN32
extern "C" void OnStopSignalInfo(int sig, siginfo_t* info, void*) {
    // The kernel raises SIGPIPE on the writing thread itself, as if the
    // process had sent it to itself; the write then fails with EPIPE, which
    // is answer enough. The tool never sends itself a signal.
    if (sig == SIGPIPE && info && info->si_code == SI_USER && info->si_pid == getpid()) return;
    OnStopSignal(sig);
}
#else
extern "C" void OnStopSignalPlain(int sig) { OnStopSignal(sig); }
#endif

}  // namespace

void IgnoreBrokenPipes() {
#ifndef _WIN32
    std::signal(SIGPIPE, SIG_IGN);
#endif
}

void InstallStopHandlers() {
    g_requests = 0;
    g_first = 0;
    g_quitInHandler = 1;
    for (int sig : kStopSignals) {
#ifdef _WIN32
        std::signal(sig, OnStopSignalPlain);
#else
        struct sigaction sa;
        std::memset(&sa, 0, sizeof sa);
        sa.sa_sigaction = OnStopSignalInfo;
        sigemptyset(&sa.sa_mask);
        // One handler at a time: the count and the first signal stay whole.
        for (int other : kStopSignals) sigaddset(&sa.sa_mask, other);
        sa.sa_flags = SA_RESTART | SA_SIGINFO;
        sigaction(sig, &sa, nullptr);
#endif
    }
}

void BlockStopSignals(bool block) {
#ifndef _WIN32
    sigset_t set;
    sigemptyset(&set);
    for (int sig : kStopSignals) sigaddset(&set, sig);
    pthread_sigmask(block ? SIG_BLOCK : SIG_UNBLOCK, &set, nullptr);
#else
    (void)block;
#endif
}

void SetQuitInHandler(bool quitAtOnce) { g_quitInHandler = quitAtOnce ? 1 : 0; }

void SetQuitCleanup(void (*cleanup)()) { g_quitCleanup = cleanup; }

int StopRequests() { return g_requests; }

int StopExitCode() { return ExitCodeOf(g_first); }

std::string StopSignalName() {
    switch (g_first) {
#ifndef _WIN32
        case SIGHUP:
            return "SIGHUP";
        case SIGPIPE:
            return "SIGPIPE";
#endif
        case SIGTERM:
            return "SIGTERM";
        default:
            return "Ctrl-C";
    }
}

std::string StoppingNote(const std::string& what) {
    return "rylscene: " + what + " (" + StopSignalName() + " again to quit at once)\n";
}

}  // namespace cli
