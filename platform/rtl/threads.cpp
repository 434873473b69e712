/*
 * Builds the threading and timing layer around one shared SyncState, whose mutex and condition
 * guard events, semaphores, the main-thread call queue, timers and the list of blocked worker
 * waits. Once a TManualClock is installed, GetTickCount, timers, and the timed waits of events,
 * semaphores, Sleep and PollOnClock run on it, and Advance or a main-thread Sleep wakes them all.
 * Workers post calls with Synchronize or Queue. The main thread runs them in CheckSynchronize,
 * which ProcessMessages, TThread::WaitFor and SynchronizeUntil call while waiting.
 * ProcessUntilIdle reports idle when the queue is empty and every running worker is blocked in a
 * wait that would not end now.
 */
#include "platform/rtl/threads.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <vector>

namespace vcl {

namespace {

// One lock and one condition for every waitable object: waits are few and short-lived, and a
// single condition lets a manual clock wake every timed wait at once.
struct SyncState {
    std::mutex lock;
    std::condition_variable cv;
    // While set, GetTickCount, timers and the timed waits read this clock instead of real time;
    // each wait compares it with the pointer it started with to notice a swap.
    TManualClock* manual = nullptr;
    // A call posted for the main thread. Synchronize points done and error into the poster's
    // stack; Queue leaves both null.
    struct Call {
        std::function<void()> fn;
        bool* done;
        std::exception_ptr* error;
    };
    std::deque<Call> queue;
    // Each entry points at the condition of a wait in progress, so ProcessUntilIdle can ask
    // whether that wait would end now; an entry lives only as long as its wait.
    std::vector<const std::function<bool()>*> waiters;  // worker threads blocked in a wait
    // Raised in Resume before the std::thread exists and lowered at the end of run, both under the
    // lock.
    int running = 0;                                    // worker threads inside their run
    // Each TTimer registers here in its constructor and leaves in its destructor.
    std::vector<TTimer*> timers;
};

SyncState& state() {
    static SyncState* s = new SyncState;  // outlives every thread that may still use it
    return *s;
}

// Optional hook from SetWakeMainThread; it is atomic because posting threads read it while another
// thread may set it.
std::atomic<void (*)()> gWake{nullptr};

void wakeMainThread() {
    if (auto wake = gWake.load()) wake();
}

// Captured during static initialization, so the thread that initializes this file's statics counts
// as the main thread.
const std::thread::id gMainThread = std::this_thread::get_id();
// realNow counts milliseconds from this point, so real tick counts start near 0.
const auto gStart = std::chrono::steady_clock::now();

int64_t realNow() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - gStart).count();
}

// Waits with the state lock held until ready() holds or timeoutMs pass on the clock in force;
// answers ready().
bool waitLocked(std::unique_lock<std::mutex>& lk, uint32_t timeoutMs, const std::function<bool()>& ready) {
    SyncState& s = state();
    if (ready()) return true;
    // A zero timeout tests once and never waits.
    if (timeoutMs == 0) return false;
    const bool infinite = timeoutMs == INFINITE;
    // Only worker waits enter waiters, because ProcessUntilIdle compares their number with the
    // running workers.
    const bool worker = std::this_thread::get_id() != gMainThread;
    std::function<bool()> cond;
    std::chrono::steady_clock::time_point realDeadline{};
    // With the manual clock at 100 and a 50 ms timeout, the deadline is 150, and it is reached
    // only when Advance or a main-thread Sleep moves the clock. Swapping or removing the clock
    // also ends the wait, which then answers ready() as it stands.
    if (s.manual) {
        TManualClock* clock = s.manual;
        int64_t deadline = clock->Now() + timeoutMs;
        cond = [&, clock, deadline] {
            return ready() || s.manual != clock || (!infinite && clock->Now() >= deadline);
        };
    } else {
        realDeadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        // Under real time, installing a manual clock ends the wait early, again answering ready().
        cond = [&] { return ready() || s.manual || (!infinite && std::chrono::steady_clock::now() >= realDeadline); };
    }
    if (worker) s.waiters.push_back(&cond);
    // Manual-clock and endless waits rely on notify_all alone, since no real deadline applies; the
    // others also wake at realDeadline.
    if (s.manual || infinite) s.cv.wait(lk, cond);
    else s.cv.wait_until(lk, realDeadline, cond);
    // cond lives in this frame, so its entry must be removed before returning.
    if (worker) s.waiters.erase(std::find(s.waiters.begin(), s.waiters.end(), &cond));
    return ready();
}

}  // namespace

bool IsMainThread() { return std::this_thread::get_id() == gMainThread; }

// ---- clock ----------------------------------------------------------------------------

int64_t GetTickCount() {
    // Milliseconds since startup in real time, or the manual clock's own value while one is set.
    SyncState& s = state();
    std::lock_guard<std::mutex> lk(s.lock);
    return s.manual ? s.manual->Now() : realNow();
}

void TManualClock::Advance(int64_t ms) {
    SyncState& s = state();
    std::lock_guard<std::mutex> lk(s.lock);
    // Negative steps are ignored, so the clock never goes back; notify_all lets every wait recheck
    // its deadline.
    FNow += std::max<int64_t>(ms, 0);
    s.cv.notify_all();
}

// Setting or clearing the clock wakes every wait so it can notice the change.
void SetManualClock(TManualClock* clock) {
    SyncState& s = state();
    std::lock_guard<std::mutex> lk(s.lock);
    s.manual = clock;
    s.cv.notify_all();
}

TManualClock* ManualClock() {
    SyncState& s = state();
    std::lock_guard<std::mutex> lk(s.lock);
    return s.manual;
}

void Sleep(uint32_t ms) {
    // Zero only yields, even under a manual clock.
    if (ms == 0) {
        std::this_thread::yield();
        return;
    }
    SyncState& s = state();
    std::unique_lock<std::mutex> lk(s.lock);
    if (s.manual && IsMainThread()) {
        // Nobody else moves a manual clock while the UI thread sleeps: its sleep is the time.
        s.manual->FNow += ms;
        s.cv.notify_all();
        return;
    }
    // The condition never holds, so the sleep ends only by timeout or by a change of clock.
    waitLocked(lk, ms, [] { return false; });
}

namespace {

// poll, going on after a signal with what is left of the time (-1: no limit).
int pollRetrying(pollfd* fds, size_t count, int timeoutMs) {
    // With -1 or 0 the remaining time is never recomputed, so -1 stays endless across retries.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    for (;;) {
        int r = ::poll(fds, nfds_t(count), timeoutMs);
        // Only EINTR is retried; ready counts and other errors go straight back.
        if (r >= 0 || errno != EINTR) return r;
        if (timeoutMs > 0)
            timeoutMs = int(std::max<int64_t>(
                0, std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count()));
    }
}

}  // namespace

// Returns what poll would: the number of ready descriptors, 0 on timeout, -1 on error.
int PollOnClock(pollfd* fds, size_t count, uint32_t timeoutMs) {
    SyncState& s = state();
    const bool infinite = timeoutMs == INFINITE;
    const bool worker = !IsMainThread();
    // Whether a descriptor is ready now; on a copy, since the UI thread asks too.
    const std::vector<pollfd> watched(fds, fds + count);
    // Any nonzero result counts, so a poll error also ends the wait, and the final poll then
    // reports it.
    auto readyNow = [&watched] {
        std::vector<pollfd> copy = watched;
        return pollRetrying(copy.data(), copy.size(), 0) != 0;
    };
    std::unique_lock<std::mutex> lk(s.lock);
    for (;;) {
        TManualClock* clock = s.manual;
        std::function<bool()> cond;
        // Without a manual clock the real poll blocks with the state lock released, so other
        // threads keep using SyncState; the waiters entry lets ProcessUntilIdle see this worker as
        // waiting.
        if (!clock) {
            const auto realDeadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(infinite ? 0 : timeoutMs);
            cond = [&, realDeadline] { return readyNow() || (!infinite && std::chrono::steady_clock::now() >= realDeadline); };
            if (worker) s.waiters.push_back(&cond);
            lk.unlock();
            // poll takes an int, so longer timeouts are capped at INT32_MAX and INFINITE becomes
            // -1.
            int r = pollRetrying(fds, count, infinite ? -1 : int(std::min<uint32_t>(timeoutMs, INT32_MAX)));
            lk.lock();
            if (worker) s.waiters.erase(std::find(s.waiters.begin(), s.waiters.end(), &cond));
            return r;
        }
        // A manual clock wakes its waits through the condition; the descriptors are looked at
        // in short slices of real time.
        const int64_t deadline = clock->Now() + (infinite ? 0 : int64_t(timeoutMs));
        cond = [&, clock, deadline] {
            return s.manual != clock || (!infinite && clock->Now() >= deadline) || readyNow();
        };
        // Readiness of a descriptor sends no notify, so the loop below rechecks every 2 ms of real
        // time; clock changes wake it sooner.
        if (worker) s.waiters.push_back(&cond);
        while (!cond()) s.cv.wait_for(lk, std::chrono::milliseconds(2));
        if (worker) s.waiters.erase(std::find(s.waiters.begin(), s.waiters.end(), &cond));
        // A clock taken away under an endless wait: the wait goes on on the clock now in force.
        if (infinite && s.manual != clock && !readyNow()) continue;
        // This final zero-timeout poll fills revents in the caller's array, which the copies never
        // touched.
        return pollRetrying(fds, count, 0);
    }
}

// ---- waitable objects --------------------------------------------------------------------

TEvent::TEvent(bool manualReset, bool initialState) : FManualReset(manualReset), FSignaled(initialState) {}

TEvent::~TEvent() = default;

// notify_all wakes every waiter; for an auto-reset event the first to take the lock clears
// FSignaled, and the rest go back to waiting.
void TEvent::SetEvent() {
    SyncState& s = state();
    std::lock_guard<std::mutex> lk(s.lock);
    FSignaled = true;
    s.cv.notify_all();
}

// No notify is needed, since clearing the flag cannot end any wait.
void TEvent::ResetEvent() {
    SyncState& s = state();
    std::lock_guard<std::mutex> lk(s.lock);
    FSignaled = false;
}

TWaitResult TEvent::WaitFor(uint32_t timeoutMs) {
    SyncState& s = state();
    std::unique_lock<std::mutex> lk(s.lock);
    if (!waitLocked(lk, timeoutMs, [this] { return FSignaled; })) return TWaitResult::wrTimeout;
    // The flag is cleared before the lock is released, so each signal of an auto-reset event
    // releases one waiter.
    if (!FManualReset) FSignaled = false;
    return TWaitResult::wrSignaled;
}

TSemaphore::TSemaphore(int64_t initial, int64_t maximum) : FCount(initial), FMaximum(maximum) {}

TSemaphore::~TSemaphore() = default;

bool TSemaphore::Release(int64_t count) {
    SyncState& s = state();
    std::lock_guard<std::mutex> lk(s.lock);
    // Rejects non-positive counts and any release that would pass the maximum, without forming the
    // sum. With FCount 3, maximum 4 and count 2, 3 > 2, so it returns false and the count stays 3.
    if (count <= 0 || FCount > FMaximum - count) return false;
    FCount += count;
    s.cv.notify_all();
    return true;
}

TWaitResult TSemaphore::WaitFor(uint32_t timeoutMs) {
    SyncState& s = state();
    std::unique_lock<std::mutex> lk(s.lock);
    // Each successful wait takes one unit under the lock.
    if (!waitLocked(lk, timeoutMs, [this] { return FCount > 0; })) return TWaitResult::wrTimeout;
    --FCount;
    return TWaitResult::wrSignaled;
}

// FLock is this object's own member, separate from the SyncState lock.
void TCriticalSection::Enter() { FLock.lock(); }
void TCriticalSection::Leave() { FLock.unlock(); }
bool TCriticalSection::TryEnter() { return FLock.try_lock(); }

// ---- threads ---------------------------------------------------------------------------------

TThread::TThread(bool createSuspended) {
    if (!createSuspended) Resume();
}

TThread::~TThread() {
    // A self-freeing thread is destroyed on its own thread and cannot join itself.
    if (FThread.joinable() && FThread.get_id() == std::this_thread::get_id()) {
        FThread.detach();  // a thread freeing itself at its end
        return;
    }
    // Otherwise it asks the thread to stop and blocks until run has set FDone and the thread is
    // joined.
    TerminateAndWait();
}

void TThread::TerminateAndWait() {
    // Waiting for itself would never end, so a thread calling this on itself returns at once.
    if (FThread.joinable() && FThread.get_id() == std::this_thread::get_id()) return;
    // A thread that never started has nothing to stop or join.
    if (FStarted) {
        Terminate();
        WaitFor();
    }
}

void TThread::Resume() {
    // exchange makes any later Resume a no-op, even one racing from another thread.
    if (FStarted.exchange(true)) return;
    {
        SyncState& s = state();
        std::lock_guard<std::mutex> lk(s.lock);
        // running goes up before the thread exists, so ProcessUntilIdle cannot report idle in the
        // gap before run begins.
        ++s.running;
    }
    FThread = std::thread(&TThread::run, this);
}

void TThread::run(TThread* self) {
    try {
        self->Execute();
    } catch (...) {
        // Keeps the exception instead of letting it leave the thread function, which would end the
        // process.
        self->FatalException = std::current_exception();
    }
    // FFinished is set before OnTerminate runs, but WaitFor waits on FDone, which is set only
    // later.
    self->FFinished = true;
    if (self->OnTerminate) {
        try {
            // OnTerminate runs on the main thread, and whatever it throws is dropped so the thread
            // still reaches FDone.
            Synchronize(self, [self] { self->OnTerminate(self); });
        } catch (...) {
        }
    }
    // Read first, because once FDone is set a thread in WaitFor may free the object; only a
    // self-freeing thread touches self afterwards.
    bool freeSelf = self->FreeOnTerminate;
    {
        SyncState& s = state();
        std::lock_guard<std::mutex> lk(s.lock);
        // Both changes happen under one lock, so ProcessUntilIdle and WaitFor see them together.
        --s.running;
        self->FDone = true;
        s.cv.notify_all();
    }
    if (freeSelf) self->FreeInstance();
}

// On a worker, registers a condition that is always false, so while this object lives
// ProcessUntilIdle counts the thread as waiting; on the main thread it does nothing.
TOutsideWait::TOutsideWait() : FReady([] { return false; }) {
    if (IsMainThread()) return;
    SyncState& s = state();
    std::lock_guard<std::mutex> lk(s.lock);
    s.waiters.push_back(&FReady);
}

// Removes only this object's entry, found by the address of FReady.
TOutsideWait::~TOutsideWait() {
    if (IsMainThread()) return;
    SyncState& s = state();
    std::lock_guard<std::mutex> lk(s.lock);
    auto it = std::find(s.waiters.begin(), s.waiters.end(), &FReady);
    if (it != s.waiters.end()) s.waiters.erase(it);
}

int TThread::WaitFor() {
    // An unstarted thread returns ReturnValue at once.
    if (!FStarted) return ReturnValue;
    if (FThread.joinable() && FThread.get_id() == std::this_thread::get_id()) return ReturnValue;
    SyncState& s = state();
    // The main thread keeps running queued calls while it waits. A worker may be blocked in
    // Synchronize waiting for exactly that, and otherwise both would wait forever.
    if (IsMainThread()) {
        for (;;) {
            Application().CheckSynchronize();
            std::unique_lock<std::mutex> lk(s.lock);
            // Wakes on FDone or on newly queued calls, which the next turn of the loop runs.
            waitLocked(lk, INFINITE, [this, &s] { return FDone.load() || !s.queue.empty(); });
            if (FDone) break;
        }
    } else {
        std::unique_lock<std::mutex> lk(s.lock);
        waitLocked(lk, INFINITE, [this] { return FDone.load(); });
    }
    // FDone is already set, so the join waits only for run's last lines.
    if (FThread.joinable()) FThread.join();
    return ReturnValue;
}

void TThread::Synchronize(TThread*, const std::function<void()>& method) {
    // On the main thread the method runs directly, and its exceptions propagate as in a normal
    // call.
    if (IsMainThread()) {
        method();
        return;
    }
    SyncState& s = state();
    bool done = false;
    std::exception_ptr error;
    {
        std::unique_lock<std::mutex> lk(s.lock);
        // done and error live in this frame; the caller stays blocked until done is set, so the
        // pointers remain valid while CheckSynchronize writes through them.
        s.queue.push_back({method, &done, &error});
        s.cv.notify_all();
        wakeMainThread();
        waitLocked(lk, INFINITE, [&done] { return done; });
    }
    // An exception thrown by the method on the main thread is rethrown here, on the calling
    // worker.
    if (error) std::rethrow_exception(error);
}

// ---- application ------------------------------------------------------------------------------

TApplication& Application() {
    // Never deleted, so the object stays usable by threads still running at exit.
    static TApplication* app = new TApplication;
    return *app;
}

bool TApplication::CheckSynchronize() {
    SyncState& s = state();
    std::deque<SyncState::Call> calls;
    {
        std::lock_guard<std::mutex> lk(s.lock);
        // Takes the whole queue at once and runs it without the lock, so calls may post more calls
        // or wait on SyncState; new posts wait for the next CheckSynchronize.
        calls.swap(s.queue);
    }
    for (auto& c : calls) {
        std::exception_ptr err;
        try {
            c.fn();
        } catch (...) {
            err = std::current_exception();
        }
        // error and done are written under the lock and then notified, so a Synchronize caller
        // sees both together; Queue calls have neither, and their exceptions are dropped.
        std::lock_guard<std::mutex> lk(s.lock);
        if (c.error) *c.error = err;
        if (c.done) *c.done = true;
        s.cv.notify_all();
    }
    // True when at least one call ran.
    return !calls.empty();
}

bool TApplication::SynchronizeUntil(TEvent& Event) {
    // Off the main thread this is just an endless wait on the event.
    if (!IsMainThread()) return Event.WaitFor(INFINITE) == TWaitResult::wrSignaled;
    SyncState& s = state();
    for (;;) {
        CheckSynchronize();
        std::unique_lock<std::mutex> lk(s.lock);
        // Reads the event's flag directly under the lock and takes the signal for an auto-reset
        // event, as TEvent::WaitFor does.
        waitLocked(lk, INFINITE, [&] { return Event.FSignaled || !s.queue.empty() || FTerminated.load(); });
        if (Event.FSignaled) {
            if (!Event.FManualReset) Event.FSignaled = false;
            return true;
        }
        // A signalled event takes priority: false is returned only when termination is seen
        // without a signal.
        if (FTerminated) return false;
    }
}

// Wakes every wait and the main thread's hook, so SynchronizeUntil sees FTerminated.
void TApplication::Terminate() {
    SyncState& s = state();
    std::lock_guard<std::mutex> lk(s.lock);
    FTerminated = true;
    s.cv.notify_all();
    wakeMainThread();
}

// Fire and forget: the poster does not wait, and an exception from the method is caught and
// dropped by CheckSynchronize.
void TApplication::Queue(std::function<void()> method) {
    SyncState& s = state();
    std::lock_guard<std::mutex> lk(s.lock);
    s.queue.push_back({std::move(method), nullptr, nullptr});
    s.cv.notify_all();
    wakeMainThread();
}

void SetWakeMainThread(void (*wake)()) { gWake = wake; }

namespace {
void (*gPump)() = nullptr;
}  // namespace

void SetMessagePump(void (*pump)()) { gPump = pump; }

bool TApplication::ProcessMessages() {
    bool any = CheckSynchronize();
    SyncState& s = state();
    std::vector<TTimer*> due;
    {
        std::lock_guard<std::mutex> lk(s.lock);
        int64_t now = s.manual ? s.manual->Now() : realNow();
        // Due timers are collected and rescheduled under the lock but called outside it, so
        // handlers may create, free or change timers. The next due time counts from now, so a late
        // pass fires a timer once: interval 100, due 1000, checked at 1250, next due 1350.
        for (TTimer* t : s.timers)
            if (t->FEnabled && t->FInterval > 0 && now >= t->FDue) {
                t->FDue = now + t->FInterval;
                due.push_back(t);
            }
    }
    for (TTimer* t : due) {
        {
            // a handler may have freed a later timer
            std::lock_guard<std::mutex> lk(s.lock);
            if (std::find(s.timers.begin(), s.timers.end(), t) == s.timers.end()) continue;
        }
        if (t->OnTimer) t->OnTimer(t);
        any = true;
    }
    // The pump from SetMessagePump runs only on the main thread.
    if (gPump && IsMainThread()) gPump();
    return any;
}

bool TApplication::ProcessUntilIdle(uint32_t realTimeoutMs) {
    SyncState& s = state();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(realTimeoutMs);
    for (;;) {
        ProcessMessages();
        std::unique_lock<std::mutex> lk(s.lock);
        // Quiet means no queued calls, every running worker registered in waiters, and none of
        // those waits able to end now. With two running workers, one waiting on an unset event and
        // one computing, waiters holds 1 against running 2, so it is not quiet.
        bool quiet = s.queue.empty() && int(s.waiters.size()) == s.running &&
                     std::none_of(s.waiters.begin(), s.waiters.end(), [](auto* w) { return (*w)(); });
        if (quiet) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        // Sleeps up to 1 ms or until notified, then pumps again; the deadline is in real time even
        // under a manual clock.
        s.cv.wait_for(lk, std::chrono::milliseconds(1));
    }
}

// Waits in real time for a posted call without running it; true when the queue is non-empty at
// return.
bool TApplication::WaitUntilQueued(uint32_t realTimeoutMs) {
    SyncState& s = state();
    std::unique_lock<std::mutex> lk(s.lock);
    return s.cv.wait_for(lk, std::chrono::milliseconds(realTimeoutMs), [&s] { return !s.queue.empty(); });
}

int TApplication::RunningThreads() const {
    SyncState& s = state();
    std::lock_guard<std::mutex> lk(s.lock);
    return s.running;
}

// Milliseconds until the earliest enabled timer with a nonzero interval is due, 0 for an overdue
// one, -1 when there is none; timers due in 30 and 5 give 5.
int64_t TApplication::NextTimerDue() const {
    SyncState& s = state();
    std::lock_guard<std::mutex> lk(s.lock);
    const int64_t now = s.manual ? s.manual->Now() : realNow();
    int64_t next = -1;
    for (TTimer* t : s.timers)
        if (t->FEnabled && t->FInterval > 0) {
            const int64_t left = std::max<int64_t>(t->FDue - now, 0);
            if (next < 0 || left < next) next = left;
        }
    return next;
}

// ---- timers -------------------------------------------------------------------------------------

TTimer::TTimer(rtl::TComponent* owner) : rtl::TComponent(owner) {
    // The first due time is one interval from now on the clock in force.
    SyncState& s = state();
    std::lock_guard<std::mutex> lk(s.lock);
    FDue = (s.manual ? s.manual->Now() : realNow()) + FInterval;
    s.timers.push_back(this);
}

// Leaving the list under the lock is what lets ProcessMessages skip a timer freed by an earlier
// handler in the same pass.
TTimer::~TTimer() {
    SyncState& s = state();
    std::lock_guard<std::mutex> lk(s.lock);
    s.timers.erase(std::remove(s.timers.begin(), s.timers.end(), this), s.timers.end());
}

void TTimer::restart() {
    SyncState& s = state();
    std::lock_guard<std::mutex> lk(s.lock);
    FDue = (s.manual ? s.manual->Now() : realNow()) + FInterval;
}

void TTimer::SetEnabled(bool value) {
    // Setting the same value changes nothing, while enabling counts a fresh interval from now.
    if (value == FEnabled) return;
    FEnabled = value;
    if (value) restart();
}

// Any new interval, even an unchanged one, restarts the count from now.
void TTimer::SetInterval(uint32_t value) {
    FInterval = value;
    restart();
}

}  // namespace vcl
