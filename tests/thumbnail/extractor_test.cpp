// The thumbnail extractor through the exported factory and its interface,
// against a scripted source: the positions it seeks, the references it
// holds and the thumbnails it hands out.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>

#include "thumbnail_helpers.h"

namespace {

using ryl::ComPtr;
using tt::CountOf;
using tt::PixelsOf;

// The caller owns the one reference and must Adopt or Release it. EXPECT is used because gtest's
// ASSERT macros need a function that returns void.
IRylThumbnailExtractor* NewExtractor() {
    IRylThumbnailExtractor* extractor = nullptr;
    EXPECT_EQ(CreateRylThumbExtractorInstance(&extractor), S_OK);
    return extractor;
}

// A non-null marker that must never be dereferenced or released; it shows whether a call wrote to
// its out-pointer.
IThumbnail* const kGarbage = reinterpret_cast<IThumbnail*>(0x5A5A);

// A source whose frame is current only at the listed positions.
struct Scripted {
    rt::ScriptedSource source;
    std::vector<double> framesAt;
    // The lambda keeps `this`, so the object must stay where it was built; the non-copyable source
    // member sees to that.
    explicit Scripted(std::vector<double> positions, double duration = 30.0, int width = 64,
                      int height = 48)
        : framesAt(std::move(positions)) {
        source.frames.push_back(tt::PatternFrame(width, height));
        source.durationSeconds = duration;
        source.seekTarget = [this](double s) -> long {
            // Positions are matched exactly, without tolerance. NaN never equals itself, so a
            // listed NaN needs its own test. The -1 for any other position makes Seek move past
            // the end, where no frame is current.
            for (double p : framesAt)
                if (p == s || (std::isnan(p) && std::isnan(s))) return 0;
            return -1;
        };
    }
};

// Same length and order, each pair within 1e-12; a NaN matches only a NaN. The explicit NaN check
// is needed because a comparison with NaN is false and would let a mismatch through.
bool SameSeconds(const std::vector<double>& a, const std::vector<double>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::isnan(a[i]) != std::isnan(b[i])) return false;
        if (!std::isnan(a[i]) && std::fabs(a[i] - b[i]) > 1e-12) return false;
    }
    return true;
}

// For failure messages only: std::to_string gives six decimals, so two lists that differ by less
// can print alike.
std::string Show(const std::vector<double>& v) {
    std::string s = "{";
    for (double d : v) s += " " + std::to_string(d);
    return s + " }";
}

// --- Factory and object model -----------------------------------------------

TEST(ExtractorFactory, HandsOutOneReference) {
    EXPECT_EQ(CreateRylThumbExtractorInstance(nullptr), E_POINTER);
    IRylThumbnailExtractor* extractor = NewExtractor();
    ASSERT_NE(extractor, nullptr);
    // The count goes from 1 to 2 and back, then to 3 through the two successful queries below, and
    // the three releases at the end take it to 0.
    EXPECT_EQ(extractor->AddRef(), 2u);
    EXPECT_EQ(extractor->Release(), 1u);

    void* unknown = nullptr;
    void* own = nullptr;
    ASSERT_EQ(extractor->QueryInterface(kIID_IUnknown, &unknown), S_OK);
    ASSERT_EQ(extractor->QueryInterface(kIID_IRylThumbnailExtractor, &own), S_OK);
    EXPECT_EQ(unknown, static_cast<void*>(extractor));
    EXPECT_EQ(own, static_cast<void*>(extractor));
    void* untouched = reinterpret_cast<void*>(0x77);
    // A refused query neither writes the out-pointer nor adds a reference; the counts at the end
    // would show a stray one.
    EXPECT_EQ(extractor->QueryInterface(kIID_IThumbnail, &untouched), E_NOINTERFACE);
    EXPECT_EQ(untouched, reinterpret_cast<void*>(0x77));
    EXPECT_EQ(extractor->QueryInterface(kIID_IUnknown, nullptr), E_FAIL);
    EXPECT_EQ(extractor->Release(), 2u);
    EXPECT_EQ(extractor->Release(), 1u);
    EXPECT_EQ(extractor->Release(), 0u);
}

// With no source bound, extraction fails but still nulls a valid out-pointer, and SetTime is
// accepted without making extraction possible.
TEST(Extractor, UnboundGivesNothing) {
    auto extractor = ComPtr<IRylThumbnailExtractor>::Adopt(NewExtractor());
    IThumbnail* out = kGarbage;
    EXPECT_EQ(extractor->GetThumbnail(&out), E_FAIL);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(extractor->GetThumbnail(nullptr), E_FAIL);
    EXPECT_EQ(extractor->SetTime(1000), S_OK);
    out = kGarbage;
    EXPECT_EQ(extractor->GetThumbnail(&out), E_FAIL);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(extractor->SetMediaSource(nullptr, ModeAtTime), E_FAIL);
}

// --- Positions ---------------------------------------------------------------

struct PositionCase {
    const char* name;
    // Only 1 selects the automatic mode; the rows with 2 and -1 show that other values behave as
    // at time.
    int32_t mode;
    // Milliseconds, as below; when empty, SetTime is not called at that point.
    std::optional<int32_t> timeBeforeBind;
    std::optional<int32_t> timeAfterBind;
    double duration;
    std::vector<double> framesAt;
    // The complete list in order, so an extra seek fails the case as surely as a missing one.
    std::vector<double> expectedSeeks;
    HRESULT expected;
    // 0 where the first seek at time finds a frame: the duration is needed only for the fallback.
    // The automatic mode needs it before its first seek, hence 1 in each of its rows.
    int infosExpected;  // MediaInfo objects obtained
};

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// At time, the seek goes to the set time and, if no frame is there, to a third of the duration:
// 2000 ms in 30 s gives 2.0, then 10.0. Automatic seeks 5 s, or a third when the duration is below
// that, then 0 s if no frame is there: 3 s gives 1.0, 12 s gives 5.0. A NaN duration takes the
// branch of the third, so NaN itself is sought first. A zero duration makes the third 0 s, where
// the frame is found at once.
const PositionCase kPositions[] = {
    {"at time, no SetTime: 0 s", 0, {}, {}, 30, {0.0}, {0.0}, S_OK, 0},
    {"at time 500 ms", 0, {}, 500, 30, {0.5}, {0.5}, S_OK, 0},
    {"SetMediaSource resets the time", 0, 500, {}, 30, {0.0, 0.5}, {0.0}, S_OK, 0},
    {"mode 2 is at time", 2, {}, 1500, 30, {1.5}, {1.5}, S_OK, 0},
    {"mode -1 is at time", -1, {}, 250, 30, {0.25}, {0.25}, S_OK, 0},
    {"negative time seeks before the start", 0, {}, -250, 30, {-0.25}, {-0.25}, S_OK, 0},
    {"largest time", 0, {}, INT32_MAX, 30, {2147483.647}, {2147483.647}, S_OK, 0},
    {"at time: no frame, third of 30 s", 0, {}, 2000, 30, {10.0}, {2.0, 10.0}, S_OK, 1},
    {"at time: no frame at either", 0, {}, 2000, 30, {}, {2.0, 10.0}, E_FAIL, 1},
    {"at time: fallback to a third of 4 s", 0, {}, 0, 4, {4.0 / 3.0}, {0.0, 4.0 / 3.0}, S_OK, 1},
    {"automatic, 12 s: 5 s", 1, {}, {}, 12, {5.0}, {5.0}, S_OK, 1},
    {"automatic, exactly 5 s: 5 s", 1, {}, {}, 5, {5.0}, {5.0}, S_OK, 1},
    {"automatic, 3 s: a third", 1, {}, {}, 3, {1.0}, {1.0}, S_OK, 1},
    {"automatic, just under 5 s: a third", 1, {}, {}, 4.999, {4.999 / 3.0}, {4.999 / 3.0}, S_OK, 1},
    {"automatic ignores SetTime", 1, {}, 7000, 12, {5.0, 7.0}, {5.0}, S_OK, 1},
    {"automatic: no frame at 5 s, then 0 s", 1, {}, {}, 12, {0.0}, {5.0, 0.0}, S_OK, 1},
    {"automatic: no frame at either", 1, {}, {}, 12, {}, {5.0, 0.0}, E_FAIL, 1},
    {"automatic: duration not a number", 1, {}, {}, kNaN, {0.0}, {kNaN, 0.0}, S_OK, 1},
    {"automatic: zero duration", 1, {}, {}, 0, {0.0}, {0.0}, S_OK, 1},
};

class ExtractorPositions : public testing::TestWithParam<PositionCase> {};

TEST_P(ExtractorPositions, SeeksTheTableOfPositions) {
    const PositionCase& c = GetParam();
    // Declared outside the block so that its reference count can be read after the extractor is
    // gone.
    Scripted s(c.framesAt, c.duration);
    {
        auto extractor = ComPtr<IRylThumbnailExtractor>::Adopt(NewExtractor());
        // A time set before binding must be forgotten, one set after it must hold, so the order of
        // these three steps is part of the case.
        if (c.timeBeforeBind) {
            ASSERT_EQ(extractor->SetTime(*c.timeBeforeBind), S_OK);
        }
        ASSERT_EQ(extractor->SetMediaSource(&s.source, c.mode), S_OK);
        if (c.timeAfterBind) {
            ASSERT_EQ(extractor->SetTime(*c.timeAfterBind), S_OK);
        }

        IThumbnail* out = kGarbage;
        EXPECT_EQ(extractor->GetThumbnail(&out), c.expected);
        // The thumbnail's reference is taken over here and released at the end of the block. If
        // the call left the marker in place, nothing is adopted, as releasing it would crash the
        // test instead of failing it.
        auto thumb = ComPtr<IThumbnail>::Adopt(out == kGarbage ? nullptr : out);
        EXPECT_TRUE(SameSeconds(s.source.Seeks(), c.expectedSeeks))
            << "seeks " << Show(s.source.Seeks()) << ", expected " << Show(c.expectedSeeks);
        for (int m : s.source.Modes()) EXPECT_EQ(m, 1);
        // Counts infos made, while the next line checks that none is still held, on failure as on
        // success.
        EXPECT_EQ(s.source.infosMade.load(), c.infosExpected);
        EXPECT_EQ(s.source.infosAlive.load(), 0);
        if (c.expected == S_OK) {
            ASSERT_NE(out, nullptr);
            EXPECT_EQ(PixelsOf(out), tt::Converted(s.source.frames[0]->frame));
            // The caller's reference and the extractor's.
            EXPECT_EQ(CountOf(out), 2u);
        } else {
            EXPECT_EQ(out, nullptr);
        }
        // The test's own reference and the extractor's; a failed extraction keeps the source
        // bound.
        EXPECT_EQ(s.source.refs.load(), 2);
    }
    EXPECT_EQ(s.source.refs.load(), 1);
}

INSTANTIATE_TEST_SUITE_P(Table, ExtractorPositions, testing::ValuesIn(kPositions),
                         [](const testing::TestParamInfo<PositionCase>& info) {
                             // gtest accepts only letters, digits and underscores in test names,
                             // so "at time 500 ms" becomes at_time_500_ms. Rows whose names differ
                             // only in punctuation would collide.
                             std::string name;
                             for (const char* p = info.param.name; *p; ++p)
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return name;
                         });

// --- MediaInfo failures --------------------------------------------------------

struct InfoCase {
    const char* name;
    int32_t mode;
    bool giveInfo;
    HRESULT infoResult;
    HRESULT expected;
    // Only the seeks of the failing call, not those of the preparation before it.
    std::vector<double> expectedSeeks;
};

// A failure code other than E_FAIL, so that a code passed on can be told from one replaced.
const HRESULT kAbort = static_cast<HRESULT>(0x80004004);

// The automatic mode asks for the info first, so its failure comes before any seek and its code
// reaches the caller. At time, 0 s is tried first and the info is wanted only for the fallback,
// where any failure ends as E_FAIL.
const InfoCase kInfoCases[] = {
    {"automatic: failure code passed on", 1, false, kAbort, kAbort, {}},
    {"automatic: failure with an info left", 1, true, kAbort, kAbort, {}},
    {"automatic: success without an info", 1, false, S_OK, E_FAIL, {}},
    {"at time: failure code becomes E_FAIL", 0, false, kAbort, E_FAIL, {0.0}},
    {"at time: failure with an info left", 0, true, kAbort, E_FAIL, {0.0}},
    {"at time: success without an info", 0, false, S_OK, E_FAIL, {0.0}},
};

// Each case makes two good thumbnails, one before and one after rebinding, and only then turns the
// info script to failure, so that the release of an earlier thumbnail can be watched both times.
TEST(ExtractorInfo, MediaInfoFailures) {
    for (const InfoCase& c : kInfoCases) {
        SCOPED_TRACE(c.name);
        // Frames everywhere except at 0 s, so the at-time mode needs the info.
        rt::ScriptedSource source;
        source.frames.push_back(tt::PatternFrame(32, 32));
        source.seekTarget = [](double s) -> long { return s == 0.0 ? -1 : 0; };
        auto extractor = ComPtr<IRylThumbnailExtractor>::Adopt(NewExtractor());
        ASSERT_EQ(extractor->SetMediaSource(&source, 0), S_OK);
        IThumbnail* out = nullptr;
        // 100 ms lies off 0 s, so the first seek finds a frame and no info is needed yet.
        ASSERT_EQ(extractor->SetTime(100), S_OK);
        ASSERT_EQ(extractor->GetThumbnail(&out), S_OK);  // a previous thumbnail
        auto previous = ComPtr<IThumbnail>::Adopt(out);
        ASSERT_EQ(CountOf(previous.Get()), 2u);

        ASSERT_EQ(extractor->SetMediaSource(&source, c.mode), S_OK);
        EXPECT_EQ(CountOf(previous.Get()), 1u);  // rebinding let go of it
        out = nullptr;
        // Rebinding put the time back to 0 s, where there is no frame; at time therefore falls
        // back to a third of the default 10 s, and automatic goes to 5 s. Both work while the info
        // script still succeeds.
        ASSERT_EQ(extractor->GetThumbnail(&out), S_OK);
        auto secondThumb = ComPtr<IThumbnail>::Adopt(out);
        source.giveInfo = c.giveInfo;
        source.infoResult = c.infoResult;
        const size_t seeksBefore = source.Seeks().size();

        out = kGarbage;
        EXPECT_EQ(extractor->GetThumbnail(&out), c.expected);
        EXPECT_EQ(out, nullptr);
        std::vector<double> seeks = source.Seeks();
        // Drops the seeks of the two good extractions, leaving those of the failing call.
        seeks.erase(seeks.begin(), seeks.begin() + long(seeksBefore));
        EXPECT_TRUE(SameSeconds(seeks, c.expectedSeeks)) << Show(seeks);
        // Matters most where an info comes with a failure code: it has to be released all the
        // same.
        EXPECT_EQ(source.infosAlive.load(), 0);
        EXPECT_EQ(CountOf(secondThumb.Get()), 1u);  // released by the failed call
        // Released by hand so that the source's count can be checked before the source itself goes
        // away.
        extractor.Reset();
        EXPECT_EQ(source.refs.load(), 1);
    }
}

// --- Thumbnails handed out -------------------------------------------------------

TEST(ExtractorThumbnails, ThumbnailHasTheFramesSize) {
    rt::ScriptedSource source;
    source.frames.push_back(tt::PatternFrame(640, 360));
    auto extractor = ComPtr<IRylThumbnailExtractor>::Adopt(NewExtractor());
    ASSERT_EQ(extractor->SetMediaSource(&source, ModeAtTime), S_OK);
    ComPtr<IThumbnail> thumb;
    ASSERT_EQ(extractor->GetThumbnail(thumb.Put()), S_OK);
    int32_t w = 0, h = 0;
    ASSERT_EQ(thumb->GetSize(&w, &h), S_OK);
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 360);
    EXPECT_EQ(thumb->HasImage(), S_OK);
    EXPECT_EQ(PixelsOf(thumb.Get()), tt::Converted(source.frames[0]->frame));
}

TEST(ExtractorThumbnails, EveryCallHandsOutANewThumbnail) {
    rt::ScriptedSource source;
    // The index goes into the pattern, so that frames 10 and 20 convert to different pixels and a
    // stale thumbnail would be noticed.
    source.AddFrames(50, [](int i) { return tt::PatternFrame(48, 32, i); });
    auto extractor = ComPtr<IRylThumbnailExtractor>::Adopt(NewExtractor());
    ASSERT_EQ(extractor->SetMediaSource(&source, ModeAtTime), S_OK);

    ComPtr<IThumbnail> first, second;
    ASSERT_EQ(extractor->SetTime(400), S_OK);  // frame 10 at 25 fps
    ASSERT_EQ(extractor->GetThumbnail(first.Put()), S_OK);
    ASSERT_EQ(extractor->SetTime(800), S_OK);  // frame 20
    ASSERT_EQ(extractor->GetThumbnail(second.Put()), S_OK);
    ASSERT_NE(first.Get(), second.Get());
    EXPECT_EQ(CountOf(first.Get()), 1u);   // the extractor let go of it
    EXPECT_EQ(CountOf(second.Get()), 2u);  // held by both
    EXPECT_EQ(PixelsOf(first.Get()), tt::Converted(source.frames[10]->frame));
    EXPECT_EQ(PixelsOf(second.Get()), tt::Converted(source.frames[20]->frame));
    EXPECT_NE(PixelsOf(first.Get()), PixelsOf(second.Get()));

    // A call with a null out-pointer runs nothing and keeps the thumbnail.
    const size_t seeks = source.Seeks().size();
    // Unlike a failed extraction, this returns before anything is released or sought, as the
    // unchanged seek count and the two references show.
    EXPECT_EQ(extractor->GetThumbnail(nullptr), E_FAIL);
    EXPECT_EQ(source.Seeks().size(), seeks);
    EXPECT_EQ(CountOf(second.Get()), 2u);

    // A failed extraction releases the previous thumbnail.
    ASSERT_EQ(extractor->SetTime(60000), S_OK);
    // At 25 fps, 60 s asks for frame 1500 and the fallback at 20 s for frame 500, while the last
    // frame is 49; both seeks miss.
    source.durationSeconds = 60;  // a third of it is past the last frame too
    IThumbnail* out = kGarbage;
    EXPECT_EQ(extractor->GetThumbnail(&out), E_FAIL);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(CountOf(second.Get()), 1u);
    EXPECT_EQ(source.infosAlive.load(), 0);
}

// The extractor is destroyed at the end of the inner block, which drops its references to source
// and thumbnail; the caller's thumbnail must still hold its pixels.
TEST(ExtractorThumbnails, ThumbnailOutlivesTheExtractor) {
    rt::ScriptedSource source;
    source.frames.push_back(tt::PatternFrame(40, 30));
    ComPtr<IThumbnail> thumb;
    {
        auto extractor = ComPtr<IRylThumbnailExtractor>::Adopt(NewExtractor());
        ASSERT_EQ(extractor->SetMediaSource(&source, ModeAtTime), S_OK);
        ASSERT_EQ(extractor->GetThumbnail(thumb.Put()), S_OK);
    }
    EXPECT_EQ(source.refs.load(), 1);
    EXPECT_EQ(CountOf(thumb.Get()), 1u);
    EXPECT_EQ(PixelsOf(thumb.Get()), tt::Converted(source.frames[0]->frame));
}

TEST(ExtractorThumbnails, FrameThatCannotBeConvertedFails) {
    struct Case {
        const char* name;
        // A plain function pointer is enough, since the lambdas below capture nothing.
        void (*spoil)(VideoFrame&);
    };
    // Only the frame's description is changed; its planes keep their 32x24 memory. The width of
    // 100000 must therefore be refused before any row of that length is read.
    const Case cases[] = {
        {"no V plane", [](VideoFrame& f) { f.v = nullptr; }},
        {"no Y plane", [](VideoFrame& f) { f.y = nullptr; }},
        {"zero width", [](VideoFrame& f) { f.width = 0; }},
        {"too large", [](VideoFrame& f) { f.width = 100000; }},
    };
    for (int mode : {ModeAtTime, ModeAutomatic}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.name << ", mode " << mode);
            rt::ScriptedSource source;
            source.frames.push_back(tt::PatternFrame(32, 24));
            // Frame 0 stays good for the first extraction and for a wrongly taken fallback; frame
            // 1 is the one spoilt below.
            source.frames.push_back(tt::PatternFrame(32, 24));
            c.spoil(source.frames[1]->frame);
            source.durationSeconds = 12;
            auto extractor = ComPtr<IRylThumbnailExtractor>::Adopt(NewExtractor());
            ASSERT_EQ(extractor->SetMediaSource(&source, mode), S_OK);
            source.seekTarget = [](double) -> long { return 0; };
            ComPtr<IThumbnail> previous;
            ASSERT_EQ(extractor->GetThumbnail(previous.Put()), S_OK);

            // From now on 0 s gives the good frame and any other position
            // the bad one.
            source.seekTarget = [](double s) -> long { return s == 0.0 ? 0 : 1; };
            // Used at time only; the automatic mode goes to 5 s, as the duration is 12 s.
            ASSERT_EQ(extractor->SetTime(1000), S_OK);
            IThumbnail* out = kGarbage;
            EXPECT_EQ(extractor->GetThumbnail(&out), E_FAIL);
            EXPECT_EQ(out, nullptr);
            if (out == kGarbage) out = nullptr;
            EXPECT_EQ(CountOf(previous.Get()), 1u);
            EXPECT_EQ(source.infosAlive.load(), 0);
            // No fallback: a frame was there, it just could not be used.
            EXPECT_EQ(source.Seeks().back(), mode == ModeAutomatic ? 5.0 : 1.0);
        }
    }
}

// --- Binding and references ------------------------------------------------------

TEST(ExtractorBinding, SourceReferences) {
    rt::ScriptedSource a, b;
    a.frames.push_back(tt::PatternFrame(16, 16, 1));
    // Two frames, so that 40 ms, frame 1 at 25 fps, still finds one and needs no fallback.
    b.AddFrames(2, [](int i) { return tt::PatternFrame(16, 16, 2 + i); });
    {
        auto extractor = ComPtr<IRylThumbnailExtractor>::Adopt(NewExtractor());
        ASSERT_EQ(extractor->SetMediaSource(&a, ModeAtTime), S_OK);
        EXPECT_EQ(a.refs.load(), 2);
        ComPtr<IThumbnail> fromA;
        ASSERT_EQ(extractor->GetThumbnail(fromA.Put()), S_OK);

        // Binding another source lets go of both the old source and the thumbnail made from it.
        ASSERT_EQ(extractor->SetMediaSource(&b, ModeAutomatic), S_OK);
        EXPECT_EQ(a.refs.load(), 1);
        EXPECT_EQ(b.refs.load(), 2);
        EXPECT_EQ(CountOf(fromA.Get()), 1u);

        // Binding the bound source again leaves its count where it was.
        ASSERT_EQ(extractor->SetMediaSource(&b, ModeAtTime), S_OK);
        EXPECT_EQ(b.refs.load(), 2);

        // A null source changes nothing: the binding, the time, the thumbnail.
        ASSERT_EQ(extractor->SetTime(0), S_OK);
        ComPtr<IThumbnail> fromB;
        ASSERT_EQ(extractor->GetThumbnail(fromB.Put()), S_OK);
        ASSERT_EQ(extractor->SetTime(40), S_OK);
        // Passes the other mode on purpose: had it been taken over, the next extraction would seek
        // 5 s instead of 0.04 s.
        EXPECT_EQ(extractor->SetMediaSource(nullptr, ModeAutomatic), E_FAIL);
        EXPECT_EQ(b.refs.load(), 2);
        EXPECT_EQ(CountOf(fromB.Get()), 2u);
        ComPtr<IThumbnail> again;
        ASSERT_EQ(extractor->GetThumbnail(again.Put()), S_OK);
        EXPECT_DOUBLE_EQ(b.Seeks().back(), 0.04);  // still at time, at 40 ms
        EXPECT_EQ(a.Seeks().size(), 1u);
        // b was never extracted from in automatic mode, and both seeks at time found a frame, so
        // its duration was never asked for.
        EXPECT_EQ(b.infosMade.load(), 0);
    }
    EXPECT_EQ(a.refs.load(), 1);
    EXPECT_EQ(b.refs.load(), 1);
}

// Destruction releases the thumbnail before the source.
TEST(ExtractorBinding, DestructionReleasesThumbnailAndSource) {
    rt::ScriptedSource source;
    source.frames.push_back(tt::PatternFrame(16, 16));
    // A raw pointer, so that the count returned by the last Release can be checked.
    IRylThumbnailExtractor* extractor = NewExtractor();
    ASSERT_EQ(extractor->SetMediaSource(&source, ModeAutomatic), S_OK);
    ComPtr<IThumbnail> thumb;
    // 5 s is past the only frame, so this thumbnail comes from the fallback at 0 s.
    ASSERT_EQ(extractor->GetThumbnail(thumb.Put()), S_OK);
    EXPECT_EQ(CountOf(thumb.Get()), 2u);
    EXPECT_EQ(source.refs.load(), 2);
    EXPECT_EQ(extractor->Release(), 0u);
    EXPECT_EQ(CountOf(thumb.Get()), 1u);
    EXPECT_EQ(source.refs.load(), 1);
    EXPECT_EQ(source.infosAlive.load(), 0);
}

// Clones of an extracted thumbnail are thumbnails of their own.
TEST(ExtractorThumbnails, CloneOfExtractedThumbnail) {
    rt::ScriptedSource source;
    source.frames.push_back(tt::PatternFrame(64, 36));
    auto extractor = ComPtr<IRylThumbnailExtractor>::Adopt(NewExtractor());
    ASSERT_EQ(extractor->SetMediaSource(&source, ModeAtTime), S_OK);
    ComPtr<IThumbnail> thumb, copy;
    ASSERT_EQ(extractor->GetThumbnail(thumb.Put()), S_OK);
    ASSERT_EQ(thumb->Clone(copy.Put()), S_OK);
    const tt::Pixels expected = tt::Converted(source.frames[0]->frame);
    // Together with the extractor's reference dropped next, this ends the original thumbnail, so
    // the copy can pass only with pixels of its own.
    thumb.Reset();
    extractor.Reset();
    EXPECT_EQ(CountOf(copy.Get()), 1u);
    int32_t w = 0, h = 0;
    ASSERT_EQ(copy->GetSize(&w, &h), S_OK);
    EXPECT_EQ(w, 64);
    EXPECT_EQ(h, 36);
    EXPECT_EQ(PixelsOf(copy.Get()), expected);
}

}  // namespace
