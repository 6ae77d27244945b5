// ISceneSeqment's settings, limits, refusals and binding, through the
// interface as a host uses it.
#include <gtest/gtest.h>

#include <memory>

#include "rylscene/com_ptr.h"
#include "rylscene/rylscene.h"
#include "support/scripted_source.h"

namespace {

// Durations are given in seconds here while the interface works in milliseconds, so 10.0 turns up
// as an end time of 10000. The caller keeps ownership of the source; a scene bound to it only adds
// to its reference count.
std::unique_ptr<rt::ScriptedSource> MakeSource(double seconds, int frames) {
    auto s = std::make_unique<rt::ScriptedSource>();
    s->durationSeconds = seconds;
    s->AddFrames(frames, [](int) { return std::make_shared<rt::OwnedFrame>(64, 48); });
    return s;
}

// The scene object plus the sources it may hold, which outlive it.
struct SceneHandle {
    // Members are destroyed in reverse order of declaration, so the scene goes first and can still
    // release its source. Declaring the vector after the pointer would leave the scene releasing a
    // destroyed source.
    std::vector<std::unique_ptr<rt::ScriptedSource>> sources;
    ryl::ComPtr<ISceneSeqment> p;
    SceneHandle() { EXPECT_EQ(CreateRylSceneSeqmentInstance(p.Put()), S_OK); }
    ISceneSeqment* operator->() { return p.Get(); }
    // The raw pointer stays valid when a later call grows the vector, because only the unique_ptr
    // moves, not the source it owns.
    rt::ScriptedSource* Source(double seconds, int frames = 10) {
        sources.push_back(MakeSource(seconds, frames));
        return sources.back().get();
    }
};

// The four readers start from -99, which no test expects, so a getter that returns S_OK without
// writing its result can't pass for a real 0.
int64_t Start(SceneHandle& s) {
    int64_t v = -99;
    EXPECT_EQ(s->GetStartTime(&v), S_OK);
    return v;
}
int64_t End(SceneHandle& s) {
    int64_t v = -99;
    EXPECT_EQ(s->GetEndTime(&v), S_OK);
    return v;
}
int32_t MinLen(SceneHandle& s) {
    int32_t v = -99;
    EXPECT_EQ(s->GetMinSceneLength(&v), S_OK);
    return v;
}
int32_t Threshold(SceneHandle& s) {
    int32_t v = -99;
    EXPECT_EQ(s->GetThreshold(&v), S_OK);
    return v;
}

TEST(SceneSettings, DefaultsAndUnboundLimits) {
    SceneHandle s;
    EXPECT_EQ(Threshold(s), 50);
    EXPECT_EQ(MinLen(s), 1000);
    EXPECT_EQ(Start(s), 0);
    EXPECT_EQ(End(s), 0);
    // Without a source the duration counts as 0, so a time of 500 is accepted but cut to 0; the
    // setter doesn't report the cut.
    EXPECT_EQ(s->SetStartTime(500), S_OK);
    EXPECT_EQ(s->SetEndTime(500), S_OK);
    EXPECT_EQ(Start(s), 0);
    EXPECT_EQ(End(s), 0);
    // The lower limit of 50 wins over the duration: 5000 is cut to the unbound duration of 0 and
    // then raised to 50. The default of 1000 above stays as it is because no setter has run on it
    // yet.
    EXPECT_EQ(s->SetMinSceneLength(5000), S_OK);
    EXPECT_EQ(MinLen(s), 50);
    int32_t count = -1;
    EXPECT_EQ(s->GetSceneCount(&count), S_OK);
    EXPECT_EQ(count, 0);
}

TEST(SceneSettings, GettersRefuseNullOut) {
    SceneHandle s;
    EXPECT_EQ(s->GetStartTime(nullptr), E_FAIL);
    EXPECT_EQ(s->GetEndTime(nullptr), E_FAIL);
    EXPECT_EQ(s->GetThreshold(nullptr), E_FAIL);
    EXPECT_EQ(s->GetMinSceneLength(nullptr), E_FAIL);
    EXPECT_EQ(s->GetSceneCount(nullptr), E_FAIL);
    // The list is empty here as well, so index 0 is out of range and this call doesn't tell which
    // of the two reasons caused the refusal.
    EXPECT_EQ(s->GetSceneInfo(0, nullptr), E_FAIL);
}

TEST(SceneSettings, BindingRoundsDurationAndResetsRange) {
    SceneHandle s;
    // 12.3456 s is 12345.6 ms; cutting off the fraction would give 12345, so the expected 12346
    // shows rounding to the nearest.
    auto* src = s.Source(12.3456);
    ASSERT_EQ(s->SetMediaSource(src), S_OK);
    EXPECT_EQ(End(s), 12346);
    EXPECT_EQ(Start(s), 0);
    // An unbound source has a count of 1, and binding brings it to 2.
    EXPECT_EQ(src->refs.load(), 2) << "the engine holds its own reference";
    EXPECT_EQ(src->infosAlive.load(), 0) << "MediaInfo released";
}

struct RangeCase {
    int64_t setStart, setEnd;  // applied end first, then start
    int64_t wantStart, wantEnd;
};

class RangeLimits : public ::testing::TestWithParam<RangeCase> {};

// The end is set first because the start is limited by the end in force. For {20000, 8000} the end
// becomes 8000 and the start of 20000 is then cut to 8000. In the other order the start would be
// cut to 10000 and the end raised to meet it.
TEST_P(RangeLimits, KeepZeroStartEndDuration) {
    SceneHandle s;
    auto* src = s.Source(10.0);
    ASSERT_EQ(s->SetMediaSource(src), S_OK);
    const RangeCase& c = GetParam();
    ASSERT_EQ(s->SetEndTime(c.setEnd), S_OK);
    ASSERT_EQ(s->SetStartTime(c.setStart), S_OK);
    EXPECT_EQ(Start(s), c.wantStart);
    EXPECT_EQ(End(s), c.wantEnd);
}

INSTANTIATE_TEST_SUITE_P(Table, RangeLimits,
                         ::testing::Values(RangeCase{-5, 10000, 0, 10000},
                                           RangeCase{20000, 8000, 8000, 8000},
                                           RangeCase{1000, 99999, 1000, 10000},
                                           RangeCase{3000, 2000, 2000, 2000},
                                           RangeCase{INT64_MIN, INT64_MAX, 0, 10000}));

// The reverse order of the table above: once the start is 4000 it is the lower limit for the end,
// so 1000 becomes 4000.
TEST(SceneSettings, EndBelowStartRaisedToStart) {
    SceneHandle s;
    auto* src = s.Source(10.0);
    ASSERT_EQ(s->SetMediaSource(src), S_OK);
    ASSERT_EQ(s->SetStartTime(4000), S_OK);
    ASSERT_EQ(s->SetEndTime(1000), S_OK);
    EXPECT_EQ(End(s), 4000);
}

TEST(SceneSettings, ThresholdRange) {
    SceneHandle s;
    EXPECT_EQ(s->SetThreshold(100), S_OK);
    EXPECT_EQ(Threshold(s), 100);
    // The lowest valid value is set before the bad ones, so the final check shows that a refused
    // call leaves the stored threshold alone. Out-of-range thresholds are refused, whereas times
    // and lengths are adjusted.
    EXPECT_EQ(s->SetThreshold(0), S_OK);
    EXPECT_EQ(s->SetThreshold(101), E_FAIL);
    EXPECT_EQ(s->SetThreshold(-1), E_FAIL);
    EXPECT_EQ(s->SetThreshold(INT32_MIN), E_FAIL);
    EXPECT_EQ(Threshold(s), 0);
}

TEST(SceneSettings, MinSceneLengthLimits) {
    SceneHandle s;
    auto* src = s.Source(10.0);
    ASSERT_EQ(s->SetMediaSource(src), S_OK);
    // With 10000 ms bound, lengths are held between 50 and 10000 and the setter still returns
    // S_OK: 10 becomes 50 and 10001 becomes 10000.
    struct {
        int32_t in, want;
    } table[] = {{10, 50}, {-7, 50}, {50, 50}, {2500, 2500}, {10001, 10000}, {INT32_MAX, 10000}};
    for (auto c : table) {
        ASSERT_EQ(s->SetMinSceneLength(c.in), S_OK);
        EXPECT_EQ(MinLen(s), c.want) << c.in;
    }
    auto* tiny = s.Source(0.030);
    ASSERT_EQ(s->SetMediaSource(tiny), S_OK);
    ASSERT_EQ(s->SetMinSceneLength(40), S_OK);
    EXPECT_EQ(MinLen(s), 50) << "a duration under 50 still gives 50";
}

TEST(SceneBinding, NullSourceKeepsTheBoundOne) {
    SceneHandle s;
    auto* src = s.Source(10.0);
    ASSERT_EQ(s->SetMediaSource(src), S_OK);
    // Null is refused before the current binding is touched, so the count stays 2. A non-null
    // source that fails to bind does cost the old one, as
    // FailedBindingLeavesNoSourceAndKeepsSettings checks.
    EXPECT_EQ(s->SetMediaSource(nullptr), E_FAIL);
    EXPECT_EQ(src->refs.load(), 2);
    EXPECT_EQ(End(s), 10000);
}

TEST(SceneBinding, RebindingMovesTheReference) {
    // Both sources live outside the inner block so that their counts can still be read after the
    // scene is destroyed.
    auto a = MakeSource(10.0, 10);
    auto b = MakeSource(4.0, 10);
    {
        SceneHandle s;
        ASSERT_EQ(s->SetMediaSource(a.get()), S_OK);
        ASSERT_EQ(s->SetMediaSource(b.get()), S_OK);
        EXPECT_EQ(a->refs.load(), 1);
        EXPECT_EQ(b->refs.load(), 2);
        EXPECT_EQ(End(s), 4000);
        // Binding the same source again must drop as many references as it adds; otherwise the
        // count would climb to 3 and the source would never get back to 1.
        ASSERT_EQ(s->SetMediaSource(b.get()), S_OK) << "binding the bound source again";
        EXPECT_EQ(b->refs.load(), 2);
    }
    EXPECT_EQ(b->refs.load(), 1) << "destruction releases the source";
}

TEST(SceneBinding, FailedBindingLeavesNoSourceAndKeepsSettings) {
    struct {
        const char* what;
        bool giveInfo, giveFormat;
    } table[] = {{"no MediaInfo", false, true}, {"no video format", true, false}};
    for (auto c : table) {
        SceneHandle s;
        auto* good = s.Source(10.0);
        ASSERT_EQ(s->SetMediaSource(good), S_OK);
        // 7000 matches neither the old duration of 10000 nor the new one of 3000, so finding it
        // afterwards shows that the failed binding didn't reset the range from either source.
        ASSERT_EQ(s->SetEndTime(7000), S_OK);
        auto* bad = s.Source(3.0);
        bad->giveInfo = c.giveInfo;
        bad->giveVideoFormat = c.giveFormat;
        EXPECT_EQ(s->SetMediaSource(bad), E_FAIL) << c.what;
        EXPECT_EQ(good->refs.load(), 1) << c.what << ": previous source released";
        EXPECT_EQ(bad->refs.load(), 1) << c.what << ": no reference kept";
        EXPECT_EQ(bad->infosAlive.load(), 0) << c.what;
        EXPECT_EQ(End(s), 7000) << c.what << ": range kept";
    }
}

TEST(SceneBinding, MediaInfoResultCodeIsNotWhatDecides) {
    // Only the pointer counts: a failure code with a MediaInfo still binds.
    SceneHandle s;
    auto* src = s.Source(2.0);
    src->infoResult = E_FAIL;
    EXPECT_EQ(s->SetMediaSource(src), S_OK);
    EXPECT_EQ(src->infosAlive.load(), 0);
}

TEST(SceneControl, PauseResumeStopWithoutRunAreHarmless) {
    SceneHandle s;
    EXPECT_EQ(s->Pause(), S_OK);
    EXPECT_EQ(s->Resume(), S_OK);
    EXPECT_EQ(s->Stop(), S_OK);
    EXPECT_EQ(s->SetCallback(nullptr, nullptr), S_OK);
}

TEST(SceneControl, EverySetterRefusedWhileActive) {
    SceneHandle s;
    auto* src = s.Source(10.0, 250);
    ASSERT_EQ(s->SetMediaSource(src), S_OK);
    // A value other than the default 1000, so the check below can tell a kept setting from a reset
    // one.
    ASSERT_EQ(s->SetMinSceneLength(100), S_OK);
    ASSERT_EQ(s->Start(), S_OK);
    // Without the pause the run could finish before the setters are tried, and they would then be
    // accepted.
    ASSERT_EQ(s->Pause(), S_OK);  // holds the run in its loop
    auto* other = s.Source(3.0);
    EXPECT_EQ(s->SetStartTime(100), E_FAIL);
    EXPECT_EQ(s->SetEndTime(100), E_FAIL);
    EXPECT_EQ(s->SetThreshold(10), E_FAIL);
    EXPECT_EQ(s->SetMinSceneLength(500), E_FAIL);
    EXPECT_EQ(s->SetMediaSource(other), E_FAIL);
    EXPECT_EQ(other->refs.load(), 1);
    EXPECT_EQ(s->Start(), S_OK) << "Start while active does nothing";
    EXPECT_EQ(Start(s), 0);
    EXPECT_EQ(End(s), 10000);
    EXPECT_EQ(Threshold(s), 50);
    EXPECT_EQ(MinLen(s), 100);
    // Stop has to end a paused run without a Resume, and the run must be over when it returns,
    // since the very next setter is expected to succeed.
    EXPECT_EQ(s->Stop(), S_OK);
    EXPECT_EQ(s->SetThreshold(10), S_OK) << "settings open again after the run";
}

TEST(SceneControl, ReleaseWhilePausedStopsAndWaits) {
    auto src = MakeSource(10.0, 250);
    {
        SceneHandle s;
        ASSERT_EQ(s->SetMediaSource(src.get()), S_OK);
        ASSERT_EQ(s->Start(), S_OK);
        // Two pauses with no Resume or Stop: leaving the block must still wake the run and end it.
        // The source's count is back at 1 only once the scene has let go of it.
        s->Pause();
        s->Pause();
    }
    EXPECT_EQ(src->refs.load(), 1);
}

}  // namespace
