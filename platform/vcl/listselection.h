// The selection of a list's rows, as the desktop's list views keep it: which rows are
// selected, the row a range with Shift starts at (the mark) and the row the keys move from
// (the focus), with the rules of the mouse and the keys. A change costs the same for each row
// it changes, however many rows there are, and the count is at hand.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace vcl {

class TListSelection {
public:
    // Without it one row at most is selected whatever the keys held.
    bool MultiSelect = false;
    // Each row whose selection changed through the rules or Set.
    std::function<void(int Row, bool Selected)> OnChange;

    int Count() const { return int(FSlot.size()); }
    int SelCount() const { return int(FSelected.size()); }
    bool Selected(int row) const { return row >= 0 && row < Count() && FSlot[size_t(row)] >= 0; }
    // The first selected row, -1 for none.
    int First() const;
    // The selected rows in order.
    std::vector<int> InOrder() const;
    int Mark() const { return FMark; }
    void SetMark(int row) { FMark = row >= 0 && row < Count() ? row : -1; }
    int Focused() const { return FFocused; }
    void SetFocused(int row) { FFocused = row >= 0 && row < Count() ? row : -1; }
    // How many rows the changes and questions have looked at.
    int64_t Visits() const { return FVisits; }

    // The rows themselves: a row added at the end, one gone (the others move up), as many
    // as count (those beyond go), all of them set anew (unselected), and the rows put in a
    // new order (row i goes to to[i]). These tell OnChange nothing.
    void Add();
    void Delete(int row);
    void SetCount(int count);
    void Reset(int count);
    void Reorder(const std::vector<int>& to);

    // Selects or deselects the row; without MultiSelect selecting it deselects the others.
    void Set(int row, bool value);
    void SelectAll();
    void Clear();
    // Selects the rows from the mark to row; the others stay with keep.
    void SelectRange(int row, bool keep);
    // A press (toggle) or a moving key leaving the selection on row: alone, with ctrl toggled
    // (a press) or only focused (a key), with shift the range from the mark, with both the
    // range added.
    void Pick(int row, bool shift, bool ctrl, bool toggle);
    // Space on the focused row: selects it, with ctrl toggles it, with shift the range.
    void Space(bool shift, bool ctrl);

private:
    void mark(int row, bool value);
    std::vector<int> FSlot;      // per row its place in FSelected, -1 when not selected
    std::vector<int> FSelected;  // in no order
    int FMark = -1, FFocused = -1;
    // While the selection is known to be one run of rows, its ends (else -1): a range redone
    // with Shift then changes only the rows at its ends.
    int FRunLo = -1, FRunHi = -1;
    mutable int64_t FVisits = 0;
};

}  // namespace vcl
