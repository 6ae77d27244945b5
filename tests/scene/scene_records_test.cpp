// Scene records and thumbnail files: the letterbox geometry on the written
// pixels, the path format, the work frame, the unwinding on failure, and
// which operations delete the files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "host/imaging.h"
#include "platform/platform.h"
#include "rylscene/com_ptr.h"
#include "scene/scene_object.h"
#include "scene/scene_records.h"
#include "scene/scene_thread.h"
#include "support/callback_recorder.h"
#include "support/scripted_source.h"
#include "support/test_support.h"

namespace {

using ryl::AddScene;
using ryl::CSceneSeqmentThread;

// The members follow the byte order of a 32-bit bitmap pixel in memory, which is how At fills
// them.
struct Pixel {
    uint8_t b, g, r, a;
};

// Loads a written thumbnail; pixel (x, y) counted from the top.
struct Thumbnail {
    ImageHandle image = ImgCreate();
    // Check loaded before calling At, which reads the image bits without testing them.
    explicit Thumbnail(const WCHAR* path) { loaded = ImgLoad(image, path) != 0; }
    ~Thumbnail() { ImgDestroy(image); }
    Pixel At(int x, int y) const {
        const uint8_t* bits = static_cast<const uint8_t*>(ImgGetBits(image));
        const int h = ImgGetHeight(image);
        // Rows are stored bottom-up, so the top row is the last in memory: in a 600-line image, y
        // = 0 reads row 599.
        const uint8_t* p = bits + size_t(h - 1 - y) * size_t(ImgGetPitch(image)) + size_t(x) * 4;
        return {p[0], p[1], p[2], p[3]};
    }
    bool loaded = false;
};

// The two limits leave room for rounding in scaling and colour conversion. A pixel blended from
// picture and bar falls between them and fails both tests, so a blurred edge is caught.
bool IsBlack(Pixel p) { return p.r < 4 && p.g < 4 && p.b < 4; }
bool IsBright(Pixel p) { return p.r > 190 && p.g > 190 && p.b > 190; }

// left, top, w and h give the expected picture rectangle inside the 800x600 thumbnail. In rows
// with added false they are never read, because the test returns first.
struct LetterboxCase {
    int width, height;
    bool added;
    int left, top, w, h;
};

class Letterbox : public ::testing::TestWithParam<LetterboxCase> {};

TEST_P(Letterbox, PictureWhereTheGeometryPutsItBarsBlack) {
    const LetterboxCase& c = GetParam();
    CSceneSeqmentThread engine;
    // The third argument is kept positive for the rows whose width is 0 or -640; the width itself
    // reaches AddScene unchanged.
    rt::OwnedFrame frame(c.width, c.height, c.width > 0 ? c.width : 1);
    frame.FillY(220);
    ASSERT_EQ(AddScene(engine, 1234, &frame.frame), c.added);
    ASSERT_EQ(engine.scenes.size(), c.added ? 1u : 0u);
    if (!c.added) return;
    const SceneRecord& record = *engine.scenes[0];
    EXPECT_EQ(record.start, 1234);
    EXPECT_EQ(record.duration, 0);
    Thumbnail t(record.path);
    ASSERT_TRUE(t.loaded);
    ASSERT_EQ(ImgGetWidth(t.image), 800);
    ASSERT_EQ(ImgGetHeight(t.image), 600);
    // Each edge is probed at its middle, with the last picture pixel bright and the next one
    // outside black. For 1920x1080 the picture covers rows 75 to 524, so rows 74 and 525 must be
    // black.
    const int midY = c.top + c.h / 2, midX = c.left + c.w / 2;
    EXPECT_TRUE(IsBright(t.At(c.left, midY)));
    EXPECT_TRUE(IsBright(t.At(c.left + c.w - 1, midY)));
    EXPECT_TRUE(IsBright(t.At(midX, c.top)));
    EXPECT_TRUE(IsBright(t.At(midX, c.top + c.h - 1)));
    // A side without a bar is skipped, since the probe would fall outside the image.
    if (c.left > 0) {
        EXPECT_TRUE(IsBlack(t.At(c.left - 1, midY)));
    }
    if (c.left + c.w < 800) {
        EXPECT_TRUE(IsBlack(t.At(c.left + c.w, midY)));
    }
    if (c.top > 0) {
        EXPECT_TRUE(IsBlack(t.At(midX, c.top - 1)));
    }
    if (c.top + c.h < 600) {
        EXPECT_TRUE(IsBlack(t.At(midX, c.top + c.h)));
    }
    EXPECT_TRUE(IsBlack(t.At(0, 0)) || (c.left == 0 && c.top == 0));
    EXPECT_EQ(t.At(0, 0).a, 255);
    // The path is copied out first because the record belongs to the list that ClearScenes
    // empties.
    const std::string path = rt::Narrow(record.path);
    engine.ClearScenes();
    EXPECT_FALSE(rt::FileExists(path));
}

// The picture is scaled to fit 800x600 with its proportions kept, and fractions are dropped.
// 720x480 gives 800 x 533.3, so height 533 and top (600 - 533) / 2 = 33. 4x1000 gives width 2.4,
// kept as 2; 3x1000 gives 1.8, cut to 1, which is refused. Zero or negative sizes are refused too.
INSTANTIATE_TEST_SUITE_P(Table, Letterbox,
                         ::testing::Values(LetterboxCase{1920, 1080, true, 0, 75, 800, 450},
                                           LetterboxCase{720, 576, true, 25, 0, 750, 600},
                                           LetterboxCase{720, 480, true, 0, 33, 800, 533},
                                           LetterboxCase{1080, 1920, true, 231, 0, 337, 600},
                                           LetterboxCase{320, 240, true, 0, 0, 800, 600},
                                           LetterboxCase{799, 600, true, 0, 0, 799, 600},
                                           LetterboxCase{4, 1000, true, 399, 0, 2, 600},
                                           LetterboxCase{3, 1000, false, 0, 0, 0, 0},
                                           LetterboxCase{0, 480, false, 0, 0, 0, 0},
                                           LetterboxCase{640, 0, false, 0, 0, 0, 0},
                                           LetterboxCase{-640, 480, false, 0, 0, 0, 0}));

TEST(SceneRecords, FailuresLeaveTheListAsItWas) {
    CSceneSeqmentThread engine;
    rt::OwnedFrame good(64, 48);
    // One scene is added first, so the checks at the end show that failures neither add a record
    // nor remove an existing one.
    ASSERT_TRUE(AddScene(engine, 0, &good.frame));
    rt::OwnedFrame noLuma(64, 48);
    noLuma.frame.y = nullptr;
    EXPECT_FALSE(AddScene(engine, 10, &noLuma.frame));
    rt::OwnedFrame tooThin(3, 1000);
    EXPECT_FALSE(AddScene(engine, 20, &tooThin.frame));
    // The frame is the one accepted above, so this refusal can only come from the injected fault.
    ryl::platform::Faults().guids = 1;
    EXPECT_FALSE(AddScene(engine, 30, &good.frame));
    ASSERT_EQ(engine.scenes.size(), 1u);
    EXPECT_EQ(engine.scenes[0]->start, 0);
    engine.ClearScenes();
}

TEST(SceneRecords, PathIsTempFolderPlusBracedUpperCaseGuid) {
    CSceneSeqmentThread engine;
    rt::OwnedFrame frame(64, 48);
    ASSERT_TRUE(AddScene(engine, 0, &frame.frame));
    // The same frame is added twice so that the paths differ by their GUID alone.
    ASSERT_TRUE(AddScene(engine, 40, &frame.frame));
    const std::string a = rt::Narrow(engine.scenes[0]->path);
    const std::string b = rt::Narrow(engine.scenes[1]->path);
    const std::string dir = rt::TempDir();
    // "{8-4-4-4-12}.bmp" in upper-case hexadecimal.
    auto isGuidName = [](const std::string& n) {
        // 42 characters are two braces, 36 for the GUID and 4 for ".bmp". With the opening brace
        // at index 0, the first eight digits take 1 to 8 and the dashes land on 9, 14, 19 and 24.
        if (n.size() != 42 || n[0] != '{' || n[37] != '}' || n.substr(38) != ".bmp") return false;
        for (size_t i = 1; i < 37; ++i) {
            const bool dash = i == 9 || i == 14 || i == 19 || i == 24;
            const char c = n[i];
            if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
        }
        return true;
    };
    for (const std::string& p : {a, b}) {
        // The folder string must already end in its separator, because what follows it is checked
        // as a bare file name starting with a brace.
        ASSERT_EQ(p.compare(0, dir.size(), dir), 0) << p;
        EXPECT_TRUE(isGuidName(p.substr(dir.size()))) << p;
        struct stat st;
        ASSERT_EQ(stat(p.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u) << "thumbnails are the owner's alone";
    }
    EXPECT_NE(a, b);
    engine.ClearScenes();
}

TEST(SceneRecords, FormatGuidFieldOrder) {
    // The first three fields print as numbers with leading zeros kept, and the last eight bytes
    // print in array order with a dash after the second. Distinct digits make any swapped byte
    // visible.
    GUID g = {0x0123ABCD, 0x4567, 0x89EF, {0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10}};
    EXPECT_EQ(rt::Narrow(ryl::FormatGuid(g).c_str()), "{0123ABCD-4567-89EF-FEDC-BA9876543210}");
}

TEST(WorkFrame, BlockLayoutAndFills) {
    VideoFrame* f = ryl::CreateWorkFrame();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->tag0, 2);
    EXPECT_EQ(f->tag1, 1);
    EXPECT_EQ(f->tag2, 2);
    EXPECT_EQ(f->timestamp, -1);
    EXPECT_EQ(f->timestampEnd, -1);
    EXPECT_EQ(f->flags, 0);
    EXPECT_EQ(f->width, 800);
    EXPECT_EQ(f->height, 600);
    EXPECT_EQ(f->yStride, 800);
    EXPECT_EQ(f->uStride, 400);
    EXPECT_EQ(f->vStride, 400);
    EXPECT_EQ(f->alphaStride, 800);
    // The planes lie in one block in the order Y, V, U, alpha. Y takes 800 x 600 = 480000 bytes
    // and each chroma plane 400 x 300 = 120000, so U starts at 600000 and alpha at 720000.
    // Swapping U and V would swap the colours.
    EXPECT_EQ(f->v - f->y, 480000);
    EXPECT_EQ(f->u - f->y, 600000);
    EXPECT_EQ(f->alpha - f->y, 720000);
    // The first and last byte of each plane are probed, so a fill that stops short shows up. Luma
    // 16 with chroma 128 is video black, and alpha 255 is opaque.
    for (int i : {0, 479999}) EXPECT_EQ(f->y[i], 16);
    for (int i : {0, 119999}) {
        EXPECT_EQ(f->u[i], 128);
        EXPECT_EQ(f->v[i], 128);
    }
    for (int i : {0, 479999}) EXPECT_EQ(f->alpha[i], 255);
    ryl::FreeWorkFrame(f);
    // Null must be accepted, so a caller can free without checking whether a frame was created.
    ryl::FreeWorkFrame(nullptr);
}

// Which operations delete the thumbnail files of a finished run.
struct LifetimeCase {
    // The name is also the suffix of the generated test name, so it must be unique and hold only
    // letters, digits or underscores. The test body compares it with "Start" as well.
    const char* name;
    // The second argument is a spare source, used only by the two rebinding rows.
    std::function<void(ISceneSeqment*, rt::ScriptedSource*)> act;
    bool deletes;
};

class FileLifetime : public ::testing::TestWithParam<LifetimeCase> {};

TEST_P(FileLifetime, DeletedOnlyWhenTheListIsCleared) {
    rt::ScriptedSource source;
    source.durationSeconds = 4.0;
    source.AddFrames(100, [](int i) {
        auto f = std::make_shared<rt::OwnedFrame>(64, 48);
        // The first 50 frames have luma 30 to 37 and the rest 200 to 207. That single jump is the
        // one cut, which gives the two scenes expected below; the small pattern keeps the frames
        // from being flat.
        f->FillY([i](int x, int row) { return uint8_t((i < 50 ? 30 : 200) + (x + row) % 8); });
        return f;
    });
    rt::ScriptedSource other;
    other.durationSeconds = 2.0;
    ryl::ComPtr<ISceneSeqment> scene;
    ASSERT_EQ(CreateRylSceneSeqmentInstance(scene.Put()), S_OK);
    ASSERT_EQ(scene->SetMediaSource(&source), S_OK);
    rt::CallbackRecorder recorder;
    recorder.Attach(scene.Get());
    ASSERT_EQ(scene->Start(), S_OK);
    ASSERT_TRUE(recorder.WaitForEnd());
    // Setters are refused while a run is active, so the run must be over before the case's
    // operation is tried; otherwise a row could fail for the wrong reason.
    scene->Stop();
    int32_t count = 0;
    scene->GetSceneCount(&count);
    ASSERT_EQ(count, 2);
    std::vector<std::string> files;
    for (int32_t i = 0; i < count; ++i) {
        SceneRecord r;
        scene->GetSceneInfo(i, &r);
        files.push_back(rt::Narrow(r.path));
        // Each file is seen to exist before the operation, so a missing file afterwards is the
        // operation's doing.
        ASSERT_TRUE(rt::FileExists(files.back()));
    }
    const LifetimeCase& c = GetParam();
    c.act(scene.Get(), &other);
    for (const std::string& f : files) EXPECT_EQ(rt::FileExists(f), !c.deletes) << c.name;
    scene->GetSceneCount(&count);
    // The Start row begins a new run and stops it at once, so its scene count depends on how far
    // that run got. Only the old files are checked for it.
    if (std::string(c.name) != "Start") {
        EXPECT_EQ(count, c.deletes ? 0 : 2) << c.name;
    }
    // For the rows that keep their files, this last release is what must delete them; in the
    // others they are already gone.
    scene.Reset();
    for (const std::string& f : files) EXPECT_FALSE(rt::FileExists(f)) << "final Release";
}

// A new start time keeps the list, while a new end time, threshold or minimum length clears it,
// and a refused threshold clears nothing. A failed rebind clears it all the same, as the old
// source has been given up by then.
INSTANTIATE_TEST_SUITE_P(
    Triggers, FileLifetime,
    ::testing::Values(
        LifetimeCase{"SetStartTime", [](ISceneSeqment* s, auto*) { s->SetStartTime(100); }, false},
        LifetimeCase{"Stop", [](ISceneSeqment* s, auto*) { s->Stop(); }, false},
        LifetimeCase{"SetCallback",
                     [](ISceneSeqment* s, auto*) { s->SetCallback(nullptr, nullptr); }, false},
        LifetimeCase{"RefusedThreshold", [](ISceneSeqment* s, auto*) { s->SetThreshold(101); },
                     false},
        LifetimeCase{"SetEndTime", [](ISceneSeqment* s, auto*) { s->SetEndTime(3000); }, true},
        LifetimeCase{"SetThreshold", [](ISceneSeqment* s, auto*) { s->SetThreshold(40); }, true},
        LifetimeCase{"SetMinSceneLength",
                     [](ISceneSeqment* s, auto*) { s->SetMinSceneLength(500); }, true},
        LifetimeCase{"Rebind",
                     [](ISceneSeqment* s, rt::ScriptedSource* o) { s->SetMediaSource(o); }, true},
        LifetimeCase{"FailedRebind",
                     [](ISceneSeqment* s, rt::ScriptedSource* o) {
                         o->giveInfo = false;
                         s->SetMediaSource(o);
                     },
                     true},
        LifetimeCase{"Start",
                     [](ISceneSeqment* s, auto*) {
                         // The recorder is detached first so that the second run reports nothing
                         // to it.
                         s->SetCallback(nullptr, nullptr);
                         s->Start();
                         // Stop ends the new run before the files are checked. It deletes nothing
                         // itself, as the Stop row shows, so the deletion here comes from Start.
                         s->Stop();
                     },
                     true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
