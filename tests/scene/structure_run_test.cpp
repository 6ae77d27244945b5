// The detector choice through ISceneSeqmentDetection: its settings and their
// checks, the structure detector's runs on scripted footage (cuts, a
// dissolve, fades, a flash that is no cut), the per-frame records against the
// scene list, stopping and cancelling with decisions still pending, and a
// golden digest of a run that the Windows DLL under Wine must reproduce.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "detect/synthetic.h"
#include "rylscene/com_ptr.h"
#include "rylscene/rylscene.h"
#include "support/callback_recorder.h"
#include "support/scripted_source.h"
#include "support/test_support.h"

namespace {

using rt::Report;
using ryl::ComPtr;
using synthetic::Footage;
using synthetic::Shot;

constexpr int32_t kWidth = 480;
constexpr int32_t kHeight = 270;

// A refused query is a non-fatal failure here, so the caller still gets the pointer back and the
// test goes on. Put() exposes the raw out-pointer for QueryInterface to fill, and the returned
// ComPtr then owns that reference.
ComPtr<ISceneSeqmentEx> Ex(ISceneSeqment* scene) {
    ComPtr<ISceneSeqmentEx> ex;
    EXPECT_EQ(scene->QueryInterface(kIID_ISceneSeqmentEx, reinterpret_cast<void**>(ex.Put())),
              S_OK);
    return ex;
}

ComPtr<ISceneSeqmentDetection> Detection(ISceneSeqment* scene) {
    ComPtr<ISceneSeqmentDetection> detection;
    EXPECT_EQ(scene->QueryInterface(kIID_ISceneSeqmentDetection,
                                    reinterpret_cast<void**>(detection.Put())),
              S_OK);
    return detection;
}

// Copies the planes, so the result does not depend on the Footage it came from. The three raw
// pointers in frame are set last, from the copied vectors: a plane assignment can reallocate its
// vector and would leave a pointer taken earlier dangling.
std::shared_ptr<rt::OwnedFrame> Owned(const synthetic::Frame& f) {
    auto o = std::make_shared<rt::OwnedFrame>(f.width, f.height);
    o->y = f.y;
    o->u = f.u;
    o->v = f.v;
    o->frame.y = o->y.data();
    o->frame.u = o->u.data();
    o->frame.v = o->v.data();
    return o;
}

// The source owns its frames and the footage can go away once this returns. Tests that need other
// timing or a blocking read change positionOf, durationSeconds or onRead on the result before they
// start a run.
std::unique_ptr<rt::ScriptedSource> SourceOf(const Footage& footage, double fps = 25.0) {
    auto s = std::make_unique<rt::ScriptedSource>();
    s->frameRate = fps;
    // The range's length follows from the frame count: 150 frames at 25 fps give 6 s, so the last
    // frame starts at 5960 ms and ends with the range.
    s->durationSeconds = static_cast<double>(footage.Frames().size()) / fps;
    // A still shot's frames are one frame, shared.
    const synthetic::Frame* previous = nullptr;
    for (const synthetic::Frame& f : footage.Frames()) {
        // Compares neighbours alone, by content in all three planes. A shot that comes back later
        // in the footage gets frames of its own.
        const bool same =
            previous && previous->y == f.y && previous->u == f.u && previous->v == f.v;
        // The first frame finds previous null, so same is false and back() is not called on an
        // empty vector.
        s->frames.push_back(same ? s->frames.back() : Owned(f));
        previous = &f;
    }
    return s;
}

// The frame records of a run, as the frame callback hands them over.
struct StatsRecorder {
    // Guards rows and sizeRight while callbacks arrive. The tests read both without the lock, so
    // they must do so when no run can be calling: after Stop() has returned.
    std::mutex mutex;
    std::vector<FrameStats> rows;
    bool sizeRight = true;

    // A static function, because the interface takes a plain function pointer with a context
    // pointer; self must be the StatsRecorder given to SetFrameCallback beside it. The record is
    // copied, so rows does not depend on the pointer after the call.
    static void Thunk(void* self, const FrameStats* stats) {
        auto* r = static_cast<StatsRecorder*>(self);
        std::lock_guard<std::mutex> lock(r->mutex);
        // A wrong size is remembered rather than asserted here; Detect() checks the flag once the
        // run is over.
        if (stats->size != sizeof(FrameStats)) r->sizeRight = false;
        r->rows.push_back(*stats);
    }
};

// What a run left behind, copied out of the scene object so that it outlives it. details and
// status are filled when Settings::queryEx is set, rows when stats is set as well; otherwise they
// stay empty or zero.
struct Outcome {
    std::vector<Report> reports;
    std::vector<SceneRecord> records;
    std::vector<SceneDetail> details;
    std::vector<FrameStats> rows;
    RunStatus status{};
};

struct Settings {
    int32_t detector = DetectorStructure;
    int32_t sensitivity = SensitivityDefault;
    // In milliseconds: at 25 fps, 1000 is 25 frames, so a 10-frame shot (400 ms) is too short to
    // be a scene.
    int32_t minLength = 1000;
    bool stats = true;
    bool queryEx = true;  // false: asks for neither ISceneSeqmentEx nor ISceneSeqmentDetection
    // Handed to the CallbackRecorder; its result goes back to the run, where 0 cancels and 1 lets
    // it go on. Left empty, the recorder's own answer stands.
    std::function<int32_t(const Report&)> onReport;
};

// One complete run on a fresh scene object: settings, source, callbacks, Start, wait for the end
// report, Stop, then read the results back. The source is borrowed and must outlive the call; it
// can be used again for a further run, which several tests do to compare two outcomes.
Outcome Detect(MediaSource* source, const Settings& settings = {}) {
    Outcome run;
    ComPtr<ISceneSeqment> scene;
    EXPECT_EQ(CreateRylSceneSeqmentInstance(scene.Put()), S_OK);
    ComPtr<ISceneSeqmentEx> ex;
    // Declared after scene and ex, so it is destroyed before they release the object. That is
    // sound because the run has ended by then; a return added between Start() and Stop() would
    // break it.
    StatsRecorder stats;
    // The setters come before Start(), since a running scene refuses a new detector or sensitivity
    // with E_FAIL. With queryEx false this whole block is skipped, so detector, sensitivity and
    // stats in the settings have no effect.
    if (settings.queryEx) {
        ex = Ex(scene.Get());
        EXPECT_EQ(ex->SetPictureMode(PictureModeNone), S_OK);
        ComPtr<ISceneSeqmentDetection> detection = Detection(scene.Get());
        EXPECT_EQ(detection->SetDetector(settings.detector), S_OK);
        EXPECT_EQ(detection->SetSensitivity(settings.sensitivity), S_OK);
        if (settings.stats) {
            EXPECT_EQ(detection->SetFrameCallback(&StatsRecorder::Thunk, &stats), S_OK);
        }
    }
    EXPECT_EQ(scene->SetMediaSource(source), S_OK);
    EXPECT_EQ(scene->SetMinSceneLength(settings.minLength), S_OK);
    rt::CallbackRecorder recorder;
    recorder.onReport = settings.onReport;
    recorder.Attach(scene.Get());
    EXPECT_EQ(scene->Start(), S_OK);
    // A limit of two minutes turns a run that hangs into a test failure. Stop() still follows, so
    // the results below are read after the run in either case.
    EXPECT_TRUE(recorder.WaitForEnd(std::chrono::milliseconds(120000)));
    EXPECT_EQ(scene->Stop(), S_OK);
    run.reports = recorder.Reports();
    int32_t count = 0;
    EXPECT_EQ(scene->GetSceneCount(&count), S_OK);
    for (int32_t i = 0; i < count; ++i) {
        SceneRecord r;
        EXPECT_EQ(scene->GetSceneInfo(i, &r), S_OK);
        run.records.push_back(r);
        if (ex) {
            // The caller fills in size before the call, as for RunStatus below; the braces zero
            // the other fields, so nothing uninitialised is compared if the call fails.
            SceneDetail d{};
            d.size = sizeof d;
            EXPECT_EQ(ex->GetSceneDetail(i, &d), S_OK);
            run.details.push_back(d);
        }
    }
    if (ex) {
        run.status.size = sizeof run.status;
        EXPECT_EQ(ex->GetRunStatus(&run.status), S_OK);
    }
    // Passes trivially when no frame callback was set, because sizeRight starts out true.
    EXPECT_TRUE(stats.sizeRight);
    run.rows = stats.rows;
    return run;
}

// The frame records agree with the scene list: one per analysed frame, in
// order; a scene begins exactly where a record says one does, and how.
void ExpectRowsMatchScenes(const Outcome& run) {
    // Starts at 1, so an empty or single-record run has nothing to compare. The frame numbers must
    // rise strictly but may skip; callers that need a record for each frame check the count
    // themselves.
    for (size_t i = 1; i < run.rows.size(); ++i)
        EXPECT_GT(run.rows[i].frame, run.rows[i - 1].frame) << "record " << i;
    std::vector<const FrameStats*> begins;
    // The pointers refer into run.rows, which is const here and cannot reallocate beneath them.
    for (const FrameStats& r : run.rows)
        if (r.decision == FrameDecisionScene) begins.push_back(&r);
    // Fatal because the loop indexes details by the position in begins. It leaves this helper
    // alone: the calling test carries on. An Outcome taken without queryEx or stats has neither
    // list to match.
    ASSERT_EQ(begins.size(), run.details.size());
    for (size_t i = 0; i < begins.size(); ++i) {
        const SceneDetail& d = run.details[i];
        EXPECT_EQ(begins[i]->frame, d.firstFrame) << "scene " << i;
        EXPECT_EQ(begins[i]->timeMs, d.start) << "scene " << i;
        EXPECT_EQ(begins[i]->transition, d.transition) << "scene " << i;
        EXPECT_EQ(begins[i]->transitionFirstFrame, d.transitionFirstFrame) << "scene " << i;
        EXPECT_EQ(begins[i]->transitionLastFrame, d.transitionLastFrame) << "scene " << i;
    }
}

// One entry per scene: first frame, transition number and span. A range start at 0 and a cut at 50
// read "0:0[-1..-1] 50:1[-1..-1] ", with the trailing space. Some tests compare this text
// literally, so a change of format changes their expectations too.
std::string Describe(const Outcome& run) {
    std::string s;
    for (const SceneDetail& d : run.details) {
        s += std::to_string(d.firstFrame) + ":" + std::to_string(d.transition) + "[" +
             std::to_string(d.transitionFirstFrame) + ".." + std::to_string(d.transitionLastFrame) +
             "] ";
    }
    return s;
}

// ---- The settings --------------------------------------------------------

TEST(DetectorChoice, DefaultsAndRangeChecks) {
    ComPtr<ISceneSeqment> scene;
    ASSERT_EQ(CreateRylSceneSeqmentInstance(scene.Put()), S_OK);
    ComPtr<ISceneSeqmentDetection> detection = Detection(scene.Get());
    ASSERT_TRUE(detection);
    // A value no getter should return, so a getter that reports S_OK without writing is noticed at
    // the first check.
    int32_t value = -7;
    EXPECT_EQ(detection->GetDetector(&value), S_OK);
    EXPECT_EQ(value, DetectorHistogram) << "the default for every host";
    EXPECT_EQ(detection->GetSensitivity(&value), S_OK);
    EXPECT_EQ(value, SensitivityDefault);
    EXPECT_EQ(detection->GetDecisionDelay(&value), S_OK);
    EXPECT_EQ(value, 0) << "the histogram detector decides at each frame";

    // Lets one table drive both setters. The lambdas below capture nothing, which is what allows
    // them to convert to this function pointer type.
    struct Bad {
        HRESULT (*set)(ISceneSeqmentDetection*, int32_t);
        int32_t value;
    };
    auto setDetector = [](ISceneSeqmentDetection* d, int32_t v) { return d->SetDetector(v); };
    auto setSensitivity = [](ISceneSeqmentDetection* d, int32_t v) { return d->SetSensitivity(v); };
    // For both settings, a value below and one above the range, then the extremes of int32_t. The
    // reads afterwards prove that the refusals left the defaults in place.
    for (const Bad& bad :
         {Bad{setDetector, -1}, Bad{setDetector, 2}, Bad{setDetector, INT32_MIN},
          Bad{setDetector, INT32_MAX}, Bad{setSensitivity, -1}, Bad{setSensitivity, 101},
          Bad{setSensitivity, INT32_MIN}, Bad{setSensitivity, INT32_MAX}}) {
        EXPECT_EQ(bad.set(detection.Get(), bad.value), E_INVALIDARG) << bad.value;
    }
    EXPECT_EQ(detection->GetDetector(&value), S_OK);
    EXPECT_EQ(value, DetectorHistogram) << "a refused value changes nothing";
    EXPECT_EQ(detection->GetSensitivity(&value), S_OK);
    EXPECT_EQ(value, SensitivityDefault);
    for (int32_t good : {int32_t{SensitivityMin}, int32_t{SensitivityMax}, int32_t{37}}) {
        EXPECT_EQ(detection->SetSensitivity(good), S_OK);
        EXPECT_EQ(detection->GetSensitivity(&value), S_OK);
        EXPECT_EQ(value, good);
    }
    EXPECT_EQ(detection->SetDetector(DetectorStructure), S_OK);
    EXPECT_EQ(detection->GetDetector(&value), S_OK);
    EXPECT_EQ(value, DetectorStructure);

    EXPECT_EQ(detection->GetDetector(nullptr), E_POINTER);
    EXPECT_EQ(detection->GetSensitivity(nullptr), E_POINTER);
    EXPECT_EQ(detection->GetDecisionDelay(nullptr), E_POINTER);
    // No callback is a valid setting, unlike a null out-pointer in the getters above.
    EXPECT_EQ(detection->SetFrameCallback(nullptr, nullptr), S_OK);
}

// The delay follows the bound source's rate: the windows are set in time.
TEST(DetectorChoice, DecisionDelayAtTheSourcesRate) {
    // 246 frames at 25 fps last 9.84 s, 291 at 30000/1001 about 9.71 s and 576 at 60 fps 9.6 s:
    // nearly the same time, though the frame counts differ by more than a factor of two.
    for (auto [fps, frames] :
         {std::pair{25.0, 246}, std::pair{30000.0 / 1001.0, 291}, std::pair{60.0, 576}}) {
        rt::ScriptedSource source;
        source.frameRate = fps;
        // One small frame is enough, as no run is started: the delay comes from the rate alone.
        source.AddFrames(1, [](int) { return std::make_shared<rt::OwnedFrame>(64, 48); });
        ComPtr<ISceneSeqment> scene;
        ASSERT_EQ(CreateRylSceneSeqmentInstance(scene.Put()), S_OK);
        ASSERT_EQ(scene->SetMediaSource(&source), S_OK);
        ComPtr<ISceneSeqmentDetection> detection = Detection(scene.Get());
        ASSERT_EQ(detection->SetDetector(DetectorStructure), S_OK);
        int32_t delay = 0;
        EXPECT_EQ(detection->GetDecisionDelay(&delay), S_OK);
        EXPECT_EQ(delay, frames) << fps << " fps";
        // Both interface pointers have to go before the count is checked, since either keeps the
        // object alive. A count of 1 is the source's own, so the reference taken by SetMediaSource
        // has been given back before the source leaves scope.
        detection.Reset();
        scene.Reset();
        EXPECT_EQ(source.refs.load(), 1);
    }
}

// One object, one count, whichever interface is asked: each of the three
// answers every identifier with the same pointers, refuses another object's
// identifier leaving the out-pointer as it was, and the detection interface
// alone keeps the object (and its settings) alive.
TEST(DetectorChoice, QueryInterfaceFromEachInterface) {
    // Raw pointers instead of ComPtr, so that each AddRef and Release is written out and its
    // returned count can be checked.
    ISceneSeqment* scene = nullptr;
    ASSERT_EQ(CreateRylSceneSeqmentInstance(&scene), S_OK);
    ISceneSeqmentEx* ex = nullptr;
    ASSERT_EQ(scene->QueryInterface(kIID_ISceneSeqmentEx, reinterpret_cast<void**>(&ex)), S_OK);
    ISceneSeqmentDetection* detection = nullptr;
    ASSERT_EQ(
        scene->QueryInterface(kIID_ISceneSeqmentDetection, reinterpret_cast<void**>(&detection)),
        S_OK);
    ASSERT_TRUE(ex && detection);
    EXPECT_NE(static_cast<void*>(detection), static_cast<void*>(ex)) << "a table of its own";

    struct Answer {
        const GUID* iid;
        void* pointer;
    };
    // IUnknown and ISceneSeqment share a pointer. COM requires the IUnknown pointer to be the same
    // whichever interface is asked, as that is how two pointers are recognised as one object.
    const Answer answers[] = {{&kIID_IUnknown, static_cast<void*>(scene)},
                              {&kIID_ISceneSeqment, static_cast<void*>(scene)},
                              {&kIID_ISceneSeqmentEx, static_cast<void*>(ex)},
                              {&kIID_ISceneSeqmentDetection, static_cast<void*>(detection)}};
    IUnknown* const askers[] = {scene, ex, detection};
    for (IUnknown* from : askers) {
        for (const Answer& answer : answers) {
            void* got = nullptr;
            ASSERT_EQ(from->QueryInterface(*answer.iid, &got), S_OK);
            EXPECT_EQ(got, answer.pointer);
            // The count starts at 3 for scene, ex and detection; the query makes it 4 and this
            // AddRef 5. The two releases bring it back to 3, through different pointers, which
            // shows that they share one count.
            EXPECT_EQ(from->AddRef(), 5u) << "three held, the answer, this AddRef";
            EXPECT_EQ(static_cast<IUnknown*>(got)->Release(), 4u);
            EXPECT_EQ(from->Release(), 3u);
        }
        int marker = 0;
        // Points at something real rather than null, so a refusal that clears the out-pointer
        // would show.
        void* untouched = &marker;
        EXPECT_EQ(from->QueryInterface(kIID_IThumbnail, &untouched), E_NOINTERFACE);
        EXPECT_EQ(untouched, &marker);
        // A null out-pointer gives E_FAIL here, not the E_POINTER of the getters.
        EXPECT_EQ(from->QueryInterface(kIID_ISceneSeqmentDetection, nullptr), E_FAIL);
    }

    // ISceneSeqmentEx keeps its own slots: reached from the detection
    // interface, it still answers for the picture mode.
    ISceneSeqmentEx* again = nullptr;
    ASSERT_EQ(detection->QueryInterface(kIID_ISceneSeqmentEx, reinterpret_cast<void**>(&again)),
              S_OK);
    // Set through one pointer and read through the other, so a second state behind the new pointer
    // would be found out.
    EXPECT_EQ(again->SetPictureMode(PictureModeMemory), S_OK);
    int32_t mode = -1;
    EXPECT_EQ(ex->GetPictureMode(&mode), S_OK);
    EXPECT_EQ(mode, PictureModeMemory);
    EXPECT_EQ(again->Release(), 3u);

    EXPECT_EQ(detection->SetDetector(DetectorStructure), S_OK);
    // The counts go down 3, 2, 1, 0. The detector is read while detection holds the last
    // reference, and after the final Release none of the three pointers may be used.
    EXPECT_EQ(ex->Release(), 2u);
    EXPECT_EQ(scene->Release(), 1u)
        << "the detector lives on while the detection interface is held";
    int32_t detector = 0;
    EXPECT_EQ(detection->GetDetector(&detector), S_OK);
    EXPECT_EQ(detector, DetectorStructure);
    EXPECT_EQ(detection->Release(), 0u);
}

// While a run is active the detector and the sensitivity stay as the run
// took them; a frame callback set meanwhile serves the next run.
TEST(DetectorChoice, WhileARunIsActive) {
    Footage footage(kWidth, kHeight);
    footage.Add({.seed = 1, .frames = 60});
    footage.Add({.seed = 2, .frames = 60});
    auto source = SourceOf(footage);
    std::atomic<bool> hold{true};
    // Blocks the read of frame 30 until hold is cleared, which keeps the run active for as long as
    // the checks below take. The lambda refers to hold, so that variable has to outlive the run.
    source->onRead = [&](long index) {
        while (index == 30 && hold.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    ComPtr<ISceneSeqment> scene;
    ASSERT_EQ(CreateRylSceneSeqmentInstance(scene.Put()), S_OK);
    ComPtr<ISceneSeqmentDetection> detection = Detection(scene.Get());
    ASSERT_EQ(scene->SetMediaSource(source.get()), S_OK);
    ASSERT_EQ(Ex(scene.Get())->SetPictureMode(PictureModeNone), S_OK);
    ASSERT_EQ(detection->SetDetector(DetectorStructure), S_OK);
    rt::CallbackRecorder recorder;
    recorder.Attach(scene.Get());
    ASSERT_EQ(scene->Start(), S_OK);
    while (source->Reads() < 29) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // At least 29 reads have been made and frame 30 cannot get past onRead, so the run cannot
    // finish before these calls. A valid value is refused for its timing with E_FAIL; the
    // out-of-range 5 gets E_INVALIDARG even now.
    EXPECT_EQ(detection->SetDetector(DetectorHistogram), E_FAIL);
    EXPECT_EQ(detection->SetSensitivity(10), E_FAIL);
    EXPECT_EQ(detection->SetDetector(5), E_INVALIDARG) << "a bad value is bad first";
    StatsRecorder stats;
    EXPECT_EQ(detection->SetFrameCallback(&StatsRecorder::Thunk, &stats), S_OK);
    int32_t value = 0;
    EXPECT_EQ(detection->GetDetector(&value), S_OK);
    EXPECT_EQ(value, DetectorStructure);
    EXPECT_EQ(detection->GetSensitivity(&value), S_OK);
    EXPECT_EQ(value, SensitivityDefault);
    EXPECT_EQ(detection->GetDecisionDelay(&value), S_OK);
    EXPECT_EQ(value, 246);
    // From here on frame 30 passes, in this run and in the second one below, which reads the same
    // source.
    hold = false;
    ASSERT_TRUE(recorder.WaitForEnd());
    EXPECT_EQ(scene->Stop(), S_OK);
    EXPECT_TRUE(stats.rows.empty()) << "set during the run: for the next one";
    // The cut at frame 60 of 120 gives the 50, the end of the range the 100, and {1, 0} is the
    // report of a run that finished.
    EXPECT_EQ(recorder.Reports(), (std::vector<Report>{{0, 50}, {0, 100}, {1, 0}}));
    rt::CallbackRecorder second;
    second.Attach(scene.Get());
    ASSERT_EQ(scene->Start(), S_OK);
    ASSERT_TRUE(second.WaitForEnd());
    EXPECT_EQ(scene->Stop(), S_OK);
    // Both shots of 60 frames, with a record for each frame, all from the second run.
    EXPECT_EQ(stats.rows.size(), 120u);
    detection.Reset();
    scene.Reset();
    EXPECT_EQ(source->refs.load(), 1);
}

// ---- The default is unchanged -----------------------------------------------

std::unique_ptr<rt::ScriptedSource> HardCuts() {
    // 150 frames, or 6 s, with cuts at 50 and 90 and a flash at 50 + 20 = 70. The histogram run
    // reads up to one second before the end: 5000 ms is frame 125, so frames 0 to 125 give the 126
    // records expected below.
    Footage footage(kWidth, kHeight);
    footage.Add({.seed = 3, .frames = 50});
    footage.Add({.seed = 4, .frames = 40, .flashAt = 20});
    footage.Add({.seed = 5, .frames = 60});
    return SourceOf(footage);
}

// A host that never asks for the new interface, one that asks but keeps the
// default, and one that names the histogram detector get the same run; the
// frame callback only watches it.
TEST(DetectorChoice, TheHistogramDetectorRunsAsBefore) {
    auto source = HardCuts();
    Settings never;
    never.queryEx = false;
    const Outcome plain = Detect(source.get(), never);
    Settings named;
    named.detector = DetectorHistogram;
    const Outcome chosen = Detect(source.get(), named);
    // Without this, two runs that both found nothing would compare as equal.
    ASSERT_FALSE(plain.records.empty());
    EXPECT_EQ(plain.reports, chosen.reports);
    ASSERT_EQ(plain.records.size(), chosen.records.size());
    for (size_t i = 0; i < plain.records.size(); ++i) {
        EXPECT_EQ(plain.records[i].start, chosen.records[i].start);
        EXPECT_EQ(plain.records[i].duration, chosen.records[i].duration);
    }
    // One record per frame compared, plus the first; each cut the list
    // shows is a record's decision, with the similarity that made it.
    ASSERT_EQ(chosen.rows.size(), 126u) << "frames within a second of the end are not read";
    // The first frame has none before it to be compared with, so its similarity is NaN; the loop
    // below leaves it out through r.frame > 0.
    EXPECT_TRUE(std::isnan(chosen.rows[0].similarity));
    for (const FrameStats& r : chosen.rows) {
        EXPECT_EQ(r.detector, DetectorHistogram);
        EXPECT_EQ(r.structureChange, -1);
        if (r.frame > 0 && r.decision != FrameDecisionNone) {
            // A comparison with NaN is false and would fail the check, so a decision made without
            // a similarity is counted as -1 and passes. The 0.5 goes with the default sensitivity
            // this run uses.
            EXPECT_LT(std::isnan(r.similarity) ? -1.0 : r.similarity, 0.5) << r.frame;
        }
        if (r.frame > 0 && r.decision == FrameDecisionNone) {
            EXPECT_GE(r.similarity, 0.5) << r.frame;
        }
    }
    ExpectRowsMatchScenes(chosen);
    for (const SceneDetail& d : chosen.details) {
        // This detector decides between two neighbouring frames, so its scenes have no transition
        // span: -1 in place of a frame or a time.
        EXPECT_EQ(d.transitionFirstFrame, -1);
        EXPECT_EQ(d.transitionStartMs, -1);
    }
}

// ---- The structure detector on scripted footage -----------------------------

struct Expect {
    int64_t firstFrame;
    int32_t transition;
    int64_t spanFirst, spanLast;  // -1 for none; else within 3 frames
};

struct ClipCase {
    const char* name;
    // A function rather than a Footage, so the pictures are made when the test runs and not when
    // the parameters are registered.
    Footage (*make)();
    std::vector<Expect> expect;
};

Footage CutsAndFlash() {
    Footage f(kWidth, kHeight);
    f.Add({.seed = 3, .frames = 50});
    f.Add({.seed = 4, .frames = 40, .flashAt = 20});  // a flash at 70: no cut
    f.Add({.seed = 5, .frames = 60});
    return f;
}

Footage Dissolve() {
    Footage f(kWidth, kHeight);
    f.Add({.seed = 3, .frames = 60});
    // The shot overlaps the one before it by 20 frames, so the blend starts at 60 - 20 = 40. The
    // scene is expected to begin at that first blended frame, not at the end of the dissolve.
    f.Add({.seed = 4, .frames = 60}, 20);  // frames 40 .. 59 blend
    return f;
}

Footage FadeInThenThroughBlack() {
    Footage f(kWidth, kHeight);
    // Flat frames 0 to 5, then 12 frames of fade-in end at 17. The first shot ends at 6 + 60 = 66,
    // so its 10-frame fade-out covers 56 to 65, three flat frames 66 to 68, and the next fade-in
    // 69 to 78.
    f.AddFlat(6, 16);
    f.AddThroughFlat({.seed = 8, .frames = 60}, 0, 0, 12, 16);   // 0 .. 17
    f.AddThroughFlat({.seed = 9, .frames = 60}, 10, 3, 10, 16);  // 56 .. 78
    return f;
}

Footage LightAndWhip() {
    Footage f(kWidth, kHeight);
    // The light changes at frame 30 and the whip pan starts at 60 + 30 = 90 and lasts 6 frames.
    // Neither may start a scene, so the cut at 60 is the one boundary expected.
    f.Add({.seed = 10, .frames = 60, .lightAt = 30});
    f.Add({.seed = 11, .frames = 70, .whipAt = 30, .whipFrames = 6, .whipStep = 24});
    return f;
}

class Clips : public ::testing::TestWithParam<ClipCase> {};

TEST_P(Clips, ComeOutRight) {
    const ClipCase& c = GetParam();
    auto source = SourceOf(c.make());
    const Outcome run = Detect(source.get());
    // Fatal, because the loop indexes both lists by the same i.
    ASSERT_EQ(run.details.size(), c.expect.size()) << Describe(run);
    for (size_t i = 0; i < c.expect.size(); ++i) {
        const SceneDetail& d = run.details[i];
        const Expect& e = c.expect[i];
        EXPECT_EQ(d.transition, e.transition) << Describe(run);
        // Cuts and range starts are held to the exact frame. A gradual transition has soft ends,
        // so its first and last frame may each be off by 3.
        if (e.spanFirst < 0) {
            EXPECT_EQ(d.firstFrame, e.firstFrame) << Describe(run);
            EXPECT_EQ(d.transitionFirstFrame, -1);
            EXPECT_EQ(d.transitionLastFrame, -1);
            EXPECT_EQ(d.transitionStartMs, -1);
            EXPECT_EQ(d.transitionEndMs, -1);
        } else {
            EXPECT_NEAR(d.transitionFirstFrame, e.spanFirst, 3) << Describe(run);
            EXPECT_NEAR(d.transitionLastFrame, e.spanLast, 3) << Describe(run);
            // The times are those of the frames, at 25 fps 40 ms apart.
            EXPECT_EQ(d.transitionStartMs, d.transitionFirstFrame * 40);
            EXPECT_EQ(d.transitionEndMs, d.transitionLastFrame * 40);
            // A scene later in the list starts where its transition starts. The first one starts
            // with the range at 0, even if its fade-in is measured as beginning a frame or so
            // later.
            if (i > 0) {
                EXPECT_EQ(d.firstFrame, d.transitionFirstFrame);
            }
        }
        EXPECT_EQ(d.start, i == 0 ? 0 : d.firstFrame * 40);
    }
    ExpectRowsMatchScenes(run);
    ASSERT_EQ(run.rows.size(), source->frames.size()) << "every frame of the range is analysed";
    // With this detector the similarity is unused and stays NaN, and structureChange lies between
    // 0 and 4096; the histogram detector does the reverse and sets structureChange to -1.
    for (const FrameStats& r : run.rows) {
        EXPECT_EQ(r.detector, DetectorStructure);
        EXPECT_TRUE(std::isnan(r.similarity));
        EXPECT_GE(r.structureChange, 0);
        EXPECT_LE(r.structureChange, 4096);
        // The end of the range settles the decisions still pending, so a run that finishes leaves
        // no frame undecided. A stopped or cancelled run does, as the tests below check.
        EXPECT_NE(r.decision, FrameDecisionUndecided);
    }
    EXPECT_EQ(run.status.outcome, RunOutcomeFinished);
    EXPECT_EQ(run.reports.back(), (Report{1, 0}));
}

// The last argument turns ClipCase::name into part of the test's name. GoogleTest accepts letters,
// digits and underscores there, and the names must differ within the suite.
INSTANTIATE_TEST_SUITE_P(
    Footage, Clips,
    ::testing::Values(
        ClipCase{"CutsAndAFlash",
                 CutsAndFlash,
                 {{0, TransitionRangeStart, -1, -1},
                  {50, TransitionCut, -1, -1},
                  {90, TransitionCut, -1, -1}}},
        ClipCase{"Dissolve",
                 Dissolve,
                 {{0, TransitionRangeStart, -1, -1}, {40, TransitionDissolve, 40, 59}}},
        ClipCase{"FadeInThenThroughBlack",
                 FadeInThenThroughBlack,
                 {{0, TransitionFadeIn, 0, 17}, {56, TransitionFadeThroughBlack, 56, 78}}},
        ClipCase{"LightSwitchAndWhipPan",
                 LightAndWhip,
                 {{0, TransitionRangeStart, -1, -1}, {60, TransitionCut, -1, -1}}}),
    [](const auto& info) { return std::string(info.param.name); });

// The minimum scene length is the run's: a cut that comes too soon after the
// scene's start is a record's decision, not a scene.
TEST(StructureRun, MinimumSceneLengthDropsBoundaries) {
    // Cuts at 50 and 60. The one at 50 comes 2000 ms after the start and stands; the one at 60
    // comes 400 ms later, under the 1000 ms minimum. The earlier cut is the one kept, and its
    // scene runs on through the third shot.
    Footage f(kWidth, kHeight);
    f.Add({.seed = 12, .frames = 50});
    f.Add({.seed = 13, .frames = 10});  // 400 ms: too short
    f.Add({.seed = 14, .frames = 60});
    auto source = SourceOf(f);
    const Outcome run = Detect(source.get());
    EXPECT_EQ(Describe(run), "0:0[-1..-1] 50:1[-1..-1] ");
    // Guards the index 60 used next.
    ASSERT_GT(run.rows.size(), 60u);
    EXPECT_EQ(run.rows[60].decision, FrameDecisionTooShort);
    EXPECT_EQ(run.rows[60].transition, TransitionCut);
    ExpectRowsMatchScenes(run);
}

// A cut within the minimum scene length of the range's end starts no scene.
TEST(StructureRun, NoSceneStartsNearTheEnd) {
    Footage f(kWidth, kHeight);
    f.Add({.seed = 15, .frames = 60});
    f.Add({.seed = 16, .frames = 20});  // 800 ms before the end
    auto source = SourceOf(f);
    const Outcome run = Detect(source.get());
    EXPECT_EQ(Describe(run), "0:0[-1..-1] ");
    ASSERT_EQ(run.rows.size(), 80u);
    EXPECT_EQ(run.rows[60].decision, FrameDecisionTooShort);
    // The refused cut does not shorten the scene: it covers all 80 frames, 80 * 40 = 3200 ms.
    EXPECT_EQ(run.records[0].duration, 3200);
}

// A variable rate: the scene starts at its frame's own time, the one the
// source gave when the frame was read, not the index times a rate.
TEST(StructureRun, SceneStartIsTheFramesOwnTime) {
    Footage f(kWidth, kHeight);
    f.Add({.seed = 17, .frames = 70});
    f.Add({.seed = 18, .frames = 60});
    auto source = SourceOf(f);
    // Frames 0 .. 49 at 25 fps, then 12.5: frame n > 49 is at position
    // 50 + 2 (n - 50).
    source->positionOf = [](long n) { return n < 50 ? double(n) : 50.0 + 2.0 * (n - 50); };
    // Replaces the 130 / 25 = 5.2 s set by SourceOf, which would end the range too early: the 80
    // slower frames take two positions each, so the length is (50 + 160) / 25 = 8.4 s.
    source->durationSeconds = (50 + 2 * 80) / 25.0;
    const Outcome run = Detect(source.get());
    ASSERT_EQ(run.details.size(), 2u) << Describe(run);
    EXPECT_EQ(run.details[1].firstFrame, 70);
    // Frame 70 is at position 90, which is 3600 ms. The index times 40 ms would give 2800.
    EXPECT_EQ(run.details[1].start, (50 + 2 * 20) * 40);
    EXPECT_EQ(run.rows[70].timeMs, (50 + 2 * 20) * 40);
}

// ---- Stop and cancel with decisions pending ---------------------------------

Footage ManyCuts() {
    Footage f(kWidth, kHeight);
    // 600 frames, or 24 s, with cuts at 50, 100 and so on up to 550. Each shot lasts 2000 ms, so
    // the minimum scene length drops none of them.
    for (uint32_t s = 0; s < 12; ++s) f.Add({.seed = 30 + s, .frames = 50, .speed = 0});
    return f;
}

// Stopped: what is pending is dropped, so the scenes are the first ones a
// whole run finds, and the frames not yet decided say so.
TEST(StructureRun, StopDropsWhatIsPending) {
    auto source = SourceOf(ManyCuts());
    // The reference run has to come before onRead is set below, or it would block at frame 400
    // with nobody to release it.
    const Outcome whole = Detect(source.get());
    ASSERT_EQ(whole.details.size(), 12u) << Describe(whole);

    ComPtr<ISceneSeqment> scene;
    ASSERT_EQ(CreateRylSceneSeqmentInstance(scene.Put()), S_OK);
    ComPtr<ISceneSeqmentEx> ex = Ex(scene.Get());
    ComPtr<ISceneSeqmentDetection> detection = Detection(scene.Get());
    ASSERT_EQ(detection->SetDetector(DetectorStructure), S_OK);
    ASSERT_EQ(ex->SetPictureMode(PictureModeMemory), S_OK);
    StatsRecorder stats;
    ASSERT_EQ(detection->SetFrameCallback(&StatsRecorder::Thunk, &stats), S_OK);
    ASSERT_EQ(scene->SetMediaSource(source.get()), S_OK);
    std::atomic<bool> hold{true};
    source->onRead = [&](long index) {
        while (index == 400 && hold.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    rt::CallbackRecorder recorder;
    recorder.Attach(scene.Get());
    // The source has already been read by the reference run, so the wait below counts from here.
    const int before = source->Reads();
    ASSERT_EQ(scene->Start(), S_OK);
    while (source->Reads() - before < 399)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Stop() is called while the read of frame 400 is held, so another thread must let it go in
    // case Stop() waits for that read. The 20 ms give Stop() time to register first; released
    // earlier, the run could read on.
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        hold = false;
    });
    EXPECT_EQ(scene->Stop(), S_OK);
    release.join();
    EXPECT_EQ(recorder.Reports().back(), (Report{1, 1}));
    int32_t count = 0;
    ASSERT_EQ(scene->GetSceneCount(&count), S_OK);
    // Frames up to 399 were pushed; every boundary at least 246 frames
    // older was decided: the cuts at 50 and 100 at least.
    ASSERT_GE(count, 3);
    // Frames up to 399 hold the starts of eight shots, at 0, 50 and so on up to 350, so eight
    // scenes is the most there can be.
    ASSERT_LT(count, 9);
    for (int32_t i = 0; i < count; ++i) {
        SceneDetail d{};
        d.size = sizeof d;
        ASSERT_EQ(ex->GetSceneDetail(i, &d), S_OK);
        EXPECT_EQ(d.firstFrame, whole.details[size_t(i)].firstFrame);
        EXPECT_EQ(d.transition, whole.details[size_t(i)].transition);
        ComPtr<IThumbnail> picture;
        // The scenes that were decided keep their pictures after a stop.
        EXPECT_EQ(ex->GetScenePicture(i, picture.Put()), S_OK);
    }
    SceneRecord last;
    ASSERT_EQ(scene->GetSceneInfo(count - 1, &last), S_OK);
    // 600 * 40 = 24000 ms: the last scene decided is stretched to the end of the range, although
    // reading stopped near frame 400.
    EXPECT_EQ(last.start + last.duration, 24000) << "the scenes still tile the range";
    ASSERT_FALSE(stats.rows.empty());
    // With frame numbers rising from 0, this means there are no gaps, so the index 375 used below
    // is also the frame number.
    EXPECT_EQ(stats.rows.back().frame, int64_t(stats.rows.size()) - 1);
    EXPECT_EQ(stats.rows.back().decision, FrameDecisionUndecided);
    // Frame 375 would need frames up to 375 + 246 = 621 before its decision, far beyond those
    // read.
    EXPECT_EQ(stats.rows[375].decision, FrameDecisionUndecided) << "within the delay";
    RunStatus status{};
    status.size = sizeof status;
    ASSERT_EQ(ex->GetRunStatus(&status), S_OK);
    EXPECT_EQ(status.outcome, RunOutcomeStopped);
}

// A host that cancels at a boundary ends the run there, as with the
// histogram detector; the record of that frame says so.
TEST(StructureRun, CancelAtTheSecondCut) {
    auto source = SourceOf(ManyCuts());
    Settings s;
    int cuts = 0;
    // Counts progress reports alone, as the && skips the increment for other kinds. The second one
    // is answered with 0, which cancels; the others get 1.
    s.onReport = [&](const Report& r) { return r.kind == CallbackProgress && ++cuts == 2 ? 0 : 1; };
    const Outcome run = Detect(source.get(), s);
    // 50 of 600 frames is 8.3 percent and 100 of 600 is 16.7, both cut down to whole numbers. {1,
    // 2} is the end report of a cancelled run, against {1, 0} for a finished and {1, 1} for a
    // stopped one.
    EXPECT_EQ(run.reports, (std::vector<Report>{{0, 8}, {0, 16}, {1, 2}}));
    // The scenes at 0 and 50. The boundary at 100, where the host cancelled, starts no third one.
    EXPECT_EQ(run.details.size(), 2u);
    EXPECT_EQ(run.status.reason, RunReasonCancelled);
    ASSERT_GT(run.rows.size(), 100u);
    EXPECT_EQ(run.rows[100].decision, FrameDecisionCancelled);
    // Decisions lag behind reading, so frames after 100 had already been analysed when the cancel
    // came; they keep their records without a decision.
    EXPECT_EQ(run.rows.back().decision, FrameDecisionUndecided);
}

// ---- Determinism -------------------------------------------------------------

uint64_t Digest(const Outcome& run) {
    uint64_t h = 1469598103934665603ull;  // FNV-1a
    auto add = [&h](int64_t v) {
        for (int i = 0; i < 8; ++i) {
            // Takes the bytes from the lowest up by shifting, so the byte order of the machine
            // does not matter. The cast to unsigned makes -1 eight bytes of 255.
            h ^= static_cast<uint8_t>(static_cast<uint64_t>(v) >> (8 * i));
            h *= 1099511628211ull;
        }
    };
    for (const SceneDetail& d : run.details) {
        for (int64_t v :
             {int64_t{d.transition}, d.firstFrame, d.start, d.duration, d.transitionFirstFrame,
              d.transitionLastFrame, d.transitionStartMs, d.transitionEndMs})
            add(v);
    }
    for (const FrameStats& r : run.rows) {
        for (int64_t v : {r.frame, r.timeMs, int64_t{r.structureChange}, int64_t{r.deviation},
                          int64_t{r.mean}, int64_t{r.blendHalfWidth}, int64_t{r.blendResidual},
                          int64_t{r.blendDistinct}, int64_t{r.decision}, int64_t{r.transition},
                          r.transitionFirstFrame, r.transitionLastFrame})
            add(v);
    }
    return h;
}

// Every kind of boundary and distractor at 30000/1001; the same digest on
// every build, and the Windows DLL under Wine.
TEST(StructureRun, GoldenDigest) {
    Footage f(kWidth, kHeight);
    f.AddFlat(4, 16);
    f.AddThroughFlat({.seed = 50, .frames = 70, .speed = 2, .flashAt = 40}, 0, 0, 10, 16);
    f.Add({.seed = 51, .frames = 70, .lightAt = 35});
    f.Add({.seed = 52, .frames = 80, .whipAt = 40, .whipFrames = 5, .whipStep = 20}, 24);
    // The flat level is 235 where the other fades use 16, so this one goes through a bright
    // picture: 12 frames out, 2 flat, 12 in.
    f.AddThroughFlat({.seed = 53, .frames = 60, .speed = 3}, 12, 2, 12, 235);
    f.Add({.seed = 54, .frames = 60});
    auto source = SourceOf(f, 30000.0 / 1001.0);
    const Outcome run = Detect(source.get());
    const uint64_t digest = Digest(run);
    // Two runs are compared before the golden value is, which tells a run that varies from one
    // that is steady but has changed.
    EXPECT_EQ(digest, Digest(Detect(source.get()))) << "a second run decides otherwise";
    // Depends on the synthetic footage and on Digest() as much as on the detector, so a change in
    // any of them can alter it. The message prints the new digest with the scene list, to show
    // whether the boundaries moved or just the measurements.
    EXPECT_EQ(digest, 0x1e072096ba95a3c2ull)
        << std::hex << "digest 0x" << digest << " of " << Describe(run);
}

}  // namespace
