// Records the callback reports of a detection run and lets a test wait for
// its end.
#ifndef RYLSCENE_TESTS_CALLBACK_RECORDER_H
#define RYLSCENE_TESTS_CALLBACK_RECORDER_H

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

#include "rylscene/rylscene.h"

namespace rt {

struct Report {
    int32_t kind;
    int64_t value;
    bool operator==(const Report& o) const { return kind == o.kind && value == o.value; }
};

class CallbackRecorder {
public:
    // Called for each report on the worker thread; its result is returned to
    // the run (1 goes on, 0 cancels after a cut).
    std::function<int32_t(const Report&)> onReport;

    static int32_t Thunk(void* self, int32_t kind, int64_t value, void* reserved) {
        auto* r = static_cast<CallbackRecorder*>(self);
        Report report{kind, value};
        {
            std::lock_guard<std::mutex> lock(r->mutex);
            r->reports.push_back(report);
            if (reserved != nullptr) r->reservedSeen = true;
        }
        int32_t result = r->onReport ? r->onReport(report) : 1;
        {
            std::lock_guard<std::mutex> lock(r->mutex);
            r->calls++;
        }
        r->changed.notify_all();
        return result;
    }

    void Attach(ISceneSeqment* scene) { scene->SetCallback(&Thunk, this); }

    // Waits until a completion report, or a lone (0, 100) that ends a range
    // too short to run, has been handled; false after the time-out.
    bool WaitForEnd(std::chrono::milliseconds timeout = std::chrono::milliseconds(20000)) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, timeout, [this] {
            if (calls != reports.size() || reports.empty()) return false;
            const Report& last = reports.back();
            return last.kind == CallbackDone || (reports.size() == 1 && last == Report{0, 100});
        });
    }

    std::vector<Report> Reports() {
        std::lock_guard<std::mutex> lock(mutex);
        return reports;
    }
    bool ReservedSeen() {
        std::lock_guard<std::mutex> lock(mutex);
        return reservedSeen;
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Report> reports;
    size_t calls = 0;
    bool reservedSeen = false;
};

}  // namespace rt

#endif
