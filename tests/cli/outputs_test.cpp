// The files of rylscene detect through the built binary: which are written
// and under which names, the editor files read back (nlohmann/json for
// OpenTimelineIO, libxml2 for both XML forms) with their cut points held
// against scenes.json, the EDL's timecode, a stopped run's lists, and the CSV
// layout the other scene tool reads.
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
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xpath.h>

#include <png.h>
#include <nlohmann/json.hpp>

#include "child.h"
#include "read_back.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

using clitest::Lines;
using clitest::ReadWhole;

std::vector<std::string> Fields(const std::string& line, char sep = ' ') {
    std::vector<std::string> f;
    std::stringstream s(line);
    std::string w;
    while (std::getline(s, w, sep)) {
        if (sep != ' ' || !w.empty()) f.push_back(w);
    }
    if (sep != ' ' && !line.empty() && line.back() == sep) f.push_back("");
    return f;
}

std::string Quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

std::set<std::string> Names(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
    return names;
}

// The binary, run in cwd; stdout and stderr kept in files there.
class Child : public clitest::Child {
public:
    Child(const std::vector<std::string>& args, const fs::path& cwd)
        : clitest::Child(
              args, {.cwd = cwd, .outFile = cwd / "stdout.txt", .errFile = cwd / "stderr.txt"}) {}
    // The exit code, 128 + n after signal n; kills the child after 120 s.
    int Wait() { return clitest::Child::Wait(std::chrono::seconds(120)).code; }
};

class OutputsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        const char* t = std::getenv("TMPDIR");
        work_ = fs::path(t && *t ? t : "/tmp") / "cli-outputs-work";
        fs::remove_all(work_);
        fs::create_directories(work_);
    }
    static void TearDownTestSuite() { fs::remove_all(work_); }
    void SetUp() override {
        dir_ = work_ / ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::create_directories(dir_);
    }

    // Runs the tool in the test's folder; the exit code, stderr in err_.
    int Run(const std::vector<std::string>& args) {
        Child c(args, dir_);
        const int code = c.Wait();
        err_ = c.Err();
        return code;
    }

    // A clip made by ffmpeg from a filter graph, in the suite's folder.
    static fs::path Clip(const std::string& name, const std::string& graph) {
        const fs::path out = work_ / name;
        if (fs::exists(out)) return out;
        const std::string cmd = std::string(RYL_FFMPEG_EXE) +
                                " -nostdin -loglevel error -y -filter_complex " + Quote(graph) +
                                " -c:v libx264 -preset ultrafast -g 30 " + Quote(out.string());
        return std::system(cmd.c_str()) == 0 ? out : fs::path();
    }

    static fs::path work_;
    fs::path dir_;
    std::string err_;
};

fs::path OutputsTest::work_;

json LoadJson(const fs::path& p) {
    try {
        return json::parse(ReadWhole(p));
    } catch (const std::exception& e) {
        ADD_FAILURE() << p << ": " << e.what();
        return json::object();
    }
}

// The first frames of the scenes in scenes.json.
std::vector<int64_t> Starts(const json& j) {
    std::vector<int64_t> starts;
    for (const auto& s : j["scenes"]) starts.push_back(s["firstFrame"].get<int64_t>());
    return starts;
}

struct Xml {
    explicit Xml(const std::string& text)
        : doc(xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr,
                            XML_PARSE_NONET)) {}
    ~Xml() {
        if (doc) xmlFreeDoc(doc);
    }
    std::vector<xmlNodePtr> All(const char* path) const {
        std::vector<xmlNodePtr> nodes;
        xmlXPathContextPtr ctx = xmlXPathNewContext(doc);
        xmlXPathObjectPtr r = xmlXPathEvalExpression(BAD_CAST path, ctx);
        if (r && r->nodesetval) {
            for (int i = 0; i < r->nodesetval->nodeNr; ++i)
                nodes.push_back(r->nodesetval->nodeTab[i]);
        }
        xmlXPathFreeObject(r);
        xmlXPathFreeContext(ctx);
        return nodes;
    }
    static std::string Attr(xmlNodePtr n, const char* name) {
        xmlChar* v = xmlGetProp(n, BAD_CAST name);
        std::string s = v ? reinterpret_cast<const char*>(v) : "";
        xmlFree(v);
        return s;
    }
    static std::string Child(xmlNodePtr n, const char* name) {
        for (xmlNodePtr c = n->children; c; c = c->next) {
            if (c->type == XML_ELEMENT_NODE && xmlStrEqual(c->name, BAD_CAST name)) {
                xmlChar* v = xmlNodeGetContent(c);
                std::string s = reinterpret_cast<const char*>(v);
                xmlFree(v);
                return s;
            }
        }
        return "";
    }
    xmlDocPtr doc;
};

// Frames of an FCPXML time ("N/Ds" or "Ns") at 25 fps.
int64_t Frames25(const std::string& t) {
    const std::string body = t.substr(0, t.size() - 1);
    const size_t slash = body.find('/');
    const int64_t n = std::stoll(body.substr(0, slash));
    const int64_t d = slash == std::string::npos ? 1 : std::stoll(body.substr(slash + 1));
    return n * 25 % d == 0 ? n * 25 / d : -1;
}

// The demo's scenes: 25 fps, 250 frames.
const std::vector<int64_t> kDemoStarts = {0, 50, 90, 135, 180, 215};

// Every format asked for is written, each editor file's clips land on
// scenes.json's first frames and run to the next, and nothing else appears.
TEST_F(OutputsTest, EditorFilesCutWhereTheJsonSays) {
    ASSERT_EQ(Run({"detect", RYL_DEMO_VIDEO, "-o", "out", "--no-thumbnails", "--formats",
                   "otio,fcpxml,xmeml,json"}),
              0)
        << err_;
    const fs::path out = dir_ / "out";
    // (and the scenes as they were found, whatever the formats)
    EXPECT_EQ(Names(out), (std::set<std::string>{"scenes.json", "scenes.otio", "scenes.fcpxml",
                                                 "scenes.xml", "scenes.jsonl"}));
    const json j = LoadJson(out / "scenes.json");
    const std::vector<int64_t> starts = Starts(j);
    ASSERT_EQ(starts, kDemoStarts);
    auto ends = [&] {
        std::vector<int64_t> e(starts.begin() + 1, starts.end());
        e.push_back(250);
        return e;
    }();

    // OpenTimelineIO: the video track's clips, end to end.
    const json otio = json::parse(ReadWhole(out / "scenes.otio"));
    EXPECT_EQ(otio["OTIO_SCHEMA"], "Timeline.1");
    const json& track = otio["tracks"]["children"][0];
    EXPECT_EQ(track["kind"], "Video");
    std::vector<int64_t> in, len;
    for (const auto& clip : track["children"]) {
        ASSERT_EQ(clip["OTIO_SCHEMA"], "Clip.1");
        EXPECT_EQ(clip["source_range"]["start_time"]["rate"].get<double>(), 25.0);
        in.push_back(clip["source_range"]["start_time"]["value"].get<int64_t>());
        len.push_back(clip["source_range"]["duration"]["value"].get<int64_t>());
        // An absolute file URL of the video (its folder may need escapes).
        const std::string url = clip["media_reference"]["target_url"];
        EXPECT_EQ(url.rfind("file:///", 0), 0u) << url;
        EXPECT_EQ(url.substr(url.size() - 17), "/samples/demo.mp4") << url;
    }
    EXPECT_EQ(in, starts);
    for (size_t i = 0; i < in.size(); ++i) EXPECT_EQ(in[i] + len[i], ends[i]) << i;

    // FCPXML 1.9: asset-clips in the spine, offset and start on the frames.
    const Xml fcp(ReadWhole(out / "scenes.fcpxml"));
    ASSERT_TRUE(fcp.doc);
    EXPECT_EQ(Xml::Attr(fcp.All("/fcpxml")[0], "version"), "1.9");
    const auto clips = fcp.All("//sequence/spine/asset-clip");
    ASSERT_EQ(clips.size(), starts.size());
    for (size_t i = 0; i < clips.size(); ++i) {
        EXPECT_EQ(Frames25(Xml::Attr(clips[i], "offset")), starts[i]) << i;
        EXPECT_EQ(Frames25(Xml::Attr(clips[i], "start")), starts[i]) << i;
        EXPECT_EQ(Frames25(Xml::Attr(clips[i], "duration")), ends[i] - starts[i]) << i;
    }

    // xmeml 5: clipitems with start/end on the timeline and in/out in the media.
    const Xml xm(ReadWhole(out / "scenes.xml"));
    ASSERT_TRUE(xm.doc);
    EXPECT_EQ(Xml::Attr(xm.All("/xmeml")[0], "version"), "5");
    const auto items = xm.All("/xmeml/sequence/media/video/track/clipitem");
    ASSERT_EQ(items.size(), starts.size());
    for (size_t i = 0; i < items.size(); ++i) {
        EXPECT_EQ(Xml::Child(items[i], "start"), std::to_string(starts[i])) << i;
        EXPECT_EQ(Xml::Child(items[i], "in"), std::to_string(starts[i])) << i;
        EXPECT_EQ(Xml::Child(items[i], "end"), std::to_string(ends[i])) << i;
        EXPECT_EQ(Xml::Child(items[i], "out"), std::to_string(ends[i])) << i;
    }
    EXPECT_EQ(xm.All("/xmeml/sequence/timecode/string").size(), 1u);

    // JSON may be left out; only what is asked for appears.
    ASSERT_EQ(
        Run({"detect", RYL_DEMO_VIDEO, "-o", "edl-only", "--no-thumbnails", "--formats", "edl"}), 0)
        << err_;
    EXPECT_EQ(Names(dir_ / "edl-only"), (std::set<std::string>{"scenes.edl", "scenes.jsonl"}));
}

// A plain run's EDL, byte for byte as the tool has always written it.
TEST_F(OutputsTest, PlainRunEdlIsAsBefore) {
    ASSERT_EQ(Run({"detect", RYL_DEMO_VIDEO, "-o", "out", "-q"}), 0) << err_;
    const char* const times[] = {"00:00:00:00", "00:00:02:00", "00:00:03:15",
                                 "00:00:05:10", "00:00:07:05", "00:00:08:15"};
    const char* const thumbs[] = {"00-00-00.000", "00-00-02.000", "00-00-03.600",
                                  "00-00-05.400", "00-00-07.200", "00-00-08.600"};
    std::string expected = "TITLE: demo\nFCM: NON-DROP FRAME\n\n";
    for (int i = 0; i < 6; ++i) {
        const char* end = i + 1 < 6 ? times[i + 1] : "00:00:10:00";
        char line[160];
        std::snprintf(line, sizeof line, "%03d  AX       V     C        %s %s %s %s\n", i + 1,
                      times[i], end, times[i], end);
        expected += line;
        expected += "* FROM CLIP NAME: demo.mp4\n";
        expected +=
            "* SCENE THUMBNAIL: scene-00" + std::to_string(i + 1) + "_" + thumbs[i] + ".png\n\n";
    }
    EXPECT_EQ(ReadWhole(dir_ / "out" / "scenes.edl"), expected);
}

// The label of frame f at 29.97 drop-frame: two labels skipped each minute
// but every tenth.
std::string DropFrameLabel(int64_t f) {
    const int64_t tens = f / 17982, rest = f % 17982;
    const int64_t label = f + 18 * tens + (rest < 2 ? 0 : 2 * ((rest - 2) / 1798));
    char b[32];
    std::snprintf(b, sizeof b, "%02lld:%02lld:%02lld;%02lld",
                  static_cast<long long>(label / 108000), static_cast<long long>(label / 1800 % 60),
                  static_cast<long long>(label / 30 % 60), static_cast<long long>(label % 30));
    return b;
}

std::string NonDropLabel(int64_t f, int64_t base) {
    char b[32];
    std::snprintf(b, sizeof b, "%02lld:%02lld:%02lld:%02lld",
                  static_cast<long long>(f / (base * 3600)),
                  static_cast<long long>(f / (base * 60) % 60),
                  static_cast<long long>(f / base % 60), static_cast<long long>(f % base));
    return b;
}

// hh:mm:ss.mmm
std::string Clock(int64_t ms) {
    char b[32];
    std::snprintf(b, sizeof b, "%02lld:%02lld:%02lld.%03lld", static_cast<long long>(ms / 3600000),
                  static_cast<long long>(ms / 60000 % 60), static_cast<long long>(ms / 1000 % 60),
                  static_cast<long long>(ms % 1000));
    return b;
}

// The event lines of an EDL, split at blanks.
std::vector<std::vector<std::string>> Events(const std::string& edl) {
    std::vector<std::vector<std::string>> events;
    for (const std::string& l : Lines(edl)) {
        if (!l.empty() && l[0] >= '0' && l[0] <= '9') events.push_back(Fields(l));
    }
    return events;
}

// 29.97 fps: drop-frame by default, labels past the first minute as editors
// count them; ndf on request; a start timecode moves the record side only.
TEST_F(OutputsTest, DropFrameAtNtscRates) {
    const fs::path clip =
        Clip("ntsc.mp4",
             "testsrc2=s=320x180:r=30000/1001:d=61[a];smptebars=s=320x180:r=30000/1001:d=3[b];"
             "[a][b]concat=n=2:v=1:a=0,format=yuv420p");
    ASSERT_FALSE(clip.empty());
    ASSERT_EQ(Run({"detect", clip.string(), "-o", "df", "--no-thumbnails", "--start-timecode",
                   "01:00:00;00"}),
              0)
        << err_;
    const std::vector<int64_t> starts = Starts(LoadJson(dir_ / "df" / "scenes.json"));
    ASSERT_EQ(starts.size(), 2u);
    ASSERT_GT(starts[1], 1800);  // past the first minute, where labels differ
    const std::string edl = ReadWhole(dir_ / "df" / "scenes.edl");
    EXPECT_EQ(Lines(edl)[1], "FCM: DROP FRAME");
    auto events = Events(edl);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1][4], DropFrameLabel(starts[1]));  // source in
    // Record in: 01:00:00;00 is frame 107892 of the drop-frame count.
    EXPECT_EQ(events[1][6], DropFrameLabel(107892 + starts[1]));

    ASSERT_EQ(Run({"detect", clip.string(), "-o", "ndf", "--no-thumbnails", "--timecode", "ndf"}),
              0)
        << err_;
    const std::string ndf = ReadWhole(dir_ / "ndf" / "scenes.edl");
    EXPECT_EQ(Lines(ndf)[1], "FCM: NON-DROP FRAME");
    events = Events(ndf);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1][4], NonDropLabel(starts[1], 30));
    EXPECT_EQ(events[1][6], NonDropLabel(starts[1], 30));
}

// Bad values of the output options are usage errors that say why, found
// before any decoding, and nothing is written.
TEST_F(OutputsTest, BadOutputOptionsAreUsageErrors) {
    struct Case {
        std::vector<std::string> args;
        const char* says;
    };
    const Case cases[] = {
        {{"--formats", "json,pdf"}, "unknown format 'pdf'"},
        {{"--formats", ""}, "empty name"},
        {{"--formats", "json,,csv"}, "empty name"},
        {{"--csv", "excel"}, "unknown CSV layout"},
        {{"--csv", "pyscenedetect", "--formats", "json"}, "leaves the CSV out"},
        {{"--timecode", "drop"}, "df or ndf"},
        {{"--timecode", "df"}, "25 fps"},
        {{"--start-timecode", "25:00:00:00"}, "--start-timecode"},
        {{"--start-timecode", "00:00:00:25"}, "--start-timecode"},
        {{"--start-timecode", "00:00:00;10"}, "--start-timecode"},
        {{"--start-timecode", "1 hour"}, "--start-timecode"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"detect", RYL_DEMO_VIDEO, "-o", "out"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        EXPECT_EQ(Run(args), 1) << c.args[0] << " " << c.args[1];
        EXPECT_NE(err_.find(c.says), std::string::npos) << err_;
        EXPECT_FALSE(fs::exists(dir_ / "out")) << c.args[0] << " " << c.args[1];
    }
}

// Names that could break the EDL: a line break in the file name never
// reaches an event line, and other scripts are transliterated.
TEST_F(OutputsTest, FileNamesCannotAddEdlLines) {
    const fs::path evil = dir_ / "cut\n002  AX       V     C        00:00:00:00 00:09:00:00.mp4";
    const fs::path moscow = dir_ / "\xd0\x9c\xd0\xbe\xd1\x81\xd0\xba\xd0\xb2\xd0\xb0.mp4";
    fs::copy_file(RYL_DEMO_VIDEO, evil);
    fs::copy_file(RYL_DEMO_VIDEO, moscow);
    ASSERT_EQ(Run({"detect", evil.string(), "-o", "evil", "--no-thumbnails"}), 0) << err_;
    const std::string edl = ReadWhole(dir_ / "evil" / "scenes.edl");
    const auto events = Events(edl);
    ASSERT_EQ(events.size(), 6u) << edl;
    for (size_t i = 0; i < events.size(); ++i) {
        ASSERT_EQ(events[i].size(), 8u);
        char number[32];
        std::snprintf(number, sizeof number, "%03zu", i + 1);
        EXPECT_EQ(events[i][0], number);
    }
    for (const std::string& l : Lines(edl)) {
        for (char c : l) EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20) << l;
        if (l.rfind("* FROM CLIP NAME: ", 0) == 0) {
            EXPECT_EQ(l.find("cut_002"), 18u) << l;
        }
    }

    ASSERT_EQ(Run({"detect", moscow.string(), "-o", "moscow", "--no-thumbnails"}), 0) << err_;
    const auto lines = Lines(ReadWhole(dir_ / "moscow" / "scenes.edl"));
    EXPECT_EQ(lines[0], "TITLE: Moskva");
    EXPECT_EQ(lines[4], "* FROM CLIP NAME: Moskva.mp4");
}

// The media's own timecode is the EDL's source side and its sound goes
// beside the cuts in the editor files.
TEST_F(OutputsTest, EditorFilesCarryTheMediasTimecodeAndSound) {
    const fs::path clip = work_ / "timecode.mp4";
    const std::string cmd = std::string(RYL_FFMPEG_EXE) +
                            " -nostdin -loglevel error -y -f lavfi -i testsrc2=s=320x180:r=25:d=2"
                            " -f lavfi -i smptebars=s=320x180:r=25:d=2"
                            " -f lavfi -i sine=f=1000:d=4:sample_rate=48000 -filter_complex"
                            " '[0][1]concat=n=2:v=1:a=0,format=yuv420p[v]' -map '[v]' -map 2 -ac 2"
                            " -c:v libx264 -preset ultrafast -c:a aac -timecode 10:00:00:00 " +
                            Quote(clip.string());
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    ASSERT_EQ(Run({"detect", clip.string(), "-o", "out", "-q", "--no-thumbnails", "--formats",
                   "json,edl,otio,xmeml"}),
              0)
        << err_;
    const std::vector<int64_t> starts = Starts(LoadJson(dir_ / "out" / "scenes.json"));
    ASSERT_EQ(starts, (std::vector<int64_t>{0, 50}));
    const auto events = Events(ReadWhole(dir_ / "out" / "scenes.edl"));
    ASSERT_EQ(events.size(), 2u);
    for (size_t i = 0; i < events.size(); ++i) {
        EXPECT_EQ(events[i][4], NonDropLabel(10 * 3600 * 25 + starts[i], 25));
        EXPECT_EQ(events[i][6], NonDropLabel(starts[i], 25));
    }
    const json otio = json::parse(ReadWhole(dir_ / "out" / "scenes.otio"));
    ASSERT_EQ(otio["tracks"]["children"].size(), 2u);
    EXPECT_EQ(otio["tracks"]["children"][1]["kind"], "Audio");
    const Xml xm(ReadWhole(dir_ / "out" / "scenes.xml"));
    ASSERT_TRUE(xm.doc);
    EXPECT_EQ(xm.All("/xmeml/sequence/media/audio/track").size(), 2u);  // one per channel
}

// --prefix: several videos share a folder, each run replacing only its own
// files; a plain run's names stay as they were.
TEST_F(OutputsTest, PrefixedNamesLetVideosShareAFolder) {
    const fs::path other = dir_ / "other.mp4";
    fs::copy_file(RYL_DEMO_VIDEO, other);
    ASSERT_EQ(Run({"detect", RYL_DEMO_VIDEO, "-o", "shared", "-q"}), 0) << err_;
    const std::set<std::string> plain = Names(dir_ / "shared");
    for (const char* video : {RYL_DEMO_VIDEO, "other.mp4", RYL_DEMO_VIDEO}) {
        ASSERT_EQ(Run({"detect", video, "-o", "shared", "-q", "--prefix", "--formats",
                       "json,csv,edl,otio"}),
                  0)
            << err_;
    }
    std::set<std::string> expected = plain;
    for (const std::string stem : {"demo", "other"}) {
        const json j = LoadJson(dir_ / "shared" / (stem + "-scenes.json"));
        EXPECT_EQ(j["contactSheet"], stem + "-contact-sheet.png");
        expected.insert(stem + "-contact-sheet.png");
        for (const std::string ext : {"json", "jsonl", "csv", "edl", "otio"})
            expected.insert(stem + "-scenes." + ext);
        ASSERT_EQ(j["scenes"].size(), 6u);
        for (const auto& s : j["scenes"]) {
            const std::string name = s["thumbnail"];
            EXPECT_EQ(name.rfind(stem + "-scene-", 0), 0u) << name;
            expected.insert(name);
        }
        EXPECT_NE(ReadWhole(dir_ / "shared" / (stem + "-scenes.edl"))
                      .find("* SCENE THUMBNAIL: " + stem + "-scene-001_"),
                  std::string::npos);
    }
    EXPECT_EQ(Names(dir_ / "shared"), expected);

    // A run with fewer formats and no thumbnails replaces the video's
    // earlier files, not the other video's.
    ASSERT_EQ(Run({"detect", "other.mp4", "-o", "shared", "-q", "--prefix", "--no-thumbnails",
                   "--formats", "csv"}),
              0)
        << err_;
    std::set<std::string> left;
    for (const std::string& n : expected) {
        if (n.rfind("other-", 0) != 0) left.insert(n);
    }
    left.insert("other-scenes.csv");
    left.insert("other-scenes.jsonl");
    EXPECT_EQ(Names(dir_ / "shared"), left);
}

// The CSV layout the other scene tool reads: its header after a row of the
// cut times, frames from 1; read back by its own load-scenes when it is at
// hand.
TEST_F(OutputsTest, PySceneDetectCsvLoadsInThatTool) {
    ASSERT_EQ(Run({"detect", RYL_DEMO_VIDEO, "-o", "out", "-q", "--no-thumbnails", "--csv",
                   "pyscenedetect"}),
              0)
        << err_;
    const fs::path csv = dir_ / "out" / "scenes.csv";
    const auto lines = Lines(ReadWhole(csv));
    ASSERT_EQ(lines.size(), 8u);
    EXPECT_EQ(lines[0],
              "Timecode List:,00:00:02.000,00:00:03.600,00:00:05.400,00:00:07.200,00:00:08.600");
    EXPECT_EQ(lines[1],
              "Scene Number,Start Frame,Start Timecode,Start Time (seconds),End Frame,End "
              "Timecode,End Time (seconds),Length (frames),Length (timecode),Length (seconds)");
    EXPECT_EQ(lines[2], "1,1,00:00:00.000,0.000,50,00:00:02.000,2.000,50,00:00:02.000,2.000");
    EXPECT_EQ(lines[7], "6,216,00:00:08.600,8.600,250,00:00:10.000,10.000,35,00:00:01.400,1.400");

    // The tool itself, from the peers' folder beside the project (or
    // RYL_PYSCENEDETECT), with Debian's Python.
    const char* env = std::getenv("RYL_PYSCENEDETECT");
    const fs::path peer =
        env && *env ? fs::path(env)
                    : fs::path(RYL_SOURCE_DIR) / ".." / "shared" / "peers" / "pyscenedetect";
    if (!fs::exists(peer / "scenedetect") ||
        std::system("/usr/bin/python3 -c 'import cv2, click, platformdirs, tqdm' 2>/dev/null") !=
            0) {
        GTEST_SKIP() << "PySceneDetect is not at hand: " << peer;
    }
    const std::string cmd =
        "cd " + Quote(dir_.string()) + " && PYTHONPATH=" + Quote(peer.string()) +
        " /usr/bin/python3 -m scenedetect -q -i " + Quote(RYL_DEMO_VIDEO) +
        " -o peer load-scenes -i " + Quote(csv.string()) + " list-scenes -f peer.csv";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    // It reads our scenes and writes them back the same.
    EXPECT_EQ(ReadWhole(dir_ / "peer" / "peer.csv"), ReadWhole(csv));
}

// A thumbnail in the output folder marks a run under way.
bool WaitForThumbnails(const fs::path& dir, size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        size_t n = 0;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(dir, ec)) {
            if (e.path().filename().string().rfind("scene-", 0) == 0) ++n;
        }
        if (n >= count) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// Ctrl-C: the CSV and the EDL end the last scene where the analysis stopped
// and say so; the JSON keeps the range and says stopped.
TEST_F(OutputsTest, StoppedRunListsEndWhereTheAnalysisStopped) {
    // Two sources alternating every second, for five minutes.
    const fs::path clip = Clip("long.mp4",
                               "testsrc2=s=320x180:r=25:d=1[a];smptebars=s=320x180:r=25:d=1[b];"
                               "[a][b]concat=n=2:v=1:a=0,format=yuv420p,loop=loop=149:size=50");
    ASSERT_FALSE(clip.empty());
    const fs::path out = dir_ / "out";
    Child run({"detect", clip.string(), "-o", out.string(), "--formats", "json,csv,edl"}, dir_);
    ASSERT_TRUE(WaitForThumbnails(out, 3));
    run.Signal(SIGINT);
    ASSERT_EQ(run.Wait(), 130) << run.Err();

    const json j = LoadJson(out / "scenes.json");
    EXPECT_EQ(j["outcome"], "stopped");
    const int64_t until = j["analysedUntilMs"].get<int64_t>();
    const int64_t rangeEnd = j["settings"]["endMs"].get<int64_t>();
    ASSERT_LT(until, rangeEnd);
    const auto& scenes = j["scenes"];
    ASSERT_GE(scenes.size(), 3u);
    const auto& last = scenes.back();
    EXPECT_EQ(last["endMs"].get<int64_t>(), rangeEnd);
    EXPECT_LE(last["startMs"].get<int64_t>(), until);

    const auto csv = Lines(ReadWhole(out / "scenes.csv"));
    ASSERT_EQ(csv.size(), scenes.size() + 1);
    // The status is the last column, after any the detector adds (the
    // default, the structure detector, says how each scene begins).
    const std::string columns =
        "index,start_ms,duration_ms,end_ms,start,duration,end,first_frame,thumbnail";
    EXPECT_EQ(csv[0].substr(0, columns.size()), columns);
    EXPECT_EQ(csv[0].substr(csv[0].size() - 7), ",status");
    const size_t count = Fields(csv[0], ',').size();
    for (size_t i = 0; i < scenes.size(); ++i) {
        const auto f = Fields(csv[i + 1], ',');
        ASSERT_EQ(f.size(), count) << csv[i + 1];
        const bool isLast = i + 1 == scenes.size();
        EXPECT_EQ(f.back(), isLast ? "stopped" : "complete");
        const int64_t end = isLast ? until : scenes[i]["endMs"].get<int64_t>();
        EXPECT_EQ(std::stoll(f[3]), end) << csv[i + 1];
        EXPECT_EQ(std::stoll(f[2]), end - scenes[i]["startMs"].get<int64_t>());
    }

    const std::string edl = ReadWhole(out / "scenes.edl");
    const auto events = Events(edl);
    ASSERT_EQ(events.size(), scenes.size());
    // Frame at 25 fps where the analysis stopped (until is that frame's start).
    const int64_t untilFrame = until * 25 / 1000;
    EXPECT_EQ(events.back()[5], NonDropLabel(untilFrame, 25));
    EXPECT_EQ(events.back()[7], NonDropLabel(untilFrame, 25));
    const auto lines = Lines(edl);
    // The note is the last event's last comment.
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], "* ANALYSIS STOPPED AT " + NonDropLabel(untilFrame, 25) +
                                           " (" + Clock(until) +
                                           "); NOTHING AFTER IT WAS ANALYSED");
    EXPECT_EQ(lines.back(), "");
}

// The CSV's rows as maps by column name.
std::vector<std::map<std::string, std::string>> CsvRows(const std::string& text) {
    const auto lines = Lines(text);
    std::vector<std::map<std::string, std::string>> rows;
    if (lines.empty()) return rows;
    const auto header = Fields(lines[0], ',');
    for (size_t i = 1; i < lines.size(); ++i) {
        const auto f = Fields(lines[i], ',');
        EXPECT_EQ(f.size(), header.size()) << lines[i];
        std::map<std::string, std::string> row;
        for (size_t k = 0; k < header.size() && k < f.size(); ++k) row[header[k]] = f[k];
        rows.push_back(row);
    }
    return rows;
}

// --stats: one row per analysed frame, in order; the rows marked as scenes
// are exactly scenes.json's first frames, and each frame's decision follows
// from its similarity and the settings. With a range the frames keep the
// video's numbers.
TEST_F(OutputsTest, StatsRowsAreTheRunsDecisions) {
    struct Case {
        std::vector<std::string> args;
        int64_t firstFrame;
        bool tooShort;  // a cut comes too soon after another
    };
    const Case cases[] = {
        {{}, 0, false},
        {{"--min-scene-length", "1.7s"}, 0, true},
        // The cut at 3.6 s comes 600 ms into the range.
        {{"--start", "3000ms", "--threshold", "40"}, 75, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.empty() ? std::string("defaults") : c.args[0]);
        // The histogram detector's rows (the tool's default is the structure
        // detector).
        std::vector<std::string> args = {"detect",     RYL_DEMO_VIDEO, "-o",     "out",
                                         "-q",         "--stats",      "st.csv", "--no-thumbnails",
                                         "--detector", "histogram"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        ASSERT_EQ(Run(args), 0) << err_;
        const json j = LoadJson(dir_ / "out" / "scenes.json");
        const double threshold = std::min(95.0, j["settings"]["threshold"].get<double>());
        const auto rows = CsvRows(ReadWhole(dir_ / "st.csv"));
        ASSERT_FALSE(rows.empty());
        EXPECT_EQ(std::stoll(rows[0].at("frame")), c.firstFrame);
        std::vector<int64_t> scenes;
        bool sawTooShort = false;
        int64_t previous = -1;
        for (const auto& row : rows) {
            const int64_t frame = std::stoll(row.at("frame"));
            EXPECT_EQ(frame, previous < 0 ? c.firstFrame : previous + 1);
            previous = frame;
            EXPECT_EQ(std::stoll(row.at("time_ms")), frame * 40);
            const std::string& d = row.at("decision");
            if (d == "scene") scenes.push_back(frame);
            sawTooShort = sawTooShort || d == "too-short";
            // The histogram detector's measures only.
            EXPECT_EQ(row.at("structure_change"), "");
            if (frame == c.firstFrame) continue;
            const double sim = std::stod(row.at("similarity"));
            const bool below = std::floor(sim) < threshold;
            EXPECT_EQ(below, d == "scene" || d == "too-short") << frame << " " << sim << " " << d;
            if (d == "scene") {
                EXPECT_EQ(row.at("transition"), "cut");
            }
        }
        EXPECT_EQ(scenes, Starts(j));
        EXPECT_EQ(sawTooShort, c.tooShort);
    }
}

// --plot draws the records as PNG or SVG of the plot's size; a file of
// another kind, or one that would replace the video or a list of the run, is
// a usage error.
TEST_F(OutputsTest, PlotIsDrawnInEitherFormat) {
    ASSERT_EQ(
        Run({"detect", RYL_DEMO_VIDEO, "-o", "out", "-q", "--no-thumbnails", "--plot", "plot.png"}),
        0)
        << err_;
    png_image img;
    std::memset(&img, 0, sizeof img);
    img.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&img, (dir_ / "plot.png").c_str()));
    EXPECT_EQ(img.width, 1600u);
    EXPECT_EQ(img.height, 600u);
    png_image_free(&img);

    ASSERT_EQ(Run({"detect", RYL_DEMO_VIDEO, "-o", "out", "-q", "--no-thumbnails", "--plot",
                   "plot.svg", "--stats", "st.csv"}),
              0)
        << err_;
    const Xml svg(ReadWhole(dir_ / "plot.svg"));
    ASSERT_TRUE(svg.doc);
    EXPECT_TRUE(xmlStrEqual(xmlDocGetRootElement(svg.doc)->name, BAD_CAST "svg"));
    EXPECT_TRUE(fs::exists(dir_ / "st.csv"));

    for (const std::vector<std::string>& bad :
         std::vector<std::vector<std::string>>{{"--plot", "plot.gif"},
                                               {"--stats", ""},
                                               {"--stats", "a.svg", "--plot", "a.svg"},
                                               {"--stats", "demo.mp4"},
                                               {"--stats", "bad/../bad/scenes.csv"},
                                               {"--plot", "bad/contact-sheet.png"}}) {
        // A copy of the video: a fault here must not destroy the sample.
        fs::copy_file(RYL_DEMO_VIDEO, dir_ / "demo.mp4", fs::copy_options::overwrite_existing);
        std::vector<std::string> args = {"detect", "demo.mp4", "-o", "bad"};
        args.insert(args.end(), bad.begin(), bad.end());
        EXPECT_EQ(Run(args), 1) << bad[1];
        EXPECT_NE(err_.find(bad[0]), std::string::npos) << err_;
        EXPECT_FALSE(fs::exists(dir_ / "bad")) << bad[1];
    }
}

}  // namespace
