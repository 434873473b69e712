// xBase engine: the B-tree page model, tags and index files shared by the NTX, NDX, MDX and
// CDX formats. Only one path from the root to a leaf is held in memory per tag.
#pragma once

#include <algorithm>
#include <climits>
#include <cstring>
#include <functional>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/rtl/scope_guard.h"
#include "xbase/blockpool.h"
#include "xbase/dbf.h"
#include "xbase/expression.h"
#include "xbase/kept_pages.h"
#include "xbase/xbutil.h"

namespace xbase {

class XBobjIndexTag;
class XBobjIndexFile;
class TxbDBFTableLink;
class TxbSort;

// A key that does not fit the slot its index was built for.
inline constexpr const char* rsKeyTooLong = "Key is longer than the index key";

// Deeper trees than this are cycles or garbage: 32 levels hold more keys than a file can.
constexpr int xbMaxDepth = 32;

// Record number that places a key after all equal keys.
constexpr int32_t xbAfterEqual = INT32_MAX;

// Navigation codes of XBobjIndexTag::Navigate.
enum : int32_t { xbnNext = -1, xbnPrior = -2, xbnFirst = -3, xbnLast = -4, xbnCurrent = -5 };

class XBobjIndexKeyData : public TxbVariant {
public:
    explicit XBobjIndexKeyData(int32_t capacity = 0) : TxbVariant(capacity) {}
    XBobjIndexKeyData(const XBobjIndexKeyData&) = default;
    XBobjIndexKeyData& operator=(const XBobjIndexKeyData&) = default;
    XBobjIndexKeyData* Clone() const { return new XBobjIndexKeyData(*this); }

    int32_t RecNo = 0;
    int32_t Ref = 0;
};

// Node kinds.
enum : int { xbkInterior = 0, xbkNewRoot = 1, xbkInteriorPlain = 2, xbkLeaf = 3 };

// One page in memory, owning its entries in key order and its one loaded child.
class XBobjIndexKey : public TxbCollection<XBobjIndexKeyData> {
public:
    XBobjIndexKey(XBobjIndexTag* tag, XBobjIndexKey* parent) : Parent(parent), Tag(tag) {}

    bool IsLeaf() const { return NodeKind == xbkLeaf; }
    XBobjIndexKeyData* Entry(int i) const { return Items(i); }
    XBobjIndexKeyData* Last() const { return Items(Count() - 1); }
    // True when, walking up, this page is each time its parent's current last child.
    bool OnRightPath() const;

    int32_t PageRef = 0;
    XBobjIndexKey* Parent = nullptr;
    std::unique_ptr<XBobjIndexKey> Child;
    XBobjIndexTag* Tag;
    int NodeKind = xbkLeaf;
    int32_t Pos = -1;
    bool Changed = false;
    uint32_t Link[2] = {0xFFFFFFFFu, 0xFFFFFFFFu};
    // Decoded from the file and unchanged since: it may be kept for later reads.
    bool FromDisk = false;
    // Entries decoded from the page itself (the rest come from its place in the tree), and the
    // reference after the last of them, for formats whose page holds one reference more than keys.
    int32_t OwnCount = -1;
    int32_t RightRef = 0;
    // Estimated bytes while kept (0: not counted yet).
    size_t KeptBytes = 0;
    // Which decoding of its file this page is (0: made in memory); for formats that fill a last
    // entry from the parent, the decoding and position of the parent it was last filled from.
    uint64_t Serial = 0, TailFrom = 0;
    int32_t TailPos = -1;

    // The page's own keys in one block, made when the page is first kept: a search touches the
    // block instead of objects per key. The block starts with a mirror of the page as kept
    // (written each time it is kept, while the page cannot change), so that a seek over kept
    // pages need not touch the page itself; then the first 8 bytes of every key as big-endian
    // numbers when every key has them (the halving mostly decides on these alone), for a branch
    // the blocks of its children as last found in the store, the child references, the record
    // numbers, and a slot per key: its length (-1: compared through its entry), its type, its
    // bytes.
    struct TFlatKeys {
        struct TMirror {
            int32_t PageRef, Count, FlatCount, Stride, RefsAt, SlotsAt, ChildAt;
            bool Leaf, HasHeads;
            const XBobjIndexTag* Tag;
            const XBobjIndexKey* Page;
            // The children's blocks hold while the store's epoch is this one.
            uint64_t ChildEpoch;
            uint64_t Serial, TailFrom;
            int32_t OwnCount, TailPos, RightRef;
            // The entry after the own ones is the end mark a root gets.
            bool EndTail;
        };
        static constexpr int32_t HeadsAt = (int32_t(sizeof(TMirror)) + 7) / 8 * 8;
        static constexpr int32_t SlotHead = 8;

        class TView {
        public:
            explicit TView(const uint8_t* block) : B(block) {}
            const TMirror& Mirror() const { return *reinterpret_cast<const TMirror*>(B); }
            int32_t Count() const { return Mirror().FlatCount; }
            bool HasHeads() const { return Mirror().HasHeads; }
            uint64_t Head(int i) const {
                uint64_t v;
                std::memcpy(&v, B + HeadsAt + 8 * i, sizeof v);
                return v;
            }
            int32_t Ref(int i) const { return load(Mirror().RefsAt + 4 * i); }
            int32_t RecNo(int i) const { return load(Mirror().RefsAt + 4 * (Count() + i)); }
            const uint8_t* Slot(int i) const { return B + Mirror().SlotsAt + size_t(i) * size_t(Mirror().Stride); }
            int32_t Length(int i) const {
                int32_t v;
                std::memcpy(&v, Slot(i), sizeof v);
                return v;
            }
            TxbVarType Type(int i) const { return TxbVarType(Slot(i)[4]); }
            const uint8_t* Bytes(int i) const { return Slot(i) + SlotHead; }
            uint8_t* Child(int i) const {
                uint8_t* p;
                std::memcpy(&p, B + Mirror().ChildAt + 8 * i, sizeof p);
                return p;
            }

        private:
            int32_t load(int32_t at) const {
                int32_t v;
                std::memcpy(&v, B + at, sizeof v);
                return v;
            }
            const uint8_t* B;
        };

        TFlatKeys() = default;
        ~TFlatKeys() { Reset(); }
        TFlatKeys(const TFlatKeys&) = delete;
        TFlatKeys& operator=(const TFlatKeys&) = delete;
        void Reset();

        int32_t Count = -1;  // -1: not made
        size_t Bytes = 0;
        uint8_t* Block = nullptr;  // from Pool
        TxbBlockPool* Pool = nullptr;
        const uint8_t* Data() const { return Block; }
        TView View() const { return TView(Data()); }
    };
    TFlatKeys Flat;
    // Only while the page is as it was read: any change clears FromDisk or sets Changed.
    bool FlatUsable() const { return Flat.Count >= 0 && FromDisk && !Changed && Flat.Count <= Count(); }
    // Entry i into to, from the flat form when it holds the entry.
    void CopyEntry(int i, XBobjIndexKeyData& to) const;
    void MakeFlat(TxbBlockPool& pool);
    // While a leaf is kept, its own entries of bytes live in the flat block alone (their places
    // in the list hold null); they are made again when the page leaves the store.
    void DropEntriesIntoFlat();
    void RestoreEntries();
    bool EntriesInFlat = false;
    int32_t EntryCapacity = 0;
    // Writes the page's state into the flat block's mirror.
    void MirrorFlat();
};

class XBobjIndexTag : public rtl::TObject {
public:
    XBobjIndexTag(XBobjIndexFile* file, std::string_view name, int32_t headerOffset);
    ~XBobjIndexTag() override;
    XBobjIndexTag(const XBobjIndexTag&) = delete;
    XBobjIndexTag& operator=(const XBobjIndexTag&) = delete;

    // In slot order.
    virtual void NormalizeKey(XBobjIndexKeyData& key, bool search);
    virtual void BuildTag(std::string_view name, std::string_view keyExpr, bool unique, bool ascending,
                          std::string_view forExpr);
    virtual bool AddKey(const XBobjIndexKeyData& key);
    virtual int32_t ReadRoot();
    virtual bool ReadPage(int32_t offset, XBobjIndexKey& page);
    virtual void WritePage(XBobjIndexKey& page);
    virtual void ReadHeader();
    virtual void WriteHeader();
    virtual void CompileKey();
    virtual void CompileFor();
    virtual bool EvaluateKey(XBobjIndexKeyData& key, bool& forOk);
    virtual bool EvaluateFor();

    // A search text cut to the characters a key holds, then normalised with the search flag.
    void NormalizeSearchKey(XBobjIndexKeyData& key);
    // Evaluates the first terms terms of the key expression alone (its text up to the terms-th
    // "+" or "-" outside quotes, brackets and parentheses), each at its own width.
    bool EvaluateLeadingTerms(int terms, XBobjIndexKeyData& key);
    int32_t Seek(const XBobjIndexKeyData& key);
    // An exact seek that leaves the tag's path and current key as they were.
    int32_t SeekWithoutMove(const XBobjIndexKeyData& key);
    int32_t Navigate(int32_t code);
    int32_t Reposition(int32_t recNo);
    bool KeyUpdate(int32_t recNo, bool appended);
    // Evaluates the key and FOR condition of the record in the table's buffer as a key update
    // would, raising what the update would raise: called before the record is written.
    void CheckKey();
    void SetRange(const XBobjIndexKeyData* low, const XBobjIndexKeyData* high, bool partialHigh,
                  bool checkLowAtHigh, bool lowInclusive);
    // 2: only load; 1: position on the table's current record; 0: go to the first key.
    void LoadRoot(int mode);
    // Writes the changed pages of the loaded path and drops it; writes a changed header.
    void Release();
    // Writes the changed pages of the loaded path, keeping it.
    void Flush();
    // Deletes the key the tag stands on.
    bool DeleteCurrent();
    std::string KeyExpression() const;
    int Compare(const TxbVariant& a, const TxbVariant& b, int prefix) const;

    const std::string& Name() const { return FName; }
    const std::string& TypeMark() const { return FType; }
    const std::string& KeyText() const { return FKeyExpr; }
    const std::string& ForText() const { return FForExpr; }
    bool Unique() const { return FUnique; }
    bool Ascending() const { return FAscending; }
    bool HasFor() const { return FHasFor; }
    // Whether key updates keep the tag: its key, and its FOR condition when it has one, compiled.
    bool Maintainable() const;
    bool KeyCompiled() const { return FKeyHandler != nullptr; }
    bool DescendingByCompare() const { return FDescCompare; }
    bool DescendingByNavigation() const { return FDescNavigate; }
    char KeyType() const { return FKeyType; }
    int32_t KeyLength() const { return FKeyLength; }
    int32_t MaxKeys() const { return FMaxKeys; }
    int32_t HeaderOffset() const { return FHeaderOffset; }
    int32_t RootOffset() const { return FRootOffset; }
    bool IsBOF() const { return FBOF; }
    bool IsEOF() const { return FEOF; }
    bool KeyChanged() const { return FKeyChanged; }
    const XBobjIndexKeyData& CurrentKey() const { return FCurKey; }
    // The loaded path from the root (a path a seek only borrowed from the kept pages is loaded first).
    XBobjIndexKey* Root();
    XBobjIndexFile* File() const { return FFile; }
    bool HeaderChanged() const { return FHeaderChanged; }
    void SetHeaderChanged() { FHeaderChanged = true; }
    // Pages read from the file, and pages the tree walks brought onto the tag's path, loaded or
    // borrowed (from the file or kept ones).
    int64_t PagesRead() const { return FPagesRead; }
    int64_t PagesVisited() const { return FPagesVisited; }
    // Where a page reference lies in the file and how many bytes a page takes.
    virtual int64_t PageOffset(int32_t ref) const { return ref; }
    virtual int32_t PageSpan() const { return 512; }

protected:
    // Characters of text a key holds (a collation may store more bytes for each).
    virtual int32_t KeyTextLength() const { return FKeyLength; }
    friend class XBobjIndexFile;
    // A kept page is put into a place in the tree: formats that decode part of a page from
    // its parent rebuild that part here.
    virtual void AttachPage(XBobjIndexKey& page);
    // Whether the kept page, as it stands, already holds what AttachPage would give it as the
    // child at parentPos of parent (none: the root), onRightPath telling whether every page
    // above is at its last entry. Only then may a seek search it without loading it.
    virtual bool AttachedAt(const XBobjIndexKey::TFlatKeys::TMirror& page,
                            const XBobjIndexKey::TFlatKeys::TMirror* parent, int parentPos, bool onRightPath) const;
    // The page ref as a child of parent (or as the root): a kept decoded page, else read.
    std::unique_ptr<XBobjIndexKey> fetchPage(int32_t ref, XBobjIndexKey* parent);
    // Gives the pages of a path that match the file to the file's page store, frees the rest.
    void recycle(std::unique_ptr<XBobjIndexKey> page);
    // When another program changed the file: the loaded path and the kept pages are dropped.
    bool refreshIfChanged();
    // Writes the loaded path and frees it without keeping its pages.
    void dropPath();
    // Loads the page ref as the child of page, freeing another loaded child first.
    XBobjIndexKey* loadChild(XBobjIndexKey& page, int pos, bool fromEnd);
    void dropChild(XBobjIndexKey& page);
    void flushFrom(XBobjIndexKey* deepest);
    // -1 on the first greater key, 0 on an equal key, 1 beyond the last key.
    int searchPage(XBobjIndexKey& page, const XBobjIndexKeyData& key, int32_t recNo, int prefix);
    // The page's flat block when a search may use it.
    const uint8_t* flatOf(const XBobjIndexKey& page) const;
    // Compare(key, entry i of page) for a key of bytes without a collation, through flat.
    // head: the key's first 8 bytes as a big-endian number, 0 when it has fewer.
    int compareFlat(const XBobjIndexKey& page, XBobjIndexKey::TFlatKeys::TView flat, int i,
                    const XBobjIndexKeyData& key, uint64_t head, int prefix) const;
    int32_t refAt(const XBobjIndexKey& page, int i) const;
    int search(const XBobjIndexKeyData& key, int32_t recNo, int prefix);
    // The search of a seek: over the kept pages without taking them out of the file's store
    // when every page of the way is kept, else through the loaded path. key is normalized.
    int seekSearch(const XBobjIndexKeyData& key, int32_t recNo, int prefix);
    // search over kept pages only, recording the path it borrows; xbNotKept when a page of the
    // way is not kept as it would be loaded (the caller then searches the loaded path).
    static constexpr int xbNotKept = 2;
    struct TKeptSearch;
    // known: the page's block as its parent's block remembers it, else null.
    int searchKept(const TKeptSearch& s, int32_t ref, uint8_t* known, uint8_t* parent, int parentPos, bool onRightPath,
                   int depth);
    // Turns a borrowed path into the loaded one: its pages are taken from the store (or read
    // again) at the positions the seek left.
    void loadBorrowed();
    // The borrowed path moved to the last key, or to the key before the one it stands on (false
    // when that is not in the kept pages as they would be loaded, or there is none).
    bool borrowedLast();
    bool borrowedPrior();
    bool goFirst(XBobjIndexKey& page);
    bool goLast(XBobjIndexKey& page);
    bool goNext(XBobjIndexKey& page);
    bool goPrior(XBobjIndexKey& page);
    XBobjIndexKey* leaf() const;
    bool takeCurrent();
    // takeCurrent after a seek, from the leaf it borrowed when it borrowed one.
    bool takeSeekResult();
    // The root's reference was read since the file last changed or dropped its kept pages.
    bool rootKnown() const;
    // The entry's key and record number replace the separator for page in its parent, and
    // further up while the replaced entry is the last of its page.
    void replaceSeparator(XBobjIndexKey& page);
    void removeEntry(XBobjIndexKey& page);
    int rangeCheck();
    bool ensureRoot();
    void freeRoot();
    // Moves the first count entries of an overfull page to a newly allocated page and puts
    // their last key into the parent before the page's own entry (a root gets a new root
    // above it that keeps the root's offset). The caller writes the new page and frees it.
    std::unique_ptr<XBobjIndexKey> splitOff(XBobjIndexKey& page, int count);
    // Adds the key of every record of the table whose FOR condition holds, with status reports;
    // the table's current record is read again afterwards.
    void fillSorter(TxbSort& sorter);
    // fillSorter with the keys evaluated and sorted on worker threads, for tables and
    // expressions where that gives the same keys; false when it left everything to fillSorter.
    bool fillSorterParallel(TxbSort& sorter);
    // Reads records first to last through the table and adds their keys, with status reports.
    void addRecords(TxbSort& sorter, int32_t first, int32_t last);
    // Record r's key, normalised, into the sorter (nothing when it has none or fails its FOR).
    void addKey(TxbSort& sorter, XBobjIndexKeyData& key, bool hasKey, bool forOk, int32_t r);
    // The file's gatherWrites; off without write drops what was gathered (and ends the
    // gathering of every enclosing call: the build failed).
    void gatherFileWrites(bool on, bool write = true);
    // What EvaluateKey and EvaluateFor make of an expression's value.
    static bool keyOfValue(const TxbExpValue* v, XBobjIndexKeyData& key);
    static bool forOfValue(const TxbExpValue* v);
    // Takes the sorted keys out in order with status reports: encode(key, value) lays a key
    // out in a buffer of keyLength bytes, add(key, recNo) gives it to the format's loader.
    // pad: when encode lays text and raw keys out as their bytes after keyLength pad bytes,
    // that byte (those keys are then laid out here, with no value made of them); else -1.
    template <class Sorter, class Encode, class Add>
    void drainSorted(Sorter& sorter, size_t keyLength, Encode encode, Add add, int pad = -1) {
        XBO_dBaseFld* t = table();
        // The pages written meanwhile go to the file in large writes; a failed build leaves
        // what it gathered unwritten.
        gatherFileWrites(true);
        rtl::ScopeGuard dropGathered([this] { gatherFileWrites(false, false); });
        t->ReportStatus(-1, 2, sorter.KeyCount());
        TxbVariant v;
        int32_t rec = 0, drained = 0;
        std::vector<uint8_t> key(keyLength);
        const uint8_t* bytes;
        uint32_t length;
        uint8_t type;
        while (sorter.NextKeyBytes(bytes, length, type, rec)) {
            t->ReportStatus(2, ++drained, 0);
            if (pad >= 0 && Sorter::ByteForm(type)) {
                const size_t n = std::min<size_t>(length, keyLength);
                CopyKeyBytes(key.data(), bytes, n);
                for (size_t i = n; i < keyLength; ++i) key[i] = uint8_t(pad);
            } else {
                Sorter::ValueOf(type, bytes, length, v);
                encode(key.data(), v);
            }
            add(key.data(), rec);
        }
        dropGathered.Dismiss();
        gatherFileWrites(false);
        t->ReportStatus(0, drained, 0);
    }
    // Evaluates the key on the current record to choose the type; gives the length.
    int32_t probeKey(int32_t& decimals);
    void setKeyTypeFromEvaluation();
    XBO_dBaseFld* table() const;

    std::string FType = "UNK";
    std::string FName, FKeyExpr, FForExpr;
    int32_t FKeyLength = 0, FItemSize = 0, FMaxKeys = 0, FHalfPage = 0, FDecimals = 0;
    XBobjIndexKeyData FLowKey, FHighKey;
    bool FHasLow = false, FHasHigh = false;
    int FHighPrefix = -1;
    bool FLowInclusive = false, FCheckLowAtHigh = false;
    XBobjIndexFile* FFile;
    int32_t FHeaderOffset;
    int32_t FRootOffset = 0;
    std::unique_ptr<XBobjIndexKey> FRoot;
    bool FHeaderChanged = false, FAscending = true, FUnique = false, FHasFor = false;
    char FKeyType = 'C';
    XBobjIndexKeyData FCurKey;
    bool FBOF = false, FEOF = false, FKeyChanged = false, FDescCompare = false, FDescNavigate = false,
         FInUpdate = false;
    std::unique_ptr<TxbExpHandler> FKeyHandler, FForHandler;
    std::string FKeySource;  // the text FKeyHandler was compiled from
    bool FSplit = false;  // a page split while the path was written
    int64_t FPagesRead = 0, FPagesVisited = 0;
    // A path a seek left in the kept pages, loaded when a walk goes on from it: the page
    // references and positions from the root down. Pointers into the store are used only
    // within the seek that borrowed them.
    struct TBorrowedPath {
        bool Valid = false;
        int Depth = 0;
        int32_t Ref[xbMaxDepth];
        int32_t Pos[xbMaxDepth];
        const XBobjIndexKey* Page[xbMaxDepth];
        const uint8_t* Flat[xbMaxDepth];
    } FBorrowed;
    // The file's epoch in which the root reference was last read (0: not read).
    uint64_t FRootSeenAt = 0;
};

class XBobjIndexFile : public rtl::TObject {
public:
    // Opens (or creates) the file; Opened tells whether a disk file exists.
    XBobjIndexFile(XBO_dBaseFld* table, bool create, bool force, bool readWrite, bool shared,
                   std::string_view name, std::string_view extension);
    ~XBobjIndexFile() override;
    XBobjIndexFile(const XBobjIndexFile&) = delete;
    XBobjIndexFile& operator=(const XBobjIndexFile&) = delete;

    // In slot order.
    virtual void AddTag(std::string_view name, std::string_view keyExpr, std::string_view forExpr, bool unique,
                        bool ascending);
    virtual bool DeleteTag(std::string_view name);
    virtual void FoundError(int32_t code, int32_t subcode, const std::string& info);
    virtual int32_t NewPage();
    virtual void ResetFreePage();
    virtual bool ReadBlock(int32_t offset, void* buffer, int32_t length);
    virtual void WriteBlock(int32_t offset, const void* buffer, int32_t length);
    virtual void Reindex();
    virtual void Rename(std::string_view newName);
    virtual void KeyUpdate(int32_t recNo, bool appended);
    virtual bool ChangedByOthers();
    virtual void SetLockProtocol(TxbLokProtocol protocol);
    virtual void Rescramble();

    // Reindex into a new file at path, this file left as it was: the caller puts the new file in
    // its place (and opens it) on success. A failure removes the new file and raises; the tags
    // in memory may then differ from the file, which is opened again.
    void ReindexInto(const std::string& path);
    // The system calls the last ReindexInto made on its new file.
    const XBO_DiskFile::TSystemCalls& RebuildCalls() const { return FRebuildCalls; }
    // Reports a damaged file: the index's name and what is wrong with it.
    void Corrupted(const std::string& fault);
    bool LockIndex();
    void UnlockIndex();
    // Every tag's CheckKey.
    void CheckKeys();
    XBobjIndexTag* TagByName(std::string_view name) const;
    XBobjIndexTag* TagByNumber(int n) const;
    int TagCount() const { return int(FTags.size()); }
    // Whether fullName names this file (the part after the last ':', '\' or '/').
    bool SameFile(std::string_view fullName) const;
    // Releases every tag's loaded pages.
    void ReleaseAll();

    // Decoded pages are kept between reads up to this many bytes (estimated) per file.
    void SetPageCacheLimit(size_t bytes);
    // Kept pages are searched through their keys laid out back to back (on unless switched
    // off, which only serves to measure the difference).
    void SetFlatSearch(bool on);
    // Builds evaluate and sort the keys of tables of at least minRecords records on up to
    // threads worker threads (0: one per processor, at most 8; 1: none).
    void SetBuildThreads(int threads, int32_t minRecords = 50000);
    int BuildThreads() const;
    // The threads a build over this many records takes: given ones as given (from the
    // threshold on); by default one for each 300,000 records, at most BuildThreads().
    int BuildThreadsFor(int32_t records) const;
    int32_t BuildMinRecords() const { return FBuildMinRecords; }
    // Threads the keys of the last build were evaluated on (1: the calling thread alone).
    int BuildThreadsUsed() const { return FBuildThreadsUsed; }
    size_t PageCacheBytes() const { return FCacheBytes; }
    size_t CachedPages() const { return FCachedPages; }
    void ClearPageCache();
    // Whether another program may have changed the file since its pages were kept: always for
    // a shared file without a change counter; else when the counter on disk moved (it is then
    // taken over and the kept pages dropped).
    bool PagesChangedByOthers();
    // Under the index lock before a change: drops every tag's path and the kept pages when
    // another program changed the file.
    void RefreshPages();

    const std::string& FileName() const { return FFileName; }
    XBO_DiskFile* Disk() const { return FDisk.get(); }
    XBO_dBaseFld* Table() const { return FTable; }
    TxbExpUserLink* Link() const;
    bool Opened() const { return FOpened; }
    bool Refused() const { return FRefused; }
    bool RecordOrdered() const { return FRecordOrdered; }
    bool ExactMatch() const { return FExact; }
    void SetExactMatch(bool v) { FExact = v; }
    const std::string& Extension() const { return FExtension; }

protected:
    friend class XBobjIndexTag;
    // Appends a tag to the list; the file owns it.
    XBobjIndexTag* addTagObject(std::unique_ptr<XBobjIndexTag> tag, int at = -1);
    int64_t fileSize();
    // A compound file named as its table is the table's production index.
    void markProductionIndex();
    // A single-order file (NTX, NDX) starts again empty with the one tag make(header page)
    // gives, built from the table; the tag is named after the file when no name is given.
    void restartWithTag(const std::function<std::unique_ptr<XBobjIndexTag>(int32_t)>& make, std::string_view name,
                        std::string_view keyExpr, std::string_view forExpr, bool unique, bool ascending);
    // The first unit of unitBytes past the end of the file, as a byte offset or a unit number.
    int32_t pageAtEnd(int32_t unitBytes, bool byteOffsets);
    // Hands out count units from the next free one, found at the end of the file when unknown.
    int32_t takePage(int32_t unitBytes, bool byteOffsets, int32_t count = 1);
    // While on, blocks written at or after the first one (within a write's room, with gaps that
    // later blocks may fill) gather in memory and go to the disk together (before any read and
    // when switched off); not for scrambled files. Calls nest.
    void gatherWrites(bool on);
    void flushGathered();
    void dropGathered();
    void addGatheredRun(int64_t from, int64_t to);
    // Bytes at the start of the file that a rebuild keeps as they are.
    virtual int64_t RebuildKeeps() const { return 0; }
    // Formats whose header counts every change: the counter on disk becomes the file's.
    virtual bool HasChangeCounter() const { return false; }
    virtual void AdoptDiskCounter() {}
    bool keepsPages() const { return FDisk && (!FDisk->Shared() || HasChangeCounter()); }
    std::unique_ptr<XBobjIndexKey> takeCachedPage(int32_t ref, const XBobjIndexTag* tag);
    // The store's slot of the kept page ref of tag when it has a flat block; null otherwise.
    const TxbPageTable::TSlot* keptFlat(int32_t ref, const XBobjIndexTag* tag);
    // The block's mirror and the heads the halving reads, asked for all at once.
    static void prefetchFlat(const uint8_t* block) {
        // Past the block's end is harmless.
        for (int at = 0; at < 640; at += 64) __builtin_prefetch(block + at);
    }
    bool keeping() const { return keepsPages() && FCacheLimit > 0; }
    void keepPage(std::unique_ptr<XBobjIndexKey> page);
    // Bytes written over [offset, offset + length) make the pages decoded from them stale.
    void pagesWritten(int64_t offset, int64_t length);
    void trimPageCache();
    void dropSlot(TxbPageTable::TSlot& slot);

    // Before the kept pages: their blocks go back to it.
    TxbBlockPool FBlockPool;
    // By byte offset (pages start on 512-byte boundaries).
    TxbPageTable FPageCache;
    size_t FCacheBytes = 0, FCacheLimit = size_t(16) << 20, FCachedPages = 0;
    bool FFlatSearch = true;
    int FBuildThreads = 0;
    int32_t FBuildMinRecords = 50000;
    int FBuildThreadsUsed = 0;
    bool FGathering = false;
    int FGatherDepth = 0;
    bool FWriteBehind = false;  // gathered blocks start going to the disk as they are written
    int64_t FGatheredAt = 0;
    // Taken at once, where it can be a huge page: fresh memory is paid for page by page.
    std::vector<uint8_t, THugeHintedAllocator<uint8_t>> FGathered;
    XBO_DiskFile::TSystemCalls FRebuildCalls;
    // The byte ranges of FGathered that were written, sorted and apart.
    std::vector<std::pair<int64_t, int64_t>> FGatheredRuns;
    int32_t FMaxSpan = 0;
    uint64_t FDecodes = 0;
    // Moves on every write and every drop of all kept pages: a root reference read in an
    // older epoch is read again.
    uint64_t FEpoch = 1;
    // Moves whenever a page leaves the store: blocks remembered in an older one may be gone.
    uint64_t FStoreEpoch = 1;

    std::string FFileName;
    std::string FExtension;
    std::vector<std::unique_ptr<XBobjIndexTag>> FTags;
    XBO_dBaseFld* FTable;
    std::unique_ptr<TxbDBFTableLink> FLink;
    std::unique_ptr<XBO_DiskFile> FDisk;
    bool FRecordOrdered = false;
    int32_t FNextFree = -1;
    bool FExact = false;
    bool FOpened = false;
    bool FRefused = false;
    TxbLokProtocol FProtocol = TxbLokProtocol::Default;
    TxbLockBases FLock = LockBasesOf(TxbLokProtocol::Default);
    bool FLocked = false;
};

// Trimmed name with the extension added when it has none and the table's folder when it has
// no folder of its own; upper-cased unless a file of exactly that name is there.
std::string IndexFileName(std::string_view name, std::string_view extension, const XBO_dBaseFld* table);

}  // namespace xbase
