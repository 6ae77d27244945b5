// Every test executable that links the library's internals applies
// RYL_CPU_MASK (support/cpu_mask.h) before its first test.
#include <gtest/gtest.h>

#include <cstdio>

#include "support/cpu_mask.h"

namespace {

class CpuMaskEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        std::string message;
        if (!rt::ApplyCpuMaskFromEnvironment(message)) {
            FAIL() << message;
        }
        if (!message.empty()) {
            std::printf("%s\n", message.c_str());
        }
    }
};

[[maybe_unused]] ::testing::Environment* const kCpuMaskEnvironment =
    ::testing::AddGlobalTestEnvironment(new CpuMaskEnvironment);

}  // namespace
