// Runs what worker threads queued for the UI thread (folder watches, shell notifications).
#pragma once

#include "platform/rtl/threads.h"
#include "test_support/wait.h"

namespace qztest {

inline void Pump() {
    while (vcl::Application().ProcessMessages()) {
    }
}

// Pumps the UI thread's queue until the condition holds.
template <class F>
bool PumpUntil(F cond) {
    return waitFor([&] {
        Pump();
        return cond();
    });
}

}  // namespace qztest
