// The engine's object lists: an owning list of objects and a list kept in order by a
// comparison that derived lists supply (the base of the entry lists).
#pragma once

#include <cstdint>
#include <vector>

#include "platform/rtl/classes.h"

namespace zip {

// Limit of count and capacity: the most entries a classic end record counts.
constexpr int MaxListSize = 65535;

class TObjectList : public rtl::TObject {
public:
    explicit TObjectList(bool ownsObjects = true) : FOwnsObjects(ownsObjects) {}
    ~TObjectList() override;
    TObjectList(const TObjectList&) = delete;
    TObjectList& operator=(const TObjectList&) = delete;

    int Count() const { return int(FItems.size()); }
    int Capacity() const { return FCapacity; }
    rtl::TObject* Items(int index) const;
    rtl::TObject* operator[](int index) const { return Items(index); }
    void Put(int index, rtl::TObject* item);

    // An owning list takes the item even when adding fails (it is then freed).
    virtual int Add(rtl::TObject* item);
    virtual void Insert(int index, rtl::TObject* item);
    virtual int IndexOf(const rtl::TObject* item) const;
    void Delete(int index);
    // Takes the item out without freeing it.
    rtl::TObject* Extract(int index);
    virtual void Clear();
    rtl::TObject* First() const { return FItems.empty() ? nullptr : FItems.front(); }
    rtl::TObject* Last() const { return FItems.empty() ? nullptr : FItems.back(); }
    // The item after (or before) item; the first (or last) for none; none beyond the ends.
    rtl::TObject* Neighbour(const rtl::TObject* item, bool forward) const;

    auto begin() const { return FItems.begin(); }
    auto end() const { return FItems.end(); }
    bool OwnsObjects() const { return FOwnsObjects; }
    void SetOwnsObjects(bool v) { FOwnsObjects = v; }

protected:
    [[noreturn]] void IndexError(int index) const;
    void Grow(int needed);
    virtual void FreeItem(rtl::TObject* item);
    void InsertAt(int index, rtl::TObject* item);

    std::vector<rtl::TObject*> FItems;
    int FCapacity = 0;
    bool FOwnsObjects;
};

enum TDuplicatesPolicy : uint8_t { dupIgnore = 0, dupAccept = 1, dupError = 2 };

class TSortedObjectList : public TObjectList {
public:
    explicit TSortedObjectList(TDuplicatesPolicy duplicates, bool ownsObjects = true)
        : TObjectList(ownsObjects), FDuplicates(duplicates) {}

    // Inserts at the sorted position; an equal item is handled by the duplicates policy
    // (ignore: -1 and the item is dropped; accept: before the first equal item; error:
    // EListError "Duplicate Object index").
    int Add(rtl::TObject* item) override;
    void Insert(int index, rtl::TObject* item) override;
    int IndexOf(const rtl::TObject* item) const override;
    // Adds many items at once, in the order repeated Add calls would give.
    virtual void AddAll(const std::vector<rtl::TObject*>& items);

    // Index of the first item not ordered before key; found tells whether it is equal.
    bool Find(const rtl::TObject* key, int& index) const;

    TDuplicatesPolicy Duplicates() const { return FDuplicates; }

protected:
    virtual const rtl::TObject* KeyOf(const rtl::TObject* item) const { return item; }
    // Negative when a comes first; must be a strict weak ordering.
    virtual int Compare(const rtl::TObject* a, const rtl::TObject* b) const = 0;
    // Stores items already in the order AddAll gives, duplicates handled by the policy.
    void StoreSortedRuns(std::vector<rtl::TObject*> sorted, const std::vector<size_t>& runEnds);

    TDuplicatesPolicy FDuplicates;
};

}  // namespace zip
