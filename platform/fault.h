#ifndef RYLSCENE_PLATFORM_FAULT_H
#define RYLSCENE_PLATFORM_FAULT_H

#include <atomic>

namespace ryl::platform {

// Consumes one injected failure of a kind; true when the call must fail.
inline bool TakeFault(std::atomic<int>& counter) {
    int n = counter.load();
    while (n > 0) {
        if (counter.compare_exchange_weak(n, n - 1)) return true;
    }
    return false;
}

}  // namespace ryl::platform

#endif
