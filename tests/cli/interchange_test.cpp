// The editor files: every writer's output read back (a JSON parser, libxml2,
// a whitespace split for the EDL) and its cut points held against the scenes
// it was given.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xpath.h>

#include "edl.h"
#include "fcpxml.h"
#include "json.h"
#include "otio.h"
#include "read_back.h"

namespace cli {
namespace {

using clitest::Lines;

using clitest::Json;

// Scenes starting at the given frames, the last ending at end.
ExportTimeline Timeline(int64_t num, int64_t den, const std::vector<int64_t>& starts, int64_t end,
                        const std::string& path = "/media/clips/demo.mp4") {
    // The scenes join without gaps and cover the frames from the first start to end, which the
    // writers demand. Tests then change one thing at a time on top of this valid timeline. An
    // empty starts list gives a timeline with no scenes.
    ExportTimeline t;
    t.video.path = path;
    t.video.width = 640;
    t.video.height = 360;
    t.video.rateNum = num;
    t.video.rateDen = den;
    t.video.frameCount = end;
    // Multiplied before dividing, so the milliseconds are cut off just once: 260 frames at
    // 24000/1001 give 260260000 / 24000 = 10844. The division needs a num other than zero.
    t.video.durationMs = end * 1000 * den / num;
    for (size_t i = 0; i < starts.size(); ++i) {
        ExportScene s;
        s.index = static_cast<int>(i + 1);
        s.startFrame = starts[i];
        // A scene ends on the frame where the next one starts, so the end is exclusive and a
        // length is endFrame - startFrame.
        s.endFrame = i + 1 < starts.size() ? starts[i + 1] : end;
        s.startMs = s.startFrame * 1000 * den / num;
        s.endMs = s.endFrame * 1000 * den / num;
        // The first scene has to be the Start and no later one may be; the writers refuse a
        // timeline that breaks this.
        s.transition = i == 0 ? TransitionKind::Start : TransitionKind::Cut;
        t.scenes.push_back(s);
    }
    return t;
}

// Lays a dissolve over the cut that opens the scene with this zero-based index, covering before
// frames ahead of the cut and after frames past it. The scene's startFrame stays at the cut. With
// a cut at 100, before 12 and after 13, the span starts at 88 and lasts 25 frames, up to 113.
void Dissolve(ExportTimeline& t, size_t scene, int64_t before, int64_t after) {
    ExportScene& s = t.scenes[scene];
    s.transition = TransitionKind::Dissolve;
    s.transitionStart = s.startFrame - before;
    s.transitionFrames = before + after;
}

// Splits at runs of white space, so column padding never produces empty fields.
std::vector<std::string> Fields(const std::string& line) {
    std::vector<std::string> f;
    std::stringstream s(line);
    std::string w;
    while (s >> w) f.push_back(w);
    return f;
}

// A refusal marks the test as failed but does not stop it; the caller still gets whatever text was
// written.
std::string Edl(const ExportTimeline& t, const EdlOptions& o = {}) {
    std::string out, error;
    EXPECT_TRUE(WriteEdl(t, o, out, error)) << error;
    return out;
}

// ---------------------------------------------------------------- EDL

// The demo's list as the tool has always written it, byte for byte.
TEST(Edl, SimpleListIsAsBefore) {
    // At 25 frames a second, frame 90 is 3 seconds and 15 frames, hence 00:00:03:15 in the list
    // below. Record times equal source times because the timeline starts at zero.
    ExportTimeline t = Timeline(25, 1, {0, 50, 90, 135, 180, 215}, 250, "samples/demo.mp4");
    for (ExportScene& s : t.scenes) {
        // Scene 4 stays without a thumbnail to show that its event then has no thumbnail line.
        if (s.index != 4) s.thumbnail = "scene-00" + std::to_string(s.index) + "_x.png";
    }
    EXPECT_EQ(Edl(t),
              "TITLE: demo\n"
              "FCM: NON-DROP FRAME\n"
              "\n"
              "001  AX       V     C        00:00:00:00 00:00:02:00 00:00:00:00 00:00:02:00\n"
              "* FROM CLIP NAME: demo.mp4\n"
              "* SCENE THUMBNAIL: scene-001_x.png\n"
              "\n"
              "002  AX       V     C        00:00:02:00 00:00:03:15 00:00:02:00 00:00:03:15\n"
              "* FROM CLIP NAME: demo.mp4\n"
              "* SCENE THUMBNAIL: scene-002_x.png\n"
              "\n"
              "003  AX       V     C        00:00:03:15 00:00:05:10 00:00:03:15 00:00:05:10\n"
              "* FROM CLIP NAME: demo.mp4\n"
              "* SCENE THUMBNAIL: scene-003_x.png\n"
              "\n"
              "004  AX       V     C        00:00:05:10 00:00:07:05 00:00:05:10 00:00:07:05\n"
              "* FROM CLIP NAME: demo.mp4\n"
              "\n"
              "005  AX       V     C        00:00:07:05 00:00:08:15 00:00:07:05 00:00:08:15\n"
              "* FROM CLIP NAME: demo.mp4\n"
              "* SCENE THUMBNAIL: scene-005_x.png\n"
              "\n"
              "006  AX       V     C        00:00:08:15 00:00:10:00 00:00:08:15 00:00:10:00\n"
              "* FROM CLIP NAME: demo.mp4\n"
              "* SCENE THUMBNAIL: scene-006_x.png\n"
              "\n");
}

// One event line, its timecodes turned back into frame counts. A dissolve gives two of these with
// the same number. A timecode that does not parse is held as -1.
struct EdlEvent {
    std::string number, reel, channel, kind, length;
    int64_t srcIn, srcOut, recIn, recOut;
};

// The event lines, split at blanks as editors read them, timecodes parsed back.
std::vector<EdlEvent> Events(const std::string& edl, const TimecodeRate& rate) {
    std::vector<EdlEvent> events;
    for (const std::string& line : Lines(edl)) {
        // Event lines are the ones that start with a digit; the title, the FCM line, the starred
        // notes and blank lines are passed over.
        if (line.empty() || line[0] < '0' || line[0] > '9') continue;
        std::vector<std::string> f = Fields(line);
        if (f.size() == 8) f.insert(f.begin() + 4, "");  // a cut has no length field
        EXPECT_EQ(f.size(), 9u) << line;
        // A line with the wrong number of fields has already failed the expectation above. It is
        // left out here because the indexes up to f[8] would run past the end of a shorter line.
        if (f.size() != 9) continue;
        EdlEvent e{f[0], f[1], f[2], f[3], f[4], 0, 0, 0, 0};
        // In the order of the columns: source in and out, then record in and out, matching f[5] to
        // f[8].
        int64_t* tc[] = {&e.srcIn, &e.srcOut, &e.recIn, &e.recOut};
        for (int k = 0; k < 4; ++k) {
            std::string error;
            const auto v = ParseTimecode(f[5 + k], rate, &error);
            EXPECT_TRUE(v) << line << ": " << error;
            *tc[k] = v.value_or(-1);
        }
        events.push_back(e);
    }
    return events;
}

// 1,500 scenes: numbers run on past 999 with four digits, columns shifted
// by one as editors write them, and every cut lands on its scene.
TEST(Edl, LongListsNumberPast999) {
    std::vector<int64_t> starts;
    // Each scene is 7 frames long, so scene i starts at i * 7 and the last one ends at 10500.
    for (int64_t i = 0; i < 1500; ++i) starts.push_back(i * 7);
    ExportTimeline t = Timeline(25, 1, starts, 1500 * 7);
    // Moves the record times by an hour while the source times still count from zero, so mixing up
    // the two column pairs would show.
    t.startTimecodeFrame = 90000;  // 01:00:00:00
    const std::string edl = Edl(t);
    const auto events = Events(edl, {25, false});
    ASSERT_EQ(events.size(), 1500u);
    for (size_t i = 0; i < events.size(); ++i) {
        char number[32];
        // The 3 is a least width, not a limit: 1 becomes 001 and 1000 keeps its four digits.
        std::snprintf(number, sizeof number, "%03zu", i + 1);
        EXPECT_EQ(events[i].number, number);
        EXPECT_EQ(events[i].srcIn, starts[i]);
        EXPECT_EQ(events[i].srcOut, t.scenes[i].endFrame);
        EXPECT_EQ(events[i].recIn, 90000 + starts[i]);
        EXPECT_EQ(events[i].recOut - events[i].recIn, 7);
    }
    const auto lines = Lines(edl);
    // Finds the first line with this prefix, or gives an empty string. The blank at the end of the
    // prefix makes it match the whole number.
    const auto at = [&](const char* prefix) {
        for (const auto& l : lines) {
            if (l.rfind(prefix, 0) == 0) return l;
        }
        return std::string();
    };
    EXPECT_EQ(at("999 ").substr(0, 29), "999  AX       V     C        ");
    EXPECT_EQ(at("1000 ").substr(0, 30), "1000  AX       V     C        ");
}

// 29.97 drop-frame from 01:00:00;00: cuts across minute and ten-minute
// boundaries come back as the frames they were.
TEST(Edl, DropFrameTimecodes) {
    // Drop-frame skips the numbers ;00 and ;01 in each minute except every tenth. Frame 1799 is
    // therefore 00:00:59;29 and frame 1800 is 00:01:00;02, while 17982 (18000 less 9 times 2) is
    // 00:10:00;00. The starts sit on both sides of each boundary.
    const std::vector<int64_t> starts = {0, 1799, 1800, 1801, 17981, 17982, 17983, 40000};
    ExportTimeline t = Timeline(30000, 1001, starts, 60000);
    t.dropFrame = true;
    const TimecodeRate rate{30, true};
    // An hour has 54 minutes that skip two numbers, so this is 108000 - 108 = 107892, the figure
    // the record times are checked against below.
    t.startTimecodeFrame = *ParseTimecode("01:00:00;00", rate, nullptr);
    const std::string edl = Edl(t);
    EXPECT_EQ(Lines(edl)[1], "FCM: DROP FRAME");
    EXPECT_NE(edl.find("00:00:59;29 00:01:00;02"), std::string::npos);  // scene 2 is one frame
    const auto events = Events(edl, rate);
    ASSERT_EQ(events.size(), starts.size());
    for (size_t i = 0; i < starts.size(); ++i) {
        EXPECT_EQ(events[i].srcIn, starts[i]);
        EXPECT_EQ(events[i].recIn, 107892 + starts[i]);
    }
    // A drop-frame list of a rate without drop-frame is refused.
    ExportTimeline pal = Timeline(25, 1, {0, 10}, 20);
    pal.dropFrame = true;
    std::string out, error;
    EXPECT_FALSE(WriteEdl(pal, {}, out, error));
    EXPECT_NE(error.find("drop-frame"), std::string::npos);
}

// A dissolve: the outgoing event ends where it starts; then a cut of no
// length on the outgoing source and the D line with the dissolve's length.
TEST(Edl, DissolvesAreTwoLineEvents) {
    ExportTimeline t = Timeline(25, 1, {0, 100, 200}, 300);
    Dissolve(t, 1, 12, 13);  // frames 88 to 113, the cut at 100
    // A fade belongs to its own scene: it starts on the scene's first frame and takes nothing from
    // the scene before.
    t.scenes[2].transition = TransitionKind::FadeIn;
    t.scenes[2].transitionStart = 200;
    t.scenes[2].transitionFrames = 10;
    const std::string edl = Edl(t);
    const auto events = Events(edl, {25, false});
    // Three scenes give four lines, since the dissolve into scene 2 takes two of them under one
    // number.
    ASSERT_EQ(events.size(), 4u);
    // Scene 1 ends at frame 100, but its event stops at 88, where the dissolve takes over.
    EXPECT_EQ(events[0].recOut, 88);
    EXPECT_EQ(events[1].number, "002");
    EXPECT_EQ(events[1].kind, "C");
    EXPECT_EQ(events[1].srcIn, 88);
    EXPECT_EQ(events[1].srcOut, 88);
    EXPECT_EQ(events[2].number, "002");
    EXPECT_EQ(events[2].kind, "D");
    // 12 frames before the cut and 13 after it, padded to three digits.
    EXPECT_EQ(events[2].length, "025");
    EXPECT_EQ(events[2].recIn, 88);
    // The D line carries the whole incoming event, from the start of the dissolve to the end of
    // scene 2, and not just the 25 frames of mixing.
    EXPECT_EQ(events[2].recOut, 200);
    EXPECT_EQ(events[3].kind, "C");  // a fade lies in the picture: a cut, named
    EXPECT_EQ(events[3].recIn, 200);
    // The incoming source also starts at frame 88, which is 3 seconds and 13 frames, so its
    // picture is already running when the dissolve begins.
    EXPECT_NE(edl.find("002  AX       V     D    025 00:00:03:13"), std::string::npos);
    EXPECT_NE(edl.find("* TO CLIP NAME: demo.mp4"), std::string::npos);
    EXPECT_NE(edl.find("* TRANSITION: fade-in, 10 frames from 00:00:08:00"), std::string::npos);
}

// Names come in from file names: no control character gets through (a line
// break would add an event), other scripts are transliterated or kept.
TEST(Edl, NamesCannotAddLinesAndTransliterate) {
    ExportTimeline t = Timeline(
        25, 1, {0, 10}, 20, "/v/Caf\xc3\xa9 \xd0\x9c\xd0\xbe\xd1\x81\xd0\xba\xd0\xb2\xd0\xb0.mp4");
    const std::string ascii = Edl(t);
    EXPECT_EQ(Lines(ascii)[0], "TITLE: Cafe Moskva");
    EXPECT_NE(ascii.find("* FROM CLIP NAME: Cafe Moskva.mp4\n"), std::string::npos);
    EdlOptions utf8;
    utf8.text = EdlOptions::Text::Utf8;
    EXPECT_EQ(Lines(Edl(t, utf8))[0],
              "TITLE: Caf\xc3\xa9 \xd0\x9c\xd0\xbe\xd1\x81\xd0\xba\xd0\xb2\xd0\xb0");

    // The line break is followed by text shaped like the start of an event, then a carriage
    // return, an escape character and a byte that is not valid UTF-8.
    t.video.path = "/v/evil\n002  AX       V     C        00:00:00:00\r\x1b\xff.mp4";
    t.scenes[0].thumbnail = "a\nb.png";
    for (const EdlOptions& o : {EdlOptions{}, utf8}) {
        const std::string edl = Edl(t, o);
        // Had the line break got through, the rest of the name would form a line beginning with
        // 002 but with too few fields, and the field count check inside Events would fail.
        EXPECT_EQ(Events(edl, {25, false}).size(), 2u);
        for (const std::string& line : Lines(edl)) {
            // Read as unsigned char because the bytes of UTF-8 text above 0x7f would be negative
            // in a signed char and fail the comparison.
            for (unsigned char c : line) EXPECT_GE(c, 0x20) << line;
            // Each line must be of a known form; the two events are numbered 001 and 002, so the
            // prefix 00 covers them.
            const bool known = line.empty() || line.rfind("TITLE: ", 0) == 0 ||
                               line.rfind("FCM: ", 0) == 0 || line.rfind("* ", 0) == 0 ||
                               line.rfind("00", 0) == 0;
            EXPECT_TRUE(known) << line;
        }
    }

    // The title is cut at 70 bytes without splitting a character.
    t.video.path = "/v/" + std::string(69, 'a') + "\xc3\xa9\xc3\xa9.mp4";
    // The 69 letters plus a two-byte character would make 71 bytes, so the whole character is
    // dropped and the title stays at 69.
    EXPECT_EQ(Lines(Edl(t, utf8))[0], "TITLE: " + std::string(69, 'a'));
}

TEST(Edl, ReelNamesFitEightCharacters) {
    const ExportTimeline t = Timeline(25, 1, {0}, 10);
    // Longer names are cut to eight characters, and an empty one becomes AX. Blanks and hyphens
    // turn into underscores; a blank left in the name would split the reel into two fields and
    // shift the columns after it.
    const std::pair<const char*, const char*> reels[] = {
        {"A001C003", "A001C003"}, {"TAPE-NAME-LONG", "TAPE_NAM"}, {"", "AX"}, {"r 1", "r_1"}};
    for (const auto& [wanted, written] : reels) {
        EdlOptions o;
        o.reel = wanted;
        EXPECT_EQ(Events(Edl(t, o), {25, false}).at(0).reel, written);
    }
}

// The text helpers every writer goes through.
TEST(Interchange, UrlsAndText) {
    namespace ic = interchange;
    // The blank, #, % and ? are escaped while the slashes stay. The d after %23 and the e after
    // %25 are letters of the path. Left bare, # or ? would end the path part of the URL.
    EXPECT_EQ(ic::FileUrl("/a b/c#d%e?.mp4"), "file:///a%20b/c%23d%25e%3F.mp4");
    // The second argument puts localhost in as the host, the form the xmeml test expects. The dot
    // segments are resolved first: /x/../y/./ comes down to /y/.
    EXPECT_EQ(ic::FileUrl("/x/../y/./\xc3\xa9.mp4", true), "file://localhost/y/%C3%A9.mp4");
    // A relative path is made absolute against the working folder.
    const std::string cwd = std::filesystem::current_path().string();
    EXPECT_EQ(ic::FileUrl("clips/a.mp4"), ic::FileUrl(cwd + "/clips/a.mp4"));
    EXPECT_EQ(ic::FileUrl("clips/a.mp4").rfind("file:///", 0), 0u);

    // The literal is split before the d because a hex escape takes in every hex digit that follows
    // it. The two bytes c2 85 are one control character and give one underscore.
    EXPECT_EQ(ic::CleanText("a\tb\nc\x7f\xc2\x85"
                            "d"),
              "a_b_c__d");                                             // C0, DEL and C1 controls
    // Each broken piece gets its own replacement character: the stray byte ff, and the lead byte
    // c3 with nothing after it.
    EXPECT_EQ(ic::CleanText("\xff\xc3"), "\xef\xbf\xbd\xef\xbf\xbd");  // ill-formed: U+FFFD
    // One character may become two letters, as the ligature does here. A character with no
    // transliteration becomes a single underscore, whether it takes three bytes or four.
    EXPECT_EQ(ic::AsciiText("\xc5\x92uvre \xe2\x82\xac \xf0\x9f\x8e\xac"), "OEuvre _ _");
    // The last character takes bytes 3 to 5. A limit of 4 would fall inside it, so it goes as a
    // whole; a limit of 5 just fits it.
    EXPECT_EQ(ic::TruncateUtf8("ab\xe6\x9d\xb1", 4), "ab");
    EXPECT_EQ(ic::TruncateUtf8("ab\xe6\x9d\xb1", 5), "ab\xe6\x9d\xb1");
}

// ---------------------------------------------------------------- all writers

using WriteFn = std::function<bool(const ExportTimeline&, std::string&, std::string&)>;

// WriteEdl also takes options, so it is wrapped to fit the signature the other three share. A
// writer added here is held to the refusal and empty timeline tests below.
std::vector<std::pair<const char*, WriteFn>> Writers() {
    return {{"edl", [](const ExportTimeline& t, std::string& o,
                       std::string& e) { return WriteEdl(t, {}, o, e); }},
            {"otio", WriteOtio},
            {"fcpxml", WriteFcpxml},
            {"xmeml", WriteXmeml}};
}

TEST(Interchange, EveryWriterRefusesWhatCannotBeATimeline) {
    // spoil breaks one rule of a valid timeline, and says is a piece of the message that must come
    // back.
    struct Bad {
        const char* what;
        std::function<void(ExportTimeline&)> spoil;
        const char* says;
    };
    // The cuts are at 10 and 20. The span 11 frames early would begin at -1, before scene 1, and
    // the one 11 frames late would end at 21, past the end of scene 2. At 25 frames a second, 25 *
    // 86400 frames are exactly 24 hours, the first start that no longer fits in a day.
    const Bad bad[] = {
        {"empty scene", [](ExportTimeline& t) { t.scenes[1].endFrame = t.scenes[1].startFrame; },
         "scene 2 has no frames"},
        {"gap", [](ExportTimeline& t) { t.scenes[2].startFrame += 1; }, "scene 3 does not start"},
        {"dissolve first", [](ExportTimeline& t) { Dissolve(t, 0, 0, 5); }, "scene 1 is the first"},
        {"start later", [](ExportTimeline& t) { t.scenes[1].transition = TransitionKind::Start; },
         "scene 2 is marked as the start"},
        {"span too early", [](ExportTimeline& t) { Dissolve(t, 1, 11, 5); }, "does not join"},
        {"span too late", [](ExportTimeline& t) { Dissolve(t, 1, 5, 11); }, "does not join"},
        {"span past cut",
         [](ExportTimeline& t) {
             // The span now begins at 11, after the cut at 10, so it no longer touches the
             // outgoing scene.
             Dissolve(t, 1, 0, 5);
             t.scenes[1].transitionStart += 1;
         },
         "does not join"},
        {"overlapping spans",
         [](ExportTimeline& t) {
             // The first span covers 10 to 18 and the second 17 to 20. Each would be fine alone,
             // but they share frame 17.
             Dissolve(t, 1, 0, 8);
             Dissolve(t, 2, 3, 0);
         },
         "overlaps"},
        {"drop-frame at 25", [](ExportTimeline& t) { t.dropFrame = true; }, "drop-frame"},
        {"start past a day", [](ExportTimeline& t) { t.startTimecodeFrame = 25 * 86400; },
         "24 hours"},
        {"no rate", [](ExportTimeline& t) { t.video.rateDen = 0; }, "frame rate"},
    };
    for (const Bad& b : bad) {
        // Built anew for each case, so one spoiled field does not carry over into the next.
        ExportTimeline t = Timeline(25, 1, {0, 10, 20}, 30);
        b.spoil(t);
        // All writers must refuse with the same wording, whichever format is asked for.
        for (const auto& [name, write] : Writers()) {
            std::string out, error;
            EXPECT_FALSE(write(t, out, error)) << b.what << " " << name;
            EXPECT_NE(error.find(b.says), std::string::npos) << b.what << ": " << error;
        }
    }
    // No scenes at all is an empty timeline, not an error.
    ExportTimeline empty = Timeline(25, 1, {}, 0);
    for (const auto& [name, write] : Writers()) {
        std::string out, error;
        EXPECT_TRUE(write(empty, out, error)) << name << ": " << error;
    }
}

// ---------------------------------------------------------------- OpenTimelineIO

Json ParseOtio(const ExportTimeline& t) {
    std::string out, error;
    EXPECT_TRUE(WriteOtio(t, out, error)) << error;
    Json j;
    EXPECT_TRUE(clitest::ParseJson(out, j, error)) << error;
    return j;
}

// Checks the schema and rate of each time it reads, so a value counted at another rate cannot pass
// for a frame number.
double Value(const Json& rationalTime, double rate) {
    EXPECT_EQ(rationalTime["OTIO_SCHEMA"].text, "RationalTime.1");
    EXPECT_DOUBLE_EQ(rationalTime["rate"].number, rate);
    return rationalTime["value"].number;
}

TEST(Otio, ClipsAndTransitionsLandOnTheScenes) {
    ExportTimeline t =
        Timeline(24000, 1001, {0, 48, 130, 200}, 260, "/media/my clips/\xc3\xa9t\xc3\xa9 #1.mov");
    // The cut is at 130, so the span runs from 120 to 136, written as an in_offset of 10 and an
    // out_offset of 6.
    Dissolve(t, 2, 10, 6);
    t.video.audioChannels = 2;
    t.video.audioSampleRate = 48000;
    // The media's own timecode starts at 1000. That shifts the source and available ranges, but
    // not the positions on the track.
    t.video.sourceTimecodeFrame = 1000;
    t.startTimecodeFrame = 86400;  // 01:00:00:00 at 24
    const double rate = 24000.0 / 1001.0;
    const Json j = ParseOtio(t);
    EXPECT_EQ(j["OTIO_SCHEMA"].text, "Timeline.1");
    EXPECT_EQ(j["name"].text, "\xc3\xa9t\xc3\xa9 #1");
    EXPECT_EQ(Value(j["global_start_time"], rate), 86400);
    const Json& stack = j["tracks"];
    EXPECT_EQ(stack["OTIO_SCHEMA"].text, "Stack.1");
    ASSERT_EQ(stack["children"].items.size(), 2u);
    for (const Json& track : stack["children"].items) {
        EXPECT_EQ(track["OTIO_SCHEMA"].text, "Track.1");
        // Walk the track as a reader does: clips follow one another, a
        // transition sits at the cut between its neighbours.
        std::vector<int64_t> cuts;
        int64_t at = 0;
        size_t clips = 0;
        for (const Json& item : track["children"].items) {
            if (item["OTIO_SCHEMA"].text == "Transition.1") {
                EXPECT_EQ(item["transition_type"].text, "SMPTE_Dissolve");
                EXPECT_EQ(Value(item["in_offset"], rate), 10);
                EXPECT_EQ(Value(item["out_offset"], rate), 6);
                // A transition adds nothing to the running position; it must turn up once the
                // clips before it add up to the cut at 130.
                EXPECT_EQ(at, 130);
                continue;
            }
            ASSERT_EQ(item["OTIO_SCHEMA"].text, "Clip.1");
            // at() throws if a track holds more clips than there are scenes; the count after the
            // loop catches a track with fewer.
            const ExportScene& s = t.scenes.at(clips++);
            const Json& range = item["source_range"];
            EXPECT_EQ(range["OTIO_SCHEMA"].text, "TimeRange.1");
            EXPECT_EQ(Value(range["start_time"], rate), 1000 + s.startFrame);
            EXPECT_EQ(Value(range["duration"], rate), s.endFrame - s.startFrame);
            EXPECT_EQ(item["metadata"]["rylscene"]["scene"].number, s.index);
            const Json& ref = item["media_reference"];
            EXPECT_EQ(ref["OTIO_SCHEMA"].text, "ExternalReference.1");
            EXPECT_EQ(ref["target_url"].text, "file:///media/my%20clips/%C3%A9t%C3%A9%20%231.mov");
            EXPECT_EQ(Value(ref["available_range"]["start_time"], rate), 1000);
            EXPECT_EQ(Value(ref["available_range"]["duration"], rate), 260);
            cuts.push_back(at);
            // The position comes from the written durations, not from the scenes, so the list of
            // cuts is what a reader of the file would arrive at.
            at += static_cast<int64_t>(range["duration"]["value"].number);
        }
        EXPECT_EQ(clips, t.scenes.size());
        EXPECT_EQ(cuts, (std::vector<int64_t>{0, 48, 130, 200}));
    }
    EXPECT_EQ(stack["children"][0]["kind"].text, "Video");
    EXPECT_EQ(stack["children"][1]["kind"].text, "Audio");
    // Child 3 is the clip of scene 3: two clips and the transition come before it.
    EXPECT_EQ(stack["children"][0]["children"][3]["metadata"]["rylscene"]["transition"].text,
              "dissolve");
    // Written as floats, as the schema's readers expect them.
    std::string out, error;
    ASSERT_TRUE(WriteOtio(t, out, error));
    EXPECT_NE(out.find("\"value\": 48.0"), std::string::npos);
}

// ---------------------------------------------------------------- XML

struct XmlDoc {
    // Owns the parsed tree. Nodes returned by All point into it, so they are good only while this
    // XmlDoc lives. It stays null when the text is not well-formed, which is why the tests assert
    // on it before asking for nodes.
    std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)> doc{nullptr, xmlFreeDoc};

    explicit XmlDoc(const std::string& text) {
        // NONET keeps the parser off the network, and the other two flags silence its messages, so
        // a parse failure shows up as a null document.
        doc.reset(xmlReadMemory(text.data(), static_cast<int>(text.size()), "out.xml", "UTF-8",
                                XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
    }
    // Every node the XPath finds.
    std::vector<xmlNodePtr> All(const char* path) const {
        std::vector<xmlNodePtr> nodes;
        std::unique_ptr<xmlXPathContext, decltype(&xmlXPathFreeContext)> ctx(
            xmlXPathNewContext(doc.get()), xmlXPathFreeContext);
        std::unique_ptr<xmlXPathObject, decltype(&xmlXPathFreeObject)> r(
            xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>(path), ctx.get()),
            xmlXPathFreeObject);
        // An invalid path gives no result object, and a path without matches may give no node set;
        // both come back as an empty list.
        if (r && r->nodesetval) {
            for (int i = 0; i < r->nodesetval->nodeNr; ++i)
                nodes.push_back(r->nodesetval->nodeTab[i]);
        }
        return nodes;
    }
    // The marker tells an absent element from one that is present but empty.
    std::string Text(const char* path) const {
        const auto n = All(path);
        return n.empty() ? "<missing>" : Content(n[0]);
    }
    static std::string Content(xmlNodePtr n) {
        // libxml2 hands back a copy that the caller must free, so it is moved into a std::string
        // first. Entities are already decoded in it.
        xmlChar* c = xmlNodeGetContent(n);
        std::string s = c ? reinterpret_cast<const char*>(c) : "";
        xmlFree(c);
        return s;
    }
    static std::string Attr(xmlNodePtr n, const char* name) {
        xmlChar* c = xmlGetProp(n, reinterpret_cast<const xmlChar*>(name));
        std::string s = c ? reinterpret_cast<const char*>(c) : "<missing>";
        xmlFree(c);
        return s;
    }
    // Looks at direct children only, so an element of the same name deeper down is not taken by
    // mistake. The type check skips the white space text between elements.
    static std::string Child(xmlNodePtr n, const char* name) {
        for (xmlNodePtr c = n->children; c; c = c->next) {
            if (c->type == XML_ELEMENT_NODE &&
                std::string(reinterpret_cast<const char*>(c->name)) == name)
                return Content(c);
        }
        return "<missing>";
    }
};

// FCPXML time ("1001/30000s", "5s", "0s") as frames of num/den; -1 when it
// does not fall on a frame.
int64_t Frames(const std::string& time, int64_t num, int64_t den) {
    if (time.empty() || time.back() != 's') return -1;
    const std::string body = time.substr(0, time.size() - 1);
    const size_t slash = body.find('/');
    // Without a slash, substr takes the whole body and the divisor is 1, so "5s" reads as 5/1.
    // Text that does not start with a number makes stoll throw.
    const int64_t n = std::stoll(body.substr(0, slash));
    const int64_t d = slash == std::string::npos ? 1 : std::stoll(body.substr(slash + 1));
    // frames = n/d seconds * num/den
    const __int128 p = static_cast<__int128>(n) * num, q = static_cast<__int128>(d) * den;
    // Exact integer arithmetic, with 128 bits so that the products cannot overflow. At 30000/1001,
    // "1001/30000s" divides evenly to frame 1, while "1/30s" gives 30000 over 30030 and so -1.
    return p % q == 0 ? static_cast<int64_t>(p / q) : -1;
}

// For the writers without options, passed as plain functions.
std::string Write(bool (*write)(const ExportTimeline&, std::string&, std::string&),
                  const ExportTimeline& t) {
    std::string out, error;
    EXPECT_TRUE(write(t, out, error)) << error;
    return out;
}

TEST(Fcpxml, AssetClipsAndTransitionsLandOnTheScenes) {
    // The name holds characters that XML and URLs each escape in their own way; the checks below
    // read it back from both an attribute and a URL.
    ExportTimeline t = Timeline(30000, 1001, {0, 45, 100, 301}, 400, "/v/<scene & \"cut\">.mov");
    Dissolve(t, 2, 15, 15);
    t.dropFrame = true;
    t.startTimecodeFrame = 107892;  // 01:00:00;00
    t.video.audioChannels = 2;
    t.video.audioSampleRate = 48000;
    // A fade at a cut becomes a note on its clip and not a transition element, so just one
    // transition is expected below.
    t.scenes[3].transition = TransitionKind::FadeThroughBlack;
    const std::string text = Write(WriteFcpxml, t);
    EXPECT_NE(text.find("<!DOCTYPE fcpxml>"), std::string::npos);
    const XmlDoc x(text);
    ASSERT_TRUE(x.doc) << text;
    EXPECT_EQ(XmlDoc::Attr(x.All("/fcpxml")[0], "version"), "1.9");
    const auto format = x.All("/fcpxml/resources/format");
    ASSERT_EQ(format.size(), 1u);
    EXPECT_EQ(XmlDoc::Attr(format[0], "frameDuration"), "1001/30000s");
    const auto asset = x.All("/fcpxml/resources/asset");
    ASSERT_EQ(asset.size(), 1u);
    EXPECT_EQ(XmlDoc::Attr(asset[0], "name"), "<scene & \"cut\">.mov");
    EXPECT_EQ(Frames(XmlDoc::Attr(asset[0], "duration"), 30000, 1001), 400);
    EXPECT_EQ(XmlDoc::Attr(x.All("//asset/media-rep")[0], "src"),
              "file:///v/%3Cscene%20%26%20%22cut%22%3E.mov");
    const auto seq = x.All("/fcpxml/library/event/project/sequence");
    ASSERT_EQ(seq.size(), 1u);
    EXPECT_EQ(XmlDoc::Attr(seq[0], "tcFormat"), "DF");
    EXPECT_EQ(Frames(XmlDoc::Attr(seq[0], "tcStart"), 30000, 1001), 107892);
    EXPECT_EQ(Frames(XmlDoc::Attr(seq[0], "duration"), 30000, 1001), 400);
    EXPECT_EQ(XmlDoc::Attr(seq[0], "audioRate"), "48k");

    const auto clips = x.All("//sequence/spine/asset-clip");
    ASSERT_EQ(clips.size(), t.scenes.size());
    for (size_t i = 0; i < clips.size(); ++i) {
        const ExportScene& s = t.scenes[i];
        // offset is the place on the timeline and includes the start timecode; start is the place
        // in the media and does not.
        EXPECT_EQ(Frames(XmlDoc::Attr(clips[i], "offset"), 30000, 1001), 107892 + s.startFrame);
        EXPECT_EQ(Frames(XmlDoc::Attr(clips[i], "start"), 30000, 1001), s.startFrame);
        EXPECT_EQ(Frames(XmlDoc::Attr(clips[i], "duration"), 30000, 1001),
                  s.endFrame - s.startFrame);
        EXPECT_EQ(XmlDoc::Attr(clips[i], "ref"), XmlDoc::Attr(asset[0], "id"));
    }
    EXPECT_EQ(XmlDoc::Child(clips[3], "note"), "begins with a fade-through-black");
    const auto transitions = x.All("//sequence/spine/transition");
    ASSERT_EQ(transitions.size(), 1u);
    // The span starts 15 frames before the cut at 100, hence 85. The clips keep their plain cuts,
    // and the transition lies over them.
    EXPECT_EQ(Frames(XmlDoc::Attr(transitions[0], "offset"), 30000, 1001), 107892 + 85);
    EXPECT_EQ(Frames(XmlDoc::Attr(transitions[0], "duration"), 30000, 1001), 30);
    // Between the two clips it joins, and its effect is declared.
    EXPECT_EQ(xmlPreviousElementSibling(transitions[0]), clips[1]);
    EXPECT_EQ(xmlNextElementSibling(transitions[0]), clips[2]);
    const auto effect = x.All("/fcpxml/resources/effect");
    ASSERT_EQ(effect.size(), 1u);
    EXPECT_EQ(XmlDoc::Attr(x.All("//transition/filter-video")[0], "ref"),
              XmlDoc::Attr(effect[0], "id"));
}

TEST(Fcpxml, TimesStayOnTheFrameGridAtOddRates) {
    for (const auto& [num, den] : std::vector<std::pair<int64_t, int64_t>>{
             {25, 1}, {24000, 1001}, {60000, 1001}, {25, 2}, {90000, 3001}}) {
        // Late frames such as 99999 would bring out rounding that stays hidden in the first
        // seconds. Frames gives -1 for a time between two frames, so the comparison below checks
        // both the grid and the position.
        const ExportTimeline t = Timeline(num, den, {0, 7, 1234, 99999}, 123457);
        const XmlDoc x(Write(WriteFcpxml, t));
        ASSERT_TRUE(x.doc);
        const auto clips = x.All("//asset-clip");
        ASSERT_EQ(clips.size(), 4u);
        for (size_t i = 0; i < clips.size(); ++i) {
            EXPECT_EQ(Frames(XmlDoc::Attr(clips[i], "offset"), num, den), t.scenes[i].startFrame)
                << num << "/" << den << " " << XmlDoc::Attr(clips[i], "offset");
        }
    }
}

TEST(Xmeml, ClipItemsAndTransitionItemsLandOnTheScenes) {
    ExportTimeline t = Timeline(30000, 1001, {0, 45, 100, 301}, 400, "/v/a b&c.mov");
    Dissolve(t, 2, 15, 10);
    t.startTimecodeFrame = 108000;  // 01:00:00:00 non-drop
    t.video.audioChannels = 2;
    t.video.audioSampleRate = 48000;
    const std::string text = Write(WriteXmeml, t);
    EXPECT_NE(text.find("<!DOCTYPE xmeml>"), std::string::npos);
    const XmlDoc x(text);
    ASSERT_TRUE(x.doc) << text;
    EXPECT_EQ(XmlDoc::Attr(x.All("/xmeml")[0], "version"), "5");
    // A timebase of 30 with ntsc TRUE stands for 30000/1001; the timebase alone would mean a true
    // 30.
    EXPECT_EQ(x.Text("/xmeml/sequence/rate/timebase"), "30");
    EXPECT_EQ(x.Text("/xmeml/sequence/rate/ntsc"), "TRUE");
    EXPECT_EQ(x.Text("/xmeml/sequence/timecode/string"), "01:00:00:00");
    EXPECT_EQ(x.Text("/xmeml/sequence/timecode/displayformat"), "NDF");
    EXPECT_EQ(x.Text("/xmeml/sequence/duration"), "400");
    EXPECT_EQ(x.Text("//clipitem/file/pathurl"), "file://localhost/v/a%20b%26c.mov");

    const auto items = x.All("/xmeml/sequence/media/video/track/clipitem");
    ASSERT_EQ(items.size(), 4u);
    // start/end on the timeline, in/out in the media; -1 where a transition
    // owns the edge, the media then reaching into the dissolve.
    const int64_t expect[4][4] = {
        {0, 45, 0, 45}, {45, -1, 45, 110}, {-1, 301, 85, 301}, {301, 400, 301, 400}};
    // The dissolve covers 85 to 110 around the cut at 100. The second clip therefore has no end of
    // its own and its media runs on to 110, while the third has no start and its media begins
    // early, at 85.
    for (size_t i = 0; i < items.size(); ++i) {
        EXPECT_EQ(XmlDoc::Child(items[i], "start"), std::to_string(expect[i][0])) << i;
        EXPECT_EQ(XmlDoc::Child(items[i], "end"), std::to_string(expect[i][1])) << i;
        EXPECT_EQ(XmlDoc::Child(items[i], "in"), std::to_string(expect[i][2])) << i;
        EXPECT_EQ(XmlDoc::Child(items[i], "out"), std::to_string(expect[i][3])) << i;
    }
    const auto tr = x.All("/xmeml/sequence/media/video/track/transitionitem");
    ASSERT_EQ(tr.size(), 1u);
    EXPECT_EQ(XmlDoc::Child(tr[0], "start"), "85");
    EXPECT_EQ(XmlDoc::Child(tr[0], "end"), "110");
    // The span reaches over the cut on both sides, and it is called center although its 15 and 10
    // frames are not equal.
    EXPECT_EQ(XmlDoc::Child(tr[0], "alignment"), "center");
    EXPECT_EQ(xmlPreviousElementSibling(tr[0]), items[1]);
    // The file is described once and referred to after.
    EXPECT_EQ(x.All("//file[pathurl]").size(), 1u);
    // Four video clips plus four on each of the two audio tracks make twelve file elements with
    // the same id, of which one carries the path.
    EXPECT_EQ(x.All("//file[@id='file-1']").size(), 4u + 2 * 4u);
    // One audio track per channel with the plain cuts.
    const auto audio = x.All("/xmeml/sequence/media/audio/track");
    ASSERT_EQ(audio.size(), 2u);
    const auto a2 = x.All("/xmeml/sequence/media/audio/track[2]/clipitem");
    ASSERT_EQ(a2.size(), 4u);
    // The audio clip starts at the cut itself, where the video clip of the same scene has -1.
    EXPECT_EQ(XmlDoc::Child(a2[2], "start"), "100");
    EXPECT_EQ(x.Text("/xmeml/sequence/media/audio/track[2]/clipitem[1]/sourcetrack/trackindex"),
              "2");
}

// A name with every kind of trouble still makes well-formed XML in both forms.
TEST(Xml, HostileNamesStayWellFormed) {
    // Control characters, the end of a CDATA section, the start of a comment, the noncharacter
    // U+FFFE, an invalid byte and a ready-made entity. XML 1.0 does not allow most control
    // characters or U+FFFE even in escaped form, so escaping alone would not be enough.
    const std::string name = "/v/x\x01\x1b\n]]><!--\xef\xbf\xbe\xff&amp;.mp4";
    const ExportTimeline t = Timeline(25, 1, {0, 10}, 20, name);
    for (auto write : {WriteFcpxml, WriteXmeml}) {
        const std::string text = Write(write, t);
        const XmlDoc x(text);
        ASSERT_TRUE(x.doc) << text;
    }
}

}  // namespace
}  // namespace cli
