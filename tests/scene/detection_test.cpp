// The detection run through ISceneSeqment with scripted sources: the
// callback protocol and the tiling of the range by the scenes found.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "platform/platform.h"
#include "rylscene/com_ptr.h"
#include "rylscene/rylscene.h"
#include "support/callback_recorder.h"
#include "support/scripted_source.h"
#include "support/test_support.h"

namespace {

using rt::Report;
using ryl::ComPtr;

// Content "kind" k: luma in the 16 values from 20 + 50k, so different kinds
// share no histogram bin and equal kinds correlate at exactly 1.
std::shared_ptr<rt::OwnedFrame> Content(int kind, int width = 64, int height = 48) {
    auto f = std::make_shared<rt::OwnedFrame>(width, height);
    // Kind 0 gives luma 20 to 35, kind 1 gives 70 to 85, kind 2 gives 120 to 135. The cast to
    // uint8_t keeps kinds apart up to kind 4 (220 to 235); kind 5 would wrap past 255.
    f->FillY([kind](int x, int row) { return uint8_t(20 + 50 * kind + ((x + row) % 16)); });
    return f;
}

struct Outcome {
    std::vector<Report> reports;
    std::vector<SceneRecord> scenes;
};

struct Case {
    using Maker = std::function<std::unique_ptr<rt::ScriptedSource>()>;
    explicit Case(std::string n, Maker s = {}) : name(std::move(n)), source(std::move(s)) {}
    std::string name;
    // Builds the source; empty for "no source bound".
    Maker source;
    int64_t start = 0, end = -1;  // -1: the whole media
    int32_t minLength = 1000;
    int32_t threshold = 50;
    std::function<int32_t(const Report&)> onReport;
    std::function<void()> before;  // e.g. fault injection
    // A Report is a kind and a value: kind 0 is progress in percent, kind 1 ends the run and says
    // how it ended (0 in the cases that run through).
    std::vector<Report> wantReports;
    std::vector<int64_t> wantStarts;  // empty: no scene
};

std::unique_ptr<rt::ScriptedSource> Frames(int count, double fps, std::function<int(int)> kindOf) {
    auto s = std::make_unique<rt::ScriptedSource>();
    s->frameRate = fps;
    // The duration follows from the frames, so 125 frames at 25 fps are exactly 5 s and frame i is
    // at i * 40 ms.
    s->durationSeconds = count / fps;
    s->AddFrames(count, [&](int i) { return Content(kindOf(i)); });
    return s;
}

// Runs one case and reads everything back before the scene object is released. The source goes to
// the caller in keep, so it outlives the object and its reference count can be checked afterwards.
Outcome Execute(const Case& c, std::unique_ptr<rt::ScriptedSource>& keep) {
    Outcome run;
    ComPtr<ISceneSeqment> scene;
    EXPECT_EQ(CreateRylSceneSeqmentInstance(scene.Put()), S_OK);
    keep = c.source ? c.source() : nullptr;
    if (keep) {
        EXPECT_EQ(scene->SetMediaSource(keep.get()), S_OK);
        if (c.end >= 0) scene->SetEndTime(c.end);
        scene->SetStartTime(c.start);
    }
    scene->SetMinSceneLength(c.minLength);
    scene->SetThreshold(c.threshold);
    rt::CallbackRecorder recorder;
    recorder.onReport = c.onReport;
    recorder.Attach(scene.Get());
    // Armed last, so that a fault meant for the run is not used up by the setup above.
    if (c.before) c.before();
    EXPECT_EQ(scene->Start(), S_OK);
    EXPECT_TRUE(recorder.WaitForEnd());
    scene->Stop();  // joins the worker
    EXPECT_FALSE(recorder.ReservedSeen());
    run.reports = recorder.Reports();
    int32_t count = 0;
    scene->GetSceneCount(&count);
    for (int32_t i = 0; i < count; ++i) {
        SceneRecord r;
        EXPECT_EQ(scene->GetSceneInfo(i, &r), S_OK);
        EXPECT_TRUE(rt::FileExists(rt::Narrow(r.path))) << "thumbnail of scene " << i;
        run.scenes.push_back(r);
    }
    // The records are copies, so their paths can still be checked after the object that wrote the
    // files is gone.
    scene.Reset();
    for (const SceneRecord& r : run.scenes)
        EXPECT_FALSE(rt::FileExists(rt::Narrow(r.path))) << "Release deletes the thumbnails";
    return run;
}

// The scenes tile [start, end): contiguous, each at least the minimum long,
// none starting within the minimum of the end.
void ExpectTiling(const std::vector<SceneRecord>& scenes, int64_t start, int64_t end,
                  int32_t minLength) {
    if (scenes.empty()) return;
    int64_t at = start;
    int64_t total = 0;
    for (const SceneRecord& r : scenes) {
        EXPECT_EQ(r.start, at);
        EXPECT_GE(r.duration, minLength);
        EXPECT_LE(r.start, end - minLength);
        // The next scene has to start where this one ends: with starts 0, 2000 and 3000 in a 5000
        // ms range the durations are 2000, 1000 and 2000.
        at = r.start + r.duration;
        total += r.duration;
    }
    EXPECT_EQ(at, end);
    EXPECT_EQ(total, end - start);
}

std::vector<Case> Cases() {
    std::vector<Case> cases;
    auto same = [](int) { return 0; };
    {
        Case c{"NoSource"};
        c.wantReports = {{1, 3}};
        cases.push_back(c);
    }
    {
        Case c{"RangeOneBelowMinimum", [=] { return Frames(100, 25, same); }};
        // 999 ms is below the minimum of 1000, so the one report is progress 100, with no scene
        // and no kind 1 report. WaitForEnd has to accept that as the end too.
        c.end = 999;
        c.wantReports = {{0, 100}};
        cases.push_back(c);
    }
    {
        Case c{"RangeExactlyMinimum", [=] { return Frames(100, 25, same); }};
        c.start = 1000;
        c.end = 2000;
        // 2000 - 1000 equals the minimum, which is enough: one scene that covers the range.
        c.wantReports = {{0, 100}, {1, 0}};
        c.wantStarts = {1000};
        cases.push_back(c);
    }
    {
        // 10 fps: 0 ms and 50 ms are both frame 0, so no frame is read.
        Case c{"SameFrameNumberForStartAndEnd",
               [=] { return Frames(20, 10, [](int i) { return i % 2; }); }};
        c.end = 50;
        // Lowered to the length of the range; with 1000 the 50 ms would be a range below the
        // minimum, which ends without a scene.
        c.minLength = 50;
        c.wantReports = {{0, 100}, {1, 0}};
        c.wantStarts = {0};
        cases.push_back(c);
    }
    {
        Case c{"NoFrameAfterSeek", [=] {
                   auto s = Frames(100, 25, same);
                   s->seekTarget = [](double) { return -1L; };
                   return s;
               }};
        c.wantReports = {{1, 2}};
        cases.push_back(c);
    }
    {
        Case c{"IdenticalFrames", [=] { return Frames(100, 25, same); }};
        c.wantReports = {{0, 100}, {1, 0}};
        c.wantStarts = {0};
        cases.push_back(c);
    }
    {
        // Cuts at frames 50 and 75 (2000 and 3000 ms).
        Case c{"AbruptChanges", [=] {
                   return Frames(125, 25, [](int i) { return i < 50 ? 0 : i < 75 ? 1 : 2; });
               }};
        // Progress is the cut's place in the range: 2000 of 5000 ms is 40 percent, 3000 is 60. The
        // 100 comes at the end, just before the final report.
        c.wantReports = {{0, 40}, {0, 60}, {0, 100}, {1, 0}};
        c.wantStarts = {0, 2000, 3000};
        cases.push_back(c);
    }
    {
        // B at 2000 ms, C 400 ms later: too close, no cut; and C is compared
        // with the frame before it, so C never cuts against B at 3000 ms.
        Case c{"TwoChanges400msApart", [=] {
                   return Frames(125, 25, [](int i) { return i < 50 ? 0 : i < 60 ? 1 : 2; });
               }};
        // Frame 75 (3000 ms) is the first far enough from the cut at 2000, and there both it and
        // frame 74 are kind 2, so nothing differs.
        c.wantReports = {{0, 40}, {0, 100}, {1, 0}};
        c.wantStarts = {0, 2000};
        cases.push_back(c);
    }
    {
        // 4x3 frames with stride 4 count nothing: every similarity is NaN.
        Case c{"NaNFramesCutAtEveryMinimum", [=] {
                   auto s = std::make_unique<rt::ScriptedSource>();
                   s->frameRate = 25;
                   s->durationSeconds = 2.0;
                   s->AddFrames(50, [](int) { return std::make_shared<rt::OwnedFrame>(4, 3, 4); });
                   return s;
               }};
        // At 40 ms per frame the minimum is 5 frames, so 2000 ms fall into 10 scenes. The last may
        // start at 1800, exactly the minimum before the end.
        c.minLength = 200;
        c.wantReports = {{0, 10}, {0, 20}, {0, 30}, {0, 40},  {0, 50}, {0, 60},
                         {0, 70}, {0, 80}, {0, 90}, {0, 100}, {1, 0}};
        c.wantStarts = {0, 200, 400, 600, 800, 1000, 1200, 1400, 1600, 1800};
        cases.push_back(c);
    }
    {
        Case c{"CancelAtFirstCut",
               [=] { return Frames(125, 25, [](int i) { return i < 50 ? 0 : 1; }); }};
        // Returning 0 for a progress report cancels the run. The scene of that cut is not added,
        // and the one scene left covers the whole 5000 ms, as ExpectTiling checks.
        c.onReport = [](const Report& r) { return r.kind == 0 ? 0 : 1; };
        c.wantReports = {{0, 40}, {1, 2}};
        c.wantStarts = {0};
        cases.push_back(c);
    }
    {
        // The frame at the cut is 3 x 1000: its thumbnail cannot be made.
        Case c{"ThumbnailFailureAtCut", [=] {
                   auto s = Frames(125, 25, [](int) { return 0; });
                   // Frames 50 to 124 are replaced by frames with luma 200 to 215, so frame 50 is
                   // a cut by content, at 2000 ms.
                   for (int i = 50; i < 125; ++i) {
                       auto f = std::make_shared<rt::OwnedFrame>(3, 1000, 64);
                       f->FillY([](int x, int row) { return uint8_t(200 + (x + row) % 16); });
                       s->frames[size_t(i)] = f;
                   }
                   return s;
               }};
        // The cut is reported at 40 percent but leaves no scene; the run goes on, ends with value
        // 0, and the first scene takes up the rest of the range.
        c.wantReports = {{0, 40}, {0, 100}, {1, 0}};
        c.wantStarts = {0};
        cases.push_back(c);
    }
    {
        Case c{"NoTemporaryFolder", [=] { return Frames(100, 25, same); }};
        c.before = [] { ryl::platform::Faults().tempFolder = 1; };
        c.wantReports = {{1, 2}};
        cases.push_back(c);
    }
    {
        Case c{"NoGuid", [=] { return Frames(100, 25, same); }};
        c.before = [] { ryl::platform::Faults().guids = 1; };
        c.wantReports = {{1, 2}};
        cases.push_back(c);
    }
    {
        // Threshold 0: only a negative percentage cuts. 16 equal bins against
        // 16 disjoint ones correlate at -1/15, that is -6 percent: a cut.
        Case c{"ThresholdZeroCutsOnNegativeCorrelation",
               [=] { return Frames(125, 25, [](int i) { return i < 50 ? 0 : 1; }); }};
        c.threshold = 0;
        // -1/15 is about -6.67 percent, which is below 0, while two frames of one kind correlate
        // at 100 percent. So only frame 50 cuts.
        c.wantReports = {{0, 40}, {0, 100}, {1, 0}};
        c.wantStarts = {0, 2000};
        cases.push_back(c);
    }
    {
        Case c{"SubRange", [=] { return Frames(250, 25, [](int i) { return (i / 50) % 3; }); }};
        c.start = 1000;
        c.end = 7000;
        // Percentages are of the range, not of the media, and cut down to whole numbers: (2000 -
        // 1000) / 6000 gives 16, (4000 - 1000) / 6000 gives 50, (6000 - 1000) / 6000 gives 83.
        c.wantReports = {{0, 16}, {0, 50}, {0, 83}, {0, 100}, {1, 0}};
        c.wantStarts = {1000, 2000, 4000, 6000};
        cases.push_back(c);
    }
    return cases;
}

class Protocol : public ::testing::TestWithParam<Case> {};

TEST_P(Protocol, ReportsAndScenes) {
    const Case& c = GetParam();
    std::unique_ptr<rt::ScriptedSource> source;
    Outcome run = Execute(c, source);
    // Not an ASSERT, so that the reports both sides have are still compared when the counts
    // differ; the loop stops at the shorter list.
    EXPECT_EQ(run.reports.size(), c.wantReports.size());
    for (size_t i = 0; i < run.reports.size() && i < c.wantReports.size(); ++i) {
        EXPECT_EQ(run.reports[i].kind, c.wantReports[i].kind) << "report " << i;
        EXPECT_EQ(run.reports[i].value, c.wantReports[i].value) << "report " << i;
    }
    std::vector<int64_t> starts;
    for (const SceneRecord& r : run.scenes) starts.push_back(r.start);
    EXPECT_EQ(starts, c.wantStarts);
    if (source) {
        int64_t end = c.end >= 0 ? c.end : int64_t(source->durationSeconds * 1000 + 0.5);
        ExpectTiling(run.scenes, c.start, end, c.minLength);
        // The scene object is gone by now, so the one reference left is the test's own, and the
        // media infos handed out have been given back.
        EXPECT_EQ(source->refs.load(), 1);
        EXPECT_EQ(source->infosAlive.load(), 0);
        if (!c.wantStarts.empty()) {
            ASSERT_FALSE(source->Seeks().empty());
            EXPECT_DOUBLE_EQ(source->Seeks().front(), c.start / 1000.0);
            EXPECT_EQ(source->Modes().front(), 1);
        }
    }
}

// gtest builds each test's name from this, so case names must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Table, Protocol, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return info.param.name; });

// A source with many frames whose reads can be held, to act mid-run.
std::unique_ptr<rt::ScriptedSource> LongSource() {
    // 2500 frames are 100 s, with a change of kind every 100 frames, that is every 4 s.
    return Frames(2500, 25, [](int i) { return (i / 100) % 2; });
}

TEST(DetectionControl, StopWhilePausedEndsStoppedWithTiledScenes) {
    auto source = LongSource();
    ComPtr<ISceneSeqment> scene;
    ASSERT_EQ(CreateRylSceneSeqmentInstance(scene.Put()), S_OK);
    ASSERT_EQ(scene->SetMediaSource(source.get()), S_OK);
    std::atomic<bool> hold{true};
    source->onRead = [&](long index) {
        // Blocks the worker inside the read of frame 450, at 18 s, until the test has called
        // Pause; without it the run could be far past that point.
        while (index == 450 && hold.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    rt::CallbackRecorder recorder;
    recorder.Attach(scene.Get());
    ASSERT_EQ(scene->Start(), S_OK);
    while (source->Reads() < 449) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    scene->Pause();
    hold = false;
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    const int readsWhilePaused = source->Reads();
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    EXPECT_LE(source->Reads(), readsWhilePaused + 1) << "a paused run reads no frames";
    EXPECT_EQ(scene->Stop(), S_OK);
    auto reports = recorder.Reports();
    ASSERT_FALSE(reports.empty());
    // {1, 1} ends a run that was stopped. Here it comes from a run that is still paused, without a
    // Resume by the host.
    EXPECT_EQ(reports.back(), (Report{1, 1}));
    for (size_t i = 0; i + 1 < reports.size(); ++i) EXPECT_EQ(reports[i].kind, 0);
    int32_t count = 0;
    scene->GetSceneCount(&count);
    std::vector<SceneRecord> scenes(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) scene->GetSceneInfo(i, &scenes[size_t(i)]);
    EXPECT_EQ(count, 5) << "cuts at 4, 8, 12 and 16 s before the hold at frame 450";
    ExpectTiling(scenes, 0, 100000, 1000);
    scene.Reset();
}

TEST(DetectionControl, StopFromInsideTheCallbackDoesNotWait) {
    auto source = LongSource();
    ComPtr<ISceneSeqment> scene;
    ASSERT_EQ(CreateRylSceneSeqmentInstance(scene.Put()), S_OK);
    ASSERT_EQ(scene->SetMediaSource(source.get()), S_OK);
    rt::CallbackRecorder recorder;
    HRESULT stopResult = E_FAIL;
    recorder.onReport = [&](const Report& r) {
        // The callback runs on the worker, so a Stop that joined it here would wait for itself. It
        // must return without waiting.
        if (r.kind == 0) stopResult = scene->Stop();
        // 1 lets the run go on, so it is the Stop that ends it: the final value is 1, not the 2 of
        // a cancelled run.
        return 1;
    };
    recorder.Attach(scene.Get());
    ASSERT_EQ(scene->Start(), S_OK);
    ASSERT_TRUE(recorder.WaitForEnd());
    // Called from the host thread, this one does join, so stopResult is read only after the worker
    // has written it.
    scene->Stop();
    EXPECT_EQ(stopResult, S_OK);
    auto reports = recorder.Reports();
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0], (Report{0, 4}));
    EXPECT_EQ(reports[1], (Report{1, 1}));
    int32_t count = 0;
    scene->GetSceneCount(&count);
    EXPECT_EQ(count, 2) << "the scene of the cut was still added";
    scene.Reset();
}

TEST(DetectionControl, FinalReleaseFromInsideTheCallback) {
    auto source = LongSource();
    ComPtr<ISceneSeqment> scene;
    ASSERT_EQ(CreateRylSceneSeqmentInstance(scene.Put()), S_OK);
    ASSERT_EQ(scene->SetMediaSource(source.get()), S_OK);
    rt::CallbackRecorder recorder;
    std::string firstThumb;
    recorder.onReport = [&](const Report& r) {
        // The pointer is empty after the first Detach, which keeps later reports, the final one
        // among them, away from the released object.
        if (r.kind == 0 && scene) {
            SceneRecord rec;
            scene->GetSceneInfo(0, &rec);
            firstThumb = rt::Narrow(rec.path);
            // Detach gives up the reference without releasing it, so that Release is called
            // exactly once; 0 means that no other reference was left.
            EXPECT_EQ(scene.Detach()->Release(), 0u);
        }
        return 1;
    };
    recorder.Attach(scene.Get());
    ASSERT_EQ(scene->Start(), S_OK);
    ASSERT_TRUE(recorder.WaitForEnd());
    auto reports = recorder.Reports();
    EXPECT_EQ(reports.back(), (Report{1, 1})) << "the release stops the run";
    // The worker finishes the destruction once the run has returned.
    for (int i = 0; i < 5000 && source->refs.load() != 1; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(source->refs.load(), 1);
    EXPECT_FALSE(firstThumb.empty());
    EXPECT_FALSE(rt::FileExists(firstThumb));
}

TEST(DetectionControl, StartTwiceKeepsTheFirstCallback) {
    auto source = LongSource();
    ComPtr<ISceneSeqment> scene;
    ASSERT_EQ(CreateRylSceneSeqmentInstance(scene.Put()), S_OK);
    ASSERT_EQ(scene->SetMediaSource(source.get()), S_OK);
    rt::CallbackRecorder first, second;
    first.Attach(scene.Get());
    ASSERT_EQ(scene->Start(), S_OK);
    // Keeps the first run active, so that the second Start meets a run in progress and not a
    // finished one.
    scene->Pause();
    second.Attach(scene.Get());
    // S_OK although no second run begins: the first carries on and reports to the callback it was
    // started with.
    EXPECT_EQ(scene->Start(), S_OK);
    scene->Resume();
    scene->Stop();
    EXPECT_FALSE(first.Reports().empty());
    EXPECT_TRUE(second.Reports().empty());
    scene.Reset();
}

// Start that cannot create the worker says so: no run is active, and no
// report will ever come to a host that waits for one.
TEST(DetectionControl, FailedThreadCreationIsReportedAndCallsNothing) {
    auto source = LongSource();
    ComPtr<ISceneSeqment> scene;
    ASSERT_EQ(CreateRylSceneSeqmentInstance(scene.Put()), S_OK);
    ASSERT_EQ(scene->SetMediaSource(source.get()), S_OK);
    rt::CallbackRecorder recorder;
    recorder.Attach(scene.Get());
    ryl::platform::Faults().threadStarts = 1;
    EXPECT_EQ(scene->Start(), E_FAIL);
    EXPECT_EQ(scene->SetThreshold(30), S_OK) << "not active";
    ComPtr<ISceneSeqmentEx> ex;
    ASSERT_EQ(scene->QueryInterface(kIID_ISceneSeqmentEx, reinterpret_cast<void**>(ex.Put())),
              S_OK);
    RunStatus status{};
    status.size = sizeof status;
    ASSERT_EQ(ex->GetRunStatus(&status), S_OK);
    EXPECT_EQ(status.outcome, RunOutcomeFailed);
    EXPECT_EQ(status.reason, RunReasonWorkerNotStarted);
    EXPECT_TRUE(RYL_FAILED(status.result));
    EXPECT_TRUE(recorder.Reports().empty());
    EXPECT_EQ(scene->Start(), S_OK) << "the next Start runs";
    EXPECT_TRUE(recorder.WaitForEnd());
    EXPECT_EQ(scene->Stop(), S_OK);
    // Taken after Stop has joined the worker, so the number cannot change until another run
    // starts.
    const size_t reports = recorder.Reports().size();
    ryl::platform::Faults().threadStarts = 1;
    EXPECT_EQ(scene->Start(), E_FAIL) << "also after a run";
    ASSERT_EQ(ex->GetRunStatus(&status), S_OK);
    EXPECT_EQ(status.reason, RunReasonWorkerNotStarted);
    ex.Reset();
    EXPECT_EQ(scene->Stop(), S_OK);
    EXPECT_EQ(recorder.Reports().size(), reports) << "only the run that started reported";
    scene.Reset();
}

}  // namespace
