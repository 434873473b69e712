// Files read and compressed ahead of their turn on worker threads. The writer takes them
// back in list order, so the archive holds the same entries in the same order with the same
// bytes as when every file is packed in turn; events stay on the writer's thread.
#pragma once

#include <sys/stat.h>

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "zip/deflate.h"

namespace zip {

// A source file opened for reading, closed with the object.
struct TSource {
    int Fd = -1;
    int Error = 0;  // errno of a failed read
    TSource() = default;
    TSource(const TSource&) = delete;
    TSource& operator=(const TSource&) = delete;
    ~TSource();
    // Opens a regular file below 4 GB (larger ones need records the writer does not write).
    bool Open(const std::string& name, struct stat& sb);
    size_t Read(uint8_t* b, size_t max);
};

// Stored entries are read in blocks of this size.
constexpr size_t StoreBlock = 16000;

// One file read and packed in full.
struct TPackedFile {
    bool Opened = false;
    struct stat Stat {};
    int Error = 0;              // errno of a failed read
    uint32_t Crc = 0xFFFFFFFF;  // running value, not yet inverted
    int64_t Read = 0;
    std::vector<uint32_t> Reads;  // every read's size, in order: the progress to report
    std::vector<uint8_t> Data;    // the entry's data as it goes into the archive
    bool Stored = false;          // packed as a stored entry, not deflated
    TDeflater::TResult Result;    // of the deflater, unless stored
};

class TPackAhead {
public:
    struct TJob {
        std::string Name;
        bool Store = false;
    };
    // Workers pack the jobs in order at the level given, keeping at most about budget bytes
    // of finished data waiting; files larger than largest are left to the caller.
    TPackAhead(std::vector<TJob> jobs, int level, unsigned workers, size_t budget, size_t largest);
    ~TPackAhead();
    TPackAhead(const TPackAhead&) = delete;
    TPackAhead& operator=(const TPackAhead&) = delete;

    // The packed file of job index (waiting for it), or null when the caller packs it
    // itself. Indexes are taken in increasing order.
    std::unique_ptr<TPackedFile> Take(size_t index);

    // Workers worth starting on this machine besides the writer's thread.
    static unsigned DefaultWorkers();

    // Waits until a worker has taken up job index, so that Take finds it started (at once
    // when there are no workers). Indexes are waited for in increasing order, each after
    // the ones before it were taken.
    void WaitStarted(size_t index);
    // Waits until every worker waits for room or has run out of jobs; answers how many
    // jobs the workers have taken up so far.
    size_t WaitIdle();

private:
    enum class TState { Waiting, Working, Done, Declined };
    struct TSlot {
        TJob Job;
        TState State = TState::Waiting;
        std::unique_ptr<TPackedFile> Packed;
    };
    void Work();
    std::unique_ptr<TPackedFile> Pack(const TJob& job, TDeflater& deflater) const;

    std::vector<TSlot> FSlots;
    int FLevel;
    size_t FBudget;
    size_t FLargest;
    std::mutex FLock;
    std::condition_variable FWork;  // a job or room for one, or stop
    std::condition_variable FDone;  // a job finished
    size_t FNext = 0;               // the next job a worker claims
    size_t FWaiting = 0;            // bytes of finished data not taken yet
    size_t FTakenUp = 0;            // jobs the workers started
    size_t FWorking = 0;            // jobs being packed right now
    bool FStop = false;
    std::vector<std::thread> FThreads;
};

}  // namespace zip
