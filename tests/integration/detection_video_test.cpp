// Scene detection end to end on real video: generated files decoded by the
// FFmpeg source, cuts found at their exact frames.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "integration/generated_video.h"
#include "rylscene/ffmpeg_source.h"
#include "rylscene/rylscene.h"
#include "support/callback_recorder.h"
#include "support/test_support.h"

namespace {

using rt::GeneratedVideo;
using rt::Segments;

// Runs the scene detector over short generated videos and compares the scenes it lists with the
// cuts built into them. Detect opens a file, binds it to a scene object, waits for the run to end
// and copies reports and scene records into a Detection before it releases both objects. Starts
// and Total then reduce that copy to the start times and the summed length. Expected values follow
// from the segment lengths, in milliseconds. The variable-rate test drives the interfaces itself
// because it needs frame numbers and the run status, which Detect does not collect.
struct Detection {
    std::vector<rt::Report> reports;
    std::vector<SceneRecord> scenes;
};

// Runs a detection over the whole file; stopAfterFirstCut stops the run
// from the host side once the first cut has been reported.
Detection Detect(const std::string& path, bool stopAfterFirstCut = false) {
    Detection d;
    MediaSource* source = nullptr;
    HRESULT hr = RylOpenFFmpegSource(rt::W(path).c_str(), nullptr, &source);
    // Checks here are EXPECT, since googletest's ASSERT macros return without a value and do not
    // compile in a function that returns a Detection.
    EXPECT_EQ(hr, S_OK);
    // A failed open yields an empty Detection, so tests must assert that reports is not empty
    // before they call back() on it.
    if (hr != S_OK) return d;
    ISceneSeqment* scene = nullptr;
    EXPECT_EQ(CreateRylSceneSeqmentInstance(&scene), S_OK);
    EXPECT_EQ(scene->SetMediaSource(source), S_OK);
    rt::CallbackRecorder recorder;
    // Atomic because the callback sets it while the polling loop below reads it from the thread
    // that called Detect.
    std::atomic<bool> cut{false};
    recorder.onReport = [&](const rt::Report& r) {
        if (r.kind == CallbackProgress) cut = true;
        return 1;
    };
    recorder.Attach(scene);
    EXPECT_EQ(scene->Start(), S_OK);
    if (stopAfterFirstCut) {
        while (!cut.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_EQ(scene->Stop(), S_OK);
    }
    EXPECT_TRUE(recorder.WaitForEnd(std::chrono::milliseconds(120000)));
    // Called even after the end report: recorder and cut are locals the callback uses, so the run
    // must be over before this function returns. After an early stop this is a second call, and
    // its result is not checked.
    scene->Stop();
    d.reports = recorder.Reports();
    int32_t count = 0;
    scene->GetSceneCount(&count);
    for (int32_t i = 0; i < count; ++i) {
        SceneRecord r;
        scene->GetSceneInfo(i, &r);
        // The scene object is gone by the time a test looks at these records, so the tests use
        // only the numbers in them, start and duration.
        d.scenes.push_back(r);
    }
    scene->Release();
    source->Release();
    return d;
}

std::vector<int64_t> Starts(const Detection& d) {
    std::vector<int64_t> s;
    for (const SceneRecord& r : d.scenes) s.push_back(r.start);
    return s;
}

// Scenes are expected to cover the range without gaps, so this sum equals the length of the video,
// even for a run that was stopped early.
int64_t Total(const Detection& d) {
    int64_t t = 0;
    for (const SceneRecord& r : d.scenes) t += r.duration;
    return t;
}

TEST(DetectionOnVideo, HardCutsFoundAtTheirExactFrames) {
    GeneratedVideo video("cuts.mp4", Segments({"testsrc2", "color=c=red", "smptebars",
                                               "color=c=0x202020", "mandelbrot"},
                                              "320x240", 2));
    Detection d = Detect(video.path);
    // Five shots of 2 s at 25 fps put a cut at every 50th frame: frame 50 is at 50 * 40 ms = 2000
    // ms, and the last scene starts at 8000.
    EXPECT_EQ(Starts(d), (std::vector<int64_t>{0, 2000, 4000, 6000, 8000}));
    EXPECT_EQ(Total(d), 10000);
    ASSERT_FALSE(d.reports.empty());
    EXPECT_EQ(d.reports.back(), (rt::Report{1, 0}));
}

TEST(DetectionOnVideo, OneStaticShotIsOneScene) {
    GeneratedVideo video("static.mp4", Segments({"smptebars"}, "320x240", 3));
    Detection d = Detect(video.path);
    EXPECT_EQ(Starts(d), (std::vector<int64_t>{0}));
    EXPECT_EQ(Total(d), 3000);
}

TEST(DetectionOnVideo, StopDuringALongRunEndsStoppedAndTiled) {
    std::vector<std::string> sources;
    // Moving test pattern and plain white alternate, so each of the 11 joins is a hard cut and the
    // first one comes after 2 s, with most of the run still ahead.
    for (int i = 0; i < 12; ++i) sources.push_back(i % 2 ? "color=c=white" : "testsrc2");
    GeneratedVideo video("long.mp4", Segments(sources, "160x120", 2));
    Detection d = Detect(video.path, true);
    ASSERT_FALSE(d.reports.empty());
    EXPECT_EQ(d.reports.back(), (rt::Report{1, 1}));
    ASSERT_FALSE(d.scenes.empty());
    // Twelve scenes would mean that the whole file had been analysed before the stop took effect.
    EXPECT_LT(d.scenes.size(), 12u);
    // The stopped run still accounts for all 12 * 2 s: the scenes it lists reach to the end of the
    // range, not just to the point of the stop.
    EXPECT_EQ(Total(d), 24000);
    EXPECT_EQ(d.scenes.front().start, 0);
}

// 4 s at 25 fps, then three 2 s shots at 50 fps, the timestamps kept as
// they are: the container's nominal rate is the first part's, so the
// second part has twice the frames it promises. The whole file is read,
// and each scene's first frame is its index among the decoded frames.
TEST(DetectionOnVideo, VariableRateFileIsReadToTheEnd) {
    std::string graph;
    const char* shots[] = {"testsrc2", "color=c=red", "smptebars", "color=c=0x202020"};
    for (int i = 0; i < 4; ++i) {
        // A source without options takes "=" before its first one, a source that has some takes
        // ":". So testsrc2 becomes "testsrc2=s=160x120" and color=c=red becomes
        // "color=c=red:s=160x120".
        const char* join = std::string(shots[i]).find('=') == std::string::npos ? "=" : ":";
        graph += std::string(shots[i]) + join + "s=160x120:r=" + (i == 0 ? "25" : "50") +
                 ",trim=duration=" + (i == 0 ? "4" : "2") +
                 ",setpts=PTS-STARTPTS,format=yuv420p[s" + std::to_string(i) + "];";
    }
    graph += "[s0][s1][s2][s3]concat=n=4:v=1:a=0[v]";
    GeneratedVideo video("vfr.mp4", graph, "-fps_mode vfr");

    MediaSource* source = nullptr;
    ASSERT_EQ(RylOpenFFmpegSource(rt::W(video.path).c_str(), nullptr, &source), S_OK);
    ISceneSeqment* scene = nullptr;
    ASSERT_EQ(CreateRylSceneSeqmentInstance(&scene), S_OK);
    ISceneSeqmentEx* ex = nullptr;
    ASSERT_EQ(scene->QueryInterface(kIID_ISceneSeqmentEx, reinterpret_cast<void**>(&ex)), S_OK);
    ASSERT_EQ(ex->SetPictureMode(PictureModeNone), S_OK);
    ASSERT_EQ(scene->SetMediaSource(source), S_OK);
    rt::CallbackRecorder recorder;
    recorder.Attach(scene);
    ASSERT_EQ(scene->Start(), S_OK);
    ASSERT_TRUE(recorder.WaitForEnd(std::chrono::milliseconds(120000)));
    ASSERT_EQ(scene->Stop(), S_OK);
    EXPECT_EQ(recorder.Reports().back(), (rt::Report{1, 0}));
    int32_t count = 0;
    ASSERT_EQ(scene->GetSceneCount(&count), S_OK);
    std::vector<int64_t> starts, firstFrames;
    for (int32_t i = 0; i < count; ++i) {
        SceneDetail detail{};
        detail.size = sizeof detail;
        ASSERT_EQ(ex->GetSceneDetail(i, &detail), S_OK);
        starts.push_back(detail.start);
        firstFrames.push_back(detail.firstFrame);
    }
    EXPECT_EQ(starts, (std::vector<int64_t>{0, 4000, 6000, 8000}));
    // The first shot has 4 * 25 = 100 frames and the others 2 * 50 = 100 each. Deriving the index
    // from time at 25 fps would give 6000 ms * 25 / 1000 = 150 for the third scene instead of 200.
    EXPECT_EQ(firstFrames, (std::vector<int64_t>{0, 100, 200, 300})) << "not 0, 100, 150, 200";
    RunStatus status{};
    status.size = sizeof status;
    ASSERT_EQ(ex->GetRunStatus(&status), S_OK);
    EXPECT_EQ(status.outcome, RunOutcomeFinished);
    // At 25 fps the 10 s would hold 250 frames, while the file has 400. A reader that trusted the
    // nominal count would end before the last cut at frame 300.
    EXPECT_GT(status.analysedUntilFrame, 300) << "read past the last cut, not 250 frames";
    ex->Release();
    scene->Release();
    source->Release();
}

}  // namespace
