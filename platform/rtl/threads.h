// Threads, the user-interface thread's queue and timers. Worker threads hand work to the
// UI thread with Synchronize; the UI thread runs it when it processes its queue. Every wait
// (events, semaphores, Sleep) is measured on one process-wide clock that tests replace by a
// manual one, so timed behaviour can be stepped without real time passing.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/rtl/classes.h"

struct pollfd;

namespace vcl {

constexpr uint32_t INFINITE = 0xFFFFFFFF;

// ---- the clock ------------------------------------------------------------------------

// Milliseconds on the clock in force (monotonic; the real one counts from process start).
int64_t GetTickCount();

// A clock that moves only when told to. While installed, every timed wait in the process
// measures against it.
class TManualClock {
public:
    explicit TManualClock(int64_t start = 0) : FNow(start) {}
    int64_t Now() const { return FNow.load(); }
    // Moves the time forward and wakes the waits whose time is up.
    void Advance(int64_t ms);

private:
    friend void Sleep(uint32_t);
    std::atomic<int64_t> FNow;
};

// Installs a manual clock (nullptr restores the real one). Install it while no thread waits.
void SetManualClock(TManualClock* clock);
TManualClock* ManualClock();

// Sleeps on the clock in force; Sleep(0) yields.
void Sleep(uint32_t ms);

// Waits until one of the descriptors is ready (poll's events) or timeoutMs pass on the clock
// in force (INFINITE: no limit); answers as poll does (the count of ready descriptors with
// their revents set, 0 when the time is up, -1 on failure). A worker waiting here counts as
// quiet for ProcessUntilIdle while none is ready, as in any other timed wait.
int PollOnClock(pollfd* fds, size_t count, uint32_t timeoutMs);

// ---- waitable objects -------------------------------------------------------------------

enum class TWaitResult { wrSignaled, wrTimeout, wrAbandoned, wrError };

class TEvent : public rtl::TObject {
public:
    TEvent(bool manualReset, bool initialState);
    ~TEvent() override;
    void SetEvent();
    void ResetEvent();
    TWaitResult WaitFor(uint32_t timeoutMs);

private:
    friend class TApplication;
    bool FManualReset;
    bool FSignaled;
};

class TSemaphore : public rtl::TObject {
public:
    TSemaphore(int64_t initial, int64_t maximum);
    ~TSemaphore() override;
    // Adds count (up to the maximum); false when that would pass it.
    bool Release(int64_t count = 1);
    TWaitResult WaitFor(uint32_t timeoutMs);

private:
    int64_t FCount;
    int64_t FMaximum;
};

// A mutex that records nothing: the class library's critical section.
class TCriticalSection : public rtl::TObject {
public:
    void Enter();
    void Leave();
    bool TryEnter();

private:
    std::recursive_mutex FLock;
};

// ---- threads ----------------------------------------------------------------------------

enum class TThreadPriority { tpIdle, tpLowest, tpLower, tpNormal, tpHigher, tpHighest, tpTimeCritical };

// A thread object: Execute runs on its own thread once the object is started (at once, or
// by Resume when created suspended; derived classes create suspended, so that Execute never
// runs before their construction is complete). With FreeOnTerminate the object frees itself when
// Execute has ended and OnTerminate has run on the UI thread.
class TThread : public rtl::TObject {
public:
    explicit TThread(bool createSuspended);
    // Terminates and waits for the thread unless it frees itself.
    ~TThread() override;
    TThread(const TThread&) = delete;
    TThread& operator=(const TThread&) = delete;

    void Resume();
    void Start() { Resume(); }
    virtual void Terminate() { FTerminated = true; }
    bool Terminated() const { return FTerminated; }
    bool Suspended() const { return !FStarted; }
    bool Finished() const { return FFinished; }
    // Waits for Execute to end; on the UI thread the queue is processed meanwhile.
    int WaitFor();

    bool FreeOnTerminate = false;
    TThreadPriority Priority = TThreadPriority::tpNormal;
    rtl::TNotifyEvent OnTerminate;
    int ReturnValue = 0;
    // The exception that ended Execute, if any.
    std::exception_ptr FatalException;

    // Runs method on the UI thread and waits for it; called on the UI thread it runs at once.
    // An exception raised by method passes on to the caller.
    static void Synchronize(TThread* thread, const std::function<void()>& method);

protected:
    virtual void Execute() = 0;
    // Terminates and waits for Execute to end. A derived class whose Execute uses its own
    // members calls this in its destructor: by the time the base destructor waits, those
    // members (and the derived Execute itself) are gone.
    void TerminateAndWait();
    void Synchronize(const std::function<void()>& method) { Synchronize(this, method); }
    // How a FreeOnTerminate thread frees itself at its end; an object that others may still
    // hold can put this off until they let go.
    virtual void FreeInstance() { delete this; }

private:
    static void run(TThread* self);
    std::thread FThread;
    std::atomic<bool> FTerminated{false};
    std::atomic<bool> FStarted{false};
    std::atomic<bool> FFinished{false};
    std::atomic<bool> FDone{false};  // OnTerminate has run
};

bool IsMainThread();

// Marks the calling worker thread, for its lifetime, as blocked in a wait of its own (on a
// descriptor, say) that nothing in the queue can satisfy: ProcessUntilIdle counts it as quiet.
class TOutsideWait {
public:
    TOutsideWait();
    ~TOutsideWait();
    TOutsideWait(const TOutsideWait&) = delete;
    TOutsideWait& operator=(const TOutsideWait&) = delete;

private:
    std::function<bool()> FReady;
};

// ---- the application's queue ----------------------------------------------------------------

class TApplication {
public:
    // Runs every queued synchronisation call and every due timer; answers whether any ran.
    bool ProcessMessages();
    // Runs queued synchronisation calls only (what a wait for worker threads lets through).
    bool CheckSynchronize();
    // Posts a call that the UI thread runs when it next processes its queue.
    void Queue(std::function<void()> method);
    // Processes the queue until every worker thread is blocked in a wait whose condition
    // is not met and nothing is queued, or until realTimeoutMs of real time have passed;
    // answers whether that quiet state was reached. Tests use it after moving a manual clock.
    bool ProcessUntilIdle(uint32_t realTimeoutMs = 5000);
    // Waits, running nothing, until a call is queued for the UI thread or realTimeoutMs of
    // real time have passed; answers whether one is queued. Tests use it to see a worker hand
    // something over while this thread does not take it.
    bool WaitUntilQueued(uint32_t realTimeoutMs = 5000);
    // Blocks until the event is signalled (taking the signal of an auto-reset event), running
    // the synchronisation calls worker threads queue meanwhile; a quit request ends the wait
    // (answer false). On a worker thread it is the event's plain wait.
    bool SynchronizeUntil(TEvent& Event);
    // A quit request: loops that wait for threads stop on it.
    void Terminate();
    bool Terminated() const { return FTerminated; }
    void ClearTerminated() { FTerminated = false; }
    int RunningThreads() const;
    // Milliseconds on the clock until the first enabled timer is due (0 when one is due now),
    // or -1 when no timer is enabled: how long a window loop may sleep.
    int64_t NextTimerDue() const;

    rtl::TNotifyEvent OnIdle;
    // The help text of what the pointer is on (a menu command...), for status bars.
    std::string Hint;

private:
    std::atomic<bool> FTerminated{false};
};

TApplication& Application();

// Called from any thread whenever work is queued for the UI thread or a quit is requested,
// so that a window loop does not go to sleep with work waiting; nullptr for none.
void SetWakeMainThread(void (*wake)());

// Called by ProcessMessages on the UI thread, after the queue and the timers: a window loop
// lets its windows' input and repainting through while a long operation runs.
void SetMessagePump(void (*pump)());

// ---- timers -------------------------------------------------------------------------------

// Fires OnTimer on the UI thread every Interval ms of the clock while enabled, when the
// application processes its queue.
class TTimer : public rtl::TComponent {
public:
    explicit TTimer(rtl::TComponent* owner = nullptr);
    ~TTimer() override;
    bool Enabled() const { return FEnabled; }
    void SetEnabled(bool value);
    uint32_t Interval() const { return FInterval; }
    void SetInterval(uint32_t value);
    rtl::TNotifyEvent OnTimer;

private:
    friend class TApplication;
    void restart();
    bool FEnabled = true;
    uint32_t FInterval = 1000;
    int64_t FDue = 0;
};

}  // namespace vcl
