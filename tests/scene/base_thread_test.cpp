// BaseThread's state machine, driven from the host side while a body polls.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/platform.h"
#include "scene/base_thread.h"

namespace {

using ryl::BaseThread;

// A body that polls like the detection run and can be told to return.
class PollingThread : public BaseThread {
public:
    // Written by the worker and read by the test thread, so the counters and the flag are atomic.
    std::atomic<int> polls{0};
    std::atomic<bool> finishNow{false};
    std::atomic<int> runs{0};
    // Abort runs here and not only in the base: by the time the base destructor runs, the members
    // Run uses are already destroyed.
    ~PollingThread() override { Abort(); }

protected:
    void Run() override {
        ++runs;
        // finishNow is tested before PollStop, so a body started with it set returns without a
        // single poll.
        while (!finishNow.load()) {
            if (PollStop()) return;
            ++polls;
            ryl::platform::SleepMs(1);
        }
    }
};

bool WaitUntil(const std::function<bool()>& condition) {
    // Tries up to 2000 times, 1 ms apart, so a failure takes at least 2 s; the check after the
    // loop covers a change during the last sleep.
    for (int i = 0; i < 2000; ++i) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return condition();
}

TEST(BaseThread, NewObjectIsIdleAndIgnoresControl) {
    PollingThread t;
    EXPECT_EQ(t.GetState(), BaseThread::Idle);
    EXPECT_TRUE(t.IsJoined());
    EXPECT_EQ(t.Pause(), 0);
    EXPECT_EQ(t.Resume(), 0);
    t.Abort();
    t.Wait();
    EXPECT_EQ(t.GetState(), BaseThread::Idle);
    EXPECT_FALSE(t.IsActive());
}

TEST(BaseThread, NestingPauseAndResume) {
    PollingThread t;
    ASSERT_TRUE(t.Start());
    EXPECT_FALSE(t.Start()) << "no second worker while active";
    EXPECT_EQ(t.GetState(), BaseThread::Running);
    EXPECT_FALSE(t.IsJoined());

    // Pause and Resume return the nesting depth after the call: 1, 2, then 1 on the way back, and
    // only depth 0 lets the body run again.
    EXPECT_EQ(t.Pause(), 1);
    EXPECT_EQ(t.Pause(), 2);
    EXPECT_EQ(t.GetState(), BaseThread::Paused);
    EXPECT_EQ(t.Resume(), 1);
    EXPECT_EQ(t.GetState(), BaseThread::Paused);

    // A paused body stops making progress.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    int frozen = t.polls.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    // One extra poll is allowed: the body may have passed PollStop just before the pause and still
    // have its ++polls to do.
    EXPECT_LE(t.polls.load(), frozen + 1);

    EXPECT_EQ(t.Resume(), 0);
    EXPECT_EQ(t.GetState(), BaseThread::Running);
    EXPECT_EQ(t.Resume(), 0) << "one more Resume keeps Running at 0";
    EXPECT_EQ(t.GetState(), BaseThread::Running);
    EXPECT_TRUE(WaitUntil([&] { return t.polls.load() > frozen + 2; }));
    t.Abort();
    EXPECT_EQ(t.GetState(), BaseThread::Finished);
}

TEST(BaseThread, AbortWakesABodyPausedThreeDeep) {
    PollingThread t;
    ASSERT_TRUE(t.Start());
    t.Pause();
    t.Pause();
    t.Pause();
    t.Abort();
    EXPECT_EQ(t.GetPauseCount(), 0);
    EXPECT_EQ(t.GetState(), BaseThread::Finished);
    EXPECT_TRUE(t.IsJoined());
    EXPECT_EQ(t.Pause(), 0) << "finished: Pause changes nothing";
    EXPECT_EQ(t.GetState(), BaseThread::Finished);
}

TEST(BaseThread, BodyThatEndsAtOnceLeavesFinished) {
    PollingThread t;
    t.finishNow = true;
    ASSERT_TRUE(t.Start());
    EXPECT_TRUE(WaitUntil([&] { return t.GetState() == BaseThread::Finished; }));
    EXPECT_FALSE(t.IsActive());
    // Restart after Finished: a new worker with a fresh pause count.
    t.finishNow = false;
    ASSERT_TRUE(t.Start());
    EXPECT_EQ(t.GetState(), BaseThread::Running);
    EXPECT_EQ(t.GetPauseCount(), 0);
    t.Abort();
    EXPECT_EQ(t.runs.load(), 2);
}

TEST(BaseThread, DestructorWaitsForAWorkerNobodyWaitedFor) {
    auto* t = new PollingThread;
    t->finishNow = true;
    ASSERT_TRUE(t->Start());
    EXPECT_TRUE(WaitUntil([&] { return t->GetState() == BaseThread::Finished; }));
    // Finished only means that the body has returned; the thread still has to be joined, which
    // here is left to the destructor.
    EXPECT_FALSE(t->IsJoined());
    delete t;  // must join, not leak or race the exiting thread (TSan/ASan)
}

TEST(BaseThread, FailedThreadCreationLeavesStateAndSignalsEvents) {
    PollingThread t;
    // Arms one failure: the first Start below uses it up and the second gets its worker.
    ryl::platform::Faults().threadStarts = 1;
    EXPECT_FALSE(t.Start());
    EXPECT_EQ(t.GetState(), BaseThread::Idle);
    EXPECT_TRUE(t.IsJoined());
    t.Wait();  // returns at once
    ASSERT_TRUE(t.Start()) << "the next start works";
    t.Abort();
}

TEST(BaseThread, ControlFromHostRacesThePollingBody) {
    // Hammer the host-side transitions while the body polls and finishes on
    // its own; the worker's Finished must never be overwritten.
    for (int round = 0; round < 50; ++round) {
        PollingThread t;
        ASSERT_TRUE(t.Start());
        std::thread stopper([&] {
            // The delay cycles through 0 to 600 microseconds (round 6 gives 600, round 7 gives 0
            // again), so the finish can land at different points of the Pause and Resume loop.
            std::this_thread::sleep_for(std::chrono::microseconds(100 * (round % 7)));
            t.finishNow = true;
        });
        for (int i = 0; i < 20; ++i) {
            t.Pause();
            t.Resume();
        }
        // Joined before t goes out of scope, because the stopper's lambda holds t by reference.
        stopper.join();
        EXPECT_TRUE(WaitUntil([&] { return t.GetState() == BaseThread::Finished; }))
            << "round " << round;
        // Equal in whichever order the two are evaluated, since Pause on a finished thread changes
        // nothing.
        EXPECT_EQ(t.Pause(), t.GetPauseCount());
    }
}

}  // namespace
