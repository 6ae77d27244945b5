// The signals that stop a detection as Ctrl-C does: SIGINT, SIGTERM (what
// `timeout` and `kill` send), SIGHUP (the terminal went away) and SIGPIPE
// sent by another process. The first asks the main thread to stop the run
// and write what was found; a second quits at once. A SIGPIPE that the
// kernel raises because one of the tool's own writes found a closed pipe
// stops nothing: that write fails with EPIPE and the run goes on, so a
// reader of stderr that goes away (`2>&1 | head -1`) never costs a result.
#ifndef RYLSCENE_CLI_SIGNALS_H
#define RYLSCENE_CLI_SIGNALS_H

#include <string>

namespace cli {

// Exit codes of a run stopped by a signal: 128 + its number, as a shell
// reports a process that the signal ended.
constexpr int kExitHangUp = 129;      // SIGHUP
constexpr int kExitBrokenPipe = 141;  // SIGPIPE
constexpr int kExitTerminated = 143;  // SIGTERM

// Writes to a closed pipe fail with EPIPE instead of ending the process.
// For every command, before anything is written.
void IgnoreBrokenPipes();

// Installs the handlers and forgets earlier requests. While quitAtOnce is
// set (see SetQuitInHandler) a second signal ends the process in the
// handler with the first signal's exit code.
void InstallStopHandlers();
// Holds the signals back on the calling thread, so that threads created
// meanwhile inherit a mask without them and the handler always runs on the
// main thread.
void BlockStopSignals(bool block);
void SetQuitInHandler(bool quitAtOnce);
// Called by the handler just before it ends the process at once, e.g. to
// remove a half-written file; must be async-signal-safe. Null: none.
void SetQuitCleanup(void (*cleanup)());

// 0: no signal; 1: stop; 2 or more: quit at once.
int StopRequests();
// The exit code for the first signal: kExitInterrupted, kExitTerminated, ...
int StopExitCode();
// How messages name the first signal: "Ctrl-C", "SIGTERM", "SIGHUP", "SIGPIPE".
std::string StopSignalName();
// "rylscene: " + what + how to quit at once, as a line for stderr.
std::string StoppingNote(const std::string& what);

}  // namespace cli

#endif
