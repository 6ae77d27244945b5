// Running out of memory for a new thumbnail: a failure code, null or
// untouched out-pointers, and nothing left behind. The objects are
// allocated with the non-throwing operator new, which this executable
// replaces so that a test can make the next one fail.
#include <gtest/gtest.h>

#include <atomic>
#include <new>

#include "thumbnail_helpers.h"

namespace {
std::atomic<int> failNextNothrowNew{0};
}

void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    int n = failNextNothrowNew.load();
    while (n > 0) {
        if (failNextNothrowNew.compare_exchange_weak(n, n - 1)) return nullptr;
    }
    // The throwing form, so that the default operator delete matches it.
    try {
        return ::operator new(size);
    } catch (...) {
        return nullptr;
    }
}

namespace {

using ryl::ComPtr;
using tt::CountOf;

TEST(AllocationFailure, GetThumbnailAnswersOutOfMemory) {
    for (int mode : {ModeAtTime, ModeAutomatic}) {
        SCOPED_TRACE(mode);
        rt::ScriptedSource source;
        source.frames.push_back(tt::PatternFrame(32, 24));
        source.seekTarget = [](double) -> long { return 0; };
        ComPtr<IRylThumbnailExtractor> extractor;
        ASSERT_EQ(CreateRylThumbExtractorInstance(extractor.Put()), S_OK);
        ASSERT_EQ(extractor->SetMediaSource(&source, mode), S_OK);
        ComPtr<IThumbnail> previous;
        ASSERT_EQ(extractor->GetThumbnail(previous.Put()), S_OK);

        IThumbnail* out = reinterpret_cast<IThumbnail*>(0x5A5A);
        failNextNothrowNew = 1;
        EXPECT_EQ(extractor->GetThumbnail(&out), E_OUTOFMEMORY);
        EXPECT_EQ(failNextNothrowNew.load(), 0);  // the thumbnail's allocation was the one
        failNextNothrowNew = 0;
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(CountOf(previous.Get()), 1u);
        EXPECT_EQ(source.infosAlive.load(), 0);

        // Memory back: extraction works again.
        ComPtr<IThumbnail> again;
        EXPECT_EQ(extractor->GetThumbnail(again.Put()), S_OK);
        EXPECT_TRUE(again);
    }
}

TEST(AllocationFailure, CloneAnswersOutOfMemory) {
    rt::ScriptedSource source;
    source.frames.push_back(tt::PatternFrame(32, 24));
    ComPtr<IRylThumbnailExtractor> extractor;
    ASSERT_EQ(CreateRylThumbExtractorInstance(extractor.Put()), S_OK);
    ASSERT_EQ(extractor->SetMediaSource(&source, ModeAtTime), S_OK);
    ComPtr<IThumbnail> thumb;
    ASSERT_EQ(extractor->GetThumbnail(thumb.Put()), S_OK);

    IThumbnail* copy = reinterpret_cast<IThumbnail*>(0x5A5A);
    failNextNothrowNew = 1;
    EXPECT_EQ(thumb->Clone(&copy), E_OUTOFMEMORY);
    failNextNothrowNew = 0;
    EXPECT_EQ(copy, reinterpret_cast<IThumbnail*>(0x5A5A));
    EXPECT_EQ(thumb->HasImage(), S_OK);
}

}  // namespace
