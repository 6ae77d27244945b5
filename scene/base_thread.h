// One cooperative worker thread: start, nesting pause, stop and wait.
#ifndef RYLSCENE_SCENE_BASE_THREAD_H
#define RYLSCENE_SCENE_BASE_THREAD_H

#include <atomic>
#include <cstdint>

#include "platform/platform.h"

namespace ryl {

class BaseThread {
public:
    enum State : int32_t { Idle = 0, Running = 1, Paused = 2, Finished = 3 };

    BaseThread();
    BaseThread(const BaseThread&) = delete;
    BaseThread& operator=(const BaseThread&) = delete;
    virtual ~BaseThread();

    [[nodiscard]] bool Start();
    int32_t Pause();
    int32_t Resume();
    [[nodiscard]] bool IsActive() const;
    void Abort();
    void Wait();

    // True on the worker thread while its body runs, i.e. inside a callback
    // the body makes; waiting for the worker there would never end.
    [[nodiscard]] bool IsWorkerThread() const;
    // Asks the body to end and cancels every pause, without waiting.
    void RequestStop();
    // Hands the object to its own worker: once the body has returned, the
    // worker detaches and deletes the object. Only on the worker thread.
    void DeleteWhenDone();

    int32_t GetState() const { return state.load(); }
    int32_t GetPauseCount() const { return pauseCount.load(); }
    bool IsJoined() const { return joined.load(); }

protected:
    virtual void Run();

    // The polling protocol of a body: holds while paused (waiting on an
    // event, not sleeping in steps), then true when the stop event is set.
    [[nodiscard]] bool PollStop();

    static unsigned thread_func(void* argument);

    platform::ThreadHandle threadHandle = nullptr;
    std::atomic<bool> joined{true};
    platform::EventHandle stopEvent = nullptr;
    platform::EventHandle doneEvent = nullptr;
    std::atomic<int32_t> pauseCount{0};
    std::atomic<int32_t> state{Idle};

private:
    // Moves state from one value to another only while it still holds the
    // first, so the worker's Finished is never overwritten.
    void SwapState(int32_t from, int32_t to);
    // Waits for the body to return and the thread to end, once.
    void JoinWorker();

    // Set once Start has stored the thread handle; the worker waits for it,
    // so nothing of Start's is still to happen when its body runs.
    platform::EventHandle startedEvent = nullptr;
    // Signalled unless a pause holds the body: Pause resets it; a Resume
    // back to no pause, and every stop request, sets it.
    platform::EventHandle runEvent = nullptr;
    std::atomic<uint64_t> workerId{0};
    bool deleteWhenDone = false;  // worker-thread only
};

}  // namespace ryl

#endif
