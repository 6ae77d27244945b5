// The rylscene tool end to end: the built binary run on the demo video and
// on generated files, its outputs read back and checked.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <jpeglib.h>
#include <png.h>

#include "child.h"
#include "json.h"
#include "read_back.h"

namespace fs = std::filesystem;
using clitest::Json;

namespace {

using clitest::Lines;
using clitest::LoadJson;
using clitest::ReadWhole;

// The demo's scenes as samples/make-demo.sh makes them, 25 fps.
constexpr int64_t kDemoStarts[] = {0, 2000, 3600, 5400, 7200, 8600};
constexpr int64_t kDemoEnd = 10000;
constexpr int kDemoScenes = 6;

const fs::path& TempDir() {
    static const fs::path dir = [] {
        const char* t = std::getenv("TMPDIR");
        return fs::path(t && *t ? t : "/tmp");
    }();
    return dir;
}

using Result = clitest::Ran;

// stdout and stderr in files of dir; errFd, when given, is the child's
// stderr instead of a file; inChild, when given, runs in the child before
// the tool starts.
class Process : public clitest::Child {
public:
    Process(const std::vector<std::string>& args, const fs::path& dir, const fs::path& cwd,
            int errFd = -1, const std::function<void()>& inChild = nullptr)
        : Child(args, {.cwd = cwd,
                       .outFile = dir / "stdout.txt",
                       .errFile = dir / "stderr.txt",
                       .errFd = errFd,
                       .inChild = inChild}) {}
    Result Wait(std::chrono::seconds timeout = std::chrono::seconds(60)) {
        return Child::Wait(timeout);
    }
};

// Thumbnails the library left in the temporary folder: there must be none
// once the tool has ended.
std::vector<fs::path> LeftoverBmps() {
    std::vector<fs::path> found;
    for (const auto& e : fs::directory_iterator(TempDir())) {
        if (e.path().extension() == ".bmp") found.push_back(e.path());
    }
    return found;
}

struct Picture {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb;
    const uint8_t* At(int x, int y) const { return &rgb[(static_cast<size_t>(y) * width + x) * 3]; }
};

bool DecodePng(const fs::path& p, Picture& pic) {
    png_image img;
    std::memset(&img, 0, sizeof img);
    img.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&img, p.c_str())) return false;
    img.format = PNG_FORMAT_RGB;
    pic.width = static_cast<int>(img.width);
    pic.height = static_cast<int>(img.height);
    pic.rgb.resize(PNG_IMAGE_SIZE(img));
    const bool ok = png_image_finish_read(&img, nullptr, pic.rgb.data(), 0, nullptr) != 0;
    png_image_free(&img);
    return ok;
}

struct JpegErr {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
};

bool DecodeJpeg(const fs::path& p, Picture& pic) {
    std::FILE* f = std::fopen(p.c_str(), "rb");
    if (!f) return false;
    jpeg_decompress_struct cinfo;
    JpegErr err;
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = [](j_common_ptr c) {
        std::longjmp(reinterpret_cast<JpegErr*>(c->err)->jump, 1);
    };
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        std::fclose(f);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_stdio_src(&cinfo, f);
    jpeg_read_header(&cinfo, TRUE);
    cinfo.out_color_space = JCS_RGB;
    jpeg_start_decompress(&cinfo);
    pic.width = static_cast<int>(cinfo.output_width);
    pic.height = static_cast<int>(cinfo.output_height);
    pic.rgb.resize(static_cast<size_t>(pic.width) * pic.height * 3);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = &pic.rgb[static_cast<size_t>(cinfo.output_scanline) * pic.width * 3];
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    std::fclose(f);
    return true;
}

uint32_t Le32(const std::string& d, size_t at) {
    return static_cast<uint8_t>(d[at]) | (static_cast<uint8_t>(d[at + 1]) << 8) |
           (static_cast<uint8_t>(d[at + 2]) << 16) |
           (static_cast<uint32_t>(static_cast<uint8_t>(d[at + 3])) << 24);
}

// Uncompressed bottom-up 24/32-bit BMP, as the tool and the library write.
bool DecodeBmp(const fs::path& p, Picture& pic) {
    const std::string d = ReadWhole(p);
    if (d.size() < 54 || d[0] != 'B' || d[1] != 'M') return false;
    const uint32_t offset = Le32(d, 10);
    pic.width = static_cast<int32_t>(Le32(d, 18));
    pic.height = static_cast<int32_t>(Le32(d, 22));
    const int bits = static_cast<uint8_t>(d[28]) | (static_cast<uint8_t>(d[29]) << 8);
    if (pic.width <= 0 || pic.height <= 0 || (bits != 24 && bits != 32) || Le32(d, 30) != 0)
        return false;
    const size_t stride = (static_cast<size_t>(pic.width) * bits / 8 + 3) & ~size_t{3};
    if (offset + stride * pic.height > d.size()) return false;
    pic.rgb.resize(static_cast<size_t>(pic.width) * pic.height * 3);
    for (int y = 0; y < pic.height; ++y) {
        const char* row = d.data() + offset + stride * (pic.height - 1 - y);
        for (int x = 0; x < pic.width; ++x) {
            uint8_t* px = &pic.rgb[(static_cast<size_t>(y) * pic.width + x) * 3];
            px[0] = static_cast<uint8_t>(row[x * bits / 8 + 2]);
            px[1] = static_cast<uint8_t>(row[x * bits / 8 + 1]);
            px[2] = static_cast<uint8_t>(row[x * bits / 8]);
        }
    }
    return true;
}

bool Decode(const fs::path& p, Picture& pic) {
    const std::string ext = p.extension().string();
    if (ext == ".png") return DecodePng(p, pic);
    if (ext == ".jpg") return DecodeJpeg(p, pic);
    if (ext == ".bmp") return DecodeBmp(p, pic);
    return false;
}

std::string Time(int64_t ms) {
    char b[32];
    std::snprintf(b, sizeof b, "%02lld:%02lld:%02lld.%03lld", static_cast<long long>(ms / 3600000),
                  static_cast<long long>(ms / 60000 % 60), static_cast<long long>(ms / 1000 % 60),
                  static_cast<long long>(ms % 1000));
    return b;
}

class CliTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        work_ = TempDir() / "cli-work";
        fs::remove_all(work_);
        fs::create_directories(work_);
    }
    static void TearDownTestSuite() { fs::remove_all(work_); }

    void SetUp() override {
        dir_ = work_ / ::testing::UnitTest::GetInstance()->current_test_info()->name();
        for (char& c : name_ = dir_.filename().string()) {
            if (c == '/') c = '_';
        }
        dir_ = work_ / name_;
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override {
        const auto left = LeftoverBmps();
        EXPECT_TRUE(left.empty()) << "thumbnails left in the temporary folder, e.g. "
                                  << left.front();
        for (const auto& p : left) fs::remove(p);
    }

    Result Run(const std::vector<std::string>& args) {
        Process p(args, dir_, dir_);
        return p.Wait();
    }

    // A 5-minute video that alternates two sources every second, made by
    // looping a two-second clip: a run over it lasts long enough to be
    // interrupted, and it has a cut every second.
    // Made again when a suite's tear-down has removed the work folder.
    static const fs::path& LongVideo() {
        static fs::path path;
        if (!path.empty() && fs::exists(path)) return path;
        const fs::path seg = work_ / "segment.mp4";
        const fs::path out = work_ / "long.mp4";
        const std::string ffmpeg = RYL_FFMPEG_EXE;
        const std::string a =
            ffmpeg +
            " -nostdin -loglevel error -y -filter_complex "
            "'testsrc2=s=320x180:r=25:d=1[a];smptebars=s=320x180:r=25:d=1[b];"
            "[a][b]concat=n=2:v=1:a=0,format=yuv420p' -c:v libx264 -preset ultrafast -g 25 '" +
            seg.string() + "'";
        const std::string b = ffmpeg + " -nostdin -loglevel error -y -stream_loop 149 -i '" +
                              seg.string() + "' -c copy '" + out.string() + "'";
        path = std::system(a.c_str()) == 0 && std::system(b.c_str()) == 0 ? out : fs::path();
        return path;
    }

    static fs::path work_;
    fs::path dir_;
    std::string name_;
};

fs::path CliTest::work_;

std::vector<std::string> Keys(const Json& j) { return j.order; }

// The fields cli/README.md documents, in the order the tool writes them.
const std::vector<std::string> kTopKeys = {"tool",         "video",
                                           "width",        "height",
                                           "frameRate",    "frameRateFraction",
                                           "durationMs",   "duration",
                                           "frameCount",   "settings",
                                           "outcome",      "analysedUntilMs",
                                           "contactSheet", "contactSheetPages",
                                           "sceneCount",   "scenes"};
const std::vector<std::string> kSettingsKeys = {"startMs", "endMs", "threshold", "minSceneLengthMs",
                                                "thumbnailFormat"};
const std::vector<std::string> kSceneKeys = {"index",     "startMs",  "durationMs", "endMs",
                                             "start",     "duration", "end",        "firstFrame",
                                             "thumbnail", "images"};

struct Size {
    int width;
    int height;
};
// The demo's own size: the pictures from its frames keep it.
constexpr Size kDemoSize = {640, 360};
// The library's pictures.
constexpr Size kLibrarySize = {800, 600};
// The structure detector's settings, and how each scene begins after the
// other fields.
const std::vector<std::string> kStructureSettingsKeys = {
    "startMs",          "endMs",          "detector", "sensitivity", "threshold",
    "minSceneLengthMs", "thumbnailFormat"};
const std::vector<std::string> kStructureSceneKeys = [] {
    std::vector<std::string> keys = kSceneKeys;
    keys.push_back("transition");
    keys.push_back("transitionSpan");
    return keys;
}();

// Checks the document's shape and its scene list against the expected
// starts: contiguous, numbered from 1, timecodes matching the numbers, one
// picture of the given size per scene, from the scene's first frame (the
// library's) or from within it.
void CheckReport(const Json& j, const std::vector<int64_t>& starts, int64_t end,
                 const std::string& format, const fs::path& dir, Size size = kDemoSize) {
    ASSERT_EQ(j.type, Json::Object);
    EXPECT_EQ(Keys(j), kTopKeys);
    const bool structure = j["settings"].Has("detector");
    EXPECT_EQ(Keys(j["settings"]), structure ? kStructureSettingsKeys : kSettingsKeys);
    EXPECT_EQ(j["tool"].text, std::string("rylscene ") + RYL_PROJECT_VERSION);
    EXPECT_EQ(j["width"].number, 640);
    EXPECT_EQ(j["height"].number, 360);
    EXPECT_EQ(j["frameRate"].number, 25);
    ASSERT_EQ(j["frameRateFraction"].items.size(), 2u);
    EXPECT_EQ(j["frameRateFraction"][0].number, 25);
    EXPECT_EQ(j["frameRateFraction"][1].number, 1);
    EXPECT_EQ(j["settings"]["endMs"].number, static_cast<double>(end));
    const Json& scenes = j["scenes"];
    ASSERT_EQ(scenes.type, Json::Array);
    ASSERT_EQ(scenes.items.size(), starts.size());
    EXPECT_EQ(j["sceneCount"].number, static_cast<double>(starts.size()));
    for (size_t i = 0; i < starts.size(); ++i) {
        SCOPED_TRACE("scene " + std::to_string(i + 1));
        const Json& s = scenes[i];
        EXPECT_EQ(Keys(s), structure ? kStructureSceneKeys : kSceneKeys);
        const int64_t next = i + 1 < starts.size() ? starts[i + 1] : end;
        EXPECT_EQ(s["index"].number, static_cast<double>(i + 1));
        EXPECT_EQ(s["startMs"].number, static_cast<double>(starts[i]));
        EXPECT_EQ(s["durationMs"].number, static_cast<double>(next - starts[i]));
        EXPECT_EQ(s["endMs"].number, static_cast<double>(next));
        EXPECT_EQ(s["start"].text, Time(starts[i]));
        EXPECT_EQ(s["duration"].text, Time(next - starts[i]));
        EXPECT_EQ(s["end"].text, Time(next));
        EXPECT_EQ(s["firstFrame"].number, static_cast<double>(starts[i] / 40));
        if (format.empty()) {
            EXPECT_EQ(s["thumbnail"].type, Json::Null);
            EXPECT_TRUE(s["images"].items.empty());
            continue;
        }
        ASSERT_EQ(s["images"].items.size(), 1u);
        EXPECT_EQ(s["images"][0]["file"].text, s["thumbnail"].text);
        const double frame = s["images"][0]["frame"].number;
        EXPECT_EQ(s["images"][0]["timeMs"].number, frame * 40);
        if (size.width == kLibrarySize.width && size.height == kLibrarySize.height) {
            EXPECT_EQ(frame, static_cast<double>(starts[i] / 40));
        } else {
            EXPECT_GT(frame, static_cast<double>(starts[i] / 40));
            EXPECT_LT(frame, static_cast<double>(next / 40));
        }
        ASSERT_EQ(s["thumbnail"].type, Json::String);
        char name[64];
        std::snprintf(name, sizeof name, "scene-%03zu_%s.%s", i + 1, Time(starts[i]).c_str(),
                      format.c_str());
        std::string expected = name;
        for (char& c : expected) {
            if (c == ':') c = '-';
        }
        EXPECT_EQ(s["thumbnail"].text, expected);
        Picture pic;
        ASSERT_TRUE(Decode(dir / s["thumbnail"].text, pic)) << s["thumbnail"].text;
        EXPECT_EQ(pic.width, size.width);
        EXPECT_EQ(pic.height, size.height);
    }
}

TEST_F(CliTest, FindsTheSixScenesOfTheDemoAndWritesEveryFile) {
    const Result r =
        Run({"detect", RYL_DEMO_VIDEO, "--detector", "histogram", "-o", (dir_ / "out").string()});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "");  // not a terminal: no progress bar

    // The table: a header, one row per scene, a summary.
    const auto lines = Lines(r.out);
    ASSERT_EQ(lines.size(), static_cast<size_t>(kDemoScenes + 2)) << r.out;
    for (int i = 0; i < kDemoScenes; ++i) {
        const int64_t next = i + 1 < kDemoScenes ? kDemoStarts[i + 1] : kDemoEnd;
        char row[128];
        std::snprintf(row, sizeof row, "%5d  %s  %s  %s  %11lld", i + 1,
                      Time(kDemoStarts[i]).c_str(), Time(next).c_str(),
                      Time(next - kDemoStarts[i]).c_str(),
                      static_cast<long long>(kDemoStarts[i] / 40));
        EXPECT_EQ(lines[i + 1], row);
    }
    EXPECT_NE(lines.back().find("6 scenes, finished"), std::string::npos);

    const fs::path out = dir_ / "out";
    const Json j = LoadJson(out / "scenes.json");
    CheckReport(j, std::vector<int64_t>(std::begin(kDemoStarts), std::end(kDemoStarts)), kDemoEnd,
                "png", out);
    EXPECT_EQ(j["video"].text, RYL_DEMO_VIDEO);
    EXPECT_EQ(j["durationMs"].number, 10000);
    EXPECT_EQ(j["duration"].text, "00:00:10.000");
    EXPECT_EQ(j["frameCount"].number, 250);
    EXPECT_EQ(j["outcome"].text, "finished");
    EXPECT_EQ(j["analysedUntilMs"].type, Json::Null);
    EXPECT_EQ(j["settings"]["startMs"].number, 0);
    EXPECT_EQ(j["settings"]["threshold"].number, 50);
    EXPECT_EQ(j["settings"]["minSceneLengthMs"].number, 1000);
    EXPECT_EQ(j["settings"]["thumbnailFormat"].text, "png");

    // Contact sheet: 3 x 2 tiles of 320 x 240 with labels under a title.
    EXPECT_EQ(j["contactSheet"].text, "contact-sheet.png");
    Picture sheet;
    ASSERT_TRUE(Decode(out / j["contactSheet"].text, sheet));
    EXPECT_EQ(sheet.width, 12 + 3 * (320 + 12));
    EXPECT_EQ(sheet.height, 30 + 12 + 2 * (240 + 24 + 12));

    // CSV: the same columns as the JSON scenes.
    const auto csv = Lines(ReadWhole(out / "scenes.csv"));
    ASSERT_EQ(csv.size(), static_cast<size_t>(kDemoScenes + 1));
    EXPECT_EQ(csv[0], "index,start_ms,duration_ms,end_ms,start,duration,end,first_frame,thumbnail");
    for (int i = 0; i < kDemoScenes; ++i) {
        const Json& s = j["scenes"][i];
        std::ostringstream row;
        row << i + 1 << ',' << kDemoStarts[i] << ',' << s["durationMs"].number << ','
            << s["endMs"].number << ',' << s["start"].text << ',' << s["duration"].text << ','
            << s["end"].text << ',' << kDemoStarts[i] / 40 << ',' << s["thumbnail"].text;
        EXPECT_EQ(csv[i + 1], row.str());
    }

    // EDL: one cut per scene, source and record timecodes at 25 fps.
    const auto edl = Lines(ReadWhole(out / "scenes.edl"));
    ASSERT_GE(edl.size(), 3u);
    EXPECT_EQ(edl[0], "TITLE: demo");
    EXPECT_EQ(edl[1], "FCM: NON-DROP FRAME");
    std::vector<std::string> events;
    for (const auto& l : edl) {
        if (l.size() > 3 && std::isdigit(static_cast<unsigned char>(l[0]))) events.push_back(l);
    }
    ASSERT_EQ(events.size(), static_cast<size_t>(kDemoScenes));
    EXPECT_EQ(events[0],
              "001  AX       V     C        00:00:00:00 00:00:02:00 00:00:00:00 00:00:02:00");
    EXPECT_EQ(events[1],
              "002  AX       V     C        00:00:02:00 00:00:03:15 00:00:02:00 00:00:03:15");
    EXPECT_EQ(events[5],
              "006  AX       V     C        00:00:08:15 00:00:10:00 00:00:08:15 00:00:10:00");

    // Nothing else in the folder.
    size_t files = 0;
    for (const auto& e : fs::directory_iterator(out)) {
        (void)e;
        ++files;
    }
    EXPECT_EQ(files, static_cast<size_t>(kDemoScenes + 5));
}

TEST_F(CliTest, RangeAndSettingsReachTheLibrary) {
    const Result r =
        Run({"detect", RYL_DEMO_VIDEO, "--start", "3000ms", "--end", "0:07.5", "--threshold", "40",
             "--min-scene-length", "1.5s", "--no-thumbnails", "-q", "-o", (dir_ / "out").string()});
    ASSERT_EQ(r.code, 0) << r.err;
    const Json j = LoadJson(dir_ / "out" / "scenes.json");
    // The cut at 3.6 s comes only 600 ms after the start: too short a scene.
    CheckReport(j, {3000, 5400}, 7500, "", dir_ / "out");
    EXPECT_EQ(j["settings"]["startMs"].number, 3000);
    EXPECT_EQ(j["settings"]["threshold"].number, 40);
    EXPECT_EQ(j["settings"]["minSceneLengthMs"].number, 1500);
    EXPECT_EQ(j["settings"]["thumbnailFormat"].type, Json::Null);
    EXPECT_EQ(j["contactSheet"].type, Json::Null);
    for (const auto& e : fs::directory_iterator(dir_ / "out")) {
        EXPECT_NE(e.path().extension(), ".png") << e.path();
    }
}

// Times in frames at 30000/1001: frame N starts at N x 1001 / 30 ms, rounded
// up to the millisecond that shows it; a length in frames is rounded down.
// The clip cuts from test patterns to colour bars at frame 60 (2002 ms).
TEST_F(CliTest, FramesAreTimesAtTheVideosOwnRate) {
    const fs::path video = dir_ / "ntsc.mp4";
    const std::string make = std::string(RYL_FFMPEG_EXE) +
                             " -nostdin -loglevel error -y -filter_complex "
                             "'testsrc2=s=320x180:r=30000/1001:d=2.002[a];"
                             "smptebars=s=320x180:r=30000/1001:d=2.002[b];"
                             "[a][b]concat=n=2:v=1:a=0,format=yuv420p' -c:v libx264 -preset "
                             "ultrafast '" +
                             video.string() + "'";
    ASSERT_EQ(std::system(make.c_str()), 0);
    const struct {
        std::vector<std::string> args;
        int64_t startMs, endMs, minMs;
        std::vector<int64_t> firstFrames;
    } cases[] = {
        // 31 + 75 frames end where frame 106 starts, 3536.87 ms.
        {{"--start", "31", "--duration", "75f", "--min-scene-length", "10f"},
         1035,
         3537,
         333,
         {31, 60}},
        {{"-s", "31f", "-e", "106", "-m", "10"}, 1035, 3537, 333, {31, 60}},
        {{"-s", "1.035", "-d", "2.502s", "-m", "333ms", "-t", "50"}, 1035, 3537, 333, {31, 60}},
        // The cut comes 967 ms in: too soon for the default minimum.
        {{"-s", "00:00:01.035", "-e", "00:00:03.537"}, 1035, 3537, 1000, {31}},
        // 30 frames at 29.97 are 1001 ms exactly, not one more.
        {{"-s", "30", "-d", "30"}, 1001, 2002, 1000, {30}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[1] + " " + c.args[3]);
        std::vector<std::string> args = {"detect", video.string(), "--no-thumbnails",
                                         "-q",     "-o",           (dir_ / "out").string()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Result r = Run(args);
        ASSERT_EQ(r.code, 0) << r.err;
        const Json j = LoadJson(dir_ / "out" / "scenes.json");
        EXPECT_EQ(j["settings"]["startMs"].number, c.startMs);
        EXPECT_EQ(j["settings"]["endMs"].number, c.endMs);
        EXPECT_EQ(j["settings"]["minSceneLengthMs"].number, c.minMs);
        std::vector<int64_t> first;
        for (const Json& s : j["scenes"].items)
            first.push_back(static_cast<int64_t>(s["firstFrame"].number));
        EXPECT_EQ(first, c.firstFrames);
    }
}

// What an earlier run left goes, the temporary files of one that was killed
// included; files the tool did not write stay.
TEST_F(CliTest, ARunRemovesWhatAnEarlierOneLeft) {
    const fs::path out = dir_ / "out";
    fs::create_directories(out);
    const std::vector<std::string> ours = {"scenes.json",
                                           "scenes.csv",
                                           "scenes.edl",
                                           "contact-sheet.jpg",
                                           "scene-012_00-01-02.345.png",
                                           ".scene-003_00-00-03.600.png.0123abcd.tmp",
                                           ".contact-sheet.bmp.ffff0000.tmp"};
    const std::vector<std::string> theirs = {".notes.txt.0123abcd.tmp", "scene-notes.png",
                                             ".scene-003_00-00-03.600.png.tmp", "my.png"};
    for (const auto& name : ours) std::ofstream(out / name) << "earlier";
    for (const auto& name : theirs) std::ofstream(out / name) << "keep";
    const Result r = Run({"detect", RYL_DEMO_VIDEO, "-o", out.string(), "--no-thumbnails"});
    ASSERT_EQ(r.code, 0) << r.err;
    for (const auto& name : ours) {
        if (name.rfind("scenes.", 0) == 0) {
            EXPECT_NE(ReadWhole(out / name), "earlier") << name;
        } else {
            EXPECT_FALSE(fs::exists(out / name)) << name;
        }
    }
    for (const auto& name : theirs) EXPECT_EQ(ReadWhole(out / name), "keep") << name;
}

void CheckOnlyCompleteFiles(const fs::path& out, const Json& j);

// Links planted in the output folder under the names of its outputs, to a
// file of someone else's, to a folder and to nowhere: every output replaces
// the link (an earlier run's link is removed as a link) and nothing is
// written through one.
TEST_F(CliTest, LinksInTheOutputFolderAreReplacedNotFollowed) {
    const fs::path out = dir_ / "out";
    const fs::path victim = dir_ / "victim.txt";
    const fs::path victimDir = dir_ / "victim-dir";
    fs::create_directories(out);
    fs::create_directories(victimDir);
    std::ofstream(victim) << "precious";
    const std::vector<std::string> names = {"scenes.json",
                                            "scenes.csv",
                                            "scenes.edl",
                                            "scenes.jsonl",
                                            "contact-sheet.png",
                                            "scene-001_00-00-00.000.png",
                                            "scene-002_00-00-02.000.png",
                                            "scene-006_00-00-08.600.png"};
    for (size_t i = 0; i < names.size(); ++i) {
        const fs::path to = i % 3 == 0 ? victim : i % 3 == 1 ? victimDir : dir_ / "nowhere";
        fs::create_symlink(to, out / names[i]);
    }
    const Result r = Run({"detect", RYL_DEMO_VIDEO, "-o", out.string()});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(ReadWhole(victim) == "precious") << "written through a link";
    EXPECT_TRUE(fs::is_empty(victimDir));
    EXPECT_FALSE(fs::exists(dir_ / "nowhere"));
    for (const auto& name : names) {
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(out / name))) << name;
    }
    CheckOnlyCompleteFiles(out, LoadJson(out / "scenes.json"));

    // thumb's picture, written by the tool or by the library (BMP).
    for (const char* name : {"t.png", "t.jpg", "t.bmp"}) {
        SCOPED_TRACE(name);
        fs::create_symlink(victim, dir_ / name);
        const Result t = Run({"thumb", RYL_DEMO_VIDEO, "--at", "1s", "-o", (dir_ / name).string()});
        EXPECT_EQ(t.code, 0) << t.err;
        EXPECT_TRUE(ReadWhole(victim) == "precious") << "written through a link";
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir_ / name)));
        Picture pic;
        EXPECT_TRUE(Decode(dir_ / name, pic));
    }
}

TEST_F(CliTest, DefaultOutputFolderIsNamedAfterTheVideo) {
    const fs::path video = dir_ / "my clip.mp4";
    fs::copy_file(RYL_DEMO_VIDEO, video);
    const Result r = Run({"detect", "my clip.mp4", "--no-thumbnails"});
    ASSERT_EQ(r.code, 0) << r.err;
    const Json j = LoadJson(dir_ / "my clip-scenes" / "scenes.json");
    EXPECT_EQ(j["video"].text, "my clip.mp4");
    EXPECT_EQ(j["sceneCount"].number, kDemoScenes);
    EXPECT_EQ(Lines(ReadWhole(dir_ / "my clip-scenes" / "scenes.edl"))[0], "TITLE: my clip");
}

// Also the other two picture formats, on parts of the demo.
TEST_F(CliTest, ASecondRunReplacesTheFirstOnesFiles) {
    const fs::path out = dir_ / "out";
    ASSERT_EQ(
        Run({"detect", RYL_DEMO_VIDEO, "-o", out.string(), "--end", "4s", "--thumb-format", "jpg"})
            .code,
        0);
    const Json first = LoadJson(out / "scenes.json");
    CheckReport(first, {0, 2000}, 4000, "jpg", out);
    Picture sheet;
    ASSERT_TRUE(Decode(out / "contact-sheet.jpg", sheet));
    EXPECT_EQ(sheet.width, 12 + 2 * (320 + 12));
    EXPECT_EQ(sheet.height, 30 + 12 + 240 + 24 + 12);

    ASSERT_EQ(Run({"detect", RYL_DEMO_VIDEO, "-o", out.string(), "--start", "5s", "--thumb-format",
                   "bmp"})
                  .code,
              0);
    const Json second = LoadJson(out / "scenes.json");
    CheckReport(second, {5000, 7200, 8600}, kDemoEnd, "bmp", out);
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(out)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"contact-sheet.bmp", "scene-001_00-00-05.000.bmp",
                                               "scene-002_00-00-07.200.bmp",
                                               "scene-003_00-00-08.600.bmp", "scenes.csv",
                                               "scenes.edl", "scenes.json", "scenes.jsonl"}));
}

struct UsageCase {
    std::vector<std::string> args;  // "DEMO" stands for the demo video
    const char* message;
};

class UsageErrors : public CliTest, public ::testing::WithParamInterface<UsageCase> {};

TEST_P(UsageErrors, ExitWithOneAndSayWhy) {
    std::vector<std::string> args = GetParam().args;
    for (auto& a : args) {
        if (a == "DEMO") a = RYL_DEMO_VIDEO;
    }
    const Result r = Run(args);
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_NE(r.err.find(GetParam().message), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
    // Nothing was written next to the command.
    EXPECT_FALSE(fs::exists(dir_ / "demo-scenes"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UsageErrors,
    ::testing::Values(
        UsageCase{{}, "Usage: rylscene"}, UsageCase{{"frob"}, "unknown command 'frob'"},
        UsageCase{{"--frob"}, "unknown option '--frob'\n"}, UsageCase{{"detect"}, "no video given"},
        UsageCase{{"detect", "DEMO", "DEMO"}, "give exactly one video"},
        UsageCase{{"detect", "DEMO", "--bogus"}, "unknown option '--bogus'\n"},
        UsageCase{{"detect", "DEMO", "--threshold"}, "option '--threshold' needs a value"},
        UsageCase{{"detect", "DEMO", "--threshold", "101"}, "invalid threshold '101'"},
        UsageCase{{"detect", "DEMO", "--threshold", "-1"}, "invalid threshold '-1'"},
        UsageCase{{"detect", "DEMO", "--threshold=5x"}, "invalid threshold '5x'"},
        UsageCase{{"detect", "DEMO", "--detector", "edges"}, "unknown detector 'edges'"},
        UsageCase{{"detect", "DEMO", "--detector", "histogram", "--sensitivity", "10"},
                  "--sensitivity is the structure detector's setting"},
        UsageCase{{"detect", "DEMO", "--detector", "structure", "--threshold", "40"},
                  "--threshold is the histogram detector's setting"},
        UsageCase{{"detect", "DEMO", "--threshold", "40", "--sensitivity", "10"},
                  "exclude each other"},
        UsageCase{{"detect", "DEMO", "--sensitivity", "101"}, "invalid sensitivity '101'"},
        UsageCase{{"detect", "DEMO", "--sensitivity", "high"}, "invalid sensitivity 'high'"},
        UsageCase{{"detect", "DEMO", "--quiet=yes"}, "option '--quiet' takes no value"},
        UsageCase{{"detect", "DEMO", "--start", "abc"}, "invalid time 'abc' for --start"},
        UsageCase{{"detect", "DEMO", "--end", "00:61:00"}, "invalid time '00:61:00' for --end"},
        UsageCase{{"detect", "DEMO", "--min-scene-length", "-5"},
                  "invalid time '-5' for --min-scene-length"},
        UsageCase{{"detect", "DEMO", "--start", "5s", "--end", "4s"}, "is not after --start"},
        UsageCase{{"detect", "DEMO", "--start", "20s"}, "is not before the end of"},
        UsageCase{{"detect", "DEMO", "--start", "9500ms"},
                  "shorter than the minimum scene length of 1000 ms"},
        UsageCase{{"detect", "DEMO", "--thumb-format", "gif"}, "unknown thumbnail format 'gif'"},
        UsageCase{{"detect", "DEMO", "-q", "-v"}, "--quiet and --verbose exclude each other"},
        UsageCase{{"detect", "DEMO", "--thumb-format", "png", "--no-thumbnails"},
                  "exclude each other"},
        UsageCase{{"detect", "DEMO", "--start", "2.5555"},
                  "invalid time '2.5555' for --start: use frames (120f or 120), seconds (2.5 or "
                  "2.5s), milliseconds (1500ms) or a timecode (hh:mm:ss or hh:mm:ss.mmm)"},
        UsageCase{{"detect", "DEMO", "-s", "250"}, "--start 00:00:10.000 is not before the end"},
        UsageCase{{"detect", "DEMO", "-s", "100", "-e", "50f"},
                  "--end 00:00:02.000 is not after --start 00:00:04.000"},
        UsageCase{{"detect", "DEMO", "--end", "5s", "--duration", "1s"}, "exclude each other"},
        UsageCase{{"detect", "DEMO", "-d", "0"}, "--duration '0' is no time at all"},
        UsageCase{{"detect", "DEMO", "-d", "1x"}, "invalid time '1x' for --duration"},
        UsageCase{{"detect", "DEMO", "-t", "x"}, "invalid threshold 'x'"},
        UsageCase{{"detect", "DEMO", "-m", "5min"}, "invalid time '5min' for --min-scene-length"},
        UsageCase{{"thumb", "DEMO", "--at", "1.5f", "-o", "x.png"}, "invalid time '1.5f' for --at"},
        UsageCase{{"detcet", "DEMO"}, "unknown command 'detcet' (did you mean 'detect'?)"},
        UsageCase{{"help", "thum"}, "unknown command 'thum' (did you mean 'thumb'?)"},
        UsageCase{{"--versoin"}, "unknown option '--versoin' (did you mean '--version'?)"},
        UsageCase{{"-"}, "unknown option '-'\n"}, UsageCase{{"--"}, "unknown option '--'\n"},
        UsageCase{{"detect", "DEMO", "--treshold", "40"},
                  "unknown option '--treshold' (did you mean '--threshold'?)"},
        UsageCase{{"detect", "DEMO", "--min-scene-len=15"},
                  "unknown option '--min-scene-len' (did you mean '--min-scene-length'?)"},
        UsageCase{{"detect", "DEMO", "-start", "5s"},
                  "unknown option '-start' (did you mean '--start'?)"},
        UsageCase{{"detect", "-i", "DEMO"},
                  "unknown option '-i' (name the video without an option)"},
        UsageCase{{"thumb", "DEMO", "--auto", "--ouput", "x.png"},
                  "unknown option '--ouput' (did you mean '--output'?)"},
        UsageCase{{"thumb", "DEMO", "-o", "x.png"}, "either --at TIME or --auto"},
        UsageCase{{"thumb", "DEMO", "--at", "1s", "--auto", "-o", "x.png"},
                  "either --at TIME or --auto"},
        UsageCase{{"thumb", "DEMO", "--at", "1s"}, "no output file given"},
        UsageCase{{"thumb", "DEMO", "--at", "1s", "-o", "x.gif"},
                  "cannot tell the picture format of 'x.gif'"}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

TEST_F(CliTest, HelpAndVersion) {
    const struct {
        std::vector<std::string> args;
        const char* text;
    } cases[] = {{{"--help"}, "Usage: rylscene COMMAND"},
                 {{"help", "detect"}, "--min-scene-length"},
                 {{"detect", "--help"}, "--thumb-format"},
                 {{"detect", "-h"}, "Exit codes"},
                 {{"thumb", "--help"}, "--auto"}};
    for (const auto& c : cases) {
        const Result r = Run(c.args);
        EXPECT_EQ(r.code, 0) << c.args[0];
        EXPECT_NE(r.out.find(c.text), std::string::npos) << r.out;
    }
    const Result v = Run({"--version"});
    EXPECT_EQ(v.code, 0);
    EXPECT_EQ(v.out, std::string("rylscene ") + RYL_PROJECT_VERSION + "\n");
}

// The manual page keeps up with the tool: every command, every option each
// command's help lists (long and short) and every exit code is in it.
TEST_F(CliTest, TheManualPageDescribesEveryCommandAndOption) {
    const std::string page = ReadWhole(RYL_MAN_PAGE);
    ASSERT_FALSE(page.empty());
    auto roff = [](const std::string& text) {
        std::string out;
        for (char c : text) out += c == '-' ? std::string("\\-") : std::string(1, c);
        return out;
    };
    auto isName = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    };
    for (const char* command : {"detect", "thumb", "split", "batch"}) {
        SCOPED_TRACE(command);
        EXPECT_NE(page.find(".SS \"rylscene " + std::string(command)), std::string::npos);
        const Result r = Run({command, "--help"});
        ASSERT_EQ(r.code, 0);
        // Every --name in the help.
        size_t options = 0;
        for (size_t at = r.out.find("--"); at != std::string::npos; at = r.out.find("--", at)) {
            size_t end = at + 2;
            while (end < r.out.size() && isName(r.out[end])) ++end;
            const std::string name = r.out.substr(at, end - at);
            at = end;
            if (name.size() < 3 || name[2] < 'a' || name[2] > 'z') continue;
            ++options;
            EXPECT_NE(page.find(roff(name)), std::string::npos) << name;
        }
        EXPECT_GT(options, 3u);
        // Every short option at the head of a line of the list ("  -o, --output").
        for (const std::string& line : Lines(r.out)) {
            const size_t at = line.find_first_not_of(' ');
            if (at == 0 || at == std::string::npos || line.size() < at + 3 || line[at] != '-' ||
                line[at + 1] == '-' || line[at + 2] != ',')
                continue;
            const std::string letter(1, line[at + 1]);
            EXPECT_NE(page.find(".BR \\-" + letter + " "), std::string::npos)
                << "-" << letter << " in: " << line;
        }
    }
    for (const char* code : {"0", "1", "2", "3", "130"})
        EXPECT_NE(page.find("\n.B " + std::string(code) + "\n"), std::string::npos) << code;
}

TEST_F(CliTest, InputsThatAreNoVideoExitWithTwoAndNameTheFile) {
    std::ofstream(dir_ / "notes.mp4") << "not a video at all\n";
    const std::string sine = std::string(RYL_FFMPEG_EXE) +
                             " -nostdin -loglevel error -y -f lavfi -i sine=d=1 '" +
                             (dir_ / "tone.wav").string() + "'";
    ASSERT_EQ(std::system(sine.c_str()), 0);
    const struct {
        std::string file;
        const char* reason;
    } cases[] = {{(dir_ / "missing.mp4").string(), "No such file or directory"},
                 {(dir_ / "notes.mp4").string(), ""},
                 {(dir_ / "tone.wav").string(), ""},
                 {dir_.string(), ""}};
    for (const auto& c : cases) {
        for (const char* command : {"detect", "thumb"}) {
            SCOPED_TRACE(std::string(command) + " " + c.file);
            std::vector<std::string> args = {command, c.file, "-o", (dir_ / "out.png").string()};
            if (std::string(command) == "thumb") args.push_back("--auto");
            const Result r = Run(args);
            EXPECT_EQ(r.code, 2) << r.err;
            EXPECT_NE(r.err.find("rylscene: cannot open '" + c.file + "': " + c.reason),
                      std::string::npos)
                << r.err;
            EXPECT_FALSE(fs::exists(dir_ / "out.png"));
        }
    }
}

TEST_F(CliTest, FileNamesThatAreNotUtf8AreRefusedWithTheReason) {
    // A real video behind the name, so that only the name can be the reason;
    // an overlong "." and a byte that is never UTF-8.
    const std::string video = (dir_ / "demo-\xC0\xAE.mp4").string();
    fs::copy_file(RYL_DEMO_VIDEO, video);
    for (const char* command : {"detect", "thumb"}) {
        SCOPED_TRACE(command);
        std::vector<std::string> args = {command, video, "-o", (dir_ / "out.png").string()};
        if (std::string(command) == "thumb") args.push_back("--auto");
        const Result r = Run(args);
        EXPECT_EQ(r.code, 2) << r.err;
        EXPECT_NE(r.err.find("cannot open '" + video + "': the file name is not valid UTF-8"),
                  std::string::npos)
            << r.err;
        EXPECT_FALSE(fs::exists(dir_ / "out.png"));
    }
    // The library writes BMP thumbnails itself and takes names as UTF-16.
    const std::string output = (dir_ / "out-\xFF.bmp").string();
    const Result r = Run({"thumb", RYL_DEMO_VIDEO, "-o", output, "--auto"});
    EXPECT_EQ(r.code, 3) << r.err;
    EXPECT_NE(r.err.find("cannot write '" + output + "': the file name is not valid UTF-8"),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(fs::exists(output)) << "nothing written, not even for a moment";
}

struct ThumbCase {
    std::vector<std::string> when;
    const char* file;
    bool smpteBars;  // the frame lies in the colour-bar scene (2.0 to 3.6 s)
};

class Thumbs : public CliTest, public ::testing::WithParamInterface<ThumbCase> {};

TEST_P(Thumbs, SaveTheFrameAtItsOwnSize) {
    const ThumbCase& c = GetParam();
    std::vector<std::string> args = {"thumb", RYL_DEMO_VIDEO, "-o", (dir_ / c.file).string()};
    args.insert(args.end(), c.when.begin(), c.when.end());
    const Result r = Run(args);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out + r.err, "");
    Picture pic;
    ASSERT_TRUE(Decode(dir_ / c.file, pic));
    EXPECT_EQ(pic.width, 640);
    EXPECT_EQ(pic.height, 360);
    // The first colour bar is a light grey.
    const uint8_t* px = pic.At(40, 40);
    const bool grey =
        std::abs(px[0] - px[1]) < 16 && std::abs(px[1] - px[2]) < 16 && px[0] > 150 && px[0] < 215;
    EXPECT_EQ(grey, c.smpteBars) << int(px[0]) << "," << int(px[1]) << "," << int(px[2]);
}

INSTANTIATE_TEST_SUITE_P(Cases, Thumbs,
                         ::testing::Values(ThumbCase{{"--at", "2500ms"}, "a.png", true},
                                           ThumbCase{{"--at", "00:00:03.000"}, "b.jpg", true},
                                           ThumbCase{{"--at", "1s"}, "c.bmp", false},
                                           ThumbCase{{"--auto"}, "d.png", false},
                                           // Frames 49 and 50 at 25 fps: either side of the cut.
                                           ThumbCase{{"--at", "49"}, "e.png", false},
                                           ThumbCase{{"--at", "50f"}, "f.png", true},
                                           ThumbCase{{"--at", "2.5"}, "g.png", true}),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

// Waits until the run has written its first thumbnail into out: from then
// on the detection is under way.
bool WaitForRunToStart(const fs::path& out, std::chrono::seconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::error_code ec;
    while (std::chrono::steady_clock::now() < deadline) {
        for (const auto& e : fs::directory_iterator(out, ec)) {
            if (e.path().filename().string().rfind("scene-", 0) == 0) return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

TEST_F(CliTest, CtrlCStopsTheRunAndWritesWhatWasFound) {
    const fs::path& video = LongVideo();
    ASSERT_FALSE(video.empty()) << "could not make the long video";
    const fs::path out = dir_ / "out";
    Process p({"detect", video.string(), "-o", out.string()}, dir_, dir_);
    ASSERT_TRUE(WaitForRunToStart(out, std::chrono::seconds(30)));
    p.Signal(SIGINT);
    const Result r = p.Wait();
    ASSERT_EQ(r.code, 130) << r.err;
    EXPECT_NE(r.out.find("stopped by Ctrl-C"), std::string::npos) << r.out;

    const Json j = LoadJson(out / "scenes.json");
    EXPECT_EQ(j["outcome"].text, "stopped");
    const double end = j["settings"]["endMs"].number;
    EXPECT_EQ(end, 300000);
    ASSERT_EQ(j["analysedUntilMs"].type, Json::Number);
    EXPECT_GT(j["analysedUntilMs"].number, 0);
    EXPECT_LT(j["analysedUntilMs"].number, end);
    // Scenes found so far: one per second up to the stop, the last one
    // closed at the end of the range; each with its thumbnail.
    const Json& scenes = j["scenes"];
    ASSERT_GE(scenes.items.size(), 1u);
    double at = 0;
    for (size_t i = 0; i < scenes.items.size(); ++i) {
        EXPECT_EQ(scenes[i]["startMs"].number, at);
        if (i + 1 < scenes.items.size()) {
            EXPECT_EQ(scenes[i]["durationMs"].number, 1000);
        }
        at += scenes[i]["durationMs"].number;
        Picture pic;
        EXPECT_TRUE(Decode(out / scenes[i]["thumbnail"].text, pic)) << scenes[i]["thumbnail"].text;
    }
    EXPECT_EQ(at, end);
    EXPECT_TRUE(fs::exists(out / "contact-sheet.png"));
}

// A folder that takes no new file. Root ignores permission bits; the
// immutable flag stops it too, where the file system and the capabilities
// allow it.
bool SetWritable(const fs::path& dir, bool writable) {
    if (geteuid() != 0) {
        fs::permissions(
            dir, writable ? fs::perms::owner_all : fs::perms::owner_read | fs::perms::owner_exec);
        return true;
    }
    const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    int flags = 0;
    bool ok = fd >= 0 && ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = writable ? flags & ~FS_IMMUTABLE_FL : flags | FS_IMMUTABLE_FL;
    ok = ok && ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    if (fd >= 0) close(fd);
    return ok;
}

bool CanMakeUnwritable(const fs::path& dir) {
    return SetWritable(dir, false) && SetWritable(dir, true);
}

// Pictures in a folder, by name.
std::vector<std::string> PictureNames(const fs::path& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) {
        const std::string ext = e.path().extension().string();
        if (ext == ".png" || ext == ".jpg" || ext == ".bmp")
            names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

template <typename Pred>
bool WaitUntil(Pred done, std::chrono::seconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// The folder holds the lists, the contact sheet when the document names one,
// and exactly the thumbnails it names, each a whole picture; nothing else
// (no temporary file).
void CheckOnlyCompleteFiles(const fs::path& out, const Json& j) {
    std::vector<std::string> expected = {"scenes.csv", "scenes.edl", "scenes.json", "scenes.jsonl"};
    if (j["contactSheet"].type == Json::String) expected.push_back(j["contactSheet"].text);
    for (const Json& page : j["contactSheetPages"].items) expected.push_back(page.text);
    for (const Json& s : j["scenes"].items) {
        if (s["thumbnail"].type == Json::String) expected.push_back(s["thumbnail"].text);
        for (const Json& image : s["images"].items) expected.push_back(image["file"].text);
    }
    std::sort(expected.begin(), expected.end());
    expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
    std::vector<std::string> found;
    for (const auto& e : fs::directory_iterator(out)) found.push_back(e.path().filename().string());
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, expected);
    for (const std::string& name : found) {
        if (name.rfind("scenes.", 0) == 0) continue;
        Picture pic;
        EXPECT_TRUE(Decode(out / name, pic)) << name;
    }
}

// SIGTERM (timeout, kill), SIGHUP (the terminal closed) and a SIGPIPE sent
// by another process stop the run as Ctrl-C does: what was found is
// written, marked stopped, the library's temporary thumbnails go (TearDown
// checks), and the exit code tells the signal.
struct SignalCase {
    int signal;
    int code;
    const char* name;
};

class StopSignals : public CliTest, public ::testing::WithParamInterface<SignalCase> {};

TEST_P(StopSignals, StopTheRunAsCtrlCDoes) {
    const SignalCase& c = GetParam();
    const fs::path& video = LongVideo();
    ASSERT_FALSE(video.empty()) << "could not make the long video";
    const fs::path out = dir_ / "out";
    Process p({"detect", video.string(), "-o", out.string()}, dir_, dir_);
    ASSERT_TRUE(WaitForRunToStart(out, std::chrono::seconds(30)));
    p.Signal(c.signal);
    const Result r = p.Wait();
    ASSERT_EQ(r.code, c.code) << r.err;
    EXPECT_NE(r.out.find(std::string("stopped by ") + c.name + " at"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find(std::string("stopping (") + c.name + " again to quit at once)"),
              std::string::npos)
        << r.err;
    const Json j = LoadJson(out / "scenes.json");
    EXPECT_EQ(j["outcome"].text, "stopped");
    ASSERT_EQ(j["analysedUntilMs"].type, Json::Number);
    EXPECT_LT(j["analysedUntilMs"].number, 300000);
    EXPECT_GE(j["scenes"].items.size(), 1u);
    CheckOnlyCompleteFiles(out, j);
}

INSTANTIATE_TEST_SUITE_P(Signals, StopSignals,
                         ::testing::Values(SignalCase{SIGTERM, 143, "SIGTERM"},
                                           SignalCase{SIGHUP, 129, "SIGHUP"},
                                           SignalCase{SIGPIPE, 141, "SIGPIPE"}),
                         [](const auto& info) { return std::string(info.param.name); });

// stderr is a pipe nobody reads any more (`2>&1 | head -1`): the notes the
// tool prints fail, and the run goes on as if they had been read.
TEST_F(CliTest, AClosedStderrDoesNotEndTheRun) {
    const fs::path& video = LongVideo();
    ASSERT_FALSE(video.empty()) << "could not make the long video";
    const fs::path out = dir_ / "out";
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    Process p({"detect", video.string(), "-o", out.string()}, dir_, dir_, fds[1]);
    close(fds[0]);
    close(fds[1]);
    ASSERT_TRUE(WaitForRunToStart(out, std::chrono::seconds(30)));
    // The note that the run stops is the first thing written to stderr.
    p.Signal(SIGINT);
    const Result r = p.Wait();
    EXPECT_EQ(r.code, 130);
    EXPECT_NE(r.out.find("stopped by Ctrl-C at"), std::string::npos) << r.out;
    const Json j = LoadJson(out / "scenes.json");
    EXPECT_EQ(j["outcome"].text, "stopped");
    CheckOnlyCompleteFiles(out, j);
}

// A second Ctrl-C once the run has stopped, while the results are written:
// the tool quits without the contact sheet and scenes.json, and releases the
// scene object, which deletes the library's temporary thumbnails. To land
// the second Ctrl-C in that phase whatever the timing, the tool's stderr is a
// pipe kept nearly full: the note it prints when the run has stopped blocks
// until the test reads, and the test sends the signal while it blocks.
TEST_F(CliTest, ASecondCtrlCWhileWritingQuitsAndCleansUp) {
    const fs::path& video = LongVideo();
    ASSERT_FALSE(video.empty()) << "could not make the long video";
    const fs::path out = dir_ / "out";
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    fcntl(pipeFds[1], F_SETPIPE_SZ, 4096);
    const int capacity = fcntl(pipeFds[1], F_GETPIPE_SZ);
    ASSERT_GT(capacity, 0);
    const std::string stopping = "rylscene: stopping (Ctrl-C again to quit at once)\n";
    // Room for that line, not for the next one.
    const std::string filler(static_cast<size_t>(capacity) - stopping.size() - 8, '.');
    ASSERT_EQ(write(pipeFds[1], filler.data(), filler.size()), static_cast<ssize_t>(filler.size()));
    // The library's pictures: releasing the scene object must delete them.
    Process p({"detect", video.string(), "-o", out.string(), "--library-pictures"}, dir_, dir_,
              pipeFds[1]);
    close(pipeFds[1]);
    const int readEnd = pipeFds[0];
    auto buffered = [&] {
        int n = 0;
        ioctl(readEnd, FIONREAD, &n);
        return static_cast<size_t>(n);
    };
    // Blocked writing to stderr: the main thread (its id is the process's)
    // sits in write(2, ...).
    auto blockedOnStderr = [&] {
        const std::string call =
            ReadWhole(fs::path("/proc") / std::to_string(p.pid()) / "syscall").substr(0, 6);
        return call == "1 0x2 ";
    };
    bool started =
        WaitUntil([&] { return PictureNames(out).size() >= 5; }, std::chrono::seconds(30));
    EXPECT_TRUE(started);
    p.Signal(SIGINT);
    const bool stopped = WaitUntil([&] { return buffered() == filler.size() + stopping.size(); },
                                   std::chrono::seconds(30)) &&
                         WaitUntil(blockedOnStderr, std::chrono::seconds(30));
    EXPECT_TRUE(stopped);
    if (stopped) p.Signal(SIGINT);
    // Drain the pipe until the tool ends.
    std::string err;
    fcntl(readEnd, F_SETFL, O_NONBLOCK);
    char buf[4096];
    ssize_t n;
    while ((n = read(readEnd, buf, sizeof buf)) != 0) {
        if (n > 0) {
            err.append(buf, static_cast<size_t>(n));
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    close(readEnd);
    const Result r = p.Wait();
    err = err.substr(std::min(err.size(), filler.size()));
    EXPECT_EQ(r.code, 130) << err;
    EXPECT_NE(err.find("stopped; writing what was found"), std::string::npos) << err;
    EXPECT_NE(err.find("quit at once"), std::string::npos) << err;
    EXPECT_FALSE(fs::exists(out / "scenes.json"));
    EXPECT_FALSE(fs::exists(out / "contact-sheet.png"));
    // What is left are whole thumbnails, no temporary files, and the scenes
    // as they were found.
    for (const auto& e : fs::directory_iterator(out)) {
        const std::string name = e.path().filename().string();
        if (name == "scenes.jsonl") continue;
        EXPECT_EQ(name.rfind("scene-", 0), 0u) << name;
        Picture pic;
        EXPECT_TRUE(Decode(e.path(), pic)) << name;
    }
    // TearDown checks that the scene object was released: no thumbnails
    // are left in the temporary folder.
}

// Ctrl-C while thumbnails are being encoded, in each format: the files that
// remain are whole, each named by scenes.json, which is marked stopped.
class CtrlCWhileEncoding : public CliTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(CtrlCWhileEncoding, LeavesOnlyCompleteFiles) {
    const fs::path& video = LongVideo();
    ASSERT_FALSE(video.empty()) << "could not make the long video";
    const fs::path out = dir_ / "out";
    const std::string format = GetParam();
    Process p({"detect", video.string(), "-o", out.string(), "--thumb-format", format}, dir_, dir_);
    EXPECT_TRUE(WaitUntil([&] { return PictureNames(out).size() >= 3; }, std::chrono::seconds(30)));
    p.Signal(SIGINT);
    const Result r = p.Wait();
    ASSERT_EQ(r.code, 130) << r.err;
    const Json j = LoadJson(out / "scenes.json");
    EXPECT_EQ(j["outcome"].text, "stopped");
    ASSERT_GE(j["scenes"].items.size(), 3u);
    for (const Json& s : j["scenes"].items) EXPECT_EQ(s["thumbnail"].type, Json::String);
    EXPECT_EQ(j["contactSheet"].text, "contact-sheet." + format);
    CheckOnlyCompleteFiles(out, j);
}

INSTANTIATE_TEST_SUITE_P(Formats, CtrlCWhileEncoding, ::testing::Values("png", "jpg", "bmp"));

// A phone video: stored 320 x 180, white above black, with a display matrix
// that turns it. The sizes in scenes.json are the upright picture's, and the
// pictures are upright: thumb's frame matches the frame that the ffmpeg
// program, which applies the matrix too, makes of it; the detection's
// letterboxed thumbnail shows the same halves.
class Rotated : public CliTest, public ::testing::WithParamInterface<int> {};

TEST_P(Rotated, SizesAndPicturesAreUpright) {
    const int degrees = GetParam();
    const bool quarter = degrees % 180 != 0;
    const fs::path stored = dir_ / "stored.mp4";
    const fs::path video = dir_ / "rotated.mp4";
    const fs::path reference = dir_ / "reference.png";
    const std::string ffmpeg = std::string(RYL_FFMPEG_EXE) + " -nostdin -loglevel error -y ";
    const std::string make =
        ffmpeg +
        "-f lavfi -i 'color=white:s=320x90:r=25:d=2[t];color=black:s=320x90:r=25:d=2[b];"
        "[t][b]vstack,format=yuv420p' -c:v libx264 -preset ultrafast '" +
        stored.string() + "' && " + ffmpeg + "-i '" + stored.string() +
        "' -c copy -metadata:s:v:0 rotate=" + std::to_string(degrees) + " '" + video.string() +
        "' && " + ffmpeg + "-i '" + video.string() + "' -frames:v 1 '" + reference.string() + "'";
    ASSERT_EQ(std::system(make.c_str()), 0);
    Picture upright;
    ASSERT_TRUE(Decode(reference, upright));
    ASSERT_EQ(upright.width, quarter ? 180 : 320);

    const fs::path frame = dir_ / "frame.png";
    const Result t = Run({"thumb", video.string(), "--at", "0", "-o", frame.string()});
    ASSERT_EQ(t.code, 0) << t.err;
    Picture pic;
    ASSERT_TRUE(Decode(frame, pic));
    ASSERT_EQ(pic.width, upright.width);
    ASSERT_EQ(pic.height, upright.height);
    double error = 0;
    for (size_t i = 0; i < pic.rgb.size(); ++i) error += std::abs(pic.rgb[i] - upright.rgb[i]);
    EXPECT_LT(error / static_cast<double>(pic.rgb.size()), 8.0);

    const fs::path out = dir_ / "out";
    // Letterboxed into 800 x 600 as the library's pictures are.
    const Result r = Run({"detect", video.string(), "-o", out.string(), "--letterbox"});
    ASSERT_EQ(r.code, 0) << r.err;
    const Json j = LoadJson(out / "scenes.json");
    EXPECT_EQ(j["width"].number, upright.width);
    EXPECT_EQ(j["height"].number, upright.height);
    Picture thumb;
    ASSERT_TRUE(Decode(out / j["scenes"][0]["thumbnail"].text, thumb));
    ASSERT_EQ(thumb.width, 800);
    ASSERT_EQ(thumb.height, 600);
    // The upright picture scaled into 800 x 600: sample it at the points
    // that correspond to a grid over the upright frame.
    const double scale = std::min(800.0 / upright.width, 600.0 / upright.height);
    const double left = (800 - upright.width * scale) / 2, top = (600 - upright.height * scale) / 2;
    for (int gy = 1; gy < 8; gy += 2) {
        for (int gx = 1; gx < 8; gx += 2) {
            const int ux = upright.width * gx / 8, uy = upright.height * gy / 8;
            const int tx = static_cast<int>(left + ux * scale),
                      ty = static_cast<int>(top + uy * scale);
            EXPECT_NEAR(thumb.At(tx, ty)[1], upright.At(ux, uy)[1], 24) << ux << "," << uy;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Degrees, Rotated, ::testing::Values(90, 180, 270));

// A video of one frame (40 ms) is shorter than any scene: an input error
// that says so, not a usage error about an option nobody gave; its frame
// can still be taken.
TEST_F(CliTest, AOneFrameVideoIsTooShortForScenes) {
    const fs::path video = dir_ / "one.mp4";
    const std::string make = std::string(RYL_FFMPEG_EXE) +
                             " -nostdin -loglevel error -y -f lavfi -i testsrc2=s=320x180:r=25 "
                             "-frames:v 1 -c:v libx264 '" +
                             video.string() + "'";
    ASSERT_EQ(std::system(make.c_str()), 0);
    for (const std::vector<std::string>& extra :
         {std::vector<std::string>{}, std::vector<std::string>{"--min-scene-length", "5s"}}) {
        std::vector<std::string> args = {"detect", video.string()};
        args.insert(args.end(), extra.begin(), extra.end());
        const Result r = Run(args);
        EXPECT_EQ(r.code, 2) << r.err;
        EXPECT_EQ(r.err, "rylscene: '" + video.string() +
                             "' is too short to find scenes in: it lasts 00:00:00.040, less "
                             "than the shortest scene (50 ms)\n");
        EXPECT_EQ(r.out, "");
        EXPECT_FALSE(fs::exists(dir_ / "one-scenes"));
    }
    const Result t =
        Run({"thumb", video.string(), "--at", "1s", "-o", (dir_ / "one.png").string()});
    EXPECT_EQ(t.code, 0) << t.err;
    EXPECT_NE(t.err.find("taking its last frame, at 00:00:00.000"), std::string::npos) << t.err;
    Picture pic;
    ASSERT_TRUE(Decode(dir_ / "one.png", pic));
    EXPECT_EQ(pic.width, 320);
}

// thumb --at takes the first frame at or after the time; past the last frame
// (the demo's is at 9.96 s) it takes the last one and says so, instead of
// the library's fallback a third of the way in.
TEST_F(CliTest, ThumbPastTheLastFrameTakesTheLastFrame) {
    const Result last =
        Run({"thumb", RYL_DEMO_VIDEO, "--at", "9960ms", "-o", (dir_ / "last.png").string()});
    ASSERT_EQ(last.code, 0) << last.err;
    EXPECT_EQ(last.err, "");
    Picture expected;
    ASSERT_TRUE(Decode(dir_ / "last.png", expected));
    for (const char* at : {"9961ms", "9999ms", "10s", "250", "00:01:00", "999999999999f"}) {
        SCOPED_TRACE(at);
        const fs::path file = dir_ / (std::string("at-") + at + ".png");
        const Result r = Run({"thumb", RYL_DEMO_VIDEO, "--at", at, "-o", file.string()});
        ASSERT_EQ(r.code, 0) << r.err;
        ASSERT_EQ(Lines(r.err).size(), 1u) << r.err;
        EXPECT_EQ(r.err.rfind("rylscene: warning: no frame at or after ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find("; taking its last frame, at 00:00:09.960"), std::string::npos)
            << r.err;
        Picture pic;
        ASSERT_TRUE(Decode(file, pic));
        EXPECT_TRUE(pic.rgb == expected.rgb);
        EXPECT_EQ(Run({"thumb", RYL_DEMO_VIDEO, "--at", at, "-q", "-o", file.string()}).err, "");
    }
}

// FFmpeg's messages about a damaged file reach stderr only through the tool:
// none with --quiet, one summarising warning by default, each line with
// --verbose.
TEST_F(CliTest, FFmpegsLogGoesThroughTheTool) {
    const fs::path video = dir_ / "damaged.mp4";
    fs::copy_file(RYL_DEMO_VIDEO, video);
    {
        std::fstream f(video, std::ios::in | std::ios::out | std::ios::binary);
        const auto size = static_cast<std::streamoff>(fs::file_size(video));
        uint32_t x = 1;
        for (int k = 0; k < 20; ++k) {
            f.seekp(size / 4 + k * size / 40);
            for (int i = 0; i < 64; ++i) {
                x = x * 1664525u + 1013904223u;
                f.put(static_cast<char>(x >> 24));
            }
        }
    }
    for (const char* command : {"detect", "thumb"}) {
        for (const char* mode : {"--quiet", "", "--verbose"}) {
            SCOPED_TRACE(std::string(command) + " " + mode);
            std::vector<std::string> args = {command, video.string(), "-o"};
            if (std::string(command) == "detect") {
                args.insert(args.end(), {(dir_ / "out").string(), "--no-thumbnails"});
            } else {
                args.insert(args.end(), {(dir_ / "t.png").string(), "--at", "4s"});
            }
            if (*mode) args.push_back(mode);
            const Result r = Run(args);
            EXPECT_EQ(r.code, 0) << r.err;
            const auto lines = Lines(r.err);
            if (std::string(mode) == "--quiet") {
                EXPECT_EQ(r.err, "");
            } else if (!*mode) {
                ASSERT_EQ(lines.size(), 1u) << r.err;
                EXPECT_EQ(lines[0].rfind("rylscene: warning: FFmpeg reported ", 0), 0u) << r.err;
                EXPECT_NE(lines[0].find(" problems reading '" + video.string() + "', the first: ["),
                          std::string::npos)
                    << r.err;
            } else {
                ASSERT_GT(lines.size(), 1u) << r.err;
                for (const auto& line : lines)
                    EXPECT_EQ(line.rfind("rylscene: ffmpeg: [", 0), 0u) << line;
            }
        }
    }
}

// The library's thumbnails cannot be kept: its temporary folder takes no
// file, or the disk is full (a file size limit stands in for a full disk:
// a small file system of one's own needs privileges). The run fails with
// exit code 3 and one message that says why, and nothing per scene, with
// --quiet or without.
struct LostThumbnailCase {
    const char* name;
    bool unwritableTemp;  // else: files of at most 1 MB, less than a thumbnail
    bool quiet;
    const char* reason;
};

class LostThumbnails : public CliTest, public ::testing::WithParamInterface<LostThumbnailCase> {};

TEST_P(LostThumbnails, FailTheRunWithOneMessage) {
    const LostThumbnailCase& c = GetParam();
    const fs::path temp = dir_ / "temp";
    fs::create_directories(temp);
    if (c.unwritableTemp && !CanMakeUnwritable(temp))
        GTEST_SKIP() << "as root, needs the immutable flag on " << temp;
    if (c.unwritableTemp) SetWritable(temp, false);
    const fs::path out = dir_ / "out";
    // The library's own pictures, which it writes to the temporary folder.
    std::vector<std::string> args = {"detect", RYL_DEMO_VIDEO, "-o", out.string(),
                                     "--library-pictures"};
    if (c.quiet) args.push_back("--quiet");
    const bool limitSize = !c.unwritableTemp;
    Process p(args, dir_, dir_, -1, [&] {
        setenv("TMPDIR", temp.c_str(), 1);
        if (limitSize) {
            // Writes past the limit fail instead of ending the process.
            signal(SIGXFSZ, SIG_IGN);
            const rlimit limit = {1 << 20, 1 << 20};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
    });
    const Result r = p.Wait();
    if (c.unwritableTemp) SetWritable(temp, true);
    EXPECT_EQ(r.code, 3) << r.err;
    ASSERT_EQ(Lines(r.err).size(), 1u) << r.err;
    EXPECT_EQ(r.err.rfind("rylscene: the scene detection of '" + std::string(RYL_DEMO_VIDEO) +
                              "' failed: " + c.reason,
                          0),
              0u)
        << r.err;
    EXPECT_NE(r.err.find(temp.string()), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("finished"), std::string::npos) << r.out;
    EXPECT_EQ(LoadJson(out / "scenes.json")["outcome"].text, "failed");
    EXPECT_TRUE(fs::is_empty(temp));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LostThumbnails,
    ::testing::Values(
        LostThumbnailCase{"UnwritableTemp", true, false,
                          "the temporary folder cannot be written to"},
        LostThumbnailCase{"UnwritableTempQuiet", true, true,
                          "the temporary folder cannot be written to"},
        LostThumbnailCase{"FullDisk", false, false, "a thumbnail could not be written whole"},
        LostThumbnailCase{"FullDiskQuiet", false, true, "a thumbnail could not be written whole"}),
    [](const auto& info) { return std::string(info.param.name); });

// A run killed outright (SIGKILL: no handler, nothing written at the end)
// keeps, in scenes.jsonl, every scene found before, each line whole.
TEST_F(CliTest, AKilledRunKeepsTheScenesFoundSoFar) {
    const fs::path& video = LongVideo();
    ASSERT_FALSE(video.empty()) << "could not make the long video";
    const fs::path out = dir_ / "out";
    Process p({"detect", video.string(), "-o", out.string()}, dir_, dir_);
    // A thumbnail is written once its scene is complete, and after its line.
    EXPECT_TRUE(WaitUntil([&] { return PictureNames(out).size() >= 3; }, std::chrono::seconds(30)));
    p.Signal(SIGKILL);
    const Result r = p.Wait();
    EXPECT_EQ(r.code, 128 + SIGKILL);
    EXPECT_FALSE(fs::exists(out / "scenes.json"));
    const auto lines = Lines(ReadWhole(out / "scenes.jsonl"));
    ASSERT_GE(lines.size(), 3u);
    for (size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(lines[i]);
        Json s;
        std::string error;
        ASSERT_TRUE(clitest::ParseJson(lines[i], s, error)) << error;
        // Neither the thumbnail nor the images; this run's detector (the
        // default, structure) adds how the scene begins.
        std::vector<std::string> keys = kStructureSceneKeys;
        for (const char* gone : {"thumbnail", "images"})
            keys.erase(std::find(keys.begin(), keys.end(), gone));
        EXPECT_EQ(Keys(s), keys);
        EXPECT_EQ(s["transition"].text, i == 0 ? "start" : "cut");
        EXPECT_EQ(s["index"].number, static_cast<double>(i + 1));
        EXPECT_EQ(s["startMs"].number, 1000.0 * static_cast<double>(i));
        EXPECT_EQ(s["durationMs"].number, 1000);
        EXPECT_EQ(s["firstFrame"].number, 25.0 * static_cast<double>(i));
    }
    // The library's thumbnails of a killed run stay in the temporary folder.
    for (const auto& left : LeftoverBmps()) fs::remove(left);
}

// An existing output folder that takes no file is found before the video
// is analysed: one error, exit code 3, no table and no summary.
TEST_F(CliTest, AnUnwritableOutputFolderIsFoundBeforeTheRun) {
    const fs::path out = dir_ / "out";
    fs::create_directories(out);
    if (!CanMakeUnwritable(out)) GTEST_SKIP() << "as root, needs the immutable flag on " << out;
    for (const std::vector<std::string>& extra :
         {std::vector<std::string>{"--no-thumbnails"}, std::vector<std::string>{}}) {
        std::vector<std::string> args = {"detect", LongVideo().string(), "-o", out.string()};
        args.insert(args.end(), extra.begin(), extra.end());
        SetWritable(out, false);
        const Result r = Run(args);
        SetWritable(out, true);
        EXPECT_EQ(r.code, 3) << r.err;
        EXPECT_EQ(Lines(r.err).size(), 1u) << r.err;
        EXPECT_NE(
            r.err.find("rylscene: cannot write into the output folder '" + out.string() + "': "),
            std::string::npos)
            << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(fs::is_empty(out));
    }
}

// Variable frame rate: 2 s at 10 fps, then 2 s at 25 fps. The second
// scene's first frame is the 21st decoded (number 20), not its time times a
// nominal rate; every output says so.
TEST_F(CliTest, FrameNumbersAreTheDecodedFramesOfAVariableRateVideo) {
    const fs::path video = dir_ / "vfr.mp4";
    const std::string make = std::string(RYL_FFMPEG_EXE) +
                             " -nostdin -loglevel error -y -filter_complex "
                             "'smptebars=s=320x180:r=10:d=2[a];testsrc2=s=320x180:r=25:d=2[b];"
                             "[a][b]concat=n=2:v=1:a=0,format=yuv420p' -fps_mode vfr -c:v libx264 "
                             "-preset ultrafast '" +
                             video.string() + "'";
    ASSERT_EQ(std::system(make.c_str()), 0);
    const fs::path out = dir_ / "out";
    const Result r = Run({"detect", video.string(), "-o", out.string()});
    ASSERT_EQ(r.code, 0) << r.err;
    const Json j = LoadJson(out / "scenes.json");
    ASSERT_EQ(j["scenes"].items.size(), 2u);
    EXPECT_EQ(j["scenes"][1]["startMs"].number, 2000);
    EXPECT_EQ(j["scenes"][0]["firstFrame"].number, 0);
    EXPECT_EQ(j["scenes"][1]["firstFrame"].number, 20);
    const auto csv = Lines(ReadWhole(out / "scenes.csv"));
    ASSERT_EQ(csv.size(), 3u);
    EXPECT_NE(csv[2].find(",00:00:02.000,"), std::string::npos) << csv[2];
    EXPECT_NE(csv[2].find(",20,scene-002"), std::string::npos) << csv[2];
    const auto table = Lines(r.out);
    ASSERT_GE(table.size(), 3u);
    // The first-frame column (a column of how the scene begins may follow).
    EXPECT_EQ(table[2].substr(49, 11), std::string(9, ' ') + "20") << table[2];
    // The EDL's timecodes follow the times, at the nominal rate.
    EXPECT_NE(ReadWhole(out / "scenes.edl").find(" 00:00:02:00 00:00:03:"), std::string::npos)
        << ReadWhole(out / "scenes.edl");
    const auto stream = Lines(ReadWhole(out / "scenes.jsonl"));
    ASSERT_EQ(stream.size(), 2u);
    EXPECT_NE(stream[1].find("\"firstFrame\": 20,"), std::string::npos) << stream[1];
}

// The same scenes in the three formats: PNG keeps the library's pixels
// With --library-pictures, the library's own pictures of each scene's first
// frame. The same scenes in the three formats: PNG keeps the library's pixels
// exactly (the BMP thumbnails are the library's own files), JPEG comes
// close; the contact sheets agree the same way.
TEST_F(CliTest, ThumbnailsInEveryFormatShowTheLibrarysPictures) {
    std::map<std::string, Json> docs;
    for (const char* format : {"bmp", "png", "jpg"}) {
        const fs::path out = dir_ / format;
        const Result r = Run({"detect", RYL_DEMO_VIDEO, "-o", out.string(), "--thumb-format",
                              format, "--library-pictures"});
        ASSERT_EQ(r.code, 0) << r.err;
        docs[format] = LoadJson(out / "scenes.json");
        CheckReport(docs[format],
                    std::vector<int64_t>(std::begin(kDemoStarts), std::end(kDemoStarts)), kDemoEnd,
                    format, out, kLibrarySize);
        CheckOnlyCompleteFiles(out, docs[format]);
    }
    auto compare = [&](const std::string& bmpName, const std::string& format,
                       const std::string& name) {
        SCOPED_TRACE(format + "/" + name);
        Picture library, pic;
        ASSERT_TRUE(Decode(dir_ / "bmp" / bmpName, library));
        ASSERT_TRUE(Decode(dir_ / format / name, pic));
        ASSERT_EQ(pic.width, library.width);
        ASSERT_EQ(pic.height, library.height);
        if (format == "png") {
            EXPECT_TRUE(pic.rgb == library.rgb);
            return;
        }
        double error = 0;
        for (size_t i = 0; i < pic.rgb.size(); ++i) error += std::abs(pic.rgb[i] - library.rgb[i]);
        EXPECT_LT(error / static_cast<double>(pic.rgb.size()), 8.0);
    };
    for (int i = 0; i < kDemoScenes; ++i) {
        const std::string bmp = docs["bmp"]["scenes"][i]["thumbnail"].text;
        // The library's file: 32 bits a pixel, where the tool writes 24.
        EXPECT_EQ(ReadWhole(dir_ / "bmp" / bmp)[28], 32) << bmp;
        for (const char* format : {"png", "jpg"})
            compare(bmp, format, docs[format]["scenes"][i]["thumbnail"].text);
    }
    for (const char* format : {"png", "jpg"})
        compare("contact-sheet.bmp", format, std::string("contact-sheet.") + format);
}

// ---- The detectors ----------------------------------------------------------

class Detectors : public CliTest {
protected:
    // A fade-in from black over the first second, a cut at 3 s, and a
    // one-second dissolve from 5 s into colour bars: 8 s at 25 fps, made
    // once per suite.
    static const fs::path& TransitionsVideo() {
        static fs::path path;
        if (!path.empty() && fs::exists(path)) return path;
        const fs::path out = work_ / "transitions.mp4";
        auto shot = [](const std::string& source, const std::string& label,
                       const std::string& extra) {
            return source + "=s=480x270:r=25,trim=duration=3,setpts=PTS-STARTPTS,format=yuv420p" +
                   extra + "[" + label + "];";
        };
        const std::string graph =
            shot("testsrc2", "a", ",fade=t=in:d=1") + shot("mandelbrot", "b", "") +
            "[a][b]concat=n=2:v=1:a=0,settb=1/25[ab];" + shot("smptehdbars", "c", ",settb=1/25") +
            "[ab][c]xfade=transition=fade:duration=1:offset=5[v]";
        const std::string command =
            std::string(RYL_FFMPEG_EXE) + " -nostdin -loglevel error -y -filter_complex '" + graph +
            "' -map '[v]' -c:v libx264 -preset ultrafast '" + out.string() + "'";
        path = std::system(command.c_str()) == 0 ? out : fs::path();
        return path;
    }
};

// With --detector histogram, and with a bare --threshold (which means it),
// every file and the table are what the histogram-only tool wrote: the
// files below were written by it, for the demo copied beside the command.
TEST_F(Detectors, TheHistogramDetectorWritesTheEarlierFilesByteForByte) {
    const fs::path golden = RYL_CLI_GOLDEN_DIR "/histogram";
    fs::copy_file(RYL_DEMO_VIDEO, dir_ / "demo.mp4");
    std::string json = ReadWhole(golden / "scenes.json");
    const std::string marker = "@VERSION@";
    json.replace(json.find(marker), marker.size(), RYL_PROJECT_VERSION);
    for (const auto& choice : std::vector<std::vector<std::string>>{{"--detector", "histogram"},
                                                                    {"--threshold", "50"}}) {
        SCOPED_TRACE(choice[0]);
        fs::remove_all(dir_ / "out");
        std::vector<std::string> args = {"detect", "demo.mp4", "-o", "out"};
        args.insert(args.end(), choice.begin(), choice.end());
        const Result r = Run(args);
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.out, ReadWhole(golden / "table.txt"));
        EXPECT_EQ(ReadWhole(dir_ / "out" / "scenes.json"), json);
        EXPECT_EQ(ReadWhole(dir_ / "out" / "scenes.csv"), ReadWhole(golden / "scenes.csv"));
        EXPECT_EQ(ReadWhole(dir_ / "out" / "scenes.edl"), ReadWhole(golden / "scenes.edl"));
        EXPECT_EQ(ReadWhole(dir_ / "out" / "scenes.jsonl"), ReadWhole(golden / "scenes.jsonl"));
        EXPECT_EQ(
            PictureNames(dir_ / "out"),
            (std::vector<std::string>{"contact-sheet.png", "scene-001_00-00-00.000.png",
                                      "scene-002_00-00-02.000.png", "scene-003_00-00-03.600.png",
                                      "scene-004_00-00-05.400.png", "scene-005_00-00-07.200.png",
                                      "scene-006_00-00-08.600.png"}));
    }
}

// The default detector: the fade-in, the cut and the dissolve, each scene
// saying how it begins in every output, the dissolve as a D event.
TEST_F(Detectors, TheStructureDetectorTellsHowEachSceneBegins) {
    const fs::path& video = TransitionsVideo();
    ASSERT_FALSE(video.empty());
    const fs::path out = dir_ / "out";
    const Result r = Run({"detect", video.string(), "-o", out.string()});
    ASSERT_EQ(r.code, 0) << r.err;
    const Json j = LoadJson(out / "scenes.json");
    ASSERT_EQ(j["scenes"].items.size(), 3u) << ReadWhole(out / "scenes.json");
    EXPECT_EQ(Keys(j["settings"]), kStructureSettingsKeys);
    EXPECT_EQ(j["settings"]["detector"].text, "structure");
    EXPECT_EQ(j["settings"]["sensitivity"].number, 50);
    EXPECT_EQ(j["settings"]["threshold"].type, Json::Null);

    const Json& scenes = j["scenes"];
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(Keys(scenes[i]), kStructureSceneKeys);
        EXPECT_EQ(scenes[i]["firstFrame"].number * 40, scenes[i]["startMs"].number);
        Picture pic;
        EXPECT_TRUE(Decode(out / scenes[i]["thumbnail"].text, pic)) << i;
    }
    EXPECT_EQ(scenes[1]["startMs"].number, 3000);
    EXPECT_EQ(scenes[2]["endMs"].number, 8000);
    EXPECT_EQ(scenes[0]["transition"].text, "fade-in");
    EXPECT_EQ(scenes[1]["transition"].text, "cut");
    EXPECT_EQ(scenes[1]["transitionSpan"].type, Json::Null);
    EXPECT_EQ(scenes[2]["transition"].text, "dissolve");
    const Json& fade = scenes[0]["transitionSpan"];
    const Json& mix = scenes[2]["transitionSpan"];
    ASSERT_EQ(fade.type, Json::Object);
    ASSERT_EQ(mix.type, Json::Object);
    EXPECT_EQ(fade["firstFrame"].number, 0);
    EXPECT_GE(fade["lastFrame"].number, 12);
    EXPECT_LE(fade["lastFrame"].number, 27);
    // The dissolve's scene starts where the mix does; xfade mixes frames
    // 125 to 149.
    EXPECT_EQ(mix["firstFrame"].number, scenes[2]["firstFrame"].number);
    EXPECT_EQ(mix["firstFrameMs"].number, scenes[2]["startMs"].number);
    EXPECT_NEAR(mix["firstFrame"].number, 125, 3);
    EXPECT_NEAR(mix["lastFrame"].number, 149, 3);
    for (const Json* span : {&fade, &mix}) {
        EXPECT_EQ(Keys(*span),
                  (std::vector<std::string>{"firstFrame", "lastFrame", "frames", "firstFrameMs",
                                            "lastFrameMs", "firstFrameTime", "lastFrameTime"}));
        EXPECT_EQ((*span)["frames"].number,
                  (*span)["lastFrame"].number - (*span)["firstFrame"].number + 1);
        EXPECT_EQ((*span)["firstFrameMs"].number, (*span)["firstFrame"].number * 40);
        EXPECT_EQ((*span)["lastFrameMs"].number, (*span)["lastFrame"].number * 40);
        EXPECT_EQ((*span)["lastFrameTime"].text,
                  Time(static_cast<int64_t>((*span)["lastFrameMs"].number)));
    }
    auto n = [](const Json& v) { return std::to_string(static_cast<int64_t>(v.number)); };

    // CSV: the scene columns, then how the scene begins; empty for a cut.
    const auto csv = Lines(ReadWhole(out / "scenes.csv"));
    ASSERT_EQ(csv.size(), 4u);
    EXPECT_EQ(csv[0],
              "index,start_ms,duration_ms,end_ms,start,duration,end,first_frame,thumbnail,"
              "transition,transition_first_frame,transition_last_frame,transition_frames,"
              "transition_first_ms,transition_last_ms");
    const std::string scene2 = "," + scenes[1]["thumbnail"].text + ",cut,,,,,";
    EXPECT_EQ(csv[2].substr(csv[2].size() - scene2.size()), scene2);
    const std::string scene3 = "," + scenes[2]["thumbnail"].text + ",dissolve," +
                               n(mix["firstFrame"]) + "," + n(mix["lastFrame"]) + "," +
                               n(mix["frames"]) + "," + n(mix["firstFrameMs"]) + "," +
                               n(mix["lastFrameMs"]);
    EXPECT_EQ(csv[3].substr(csv[3].size() - scene3.size()), scene3);
    EXPECT_EQ(csv[1].substr(0, 2), "1,");
    EXPECT_NE(csv[1].find(",fade-in,0," + n(fade["lastFrame"]) + ","), std::string::npos);

    // EDL: cuts for the first two scenes (the fade named in a comment), the
    // dissolve as a cut of no length and a D event of its length in frames.
    auto tc = [](int64_t frame) {
        char b[32];
        std::snprintf(b, sizeof b, "00:00:%02lld:%02lld", static_cast<long long>(frame / 25),
                      static_cast<long long>(frame % 25));
        return std::string(b);
    };
    const int64_t mixIn = static_cast<int64_t>(mix["firstFrame"].number);
    const auto edl = Lines(ReadWhole(out / "scenes.edl"));
    std::vector<std::string> events;
    for (const auto& l : edl) {
        if (l.size() > 3 && std::isdigit(static_cast<unsigned char>(l[0]))) events.push_back(l);
    }
    ASSERT_EQ(events.size(), 4u) << ReadWhole(out / "scenes.edl");
    EXPECT_EQ(events[0],
              "001  AX       V     C        00:00:00:00 00:00:03:00 00:00:00:00 00:00:03:00");
    EXPECT_EQ(events[1], "002  AX       V     C        00:00:03:00 " + tc(mixIn) + " 00:00:03:00 " +
                             tc(mixIn));
    EXPECT_EQ(events[2], "003  AX       V     C        " + tc(mixIn) + " " + tc(mixIn) + " " +
                             tc(mixIn) + " " + tc(mixIn));
    char d[16];
    std::snprintf(d, sizeof d, "D    %03lld ", static_cast<long long>(mix["frames"].number));
    EXPECT_EQ(events[3], "003  AX       V     " + std::string(d) + tc(mixIn) + " 00:00:08:00 " +
                             tc(mixIn) + " 00:00:08:00");
    EXPECT_NE(std::find(edl.begin(), edl.end(),
                        "* TRANSITION: fade-in, " + n(fade["frames"]) + " frames from 00:00:00:00"),
              edl.end());
    EXPECT_NE(std::find(edl.begin(), edl.end(), "* TO CLIP NAME: transitions.mp4"), edl.end());

    // scenes.jsonl: each scene as scenes.json has it, but its thumbnail.
    const auto stream = Lines(ReadWhole(out / "scenes.jsonl"));
    ASSERT_EQ(stream.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        Json line;
        std::string error;
        ASSERT_TRUE(clitest::ParseJson(stream[i], line, error)) << stream[i] << ": " << error;
        EXPECT_EQ(line["transition"].text, scenes[i]["transition"].text);
        EXPECT_EQ(line["transitionSpan"].type, scenes[i]["transitionSpan"].type);
    }
    EXPECT_EQ(stream[2].substr(stream[2].find("\"transitionSpan\"")),
              "\"transitionSpan\": {\"firstFrame\": " + n(mix["firstFrame"]) +
                  ", \"lastFrame\": " + n(mix["lastFrame"]) + ", \"frames\": " + n(mix["frames"]) +
                  ", \"firstFrameMs\": " + n(mix["firstFrameMs"]) + ", \"lastFrameMs\": " +
                  n(mix["lastFrameMs"]) + ", \"firstFrameTime\": \"" + mix["firstFrameTime"].text +
                  "\", \"lastFrameTime\": \"" + mix["lastFrameTime"].text + "\"}}");

    // The table: how each scene begins, last.
    const auto table = Lines(r.out);
    ASSERT_EQ(table.size(), 5u) << r.out;
    EXPECT_EQ(table[0],
              "scene  start         end           duration      first frame  begins with");
    EXPECT_NE(table[1].find("  fade-in, frames 0-" + n(fade["lastFrame"]) + " (00:00:00.000 to " +
                            Time(static_cast<int64_t>(fade["lastFrameMs"].number)) + ")"),
              std::string::npos)
        << table[1];
    EXPECT_EQ(table[2].substr(table[2].size() - 5), "  cut");
    EXPECT_NE(
        table[3].find("  dissolve, frames " + n(mix["firstFrame"]) + "-" + n(mix["lastFrame"]) +
                      " (" + Time(static_cast<int64_t>(mix["firstFrameMs"].number)) + " to "),
        std::string::npos)
        << table[3];
}

// The sensitivity reaches the library and its JSON; the histogram
// detector's threshold has no place with the structure detector.
TEST_F(Detectors, SettingsBelongToTheirDetector) {
    const fs::path out = dir_ / "out";
    Result r = Run({"detect", RYL_DEMO_VIDEO, "--detector", "structure", "--sensitivity", "80",
                    "--no-thumbnails", "-o", out.string()});
    ASSERT_EQ(r.code, 0) << r.err;
    Json j = LoadJson(out / "scenes.json");
    EXPECT_EQ(j["settings"]["detector"].text, "structure");
    EXPECT_EQ(j["settings"]["sensitivity"].number, 80);
    EXPECT_EQ(j["settings"]["threshold"].type, Json::Null);
    r = Run({"detect", RYL_DEMO_VIDEO, "--detector", "histogram", "--threshold", "40",
             "--no-thumbnails", "-o", out.string()});
    ASSERT_EQ(r.code, 0) << r.err;
    j = LoadJson(out / "scenes.json");
    EXPECT_EQ(Keys(j["settings"]), kSettingsKeys);
    EXPECT_EQ(j["settings"]["threshold"].number, 40);
}

// The folder cannot take more files once some thumbnails are written: the
// run ends with exit code 3 and an error naming the file, and what was
// written before stays as it was.
TEST_F(CliTest, AnOutputFolderThatTurnsUnwritableIsAnError) {
    const fs::path& video = LongVideo();
    ASSERT_FALSE(video.empty()) << "could not make the long video";
    const fs::path out = dir_ / "out";
    fs::create_directories(out);
    if (!CanMakeUnwritable(out)) GTEST_SKIP() << "as root, needs the immutable flag on " << out;
    auto setWritable = [&](bool writable) { SetWritable(out, writable); };
    Process p({"detect", video.string(), "-o", out.string()}, dir_, dir_);
    EXPECT_TRUE(WaitUntil([&] { return PictureNames(out).size() >= 2; }, std::chrono::seconds(30)));
    setWritable(false);
    // What stands in the folder now, whole pictures under their own names.
    std::map<std::string, std::string> before;
    for (const std::string& name : PictureNames(out)) before[name] = ReadWhole(out / name);
    const Result r = p.Wait();
    setWritable(true);
    EXPECT_EQ(r.code, 3) << r.err;
    EXPECT_NE(r.err.find("rylscene: cannot write '" + out.string() + "/"), std::string::npos)
        << r.err;
    EXPECT_EQ(r.out.find("finished"), std::string::npos) << r.out;
    for (const auto& [name, bytes] : before) EXPECT_EQ(ReadWhole(out / name), bytes) << name;
    // A temporary file being written when the folder turned may have had to
    // stay; under a final name there are only whole pictures.
    for (const std::string& name : PictureNames(out)) {
        Picture pic;
        EXPECT_TRUE(Decode(out / name, pic)) << name;
    }
}

// A clip whose frames carry their number: eight bars of 8 x 16 pixels at
// the top left, white for a set bit, the first bar the lowest, over four
// scenes of 30 frames (1.2 s) of different test patterns, losslessly coded.
// extra goes into the filter chain (e.g. setsar) and outputArgs before the
// file name (e.g. rotation).
fs::path MakeCounterVideo(const fs::path& dir, const std::string& name,
                          const std::string& extra = "", const std::string& outputArgs = "") {
    const fs::path out = dir / name;
    const std::string counter = "lt(Y\\,16)*lt(X\\,64)";
    const std::string cmd =
        std::string(RYL_FFMPEG_EXE) +
        " -nostdin -loglevel error -y -filter_complex '"
        "testsrc2=s=320x240:r=25:d=1.2[s0];smptebars=s=320x240:r=25:d=1.2[s1];"
        "mandelbrot=s=320x240:r=25,trim=duration=1.2[s2];smptehdbars=s=320x240:r=25:d=1.2[s3];"
        "[s0][s1][s2][s3]concat=n=4:v=1:a=0,format=yuv420p,geq=lum=if(" +
        counter + "\\,if(mod(floor(N/pow(2\\,floor(X/8)))\\,2)\\,235\\,16)\\,lum(X\\,Y)):cb=if(" +
        counter + "\\,128\\,cb(X\\,Y)):cr=if(" + counter + "\\,128\\,cr(X\\,Y))" + extra +
        "' -c:v libx264 -preset ultrafast -qp 0 '" + out.string() + "'";
    if (std::system(cmd.c_str()) != 0) return fs::path();
    if (outputArgs.empty()) return out;
    // Metadata such as the rotation goes in when the stream is copied.
    const fs::path copy = dir / ("copy-" + name);
    const std::string remux = std::string(RYL_FFMPEG_EXE) + " -nostdin -loglevel error -y -i '" +
                              out.string() + "' -c copy " + outputArgs + " '" + copy.string() + "'";
    return std::system(remux.c_str()) == 0 ? copy : fs::path();
}

// The number a picture of the counter clip shows, from the middle of each
// bar; -1 when a bar is neither white nor black.
int FrameNumberOf(const Picture& pic) {
    int n = 0;
    const int y = pic.height * 8 / 240;
    for (int bit = 0; bit < 8; ++bit) {
        const int x = (8 * bit + 4) * pic.width / 320;
        const int v = pic.At(x, y)[0];
        if (v > 200) {
            n |= 1 << bit;
        } else if (v > 55) {
            return -1;
        }
    }
    return n;
}

struct PicturesCase {
    std::vector<std::string> args;
    std::vector<int> offsets;  // from each scene's first frame, for its 30 frames
};

class PicturesPerScene : public CliTest, public ::testing::WithParamInterface<PicturesCase> {};

// Each picture shows the frame the JSON names, and that is the scene's
// middle, or the frames spread over it one in from its ends; the last scene
// too, of which the detection reads only the first part.
TEST_P(PicturesPerScene, ComeFromTheRightFrames) {
    const fs::path video = MakeCounterVideo(dir_, "counter.mp4");
    ASSERT_FALSE(video.empty());
    const fs::path out = dir_ / "out";
    // The histogram detector decides each cut at its frame, so a scene
    // shorter than the candidate set gets its exact frames.
    std::vector<std::string> args = {"detect",     video.string(), "-o",
                                     out.string(), "--detector",   "histogram"};
    args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
    const Result r = Run(args);
    ASSERT_EQ(r.code, 0) << r.err;
    const Json j = LoadJson(out / "scenes.json");
    ASSERT_EQ(j["scenes"].items.size(), 4u);
    const std::vector<int>& offsets = GetParam().offsets;
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE("scene " + std::to_string(i + 1));
        const Json& s = j["scenes"][i];
        EXPECT_EQ(s["firstFrame"].number, 30.0 * i);
        ASSERT_EQ(s["images"].items.size(), offsets.size());
        EXPECT_EQ(s["thumbnail"].text, s["images"][0]["file"].text);
        for (size_t k = 0; k < offsets.size(); ++k) {
            const Json& image = s["images"][k];
            const int expected = static_cast<int>(30 * i) + offsets[k];
            EXPECT_EQ(image["frame"].number, expected);
            EXPECT_EQ(image["timeMs"].number, expected * 40.0);
            Picture pic;
            ASSERT_TRUE(Decode(out / image["file"].text, pic)) << image["file"].text;
            EXPECT_EQ(FrameNumberOf(pic), expected) << image["file"].text;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PicturesPerScene,
    ::testing::Values(PicturesCase{{}, {15}}, PicturesCase{{"--images", "3"}, {1, 15, 28}},
                      PicturesCase{{"--images", "2", "--thumb-format", "bmp"}, {1, 28}},
                      PicturesCase{{"--library-pictures"}, {0}}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

// The structure detector decides a cut frames after it, here after the
// next scene has begun: every scene still gets pictures of its own frames,
// near its middle.
TEST_F(CliTest, LateDecisionsStillGiveEveryScenePicturesOfItsOwn) {
    const fs::path video = MakeCounterVideo(dir_, "counter.mp4");
    ASSERT_FALSE(video.empty());
    const fs::path out = dir_ / "out";
    const Result r = Run({"detect", video.string(), "-o", out.string(), "--images", "3"});
    ASSERT_EQ(r.code, 0) << r.err;
    const Json j = LoadJson(out / "scenes.json");
    ASSERT_EQ(j["scenes"].items.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE("scene " + std::to_string(i + 1));
        const Json& s = j["scenes"][i];
        const int first = static_cast<int>(s["firstFrame"].number);
        ASSERT_EQ(s["images"].items.size(), 3u);
        const int middle = static_cast<int>(s["images"][1]["frame"].number);
        EXPECT_GE(middle, first + 30 / 4);
        EXPECT_LT(middle, first + 30 - 30 / 4);
        for (const Json& image : s["images"].items) {
            const int frame = static_cast<int>(image["frame"].number);
            EXPECT_GE(frame, first);
            EXPECT_LT(frame, first + 30);
            Picture pic;
            ASSERT_TRUE(Decode(out / image["file"].text, pic)) << image["file"].text;
            EXPECT_EQ(FrameNumberOf(pic), frame) << image["file"].text;
        }
    }
}

TEST_F(CliTest, SeveralPicturesAScenesAreNamedInOrder) {
    const fs::path video = MakeCounterVideo(dir_, "counter.mp4");
    ASSERT_FALSE(video.empty());
    const fs::path out = dir_ / "out";
    const Result r = Run({"detect", video.string(), "-o", out.string(), "--images", "3"});
    ASSERT_EQ(r.code, 0) << r.err;
    const Json j = LoadJson(out / "scenes.json");
    EXPECT_EQ(j["scenes"][1]["images"][0]["file"].text, "scene-002_00-00-01.200-01.png");
    EXPECT_EQ(j["scenes"][1]["images"][2]["file"].text, "scene-002_00-00-01.200-03.png");
    CheckOnlyCompleteFiles(out, j);
    // A later run with one picture a scene removes them.
    ASSERT_EQ(Run({"detect", video.string(), "-o", out.string()}).code, 0);
    EXPECT_EQ(PictureNames(out).size(), 5u);
}

struct SizeCase {
    std::string extra, outputArgs;  // how the clip is made
    std::vector<std::string> args;
    int width, height;
    bool bars;  // black above and below the picture
};

class PictureSizes : public CliTest, public ::testing::WithParamInterface<SizeCase> {};

// Pictures keep the video's shape as it is shown (non-square pixels and
// rotation included), without bars unless asked for.
TEST_P(PictureSizes, KeepTheAspect) {
    const SizeCase& c = GetParam();
    const fs::path video = MakeCounterVideo(dir_, "counter.mp4", c.extra, c.outputArgs);
    ASSERT_FALSE(video.empty());
    const fs::path out = dir_ / "out";
    std::vector<std::string> args = {"detect", video.string(), "-o", out.string(), "--end", "2s"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Result r = Run(args);
    ASSERT_EQ(r.code, 0) << r.err;
    const Json j = LoadJson(out / "scenes.json");
    ASSERT_GE(j["scenes"].items.size(), 1u);
    Picture pic;
    ASSERT_TRUE(Decode(out / j["scenes"][0]["thumbnail"].text, pic));
    EXPECT_EQ(pic.width, c.width);
    EXPECT_EQ(pic.height, c.height);
    // The top row is black where there are bars, and only there.
    int brightest = 0;
    for (int x = 0; x < pic.width; ++x) brightest = std::max<int>(brightest, *pic.At(x, 0));
    if (c.bars) {
        EXPECT_LT(brightest, 10);
    } else {
        EXPECT_GT(brightest, 100);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PictureSizes,
    ::testing::Values(SizeCase{"", "", {}, 320, 240, false},
                      SizeCase{"", "", {"--image-width", "160"}, 160, 120, false},
                      SizeCase{"", "", {"--image-size", "100x100"}, 100, 75, false},
                      SizeCase{"", "", {"--image-size", "100x100", "--letterbox"}, 100, 100, true},
                      SizeCase{"", "", {"--letterbox", "--thumb-format", "bmp"}, 800, 600, false},
                      SizeCase{",setsar=2", "", {}, 640, 240, false},
                      SizeCase{",setsar=2", "", {"--letterbox"}, 800, 600, true},
                      SizeCase{"", "-metadata:s:v:0 rotate=90", {}, 240, 320, false}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

// 300 scenes: the contact sheet comes in pages, each named in the JSON; a
// later run with one page removes the pages.
TEST_F(CliTest, AContactSheetOfManyScenesComesInPages) {
    const fs::path& video = LongVideo();
    ASSERT_FALSE(video.empty()) << "could not make the long video";
    const fs::path out = dir_ / "out";
    const Result r = Run({"detect", video.string(), "-o", out.string(), "--thumb-format", "jpg",
                          "--image-width", "64"});
    ASSERT_EQ(r.code, 0) << r.err;
    const Json j = LoadJson(out / "scenes.json");
    ASSERT_EQ(j["sceneCount"].number, 300);
    const std::vector<std::string> pages = {"contact-sheet-001.jpg", "contact-sheet-002.jpg",
                                            "contact-sheet-003.jpg"};
    EXPECT_EQ(j["contactSheet"].text, pages[0]);
    ASSERT_EQ(j["contactSheetPages"].items.size(), pages.size());
    const int rows[] = {16, 16, 6};  // 128, 128 and 44 tiles, eight a row on every page
    for (size_t i = 0; i < pages.size(); ++i) {
        EXPECT_EQ(j["contactSheetPages"][i].text, pages[i]);
        Picture pic;
        ASSERT_TRUE(Decode(out / pages[i], pic)) << pages[i];
        EXPECT_EQ(pic.width, 12 + 8 * (320 + 12));
        EXPECT_EQ(pic.height, 30 + 12 + rows[i] * (240 + 24 + 12));
    }
    EXPECT_FALSE(fs::exists(out / "contact-sheet.jpg"));
    CheckOnlyCompleteFiles(out, j);
    ASSERT_EQ(
        Run({"detect", video.string(), "-o", out.string(), "--thumb-format", "jpg", "--end", "3s"})
            .code,
        0);
    for (const auto& page : pages) EXPECT_FALSE(fs::exists(out / page)) << page;
    EXPECT_TRUE(fs::exists(out / "contact-sheet.jpg"));
}

// The title names the video as it is named, in any script: the glyphs are
// drawn, not question marks.
TEST_F(CliTest, TheContactSheetShowsNamesInAnyScript) {
    const fs::path video = MakeCounterVideo(dir_, "Ωμέγα Видео 東京.mp4");
    ASSERT_FALSE(video.empty());
    fs::copy_file(video, dir_ / "????? ????? ??.mp4");
    Picture sheets[2];
    const char* names[] = {"Ωμέγα Видео 東京.mp4", "????? ????? ??.mp4"};
    for (int i = 0; i < 2; ++i) {
        const fs::path out = dir_ / ("out" + std::to_string(i));
        const Result r =
            Run({"detect", (dir_ / names[i]).string(), "-o", out.string(), "--end", "2s"});
        ASSERT_EQ(r.code, 0) << r.err;
        ASSERT_TRUE(Decode(out / "contact-sheet.png", sheets[i]));
    }
    ASSERT_EQ(sheets[0].width, sheets[1].width);
    // The title band differs; the tiles' labels do not.
    auto band = [](const Picture& p, int y0, int y1) {
        return std::vector<uint8_t>(p.rgb.begin() + static_cast<std::ptrdiff_t>(y0) * p.width * 3,
                                    p.rgb.begin() + static_cast<std::ptrdiff_t>(y1) * p.width * 3);
    };
    EXPECT_NE(band(sheets[0], 0, 30), band(sheets[1], 0, 30));
    EXPECT_EQ(band(sheets[0], 42 + 240, 42 + 264), band(sheets[1], 42 + 240, 42 + 264));
}

}  // namespace
