// rylscene batch: detect over many videos. Each detection runs as a child
// process of this same executable (no shell, an argument array, the video as
// an absolute path after "--"), so a bad file, or a crash in the decoder,
// ends that child only; the batch records it and goes on.
#include "batch.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "cli.h"
#include "files.h"
#include "outputs.h"
#include "progress.h"
#include "signals.h"
#include "text.h"
#include "thumbnails.h"

extern char** environ;

namespace cli {

const char* const kBatchHelp =
    "Usage: rylscene batch [OPTIONS] [DETECT OPTIONS] (PATH... | --list FILE)\n"
    "Runs 'rylscene detect' over many videos, several at a time, each in a process\n"
    "of its own, and writes one output folder per video and a summary, batch.jsonl.\n"
    "A folder is searched recursively for video files by extension (hidden entries\n"
    "are skipped, linked folders followed once); a file named on the command line\n"
    "or in the list is taken whatever its name.\n"
    "\n"
    "  -o, --output DIR          where the results go (default ./rylscene-batch);\n"
    "                            a video's folder mirrors where it lies below the\n"
    "                            folder common to all videos: DIR/sub/NAME.EXT-scenes\n"
    "  -j, --jobs N              detections at a time (default: half the cores,\n"
    "                            at least 1; each decode uses several cores)\n"
    "  --list FILE               paths to take, one per line ('-': standard input)\n"
    "  --resume                  skip videos whose results are complete: the last\n"
    "                            summary line for the video says finished, with the\n"
    "                            same detect options, file size and modification\n"
    "                            time, and its scenes.json says finished; the others\n"
    "                            run again. The summary is appended to, not replaced\n"
    "  --shard I/N               take only every N-th video of the sorted list,\n"
    "                            starting with the I-th; I counts from 0 (0 to N-1,\n"
    "                            as $SLURM_ARRAY_TASK_ID with --array=0-(N-1));\n"
    "                            the summary is then batch.shard-I-of-N.jsonl\n"
    "  -q, --quiet               no progress bar, nothing on stderr but errors\n"
    "  -h, --help                show this help\n"
    "\n"
    "Every option of 'rylscene detect' but -o, -q, -h and -v is passed on to each\n"
    "detection (--threshold, --min-scene-length, --no-thumbnails, ...).\n"
    "Ctrl-C (or SIGTERM, SIGHUP) stops the running detections, which write what\n"
    "they found marked as stopped, and starts no other; a second one quits them at\n"
    "once.\n"
    "Exit codes: 0 every video finished, 1 usage error, 2 no video found,\n"
    "3 at least one video failed, 130 stopped by Ctrl-C, 143 by SIGTERM, 129 by SIGHUP.\n";

namespace {

namespace fs = std::filesystem;
// Keys in the order they are written.
using Json = nlohmann::ordered_json;

// The main loop waits in poll(); a byte in this pipe wakes it when a child
// ends. A stop signal interrupts poll() by itself (or is seen at the next
// time-out, when it comes just before).
int g_wakeFds[2] = {-1, -1};

extern "C" void OnChildEnded(int) {
    const int saved = errno;
    const char byte = 0;
    (void)!write(g_wakeFds[1], &byte, 1);  // a full pipe is awake already
    errno = saved;
}

// The tool's stop handlers, which never end the batch themselves: it passes
// each signal on to the detections (the second quits them at once) and
// writes their lines.
bool InstallHandlers(std::string& error) {
    if (g_wakeFds[0] < 0 && pipe2(g_wakeFds, O_CLOEXEC | O_NONBLOCK) != 0) {
        error = std::string("cannot make a pipe: ") + std::strerror(errno);
        return false;
    }
    InstallStopHandlers();
    SetQuitInHandler(false);
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = OnChildEnded;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART | SA_NOCLDSTOP;
    sigaction(SIGCHLD, &sa, nullptr);
    return true;
}

void DrainWakes() {
    char buf[64];
    while (read(g_wakeFds[0], buf, sizeof buf) > 0) {
    }
}

// Extensions searched for in folders, lower case.
constexpr const char* kVideoExtensions[] = {
    "3g2", "3gp", "asf", "avi",  "divx", "dv",  "f4v",  "flv", "m2t", "m2ts",
    "m2v", "m4v", "mkv", "mov",  "mp4",  "mpe", "mpeg", "mpg", "mts", "mxf",
    "ogv", "qt",  "rm",  "rmvb", "ts",   "vob", "webm", "wmv", "y4m"};

bool HasVideoExtension(const std::string& name) {
    const size_t dot = name.find_last_of('.');
    if (dot == std::string::npos || dot == 0) return false;
    std::string ext = name.substr(dot + 1);
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return std::any_of(std::begin(kVideoExtensions), std::end(kVideoExtensions),
                       [&](const char* e) { return ext == e; });
}

struct FileId {
    dev_t dev = 0;
    ino_t ino = 0;
    bool operator<(const FileId& o) const { return dev != o.dev ? dev < o.dev : ino < o.ino; }
};

std::optional<FileId> IdOf(const fs::path& p) {
    struct stat st;
    if (stat(p.c_str(), &st) != 0) return std::nullopt;
    return FileId{st.st_dev, st.st_ino};
}

// An absolute path with no "." or ".." in it that names the same file: the
// folder resolved, the name itself kept (a link to a video stays the link).
fs::path AbsolutePath(const fs::path& p) {
    std::error_code ec;
    const fs::path abs = fs::absolute(p, ec);
    if (ec) return p;
    fs::path name = abs.filename();
    fs::path dir = abs.parent_path();
    if (name.empty() || name == "." || name == "..") {
        const fs::path c = fs::canonical(abs, ec);
        return ec ? abs : c;
    }
    const fs::path c = fs::canonical(dir, ec);
    return ec ? abs : c / name;
}

struct Inputs {
    std::vector<fs::path> videos;  // absolute, in the order found
    std::vector<std::string> warnings;
};

// Video files below dir, every folder once (by device and inode) however
// many links lead to it, so that a link loop ends; 'skip' (the output
// folder) is not searched.
void SearchFolder(const fs::path& root, std::set<FileId>& visited,
                  const std::optional<FileId>& skip, Inputs& in) {
    std::vector<fs::path> stack = {root};
    while (!stack.empty()) {
        const fs::path dir = stack.back();
        stack.pop_back();
        const auto id = IdOf(dir);
        if (!id || (skip && !(*id < *skip) && !(*skip < *id)) || !visited.insert(*id).second)
            continue;
        std::error_code ec;
        fs::directory_iterator it(dir, ec);
        if (ec) {
            in.warnings.push_back("cannot read the folder " + Quoted(dir.string()) + ": " +
                                  ec.message());
            continue;
        }
        for (; it != fs::directory_iterator(); it.increment(ec)) {
            const std::string name = it->path().filename().string();
            if (name.empty() || name[0] == '.') continue;
            std::error_code sec;
            const fs::file_status st = fs::status(it->path(), sec);  // follows links
            if (sec) continue;                                       // e.g. a broken link
            if (fs::is_directory(st)) {
                stack.push_back(it->path());
            } else if (fs::is_regular_file(st) && HasVideoExtension(name)) {
                in.videos.push_back(it->path());
            }
        }
        if (ec) {
            in.warnings.push_back("cannot read all of the folder " + Quoted(dir.string()) + ": " +
                                  ec.message());
        }
    }
}

void AddInput(const std::string& given, std::set<FileId>& visited,
              const std::optional<FileId>& skip, Inputs& in) {
    const fs::path p = AbsolutePath(given);
    std::error_code ec;
    if (fs::is_directory(p, ec)) {
        const size_t before = in.videos.size();
        SearchFolder(p, visited, skip, in);
        if (in.videos.size() == before) in.warnings.push_back("no video files in " + Quoted(given));
    } else {
        // Whatever it is: the detection says what is wrong with it.
        in.videos.push_back(p);
    }
}

// Sorted by path, each file once: of the paths that name the same file
// (through a link, a hard link, a linked folder) the shortest is kept, the
// first in order among equals.
void SortAndDeduplicate(std::vector<fs::path>& videos) {
    auto depth = [](const fs::path& p) { return std::distance(p.begin(), p.end()); };
    std::sort(videos.begin(), videos.end(), [&](const fs::path& a, const fs::path& b) {
        const auto da = depth(a), db = depth(b);
        return da != db ? da < db : a.native() < b.native();
    });
    std::set<FileId> ids;
    std::set<std::string> names;
    std::vector<fs::path> kept;
    for (const fs::path& v : videos) {
        if (!names.insert(v.native()).second) continue;
        const auto id = IdOf(v);
        if (id && !ids.insert(*id).second) continue;
        kept.push_back(v);
    }
    std::sort(kept.begin(), kept.end(),
              [](const fs::path& a, const fs::path& b) { return a.native() < b.native(); });
    videos.swap(kept);
}

// Output folders: each video's folder mirrored below root from the deepest
// folder common to all videos, named after the video's file name with
// "-scenes" after it. Two entries of one folder never share a name, so
// neither do two output folders.
std::vector<fs::path> OutputFolders(const std::vector<fs::path>& videos, const fs::path& root) {
    std::vector<fs::path> common;
    bool first = true;
    for (const fs::path& v : videos) {
        const fs::path dir = v.parent_path();
        std::vector<fs::path> parts(dir.begin(), dir.end());
        if (first) {
            common = parts;
            first = false;
            continue;
        }
        size_t n = 0;
        while (n < common.size() && n < parts.size() && common[n] == parts[n]) ++n;
        common.resize(n);
    }
    std::vector<fs::path> out;
    for (const fs::path& v : videos) {
        fs::path o = root;
        size_t i = 0;
        for (const fs::path& part : v.parent_path()) {
            if (i++ >= common.size()) o /= part;
        }
        out.push_back(o / (v.filename().string() + "-scenes"));
    }
    return out;
}

struct Shard {
    int64_t index = 0;
    int64_t count = 1;
};

std::optional<Shard> ParseShard(const std::string& text) {
    const size_t slash = text.find('/');
    if (slash == std::string::npos) return std::nullopt;
    const auto n = ParseInteger(text.substr(slash + 1), 1, 1000000);
    const auto i = ParseInteger(text.substr(0, slash), 0, 1000000);
    if (!n || !i || *i >= *n) return std::nullopt;
    return Shard{*i, *n};
}

// The video's file name without its extension, as detect names its
// outputs after it.
std::string Stem(const fs::path& video) {
    std::string base = video.filename().string();
    const size_t dot = base.find_last_of('.');
    if (dot != std::string::npos && dot > 0) base.resize(dot);
    return base;
}

// Size and modification time: with the path, what makes a video "the same"
// for --resume.
struct Identity {
    int64_t size = -1;
    int64_t mtimeNs = -1;
};

Identity IdentityOf(const fs::path& p) {
    struct stat st;
    if (stat(p.c_str(), &st) != 0) return {};
    return {static_cast<int64_t>(st.st_size),
            static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

std::string UtcNow() {
    const auto now = std::chrono::system_clock::now();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch());
    const std::time_t secs = static_cast<std::time_t>(ms.count() / 1000);
    std::tm tm;
    gmtime_r(&secs, &tm);
    char buf[96];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                  static_cast<int>(ms.count() % 1000));
    return buf;
}

// The lines of a text, without their '\n'.
std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

// Fields of a file another run wrote, of whatever shape: empty or nullopt
// when missing or of another type.
std::string Text(const Json& j, const char* key) {
    const auto it = j.find(key);
    return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}
std::optional<int64_t> Integer(const Json& j, const char* key) {
    const auto it = j.find(key);
    if (it == j.end() || !it->is_number_integer()) return std::nullopt;
    return it->get<int64_t>();
}

bool ReadJsonFile(const fs::path& p, Json& j) {
    std::string bytes, error;
    if (!ReadWholeFile(p.string(), bytes, error)) return false;
    j = Json::parse(bytes, nullptr, false);
    return !j.is_discarded() && j.is_object();
}

// The summary lines of earlier runs in the output folder, the latest for
// each video (by its end time; lines of one file are in order).
std::map<std::string, Json> EarlierRows(const fs::path& root) {
    std::map<std::string, Json> rows;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(root, ec)) {
        const std::string name = e.path().filename().string();
        const bool summary =
            name == "batch.jsonl" || (name.rfind("batch.shard-", 0) == 0 && name.size() > 6 &&
                                      name.compare(name.size() - 6, 6, ".jsonl") == 0);
        std::error_code sec;
        if (!summary || !e.is_regular_file(sec)) continue;
        std::string bytes, error;
        if (!ReadWholeFile(e.path().string(), bytes, error)) continue;
        for (const std::string& line : SplitLines(bytes)) {
            // A line cut short by a killed run does not parse and is skipped.
            Json row = Json::parse(line, nullptr, false);
            if (row.is_discarded() || !row.is_object()) continue;
            const std::string video = Text(row, "video");
            const std::string ended = Text(row, "ended");
            if (video.empty() || ended.empty()) continue;
            auto it = rows.find(video);
            if (it == rows.end() || ended >= Text(it->second, "ended")) rows[video] = row;
        }
    }
    return rows;
}

struct Video {
    fs::path path;    // absolute
    fs::path output;  // absolute
    fs::path json;    // its scenes.json, under the name prefix when one is asked for
    Identity identity;
};

bool IsComplete(const Video& v, const std::vector<std::string>& options,
                const std::map<std::string, Json>& rows) {
    const auto it = rows.find(v.path.string());
    if (it == rows.end()) return false;
    const Json& row = it->second;
    const auto rowOptions = row.find("options");
    if (Text(row, "outcome") != "finished" || Text(row, "output") != v.output.string() ||
        rowOptions == row.end() || *rowOptions != Json(options) || v.identity.size < 0 ||
        Integer(row, "size") != v.identity.size || Integer(row, "mtimeNs") != v.identity.mtimeNs)
        return false;
    Json scenes;
    if (!ReadJsonFile(v.json, scenes)) return false;
    return Text(scenes, "outcome") == "finished" && Text(scenes, "video") == v.path.string();
}

// batch.jsonl: one line per video as it ends, each written whole with one
// call, so that a reader (or a resumed run) sees whole lines only. The file
// is created exclusively and never through a link: a fresh run removes the
// old file (a link as a link) first; --resume appends to it.
class SummaryFile {
public:
    ~SummaryFile() {
        if (fd_ >= 0) close(fd_);
    }
    bool Open(const fs::path& target, bool append, std::string& error) {
        path_ = target;
        if (!append && unlink(target.c_str()) != 0 && errno != ENOENT) {
            error = std::strerror(errno);
            return false;
        }
        const int flags = O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW;
        fd_ = append ? open(target.c_str(), flags) : -1;
        if (fd_ < 0 && (!append || errno == ENOENT))
            fd_ = open(target.c_str(), flags | O_CREAT | O_EXCL, 0644);
        if (fd_ < 0) {
            error = errno == ELOOP ? "it is a link" : std::strerror(errno);
            return false;
        }
        struct stat st;
        if (fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
            error = "it is not a regular file";
            return false;
        }
        // A line a killed run left unfinished is ended, so the next starts
        // on a line of its own.
        if (st.st_size > 0) {
            const int rd = open(target.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
            char last = '\n';
            if (rd >= 0) {
                if (pread(rd, &last, 1, st.st_size - 1) != 1) last = '\n';
                close(rd);
            }
            if (last != '\n') return Write("\n", error);
        }
        return true;
    }
    bool Write(const std::string& text, std::string& error) {
        size_t done = 0;
        while (done < text.size()) {
            const ssize_t n = write(fd_, text.data() + done, text.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                error = std::strerror(n < 0 ? errno : EIO);
                return false;
            }
            done += static_cast<size_t>(n);
        }
        return true;
    }
    const fs::path& path() const { return path_; }

private:
    int fd_ = -1;
    fs::path path_;
};

// One running detection.
struct Job {
    size_t video = 0;
    pid_t pid = -1;
    int errFd = -1;  // the child's stderr
    std::string err;
    bool errClosed = false;
    std::chrono::steady_clock::time_point begun;
    fs::file_time_type begunFile;
};

constexpr size_t kMaxErrBytes = 64 * 1024;

// Reads what the child wrote to stderr; false once it is closed.
void ReadChildErr(Job& job) {
    char buf[4096];
    while (!job.errClosed) {
        const ssize_t n = read(job.errFd, buf, sizeof buf);
        if (n > 0) {
            if (job.err.size() < kMaxErrBytes)
                job.err.append(buf,
                               std::min(static_cast<size_t>(n), kMaxErrBytes - job.err.size()));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) return;
        job.errClosed = true;
    }
}

// The child's error messages without the tool's prefix, in one line; the
// decoder's own log lines only when the tool said nothing.
std::string ErrorText(const std::string& err, bool toolOnly = true) {
    std::string text;
    for (std::string line : SplitLines(err)) {
        if (line.rfind("Try 'rylscene", 0) == 0) continue;
        if (line.rfind("rylscene: ", 0) == 0) {
            line.erase(0, 10);
        } else if (toolOnly) {
            continue;
        }
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
        if (line.empty() || line.rfind("warning: ", 0) == 0) continue;
        if (!text.empty()) text += "; ";
        text += line;
    }
    return text.empty() && toolOnly ? ErrorText(err, false) : text;
}

std::string SignalName(int sig) {
    const char* abbrev = sigabbrev_np(sig);
    return abbrev ? std::string("SIG") + abbrev : "signal " + std::to_string(sig);
}

// Spawns "rylscene detect -q OPTIONS -o OUTPUT -- VIDEO" from this very
// executable, in a process group of its own (so that a Ctrl-C on the
// terminal reaches the batch only, which passes it on once), with the
// signals the batch handles back at their defaults, stdin and stdout on
// /dev/null and stderr into a pipe.
bool Spawn(Job& job, const Video& v, const std::vector<std::string>& options, std::string& error) {
    std::vector<std::string> args = {"rylscene", "detect", "-q"};
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), {"-o", v.output.string(), "--", v.path.string()});
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        error = std::string("cannot make a pipe: ") + std::strerror(errno);
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGCHLD}) sigaddset(&defaults, sig);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(
        &attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    job.begun = std::chrono::steady_clock::now();
    job.begunFile = fs::file_time_type::clock::now();
    const int rc = posix_spawn(&job.pid, "/proc/self/exe", &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        error = std::string("cannot start the detection: ") + std::strerror(rc);
        return false;
    }
    job.errFd = fds[0];
    fcntl(job.errFd, F_SETFL, fcntl(job.errFd, F_GETFL) | O_NONBLOCK);
    return true;
}

struct Row {
    std::string outcome;  // finished, stopped, failed
    std::optional<int64_t> sceneCount;
    double seconds = 0;
    std::optional<int> exitCode;
    std::optional<int> signal;
    std::string error;
};

// What a detection that has ended did, from its exit status and its
// scenes.json. A scenes.json older than the run is an earlier run's.
Row Outcome(const Job& job, int status, const Video& v) {
    Row r;
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - job.begun).count();
    Json scenes;
    std::error_code ec;
    const fs::path& json = v.json;
    const auto written = fs::last_write_time(json, ec);
    const bool fresh = !ec && written >= job.begunFile - std::chrono::seconds(1) &&
                       ReadJsonFile(json, scenes) && Text(scenes, "video") == v.path.string();
    if (fresh) r.sceneCount = Integer(scenes, "sceneCount");
    if (WIFEXITED(status)) {
        r.exitCode = WEXITSTATUS(status);
        if (*r.exitCode == kExitOk) {
            r.outcome = fresh && Text(scenes, "outcome") == "finished" ? "finished" : "failed";
            if (r.outcome == "failed") r.error = "the detection wrote no scenes.json";
        } else if (*r.exitCode == kExitInterrupted || *r.exitCode == kExitTerminated ||
                   *r.exitCode == kExitHangUp || *r.exitCode == kExitBrokenPipe) {
            r.outcome = "stopped";
        } else {
            r.outcome = "failed";
        }
    } else if (WIFSIGNALED(status)) {
        r.signal = WTERMSIG(status);
        // Stopped before its handlers were in place.
        const bool stop = *r.signal == SIGINT || *r.signal == SIGTERM || *r.signal == SIGHUP;
        r.outcome = stop ? "stopped" : "failed";
        if (r.outcome == "failed")
            r.error = "the detection crashed (" + SignalName(*r.signal) + ")";
    } else {
        r.outcome = "failed";
    }
    const std::string text = ErrorText(job.err);
    if (!text.empty() && r.outcome != "finished")
        r.error = r.error.empty() ? text : r.error + "; " + text;
    return r;
}

std::string RowLine(const Video& v, const std::vector<std::string>& options, const Row& r) {
    Json j = Json::object();
    j["video"] = v.path.string();
    j["output"] = v.output.string();
    j["outcome"] = r.outcome;
    j["sceneCount"] = r.sceneCount ? Json(*r.sceneCount) : Json(nullptr);
    j["seconds"] = std::round(r.seconds * 1000) / 1000;
    j["exitCode"] = r.exitCode ? Json(*r.exitCode) : Json(nullptr);
    j["signal"] = r.signal ? Json(SignalName(*r.signal)) : Json(nullptr);
    j["error"] = r.error.empty() ? Json(nullptr) : Json(r.error);
    j["options"] = options;
    j["size"] = v.identity.size >= 0 ? Json(v.identity.size) : Json(nullptr);
    j["mtimeNs"] = v.identity.mtimeNs >= 0 ? Json(v.identity.mtimeNs) : Json(nullptr);
    j["ended"] = UtcNow();
    // File names need not be UTF-8; the line stays valid JSON.
    return j.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

// The bar over files, on stderr when it is a terminal.
class FilesBar {
public:
    FilesBar(bool enabled, size_t total)
        : line_(enabled), total_(total), begun_(std::chrono::steady_clock::now()) {}
    void Update(size_t done, size_t failed, size_t running) {
        if (!line_.enabled()) return;
        const auto now = std::chrono::steady_clock::now();
        if (line_.shown() && done == done_ && now - drawn_ < std::chrono::milliseconds(500)) return;
        done_ = done;
        drawn_ = now;
        const auto d = static_cast<int64_t>(done), t = static_cast<int64_t>(total_);
        const double seconds = std::chrono::duration<double>(now - begun_).count();
        char counts[128];
        std::snprintf(counts, sizeof counts, " %zu/%zu videos  %zu running  %zu failed  ETA ", done,
                      total_, running, failed);
        line_.Show(PercentBar(d, t) + counts + TimeLeft(d, t, done ? seconds / done : 0));
    }
    void Clear() { line_.Clear(); }

private:
    StatusLine line_;
    size_t total_;
    std::chrono::steady_clock::time_point begun_;
    std::chrono::steady_clock::time_point drawn_;
    size_t done_ = 0;
};

// Half the cores: one detection keeps about three cores busy while it
// decodes, but not while it starts, opens and writes; on 15 cores the
// throughput rises up to about 8 at a time and stays flat beyond (see
// bench/batch/RESULTS.md), while each more decode costs memory.
int DefaultJobs() { return std::max(1, AvailableCores() / 2); }

bool ReadList(const std::string& name, std::vector<std::string>& out, std::string& error) {
    std::string bytes;
    if (name == "-") {
        bytes.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    } else if (!ReadWholeFile(name, bytes, error)) {
        return false;
    }
    for (std::string line : SplitLines(bytes)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) out.push_back(line);
    }
    return true;
}

}  // namespace

int RunBatch(const std::vector<std::string>& args) {
    // The batch's own options win over detect's of the same name; detect's
    // output, quiet and help are the batch's. Refused: the options that name
    // a single file for a run (every video would write the same file), and
    // --verbose, since a detection's messages go into its summary line.
    std::vector<OptionDef> defs;
    const std::vector<OptionDef> own = {
        {"output", 'o', true}, {"jobs", 'j', true},   {"list", 0, true},   {"resume", 0, false},
        {"shard", 0, true},    {"quiet", 'q', false}, {"help", 'h', false}};
    const std::map<std::string, std::string> refused = {
        {"stats", "names one file for the run"},
        {"plot", "names one file for the run"},
        {"verbose", "each detection's messages go to its line in the summary"}};
    std::set<std::string> passed;
    for (const OptionDef& d : DetectOptionDefs()) {
        const bool clash = std::any_of(own.begin(), own.end(), [&](const OptionDef& o) {
            return std::strcmp(o.longName, d.longName) == 0 ||
                   (d.shortName && o.shortName == d.shortName);
        });
        if (clash) continue;
        defs.push_back(d);
        passed.insert(d.longName);
    }
    defs.insert(defs.end(), own.begin(), own.end());

    ParsedArgs parsed;
    std::string error;
    if (!ParseArgs(args, defs, parsed, error)) return UsageError("batch", error);
    auto& opt = parsed.options;
    if (opt.count("help")) {
        std::fputs(kBatchHelp, stdout);
        return kExitOk;
    }
    // detect's options in a fixed order (by name), as detect reads them.
    std::vector<std::string> options;
    for (const auto& [name, value] : opt) {
        if (!passed.count(name)) continue;
        if (const auto r = refused.find(name); r != refused.end())
            return UsageError("batch", "--" + name + " cannot be used in batch: " + r->second);
        const bool takesValue = std::any_of(defs.begin(), defs.end(), [&](const OptionDef& d) {
            return name == d.longName && d.takesValue;
        });
        options.push_back("--" + name + (takesValue ? "=" + value : ""));
    }
    {
        std::vector<std::string> check = options;
        check.insert(check.end(), {"--", "video"});
        if (CheckDetectOptions(check) != kExitOk) return kExitUsage;
    }
    // The summary and --resume read each video's scenes.json: it is always
    // among the formats.
    OutputOptions outputOptions;
    if (!ParseOutputOptions(opt, outputOptions, error)) return UsageError("batch", error);
    if (!WritesFormat(outputOptions, OutputFormat::Json)) {
        for (std::string& o : options) {
            if (o.rfind("--formats=", 0) == 0) o += ",json";
        }
        outputOptions.formats.push_back(OutputFormat::Json);
    }
    int jobs = DefaultJobs();
    if (opt.count("jobs")) {
        const auto n = ParseInteger(opt["jobs"], 1, 1024);
        if (!n)
            return UsageError("batch", "invalid --jobs " + Quoted(opt["jobs"]) + " (1 to 1024)");
        jobs = static_cast<int>(*n);
    }
    Shard shard;
    const bool sharded = opt.count("shard") != 0;
    if (sharded) {
        const auto s = ParseShard(opt["shard"]);
        if (!s) {
            return UsageError("batch", "invalid --shard " + Quoted(opt["shard"]) +
                                           " (I/N with I from 0 to N-1, e.g. 0/4)");
        }
        shard = *s;
    }
    const bool quiet = opt.count("quiet") != 0;
    const bool resume = opt.count("resume") != 0;
    const std::string outName = opt.count("output") ? opt["output"] : "rylscene-batch";
    if (outName.empty()) return UsageError("batch", "the output folder name is empty");
    std::vector<std::string> given = parsed.positionals;
    if (opt.count("list") && !ReadList(opt["list"], given, error)) {
        Error("cannot read the list " + Quoted(opt["list"]) + ": " + error);
        return kExitInput;
    }
    if (given.empty()) return UsageError("batch", "no videos given (paths or --list FILE)");

    const fs::path root = AbsolutePath(outName);
    Inputs inputs;
    std::set<FileId> visited;
    const std::optional<FileId> rootId = IdOf(root);
    for (const std::string& g : given) AddInput(g, visited, rootId, inputs);
    for (const std::string& w : inputs.warnings) Warning(w);
    SortAndDeduplicate(inputs.videos);
    if (inputs.videos.empty()) {
        Error("no video found");
        return kExitInput;
    }
    const std::vector<fs::path> outputs = OutputFolders(inputs.videos, root);
    std::vector<Video> videos;
    for (size_t i = 0; i < inputs.videos.size(); ++i) {
        if (static_cast<int64_t>(i % static_cast<size_t>(shard.count)) != shard.index) continue;
        const OutputNames names(outputOptions, Stem(inputs.videos[i]));
        videos.push_back({inputs.videos[i], outputs[i], outputs[i] / names.File(OutputFormat::Json),
                          IdentityOf(inputs.videos[i])});
    }

    std::error_code ec;
    fs::create_directories(root, ec);
    if (ec || !fs::is_directory(root, ec)) {
        Error("cannot create the output folder " + Quoted(outName) + ": " +
              (ec ? ec.message() : std::string("a file of that name exists")));
        return kExitFailed;
    }
    const std::string summaryName = sharded ? "batch.shard-" + std::to_string(shard.index) +
                                                  "-of-" + std::to_string(shard.count) + ".jsonl"
                                            : "batch.jsonl";
    const std::map<std::string, Json> earlier =
        resume ? EarlierRows(root) : std::map<std::string, Json>();
    SummaryFile summary;
    if (!summary.Open(root / summaryName, resume, error)) {
        Error("cannot write " + Quoted((root / summaryName).string()) + ": " + error);
        return kExitFailed;
    }

    std::vector<size_t> pending;
    size_t skipped = 0;
    for (size_t i = 0; i < videos.size(); ++i) {
        if (resume && IsComplete(videos[i], options, earlier)) {
            ++skipped;
        } else {
            pending.push_back(i);
        }
    }
    std::reverse(pending.begin(), pending.end());  // taken from the back, in order

    if (!InstallHandlers(error)) {
        Error(error);
        return kExitFailed;
    }
    const bool showBar = !quiet && isatty(STDERR_FILENO);
    FilesBar bar(showBar, videos.size());
    std::vector<Job> running;
    size_t finished = 0, stopped = 0, failed = 0;
    int forwarded = 0;
    bool summaryFailed = false;

    auto record = [&](const Video& v, const Row& r) {
        if (r.outcome == "finished")
            ++finished;
        else if (r.outcome == "stopped")
            ++stopped;
        else
            ++failed;
        std::string werr;
        if (!summaryFailed && !summary.Write(RowLine(v, options, r), werr)) {
            bar.Clear();
            Error("cannot write " + Quoted(summary.path().string()) + ": " + werr);
            summaryFailed = true;
        }
        if (r.outcome == "failed") {
            bar.Clear();
            // The detection's own messages name the file as a rule.
            const std::string why = r.error.empty() ? std::string("no reason given") : r.error;
            Error("failed: " + (why.find(v.path.string()) == std::string::npos
                                    ? Quoted(v.path.string()) + ": " + why
                                    : why));
        }
    };

    while (true) {
        if (StopRequests() > forwarded) {
            if (forwarded == 0 && !quiet) {
                bar.Clear();
                std::fputs(StoppingNote("stopping").c_str(), stderr);
            }
            for (const Job& j : running) kill(j.pid, SIGINT);
            ++forwarded;
        }
        while (!StopRequests() && !summaryFailed && !pending.empty() &&
               running.size() < static_cast<size_t>(jobs)) {
            const size_t index = pending.back();
            pending.pop_back();
            Job job;
            job.video = index;
            if (!Spawn(job, videos[index], options, error)) {
                Row r;
                r.outcome = "failed";
                r.error = error;
                record(videos[index], r);
                continue;
            }
            running.push_back(std::move(job));
        }
        if (running.empty()) break;
        bar.Update(finished + stopped + failed + skipped, failed, running.size());

        std::vector<pollfd> fds = {{g_wakeFds[0], POLLIN, 0}};
        for (const Job& j : running) {
            if (!j.errClosed) fds.push_back({j.errFd, POLLIN, 0});
        }
        poll(fds.data(), fds.size(), 100);
        DrainWakes();
        for (size_t i = 0; i < running.size();) {
            Job& j = running[i];
            ReadChildErr(j);
            int status = 0;
            const pid_t w = waitpid(j.pid, &status, WNOHANG);
            if (w != j.pid) {
                ++i;
                continue;
            }
            // Whatever it wrote before it ended.
            fcntl(j.errFd, F_SETFL, fcntl(j.errFd, F_GETFL) & ~O_NONBLOCK);
            ReadChildErr(j);
            close(j.errFd);
            record(videos[j.video], Outcome(j, status, videos[j.video]));
            running.erase(running.begin() + static_cast<std::ptrdiff_t>(i));
        }
    }
    bar.Clear();

    const size_t notStarted = pending.size();
    std::string counts = std::to_string(finished) + " finished";
    if (skipped) counts += ", " + std::to_string(skipped) + " skipped (already complete)";
    if (failed) counts += ", " + std::to_string(failed) + " failed";
    if (stopped) counts += ", " + std::to_string(stopped) + " stopped";
    if (notStarted) counts += ", " + std::to_string(notStarted) + " not started";
    std::string head = std::to_string(videos.size()) + (videos.size() == 1 ? " video" : " videos");
    if (sharded) {
        head += " (shard " + std::to_string(shard.index) + "/" + std::to_string(shard.count) +
                " of " + std::to_string(inputs.videos.size()) + ")";
    }
    const bool interrupted = StopRequests() > 0;
    const std::string how = interrupted ? "stopped by " + StopSignalName() + ": " : "";
    std::printf("%s%s: %s; results in %s, summary in %s\n", how.c_str(), head.c_str(),
                counts.c_str(), root.c_str(), summaryName.c_str());
    std::fflush(stdout);
    if (interrupted) return StopExitCode();
    return failed || summaryFailed ? kExitFailed : kExitOk;
}

}  // namespace cli
