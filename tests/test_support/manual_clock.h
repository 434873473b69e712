// A manual clock installed for a test's lifetime: every timed wait in the process (events,
// timers, folder watches' settle times) measures against it, so time passes only by Step.
#pragma once

#include <gtest/gtest.h>

#include "platform/rtl/threads.h"

namespace qztest {

class ManualClock {
public:
    explicit ManualClock(int64_t start = 10000) : clock(start) { vcl::SetManualClock(&clock); }
    ~ManualClock() { vcl::SetManualClock(nullptr); }
    ManualClock(const ManualClock&) = delete;
    ManualClock& operator=(const ManualClock&) = delete;
    // Moves the time on and lets every thread run until all wait again.
    void Step(int64_t ms) {
        clock.Advance(ms);
        ASSERT_TRUE(vcl::Application().ProcessUntilIdle());
    }
    vcl::TManualClock clock;
};

}  // namespace qztest
