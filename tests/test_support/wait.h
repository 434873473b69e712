// Waiting for what another process or thread brings about: a file, a window, a line of a
// trace. The condition is looked at until it holds; the bound is there only so that a broken
// run fails instead of hanging, and is generous because a loaded machine holds programs up.
#pragma once

#include <chrono>
#include <thread>

namespace qztest {

constexpr int kWaitMs = 60000;

template <typename Pred>
bool waitFor(Pred pred, int ms = kWaitMs) {
    for (auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);;) {
        if (pred()) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace qztest
