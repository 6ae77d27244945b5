// A host that gives the scene object its last reference from inside the
// callback, as the host guide allows, and unloads the library right after
// the run's last report: the library must keep itself loaded until its
// worker thread has left its code, and must go once it has.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include "rylscene/rylscene.h"
#include "support/scripted_source.h"

namespace {

using Factory = HRESULT (*)(ISceneSeqment**);

#ifdef _WIN32
constexpr wchar_t kLibrary[] = L"RylSceneSeqment.dll";
void* Load() { return LoadLibraryW(kLibrary); }
Factory FactoryOf(void* library) {
    return reinterpret_cast<Factory>(reinterpret_cast<void*>(
        GetProcAddress(static_cast<HMODULE>(library), "CreateRylSceneSeqmentInstance")));
}
void Unload(void* library) { FreeLibrary(static_cast<HMODULE>(library)); }
bool IsLoaded() { return GetModuleHandleW(kLibrary) != nullptr; }
#else
void* Load() { return dlopen(RYL_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL); }
Factory FactoryOf(void* library) {
    return reinterpret_cast<Factory>(dlsym(library, "CreateRylSceneSeqmentInstance"));
}
void Unload(void* library) { dlclose(library); }
bool IsLoaded() {
    void* again = dlopen(RYL_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
    if (again) dlclose(again);
    return again != nullptr;
}
#endif

// Shared with the worker, which may still be leaving the callback when the
// test goes on: it lives as long as the program.
struct Host {
    std::mutex mutex;
    std::condition_variable changed;
    ISceneSeqment* scene = nullptr;
    bool releaseAtFirstCut = false;
    bool done = false;
    int64_t doneCode = -1;
} host;

int32_t OnReport(void*, int32_t kind, int64_t value, void*) {
    std::lock_guard<std::mutex> lock(host.mutex);
    if (host.scene && (kind == CallbackDone || host.releaseAtFirstCut)) {
        // The final Release, on the worker thread, inside the callback.
        host.scene->Release();
        host.scene = nullptr;
    }
    if (kind == CallbackDone) {
        host.done = true;
        host.doneCode = value;
        host.changed.notify_all();
    }
    return 1;
}

bool WaitUntilUnloaded() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (IsLoaded()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

void RunAndUnload(bool releaseAtFirstCut) {
    ASSERT_FALSE(IsLoaded());
    void* library = Load();
    ASSERT_TRUE(library);
    const Factory create = FactoryOf(library);
    ASSERT_TRUE(create);
    // Cuts every 10 frames, so that a release at the first cut comes with
    // most of the run still to go.
    rt::ScriptedSource source;
    source.frameRate = 25;
    source.durationSeconds = 20;
    auto a = std::make_shared<rt::OwnedFrame>(64, 48), b = std::make_shared<rt::OwnedFrame>(64, 48);
    a->FillY(40);
    b->FillY(200);
    source.AddFrames(500, [&](int i) { return (i / 10) % 2 ? b : a; });

    ISceneSeqment* scene = nullptr;
    ASSERT_EQ(create(&scene), S_OK);
    ASSERT_EQ(scene->SetMediaSource(&source), S_OK);
    ASSERT_EQ(scene->SetMinSceneLength(100), S_OK);
    ASSERT_EQ(scene->SetCallback(&OnReport, nullptr), S_OK);
    {
        std::lock_guard<std::mutex> lock(host.mutex);
        host.scene = scene;
        host.releaseAtFirstCut = releaseAtFirstCut;
        host.done = false;
        host.doneCode = -1;
    }
    ASSERT_EQ(scene->Start(), S_OK);
    {
        std::unique_lock<std::mutex> lock(host.mutex);
        ASSERT_TRUE(
            host.changed.wait_for(lock, std::chrono::seconds(20), [] { return host.done; }));
        EXPECT_EQ(host.doneCode, releaseAtFirstCut ? DoneStopped : DoneFinished);
    }
    // Right after the last report, with the worker still on its way out.
    Unload(library);
    EXPECT_TRUE(WaitUntilUnloaded()) << "the library let go of itself";
    // Once the library is gone its worker is done: it has released the
    // source. A worker still under way (deleting thumbnail files, say) is
    // given the time to run into the unmapped library, as it would.
    if (source.refs.load() != 1) {
        ADD_FAILURE() << "the library was unloaded before its worker was done";
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
}

// Repeated, since an unpinned worker is caught only when the unload wins
// the race with its last instructions (it did, nearly every time).
TEST(Unload, RightAfterTheFinalReleaseInTheDoneCallback) {
    for (int i = 0; i < 25 && !HasFatalFailure(); ++i) {
        SCOPED_TRACE(i);
        RunAndUnload(false);
    }
}

TEST(Unload, RightAfterTheEndOfARunReleasedAtItsFirstCut) {
    for (int i = 0; i < 25 && !HasFatalFailure(); ++i) {
        SCOPED_TRACE(i);
        RunAndUnload(true);
    }
}

}  // namespace
