// The scene object against misuse, lying sources and hostile file systems,
// through ISceneSeqment and ISceneSeqmentEx: what a run writes, where, and
// what it says when it cannot.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "platform/platform.h"
#include "rylscene/com_ptr.h"
#include "rylscene/rylscene.h"
#include "support/callback_recorder.h"
#include "support/scripted_source.h"
#include "support/test_support.h"

namespace {

using rt::Report;
using ryl::ComPtr;

// Content kind k: luma in the 16 values from 20 + 50k (no bin shared
// between kinds, so every change of kind is a cut).
std::shared_ptr<rt::OwnedFrame> Content(int kind) {
    auto f = std::make_shared<rt::OwnedFrame>(64, 48);
    f->FillY([kind](int x, int row) { return uint8_t(20 + 50 * kind + ((x + row) % 16)); });
    return f;
}

// count frames at fps whose kind changes every `every` frames.
std::unique_ptr<rt::ScriptedSource> Alternating(int count, double fps, int every) {
    auto s = std::make_unique<rt::ScriptedSource>();
    s->frameRate = fps;
    s->durationSeconds = count / fps;
    // The two frame objects are shared by all positions, so even 2500 frames cost the memory of
    // two.
    auto a = Content(0), b = Content(1);
    // With 250 frames at 25 fps and every = 50 the kind changes at 2, 4, 6 and 8 s, which gives
    // five scenes in 10 s.
    s->AddFrames(count, [&](int i) { return (i / every) % 2 ? b : a; });
    return s;
}

ComPtr<ISceneSeqmentEx> Ex(ISceneSeqment* scene) {
    // QueryInterface adds a reference that the returned pointer owns, so a caller must drop it as
    // well as scene before the object can go away.
    ComPtr<ISceneSeqmentEx> ex;
    EXPECT_EQ(scene->QueryInterface(kIID_ISceneSeqmentEx, reinterpret_cast<void**>(ex.Put())),
              S_OK);
    return ex;
}

RunStatus StatusOf(ISceneSeqmentEx* ex) {
    RunStatus status{};
    // The library checks size before it fills the record, so it has to be set ahead of the call.
    status.size = sizeof status;
    EXPECT_EQ(ex->GetRunStatus(&status), S_OK);
    return status;
}

std::string StatusText(ISceneSeqmentEx* ex) {
    BSTR text = nullptr;
    EXPECT_EQ(ex->GetRunStatusText(&text), S_OK);
    // The string belongs to the caller, so it is copied into narrow before it is freed.
    std::string narrow = rt::Narrow(text);
    SysFreeString(text);
    return narrow;
}

struct RunResult {
    std::vector<Report> reports;
    // records and details run in parallel: index i is the same scene in both.
    std::vector<SceneRecord> records;
    std::vector<SceneDetail> details;
    RunStatus status{};
    std::string text;
};

// One run over source in a picture mode, read back whole; the object is
// handed back in keep when the caller wants it (otherwise released).
RunResult Detect(MediaSource* source, int32_t mode = PictureModeFiles, int32_t minLength = 1000,
                 ComPtr<ISceneSeqment>* keep = nullptr) {
    RunResult run;
    ComPtr<ISceneSeqment> scene;
    EXPECT_EQ(CreateRylSceneSeqmentInstance(scene.Put()), S_OK);
    ComPtr<ISceneSeqmentEx> ex = Ex(scene.Get());
    // Set before Start, since the mode is refused while a run is active.
    EXPECT_EQ(ex->SetPictureMode(mode), S_OK);
    if (source) {
        EXPECT_EQ(scene->SetMediaSource(source), S_OK);
    }
    EXPECT_EQ(scene->SetMinSceneLength(minLength), S_OK);
    rt::CallbackRecorder recorder;
    recorder.Attach(scene.Get());
    EXPECT_EQ(scene->Start(), S_OK);
    EXPECT_TRUE(recorder.WaitForEnd());
    // WaitForEnd only says that the last report came; Stop joins the worker, so nothing changes
    // while the results are read.
    EXPECT_EQ(scene->Stop(), S_OK);
    run.reports = recorder.Reports();
    int32_t count = 0;
    EXPECT_EQ(scene->GetSceneCount(&count), S_OK);
    for (int32_t i = 0; i < count; ++i) {
        SceneRecord r;
        EXPECT_EQ(scene->GetSceneInfo(i, &r), S_OK);
        run.records.push_back(r);
        SceneDetail d{};
        d.size = sizeof d;
        EXPECT_EQ(ex->GetSceneDetail(i, &d), S_OK);
        run.details.push_back(d);
    }
    run.status = StatusOf(ex.Get());
    run.text = StatusText(ex.Get());
    // Without keep the last references are dropped on return, the thumbnail files are deleted, and
    // the paths in records name files that no longer exist.
    if (keep) *keep = scene;
    return run;
}

std::vector<int64_t> Starts(const RunResult& run) {
    std::vector<int64_t> starts;
    for (const SceneRecord& r : run.records) starts.push_back(r.start);
    return starts;
}

// The files in the test's temporary folder (the runner gives each test
// executable one of its own).
#ifdef _WIN32
std::vector<std::string> FilesIn(const std::string& folder) {
    std::vector<std::string> names;
    WIN32_FIND_DATAW found;
    // The name is joined on as it stands, so folder must end with a separator; without it the
    // pattern would match names in the parent folder.
    const auto pattern = rt::W(folder + "*");
    HANDLE find = FindFirstFileW(reinterpret_cast<const wchar_t*>(pattern.c_str()), &found);
    if (find == INVALID_HANDLE_VALUE) return names;
    do {
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            names.push_back(rt::Narrow(reinterpret_cast<const WCHAR*>(found.cFileName)));
    } while (FindNextFileW(find, &found));
    FindClose(find);
    return names;
}
#else
std::vector<std::string> FilesIn(const std::string& folder) {
    std::vector<std::string> names;
    DIR* dir = opendir(folder.c_str());
    if (!dir) return names;
    while (dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        struct stat st;
        // lstat looks at the entry itself, so a symbolic link counts as a file here even when it
        // points to a folder. The path is right only if folder ends with its separator.
        if (name != "." && name != ".." && lstat((folder + name).c_str(), &st) == 0 &&
            !S_ISDIR(st.st_mode))
            names.push_back(name);
    }
    closedir(dir);
    return names;
}
#endif

// ---------------------------------------------------------------------------
// The extension interface itself.

TEST(SceneExtension, SharesTheObjectsIdentityAndCount) {
    ComPtr<ISceneSeqment> scene;
    ASSERT_EQ(CreateRylSceneSeqmentInstance(scene.Put()), S_OK);
    ComPtr<ISceneSeqmentEx> ex = Ex(scene.Get());
    ASSERT_TRUE(ex);
    // The two interfaces are different pointers into one object, so only the IUnknown of each can
    // be compared to tell whether they belong together.
    EXPECT_NE(static_cast<void*>(ex.Get()), static_cast<void*>(scene.Get()));
    ComPtr<IUnknown> fromScene, fromEx;
    ASSERT_EQ(scene->QueryInterface(kIID_IUnknown, reinterpret_cast<void**>(fromScene.Put())),
              S_OK);
    ASSERT_EQ(ex->QueryInterface(kIID_IUnknown, reinterpret_cast<void**>(fromEx.Put())), S_OK);
    EXPECT_EQ(fromScene.Get(), fromEx.Get()) << "one IUnknown whichever interface is asked";
    ComPtr<ISceneSeqment> back;
    ASSERT_EQ(ex->QueryInterface(kIID_ISceneSeqment, reinterpret_cast<void**>(back.Put())), S_OK);
    EXPECT_EQ(back.Get(), scene.Get());
    ComPtr<ISceneSeqmentEx> again;
    ASSERT_EQ(ex->QueryInterface(kIID_ISceneSeqmentEx, reinterpret_cast<void**>(again.Put())),
              S_OK);
    EXPECT_EQ(again.Get(), ex.Get());
    // One count for the object: 6 references are held here.
    EXPECT_EQ(ex->AddRef(), 7u);
    EXPECT_EQ(scene->Release(), 6u);
    // A marker value rather than null, so that a call which clears the pointer on refusal would be
    // noticed.
    void* untouched = reinterpret_cast<void*>(0x5A5A);
    EXPECT_EQ(ex->QueryInterface(kIID_IThumbnail, &untouched), E_NOINTERFACE);
    EXPECT_EQ(untouched, reinterpret_cast<void*>(0x5A5A));
    EXPECT_EQ(ex->QueryInterface(kIID_IUnknown, nullptr), E_FAIL);
}

TEST(SceneExtension, ArgumentsAreChecked) {
    ComPtr<ISceneSeqment> scene;
    ASSERT_EQ(CreateRylSceneSeqmentInstance(scene.Put()), S_OK);
    ComPtr<ISceneSeqmentEx> ex = Ex(scene.Get());
    int32_t mode = -1;
    EXPECT_EQ(ex->GetPictureMode(&mode), S_OK);
    EXPECT_EQ(mode, PictureModeFiles) << "files by default";
    for (int32_t bad : {-1, 3, INT32_MIN, INT32_MAX}) {
        EXPECT_EQ(ex->SetPictureMode(bad), E_INVALIDARG) << bad;
    }
    EXPECT_EQ(ex->GetPictureMode(&mode), S_OK);
    EXPECT_EQ(mode, PictureModeFiles);
    EXPECT_EQ(ex->SetPictureMode(PictureModeMemory), S_OK);
    EXPECT_EQ(ex->GetPictureMode(&mode), S_OK);
    EXPECT_EQ(mode, PictureModeMemory);

    EXPECT_EQ(ex->GetPictureMode(nullptr), E_POINTER);
    EXPECT_EQ(ex->GetScenePicture(0, nullptr), E_POINTER);
    EXPECT_EQ(ex->GetSceneDetail(0, nullptr), E_POINTER);
    EXPECT_EQ(ex->GetRunStatus(nullptr), E_POINTER);
    EXPECT_EQ(ex->GetRunStatusText(nullptr), E_POINTER);
    IThumbnail* picture = reinterpret_cast<IThumbnail*>(0x5A5A);
    EXPECT_EQ(ex->GetScenePicture(0, &picture), E_FAIL) << "no scene";
    EXPECT_EQ(picture, reinterpret_cast<IThumbnail*>(0x5A5A));

    // Before any run: no outcome, nothing analysed.
    RunStatus status;
    // Filled with junk so that a field the call leaves alone cannot pass for a correct value.
    std::memset(&status, 0x5A, sizeof status);
    status.size = sizeof status;
    ASSERT_EQ(ex->GetRunStatus(&status), S_OK);
    EXPECT_EQ(status.size, sizeof status);
    EXPECT_EQ(status.outcome, RunOutcomeNone);
    EXPECT_EQ(status.reason, RunReasonNone);
    EXPECT_EQ(status.result, S_OK);
    // -1 and not 0, since 0 is a real time and a real frame.
    EXPECT_EQ(status.analysedUntilMs, -1);
    EXPECT_EQ(status.analysedUntilFrame, -1);
    EXPECT_EQ(StatusText(ex.Get()), "No run has been started.");

    // Size-prefixed records: too small is refused untouched, larger is
    // filled as far as the library knows and says how far.
    status.size = sizeof status - 1;
    // One byte short is enough for a refusal, and size still holds the caller's value.
    EXPECT_EQ(ex->GetRunStatus(&status), E_INVALIDARG);
    EXPECT_EQ(status.size, sizeof status - 1);
    // Stands for a caller built with a longer record. The call lowers size from sizeof bigger to
    // sizeof(RunStatus), and the bytes after that, later, keep their pattern.
    struct Bigger {
        RunStatus status;
        uint32_t later;
    } bigger;
    bigger.status.size = sizeof bigger;
    bigger.later = 0xA5A5A5A5u;
    ASSERT_EQ(ex->GetRunStatus(&bigger.status), S_OK);
    EXPECT_EQ(bigger.status.size, sizeof(RunStatus));
    EXPECT_EQ(bigger.later, 0xA5A5A5A5u);
    SceneDetail detail{};
    detail.size = 8;
    // Size is checked before the index: with no scene at all, 8 bytes give E_INVALIDARG, and only
    // the right size gets as far as E_FAIL.
    EXPECT_EQ(ex->GetSceneDetail(0, &detail), E_INVALIDARG);
    detail.size = sizeof detail;
    EXPECT_EQ(ex->GetSceneDetail(0, &detail), E_FAIL) << "no scene";
}

TEST(SceneExtension, PictureModeIsRefusedWhileARunIsActive) {
    auto source = Alternating(2500, 25, 100);
    ComPtr<ISceneSeqment> scene;
    ASSERT_EQ(CreateRylSceneSeqmentInstance(scene.Put()), S_OK);
    ComPtr<ISceneSeqmentEx> ex = Ex(scene.Get());
    ASSERT_EQ(scene->SetMediaSource(source.get()), S_OK);
    rt::CallbackRecorder recorder;
    recorder.Attach(scene.Get());
    // Pausing with no run is accepted too; the Pause after Start is the one that holds the worker.
    ASSERT_EQ(scene->Pause(), S_OK);
    ASSERT_EQ(scene->Start(), S_OK);
    ASSERT_EQ(scene->Pause(), S_OK);  // holds the run at its first frame
    EXPECT_EQ(ex->SetPictureMode(PictureModeNone), E_FAIL);
    EXPECT_EQ(StatusOf(ex.Get()).outcome, RunOutcomeActive);
    int32_t mode = -1;
    EXPECT_EQ(ex->GetPictureMode(&mode), S_OK);
    EXPECT_EQ(mode, PictureModeFiles);
    // Stop ends a paused run without a Resume, and from then on the mode can be set again.
    ASSERT_EQ(scene->Stop(), S_OK);
    EXPECT_EQ(StatusOf(ex.Get()).outcome, RunOutcomeStopped);
    EXPECT_EQ(ex->SetPictureMode(PictureModeNone), S_OK);
}

// ---------------------------------------------------------------------------
// Picture delivery.

TEST(PictureModes, SameScenesEveryModeFilesOnlyInFileMode) {
    const std::string folder = rt::TempDir();
    std::vector<int64_t> fileStarts;
    std::vector<uint8_t> firstFilePixels;
    // File mode has to come first: it fills fileStarts and firstFilePixels, which the other two
    // modes are compared with.
    for (int32_t mode : {PictureModeFiles, PictureModeNone, PictureModeMemory}) {
        SCOPED_TRACE(mode);
        auto source = Alternating(250, 25, 50);
        ComPtr<ISceneSeqment> scene;
        const RunResult run = Detect(source.get(), mode, 1000, &scene);
        EXPECT_EQ(run.reports.back(), (Report{CallbackDone, DoneFinished}));
        EXPECT_EQ(run.status.outcome, RunOutcomeFinished);
        EXPECT_EQ(run.status.reason, RunReasonNone);
        ASSERT_EQ(run.records.size(), 5u);
        ComPtr<ISceneSeqmentEx> ex = Ex(scene.Get());
        for (size_t i = 0; i < run.records.size(); ++i) {
            const SceneRecord& r = run.records[i];
            // Only memory mode hands out a picture, and only file mode names a file;
            // PictureModeNone gives neither, yet finds the same scenes.
            ComPtr<IThumbnail> picture;
            const HRESULT got = ex->GetScenePicture(int32_t(i), picture.Put());
            if (mode == PictureModeFiles) {
                EXPECT_TRUE(rt::FileExists(rt::Narrow(r.path)));
                EXPECT_EQ(got, E_FAIL);
            } else {
                EXPECT_EQ(r.path[0], 0) << "no file named";
                EXPECT_EQ(got, mode == PictureModeMemory ? S_OK : E_FAIL);
            }
            if (mode == PictureModeMemory && picture) {
                int32_t w = 0, h = 0;
                EXPECT_EQ(picture->GetSize(&w, &h), S_OK);
                EXPECT_EQ(w, 800);
                EXPECT_EQ(h, 600);
                EXPECT_EQ(picture->HasImage(), S_OK);
            }
        }
        if (mode == PictureModeFiles) {
            fileStarts = Starts(run);
            EXPECT_EQ(FilesIn(folder).size(), 5u);
            // The pixels of the first scene's file, for the memory picture.
            const std::string bytes = rt::ReadFile(rt::Narrow(run.records[0].path));
            // A BMP file starts with a 14-byte file header and a 40-byte info header, so the
            // pixels begin at byte 54.
            ASSERT_GT(bytes.size(), 54u);
            firstFilePixels.assign(bytes.begin() + 54, bytes.end());
        } else {
            EXPECT_EQ(Starts(run), fileStarts) << "the same scenes in every mode";
            EXPECT_TRUE(FilesIn(folder).empty()) << "no file written";
        }
        if (mode == PictureModeMemory) {
            // The very picture the file would hold, and it outlives the
            // scene list for whoever holds it.
            ComPtr<IThumbnail> picture;
            ASSERT_EQ(ex->GetScenePicture(0, picture.Put()), S_OK);
            ASSERT_EQ(scene->SetThreshold(60), S_OK);  // clears the list
            int32_t count = -1;
            EXPECT_EQ(scene->GetSceneCount(&count), S_OK);
            EXPECT_EQ(count, 0);
            const BITMAPINFOHEADER* header = nullptr;
            void* bits = nullptr;
            ASSERT_EQ(picture->GetBitmap(&header, &bits), S_OK);
            // 4 bytes a pixel: 800 * 600 * 4 is 1920000 bytes. The memcmp below reads that many
            // from both sides, hence the ASSERT.
            ASSERT_EQ(size_t(header->biWidth) * header->biHeight * 4, firstFilePixels.size());
            EXPECT_EQ(std::memcmp(bits, firstFilePixels.data(), firstFilePixels.size()), 0);
        }
        // ex refers to the same object, so the files stay until both pointers are released.
        ex.Reset();
        scene.Reset();
        EXPECT_TRUE(FilesIn(folder).empty()) << "Release deletes the files";
    }
}

// ---------------------------------------------------------------------------
// Reading the range to its end, and frame indices.

TEST(RangeEnd, DenserThanNominalSourceIsReadToTheEnd) {
    // Claims 25 fps and delivers 50: 500 frames over 10 s, positions in
    // frames of 25 fps (two frames each). Cuts at 2 s, 4.4 s and 8.2 s are
    // frames 100, 220 and 410; a run that read only as many frames as the
    // nominal rate promises (250) would miss the last two and still report
    // success.
    auto source = std::make_unique<rt::ScriptedSource>();
    source->frameRate = 25;
    source->durationSeconds = 10.0;
    auto a = Content(0), b = Content(1), c = Content(2), d = Content(3);
    source->AddFrames(500, [&](int i) { return i < 100 ? a : i < 220 ? b : i < 410 ? c : d; });
    // Each frame moves on by half a position: frame 220 is at position 110, and 110 / 25 is 4.4 s;
    // frame 410 is at 205, which is 8.2 s.
    source->positionOf = [](long i) { return i / 2.0; };
    const RunResult run = Detect(source.get());
    EXPECT_EQ(Starts(run), (std::vector<int64_t>{0, 2000, 4400, 8200}));
    EXPECT_EQ(run.reports.back(), (Report{CallbackDone, DoneFinished}));
    ASSERT_EQ(run.details.size(), 4u);
    // Time x rate would give 0, 50, 110 and 205 here, half of each.
    const int64_t firstFrames[] = {0, 100, 220, 410};
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const SceneDetail& detail = run.details[i];
        EXPECT_EQ(detail.size, sizeof(SceneDetail));
        EXPECT_EQ(detail.firstFrame, firstFrames[i])
            << "the decoded frame's index, not time x rate";
        EXPECT_EQ(detail.start, run.records[i].start);
        EXPECT_EQ(detail.duration, run.records[i].duration);
        // Only the first scene begins because the range does; each later one begins with a cut.
        EXPECT_EQ(detail.transition, i == 0 ? TransitionRangeStart : TransitionCut);
        EXPECT_EQ(detail.transitionFirstFrame, -1);
        EXPECT_EQ(detail.transitionLastFrame, -1);
        EXPECT_EQ(detail.transitionStartMs, -1);
        EXPECT_EQ(detail.transitionEndMs, -1);
    }
    // The last frame it read, the first within the minimum scene length of
    // the end: 9.04 s, frame 452.
    EXPECT_EQ(run.status.analysedUntilMs, 9040);
    // Frame 452 is at position 226, and 226 / 25 is 9.04 s. No scene may start later than 10000 -
    // 1000 = 9000 ms, so reading further could find nothing.
    EXPECT_EQ(run.status.analysedUntilFrame, 452);
}

TEST(RangeEnd, SourceWhoseTimesStopAdvancingFailsInsteadOfHanging) {
    auto source = std::make_unique<rt::ScriptedSource>();
    source->frameRate = 25;
    source->durationSeconds = 100.0;
    auto a = Content(0);
    source->AddFrames(30000, [&](int) { return a; });
    // From frame 50 on the source keeps reporting position 50, that is 2 s of a 100 s range, while
    // it still has thousands of frames to give.
    source->positionOf = [](long i) { return i < 50 ? double(i) : 50.0; };
    const RunResult run = Detect(source.get());
    // One kind of content means no cut, so the failure is the only report.
    EXPECT_EQ(run.reports, (std::vector<Report>{{CallbackDone, DoneFailed}}));
    EXPECT_EQ(run.status.outcome, RunOutcomeFailed);
    EXPECT_EQ(run.status.reason, RunReasonSourceStalled);
    EXPECT_EQ(run.status.analysedUntilMs, 2000);
    EXPECT_LT(source->Reads(), 30000) << "gave up before the source ran out";
    ASSERT_EQ(run.records.size(), 1u);
    // A failed run still closes its open scene at the range end, here at 100000 ms.
    EXPECT_EQ(run.records[0].duration, 100000) << "the scene list still tiles the range";
}

// A source that lies about where its frames are, a different answer each
// time it is asked; at a tiny rate a frame number is 10^9 ms.
TEST(RangeEnd, ProgressOfALyingSourceStaysInRange) {
    auto source = std::make_unique<rt::ScriptedSource>();
    source->frameRate = 1e-6;
    // 9e15 s are 9e18 ms, just under the int64_t limit of about 9.22e18. A percentage worked out
    // as time * 100 in int64_t would overflow.
    source->durationSeconds = 9e15;  // the longest range the library keeps
    auto a = Content(0), b = Content(1);
    source->AddFrames(4, [&](int i) { return i < 2 ? a : b; });
    int asked = 0;
    // asked counts only questions about frame 2, because && stops at the first test. The second
    // answer is 2147483647, the others are 2.
    source->positionOf = [&](long i) { return i == 2 && ++asked == 2 ? 2147483647.0 : double(i); };
    const RunResult run = Detect(source.get());
    // The cut is placed by the wild answer: 2147483647 * 10^9 / (9 * 10^18) is 0.2386, cut down to
    // 23 percent.
    ASSERT_EQ(run.reports.size(), 3u);
    // Frame 2147483647 is at 2147483647 * 10^9 ms of a 9 * 10^18 ms range.
    EXPECT_EQ(run.reports[0], (Report{CallbackProgress, 23}));
    EXPECT_EQ(run.reports.back(), (Report{CallbackDone, DoneFinished}));
}

// ---------------------------------------------------------------------------
// Binding.

// A source that knows when it has been released to nothing, and notices
// being used after that.
class CountedSource : public rt::ScriptedSource {
public:
    // The test keeps the object on its stack, so both flags can be read after the count has
    // reached zero.
    bool gone = false;
    bool usedWhenGone = false;
    RYL_ULONG RYL_STDCALL Release() override {
        const RYL_ULONG left = rt::ScriptedSource::Release();
        if (left == 0) gone = true;
        return left;
    }
    HRESULT RYL_STDCALL GetMediaInfo(MediaInfo** out) override {
        if (gone) usedWhenGone = true;
        return rt::ScriptedSource::GetMediaInfo(out);
    }
};

TEST(Binding, RebindingTheSourceOnlyTheObjectHoldsKeepsIt) {
    CountedSource source;
    source.frameRate = 25;
    source.durationSeconds = 4;
    source.AddFrames(100, [](int) { return Content(0); });
    ComPtr<ISceneSeqment> scene;
    ASSERT_EQ(CreateRylSceneSeqmentInstance(scene.Put()), S_OK);
    ASSERT_EQ(scene->SetMediaSource(&source), S_OK);
    // From here the scene object holds the only reference. Binding the same source again must take
    // the new reference before it drops the old one (1, 2, 1); the other order would pass through
    // 0.
    source.Release();  // the host lets go of its own reference
    ASSERT_EQ(source.refs.load(), 1);
    EXPECT_EQ(scene->SetMediaSource(&source), S_OK);
    EXPECT_FALSE(source.gone) << "released to nothing while being bound again";
    EXPECT_FALSE(source.usedWhenGone);
    EXPECT_EQ(source.refs.load(), 1) << "one reference, the object's";
    scene.Reset();
    EXPECT_TRUE(source.gone);
}

// ---------------------------------------------------------------------------
// The temporary folder.

class TempFolderEnv {
public:
    // Points the system's temporary folder at path for the object made next.
    explicit TempFolderEnv(const std::string& path) {
#ifdef _WIN32
        wchar_t old[32768];
        const DWORD n = GetEnvironmentVariableW(L"TMP", old, 32768);
        if (n > 0 && n < 32768) saved = std::wstring(old, n), had = true;
        // GetTempPathW looks at TMP first, so setting this one variable is enough.
        SetEnvironmentVariableW(L"TMP", reinterpret_cast<const wchar_t*>(rt::W(path).c_str()));
#else
        // Copied before setenv, which may invalidate the pointer getenv returned.
        if (const char* old = std::getenv("TMPDIR")) saved = old, had = true;
        setenv("TMPDIR", path.c_str(), 1);
#endif
    }
    ~TempFolderEnv() {
#ifdef _WIN32
        SetEnvironmentVariableW(L"TMP", had ? saved.c_str() : nullptr);
#else
        if (had)
            setenv("TMPDIR", saved.c_str(), 1);
        else
            unsetenv("TMPDIR");
#endif
    }

private:
#ifdef _WIN32
    std::wstring saved;
#else
    std::string saved;
#endif
    // Whether there was a value to put back; without one the destructor removes the variable.
    bool had = false;
};

void MakeFolder(const std::string& path) {
#ifdef _WIN32
    ASSERT_TRUE(CreateDirectoryW(reinterpret_cast<const wchar_t*>(rt::W(path).c_str()), nullptr));
#else
    // On failure ASSERT leaves only this function; the calling test goes on. One level is made per
    // call, so the parent must exist.
    ASSERT_EQ(mkdir(path.c_str(), 0700), 0) << path;
#endif
}

void RemoveFolder(const std::string& path) {
#ifdef _WIN32
    RemoveDirectoryW(reinterpret_cast<const wchar_t*>(rt::W(path).c_str()));
#else
    // Removes only an empty folder, and says nothing when it cannot; files left behind by a run
    // would keep the folder.
    rmdir(path.c_str());
#endif
}

void WriteFile(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_TRUE(f) << path;
    std::fputs("not a folder", f);
    std::fclose(f);
}

#ifdef _WIN32
constexpr char kSep = '\\';
#else
constexpr char kSep = '/';
#endif

// A folder the run cannot use fails it at the first scene with the reason
// named, and nothing is written anywhere.
TEST(TempFolder, UnusableFolderFailsTheRunWithItsReason) {
    const std::string base = rt::TempDir();
    struct Case {
        const char* name;
        std::function<std::string()> make;  // the folder to point at
        int32_t reason;
    };
    std::vector<Case> cases = {
#ifdef _WIN32
        // 259 units and the separator GetTempPathW adds: one too many.
        {"TooLong", [&] { return base + std::string(259 - base.size(), 'd'); },
         RunReasonTempFolderTooLong},
        // Elsewhere a missing or non-folder $TMPDIR means /tmp.
        {"NotFound", [&] { return base + "missing" + kSep; }, RunReasonTempFolderNotFound},
        {"NotAFolder",
         [&] {
             WriteFile(base + "plain");
             return base + "plain";
         },
         RunReasonTempFolderNotFolder},
#else
        {"TooLong",
         [&] {
             // Adds 61 characters a level and makes each level, since mkdir does not make parents.
             // From a base of 20 characters: 81, 142, 203, 264, which is past 262.
             std::string path = base;
             while (path.size() <= 262) {
                 path += std::string(60, 'd') + kSep;
                 MakeFolder(path);
             }
             return path;
         },
         RunReasonTempFolderTooLong},
        {"WritableByOthersWithoutStickyBit",
         [&] {
             MakeFolder(base + "open");
             // A separate chmod, because the mode given to mkdir is cut down by the umask.
             chmod((base + "open").c_str(), 0777);
             return base + "open";
         },
         RunReasonTempFolderUnsafe},
        {"NameNotUtf8OverlongDotDot",
         [&] {
             MakeFolder(base + "t-\xC0\xAE\xC0\xAE");
             return base + "t-\xC0\xAE\xC0\xAE";
         },
         RunReasonTempFolderBadName},
#endif
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = c.make();
        RunResult run;
        {
            // Detect creates its object inside this scope, so that the object sees this folder;
            // the variable is restored before the checks.
            TempFolderEnv env(folder);
            auto source = Alternating(250, 25, 50);
            run = Detect(source.get());
        }
        EXPECT_EQ(run.reports, (std::vector<Report>{{CallbackDone, DoneFailed}}));
        EXPECT_TRUE(run.records.empty());
        EXPECT_EQ(run.status.outcome, RunOutcomeFailed);
        EXPECT_EQ(run.status.reason, c.reason);
        EXPECT_TRUE(RYL_FAILED(run.status.result));
        // rfind with position 0 can match only at the start, so this is a test for the prefix.
        EXPECT_EQ(run.text.rfind("The run failed: the ", 0), 0u) << run.text;
        // The one file allowed is plain, from the NotAFolder case; folders are not counted by
        // FilesIn.
        EXPECT_TRUE(FilesIn(base).size() <= 1u) << "nothing written but the test's own file";
    }
    // What the cases made, deepest first.
#ifdef _WIN32
    std::remove((base + "plain").c_str());
#else
    RemoveFolder(base + "open");
    RemoveFolder(base + "t-\xC0\xAE\xC0\xAE");
    // Walks the same path again, as in TooLong, to collect each level; a folder can be removed
    // only once those inside it are gone, hence the reverse loop.
    std::string path = base;
    std::vector<std::string> made;
    while (path.size() <= 262) {
        path += std::string(60, 'd') + kSep;
        made.push_back(path);
    }
    for (auto it = made.rbegin(); it != made.rend(); ++it) RemoveFolder(*it);
#endif
}

#ifndef _WIN32
TEST(TempFolder, StickyFolderOthersMayWriteToIsUsed) {
    const std::string folder = rt::TempDir() + "sticky";
    MakeFolder(folder);
    // 01777 is the usual mode of /tmp: everyone may write, but the sticky bit keeps users from
    // renaming or removing each other's files. That is what separates it from the refused 0777.
    chmod(folder.c_str(), 01777);
    RunResult run;
    {
        TempFolderEnv env(folder);
        auto source = Alternating(250, 25, 50);
        run = Detect(source.get());
    }
    EXPECT_EQ(run.reports.back(), (Report{CallbackDone, DoneFinished}));
    EXPECT_EQ(run.records.size(), 5u);
    EXPECT_EQ(rt::Narrow(run.records[0].path).rfind(folder + "/", 0), 0u);
    // Works only because Detect has already released its object and with it deleted the five
    // files.
    RemoveFolder(folder);
}
#endif

// The folder is read once for the object's life; one that went away, or
// became a file, is noticed at the next run.
TEST(TempFolder, FolderThatWentAwayIsNamedAtTheNextRun) {
    const std::string folder = rt::TempDir() + "gone";
    for (bool becomesFile : {false, true}) {
        SCOPED_TRACE(becomesFile);
        MakeFolder(folder);
        auto source = Alternating(250, 25, 50);
        ComPtr<ISceneSeqment> scene;
        {
            // Undone before the second run, which still uses this folder: the object keeps what it
            // read the first time.
            TempFolderEnv env(folder);
            const RunResult first = Detect(source.get(), PictureModeFiles, 1000, &scene);
            EXPECT_EQ(first.status.outcome, RunOutcomeFinished);
        }
        rt::CallbackRecorder recorder;
        // Detect's recorder went out of scope with Detect, so a new one must be attached before
        // the next Start.
        recorder.Attach(scene.Get());
        ASSERT_EQ(scene->SetThreshold(50), S_OK);  // deletes the files
        // Possible only after SetThreshold has deleted the files, as the folder must be empty.
        RemoveFolder(folder);
        if (becomesFile) WriteFile(folder);
        ASSERT_EQ(scene->Start(), S_OK);
        ASSERT_TRUE(recorder.WaitForEnd());
        ASSERT_EQ(scene->Stop(), S_OK);
        EXPECT_EQ(recorder.Reports(), (std::vector<Report>{{CallbackDone, DoneFailed}}));
        ComPtr<ISceneSeqmentEx> ex = Ex(scene.Get());
        const RunStatus status = StatusOf(ex.Get());
        EXPECT_EQ(status.reason,
                  becomesFile ? RunReasonTempFolderNotFolder : RunReasonTempFolderNotFound);
        // Named as the system gives it (on Windows its full path).
        const std::string text = StatusText(ex.Get());
        EXPECT_NE(text.find("gone"), std::string::npos) << text;
        EXPECT_NE(text.find(becomesFile ? "is not a folder" : "does not exist"), std::string::npos)
            << text;
        // Frees the name for the next round's MakeFolder; in the first round there is nothing left
        // to remove and the call just fails.
        std::remove(folder.c_str());
    }
}

// ---------------------------------------------------------------------------
// The thumbnail files themselves.

// Puts something else at each new thumbnail's name as soon as it exists.
struct Swap {
    // Static because the hook is a plain function pointer with no room for an object; so only one
    // Swap can be in use at a time.
    static inline std::function<void(const std::string&)> action;
    static void Hook(const WCHAR* path) { action(rt::Narrow(path)); }
    explicit Swap(std::function<void(const std::string&)> a) {
        action = std::move(a);
        ryl::platform::Faults().afterHeldFileCreated = &Hook;
    }
    ~Swap() {
        // The hook is taken out before action is emptied; the other way round a late call would
        // run an empty std::function, which throws.
        ryl::platform::Faults().afterHeldFileCreated = nullptr;
        action = nullptr;
    }
};

#ifndef _WIN32
TEST(ThumbnailFiles, FileSwappedAfterCreationFailsTheRunAndIsNotWritten) {
    const std::string base = rt::TempDir();
    const std::string victim = base + "victim";
    struct Case {
        const char* name;
        std::function<void(const std::string&)> swap;
    } cases[] = {
        {"LinkToAnotherFile",
         [&](const std::string& path) {
             // The run's own file lives on as moved, and its old name now leads to victim. A run
             // that opened the name again would write into victim.
             ASSERT_EQ(rename(path.c_str(), (base + "moved").c_str()), 0);
             ASSERT_EQ(symlink(victim.c_str(), path.c_str()), 0);
         }},
        {"SecondLinkToOurFile",
         [&](const std::string& path) {
             // The name still leads to the right file, but so does moved, so the picture would be
             // reachable under a second name.
             ASSERT_EQ(link(path.c_str(), (base + "moved").c_str()), 0);
         }},
        {"AnotherFile",
         [&](const std::string& path) {
             // A plain file takes the name; only its identity differs from the one the run
             // created.
             ASSERT_EQ(rename(path.c_str(), (base + "moved").c_str()), 0);
             WriteFile(path);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(victim);
        const std::string before = rt::ReadFile(victim);
        RunResult run;
        {
            Swap swap(c.swap);
            auto source = Alternating(250, 25, 50);
            run = Detect(source.get());
        }
        EXPECT_EQ(run.reports, (std::vector<Report>{{CallbackDone, DoneFailed}}));
        EXPECT_EQ(run.status.reason, RunReasonPictureSwapped);
        EXPECT_TRUE(run.records.empty());
        EXPECT_EQ(rt::ReadFile(victim), before) << "nothing written through the link";
        std::vector<std::string> left = FilesIn(base);
        std::sort(left.begin(), left.end());
        EXPECT_EQ(left, (std::vector<std::string>{"moved", "victim"}))
            << "whatever was at the thumbnail's name is gone";
        // Needed for the next case: link refuses a name that already exists.
        std::remove((base + "moved").c_str());
        std::remove(victim.c_str());
    }
}

// RLIMIT_FSIZE cuts every write short past a size, as a full disk does.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &saved);
        // Going past the limit raises SIGXFSZ, which by default ends the process; ignored, the
        // write fails with an error instead.
        oldHandler = signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved;
        // Only the soft limit is lowered, since a process without privileges cannot raise a
        // lowered hard limit again.
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &saved);
        signal(SIGXFSZ, oldHandler);
    }

private:
    rlimit saved{};
    void (*oldHandler)(int) = nullptr;
};

TEST(ThumbnailFiles, FullDiskFailsTheRunAndLeavesNoCutOffFile) {
    const std::string base = rt::TempDir();
    {
        // At the first scene: nothing recorded.
        FileSizeLimit full(1 << 20);
        // The limit is 1048576 bytes and a whole thumbnail file has 54 + 1920000, so not even the
        // first picture fits.
        auto source = Alternating(250, 25, 50);
        const RunResult run = Detect(source.get());
        EXPECT_EQ(run.reports, (std::vector<Report>{{CallbackDone, DoneFailed}}));
        EXPECT_EQ(run.status.reason, RunReasonPictureSaveFailed);
        EXPECT_TRUE(run.records.empty());
        EXPECT_TRUE(FilesIn(base).empty());
    }
    // At the third scene: the two before it keep their whole files, the run
    // fails instead of finishing with scenes whose files are cut off.
    std::unique_ptr<FileSizeLimit> full;
    int created = 0;
    Swap fillUp([&](const std::string&) {
        // The hook runs once a new file exists but before its pixels are written, so a limit set
        // at the third file cuts off that one and spares the first two.
        if (++created == 3) full = std::make_unique<FileSizeLimit>(1 << 20);
    });
    auto source = Alternating(250, 25, 50);
    ComPtr<ISceneSeqment> scene;
    const RunResult run = Detect(source.get(), PictureModeFiles, 1000, &scene);
    // The limit holds for the whole process, so it is lifted as soon as the run is over.
    full.reset();
    // The third picture belongs to the cut at 4 s of 10 s: 40 percent is reported, then the
    // picture fails. No scene is recorded for it.
    EXPECT_EQ(run.reports,
              (std::vector<Report>{
                  {CallbackProgress, 20}, {CallbackProgress, 40}, {CallbackDone, DoneFailed}}));
    EXPECT_EQ(run.status.outcome, RunOutcomeFailed);
    EXPECT_EQ(run.status.reason, RunReasonPictureSaveFailed);
    EXPECT_EQ(run.status.analysedUntilMs, 4000);
    EXPECT_EQ(run.status.analysedUntilFrame, 100);
    EXPECT_NE(run.text.find("could not be written whole"), std::string::npos) << run.text;
    ASSERT_EQ(run.records.size(), 2u);
    EXPECT_EQ(run.records[1].duration, 8000) << "the last scene is closed at the range end";
    EXPECT_EQ(FilesIn(base).size(), 2u);
    for (const SceneRecord& r : run.records)
        EXPECT_EQ(rt::ReadFile(rt::Narrow(r.path)).size(), 54u + 800 * 600 * 4);
    scene.Reset();
    EXPECT_TRUE(FilesIn(base).empty());
}
#else
TEST(ThumbnailFiles, FileBeingWrittenCannotBeMovedAway) {
    int attempts = 0;
    RunResult run;
    {
        Swap swap([&](const std::string& path) {
            ++attempts;
            const auto from = rt::W(path), to = rt::W(path + ".moved");
            // Windows refuses to move or delete a file while a handle is open that does not share
            // deletion.
            EXPECT_FALSE(MoveFileExW(reinterpret_cast<const wchar_t*>(from.c_str()),
                                     reinterpret_cast<const wchar_t*>(to.c_str()), 0));
            EXPECT_FALSE(DeleteFileW(reinterpret_cast<const wchar_t*>(from.c_str())));
        });
        auto source = Alternating(250, 25, 50);
        run = Detect(source.get());
    }
    // One call for each scene; with 0 the expectations inside the lambda would never have been
    // tested.
    EXPECT_EQ(attempts, 5);
    EXPECT_EQ(run.status.outcome, RunOutcomeFinished);
    EXPECT_EQ(run.records.size(), 5u);
}
#endif

}  // namespace
