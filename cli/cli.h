// The rylscene tool: commands, exit codes and the message conventions.
#ifndef RYLSCENE_CLI_CLI_H
#define RYLSCENE_CLI_CLI_H

#include <map>
#include <string>
#include <vector>

#include "rylscene/types.h"

namespace cli {

// Exit codes, documented in cli/README.md.
enum ExitCode {
    kExitOk = 0,
    kExitUsage = 1,         // bad command line
    kExitInput = 2,         // the video cannot be opened or has no video
    kExitFailed = 3,        // the detection or writing its results failed
    kExitInterrupted = 130  // stopped by Ctrl-C (SIGINT)
};

extern const char* const kVersion;

// "rylscene: " + message on stderr, with a newline.
void Error(const std::string& message);
void Warning(const std::string& message);
// A usage error: the message, a pointer to --help, and kExitUsage.
int UsageError(const std::string& command, const std::string& message);
// 'name' quoted for messages.
std::string Quoted(const std::string& name);
// Words for a result code of the library or the media source, with the code
// in hex after them, e.g. "unspecified failure (0x80004005)".
std::string DescribeResult(HRESULT hr);

struct OptionDef {
    const char* longName;  // without the dashes
    char shortName;        // 0: none
    bool takesValue;
};

struct ParsedArgs {
    std::map<std::string, std::string> options;  // by long name; "" for flags
    std::vector<std::string> positionals;
};

// Parses --name value, --name=value, -x value and flags; "--" ends the
// options. On error returns false and sets error.
bool ParseArgs(const std::vector<std::string>& args, const std::vector<OptionDef>& defs,
               ParsedArgs& out, std::string& error);

int RunDetect(const std::vector<std::string>& args);
// detect's options, for the commands that pass them on to it.
const std::vector<OptionDef>& DetectOptionDefs();
// Parses detect's arguments as RunDetect would, without running: kExitOk,
// or kExitUsage once the error is printed.
int CheckDetectOptions(const std::vector<std::string>& args);
int RunThumb(const std::vector<std::string>& args);
extern const char* const kDetectHelp;
extern const char* const kThumbHelp;

}  // namespace cli

#endif
