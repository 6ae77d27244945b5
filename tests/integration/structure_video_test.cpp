// The structure detector end to end on real video: files made by ffmpeg,
// decoded by the FFmpeg source, chosen through ISceneSeqmentDetection. A cut, a
// dissolve and a flash, a fade-in at the start, and a variable-rate file.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "integration/generated_video.h"
#include "rylscene/ffmpeg_source.h"
#include "rylscene/rylscene.h"
#include "support/callback_recorder.h"
#include "support/test_support.h"

namespace {

using rt::GeneratedVideo;

// A 25 fps shot of one of ffmpeg's sources, labelled [label].
std::string Shot(const std::string& source, const std::string& label, int seconds,
                 const std::string& rate = "25", const std::string& extra = "") {
    const char* join = source.find('=') == std::string::npos ? "=" : ":";
    return source + join + "s=480x270:r=" + rate + ",trim=duration=" + std::to_string(seconds) +
           ",setpts=PTS-STARTPTS,format=yuv420p" + extra + "[" + label + "];";
}

struct Detection {
    std::vector<SceneDetail> scenes;
    std::vector<FrameStats> rows;
    std::vector<rt::Report> reports;
};

void KeepRow(void* self, const FrameStats* stats) {
    static_cast<Detection*>(self)->rows.push_back(*stats);
}

Detection DetectStructure(const std::string& path) {
    Detection d;
    MediaSource* source = nullptr;
    EXPECT_EQ(RylOpenFFmpegSource(rt::W(path).c_str(), nullptr, &source), S_OK);
    if (!source) return d;
    ISceneSeqment* scene = nullptr;
    EXPECT_EQ(CreateRylSceneSeqmentInstance(&scene), S_OK);
    ISceneSeqmentEx* ex = nullptr;
    EXPECT_EQ(scene->QueryInterface(kIID_ISceneSeqmentEx, reinterpret_cast<void**>(&ex)), S_OK);
    ISceneSeqmentDetection* detection = nullptr;
    EXPECT_EQ(
        scene->QueryInterface(kIID_ISceneSeqmentDetection, reinterpret_cast<void**>(&detection)),
        S_OK);
    EXPECT_EQ(detection->SetDetector(DetectorStructure), S_OK);
    EXPECT_EQ(detection->SetFrameCallback(&KeepRow, &d), S_OK);
    detection->Release();
    EXPECT_EQ(scene->SetMediaSource(source), S_OK);
    rt::CallbackRecorder recorder;
    recorder.Attach(scene);
    EXPECT_EQ(scene->Start(), S_OK);
    EXPECT_TRUE(recorder.WaitForEnd(std::chrono::milliseconds(120000)));
    EXPECT_EQ(scene->Stop(), S_OK);
    d.reports = recorder.Reports();
    int32_t count = 0;
    EXPECT_EQ(scene->GetSceneCount(&count), S_OK);
    for (int32_t i = 0; i < count; ++i) {
        SceneDetail detail{};
        detail.size = sizeof detail;
        EXPECT_EQ(ex->GetSceneDetail(i, &detail), S_OK);
        d.scenes.push_back(detail);
        SceneRecord record;
        EXPECT_EQ(scene->GetSceneInfo(i, &record), S_OK);
        EXPECT_TRUE(rt::FileExists(rt::Narrow(record.path))) << "scene " << i;
    }
    ex->Release();
    scene->Release();
    source->Release();
    return d;
}

std::string Describe(const Detection& d) {
    std::string s;
    for (const SceneDetail& x : d.scenes) {
        s += std::to_string(x.firstFrame) + "@" + std::to_string(x.start) + ":" +
             std::to_string(x.transition) + "[" + std::to_string(x.transitionFirstFrame) + ".." +
             std::to_string(x.transitionLastFrame) + "] ";
    }
    return s;
}

// testsrc2, a cut at 3 s to a zoom into the Mandelbrot set with a two-frame
// flash at 4.4 s, a one-second dissolve from 5 s into colour bars.
TEST(StructureOnVideo, CutDissolveAndFlash) {
    GeneratedVideo video("structure_cuts.mp4",
                         Shot("testsrc2", "a", 3) +
                             Shot("mandelbrot", "b", 3, "25",
                                  ",lutyuv=y='min(255,val*2+60)':enable='between(n,35,36)'") +
                             "[a][b]concat=n=2:v=1:a=0,settb=1/25[ab];" +
                             Shot("smptehdbars", "c", 3, "25", ",settb=1/25") +
                             "[ab][c]xfade=transition=fade:duration=1:offset=5[v]");
    const Detection d = DetectStructure(video.path);
    ASSERT_EQ(d.scenes.size(), 3u) << Describe(d);
    EXPECT_EQ(d.scenes[0].transition, TransitionRangeStart);
    EXPECT_EQ(d.scenes[1].transition, TransitionCut) << Describe(d);
    EXPECT_EQ(d.scenes[1].firstFrame, 75);
    EXPECT_EQ(d.scenes[1].start, 3000);
    EXPECT_EQ(d.scenes[2].transition, TransitionDissolve) << Describe(d);
    EXPECT_NEAR(d.scenes[2].transitionFirstFrame, 125, 3) << Describe(d);
    EXPECT_NEAR(d.scenes[2].transitionLastFrame, 149, 3) << Describe(d);
    EXPECT_EQ(d.scenes[2].start, d.scenes[2].transitionStartMs);
    EXPECT_EQ(d.scenes[2].transitionEndMs, d.scenes[2].transitionLastFrame * 40);
    ASSERT_EQ(d.rows.size(), 200u);
    EXPECT_EQ(d.rows[110].decision, FrameDecisionNone) << "the flash is no boundary";
    EXPECT_EQ(d.reports.back(), (rt::Report{1, 0}));
}

// A fade-in from black over the first second says how the first scene
// begins; it opens no scene of its own.
TEST(StructureOnVideo, FadeInAtTheStart) {
    GeneratedVideo video("structure_fadein.mp4", Shot("testsrc2", "a", 3, "25", ",fade=t=in:d=1") +
                                                     Shot("smptebars", "b", 2) +
                                                     "[a][b]concat=n=2:v=1:a=0[v]");
    const Detection d = DetectStructure(video.path);
    ASSERT_EQ(d.scenes.size(), 2u) << Describe(d);
    EXPECT_EQ(d.scenes[0].transition, TransitionFadeIn) << Describe(d);
    EXPECT_EQ(d.scenes[0].transitionFirstFrame, 0);
    // Its end is where the picture's contrast settles, which the detector
    // places within the second half of a linear fade.
    EXPECT_GE(d.scenes[0].transitionLastFrame, 12) << Describe(d);
    EXPECT_LE(d.scenes[0].transitionLastFrame, 27) << Describe(d);
    EXPECT_EQ(d.scenes[0].start, 0);
    EXPECT_EQ(d.scenes[1].transition, TransitionCut);
    EXPECT_EQ(d.scenes[1].start, 3000);
}

// 4 s at 25 fps, then 2 s shots at 50 fps with their own timestamps: each
// scene starts at its frame's true time, and counts its frames truly.
TEST(StructureOnVideo, VariableRateFile) {
    GeneratedVideo video("structure_vfr.mp4",
                         Shot("testsrc2", "a", 4) + Shot("mandelbrot", "b", 2, "50") +
                             Shot("smptebars", "c", 2, "50") + Shot("sierpinski", "d", 2, "50") +
                             "[a][b][c][d]concat=n=4:v=1:a=0[v]",
                         "-fps_mode vfr");
    const Detection d = DetectStructure(video.path);
    std::vector<int64_t> starts, firstFrames;
    for (const SceneDetail& s : d.scenes) {
        starts.push_back(s.start);
        firstFrames.push_back(s.firstFrame);
    }
    EXPECT_EQ(starts, (std::vector<int64_t>{0, 4000, 6000, 8000})) << Describe(d);
    EXPECT_EQ(firstFrames, (std::vector<int64_t>{0, 100, 200, 300})) << Describe(d);
    ASSERT_GT(d.rows.size(), 300u);
    EXPECT_EQ(d.rows[300].timeMs, 8000);
}

}  // namespace
