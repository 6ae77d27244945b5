#include "scene/base_thread.h"

namespace ryl {

using platform::WaitResult;

namespace {

// Start yields this long once the worker exists, giving it the chance to
// get under way before the host's next call. Nothing rests on it:
// startedEvent and the state order Start before the body.
constexpr uint32_t kStartYieldMs = 1;
// How often a paused body looks at the state when it has no event to wait
// on (none could be made).
constexpr uint32_t kPausePollMs = 10;

}  // namespace

BaseThread::BaseThread() {
    stopEvent = platform::CreateManualResetEvent(true);
    doneEvent = platform::CreateManualResetEvent(true);
    startedEvent = platform::CreateManualResetEvent(true);
    runEvent = platform::CreateManualResetEvent(true);
}

BaseThread::~BaseThread() {
    Abort();
    // A worker that finished by itself may still be leaving thread_func. A
    // join that fails leaves nothing else to try: the handle is closed below.
    if (!joined.load() && threadHandle) (void)platform::JoinThread(threadHandle);
    pauseCount = 0;
    state = Idle;
    platform::CloseEvent(stopEvent);
    stopEvent = nullptr;
    platform::CloseEvent(doneEvent);
    doneEvent = nullptr;
    platform::CloseThread(threadHandle);
    threadHandle = nullptr;
    platform::CloseEvent(startedEvent);
    startedEvent = nullptr;
    platform::CloseEvent(runEvent);
    runEvent = nullptr;
}

bool BaseThread::IsActive() const {
    int32_t s = state.load();
    return s == Running || s == Paused;
}

bool BaseThread::Start() {
    if (IsActive()) return false;
    platform::ResetEvent(stopEvent);
    platform::ResetEvent(doneEvent);
    if (threadHandle) {
        platform::CloseThread(threadHandle);
        threadHandle = nullptr;
    }
    // Running must be in place before the new thread runs its body, so a
    // body that ends at once leaves Finished behind.
    const int32_t oldState = state.load();
    const int32_t oldPause = pauseCount.load();
    const bool oldJoined = joined.load();
    pauseCount = 0;
    joined = false;
    state = Running;
    platform::SignalEvent(runEvent);
    platform::ResetEvent(startedEvent);
    platform::ThreadHandle thread = platform::StartThread(&BaseThread::thread_func, this);
    if (!thread) {
        state = oldState;
        pauseCount = oldPause;
        joined = oldJoined;
        platform::SignalEvent(stopEvent);
        platform::SignalEvent(doneEvent);
        platform::SignalEvent(startedEvent);
        return false;
    }
    threadHandle = thread;
    platform::SignalEvent(startedEvent);
    platform::SleepMs(kStartYieldMs);
    return true;
}

void BaseThread::SwapState(int32_t from, int32_t to) {
    int32_t expected = from;
    state.compare_exchange_strong(expected, to);
}

int32_t BaseThread::Pause() {
    if (!IsActive()) return pauseCount.load();
    int32_t count = ++pauseCount;
    if (count == 1) {
        // Reset first: a body that finds Paused then finds the event reset.
        platform::ResetEvent(runEvent);
        SwapState(Running, Paused);
    }
    return count;
}

int32_t BaseThread::Resume() {
    if (!IsActive()) return pauseCount.load();
    int32_t count = pauseCount.load();
    if (count > 0) count = --pauseCount;
    if (count == 0) {
        // Running first: the body that the event wakes finds it.
        SwapState(Paused, Running);
        platform::SignalEvent(runEvent);
    }
    return count;
}

void BaseThread::RequestStop() {
    if (!IsActive()) return;
    platform::SignalEvent(stopEvent);
    pauseCount = 0;
    SwapState(Paused, Running);
    platform::SignalEvent(runEvent);
}

void BaseThread::Abort() {
    // A body that sees the stop and returns before Wait looks at the state
    // would let Wait return at once, with the worker still leaving
    // thread_func; whoever stopped an active run waits for its thread.
    const bool wasActive = IsActive();
    RequestStop();
    if (wasActive)
        JoinWorker();
    else
        Wait();
}

void BaseThread::Wait() {
    if (!IsActive()) return;
    JoinWorker();
}

void BaseThread::JoinWorker() {
    if (joined.load() || !threadHandle) return;
    if (platform::WaitEvent(doneEvent, platform::kInfinite) == WaitResult::Signalled) {
        // The body has returned: the thread's end follows at once, and a
        // failed join has no better answer than to count it as joined.
        (void)platform::JoinThread(threadHandle);
        joined = true;
    }
}

bool BaseThread::IsWorkerThread() const {
    uint64_t id = workerId.load();
    return id != 0 && id == platform::CurrentThreadId();
}

void BaseThread::DeleteWhenDone() { deleteWhenDone = true; }

bool BaseThread::PollStop() {
    // A pause holds the body here until Resume or a stop request sets the
    // event; the state, not the event, says whether it is over.
    while (state.load() == Paused) {
        if (platform::WaitEvent(runEvent, platform::kInfinite) != WaitResult::Signalled)
            platform::SleepMs(kPausePollMs);
    }
    return platform::WaitEvent(stopEvent, 0) == WaitResult::Signalled;
}

void BaseThread::Run() {
    while (!PollStop()) {
    }
}

unsigned BaseThread::thread_func(void* argument) {
    BaseThread* self = static_cast<BaseThread*>(argument);
    // Only the order matters here; a wait that fails (no event could be
    // made) has nothing to wait for a second time.
    (void)platform::WaitEvent(self->startedEvent, platform::kInfinite);
    self->workerId = platform::CurrentThreadId();
    platform::ComInitialize();
    self->Run();
    // Forget our id before anyone can learn that the body has returned: a
    // later thread may be given the same id.
    self->workerId = 0;
    const bool selfDelete = self->deleteWhenDone;
    if (selfDelete) {
        // Nobody waits for us: the owner was released inside our own body.
        self->state = Finished;
        platform::CloseThread(self->threadHandle);
        self->threadHandle = nullptr;
        self->joined = true;
        delete self;
    } else {
        platform::SignalEvent(self->doneEvent);
        self->state = Finished;
    }
    platform::ComUninitialize();
    return 0;
}

}  // namespace ryl
