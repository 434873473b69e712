// xBase engine: the key sorter of index builds. Keys are gathered in a bounded pool; a full
// pool is sorted into a prefix-compressed run, and retrieval merges the runs.
#pragma once

#include <cstdint>
#include <future>
#include <memory>
#include <vector>

#include "platform/rtl/endian.h"
#include "xbase/blockpool.h"
#include "xbase/xbutil.h"

namespace xbase {

// The pages of the runs one sorter writes: the first from the heap, for small sorts, the
// others from a block pool's regions, that can be huge pages (fresh memory is paid for page
// by page, a huge page at a time costs far less); runs that share them leave none half used.
class TxbPageArena {
public:
    uint8_t* NewPage();

private:
    std::vector<std::unique_ptr<uint8_t[]>> FHeapPages;
    TxbBlockPool FBlocks;
};

// One sorted run: records of (type, key length, bytes shared with the previous key, new
// bytes, record number) in pages of 16 KB.
class TxbPageCollection : public rtl::TObject {
public:
    static constexpr size_t PageSize = 16384;
    // arena: where the pages come from (none: a run of its own).
    explicit TxbPageCollection(std::shared_ptr<TxbPageArena> arena = nullptr) : FArena(std::move(arena)) {}
    TxbPageCollection(const TxbPageCollection&) = delete;
    TxbPageCollection& operator=(const TxbPageCollection&) = delete;

    // A place in the run with the key before it, for reading from there on its own.
    struct TCursor {
        size_t Page = 0, Position = 0;
        uint8_t Key[256] = {};
        uint32_t KeyLength = 0;
        uint8_t KeyType = 0;
        int32_t RecNo = 0;
    };

    void Append(uint8_t type, const uint8_t* key, uint32_t length, int32_t recNo);
    // Moves to the next record; false when the run is exhausted.
    bool Advance();
    void Rewind();

    // Decodes the record at the cursor's place into it and moves past it; false at the end.
    bool Read(TCursor& c) const;
    size_t PageCount() const { return FPages.size(); }
    // Whether the cursor's place lies before end's.
    static bool Before(const TCursor& c, const TCursor& end) {
        return c.Page < end.Page || (c.Page == end.Page && c.Position < end.Position);
    }

    bool Exhausted() const { return FDone; }
    const uint8_t* Key() const { return FAt.Key; }
    uint32_t KeyLength() const { return FAt.KeyLength; }
    uint8_t KeyType() const { return FAt.KeyType; }
    int32_t RecNo() const { return FAt.RecNo; }

private:
    struct TPage {
        uint8_t* Bytes;  // PageSize bytes
        size_t Used;
    };
    std::shared_ptr<TxbPageArena> FArena;
    std::vector<TPage> FPages;
    TCursor FAt;
    bool FDone = true;
    // Writing side: the previous key, for the prefix compression.
    uint8_t FLast[256] = {};
    uint32_t FLastLength = 0;
};

inline bool TxbPageCollection::Advance() {
    if (FDone) return false;
    if (!Read(FAt)) FDone = true;
    return !FDone;
}

inline bool TxbPageCollection::Read(TCursor& c) const {
    if (c.Page >= FPages.size()) return false;
    const TPage& page = FPages[c.Page];
    const uint8_t* p = page.Bytes + c.Position;
    // Runs are read front to back, mostly after another thread wrote them: ask for the bytes
    // a few records on before they are needed.
    __builtin_prefetch(p + 512);
    c.KeyType = p[0];
    const uint32_t length = p[1], n = p[2];
    CopyKeyBytes(c.Key + (length - n), p + 3, n);
    c.KeyLength = length;
    c.RecNo = int32_t(rtl::LoadBE32(p + 3 + n));
    c.Position += 3 + n + 4;
    // Places are kept at the start of the next page rather than at the end of one.
    if (c.Position >= page.Used) {
        ++c.Page;
        c.Position = 0;
    }
    return true;
}

// Room for many keys, in memory that can be huge pages (see TxbPageCollection); growing
// leaves the new elements as they are, for the caller fills them.
template <class T>
struct TKeyRoomAllocator : THugeHintedAllocator<T> {
    using value_type = T;
    template <class U>
    struct rebind {
        using other = TKeyRoomAllocator<U>;
    };
    TKeyRoomAllocator() = default;
    template <class U>
    TKeyRoomAllocator(const TKeyRoomAllocator<U>&) {}
    template <class U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... A>
    void construct(U* p, A&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<A>(args)...);
    }
};
template <class T>
using THugeVector = std::vector<T, TKeyRoomAllocator<T>>;

class TxbSort : public rtl::TObject {
public:
    static constexpr int32_t MaxKeyLength = 240;
    static constexpr size_t PoolBytes = 40960;
    static constexpr size_t PoolCount = 96;

    // background: a full pool is sorted on a worker thread while keys are added; a sorter
    // that itself runs on a worker thread sorts it in place.
    TxbSort(int32_t maxKeyLength, const TxbByteTable* keyTable, bool ascending, bool unique,
            bool background = true);
    ~TxbSort() override;

    // How many keys of keyLength bytes a pool holds: so many make one run.
    static int32_t PoolKeys(int32_t keyLength);
    // Whether full pools are sorted on a worker thread from now on.
    void SetBackground(bool on) { FBackground = on; }
    void AddKey(const TxbVariant& key, int32_t recNo);
    // Ends adding and hands over the sorted runs of every key added, leaving none behind.
    std::vector<std::unique_ptr<TxbPageCollection>> TakeRuns();
    // Runs another sorter of the same settings made from keyCount keys join this one's: the
    // keys are merged with this sorter's own as if added here.
    void AddRuns(std::vector<std::unique_ptr<TxbPageCollection>> runs, int32_t keyCount);
    // The next key in order with its record number; false when all were returned.
    bool NextKey(TxbVariant& key, int32_t& recNo);
    // The same as its sortable form (valid until the next call) with its type code.
    bool NextKeyBytes(const uint8_t*& key, uint32_t& length, uint8_t& type, int32_t& recNo);
    static void ValueOf(uint8_t type, const uint8_t* key, uint32_t length, TxbVariant& value);
    // Whether keys of the type are sorted as their own bytes (text and raw keys).
    static bool ByteForm(uint8_t type);
    int32_t KeyCount() const { return FKeyCount; }
    int32_t KeyLengthLimit() const { return FMaxKeyLength; }
    const TxbByteTable* KeyTable() const { return FKeyTable; }
    bool Ascending() const { return FAscending; }
    bool Unique() const { return FUnique; }
    // The runs made so far, counting the one the keys not yet in a run make.
    int32_t RunCount() const {
        return int32_t(FRuns.size()) + (FPending.valid() ? 1 : 0) + (FMemRun || !FEntries.empty() ? 1 : 0);
    }
    // Ends adding and merges the runs on up to threads threads, each taking one range of keys,
    // into runs that follow each other in order; retrieval then reads them one after another,
    // each as soon as its thread is done.
    void MergeRuns(int threads);

    // -1, 0 or 1: key bytes first (through the key table for text), then length; record
    // numbers are compared by the caller.
    int CompareKeys(uint8_t type, const uint8_t* a, uint32_t na, const uint8_t* b, uint32_t nb) const;

private:
    struct TEntry {
        // The first 16 bytes of the key in the order of the keys (through the key table for
        // text, inverted for a descending order), most significant first; zeros after its end.
        uint64_t Prefix, Prefix2;
        uint32_t Offset;  // in the pool: type, length, key bytes
        int32_t RecNo;
    };
    // The heads of a key in the order of the keys; key must have 16 bytes to read.
    void headsOf(uint8_t type, const uint8_t* key, uint32_t length, uint64_t& head, uint64_t& head2) const;
    // Hands the pool's keys to a worker that sorts them into a run while more keys are added;
    // one run at a time is being sorted.
    void flushPool();
    void finishPending();
    // The keys not yet in a run become one, after the run being sorted on a thread.
    void sortRest();
    void sortEntries(THugeVector<TEntry>& entries, const THugeVector<uint8_t>& pool) const;
    std::unique_ptr<TxbPageCollection> sortRun(THugeVector<TEntry>& entries, const THugeVector<uint8_t>& pool) const;
    // Whether cursor a's key and record come before b's.
    bool before(const TxbPageCollection::TCursor& a, const TxbPageCollection::TCursor& b) const;
    // Merges every one of runs from its place in from to its place in to into one run.
    std::unique_ptr<TxbPageCollection> mergeRange(const std::vector<std::unique_ptr<TxbPageCollection>>& runs,
                                                  const std::vector<TxbPageCollection::TCursor>& from,
                                                  const std::vector<TxbPageCollection::TCursor>& to) const;
    // Run i in order: waits for its merge when it is still being merged.
    TxbPageCollection* orderedRun(size_t i);
    // No more keys; keep: the keys not yet in a run stay sorted in the pool for retrieval.
    void endAccepting(bool keep);

    bool FUnique;
    bool FAscending;
    bool FBackground;
    const TxbByteTable* FKeyTable;
    int32_t FKeyCount = 0;
    int32_t FMaxKeyLength;
    bool FAccepting = true;
    bool FStarted = false;  // retrieval began
    bool FFinal = false;    // every key added is in a run or sorted in the pool
    THugeVector<uint8_t> FPool;
    THugeVector<TEntry> FEntries;
    // Room the pools are sorted through (one pool is sorted at a time), never initialised.
    struct TScratch {
        TEntry* Data = nullptr;
        size_t Count = 0;
        ~TScratch() { FreeHugeHinted(Data, Count * sizeof(TEntry)); }
    };
    mutable std::unique_ptr<TScratch> FScratch;
    // Where the runs this sorter writes take their pages.
    std::shared_ptr<TxbPageArena> FArena = std::make_shared<TxbPageArena>();
    std::vector<std::unique_ptr<TxbPageCollection>> FRuns;
    std::future<std::unique_ptr<TxbPageCollection>> FPending;
    // The pool the pending run is sorted from: once that is done, its room takes the next keys.
    struct TPool {
        THugeVector<TEntry> Entries;
        THugeVector<uint8_t> Bytes;
    };
    std::shared_ptr<TPool> FSortingPool;
    // The last keys, sorted in the pool rather than written to a run: read from there.
    bool FMemRun = false;
    // Retrieval: each source's (run's, then the pool's) current key, and a tree of losers
    // over them whose top is the next key.
    struct TSource {
        uint64_t Head, Head2;  // all ones once exhausted
        const uint8_t* Key;
        uint32_t Length;
        uint8_t Type;
        bool Live;
        int32_t RecNo;
    };
    std::vector<TSource> FSources;
    struct TNode {
        uint64_t Head, Head2;  // the source's, kept here for the comparisons on the way up
        uint32_t Source;
    };
    std::vector<TNode> FTree;  // [0]: the winner; [1, leaves): the loser of each match
    size_t FLeaves = 0;
    size_t FMemAt = 0;
    size_t FTaken = SIZE_MAX;  // the source the last key came from, moved on at the next call
    bool sourceBefore(uint32_t a, uint32_t b) const;
    void loadSource(uint32_t i);
    TNode buildTree(size_t node);
    // Whether node a's source comes before b's.
    bool nodeBefore(const TNode& a, const TNode& b) const {
        if (a.Head != b.Head) return a.Head < b.Head;
        if (a.Head2 != b.Head2) return a.Head2 < b.Head2;
        return sourceBefore(a.Source, b.Source);
    }
    bool FOrdered = false;      // the runs hold ranges of keys in order, one after another
    size_t FCurrentRun = 0;
    // While ranges are merged: the runs they are merged from, and each range's merge.
    std::shared_ptr<std::vector<std::unique_ptr<TxbPageCollection>>> FMergeSources;
    std::vector<std::future<std::unique_ptr<TxbPageCollection>>> FMerging;
    bool FHaveLast = false;
    std::vector<uint8_t> FLastKey;
    uint8_t FLastType = 0;
};

// Sortable byte forms shared by the sorter and the compound index format: a double whose
// bytes compare as unsigned in the order of the values.
void DoubleToSortable(double value, uint8_t out[8]);
double SortableToDouble(const uint8_t in[8]);

}  // namespace xbase
