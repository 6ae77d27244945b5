// Raw elementary streams (no container, no duration) through the library:
// the source measures them at open, so a detection run covers them whole.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "clips.h"
#include "rylscene/rylscene.h"
#include "support/callback_recorder.h"

namespace {

// Encodes raw H.264 and HEVC streams with known cuts, opens each through the FFmpeg source and
// checks the measured length. The same source then goes to Detect, which runs a scene detection to
// its end and returns the reports and scenes by value. Nothing in the result refers to the
// detector, which is released before Detect returns.
struct Detection {
    std::vector<rt::Report> reports;
    std::vector<SceneRecord> scenes;
};

// Uses EXPECT only, since ASSERT needs a function returning void; if no detector can be created,
// the run comes back empty.
Detection Detect(MediaSource* source) {
    Detection run;
    ISceneSeqment* scene = nullptr;
    EXPECT_EQ(CreateRylSceneSeqmentInstance(&scene), S_OK);
    if (!scene) return run;
    EXPECT_EQ(scene->SetMediaSource(source), S_OK);
    rt::CallbackRecorder recorder;
    // Attached before Start so that no early report is missed.
    recorder.Attach(scene);
    EXPECT_EQ(scene->Start(), S_OK);
    EXPECT_TRUE(recorder.WaitForEnd(std::chrono::milliseconds(120000)));
    // Also ends a run that was still going when the wait gave up after 120 s.
    scene->Stop();
    run.reports = recorder.Reports();
    int32_t count = 0;
    scene->GetSceneCount(&count);
    for (int32_t i = 0; i < count; ++i) {
        SceneRecord r;
        scene->GetSceneInfo(i, &r);
        run.scenes.push_back(r);
    }
    scene->Release();
    return run;
}

// Three shots of 2 s, hard cuts between them. Before the streams were
// measured the duration was 0 and the run found nothing.
TEST(FFmpegSourceRaw, ShotsOfARawStreamAreFound) {
    const std::string graph =
        "testsrc2=s=160x120:r=25,trim=duration=2,setpts=PTS-STARTPTS[a];"
        "color=c=red:s=160x120:r=25,trim=duration=2,setpts=PTS-STARTPTS[b];"
        "smptebars=s=160x120:r=25,trim=duration=2,setpts=PTS-STARTPTS[c];"
        "[a][b][c]concat=n=3:v=1:a=0,format=yuv420p[v]";
    struct Case {
        const char* name;
        const char* encode;
    } cases[] = {
        {"shots.h264", "-c:v libx264 -preset veryfast -bf 2 -g 25"},
        {"shots.hevc", "-c:v libx265 -preset ultrafast -x265-params log-level=error:keyint=25"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = ft::WorkDir() + "/" + c.name;
        ASSERT_TRUE(ft::Run(ft::Ffmpeg() + " -nostdin -v error -y -filter_complex \"" + graph +
                            "\" -map \"[v]\" " + c.encode + " " + ft::Quote(path)));
        ft::Source source = ft::Open(path);
        ASSERT_TRUE(source);
        MediaInfo* info = nullptr;
        ASSERT_EQ(source->GetMediaInfo(&info), S_OK);
        // Three shots of 2 s at 25 fps are 150 frames, and 150 / 25 = 6 s.
        EXPECT_DOUBLE_EQ(info->GetDuration(), 6.0);
        EXPECT_EQ(info->GetFrameCount(), 150);
        info->Release();

        const Detection run = Detect(source.get());
        std::vector<int64_t> starts;
        int64_t total = 0;
        for (const SceneRecord& r : run.scenes) {
            starts.push_back(r.start);
            total += r.duration;
        }
        // Scene times are in milliseconds: the second shot starts at frame 50, so 50 / 25 s =
        // 2000.
        EXPECT_EQ(starts, (std::vector<int64_t>{0, 2000, 4000}));
        EXPECT_EQ(total, 6000);
        ASSERT_FALSE(run.reports.empty());
        EXPECT_EQ(run.reports.back(), (rt::Report{CallbackDone, DoneFinished}));
        source = ft::Source();
        std::remove(path.c_str());
    }
}

}  // namespace
