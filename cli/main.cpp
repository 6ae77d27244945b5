// rylscene: scene detection and thumbnails from the command line, built on
// the library's public interface exactly as a host would use it.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "batch.h"
#include "cli.h"
#include "rylscene/ffmpeg_source.h"
#include "signals.h"
#include "split_command.h"
#include "suggest.h"

#ifndef RYLSCENE_VERSION
#error "RYLSCENE_VERSION must be defined by the build"
#endif

namespace cli {

const char* const kVersion = RYLSCENE_VERSION;

// The message is passed as an argument, not as the format, so a '%' in a file name is printed as
// it stands.
void Error(const std::string& message) { std::fprintf(stderr, "rylscene: %s\n", message.c_str()); }
void Warning(const std::string& message) {
    std::fprintf(stderr, "rylscene: warning: %s\n", message.c_str());
}

// Returns the exit code so that a caller can report and leave in one statement. An empty command
// points to the general help, "split" to 'rylscene split --help'.
int UsageError(const std::string& command, const std::string& message) {
    Error(message);
    std::fprintf(stderr, "Try 'rylscene %s%s--help' for more information.\n", command.c_str(),
                 command.empty() ? "" : " ");
    return kExitUsage;
}

std::string Quoted(const std::string& name) { return "'" + name + "'"; }

// Puts words before the code and keeps the code in hexadecimal even when the words are known, as
// in "invalid argument (0x80070057)".
std::string DescribeResult(HRESULT hr) {
    // "0x", eight digits and the terminator take 11 bytes.
    char code[16];
    std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(hr));
    const char* words = nullptr;
    switch (hr) {
        case E_FAIL:
            words = "the operation failed";
            break;
        case E_OUTOFMEMORY:
            words = "out of memory";
            break;
        case E_POINTER:
            words = "invalid pointer";
            break;
        case E_NOINTERFACE:
            words = "interface not supported";
            break;
        case E_INVALIDARG:
            words = "invalid argument";
            break;
        default:
            break;
    }
    std::string text;
    if (words) {
        text = words;
    } else {
        char buf[256];
        // Codes outside the switch get their words from the library; an empty text becomes
        // "unknown error".
        RylFFmpegSourceErrorText(hr, buf, sizeof buf);
        text = buf[0] ? buf : "unknown error";
    }
    return text + " (" + code + ")";
}

namespace {

// " (did you mean '--name'?)" for an option typed a little wrong, with one
// dash too few, or cut short; empty when no option is near enough.
std::string OptionHint(const std::string& typed, const std::vector<OptionDef>& defs) {
    // Expects at least two characters, which ParseArgs ensures by treating shorter arguments as
    // positionals. The dashes go first, then anything from '=' on, so "--fomat=png" is compared as
    // "fomat".
    std::string name = typed.substr(typed[1] == '-' ? 2 : 1);
    name = name.substr(0, name.find('='));
    // Tools that read their input through -i teach that habit.
    if (name == "i" || name == "input") return " (name the video without an option)";
    // A single letter after one dash is too little to compare with long names, while "-detector"
    // goes on and can be matched as a long name with a dash missing.
    if (typed[1] != '-' && name.size() < 2) return {};
    std::vector<std::string> names;
    for (const OptionDef& d : defs) names.emplace_back(d.longName);
    const std::string found = Suggest(name, names);
    return found.empty() ? std::string() : " (did you mean " + Quoted("--" + found) + "?)";
}

}  // namespace

// Sorts the arguments into positionals and options, storing options under their long name
// whichever form was typed. It stops at the first mistake, and out then still holds what was read
// before it.
bool ParseArgs(const std::vector<std::string>& args, const std::vector<OptionDef>& defs,
               ParsedArgs& out, std::string& error) {
    bool optionsEnded = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // An empty argument and a lone "-" count as positionals, as does everything after "--".
        if (optionsEnded || a.size() < 2 || a[0] != '-') {
            out.positionals.push_back(a);
            continue;
        }
        if (a == "--") {
            optionsEnded = true;
            continue;
        }
        // Points into defs, which outlives the loop; null after the searches below means no match.
        const OptionDef* def = nullptr;
        std::string value;
        bool hasInlineValue = false;
        // The spelling used in messages. For "--name=value" it is cut to "--name", so the value is
        // not repeated.
        std::string shown = a;
        if (a[1] == '-') {
            std::string name = a.substr(2);
            const size_t eq = name.find('=');
            if (eq != std::string::npos) {
                value = name.substr(eq + 1);
                name.resize(eq);
                // Kept apart from value because "--name=" gives a value that is present but empty,
                // and must not take the next argument.
                hasInlineValue = true;
                shown = "--" + name;
            }
            for (const OptionDef& d : defs) {
                if (name == d.longName) def = &d;
            }
        } else if (a.size() == 2) {
            for (const OptionDef& d : defs) {
                // A shortName of zero marks an option without a short form. Only two-character
                // arguments get here, so bundled letters or a value attached to the letter end as
                // an unknown option.
                if (d.shortName && a[1] == d.shortName) def = &d;
            }
        }
        if (!def) {
            error = "unknown option " + Quoted(shown) + OptionHint(a, defs);
            return false;
        }
        if (def->takesValue) {
            if (!hasInlineValue) {
                if (i + 1 >= args.size()) {
                    error = "option " + Quoted(shown) + " needs a value";
                    return false;
                }
                // The next argument is taken whatever it looks like, even with a leading dash or
                // as "--", and the increment keeps the loop from reading it again.
                value = args[++i];
            }
        } else if (hasInlineValue) {
            error = "option " + Quoted(shown) + " takes no value";
            return false;
        }
        // Two values would leave it unclear which one counts, whereas repeating a flag changes
        // nothing. The long name is shown because the two uses may have been spelt differently.
        if (out.options.count(def->longName) && def->takesValue) {
            error = "option '--" + std::string(def->longName) + "' is given twice";
            return false;
        }
        // A flag is stored with an empty string, so its presence in the map is what tells that it
        // was given.
        out.options[def->longName] = value;
    }
    return true;
}

}  // namespace cli

namespace {

const char* const kToolHelp =
    "Usage: rylscene COMMAND [OPTIONS] VIDEO\n"
    "Finds the scenes of a video and makes thumbnails.\n"
    "\n"
    "Commands:\n"
    "  detect VIDEO                 find the scenes (cuts, dissolves, fades; --detector)\n"
    "                               and write a table, scenes.json, scenes.csv,\n"
    "                               scenes.edl, thumbnails and a contact sheet\n"
    "                               (with --split also one clip per scene)\n"
    "  thumb VIDEO (--at TIME | --auto) -o FILE\n"
    "                               save one frame as a picture (.png, .jpg or .bmp)\n"
    "  split VIDEO --scenes FILE    one file per scene, by stream copy or re-encoding\n"
    "  batch (PATH... | --list FILE)\n"
    "                               detect over many videos, several at a time\n"
    "\n"
    "Options:\n"
    "  -h, --help                   show this help; 'rylscene COMMAND --help' for a command\n"
    "  -V, --version                show the version\n"
    "\n"
    "Times are frames (120f or a bare 120), seconds (2.5, 2.5s), milliseconds (1500ms)\n"
    "or timecodes (hh:mm:ss[.mmm]).\n"
    "Exit codes: 0 done, 1 usage error, 2 the video cannot be opened or has no video,\n"
    "3 detection failed, 130 stopped by Ctrl-C (SIGINT), 143 by SIGTERM, 129 by SIGHUP,\n"
    "141 by SIGPIPE.\n"
    "The manual page has it all: man rylscene.\n";

// The commands, for "did you mean".
const std::vector<std::string> kCommands = {"detect", "thumb", "split", "batch", "help"};

// Returns a phrase to append to a message, with its own leading space, or nothing when no command
// is close.
std::string CommandHint(const std::string& typed) {
    const std::string found = cli::Suggest(typed, kCommands);
    return found.empty() ? std::string() : " (did you mean " + cli::Quoted(found) + "?)";
}

}  // namespace

int main(int argc, char** argv) {
    cli::IgnoreBrokenPipes();
    std::vector<std::string> args(argv + 1, argv + argc);
    // Without arguments the help goes to stderr with the usage exit code; when asked for, it goes
    // to stdout with success.
    if (args.empty()) {
        std::fputs(kToolHelp, stderr);
        return cli::kExitUsage;
    }
    const std::string& command = args[0];
    // The arguments after the command name, which is all that a command gets to see.
    const std::vector<std::string> rest(args.begin() + 1, args.end());
    if (command == "-h" || command == "--help" || command == "help") {
        // Only the word "help" takes a topic, and only its first one; "--help split" shows the
        // general help.
        if (command == "help" && !rest.empty()) {
            // The comma operator prints the text, drops the result of fputs and returns the exit
            // code.
            if (rest[0] == "detect") return std::fputs(cli::kDetectHelp, stdout), cli::kExitOk;
            if (rest[0] == "thumb") return std::fputs(cli::kThumbHelp, stdout), cli::kExitOk;
            if (rest[0] == "split") return std::fputs(cli::kSplitHelp, stdout), cli::kExitOk;
            if (rest[0] == "batch") return std::fputs(cli::kBatchHelp, stdout), cli::kExitOk;
            return cli::UsageError(
                "", "unknown command " + cli::Quoted(rest[0]) + CommandHint(rest[0]));
        }
        std::fputs(kToolHelp, stdout);
        return cli::kExitOk;
    }
    if (command == "-V" || command == "--version") {
        std::printf("rylscene %s\n", cli::kVersion);
        return cli::kExitOk;
    }
    // What the command returns becomes the exit code of the process.
    if (command == "detect") return cli::RunDetect(rest);
    if (command == "thumb") return cli::RunThumb(rest);
    if (command == "split") return cli::RunSplit(rest);
    if (command == "batch") return cli::RunBatch(rest);
    // Options before a command are limited to help and version, handled above, so another leading
    // dash is an error here.
    if (!command.empty() && command[0] == '-') {
        const size_t dashes = command.find_first_not_of('-');
        // An argument made of dashes alone gives npos, which substr would answer with an
        // exception, so the name is left empty.
        const std::string name = dashes == std::string::npos ? "" : command.substr(dashes);
        // The number of dashes does not matter: "-verson" and "--verson" are both compared as
        // "verson".
        const std::string found = cli::Suggest(name, {"help", "version"});
        // A name shorter than two letters gets no hint, so "-x" is only reported as unknown.
        return cli::UsageError("",
                               "unknown option " + cli::Quoted(command) +
                                   (found.empty() || name.size() < 2
                                        ? std::string()
                                        : " (did you mean " + cli::Quoted("--" + found) + "?)"));
    }
    // An empty first argument ends up here too, since the dash check above skips it.
    return cli::UsageError("", "unknown command " + cli::Quoted(command) + CommandHint(command));
}
