// rylscene batch through the built binary: a folder of generated clips with
// nested folders, a bad file, a link loop and a duplicate; its summary
// lines; --resume, --shard, --list; Ctrl-C and SIGTERM; a crashed child.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "child.h"
#include "json.h"
#include "read_back.h"

namespace fs = std::filesystem;
using clitest::Json;

namespace {

using clitest::LoadJson;
using clitest::ReadWhole;

using clitest::Ran;

// The tool as a child of the test, stdin from a file (or /dev/null), no
// core dumps (a test kills a detection with SIGSEGV), and a temporary folder
// of its own, dir/tmp, where the library's pictures must not stay behind.
class Batch : public clitest::Child {
public:
    // The capture calls MakeTemp while the options are being built, in the test process, so the
    // folder exists before Child receives them. The lambda then works from a plain string of its
    // own.
    Batch(const std::vector<std::string>& args, const fs::path& dir, const fs::path& in = {})
        : Child(WithCommand(args), {.cwd = dir,
                                    .outFile = dir / "batch-stdout.txt",
                                    .errFile = dir / "batch-stderr.txt",
                                    .inFile = in,
                                    .inChild =
                                        [tmp = MakeTemp(dir)] {
                                            // The last argument makes setenv replace a TMPDIR
                                            // inherited from the test's own environment. Without
                                            // it Leftovers would look in a folder the tool never
                                            // used.
                                            setenv("TMPDIR", tmp.c_str(), 1);
                                            // Both the soft and the hard limit are zero. Limits
                                            // are inherited through fork and exec, so the
                                            // detections started by the batch process get them
                                            // too.
                                            const rlimit none = {0, 0};
                                            setrlimit(RLIMIT_CORE, &none);
                                        },
                                    .what = "rylscene batch"}) {}
    // The detections it runs now.
    std::vector<pid_t> Children() const {
        // Reads the kernel's list of children for the main thread, whose thread id equals the
        // process id: decimal pids separated by spaces. It is a snapshot, so a pid in it may have
        // ended by the time the caller uses it.
        std::vector<pid_t> kids;
        std::istringstream s(ReadWhole("/proc/" + std::to_string(pid()) + "/task/" +
                                       std::to_string(pid()) + "/children"));
        for (pid_t k; s >> k;) kids.push_back(k);
        return kids;
    }
    Ran Wait(std::chrono::seconds timeout = std::chrono::seconds(240)) {
        return Child::Wait(timeout);
    }

private:
    // Puts the subcommand in front, so tests list just the arguments that follow "batch".
    static std::vector<std::string> WithCommand(const std::vector<std::string>& args) {
        std::vector<std::string> all = {"batch"};
        all.insert(all.end(), args.begin(), args.end());
        return all;
    }
    // create_directories accepts a folder that is already there, so several runs in one test share
    // the same tmp and a later look at it covers all of them.
    static std::string MakeTemp(const fs::path& dir) {
        fs::create_directories(dir / "tmp");
        return (dir / "tmp").string();
    }
};

// Polls until the predicate holds or the time is up. The predicate is tested before the clock, so
// it runs at least once even with a zero timeout, and once more after the last sleep before false
// is returned.
template <typename Pred>
bool WaitFor(Pred done, std::chrono::seconds timeout) {
    // A steady clock keeps the timeout right when the system time is changed during the wait.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// The summary lines, each parsed, by video.
std::map<std::string, Json> Rows(const fs::path& file, size_t* count = nullptr) {
    // The map keeps one row per video, and a later line replaces an earlier one, so after a
    // resumed run it shows the newest result. The optional count gives the raw number of lines:
    // three videos with one of them run twice give 3 rows and a count of 4.
    std::map<std::string, Json> rows;
    std::istringstream s(ReadWhole(file));
    size_t n = 0;
    for (std::string line; std::getline(s, line);) {
        Json j;
        std::string error;
        // A line that does not parse fails the test without ending it, and the message shows the
        // line.
        EXPECT_TRUE(clitest::ParseJson(line, j, error)) << line << ": " << error;
        rows[j["video"].text] = j;
        ++n;
    }
    if (count) *count = n;
    return rows;
}

// Compared with a row's key order as a whole, so a missing, added or moved key fails the test. A
// new key in the summary has to be entered here at its exact position.
const std::vector<std::string> kRowKeys = {"video",   "output",   "outcome", "sceneCount",
                                           "seconds", "exitCode", "signal",  "error",
                                           "options", "size",     "mtimeNs", "ended"};

// The static members hold what a whole suite shares, and dir_ belongs to one test. Suites derived
// from this fixture run SetUpTestSuite and TearDownTestSuite again for themselves, so the clips
// are made anew for each suite and must not be expected to outlive it.
class BatchTest : public ::testing::Test {
protected:
    // media/: four clips (one a copy of a name in another folder), a bad
    // file, a text file, a hidden folder, a link to a clip and a link loop.
    static void SetUpTestSuite() {
        const char* t = std::getenv("TMPDIR");
        work_ = fs::path(t && *t ? t : "/tmp") / "cli-batch-work";
        // Clears what an interrupted earlier run may have left, since the folder has a fixed name.
        fs::remove_all(work_);
        media_ = work_ / "media";
        fs::create_directories(media_ / "nested" / "deeper");
        fs::create_directories(media_ / "other");
        fs::create_directories(media_ / ".hidden");
        // The scene counts 2, 3, 1 and 4 all differ, so a result credited to the wrong clip shows
        // up, above all for the two files named a.mp4. The chain stops at the first clip that
        // cannot be made.
        ok_ = Clip(media_ / "a.mp4", 2) && Clip(media_ / "nested" / "b.mp4", 3) &&
              Clip(media_ / "nested" / "deeper" / "c.mkv", 1) &&
              Clip(media_ / "other" / "a.mp4", 4);
        fs::copy_file(media_ / "a.mp4", media_ / ".hidden" / "d.mp4");
        std::ofstream(media_ / "bad.mp4") << "not a video\n";
        std::ofstream(media_ / "notes.txt") << "not searched\n";
        // A relative link target is resolved from the folder that holds the link, so this one
        // means media/a.mp4.
        fs::create_symlink("a.mp4", media_ / "link.mp4");
        // From nested, ".." is media itself. A search that followed the link without remembering
        // visited folders would go through nested/loop/nested/loop and so on.
        fs::create_directory_symlink("..", media_ / "nested" / "loop");
    }
    static void TearDownTestSuite() { fs::remove_all(work_); }

    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so missing clips are reported
        // as such and not as wrong results of the tool.
        ASSERT_TRUE(ok_) << "could not make the clips";
        dir_ = work_ / ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::string name = dir_.filename().string();
        std::replace(name.begin(), name.end(), '/', '_');
        dir_ = work_ / name;
        // Starting from an empty folder matters for --resume and for the checks that a file does
        // not exist: results of an earlier run would change both.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }

    // Pictures the library left in the batch's temporary folder.
    std::vector<std::string> Leftovers() const {
        std::vector<std::string> found;
        // With an error code the iterator does not throw when tmp is missing but starts at its
        // end, which gives an empty list.
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(dir_ / "tmp", ec))
            found.push_back(e.path().filename().string());
        return found;
    }

    // A clip of 'scenes' one-second scenes, a test pattern and a plain colour
    // in turn.
    static bool Clip(const fs::path& path, int scenes) {
        // Builds one filter graph with a labelled source per scene. For two scenes it defines v0
        // as the test pattern and v1 as the plain colour, then joins [v0][v1] with concat=n=2. Odd
        // indices get the colour, so neighbouring scenes differ strongly and every join is a clear
        // cut.
        std::string graph, inputs;
        for (int i = 0; i < scenes; ++i) {
            // Size and frame rate are the same for both sources because concat needs matching
            // inputs. Each source lasts one second, which is 25 frames.
            graph += std::string(i % 2 ? "color=c=0x2040a0:" : "testsrc2=") +
                     "s=160x90:r=25:d=1[v" + std::to_string(i) + "];";
            inputs += "[v" + std::to_string(i) + "]";
        }
        graph += inputs + "concat=n=" + std::to_string(scenes) + ":v=1:a=0,format=yuv420p";
        // The graph stands in single quotes because the shell would otherwise interpret its
        // semicolons and brackets. A key frame at least every 25 frames matches the scene length.
        const std::string cmd = std::string(RYL_FFMPEG_EXE) +
                                " -nostdin -loglevel error -y -filter_complex '" + graph +
                                "' -c:v libx264 -preset ultrafast -g 25 '" + path.string() + "'";
        // Zero means that the shell ran and ffmpeg succeeded; a failed start or any other exit
        // status gives false.
        return std::system(cmd.c_str()) == 0;
    }

    // Copies of a two-minute clip with a cut every second in long/: a run
    // over one lasts long enough to be interrupted.
    static fs::path LongClips(int copies) {
        // The clips are kept in the suite's work folder and reused by later tests of that suite,
        // so tests must not modify them. An empty path tells the caller that they could not be
        // made.
        const fs::path dir = work_ / "long";
        if (!fs::exists(dir / "0.mp4")) {
            fs::create_directories(dir);
            const fs::path seg = work_ / "segment.mp4";
            // Looping 59 more times plays the two-second segment 60 times, giving 120 seconds. The
            // segment ends in colour and begins with the pattern, so the seams between repeats are
            // cuts as well. Copying the stream avoids encoding two minutes of video.
            const std::string loop = std::string(RYL_FFMPEG_EXE) +
                                     " -nostdin -loglevel error -y -stream_loop 59 -i '" +
                                     seg.string() + "' -c copy '" + (dir / "0.mp4").string() + "'";
            if (!Clip(seg, 2) || std::system(loop.c_str()) != 0) return {};
        }
        // Starts at 1 because 0.mp4 is the source of the copies.
        for (int i = 1; i < copies; ++i) {
            const fs::path p = dir / (std::to_string(i) + ".mp4");
            if (!fs::exists(p)) fs::copy_file(dir / "0.mp4", p);
        }
        return dir;
    }

    // Runs the tool to its end with the test's own folder as working folder, against which
    // relative arguments are resolved.
    Ran Run(const std::vector<std::string>& args) { return Batch(args, dir_).Wait(); }

    static fs::path work_;
    static fs::path media_;
    static bool ok_;
    fs::path dir_;
};

fs::path BatchTest::work_;
fs::path BatchTest::media_;
bool BatchTest::ok_ = false;

TEST_F(BatchTest, AFolderGivesOneFolderPerVideoAndASummaryLineEachABadFileIncluded) {
    const fs::path out = dir_ / "out";
    const Ran r = Run({media_.string(), "-o", out.string(), "-j", "2", "--threshold", "55",
                       "--thumb-format", "jpg"});
    // The batch reports 3 when some video failed although the others finished; the bad file's own
    // detection ends with 2, as its row shows below.
    EXPECT_EQ(r.code, 3) << r.err;
    EXPECT_NE(r.out.find("5 videos: 4 finished, 1 failed"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("bad.mp4"), std::string::npos) << r.err;

    size_t lines = 0;
    const auto rows = Rows(out / "batch.jsonl", &lines);
    // Together with the five distinct paths looked up below, five lines leave no room for a
    // duplicate or an extra video.
    EXPECT_EQ(lines, 5u);
    // Found recursively, each once; the folder names mirror the videos';
    // the hidden folder, the text file, the link to a.mp4 and the loop
    // give nothing.
    const std::map<std::string, std::pair<std::string, int>> expected = {
        {"a.mp4", {"a.mp4-scenes", 2}},
        {"nested/b.mp4", {"nested/b.mp4-scenes", 3}},
        {"nested/deeper/c.mkv", {"nested/deeper/c.mkv-scenes", 1}},
        {"other/a.mp4", {"other/a.mp4-scenes", 4}},
    };
    // The output folder keeps the path below the searched folder and the file extension, so a.mp4
    // and other/a.mp4 do not share one.
    for (const auto& [video, want] : expected) {
        SCOPED_TRACE(video);
        const std::string path = (media_ / video).string();
        ASSERT_TRUE(rows.count(path));
        const Json& row = rows.at(path);
        EXPECT_EQ(row.order, kRowKeys);
        EXPECT_EQ(row["output"].text, (out / want.first).string());
        EXPECT_EQ(row["outcome"].text, "finished");
        EXPECT_EQ(row["exitCode"].number, 0);
        // A finished video still has the signal and error keys, with null as their value.
        EXPECT_EQ(row["signal"].type, Json::Null);
        EXPECT_EQ(row["error"].type, Json::Null);
        EXPECT_EQ(row["sceneCount"].number, want.second);
        EXPECT_GT(row["seconds"].number, 0);
        // The JSON reader holds numbers as double, hence the conversion of the file size.
        EXPECT_EQ(row["size"].number, static_cast<double>(fs::file_size(path)));
        // Laid out as detect writes it, with the options passed on.
        const Json j = LoadJson(out / want.first / "scenes.json");
        EXPECT_EQ(j["video"].text, path);
        EXPECT_EQ(j["outcome"].text, "finished");
        EXPECT_EQ(j["sceneCount"].number, want.second);
        EXPECT_EQ(j["settings"]["threshold"].number, 55);
        EXPECT_EQ(j["settings"]["thumbnailFormat"].text, "jpg");
        EXPECT_TRUE(fs::exists(out / want.first / "contact-sheet.jpg"));
    }
    const std::string bad = (media_ / "bad.mp4").string();
    ASSERT_TRUE(rows.count(bad));
    const Json& row = rows.at(bad);
    EXPECT_EQ(row.order, kRowKeys);
    EXPECT_EQ(row["outcome"].text, "failed");
    EXPECT_EQ(row["exitCode"].number, 2);
    // Null, not zero: no scenes were counted, which differs from a video in which none were found.
    EXPECT_EQ(row["sceneCount"].type, Json::Null);
    EXPECT_NE(row["error"].text.find("cannot open"), std::string::npos) << row["error"].text;
    // The tool's name in front of its messages is expected to be removed before the text goes into
    // the row.
    EXPECT_EQ(row["error"].text.find("rylscene:"), std::string::npos) << row["error"].text;
    EXPECT_EQ(Leftovers(), std::vector<std::string>());
}

// Works on copies, because it changes a modification time and the shared clips serve other tests
// too. Each step builds on the summary and the output that the step before it left, so the order
// of the runs matters.
TEST_F(BatchTest, ResumeSkipsTheFinishedAndRunsTheFailedTheChangedAndOtherSettings) {
    const fs::path out = dir_ / "out";
    const fs::path media = dir_ / "media";
    fs::create_directories(media);
    for (const char* name : {"a.mp4", "bad.mp4"}) fs::copy_file(media_ / name, media / name);
    fs::copy_file(media_ / "nested" / "b.mp4", media / "b.mp4");
    ASSERT_EQ(Run({media.string(), "-o", out.string(), "--no-thumbnails"}).code, 3);
    const fs::path aJson = out / "a.mp4-scenes" / "scenes.json";
    // The file's write time serves as evidence: unchanged means the detection was skipped, changed
    // means it ran again.
    const auto aWritten = fs::last_write_time(aJson);

    // Only the bad file runs again, and its line is appended.
    Ran r = Run({media.string(), "-o", out.string(), "--no-thumbnails", "--resume"});
    EXPECT_EQ(r.code, 3) << r.err;
    EXPECT_NE(r.out.find("0 finished, 2 skipped (already complete), 1 failed"), std::string::npos)
        << r.out;
    size_t lines = 0;
    Rows(out / "batch.jsonl", &lines);
    // Three lines from the first run and one for the repeated bad file.
    EXPECT_EQ(lines, 4u);
    EXPECT_EQ(fs::last_write_time(aJson), aWritten);

    // A video that changed runs again; so does one whose scenes.json is gone.
    fs::last_write_time(media / "a.mp4",
                        fs::last_write_time(media / "a.mp4") + std::chrono::seconds(5));
    fs::remove(out / "b.mp4-scenes" / "scenes.json");
    r = Run({media.string(), "-o", out.string(), "--no-thumbnails", "--resume"});
    // All three videos run: a.mp4 for its new time, b.mp4 for its missing result and bad.mp4
    // because it failed before.
    EXPECT_NE(r.out.find("2 finished, 1 failed"), std::string::npos) << r.out;
    EXPECT_NE(fs::last_write_time(aJson), aWritten);
    EXPECT_TRUE(fs::exists(out / "b.mp4-scenes" / "scenes.json"));

    // Other detect options: everything runs again.
    r = Run(
        {media.string(), "-o", out.string(), "--no-thumbnails", "--resume", "--threshold", "60"});
    EXPECT_NE(r.out.find("2 finished, 1 failed"), std::string::npos) << r.out;
    EXPECT_EQ(LoadJson(aJson)["settings"]["threshold"].number, 60);
    // Without --resume the summary starts afresh.
    r = Run({media.string(), "-o", out.string(), "--no-thumbnails"});
    Rows(out / "batch.jsonl", &lines);
    // One line for each video of this run; had it appended, the lines of the earlier runs would
    // still be there.
    EXPECT_EQ(lines, 3u);
}

TEST_F(BatchTest, ShardsPartitionTheSortedListAndAListFileOrStdinNamesTheVideos) {
    // The same collection by a list on stdin, with a duplicate and a
    // relative path (to the working folder): nested/ holds a link to its
    // parent, which brings in the rest, each file under its shortest path.
    const fs::path list = dir_ / "list.txt";
    {
        std::ofstream f(list);
        // The list mixes the forms a reader has to cope with: an empty line, a line ending in CR
        // LF, and a last line with no line end. The inner block closes the file, so its contents
        // are written out before the tool reads them.
        f << (media_ / "a.mp4").string() << "\n\n"
          << fs::relative(media_ / "nested", dir_).string() << "\r\n"
          << (media_ / "other" / "a.mp4").string() << "\n"
          << (media_ / "nested" / "b.mp4").string() << "\n"
          << (media_ / "bad.mp4").string();
    }
    const fs::path out = dir_ / "out";
    std::set<std::string> seen;
    size_t total = 0;
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE("shard " + std::to_string(i));
        const std::string shard = std::to_string(i) + "/3";
        const Ran r =
            Batch({"--list", "-", "-o", out.string(), "--shard", shard, "--no-thumbnails"}, dir_,
                  list)
                .Wait();
        // The shard that holds bad.mp4 ends with 3 and the others with 0.
        EXPECT_TRUE(r.code == 0 || r.code == 3) << r.err;
        size_t lines = 0;
        const auto rows = Rows(out / ("batch.shard-" + std::to_string(i) + "-of-3.jsonl"), &lines);
        // Equal numbers mean that no video has two lines within this shard; the set below checks
        // the same across shards.
        EXPECT_EQ(rows.size(), lines);
        total += lines;
        for (const auto& [video, row] : rows) {
            EXPECT_TRUE(seen.insert(video).second) << video << " in two shards";
        }
    }
    // Every N-th of the sorted list: a.mp4, bad.mp4, nested/b.mp4,
    // nested/deeper/c.mkv, other/a.mp4.
    const std::vector<std::string> sorted = {"a.mp4", "bad.mp4", "nested/b.mp4",
                                             "nested/deeper/c.mkv", "other/a.mp4"};
    EXPECT_EQ(total, sorted.size());
    // Position k in the sorted list belongs to shard k % 3: shard 0 has positions 0 and 3, shard 1
    // has 1 and 4, and shard 2 has 2. Five videos therefore split 2, 2 and 1.
    for (size_t k = 0; k < sorted.size(); ++k) {
        const auto rows = Rows(out / ("batch.shard-" + std::to_string(k % 3) + "-of-3.jsonl"));
        EXPECT_TRUE(rows.count((media_ / sorted[k]).string())) << sorted[k];
    }
    // A sharded run writes to the summary named after its shard and not to the common one.
    EXPECT_FALSE(fs::exists(out / "batch.jsonl"));
}

// With a name prefix and formats without JSON, the summary and --resume
// still find each video's scenes.json: it is added to the formats.
TEST_F(BatchTest, NamePrefixAndFormatsWithoutJsonStillGiveTheSummaryAndResume) {
    const fs::path out = dir_ / "out";
    // --prefix takes no value here. The file names checked below begin with the clip's name
    // without its extension, so a.mp4 gives a-scenes.json.
    const std::vector<std::string> args = {(media_ / "a.mp4").string(),
                                           "-o",
                                           out.string(),
                                           "--prefix",
                                           "--formats",
                                           "csv",
                                           "--no-thumbnails"};
    Ran r = Run(args);
    ASSERT_EQ(r.code, 0) << r.err;
    const auto rows = Rows(out / "batch.jsonl");
    ASSERT_EQ(rows.size(), 1u);
    const Json& row = rows.begin()->second;
    EXPECT_EQ(row["outcome"].text, "finished");
    EXPECT_EQ(row["sceneCount"].number, 2);
    EXPECT_TRUE(fs::exists(out / "a.mp4-scenes" / "a-scenes.json"));
    EXPECT_TRUE(fs::exists(out / "a.mp4-scenes" / "a-scenes.csv"));
    std::vector<std::string> again = args;
    again.push_back("--resume");
    r = Run(again);
    // The skip shows that --resume looks for the result under its prefixed name.
    EXPECT_NE(r.out.find("1 skipped"), std::string::npos) << r.out;
}

// One refused command line, the exit code expected for it and a piece of text that must occur in
// the error output. MEDIA and EMPTY among the arguments are placeholders that the test replaces.
struct UsageCase {
    std::vector<std::string> args;
    int code;
    const char* message;
};

class BatchUsage : public BatchTest, public ::testing::WithParamInterface<UsageCase> {};

TEST_P(BatchUsage, RefusedWithTheReason) {
    const UsageCase& c = GetParam();
    // Parameters are constant and are created when the tests are registered, before the suite has
    // set media_, so the real paths can be filled in only here, on a copy.
    std::vector<std::string> args = c.args;
    for (std::string& a : args) {
        if (a == "MEDIA") a = media_.string();
        // The assignment inside the call replaces the placeholder and hands the same path on to be
        // created.
        if (a == "EMPTY") fs::create_directories(a = (dir_ / "empty").string());
    }
    const Ran r = Run(args);
    EXPECT_EQ(r.code, c.code) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    // No case passes -o, so the check looks below the working folder: a refused run must not leave
    // a summary.
    EXPECT_FALSE(fs::exists(dir_ / "rylscene-batch" / "batch.jsonl"));
}

// Code 1 stands for a command line that is wrong in itself, code 2 for one that is well formed but
// whose list cannot be read or whose folder holds no video. With 3/3 the shard number is just past
// the valid range of 0 to 2.
INSTANTIATE_TEST_SUITE_P(
    Cases, BatchUsage,
    ::testing::Values(
        UsageCase{{}, 1, "no videos given"},
        UsageCase{{"MEDIA", "--shard", "3/3"}, 1, "I from 0 to N-1"},
        UsageCase{{"MEDIA", "--shard", "1"}, 1, "invalid --shard"},
        UsageCase{{"MEDIA", "--jobs", "0"}, 1, "invalid --jobs"},
        UsageCase{{"MEDIA", "--threshold", "200"}, 1, "invalid threshold"},
        UsageCase{{"MEDIA", "--no-thumbnails", "--thumb-format", "png"}, 1, "exclude each other"},
        UsageCase{{"MEDIA", "--bogus"}, 1, "unknown option '--bogus'"},
        UsageCase{{"MEDIA", "--verbose"}, 1, "--verbose cannot be used in batch"},
        UsageCase{{"--list", "no-such-list.txt"}, 2, "cannot read the list"},
        UsageCase{{"EMPTY"}, 2, "no video found"}));

// The parameter is the number of the signal to send.
class BatchStop : public BatchTest, public ::testing::WithParamInterface<int> {};

// A signal stops the running detections, which write what they found marked
// as stopped, and starts none of the others; --resume then runs those.
TEST_P(BatchStop, StopsTheDetectionsCleanlyAndResumeRunsThemAgain) {
    const fs::path long_ = LongClips(3);
    ASSERT_FALSE(long_.empty()) << "could not make the long clips";
    const fs::path out = dir_ / "out";
    // Two jobs for three clips leave one waiting, which is what makes the counts of 2 stopped and
    // 1 not started predictable.
    Batch b({long_.string(), "-o", out.string(), "-j", "2", "--no-thumbnails"}, dir_);
    // Both detections are under way once each has made its output folder,
    // after opening its video, with its Ctrl-C handler in place.
    ASSERT_TRUE(WaitFor(
        [&] { return fs::exists(out / "0.mp4-scenes") && fs::exists(out / "1.mp4-scenes"); },
        std::chrono::seconds(60)));
    // Goes to the batch process alone, unlike Ctrl-C in a terminal, which reaches the whole
    // foreground group. The detections therefore stop only if the batch process passes the request
    // on.
    kill(b.pid(), GetParam());
    Ran r = b.Wait();
    // The shell convention of 128 plus the signal number: 128 + 2 for SIGINT and 128 + 15 for
    // SIGTERM.
    ASSERT_EQ(r.code, GetParam() == SIGINT ? 130 : 143) << r.err;
    EXPECT_NE(r.out.find(GetParam() == SIGINT ? "stopped by Ctrl-C" : "stopped by SIGTERM"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("2 stopped, 1 not started"), std::string::npos) << r.out;
    auto rows = Rows(out / "batch.jsonl");
    // The clip that was never started gets no line.
    ASSERT_EQ(rows.size(), 2u);
    for (const auto& [video, row] : rows) {
        SCOPED_TRACE(video);
        EXPECT_EQ(row["outcome"].text, "stopped");
        // The detections report 130 for both signals; only the batch's own exit code tells them
        // apart.
        EXPECT_EQ(row["exitCode"].number, 130);
        const Json j = LoadJson(fs::path(row["output"].text) / "scenes.json");
        EXPECT_EQ(j["outcome"].text, "stopped");
        EXPECT_EQ(row["sceneCount"].number, j["sceneCount"].number);
    }
    EXPECT_TRUE(b.Children().empty());
    EXPECT_EQ(Leftovers(), std::vector<std::string>());

    r = Run({long_.string(), "-o", out.string(), "-j", "3", "--no-thumbnails", "--resume"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("3 videos: 3 finished"), std::string::npos) << r.out;
    rows = Rows(out / "batch.jsonl");
    // Resuming appends, so the earlier "stopped" lines remain in the file, and Rows keeps the
    // later line of each video.
    EXPECT_EQ(rows.size(), 3u);
    for (const auto& [video, row] : rows) EXPECT_EQ(row["outcome"].text, "finished") << video;
}

INSTANTIATE_TEST_SUITE_P(Signals, BatchStop, ::testing::Values(SIGINT, SIGTERM),
                         [](const auto& info) {
                             // Test names may hold only letters, digits and underscores, so the
                             // signals get readable names in that form.
                             return std::string(info.param == SIGINT ? "CtrlC" : "Sigterm");
                         });

TEST_F(BatchTest, ADetectionThatCrashesIsAFailedLineAndTheOthersGoOn) {
    const fs::path long_ = LongClips(3);
    ASSERT_FALSE(long_.empty()) << "could not make the long clips";
    const fs::path out = dir_ / "out";
    Batch b({long_.string(), "-o", out.string(), "-j", "3", "--no-thumbnails"}, dir_);
    // Waits for all three to run at once, so that the kill hits one detection while two others are
    // under way.
    ASSERT_TRUE(WaitFor([&] { return b.Children().size() == 3; }, std::chrono::seconds(60)));
    // A signal sent from outside ends the process just as a real invalid memory access would,
    // without needing a video that provokes one.
    kill(b.Children().front(), SIGSEGV);
    const Ran r = b.Wait();
    EXPECT_EQ(r.code, 3) << r.err;
    EXPECT_NE(r.out.find("2 finished, 1 failed"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("crashed (SIGSEGV)"), std::string::npos) << r.err;
    const auto rows = Rows(out / "batch.jsonl");
    ASSERT_EQ(rows.size(), 3u);
    int crashed = 0;
    // The order of the child list does not tell which clip was hit, so the test looks for one
    // failed row instead of a particular name.
    for (const auto& [video, row] : rows) {
        if (row["outcome"].text != "failed") continue;
        ++crashed;
        EXPECT_EQ(row["signal"].text, "SIGSEGV");
        // A process ended by a signal has no exit code, so the row names the signal and leaves
        // this null, the reverse of a finished row.
        EXPECT_EQ(row["exitCode"].type, Json::Null);
    }
    EXPECT_EQ(crashed, 1);
}

}  // namespace
