/*
 * Keeps a list's selection so that a change costs the same however many rows there are. FSelected
 * holds the selected rows in no order, and FSlot gives each row its place there or -1. mark()
 * alone edits the pair and keeps FSlot[FSelected[k]] == k. The mouse and key rules build on Set
 * and report every change to OnChange, while the row operations renumber without reporting. Every
 * mark() drops the known run, which SelectRange and Pick set again.
 */
#include "platform/vcl/listselection.h"

#include <algorithm>

namespace vcl {

int TListSelection::First() const {
    int first = -1;
    for (int row : FSelected)
        if (first < 0 || row < first) first = row;
    // Only the selected rows are scanned, so the cost counted is SelCount, not Count.
    FVisits += int64_t(FSelected.size());
    return first;
}

std::vector<int> TListSelection::InOrder() const {
    std::vector<int> out = FSelected;
    std::sort(out.begin(), out.end());
    FVisits += int64_t(out.size());
    return out;
}

void TListSelection::mark(int row, bool value) {
    if (Selected(row) == value) return;
    FRunLo = FRunHi = -1;
    if (value) {
        FSlot[size_t(row)] = int(FSelected.size());
        FSelected.push_back(row);
        return;
    }
    // the last one takes its slot
    const int slot = FSlot[size_t(row)], last = FSelected.back();
    FSelected[size_t(slot)] = last;
    FSlot[size_t(last)] = slot;
    FSelected.pop_back();
    FSlot[size_t(row)] = -1;
}

void TListSelection::Add() { FSlot.push_back(-1); }

void TListSelection::Delete(int row) {
    if (row < 0 || row >= Count()) return;
    // The row is deselected while FSlot still has the old numbering; positions in FSelected do not
    // move afterwards, so the slots stay valid as the rows shift down.
    mark(row, false);
    FSlot.erase(FSlot.begin() + row);
    for (int& r : FSelected)
        if (r > row) --r;
    for (int* at : {&FMark, &FFocused})
        if (*at == row) *at = -1;
        else if (*at > row) --*at;
    FRunLo = FRunHi = -1;
}

void TListSelection::SetCount(int count) {
    count = std::max(0, count);
    for (int row : std::vector<int>(FSelected))
        if (row >= count) mark(row, false);
    FSlot.resize(size_t(count), -1);
    if (FMark >= count) FMark = -1;
    if (FFocused >= count) FFocused = -1;
    FRunLo = FRunHi = -1;
}

void TListSelection::Reset(int count) {
    FSlot.assign(size_t(std::max(0, count)), -1);
    FSelected.clear();
    FMark = FFocused = -1;
    FRunLo = FRunHi = -1;
}

void TListSelection::Reorder(const std::vector<int>& to) {
    if (int(to.size()) != Count()) return;
    std::vector<int> slot(FSlot.size(), -1);
    // to must be a permutation of 0..Count-1; only its size is checked.
    for (size_t i = 0; i < FSlot.size(); ++i) slot[size_t(to[i])] = FSlot[i];
    FSlot = std::move(slot);
    for (int& r : FSelected) r = to[size_t(r)];
    if (FMark >= 0) FMark = to[size_t(FMark)];
    if (FFocused >= 0) FFocused = to[size_t(FFocused)];
    FRunLo = FRunHi = -1;
}

void TListSelection::Set(int row, bool value) {
    if (row < 0 || row >= Count()) return;
    ++FVisits;
    if (value && !MultiSelect)
        for (int other : InOrder())
            if (other != row && Selected(other)) {
                mark(other, false);
                if (OnChange) OnChange(other, false);
            }
    if (Selected(row) == value) return;
    mark(row, value);
    if (OnChange) OnChange(row, value);
}

void TListSelection::SelectAll() {
    if (!MultiSelect) return;
    for (int i = 0; i < Count(); ++i) Set(i, true);
}

void TListSelection::Clear() {
    for (int row : InOrder()) Set(row, false);
}

void TListSelection::SelectRange(int row, bool keep) {
    const int from = FMark >= 0 ? FMark : row;
    const int lo = std::max(0, std::min(from, row)), hi = std::min(Count() - 1, std::max(from, row));
    auto select = [this](int a, int b, bool value) {
        for (int i = a; i <= b; ++i) Set(i, value);
    };
    // Run 2..8 redone as 5..10 deselects 2..4 and selects 9..10, while the other two calls get
    // empty ranges. a and b are read first because each Set clears the run.
    if (!keep && FRunLo >= 0) {
        // from one run to another: the rows of either that the other has not
        const int a = FRunLo, b = FRunHi;
        select(a, std::min(b, lo - 1), false);
        select(std::max(a, hi + 1), b, false);
        select(lo, std::min(hi, a - 1), true);
        select(std::max(lo, b + 1), hi, true);
    } else {
        if (!keep)
            for (int r : InOrder())
                if (r < lo || r > hi) Set(r, false);
        select(lo, hi, true);
    }
    // The count proves that every selected row lies in lo..hi, since all of those rows were just
    // selected.
    if (!keep && SelCount() == hi - lo + 1) FRunLo = lo, FRunHi = hi;
}

void TListSelection::Pick(int row, bool shift, bool ctrl, bool toggle) {
    if (row < 0 || row >= Count()) return;
    shift = shift && MultiSelect;
    ctrl = ctrl && MultiSelect;
    if (shift) {
        if (FMark < 0) FMark = FFocused >= 0 ? FFocused : row;
        SelectRange(row, ctrl);
    } else if (ctrl && toggle) {
        Set(row, !Selected(row));
        FMark = row;
    } else if (!ctrl) {
        for (int other : InOrder())
            if (other != row) Set(other, false);
        Set(row, true);
        if (SelCount() == 1) FRunLo = FRunHi = row;
        FMark = row;
    }
    FFocused = row;
}

void TListSelection::Space(bool shift, bool ctrl) {
    if (FFocused < 0) return;
    if (MultiSelect && ctrl) Set(FFocused, !Selected(FFocused));
    else if (MultiSelect && shift) SelectRange(FFocused, false);
    else Set(FFocused, true);
    // A shift range keeps its starting point; otherwise the focused row becomes the new mark.
    if (!shift) FMark = FFocused;
}

}  // namespace vcl
