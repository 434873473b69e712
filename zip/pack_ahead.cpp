/*
 * Worker threads claim jobs in list order, read each file whole into memory, stored or deflated,
 * with its CRC and read sizes, and leave it in the job's slot for Take. One mutex guards all slots
 * and counters; FWork wakes workers on room or stop, FDone wakes waiters when a worker claims or
 * finishes a job. A slot goes Waiting, Working, Done, or Declined when the writer got there first,
 * packing gave nothing, or the result was taken.
 */
#include "zip/pack_ahead.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "zip/records.h"
#include "zip/zip_lib.h"

namespace zip {

TSource::~TSource() {
    if (Fd >= 0) ::close(Fd);
}

bool TSource::Open(const std::string& name, struct stat& sb) {
    Fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    // False for an unopenable, unstat-able, non-regular or oversized file; any descriptor opened
    // stays with the object and is closed by the destructor.
    return Fd >= 0 && ::fstat(Fd, &sb) == 0 && S_ISREG(sb.st_mode) && uint64_t(sb.st_size) <= MaxSourceSize;
}

size_t TSource::Read(uint8_t* b, size_t max) {
    for (;;) {
        ssize_t n = ::read(Fd, b, max);
        if (n < 0 && errno == EINTR) continue;
        // A read error ends the input; the entry is then refused, not stored short.
        if (n < 0) Error = errno;
        return n < 0 ? 0 : size_t(n);
    }
}

TPackAhead::TPackAhead(std::vector<TJob> jobs, int level, unsigned workers, size_t budget, size_t largest)
    : FLevel(level), FBudget(budget), FLargest(largest) {
    FSlots.resize(jobs.size());
    for (size_t i = 0; i < jobs.size(); ++i) FSlots[i].Job = std::move(jobs[i]);
    try {
        for (unsigned i = 0; i < workers; ++i) FThreads.emplace_back([this] { Work(); });
    } catch (...) {
        // Fewer workers (none at all) only means more files packed by the caller.
    }
}

TPackAhead::~TPackAhead() {
    {
        std::lock_guard l(FLock);
        FStop = true;
    }
    FWork.notify_all();
    for (auto& t : FThreads) t.join();
}

unsigned TPackAhead::DefaultWorkers() {
    unsigned n = std::thread::hardware_concurrency();
    // One hardware thread is left to the writer and at most 4 workers run: 8 threads give 4, 3
    // give 2, 1 gives 0.
    return n <= 1 ? 0 : std::min(n - 1, 4u);
}

std::unique_ptr<TPackedFile> TPackAhead::Take(size_t index) {
    std::unique_lock l(FLock);
    TSlot& s = FSlots.at(index);
    if (s.State == TState::Waiting) {
        // Not started yet: the caller is quicker doing it than waiting for a worker.
        s.State = TState::Declined;
        // Advancing FNext keeps workers from ever claiming this job.
        FNext = std::max(FNext, index + 1);
        return nullptr;
    }
    FDone.wait(l, [&] { return s.State == TState::Done || s.State == TState::Declined; });
    if (s.State == TState::Declined) return nullptr;
    s.State = TState::Declined;
    // Taking frees budget, so workers waiting for room are woken.
    FWaiting -= s.Packed->Data.size();
    FWork.notify_all();
    return std::move(s.Packed);
}

void TPackAhead::WaitStarted(size_t index) {
    std::unique_lock l(FLock);
    FDone.wait(l, [&] { return FThreads.empty() || FSlots.at(index).State != TState::Waiting || FNext > index; });
}

size_t TPackAhead::WaitIdle() {
    std::unique_lock l(FLock);
    FDone.wait(l, [&] { return FThreads.empty() || (FWorking == 0 && (FNext >= FSlots.size() || FWaiting >= FBudget)); });
    return FTakenUp;
}

void TPackAhead::Work() {
    TDeflater deflater;
    std::unique_lock l(FLock);
    for (;;) {
        // The budget is checked before claiming, so the file claimed last can push FWaiting past
        // it.
        FWork.wait(l, [&] { return FStop || FNext >= FSlots.size() || FWaiting < FBudget; });
        if (FStop || FNext >= FSlots.size()) return;
        TSlot& s = FSlots[FNext++];
        s.State = TState::Working;
        ++FTakenUp;
        ++FWorking;
        FDone.notify_all();
        // Packing runs unlocked; the slot stays valid because FSlots is never resized after
        // construction.
        l.unlock();
        std::unique_ptr<TPackedFile> p;
        try {
            p = Pack(s.Job, deflater);
        } catch (...) {
            p.reset();  // out of memory: the caller packs it as it streams
        }
        l.lock();
        --FWorking;
        if (p) {
            FWaiting += p->Data.size();
            s.Packed = std::move(p);
            s.State = TState::Done;
        } else {
            s.State = TState::Declined;
        }
        FDone.notify_all();
    }
}

std::unique_ptr<TPackedFile> TPackAhead::Pack(const TJob& job, TDeflater& deflater) const {
    auto p = std::make_unique<TPackedFile>();
    TSource src;
    p->Opened = src.Open(job.Name, p->Stat);
    if (!p->Opened) return p;
    size_t size = size_t(p->Stat.st_size);
    // Null makes the slot Declined so the caller packs it; a file that failed to open instead
    // comes back with Opened false.
    if (size > FLargest) return nullptr;
    auto read = [&](uint8_t* b, size_t max) {
        size_t n = src.Read(b, max);
        p->Crc = CRCBuffer(p->Crc, b, n);
        p->Read += int64_t(n);
        p->Reads.push_back(uint32_t(n));
        return n;
    };
    p->Stored = job.Store;
    if (job.Store) {
        // The same reads as a stored entry written in turn, straight into the data.
        for (;;) {
            size_t at = p->Data.size();
            p->Data.resize(at + StoreBlock);
            size_t n = read(p->Data.data() + at, StoreBlock);
            p->Data.resize(at + n);
            if (n == 0) break;
        }
        p->Result.Method = 0;
    } else {
        // Half the size plus 64 bytes is only a first guess; the vector still grows if the data is
        // larger.
        p->Data.reserve(size / 2 + 64);
        p->Result = deflater.Deflate(FLevel, read, [&](const uint8_t* d, size_t n) { p->Data.insert(p->Data.end(), d, d + n); });
    }
    p->Error = src.Error;
    return p;
}

}  // namespace zip
