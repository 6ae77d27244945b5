// rylscene split end to end: the built binary cuts generated clips, and
// ffprobe / ffmpeg read the clips back (frame checksums, audio onsets,
// subtitle times).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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

// The generated clip: 25 fps, a key frame every second, B-frames; scenes
// of 1.6 s (frames 0, 40, 80, 120 in all); a 1 kHz beep 0.5 s into each
// scene; one subtitle cue per scene in the Matroska copy.
constexpr int kSceneFrames = 40;
// The clip is 4.8 s long in all: three scenes of 40 frames, each frame lasting 40 ms.
constexpr int kScenes = 3;
constexpr int64_t kSceneMs = 1600;
// Offset within a scene, so the beeps sit at 500, 2100 and 3700 ms of the source.
constexpr int64_t kBeepMs = 500;
// Times on the source's clock, each 200 ms into its scene; they must match the cues written to
// cues.srt in SetUpTestSuite.
constexpr int64_t kCueMs[kScenes] = {200, 1800, 3400};

// Wraps a string as one shell word. Inside single quotes the shell takes every character literally
// except the quote itself, so that one is closed, escaped and reopened: it's becomes 'it'\''s'.
std::string Quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Output of a shell command (ffmpeg, ffprobe); the test fails on a
// non-zero exit.
std::string Shell(const std::string& command) {
    // Only stdout is collected. It is appended by byte count and not as a C string, so raw audio
    // with zero bytes comes through whole; Onsets depends on that.
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    // pclose gives the wait status, which is zero only for a normal exit with code 0. The check is
    // an EXPECT, so the caller still gets whatever output there was and goes on.
    const int rc = pclose(p);
    EXPECT_EQ(rc, 0) << command;
    return out;
}

// Splits output into lines and drops empty ones, so callers may look at line[0] without a length
// check and may count lines as values.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::stringstream s(text);
    std::string line;
    while (std::getline(s, line)) {
        if (!line.empty()) lines.push_back(line);
    }
    return lines;
}

const std::string& Ffmpeg() {
    static const std::string exe = RYL_FFMPEG_EXE;
    return exe;
}

const std::string& Ffprobe() {
    // ffprobe is taken from the folder that holds ffmpeg, so the two must be installed side by
    // side.
    static const std::string exe = fs::path(RYL_FFMPEG_EXE).parent_path() / "ffprobe";
    return exe;
}

using Result = clitest::Ran;

// Runs rylscene in cwd, its stdout and stderr in files there until Wait.
class Tool : public clitest::Child {
public:
    // The capture files have fixed names, so two Tools must not run in the same cwd at once. Their
    // removal matters as well: one test compares the listing of its folder before and after its
    // runs, and a leftover .stdout would count as a stray file.
    Tool(const std::vector<std::string>& args, const fs::path& cwd)
        : Child(args, {.cwd = cwd,
                       .outFile = cwd / ".stdout",
                       .errFile = cwd / ".stderr",
                       .removeFiles = true}) {}
    // Hides the base's Wait to give every run the same limit of 120 seconds.
    Result Wait() { return Child::Wait(std::chrono::seconds(120)); }
};

// MD5 of each decoded picture of the first video stream, in order.
std::vector<std::string> FrameSums(const fs::path& video) {
    // The framemd5 muxer writes header lines that start with '#', then one comma-separated line
    // per picture with the checksum as the last field.
    std::vector<std::string> sums;
    for (const std::string& line : Lines(Shell(Ffmpeg() + " -nostdin -v error -i " + Quote(video) +
                                               " -map 0:v:0 -f framemd5 -"))) {
        if (line[0] == '#') continue;
        // The text after the last comma keeps its leading blank. That does no harm as long as sums
        // are compared only with other results of this function.
        sums.push_back(line.substr(line.find_last_of(',') + 1));
    }
    return sums;
}

// One value per line of ffprobe for the given entries of one stream.
std::vector<std::string> Probe(const fs::path& file, const std::string& stream,
                               const std::string& entries) {
    // The default writer with nw=1:nk=1 drops section marks and keys and leaves bare values. The
    // entries go into the command unquoted, so a caller can append a further option to them, such
    // as -count_frames. A selector that matches no stream yields an empty list.
    return Lines(Shell(Ffprobe() + " -v error -select_streams " + stream + " -show_entries " +
                       entries + " -of default=nw=1:nk=1 " + Quote(file)));
}

double ProbeNumber(const fs::path& file, const std::string& stream, const std::string& entry) {
    const auto v = Probe(file, stream, "stream=" + entry);
    // NAN compares unequal to everything and is near nothing, so a missing value makes the
    // caller's EXPECT_EQ or EXPECT_NEAR fail instead of passing as 0.
    return v.empty() ? NAN : std::atof(v[0].c_str());
}

// Times (ms, from the start of the file) at which the first audio stream
// goes from silence to a loud tone; the audio is decoded with its start
// time applied, so that the times are those of the video's clock.
std::vector<double> Onsets(const fs::path& file) {
    const std::string raw =
        Shell(Ffmpeg() + " -nostdin -v error -i " + Quote(file) +
              " -map 0:a:0 -af aresample=async=1:first_pts=0 -ac 1 -ar 48000 -f s16le -");
    std::vector<double> found;
    // Far enough before sample 0 that a tone at the very start of the file still counts as an
    // onset.
    int64_t lastLoud = -1000000;
    for (size_t i = 0; i + 1 < raw.size(); i += 2) {
        // Samples are little-endian 16-bit. The casts to uint8_t stop a negative low byte from
        // being sign-extended over the high byte.
        const int16_t x = static_cast<int16_t>(static_cast<uint8_t>(raw[i]) |
                                               (static_cast<uint8_t>(raw[i + 1]) << 8));
        const int64_t n = static_cast<int64_t>(i / 2);
        // The threshold is about a quarter of full scale, which keeps faint coding noise around a
        // beep from counting as a tone.
        if (std::abs(x) > 8000) {
            // A sine falls below the threshold twice in each cycle, so a quiet sample alone does
            // not end a beep: only more than 4800 samples (100 ms) without a loud one does. At 48
            // samples per millisecond, an onset at sample 24000 is reported as 500 ms.
            if (n - lastLoud > 4800) found.push_back(n / 48.0);
            lastLoud = n;
        }
    }
    return found;
}

// Directory order is unspecified, so the names are sorted to make them comparable with a fixed
// list. Subfolders and dot files are listed too.
std::vector<std::string> Names(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

class SplitTest : public ::testing::Test {
protected:
    // Builds the media once for the whole suite, as encoding is slow. Tests share these files and
    // must only read them; whatever they write belongs in dir_.
    static void SetUpTestSuite() {
        const char* t = std::getenv("TMPDIR");
        work_ = fs::path(t && *t ? t : "/tmp") / "cli-split-work";
        // The folder's name is fixed, so leftovers of an interrupted run are cleared first.
        fs::remove_all(work_);
        fs::create_directories(work_);
        const std::string mp4 = (work_ / "av.mp4").string();
        // Three unlike pictures are joined, which makes hard cuts at frames 40 and 80. With keyint
        // and min-keyint at 25 and scenecut off, the encoder puts no key frame on those cuts; the
        // stream copy test needs them to fall between key frames. mandelbrot has no duration of
        // its own and is trimmed. The tone is on while the time within a 1.6 s scene is between
        // 0.5 and 0.7 s.
        Shell(Ffmpeg() +
              " -nostdin -v error -y -filter_complex "
              "'testsrc2=s=320x180:r=25:d=1.6[a];smptebars=s=320x180:r=25:d=1.6[b];"
              "mandelbrot=s=320x180:r=25,trim=duration=1.6[c];"
              "[a][b][c]concat=n=3:v=1:a=0,format=yuv420p[v];"
              "aevalsrc=0.8*sin(2*PI*1000*t)*between(mod(t\\,1.6)\\,0.5\\,0.7):s=48000:d=4.8,"
              "aformat=channel_layouts=stereo[s]' -map '[v]' -map '[s]' -c:v libx264 -preset "
              "veryfast -bf 2 -x264-params keyint=25:min-keyint=25:scenecut=0 -c:a aac -b:a 96k " +
              Quote(mp4));
        // The temporary stream is closed at the end of the statement, so the file is complete
        // before ffmpeg reads it.
        std::ofstream(work_ / "cues.srt") << "1\n00:00:00,200 --> 00:00:01,200\nfirst\n\n"
                                             "2\n00:00:01,800 --> 00:00:02,800\nsecond\n\n"
                                             "3\n00:00:03,400 --> 00:00:04,400\nthird\n";
        // Video and audio are copied, not encoded again, so the checksums taken from the MP4 hold
        // for the Matroska file as well. The streams come out as 0 video, 1 audio, 2 subtitles.
        Shell(Ffmpeg() + " -nostdin -v error -y -i " + Quote(mp4) + " -i " +
              Quote((work_ / "cues.srt").string()) + " -map 0 -map 1 -c copy -c:s srt " +
              Quote((work_ / "av.mkv").string()));
        // The scene list is written by hand, so the tests that use it do not depend on what the
        // detector finds.
        std::ofstream(work_ / "scenes.json")
            << "{\"frameRateFraction\": [25, 1], \"durationMs\": 4800, \"scenes\": [\n"
               "  {\"index\": 1, \"startMs\": 0, \"endMs\": 1600, \"firstFrame\": 0},\n"
               "  {\"index\": 2, \"startMs\": 1600, \"endMs\": 3200, \"firstFrame\": 40},\n"
               "  {\"index\": 3, \"startMs\": 3200, \"endMs\": 4800, \"firstFrame\": 80}]}\n";
        // Indexed by source frame number: sourceSums_[40] is the first picture of the second
        // scene.
        sourceSums_ = FrameSums(mp4);
    }
    static void TearDownTestSuite() { fs::remove_all(work_); }

    // Gives each test an empty folder named after it, which also serves as the working folder of
    // the tool.
    void SetUp() override {
        dir_ = work_ / ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::string name = dir_.filename().string();
        std::replace(name.begin(), name.end(), '/', '_');
        dir_ = work_ / name;
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }

    static fs::path Media(const char* name) { return work_ / name; }
    // Starts the tool and waits for it within one expression. The signal test needs the tool while
    // it is still running and therefore makes its own Tool.
    Result Run(const std::vector<std::string>& args) { return Tool(args, dir_).Wait(); }
    // Splits one of the shared videos by the shared scene list into dir_/out. That folder is not
    // emptied here, so a test that calls this repeatedly and looks at the folder's contents has to
    // remove it in between.
    Result Split(const std::string& video, std::vector<std::string> more) {
        std::vector<std::string> args = {"split",    Media(video.c_str()).string(),
                                         "--scenes", Media("scenes.json").string(),
                                         "-o",       (dir_ / "out").string()};
        args.insert(args.end(), more.begin(), more.end());
        return Run(args);
    }

    static fs::path work_;
    static std::vector<std::string> sourceSums_;
    fs::path dir_;
};

fs::path SplitTest::work_;
std::vector<std::string> SplitTest::sourceSums_;

TEST_F(SplitTest, CopyStartsOnTheKeyFrameAndKeepsAudioAndSubtitlesInSync) {
    // The slices below take iterators up to frame 120, so a short decode has to stop the test here
    // rather than run past the end of the vector.
    ASSERT_EQ(sourceSums_.size(), static_cast<size_t>(kScenes * kSceneFrames));
    for (const char* video : {"av.mp4", "av.mkv"}) {
        SCOPED_TRACE(video);
        // The clip list and clips of the first container must not be mistaken for those of the
        // second.
        fs::remove_all(dir_ / "out");
        const Result r = Split(video, {});
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.err, "");
        const bool mkv = std::string(video) == "av.mkv";
        const Json j = LoadJson(dir_ / "out" / "clips.json");
        EXPECT_EQ(j["mode"].text, "copy");
        EXPECT_EQ(j["container"].text, mkv ? "matroska" : "mp4");
        EXPECT_EQ(j["outcome"].text, "finished");
        ASSERT_EQ(j["clips"].items.size(), static_cast<size_t>(kScenes));
        // Key frames every 25 frames: the scenes at 40 and 80 start on the
        // key frames at 25 and 75.
        const int64_t keys[kScenes] = {0, 25, 75};
        for (int i = 0; i < kScenes; ++i) {
            SCOPED_TRACE("clip " + std::to_string(i + 1));
            const Json& c = j["clips"][i];
            const fs::path file = dir_ / "out" / c["file"].text;
            const auto start = static_cast<int64_t>(c["startFrame"].number);
            const auto end = static_cast<int64_t>(c["endFrame"].number);
            // The clip's start and the scene's start are separate fields in a stream copy. Clip 2
            // starts at frame 25, thus 1000 ms, while its scene starts at frame 40.
            EXPECT_EQ(start, keys[i]);
            EXPECT_EQ(c["startMs"].number, keys[i] * 40);
            EXPECT_EQ(c["sceneStartFrame"].number, i * kSceneFrames);
            EXPECT_EQ(c["sceneEndFrame"].number, (i + 1) * kSceneFrames);
            // It ends before the next scene, short of it at most by the
            // B-frames that refer to the next scene's first frame.
            const int64_t next = (i + 1) * kSceneFrames;
            EXPECT_LE(end, next);
            // With at most two B-frames in a row, clip 1 may end at frame 38, 39 or 40. The last
            // scene has nothing after it to refer to, so it must reach frame 120.
            EXPECT_GE(end, i + 1 < kScenes ? next - 2 : next);
            EXPECT_EQ(c["frames"].number, end - start);
            EXPECT_EQ(c["endMs"].number, end * 40);

            // The copied frames decode to the source's, from the key frame.
            const auto sums = FrameSums(file);
            // startFrame is included and endFrame is not, so clip 2 is compared with the source
            // from picture 25 up to its end. A missing, extra or damaged picture shows as a
            // difference.
            EXPECT_EQ(sums, std::vector<std::string>(sourceSums_.begin() + start,
                                                     sourceSums_.begin() + end));
            EXPECT_EQ(ProbeNumber(file, "v:0", "start_time"), 0);
            // The beep lies where it lay in the source, on the clip's clock.
            const auto onsets = Onsets(file);
            // One beep per clip even with the lead-in: clip 2 starts at 1000 ms, after the first
            // beep has ended at 700 ms, and clip 3 starts at 3000 ms, after the second has ended
            // at 2300 ms.
            ASSERT_EQ(onsets.size(), 1u);
            // The offset is the scene's start plus 500 ms less the clip's start. Clip 2 gives 1600
            // + 500 - 1000 = 1100 ms, clip 3 gives 3200 + 500 - 3000 = 700 ms.
            EXPECT_NEAR(onsets[0], i * kSceneMs + kBeepMs - keys[i] * 40, 2.0);
            if (mkv) {
                // The scene's cue, at its time on the clip's clock.
                const auto cues = Probe(file, "s:0", "packet=pts_time,duration_time");
                // One packet gives two values, its time and its duration, so two lines mean a
                // single cue. The first cue still runs at 1000 ms, where clip 2 starts, but it
                // began before that and must not turn up there.
                ASSERT_EQ(cues.size(), 2u);
                // Clip 2 expects its cue at 1800 - 1000 = 800 ms, clip 3 at 3400 - 3000 = 400 ms.
                EXPECT_NEAR(std::atof(cues[0].c_str()) * 1000, kCueMs[i] - keys[i] * 40, 1);
                EXPECT_NEAR(std::atof(cues[1].c_str()), 1.0, 0.001);
            } else {
                EXPECT_NEAR(ProbeNumber(file, "v:0", "duration"), (end - start) * 0.04, 1e-6);
                // Audio packets of 21.3 ms: the audio ends within one of
                // the video.
                EXPECT_NEAR(ProbeNumber(file, "a:0", "duration"), (end - start) * 0.04, 0.022);
            }
        }
    }
}

TEST_F(SplitTest, SubtitlesTheContainerCannotHoldAreLeftOutWithAWarning) {
    // The template's extension picks the container, so a Matroska source with a subrip track is
    // sent into MP4. The run must still succeed, with the audio kept and only the subtitles gone.
    const Result r = Split("av.mkv", {"--template", "$SCENE_NUMBER.mp4"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.err.find("warning: a .mp4 file cannot hold subrip subtitles (stream 2): left out"),
              std::string::npos)
        << r.err;
    const fs::path clip = dir_ / "out" / "002.mp4";
    EXPECT_EQ(Probe(clip, "s", "stream=index"), std::vector<std::string>{});
    EXPECT_EQ(Probe(clip, "a", "stream=codec_name"), std::vector<std::string>{"aac"});
}

TEST_F(SplitTest, ReencodeHoldsExactlyTheScenesFramesAndItsAudio) {
    // CRF 0 is lossless: every frame must decode to the source's.
    const Result r = Split("av.mp4", {"--reencode", "--crf", "0", "--preset", "ultrafast"});
    ASSERT_EQ(r.code, 0) << r.err;
    const Json j = LoadJson(dir_ / "out" / "clips.json");
    EXPECT_EQ(j["mode"].text, "reencode");
    EXPECT_EQ(j["encoder"]["video"].text, "libx264");
    EXPECT_EQ(j["encoder"]["crf"].text, "0");
    EXPECT_EQ(j["encoder"]["preset"].text, "ultrafast");
    EXPECT_EQ(j["encoder"]["audio"].text, "aac");
    ASSERT_EQ(j["clips"].items.size(), static_cast<size_t>(kScenes));
    for (int i = 0; i < kScenes; ++i) {
        SCOPED_TRACE("clip " + std::to_string(i + 1));
        const Json& c = j["clips"][i];
        // Unlike in a stream copy, the clip starts on the scene's own first frame: 0, 40 and 80,
        // although only frame 0 of these is a key frame of the source.
        EXPECT_EQ(c["startFrame"].number, i * kSceneFrames);
        EXPECT_EQ(c["endFrame"].number, (i + 1) * kSceneFrames);
        EXPECT_EQ(c["startMs"].number, i * kSceneMs);
        EXPECT_EQ(c["frames"].number, kSceneFrames);
        const fs::path file = dir_ / "out" / c["file"].text;
        const auto sums = FrameSums(file);
        // This has to be an ASSERT, since front() on an empty vector is undefined.
        ASSERT_EQ(sums.size(), static_cast<size_t>(kSceneFrames));
        EXPECT_EQ(sums.front(), sourceSums_[i * kSceneFrames]) << "the scene's first frame";
        EXPECT_EQ(sums, std::vector<std::string>(sourceSums_.begin() + i * kSceneFrames,
                                                 sourceSums_.begin() + (i + 1) * kSceneFrames));
        EXPECT_EQ(Probe(file, "v:0", "stream=codec_name"), std::vector<std::string>{"h264"});
        EXPECT_EQ(Probe(file, "a:0", "stream=codec_name"), std::vector<std::string>{"aac"});
        EXPECT_NEAR(ProbeNumber(file, "v:0", "duration"), kSceneMs / 1000.0, 1e-6);
        // Audio cut to the sample with the video, the beep 0.5 s in.
        EXPECT_NEAR(ProbeNumber(file, "a:0", "duration"), kSceneMs / 1000.0, 0.001);
        const auto onsets = Onsets(file);
        ASSERT_EQ(onsets.size(), 1u);
        // The clip's clock starts with the scene, so the beep is at 500 ms in all three clips,
        // without the lead-in that shifts it in a copy.
        EXPECT_NEAR(onsets[0], kBeepMs, 2.0);
    }
}

TEST_F(SplitTest, SplitsTheScenesThatDetectFound) {
    const fs::path det = dir_ / "det";
    // Both cases below read the scene list this run writes, so there is no point in going on
    // without it.
    ASSERT_EQ(Run({"detect", RYL_DEMO_VIDEO, "--no-thumbnails", "-q", "-o", det.string()}).code, 0);
    // The demo has key frames at 0, 2.0, 3.6 and 7.2 s only.
    const struct {
        std::vector<std::string> options;
        // Expected start of each clip in ms and its number of frames. The scenes at 5400 and 8600
        // ms have no key frame, so their copies go back to 3600 and 7200 ms: 45 frames of lead-in
        // plus 45 of the scene make 90, and 35 plus 35 make 70. Re-encoded, the same scenes hold
        // 45 and 35.
        std::vector<int64_t> starts;
        std::vector<int64_t> frames;
    } cases[] = {
        {{}, {0, 2000, 3600, 3600, 7200, 7200}, {50, 40, 45, 90, 35, 70}},
        {{"--reencode"}, {0, 2000, 3600, 5400, 7200, 8600}, {50, 40, 45, 45, 35, 35}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options.empty() ? "copy" : "reencode");
        const fs::path out = dir_ / (c.options.empty() ? "copy" : "reencode");
        std::vector<std::string> args = {"split",    RYL_DEMO_VIDEO,
                                         "--scenes", (det / "scenes.json").string(),
                                         "-o",       out.string()};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const Result r = Run(args);
        ASSERT_EQ(r.code, 0) << r.err;
        const auto table = Lines(r.out);
        // The printed table has a heading line and then a line per clip, so clip i is at table[i +
        // 1].
        ASSERT_EQ(table.size(), c.starts.size() + 1);
        const Json j = LoadJson(out / "clips.json");
        ASSERT_EQ(j["clips"].items.size(), c.starts.size());
        if (!c.options.empty()) {
            // libx264's defaults as the peer uses them.
            EXPECT_EQ(j["encoder"]["crf"].text, "22");
            EXPECT_EQ(j["encoder"]["preset"].text, "veryfast");
        }
        for (size_t i = 0; i < c.starts.size(); ++i) {
            const Json& clip = j["clips"][i];
            char name[64];
            std::snprintf(name, sizeof name, "demo-Scene-%03zu.mp4", i + 1);
            EXPECT_EQ(clip["file"].text, name);
            EXPECT_EQ(clip["startMs"].number, c.starts[i]);
            EXPECT_EQ(clip["frames"].number, c.frames[i]);
            // ffprobe fills nb_read_frames only when told to count, so the option travels along in
            // the entries text. The count comes from decoding the file, independently of what
            // clips.json claims.
            const auto counted = Probe(out / name, "v:0", "stream=nb_read_frames -count_frames");
            ASSERT_EQ(counted.size(), 1u);
            EXPECT_EQ(std::atoll(counted[0].c_str()), c.frames[i]) << name;
            EXPECT_NE(table[i + 1].find(name), std::string::npos) << table[i + 1];
        }
    }
}

// detect --split: the scenes just found, cut in the same run into the
// detection's folder; ffprobe measures each clip.
TEST_F(SplitTest, DetectSplitCutsTheScenesItFound) {
    const struct {
        std::vector<std::string> options;
        // With -s 40 the list starts at 40, not 0: frames keep their numbers in the source, which
        // is why they can index sourceSums_ below.
        std::vector<int64_t> sceneFrames;  // first frames of the scenes found
        bool reencode;
    } cases[] = {
        {{"--split"}, {0, 40, 80}, false},
        // From frame 40 on (1.6 s), frame-exact and lossless.
        {{"-s", "40", "--split", "--reencode", "--crf", "0", "--preset", "ultrafast"},
         {40, 80},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reencode ? "reencode" : "copy");
        const fs::path out = dir_ / (c.reencode ? "reencode" : "copy");
        std::vector<std::string> args = {"detect", Media("av.mp4").string(), "--no-thumbnails",
                                         "-o", out.string()};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const Result r = Run(args);
        ASSERT_EQ(r.code, 0) << r.err;
        const Json scenes = LoadJson(out / "scenes.json");
        const Json clips = LoadJson(out / "clips.json");
        // The clip list names the scene list it was cut from, here the one the same run has just
        // written.
        EXPECT_EQ(clips["sceneList"].text, (out / "scenes.json").string());
        EXPECT_EQ(clips["mode"].text, c.reencode ? "reencode" : "copy");
        ASSERT_EQ(scenes["scenes"].items.size(), c.sceneFrames.size());
        ASSERT_EQ(clips["clips"].items.size(), c.sceneFrames.size());
        // Counts the names that end in .mp4. The length test comes first because size() - 4 is
        // unsigned: for a three-letter name it would wrap round to npos, which is also what find
        // returns when there is no match.
        size_t files = 0;
        for (const std::string& name : Names(out))
            files += name.size() > 4 && name.find(".mp4") == name.size() - 4;
        EXPECT_EQ(files, c.sceneFrames.size());
        for (size_t i = 0; i < c.sceneFrames.size(); ++i) {
            SCOPED_TRACE("clip " + std::to_string(i + 1));
            const Json& scene = scenes["scenes"][i];
            const Json& clip = clips["clips"][i];
            EXPECT_EQ(scene["firstFrame"].number, c.sceneFrames[i]);
            EXPECT_EQ(clip["sceneStartFrame"].number, c.sceneFrames[i]);
            EXPECT_EQ(clip["sceneStartMs"].number, scene["startMs"].number);
            EXPECT_EQ(clip["sceneEndMs"].number, scene["endMs"].number);
            const fs::path file = out / clip["file"].text;
            // Measured from the file itself, then held against the scene when re-encoding and
            // against the clip's own start and end when copying.
            const double seconds = ProbeNumber(file, "v:0", "duration");
            if (c.reencode) {
                // Exactly the scene: its length and its first frame.
                EXPECT_NEAR(seconds, scene["durationMs"].number / 1000.0, 1e-6);
                const auto sums = FrameSums(file);
                ASSERT_FALSE(sums.empty());
                EXPECT_EQ(sums.front(), sourceSums_[c.sceneFrames[i]]);
            } else {
                // From the key frame at or before the scene to the next scene.
                EXPECT_NEAR(seconds, (clip["endMs"].number - clip["startMs"].number) / 1000.0,
                            1e-6);
                EXPECT_LE(clip["startFrame"].number, c.sceneFrames[i]);
            }
        }
    }
    // With --prefix two videos split into one folder keep a clip list each.
    const fs::path shared = dir_ / "shared";
    const fs::path other = dir_ / "other.mp4";
    // The same content under another name, so only the stem can keep the two results apart in the
    // shared folder.
    fs::copy_file(Media("av.mp4"), other);
    for (const fs::path& video : {Media("av.mp4"), other}) {
        const Result r = Run({"detect", video.string(), "--no-thumbnails", "--prefix", "--split",
                              "-o", shared.string()});
        ASSERT_EQ(r.code, 0) << r.err;
    }
    // A list without the prefix would be overwritten by the second video.
    EXPECT_FALSE(fs::exists(shared / "clips.json"));
    for (const std::string stem : {"av", "other"}) {
        const Json clips = LoadJson(shared / (stem + "-clips.json"));
        EXPECT_EQ(clips["sceneList"].text, (shared / (stem + "-scenes.json")).string());
        ASSERT_EQ(clips["clips"].items.size(), 3u);
        // rfind with position 0 can match only at the very start, so a result of 0 means the name
        // begins with the stem.
        for (const Json& clip : clips["clips"].items)
            EXPECT_EQ(clip["file"].text.rfind(stem + "-Scene-", 0), 0u) << clip["file"].text;
    }

    // The split's options mean nothing without it, and what the split would
    // refuse is refused before the detection runs.
    const struct {
        std::vector<std::string> args;
        const char* message;
    } refused[] = {{{"--reencode"}, "--reencode needs --split"},
                   {{"--template", "$SCENE_NUMBER"}, "--template needs --split"},
                   {{"--split", "--crf", "20"}, "--crf needs --reencode"},
                   {{"--split", "--reencode", "--encoder", "no-such-encoder"},
                    "unknown encoder 'no-such-encoder'"},
                   {{"--split", "--template", "clip"}, "the same file name 'clip.mp4'"}};
    for (const auto& c : refused) {
        const fs::path out = dir_ / "refused";
        std::vector<std::string> args = {"detect", Media("av.mp4").string(), "-o", out.string()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Result r = Run(args);
        EXPECT_EQ(r.code, 1) << c.message;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        // The folder is absent altogether, so the detection has not left its scene list there
        // either. The template 'clip' is refused because it gives every scene the same name.
        EXPECT_FALSE(fs::exists(out)) << c.message;
    }
}

TEST_F(SplitTest, NamesFollowTheTemplate) {
    const struct {
        // Null stands for a run without --template. Colons in times become semicolons, '$$' gives
        // one '$', and an unknown variable or an unclosed brace stays as written. A name without a
        // known video extension gets .mp4 added, so 'clip.$SCENE_NUMBER' becomes clip.001.mp4.
        const char* nameTemplate;
        std::vector<std::string> names;
        // The name ffprobe reports for the container, which is the demuxer's whole list of
        // aliases; null skips the probe.
        const char* format;
    } cases[] = {
        {nullptr,
         {"av-Scene-001.mp4", "av-Scene-002.mp4", "av-Scene-003.mp4"},
         "mov,mp4,m4a,3gp,3g2,mj2"},
        {"$VIDEO_NAME $START_TIME-$END_TIME",
         {"av 00;00;00.000-00;00;01.600.mp4", "av 00;00;01.600-00;00;03.200.mp4",
          "av 00;00;03.200-00;00;04.800.mp4"},
         "mov,mp4,m4a,3gp,3g2,mj2"},
        {"${SCENE_NUMBER}_$START_FRAME-$END_FRAME.mkv",
         {"001_0-40.mkv", "002_40-80.mkv", "003_80-120.mkv"},
         "matroska,webm"},
        {"$START_PTS-${END_PTS}ms $$5 $NOPE ${SCENE_NUMBER",
         {"0-1600ms $5 $NOPE ${SCENE_NUMBER.mp4", "1600-3200ms $5 $NOPE ${SCENE_NUMBER.mp4",
          "3200-4800ms $5 $NOPE ${SCENE_NUMBER.mp4"},
         nullptr},
        {"clip.$SCENE_NUMBER", {"clip.001.mp4", "clip.002.mp4", "clip.003.mp4"}, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.nameTemplate ? c.nameTemplate : "default");
        // The whole listing is compared below, so files of the previous template have to go.
        fs::remove_all(dir_ / "out");
        std::vector<std::string> more;
        if (c.nameTemplate) more = {"--template", c.nameTemplate, "-q"};
        // Scene 3 only differs from the others in its numbers.
        const Result r = Split("av.mp4", more);
        ASSERT_EQ(r.code, 0) << r.err;
        // A copy, because clips.json is added and the order changed to match Names. c.names keeps
        // the order of the scenes for the check of the clip list.
        auto expected = c.names;
        expected.push_back("clips.json");
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(Names(dir_ / "out"), expected);
        if (c.format) {
            EXPECT_EQ(Lines(Shell(Ffprobe() +
                                  " -v error -show_entries format=format_name -of "
                                  "default=nw=1:nk=1 " +
                                  Quote((dir_ / "out" / c.names[0]).string())))[0],
                      c.format);
        }
        const Json j = LoadJson(dir_ / "out" / "clips.json");
        for (size_t i = 0; i < c.names.size(); ++i) {
            EXPECT_EQ(j["clips"][i]["file"].text, c.names[i]);
        }
    }
}

TEST_F(SplitTest, HostileNamesStayInsideTheOutputFolder) {
    // A video whose own name carries control characters and a separator
    // look-alike, and templates that try to leave the folder.
    const fs::path video = dir_ / "bad\x1b[31m\tname.mp4";
    fs::copy_file(Media("av.mp4"), video);
    const struct {
        const char* nameTemplate;
        // Name expected for the first scene. Separators, control characters and invalid bytes each
        // become '_', and so does a leading dot, while other dots stay: '../../escape' turns into
        // '_._.._escape'.
        const char* first;
    } cases[] = {
        {"../../escape-$SCENE_NUMBER", "_._.._escape-001.mp4"},
        {"/tmp/abs-$SCENE_NUMBER", "_tmp_abs-001.mp4"},
        {"..\\..\\win-$SCENE_NUMBER", "_._.._win-001.mp4"},
        {".hidden-$SCENE_NUMBER", "_hidden-001.mp4"},
        {"$VIDEO_NAME-$SCENE_NUMBER", "bad_[31m_name-001.mp4"},
        {"line\nbreak\x7f\xff-$SCENE_NUMBER", "line_break__-001.mp4"},
    };
    // Taken before the first run, when the folder holds just the copied video; the same listing
    // must come back once out is removed.
    const auto before = Names(dir_);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.nameTemplate);
        fs::remove_all(dir_ / "out");
        const Result r = Run({"split", video.string(), "--scenes", Media("scenes.json").string(),
                              "-o", (dir_ / "out").string(), "--template", c.nameTemplate});
        ASSERT_EQ(r.code, 0) << r.err;
        const auto names = Names(dir_ / "out");
        // Three clips and clips.json. Had one name led elsewhere, the count would be short.
        ASSERT_EQ(names.size(), 4u);
        EXPECT_NE(std::find(names.begin(), names.end(), c.first), names.end()) << names[0];
        for (const auto& n : names) {
            EXPECT_EQ(n.find('/'), std::string::npos);
            EXPECT_NE(n[0], '.') << n;
        }
    }
    fs::remove_all(dir_ / "out");
    EXPECT_EQ(Names(dir_), before);
    // Two levels up from dir_/out is work_, so this is where the first template would have landed
    // if taken as a path.
    EXPECT_FALSE(fs::exists(work_ / "escape-001.mp4"));
    EXPECT_FALSE(fs::exists("/tmp/abs-001.mp4"));

    // A name too long for the file system loses the end of the video's
    // name, at a character boundary, and keeps the scene's number.
    std::string longName;
    // With .mp4 the source's name takes 252 bytes and fits the usual limit of 255 for a file name,
    // but adding '-Scene-001.mp4' to the 248 bytes would make 262.
    for (int i = 0; i < 124; ++i) longName += "\xC3\xA9";  // e acute, 248 bytes
    fs::copy_file(Media("av.mp4"), dir_ / (longName + ".mp4"));
    Result r = Run({"split", (dir_ / (longName + ".mp4")).string(), "--scenes",
                    Media("scenes.json").string(), "-o", (dir_ / "out").string(), "-q"});
    ASSERT_EQ(r.code, 0) << r.err;
    for (int i = 1; i <= kScenes; ++i) {
        // The suffix takes 14 bytes, which leaves 241 for the video's name. Each character is two
        // bytes long, so the cut falls at 240 and the full name has 254 bytes.
        const std::string name = longName.substr(0, 240) + "-Scene-00" + std::to_string(i) + ".mp4";
        EXPECT_EQ(name.size(), 254u);
        EXPECT_TRUE(fs::exists(dir_ / "out" / name)) << i;
    }
    fs::remove_all(dir_ / "out");
    fs::remove(dir_ / (longName + ".mp4"));

    // A symbolic link where a clip goes is replaced, never written through;
    // a folder in the way stops the job before it writes anything.
    fs::create_directories(dir_ / "out");
    std::ofstream(dir_ / "victim.txt") << "keep me";
    fs::create_symlink(dir_ / "victim.txt", dir_ / "out" / "av-Scene-001.mp4");
    r = Split("av.mp4", {"-q"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(ReadWhole(dir_ / "victim.txt"), "keep me");
    // symlink_status looks at the entry itself. A plain status would follow a link that was still
    // there and report its target as a regular file.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir_ / "out" / "av-Scene-001.mp4")));

    fs::remove_all(dir_ / "out");
    fs::create_directories(dir_ / "out" / "av-Scene-002.mp4");
    r = Split("av.mp4", {"-q"});
    EXPECT_EQ(r.code, 3);
    EXPECT_NE(r.err.find("a folder of that name is in the way"), std::string::npos) << r.err;
    // The folder blocks the second clip, yet the first is not written either, so all the names are
    // checked before any cutting starts.
    EXPECT_EQ(Names(dir_ / "out"), std::vector<std::string>{"av-Scene-002.mp4"});
}

TEST_F(SplitTest, BadRequestsAreRefusedBeforeAnythingIsWritten) {
    const std::string scenes = Media("scenes.json").string();
    // Each list fails in its own way: this one is cut off in mid-array, other.json states a length
    // of 9 s for a 4.8 s video, late.json states no length but has a scene beyond the end, and
    // fields.json has no firstFrame.
    std::ofstream(dir_ / "garbage.json") << "{\"scenes\": [1, 2";
    std::ofstream(dir_ / "other.json")
        << "{\"durationMs\": 9000, \"scenes\": [{\"startMs\": 0, \"endMs\": 9000, "
           "\"firstFrame\": 0}]}";
    std::ofstream(dir_ / "late.json")
        << "{\"scenes\": [{\"startMs\": 6000, \"endMs\": 7000, \"firstFrame\": 150}]}";
    std::ofstream(dir_ / "fields.json") << "{\"scenes\": [{\"startMs\": 0, \"endMs\": 100}]}";
    const std::string av = Media("av.mp4").string();
    const std::string raw = (dir_ / "raw.h264").string();
    // A bare H.264 stream has no container and so no timestamps, which a cut by time cannot do
    // without.
    Shell(Ffmpeg() + " -nostdin -v error -y -i " + Quote(av) + " -map 0:v -c copy " + Quote(raw));
    const struct {
        std::vector<std::string> args;
        // 1 where the request or the scene list is at fault, 2 where the video cannot be opened or
        // used.
        int code;
        const char* message;
    } cases[] = {
        {{"split"}, 1, "no video given"},
        {{"split", av}, 1, "no scene list given"},
        {{"split", av, "--scenes", scenes, "--crf", "20"}, 1, "--crf needs --reencode"},
        {{"split", av, "--scenes", scenes, "--reencode", "--crf", "2x"}, 1, "invalid --crf '2x'"},
        {{"split", av, "--scenes", scenes, "--reencode", "--encoder", "nope"},
         1,
         "unknown encoder 'nope'"},
        {{"split", av, "--scenes", scenes, "--reencode", "--encoder", "aac"},
         1,
         "'aac' is not a video encoder"},
        {{"split", av, "--scenes", scenes, "--reencode", "--encoder", "mpeg4", "--crf", "3"},
         1,
         "has no crf option"},
        {{"split", av, "--scenes", scenes, "--reencode", "--preset", "warp"},
         1,
         "does not accept --preset warp"},
        {{"split", av, "--scenes", scenes, "--template", "x"}, 1, "the same file name 'x.mp4'"},
        {{"split", av, "--scenes", scenes, "--template", "$SCENE_NUMBER.webm"},
         1,
         "a .webm file cannot hold h264 video by stream copy"},
        {{"split", av, "--scenes", (dir_ / "missing.json").string()},
         1,
         "No such file or directory"},
        {{"split", av, "--scenes", (dir_ / "garbage.json").string()}, 1, "not valid JSON"},
        {{"split", av, "--scenes", (dir_ / "other.json").string()},
         1,
         "describes a video of 00:00:09.000"},
        {{"split", av, "--scenes", (dir_ / "late.json").string()},
         1,
         "scene 1 starts at 00:00:06.000, not before the end"},
        {{"split", av, "--scenes", (dir_ / "fields.json").string()}, 1, "lacks a whole-number"},
        {{"split", (dir_ / "none.mp4").string(), "--scenes", scenes},
         2,
         "No such file or directory"},
        {{"split", raw, "--scenes", scenes}, 2, "its video carries no timestamps"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.size() > 2 ? c.args.back() : c.args.back());
        const Result r = Run(c.args);
        EXPECT_EQ(r.code, c.code) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
        // No case passes -o, so the check is for a folder below dir_, where the tool runs.
        EXPECT_FALSE(fs::exists(dir_ / "av-scenes")) << "nothing written";
    }
    const Result help = Run({"split", "--help"});
    EXPECT_EQ(help.code, 0);
    EXPECT_NE(help.out.find("$START_TIME"), std::string::npos);
}

TEST_F(SplitTest, AStopSignalKeepsTheClipsWrittenAndLeavesNoPartialFile) {
    // Thirty scenes of two seconds, slow enough to encode that the job is
    // still running when the first clip is there.
    const fs::path video = dir_ / "long.mp4";
    Shell(Ffmpeg() +
          " -nostdin -v error -y -f lavfi -i testsrc2=s=320x180:r=25:d=60 -f lavfi -i "
          "sine=d=60 -c:v libx264 -preset ultrafast -g 50 -c:a aac " +
          Quote(video.string()));
    std::ofstream list(dir_ / "long.json");
    list << "{\"scenes\": [";
    for (int i = 0; i < 30; ++i) {
        list << (i ? "," : "") << "{\"startMs\": " << i * 2000 << ", \"endMs\": " << (i + 1) * 2000
             << ", \"firstFrame\": " << i * 50 << "}";
    }
    list << "]}";
    // The stream stays in scope, so it has to be closed by hand for the buffered text to reach the
    // file before the tool reads it.
    list.close();
    const struct {
        int signal;
        int presses;
        // The shell's convention of 128 plus the signal number: 130 for SIGINT (2) and 143 for
        // SIGTERM (15).
        int code;
        const char* name;
    } cases[] = {
        {SIGINT, 1, 130, "Ctrl-C"}, {SIGINT, 2, 130, "Ctrl-C"}, {SIGTERM, 1, 143, "SIGTERM"}};
    for (const auto& c : cases) {
        const int presses = c.presses;
        SCOPED_TRACE(std::to_string(presses) + " " + c.name);
        // Each case gets its own folder, such as out2-1 or out2-2. A clip left by an earlier case
        // would end the wait below at once.
        const fs::path out =
            dir_ / ("out" + std::to_string(c.signal) + "-" + std::to_string(presses));
        Tool tool({"split", video.string(), "--scenes", (dir_ / "long.json").string(), "-o",
                   out.string(), "--reencode", "--preset", "medium"},
                  dir_);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // Waits for the first finished clip, so that there is something to keep when the signal
        // arrives. The deadline ends the loop if the tool fails and no clip ever comes.
        while (!fs::exists(out / "long-Scene-001.mp4") &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        for (int i = 0; i < presses; ++i) {
            // Pending standard signals of one kind are merged, so two sent back to back could
            // arrive as one. The pause gives the first time to be taken.
            if (i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
            tool.Signal(c.signal);
        }
        const Result r = tool.Wait();
        EXPECT_EQ(r.code, c.code) << r.err;
        for (const auto& name : Names(out)) {
            EXPECT_EQ(name.find(".part"), std::string::npos) << "left behind: " << name;
        }
        // After a second press only the exit code and the absence of partial files are required,
        // not a clip list.
        if (presses == 1) {
            const Json j = LoadJson(out / "clips.json");
            EXPECT_EQ(j["outcome"].text, "stopped");
            const size_t done = j["clips"].items.size();
            EXPECT_GE(done, 1u);
            // Fewer than all thirty, or the job would have finished before the signal and the test
            // would show nothing.
            EXPECT_LT(done, 30u);
            // The clips listed plus clips.json itself, so no file lies in the folder unlisted.
            EXPECT_EQ(Names(out).size(), done + 1);
            // This c is a clip and hides the case of the same name until the loop ends. Each
            // listed clip must decode to its full 50 frames, so none was cut short by the stop.
            for (const Json& c : j["clips"].items) {
                EXPECT_EQ(FrameSums(out / c["file"].text).size(), 50u) << c["file"].text;
            }
            EXPECT_NE(r.out.find(std::string("stopped by ") + c.name), std::string::npos) << r.out;
        }
    }
}

}  // namespace
