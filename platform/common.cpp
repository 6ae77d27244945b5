/*
 * Holds the one fault-injection state all callers share.
 */
#include "platform/platform.h"

namespace ryl::platform {

FaultInjection& Faults() {
    // Built on the first call, thread-safely since C++11.
    static FaultInjection faults;
    return faults;
}

}  // namespace ryl::platform
