// The detector on synthetic footage: what each kind of boundary and of
// distractor gives, the contract with the run loop (order, delay, the
// thumbnail pictures, refused input), and a golden digest of everything it
// decides and measures over a long sequence, which every build and target
// (the Windows build under Wine too) must reproduce.
#include "detect/detector.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "synthetic.h"

namespace {

using namespace ryl::detect;
using synthetic::Footage;
using synthetic::Frame;
using synthetic::Shot;

constexpr int32_t kWidth = 640;
constexpr int32_t kHeight = 360;

struct Detected {
    std::vector<Boundary> boundaries;
    std::vector<FrameTrace> trace;
};

// Feeds every frame, checks the contract on each boundary as it comes, and
// returns them all.
Detected Detect(const std::vector<Frame>& frames, DetectorSettings settings = {},
                const DetectKernels* kernels = nullptr) {
    Detected run;
    Detector d;
    EXPECT_TRUE(d.Reset(settings));
    if (kernels) d.UseKernels(*kernels);
    d.EnableTrace(true);
    // Drains the boundaries that are ready. pushed is the number of the newest frame given, so
    // pushed - b.frame is how late the boundary arrives, which MaxDelayFrames must bound.
    auto take = [&](int64_t pushed) {
        Boundary b;
        while (d.NextBoundary(&b)) {
            EXPECT_LE(pushed - b.frame, d.MaxDelayFrames());
            if (!run.boundaries.empty()) {
                EXPECT_GT(b.frame, run.boundaries.back().frame);
            }
            EXPECT_LE(b.first, b.last);
            EXPECT_EQ(b.frame, b.first);
            // The picture is the frame it names, as it was pushed.
            EXPECT_NE(b.picture, nullptr);
            if (b.picture && b.thumbnail >= 0 &&
                b.thumbnail < static_cast<int64_t>(frames.size())) {
                const Frame& f = frames[static_cast<size_t>(b.thumbnail)];
                EXPECT_EQ(b.picture->width, f.width);
                EXPECT_EQ(b.picture->height, f.height);
                // One memcmp per plane works only while picture and frame lay out their rows
                // alike, with the same stride.
                EXPECT_EQ(0, std::memcmp(b.picture->y, f.y.data(), f.y.size()));
                EXPECT_EQ(0, std::memcmp(b.picture->v, f.v.data(), f.v.size()));
            }
            // The detector is local to Detect, so the boundaries returned carry no pointer to a
            // picture.
            b.picture = nullptr;
            run.boundaries.push_back(b);
        }
    };
    for (size_t i = 0; i < frames.size(); ++i) {
        const VideoFrame f = frames[i].View();
        // Frames are numbered by their index, which is what lets b.thumbnail find its source in
        // frames.
        EXPECT_TRUE(d.Push(f, static_cast<int64_t>(i)));
        take(static_cast<int64_t>(i));
    }
    d.Flush();
    take(static_cast<int64_t>(frames.size()) - 1);
    run.trace = d.Trace();
    return run;
}

struct Expect {
    TransitionKind kind;
    int64_t first, last;
};

struct Case {
    const char* name;
    // Only the numerator of the frame rate; the denominator keeps the default of DetectorSettings.
    int32_t rate;
    // A function and not the footage itself, so the pictures are made when the case runs, not when
    // the suite is registered.
    Footage (*make)();
    std::vector<Expect> expect;
};

Footage CutFootage() {
    Footage f(kWidth, kHeight);
    f.Add({.seed = 1, .frames = 40});
    f.Add({.seed = 2, .frames = 40});
    return f;
}

Footage DissolveFootage() {
    Footage f(kWidth, kHeight);
    f.Add({.seed = 3, .frames = 50});
    f.Add({.seed = 4, .frames = 50}, 20);  // frames 30 .. 49 blend
    return f;
}

// The level is a template argument because Case takes a function without parameters. Ten frames
// fade out, three stay flat and ten fade in: the fade begins at 50 - 10 = 40 and is 23 frames
// long, ending at 62.
template <uint8_t Level>
Footage FadeFootage() {
    Footage f(kWidth, kHeight);
    f.Add({.seed = 5, .frames = 50});
    f.AddThroughFlat({.seed = 6, .frames = 50}, 10, 3, 10, Level);  // 40 .. 62
    return f;
}

Footage FadeInFootage() {
    Footage f(kWidth, kHeight);
    f.AddFlat(6, 16);
    f.AddThroughFlat({.seed = 7, .frames = 50}, 0, 0, 12, 16);  // 0 .. 17
    return f;
}

// Flash, light change and whip pan are distractors: each disturbs a single shot from frame 40, and
// no boundary is expected.
Footage FlashFootage() {
    Footage f(kWidth, kHeight);
    f.Add({.seed = 8, .frames = 80, .flashAt = 40});
    return f;
}

Footage LightFootage() {
    Footage f(kWidth, kHeight);
    f.Add({.seed = 9, .frames = 80, .lightAt = 40});
    return f;
}

Footage WhipFootage() {
    Footage f(kWidth, kHeight);
    f.Add({.seed = 10, .frames = 90, .whipAt = 40, .whipFrames = 6, .whipStep = 48});
    return f;
}

// This dissolve has twice the frames of the one at 25 a second but takes about as long: 40 / 60 =
// 0.67 s against 20 / 25 = 0.8 s.
Footage Dissolve60Footage() {
    Footage f(kWidth, kHeight);
    f.Add({.seed = 11, .frames = 100});
    f.Add({.seed = 12, .frames = 100}, 40);  // 60 .. 99
    return f;
}

// Shots of four frames: more cuts wait at once than the detector keeps
// pictures for, so the oldest leave early.
Footage RapidFootage() {
    Footage f(kWidth, kHeight);
    for (uint32_t s = 0; s < 14; ++s) f.Add({.seed = 20 + s, .frames = 4});
    return f;
}

std::vector<Expect> RapidCuts() {
    std::vector<Expect> e;
    // Fourteen shots of four frames are 56 frames with 13 cuts, at 4, 8 and so on to 52; 56 is the
    // end, not a cut.
    for (int64_t c = 4; c < 56; c += 4) e.push_back({TransitionKind::kCut, c, c});
    return e;
}

class DetectorCases : public ::testing::TestWithParam<Case> {};

TEST_P(DetectorCases, FindsWhatTheFootageHolds) {
    const Case& c = GetParam();
    const Footage footage = c.make();
    DetectorSettings s;
    s.rateNumerator = c.rate;
    const Detected run = Detect(footage.Frames(), s);
    std::string found;
    for (const Boundary& b : run.boundaries) {
        found += std::string(TransitionKindName(b.kind)) + " " + std::to_string(b.first) + ".." +
                 std::to_string(b.last) + "; ";
    }
    ASSERT_EQ(run.boundaries.size(), c.expect.size()) << found;
    for (size_t i = 0; i < c.expect.size(); ++i) {
        const Boundary& b = run.boundaries[i];
        const Expect& e = c.expect[i];
        EXPECT_EQ(b.kind, e.kind) << found;
        // Cuts to the frame; the ends of a gradual transition within 3
        // frames and a tenth of its length.
        const int64_t slack = e.kind == TransitionKind::kCut ? 0 : 3 + (e.last - e.first) / 10;
        // With integer division the slack is 3 + 19 / 10 = 4 for the dissolve at 30 to 49, 3 + 22
        // / 10 = 5 for the fades at 40 to 62 and 3 + 39 / 10 = 6 for the dissolve at 60 frames a
        // second.
        EXPECT_NEAR(b.first, e.first, slack) << found;
        EXPECT_NEAR(b.last, e.last, slack) << found;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Footage, DetectorCases,
    ::testing::Values(
        Case{"Cut", 25, CutFootage, {{TransitionKind::kCut, 40, 40}}},
        Case{"Dissolve", 25, DissolveFootage, {{TransitionKind::kDissolve, 30, 49}}},
        Case{
            "FadeThroughBlack", 25, FadeFootage<16>, {{TransitionKind::kFadeThroughBlack, 40, 62}}},
        Case{"FadeThroughWhite",
             25,
             FadeFootage<235>,
             {{TransitionKind::kFadeThroughWhite, 40, 62}}},
        Case{"FadeInAtTheStart", 25, FadeInFootage, {{TransitionKind::kFadeIn, 0, 17}}},
        Case{"Flash", 25, FlashFootage, {}}, Case{"LightSwitch", 25, LightFootage, {}},
        Case{"WhipPan", 25, WhipFootage, {}},
        Case{"DissolveAt60", 60, Dissolve60Footage, {{TransitionKind::kDissolve, 60, 99}}},
        Case{"RapidCuts", 25, RapidFootage, RapidCuts()}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DetectorTest, RefusesBadSettingsAndKeepsTheOldOnes) {
    Detector d;
    DetectorSettings s;
    s.sensitivity = 70;
    ASSERT_TRUE(d.Reset(s));
    // Fields in order are sensitivity, numerator and denominator. Refused are a sensitivity just
    // outside 0 to 100, a numerator of zero or less and a zero denominator.
    for (auto bad :
         {DetectorSettings{-1, 25, 1}, DetectorSettings{101, 25, 1}, DetectorSettings{50, 0, 1},
          DetectorSettings{50, 25, 0}, DetectorSettings{50, -30, 1}}) {
        EXPECT_FALSE(d.Reset(bad));
        EXPECT_EQ(d.Settings().sensitivity, 70);
    }
    EXPECT_TRUE(d.Reset({0, 30000, 1001}));
    EXPECT_TRUE(d.Reset({100, 1, 1}));
}

TEST(DetectorTest, RefusesFramesItCannotRead) {
    Detector d;
    const Frame good = synthetic::Flat(64, 36, 100);
    VideoFrame f = good.View();
    ASSERT_TRUE(d.Push(f, 5));
    EXPECT_FALSE(d.Push(f, 5)) << "frame numbers must increase";
    EXPECT_FALSE(d.Push(f, 4));
    // Each bad copy starts from the good frame and has one defect, under number 6, which would
    // follow 5 correctly, so the defect alone can be the reason for refusal.
    VideoFrame bad = f;
    bad.y = nullptr;
    EXPECT_FALSE(d.Push(bad, 6));
    bad = f;
    bad.width = 0;
    EXPECT_FALSE(d.Push(bad, 6));
    bad = f;
    bad.yStride = f.width - 1;
    EXPECT_FALSE(d.Push(bad, 6));
    EXPECT_TRUE(d.Push(f, 9)) << "gaps in the numbering are allowed";
    // A trace started mid-run holds the frames from then on.
    d.EnableTrace(true);
    for (int64_t n = 10; n < 50; ++n) ASSERT_TRUE(d.Push(f, n));
    d.Flush();
    ASSERT_EQ(d.Trace().size(), 40u);
    EXPECT_EQ(d.Trace().front().frame, 10);
}

// A stream whose picture size changes starts over: the first frame of the
// new size is a cut, whatever it shows.
TEST(DetectorTest, ANewFrameSizeIsACut) {
    const Footage a = CutFootage();
    // The first 30 frames end well before the cut at 40, so the size change is the only boundary.
    std::vector<Frame> frames(a.Frames().begin(), a.Frames().begin() + 30);
    const auto pic = synthetic::MakePicture(1, 320 + 64, 180 + 16);
    for (int32_t t = 0; t < 20; ++t) frames.push_back(synthetic::Window(pic, 320, 180, 8 + t, 8));
    const Detected run = Detect(frames);
    ASSERT_EQ(run.boundaries.size(), 1u);
    EXPECT_EQ(run.boundaries[0].kind, TransitionKind::kCut);
    EXPECT_EQ(run.boundaries[0].frame, 30);
}

// Chains boundaries and trace into one number, so order counts as well as values. Adding, removing
// or reordering a hashed field changes the golden value in the last test.
uint64_t Digest(const Detected& run) {
    uint64_t h = 1469598103934665603ull;  // FNV-1a
    auto add = [&h](int64_t v) {
        // Bytes are taken by shifting, lowest first, so the digest does not depend on the
        // machine's byte order.
        for (int i = 0; i < 8; ++i) {
            h ^= static_cast<uint8_t>(static_cast<uint64_t>(v) >> (8 * i));
            h *= 1099511628211ull;
        }
    };
    for (const Boundary& b : run.boundaries) {
        add(b.frame);
        add(static_cast<int64_t>(b.kind));
        add(b.first);
        add(b.last);
        add(b.thumbnail);
    }
    for (const FrameTrace& t : run.trace) {
        add(t.frame);
        add(t.cutScore);
        add(t.deviation);
        add(t.mean);
        add(t.blendScale);
        add(t.blendResidual);
        add(t.blendDistinct);
    }
    return h;
}

// Everything in one sequence, at 30000/1001, with a change of size to
// 1920x1080 (decimation by 8) at the end.
std::vector<Frame> LongSequence() {
    Footage f(kWidth, kHeight);
    f.Add({.seed = 40, .frames = 60, .speed = 2, .flashAt = 30});
    f.Add({.seed = 41, .frames = 70, .lightAt = 35});
    // Overlaps the last 24 of 130 frames, so the blend covers 106 to 129 and the sequence is then
    // 186 long.
    f.Add({.seed = 42, .frames = 80, .whipAt = 30, .whipFrames = 5, .whipStep = 40}, 24);
    f.AddThroughFlat({.seed = 43, .frames = 60, .speed = 3}, 12, 2, 12, 16);
    f.Add({.seed = 44, .frames = 50});
    std::vector<Frame> frames = f.Frames();
    const auto big = synthetic::MakePicture(45, 1920 + 80, 1080 + 16);
    for (int32_t t = 0; t < 24; ++t)
        frames.push_back(synthetic::Window(big, 1920, 1080, 8 + 2 * t, 8));
    return frames;
}

TEST(DetectorTest, GoldenDigestOnEveryBuildAndKernelSet) {
    const std::vector<Frame> frames = LongSequence();
    const DetectorSettings s{kSensitivityDefault, 30000, 1001};
    const Detected best = Detect(frames, s);
    const Detected plain = Detect(frames, s, DetectKernelsFor(DetectKernelLevel::kC));
    const uint64_t digest = Digest(best);
    EXPECT_EQ(digest, Digest(plain)) << "the C kernels decide otherwise";
    for (DetectKernelLevel level : {DetectKernelLevel::kSse2, DetectKernelLevel::kAvx2}) {
        // A null pointer means there is no such kernel set here, and that level is skipped.
        if (const DetectKernels* k = DetectKernelsFor(level)) {
            EXPECT_EQ(digest, Digest(Detect(frames, s, k)))
                << "kernel set " << static_cast<int>(level) << " decides otherwise";
        }
    }
    EXPECT_EQ(digest, Digest(Detect(frames, s))) << "a second run decides otherwise";
    std::string found;
    for (const Boundary& b : best.boundaries) {
        found += std::string(TransitionKindName(b.kind)) + " " + std::to_string(b.first) + ".." +
                 std::to_string(b.last) + "; ";
    }
    // The digest includes measured scores, so it can change while the boundaries listed in found
    // stay the same. If the comparisons above hold and this one fails, the kernel sets agree with
    // one another and differ from the recorded value together.
    EXPECT_EQ(digest, 0xcbacd1936026c6faull)
        << std::hex << "digest 0x" << digest << " of " << found;
}

}  // namespace
