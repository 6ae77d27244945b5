// Running out of memory while a scene object is made: a failure code and an
// untouched out-pointer, or a whole object, never one without its engine.
// While a scene is recorded: false and the list as it was, or the scene
// with its file; never an exception out of the worker's call. This
// executable replaces the global allocation functions so that a test can
// make the n-th allocation from now fail, whichever form of new asks.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "rylscene/com_ptr.h"
#include "rylscene/rylscene.h"
#include "scene/scene_records.h"
#include "scene/scene_thread.h"
#include "support/scripted_source.h"
#include "support/test_support.h"

namespace {

// -1: nothing fails. n >= 0: n more allocations succeed, the next one fails.
std::atomic<long> allowance{-1};

bool FailThisOne() {
    long n = allowance.load();
    while (n >= 0) {
        if (allowance.compare_exchange_weak(n, n - 1)) return n == 0;
    }
    return false;
}

void* Allocate(std::size_t size) {
    if (FailThisOne()) return nullptr;
    return std::malloc(size ? size : 1);
}

}  // namespace

void* operator new(std::size_t size) {
    if (void* p = Allocate(size)) return p;
    throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
// The replacements pair malloc with free, which GCC takes for a mismatch
// inside an operator delete.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
// What a non-throwing new calls when the constructor throws.
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace {

// Fails each allocation the factory makes in turn, until one call needs no
// more than it was allowed.
TEST(SceneAllocationFailure, FactoryHandsOutAWholeObjectOrNothing) {
    int failures = 0;
    for (long n = 0;; ++n) {
        SCOPED_TRACE(n);
        ISceneSeqment* out = reinterpret_cast<ISceneSeqment*>(0x5A5A);
        allowance = n;
        const HRESULT hr = CreateRylSceneSeqmentInstance(&out);
        const bool failedOne = allowance.exchange(-1) < 0;
        if (hr == E_OUTOFMEMORY) {
            EXPECT_TRUE(failedOne);
            EXPECT_EQ(out, reinterpret_cast<ISceneSeqment*>(0x5A5A)) << "nothing handed out";
            ++failures;
            continue;
        }
        ASSERT_EQ(hr, S_OK);
        auto scene = ryl::ComPtr<ISceneSeqment>::Adopt(out);
        int64_t start = -1;
        EXPECT_EQ(scene->GetStartTime(&start), S_OK) << "an object without its engine";
        EXPECT_EQ(start, 0);
        if (!failedOne) break;
    }
    // The object itself and its engine.
    EXPECT_GE(failures, 2);
}

// Fails each allocation of AddScene in turn; the thumbnail files left are
// only those of listed records (the runner checks that the folder is empty
// once ClearScenes has run).
TEST(SceneAllocationFailure, AddSceneFailsWholeOrRecordsTheScene) {
    ryl::CSceneSeqmentThread engine;
    rt::OwnedFrame frame(64, 48);
    int failures = 0;
    for (long n = 0;; ++n) {
        SCOPED_TRACE(n);
        const size_t before = engine.scenes.size();
        bool added = false;
        allowance = n;
        try {
            added = ryl::AddScene(engine, 40 * n, &frame.frame);
        } catch (...) {
            allowance = -1;
            FAIL() << "an exception left AddScene";
        }
        const bool failedOne = allowance.exchange(-1) < 0;
        if (!added) {
            EXPECT_TRUE(failedOne);
            EXPECT_EQ(engine.scenes.size(), before) << "the list as it was";
            ++failures;
            continue;
        }
        ASSERT_EQ(engine.scenes.size(), before + 1);
        EXPECT_TRUE(rt::FileExists(rt::Narrow(engine.scenes.back()->path)));
        if (!failedOne) break;
    }
    EXPECT_GE(failures, 1);
    engine.ClearScenes();
}

}  // namespace
