// Runs a callable when the scope ends, however it ends; Dismiss() cancels it.
#pragma once

#include <utility>

namespace rtl {

template <class F>
class ScopeGuard {
public:
    explicit ScopeGuard(F f) : FAction(std::move(f)) {}
    ~ScopeGuard() {
        if (FActive) FAction();
    }
    ScopeGuard(const ScopeGuard&) = delete;
    ScopeGuard& operator=(const ScopeGuard&) = delete;
    void Dismiss() { FActive = false; }

private:
    F FAction;
    bool FActive = true;
};

}  // namespace rtl
