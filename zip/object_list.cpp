/*
 * Keeps rtl::TObject pointers in a vector with bounds-checked access and a separate capacity
 * counter grown in capped steps, plus a sorted subclass that places items by binary search over
 * Compare of KeyOf. Every insertion goes through InsertAt, which checks index and limit, grows,
 * then inserts. An owning list frees an item it rejects before throwing, so the caller never keeps
 * a rejected item. AddAll sorts a batch once and passes runs of equal keys to StoreSortedRuns.
 */
#include "zip/object_list.h"

#include <algorithm>
#include <typeinfo>

namespace zip {

TObjectList::~TObjectList() {
    if (FOwnsObjects)
        for (auto* p : FItems) delete p;
}

void TObjectList::IndexError(int index) const {
    throw rtl::EListError(rtl::Format("List index out of bounds (%d)", index));
}

rtl::TObject* TObjectList::Items(int index) const {
    if (index < 0 || index >= Count()) IndexError(index);
    return FItems[size_t(index)];
}

void TObjectList::Put(int index, rtl::TObject* item) {
    if (index < 0 || index >= Count()) IndexError(index);
    // Freeing only a different pointer lets the same object be put back into its own slot without
    // deleting it.
    if (FOwnsObjects && FItems[size_t(index)] != item) FreeItem(FItems[size_t(index)]);
    FItems[size_t(index)] = item;
}

void TObjectList::Grow(int needed) {
    while (FCapacity < needed) {
        // Steps of 4 up to 8, then 8, then 16, then half the capacity: 0, 4, 8, 16, 32, 48, 64,
        // 96, 144 and so on.
        int delta = FCapacity < 5 ? 4 : FCapacity < 9 ? 8 : 16;
        // Past the first steps, grow geometrically so that big directories load in linear time.
        if (FCapacity >= 64) delta = std::max(delta, FCapacity / 2);
        int next = std::min(FCapacity + delta, MaxListSize);
        // At MaxListSize the step adds nothing, so asking for more throws with needed as the
        // index.
        if (next <= FCapacity) IndexError(needed);
        FCapacity = next;
    }
    FItems.reserve(size_t(FCapacity));
}

void TObjectList::FreeItem(rtl::TObject* item) { delete item; }

void TObjectList::InsertAt(int index, rtl::TObject* item) {
    if (index < 0 || index > Count() || Count() >= MaxListSize) {
        if (FOwnsObjects) FreeItem(item);
        IndexError(index);
    }
    Grow(Count() + 1);
    FItems.insert(FItems.begin() + index, item);
}

int TObjectList::Add(rtl::TObject* item) {
    InsertAt(Count(), item);
    return Count() - 1;
}

void TObjectList::Insert(int index, rtl::TObject* item) { InsertAt(index, item); }

int TObjectList::IndexOf(const rtl::TObject* item) const {
    for (size_t i = 0; i < FItems.size(); ++i)
        if (FItems[i] == item) return int(i);
    return -1;
}

void TObjectList::Delete(int index) {
    rtl::TObject* p = Extract(index);
    if (FOwnsObjects) FreeItem(p);
}

rtl::TObject* TObjectList::Extract(int index) {
    if (index < 0 || index >= Count()) IndexError(index);
    rtl::TObject* p = FItems[size_t(index)];
    FItems.erase(FItems.begin() + index);
    return p;
}

void TObjectList::Clear() {
    if (FOwnsObjects)
        for (auto* p : FItems) FreeItem(p);
    FItems.clear();
    FItems.shrink_to_fit();
    FCapacity = 0;
}

rtl::TObject* TObjectList::Neighbour(const rtl::TObject* item, bool forward) const {
    if (FItems.empty()) return nullptr;
    if (item == nullptr) return forward ? FItems.front() : FItems.back();
    int i = IndexOf(item);
    if (i < 0) throw rtl::EListError(rtl::Format("tObject %s not in item list", typeid(*item).name()));
    i += forward ? 1 : -1;
    return i >= 0 && i < Count() ? FItems[size_t(i)] : nullptr;
}

// Lower-bound search: lo ends at the first item not ordered before key. With keys 1, 3, 3, 5, key
// 3 gives index 1 and true; key 4 gives index 3, and 4 before 5 makes it false.
bool TSortedObjectList::Find(const rtl::TObject* key, int& index) const {
    int lo = 0, hi = Count();
    while (lo < hi) {
        int mid = lo + (hi - lo) / 2;
        if (Compare(KeyOf(FItems[size_t(mid)]), key) < 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    index = lo;
    return lo < Count() && Compare(key, KeyOf(FItems[size_t(lo)])) >= 0;
}

int TSortedObjectList::Add(rtl::TObject* item) {
    // Items that arrive in order (an archive read front to back) go to the end at once.
    if (!FItems.empty() && Compare(KeyOf(FItems.back()), KeyOf(item)) < 0) {
        InsertAt(Count(), item);
        return Count() - 1;
    }
    int index;
    if (Find(KeyOf(item), index)) {
        if (FDuplicates == dupIgnore) {
            if (FOwnsObjects) FreeItem(item);
            return -1;
        }
        if (FDuplicates == dupError) {
            if (FOwnsObjects) FreeItem(item);
            throw rtl::EListError("Duplicate Object index");
        }
    }
    // Find gave the first equal item's index, so under accept the new item goes before its equals.
    InsertAt(index, item);
    return index;
}

void TSortedObjectList::Insert(int, rtl::TObject* item) {
    if (FOwnsObjects) FreeItem(item);
    throw rtl::EListError("Cannot <Put> an Object in a sorted list!");
}

int TSortedObjectList::IndexOf(const rtl::TObject* item) const {
    int index;
    if (!Find(KeyOf(item), index)) return -1;
    // Equal items may sit side by side: look for the very object.
    for (int i = index; i < Count() && Compare(KeyOf(item), KeyOf(FItems[size_t(i)])) >= 0; ++i)
        if (FItems[size_t(i)] == item) return i;
    return -1;
}

void TSortedObjectList::AddAll(const std::vector<rtl::TObject*>& items) {
    if (items.empty()) return;
    // The batch path runs only into an empty list with 8 or more items; otherwise plain Adds.
    if (!FItems.empty() || items.size() < 8) {
        for (auto* p : items) Add(p);
        return;
    }
    std::vector<rtl::TObject*> v = items;
    auto less = [this](const rtl::TObject* a, const rtl::TObject* b) { return Compare(KeyOf(a), KeyOf(b)) < 0; };
    // Stable sorting keeps equal items in input order, which StoreSortedRuns needs to keep the
    // first (ignore) or reverse them (accept).
    std::stable_sort(v.begin(), v.end(), less);
    std::vector<size_t> runEnds;
    // A run ends wherever the next item is strictly later, and at the end: keys 2, 2, 5 give run
    // ends 2 and 3.
    for (size_t i = 1; i <= v.size(); ++i)
        if (i == v.size() || less(v[i - 1], v[i])) runEnds.push_back(i);
    StoreSortedRuns(std::move(v), runEnds);
}

void TSortedObjectList::StoreSortedRuns(std::vector<rtl::TObject*> v, const std::vector<size_t>& runEnds) {
    if (v.size() > size_t(MaxListSize)) {
        if (FOwnsObjects)
            for (auto* p : v) FreeItem(p);
        IndexError(int(v.size()));
    }
    // Repeated adds put an equal item before the ones already there (accept), drop it
    // (ignore) or fail (error).
    std::vector<rtl::TObject*> out;
    out.reserve(v.size());
    size_t i = 0;
    for (size_t end : runEnds) {
        if (end - i > 1) {
            // Under error any run of two or more fails the whole batch, freeing every item, not
            // just the repeats.
            if (FDuplicates == dupError) {
                if (FOwnsObjects)
                    for (auto* p : v) FreeItem(p);
                throw rtl::EListError("Duplicate Object index");
            }
            if (FDuplicates == dupIgnore) {
                out.push_back(v[i]);
                if (FOwnsObjects)
                    for (size_t k = i + 1; k < end; ++k) FreeItem(v[k]);
            } else {
                // Reversed, so the last one given comes first, as repeated Adds placing each
                // before its equals would leave them.
                for (size_t k = end; k > i; --k) out.push_back(v[k - 1]);
            }
        } else {
            out.push_back(v[i]);
        }
        i = end;
    }
    // FItems is replaced outright, so callers use this only on an empty list, as both AddAll
    // versions check.
    Grow(int(out.size()));
    FItems = std::move(out);
}

}  // namespace zip
