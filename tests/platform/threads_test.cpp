// Threads with Synchronize onto the UI thread's queue, waits on a replaceable clock, timers.
#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <optional>
#include <thread>
#include <vector>

#include "platform/rtl/threads.h"
#include "test_support/manual_clock.h"
#include "test_support/wait.h"

using namespace vcl;

namespace {

// Starting at 1000 unless told otherwise.
class ManualClockScope : public qztest::ManualClock {
public:
    // Tick values in the tests are absolute: a 500 ms wait begun at the default 1000 ends at 1500.
    explicit ManualClockScope(int64_t start = 1000) : qztest::ManualClock(start) {}
};

class FnThread : public TThread {
public:
    // Created suspended, so a test can set fields such as FreeOnTerminate before Resume; Execute
    // only runs the given body, which receives the thread so it can call Synchronize.
    explicit FnThread(std::function<void(FnThread&)> f) : TThread(true), FBody(std::move(f)) {}
    // Ends and joins the thread before the body's captured locals go out of scope.
    ~FnThread() override { TerminateAndWait(); }
    using TThread::Synchronize;
    void Execute() override { FBody(*this); }

private:
    std::function<void(FnThread&)> FBody;
};

}  // namespace

TEST(Threads, SynchronizeRunsOnTheUiThreadAndPassesExceptionsBack) {
    std::atomic<bool> ranOnMain{false};
    std::atomic<bool> caught{false};
    FnThread t([&](FnThread& self) {
        // IsMainThread is read inside the synchronized call, so true proves that the call ran on
        // the UI thread.
        self.Synchronize([&] { ranOnMain = IsMainThread(); });
        try {
            // The exception thrown on the UI thread comes out of the worker's Synchronize call and
            // is caught there with its message.
            self.Synchronize([] { throw rtl::Exception("from the UI thread"); });
        } catch (const rtl::Exception& e) {
            caught = e.Message == "from the UI thread";
        }
    });
    EXPECT_TRUE(t.Suspended());
    t.Resume();
    t.WaitFor();  // processes the queue while waiting
    EXPECT_TRUE(ranOnMain);
    EXPECT_TRUE(caught);
    EXPECT_TRUE(t.Finished());
}

// The UI thread waits for an event while serving the calls of the thread that will set it;
// a quit request ends such a wait.
TEST(Threads, SynchronizeUntilServesTheQueueWhileWaiting) {
    TEvent done(false, false);
    std::atomic<int> calls{0};
    FnThread t([&](FnThread& self) {
        for (int i = 0; i < 3; ++i) self.Synchronize([&] { ++calls; });
        self.Synchronize([&] { done.SetEvent(); });
    });
    t.Resume();
    // Returns true once done is set; by then all three earlier calls have been served, because
    // each Synchronize blocks until its call has run.
    EXPECT_TRUE(Application().SynchronizeUntil(done));
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(done.WaitFor(0), TWaitResult::wrTimeout) << "the auto-reset signal was taken";
    t.WaitFor();
    TEvent never(true, false);
    // With a quit requested, a wait on an event nobody sets ends with false instead of hanging;
    // ClearTerminated undoes the request for what follows.
    Application().Terminate();
    EXPECT_FALSE(Application().SynchronizeUntil(never));
    Application().ClearTerminated();
    never.SetEvent();
    EXPECT_TRUE(Application().SynchronizeUntil(never));
    EXPECT_EQ(never.WaitFor(0), TWaitResult::wrSignaled) << "a manual-reset event stays set";
}

TEST(Threads, OnTerminateRunsOnUiThreadAndFreeOnTerminateFreesTheObject) {
    std::atomic<int> terminated{0};
    // Allocated with new and never deleted here: FreeOnTerminate deletes it after it ends, so t
    // must not be touched while it runs.
    auto* t = new FnThread([](FnThread&) {});
    t->FreeOnTerminate = true;
    // Adds 1 on the UI thread and 100 elsewhere, so a total of 1 means exactly one call, made on
    // the UI thread.
    t->OnTerminate = [&](rtl::TObject*) { terminated += IsMainThread() ? 1 : 100; };
    t->Resume();
    // Idle means no worker runs any more: this one has ended.
    EXPECT_TRUE(Application().ProcessUntilIdle());
    EXPECT_EQ(terminated.load(), 1);
    EXPECT_EQ(Application().RunningThreads(), 0);
}

TEST(Threads, ExceptionInExecuteEndsOnlyThatThread) {
    // The exception is kept in FatalException instead of escaping the thread, and WaitFor returns
    // normally.
    FnThread t([](FnThread&) { throw rtl::Exception("boom"); });
    t.Resume();
    t.WaitFor();
    ASSERT_TRUE(t.FatalException);
    EXPECT_THROW(std::rethrow_exception(t.FatalException), rtl::Exception);
}

TEST(Threads, WaitsMeasureTheManualClock) {
    ManualClockScope mc;
    TEvent ev(false, false);
    std::atomic<int> result{-1};
    std::atomic<int64_t> wokeAt{0};
    FnThread t([&](FnThread&) {
        result = int(ev.WaitFor(500));
        wokeAt = GetTickCount();
    });
    t.Resume();
    // Becoming idle requires the worker to be blocked in its wait, so the clock moves only after
    // the wait has started at 1000.
    ASSERT_TRUE(Application().ProcessUntilIdle());
    mc.clock.Advance(499);
    ASSERT_TRUE(Application().ProcessUntilIdle());
    EXPECT_EQ(result.load(), -1);  // still waiting: its time is not up
    // The last millisecond reaches 1500, where the wait times out and the worker reads the clock.
    mc.clock.Advance(1);
    t.WaitFor();
    EXPECT_EQ(result.load(), int(TWaitResult::wrTimeout));
    EXPECT_EQ(wokeAt.load(), 1500);
}

// A wait on descriptors ends when one is ready or when its time is up on the clock in force,
// and counts as quiet meanwhile.
TEST(Threads, DescriptorWaitsMeasureTheManualClock) {
    ManualClockScope mc;
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::atomic<int> result{-2};
    std::atomic<int64_t> wokeAt{0};
    auto waiter = [&](FnThread&) {
        pollfd p{fds[0], POLLIN, 0};
        // PollOnClock gives 0 when its 500 ms on the manual clock run out and 1 when the
        // descriptor is readable.
        result = PollOnClock(&p, 1, 500);
        wokeAt = GetTickCount();
    };
    {
        FnThread t(waiter);
        t.Resume();
        ASSERT_TRUE(Application().ProcessUntilIdle());
        mc.clock.Advance(499);
        ASSERT_TRUE(Application().ProcessUntilIdle());
        EXPECT_EQ(result.load(), -2);  // still waiting
        mc.clock.Advance(1);
        t.WaitFor();
        EXPECT_EQ(result.load(), 0);
        EXPECT_EQ(wokeAt.load(), 1500);
    }
    {
        // result still holds 0 from the first run; setting -2 again tells the new outcome apart.
        result = -2;
        FnThread t(waiter);
        t.Resume();
        ASSERT_TRUE(Application().ProcessUntilIdle());
        // Data on the pipe wakes the second waiter while the clock, still at 1500 from the first
        // block, does not move.
        ASSERT_EQ(write(fds[1], "x", 1), 1);
        t.WaitFor();
        EXPECT_EQ(result.load(), 1);
        EXPECT_EQ(wokeAt.load(), 1500);  // no time passed
    }
    close(fds[0]);
    close(fds[1]);
}

// A test can see a worker hand work over without this thread taking it.
TEST(Threads, WaitUntilQueuedSeesWorkHandedOverAndRunsNothing) {
    std::atomic<int> ran{0};
    FnThread t([&](FnThread& self) { self.Synchronize([&] { ++ran; }); });
    t.Resume();
    // Returns true once the worker has queued its call, which is left unrun; the worker stays
    // blocked in Synchronize until WaitFor serves the call.
    ASSERT_TRUE(Application().WaitUntilQueued());
    EXPECT_EQ(ran.load(), 0);
    t.WaitFor();
    EXPECT_EQ(ran.load(), 1);
    EXPECT_FALSE(Application().WaitUntilQueued(1));  // nothing queued now
}

TEST(Threads, EventsAndSemaphores) {
    // The arguments are manual-reset first, then initial state: this event starts set, and the
    // first wait takes the signal.
    TEvent autoReset(false, true);
    EXPECT_EQ(autoReset.WaitFor(0), TWaitResult::wrSignaled);
    EXPECT_EQ(autoReset.WaitFor(0), TWaitResult::wrTimeout);
    TEvent manual(true, false);
    manual.SetEvent();
    EXPECT_EQ(manual.WaitFor(0), TWaitResult::wrSignaled);
    EXPECT_EQ(manual.WaitFor(0), TWaitResult::wrSignaled);
    manual.ResetEvent();
    EXPECT_EQ(manual.WaitFor(1), TWaitResult::wrTimeout);

    // Count 0 and maximum 2: releasing two reaches the maximum, one more is refused and leaves the
    // count at 2, so exactly two waits succeed.
    TSemaphore sem(0, 2);
    EXPECT_TRUE(sem.Release(2));
    EXPECT_FALSE(sem.Release(1));  // past the maximum
    EXPECT_EQ(sem.WaitFor(0), TWaitResult::wrSignaled);
    EXPECT_EQ(sem.WaitFor(0), TWaitResult::wrSignaled);
    EXPECT_EQ(sem.WaitFor(0), TWaitResult::wrTimeout);

    // a setter on another thread wakes an endless wait
    TEvent ev(false, false);
    FnThread setter([&](FnThread&) { ev.SetEvent(); });
    setter.Resume();
    // The INFINITE wait can only return once the setter thread has run.
    EXPECT_EQ(ev.WaitFor(INFINITE), TWaitResult::wrSignaled);
    setter.WaitFor();
}

TEST(Threads, TimersFireOnTheClock) {
    ManualClockScope mc;
    int fired = 0;
    {
        TTimer timer;
        // Timers fire only while ProcessMessages runs and a full interval has passed on the manual
        // clock; one elapsed interval gives one call, however often messages are processed.
        timer.SetInterval(100);
        timer.OnTimer = [&](rtl::TObject*) { ++fired; };
        Application().ProcessMessages();
        EXPECT_EQ(fired, 0);
        mc.clock.Advance(100);
        Application().ProcessMessages();
        EXPECT_EQ(fired, 1);
        Application().ProcessMessages();
        EXPECT_EQ(fired, 1);
        // While disabled, 300 ms pass without a call; once enabled again, 100 more ms give the
        // second call.
        timer.SetEnabled(false);
        mc.clock.Advance(300);
        Application().ProcessMessages();
        EXPECT_EQ(fired, 1);
        timer.SetEnabled(true);
        mc.clock.Advance(100);
        Application().ProcessMessages();
        EXPECT_EQ(fired, 2);
    }
    mc.clock.Advance(1000);
    Application().ProcessMessages();  // a freed timer never fires
    EXPECT_EQ(fired, 2);
}

TEST(Threads, UiThreadSleepMovesTheManualClock) {
    ManualClockScope mc(0);
    // With the manual clock, Sleep on the UI thread moves the clock by the asked time instead of
    // waiting: 0 + 250 = 250.
    Sleep(250);
    EXPECT_EQ(GetTickCount(), 250);
}

TEST(Threads, ManyThreadsStartAndStopCleanly) {
    std::atomic<int> syncs{0};
    std::vector<std::unique_ptr<FnThread>> threads;
    // Sixteen workers each keep synchronizing, paced by Sleep(1), until their destructor
    // terminates them; the UI thread serves calls until at least 16 have run, so the workers are
    // still busy when they are freed.
    for (int i = 0; i < 16; ++i) {
        threads.push_back(std::make_unique<FnThread>([&](FnThread& self) {
            while (!self.Terminated()) {
                self.Synchronize([&] { ++syncs; });
                Sleep(1);
            }
        }));
        threads.back()->Resume();
    }
    while (syncs.load() < 16) Application().ProcessMessages();
    threads.clear();  // each destructor terminates and waits, serving the queue meanwhile
    EXPECT_GT(syncs.load(), 0);
    // None of the 16 workers is still counted once all have been freed.
    EXPECT_EQ(Application().RunningThreads(), 0);
}

TEST(Threads, AWorkerInAnOutsideWaitCountsAsQuiet) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    for (bool marked : {false, true}) {
        std::atomic<bool> reading{false};
        FnThread t([&](FnThread&) {
            std::optional<TOutsideWait> quiet;
            // On the marked round the TOutsideWait lives until the body ends, so it covers the
            // blocking read.
            if (marked) quiet.emplace();
            // Set just before the read so the UI thread starts checking only once the worker is
            // about to block.
            reading = true;
            char c;
            (void)!read(fds[0], &c, 1);
        });
        t.Resume();
        while (!reading) std::this_thread::yield();
        // Unmarked, a thread blocked in read looks busy for as long as it blocks.
        EXPECT_EQ(Application().ProcessUntilIdle(marked ? qztest::kWaitMs : 100), marked);
        // One byte ends the read in both rounds so the thread can finish.
        ASSERT_EQ(write(fds[1], "x", 1), 1);
        t.WaitFor();
    }
    close(fds[0]);
    close(fds[1]);
}
