/*
 * Remembers, for each folder's item-ID list, the widths and display order of a list view's
 * columns, in a most-recently-stored list of at most FCapacity entries. AddColumns moves the
 * folder's entry to the front, or creates one that owns a copy of the list, and calls Store on it.
 * Later, GetColumns finds the entry and Restore writes its values back into the view's layout.
 * ColumnSizeManager hands out the one process-wide manager.
 */
#include "explorer/columns.h"

#include <algorithm>

#include "platform/rtl/sysutils.h"

namespace shell {

TQZColumnSizes::TQZColumnSizes(TQZColumnSizeManager* manager, LPITEMIDLIST folderPidl)
    : FManager(manager), FFolderPIDL(folderPidl) {}

// Each entry owns the list it was built with and frees it exactly once, here.
TQZColumnSizes::~TQZColumnSizes() {
    // The process's manager may outlive the item-ID manager at exit.
    if (PidlManager) PidlManager->FreePIDL(FFolderPIDL);
    else winshell::ILFree(FFolderPIDL);
}

void TQZColumnSizes::Store(const TQZColumnLayout& Columns) {
    // Zeroing first keeps nothing from an earlier, wider layout, and Restore reads a 0 width as
    // "not stored". For example, storing 3 widths and then 2 leaves the third at 0.
    FWidths.fill(0);
    FOrder.fill(0);
    // Columns past kRememberedColumns are dropped: 14 widths keep the first 11.
    size_t n = std::min<size_t>(Columns.Widths.size(), kRememberedColumns);
    std::copy_n(Columns.Widths.begin(), n, FWidths.begin());
    n = std::min<size_t>(Columns.Order.size(), kRememberedColumns);
    std::copy_n(Columns.Order.begin(), n, FOrder.begin());
}

void TQZColumnSizes::Restore(TQZColumnLayout& Columns) const {
    size_t count = Columns.Widths.size();
    for (size_t i = 0; i < std::min<size_t>(count, kRememberedColumns); ++i)
        if (FWidths[i] != 0) Columns.Widths[i] = FWidths[i];
    // An all-zero order, which Store leaves when no order was given, counts as not stored; the
    // widths are already applied at this point.
    if (!TQZColumnSizeManager::IsOrderValid(this)) return;
    // The header takes only a permutation of its columns: the stored positions first, then
    // the columns they leave out in their current order. A stored order that names a column
    // the view no longer has, or one twice, is left unapplied.
    size_t stored = std::min<size_t>(count, kRememberedColumns);
    std::vector<bool> used(count, false);
    std::vector<int> order;
    for (size_t i = 0; i < stored; ++i) {
        int c = FOrder[i];
        // With count 4, a stored order of [2,0,2,1] repeats 2 and returns here. A view with more
        // columns than were stored also ends here, since the zero padding repeats column 0.
        if (c < 0 || size_t(c) >= count || used[size_t(c)]) return;
        used[size_t(c)] = true;
        order.push_back(c);
    }
    std::vector<int> current = Columns.Order;
    if (current.size() != count) {
        current.resize(count);
        for (size_t i = 0; i < count; ++i) current[i] = int(i);
    }
    // Only a view with more than 11 columns has columns left over: they are appended in the view's
    // current order, or in index order when that order has the wrong length.
    for (int c : current)
        if (c >= 0 && size_t(c) < count && !used[size_t(c)]) {
            used[size_t(c)] = true;
            order.push_back(c);
        }
    // Out-of-range or repeated entries in the current order can leave the result short; then the
    // order is not touched.
    if (order.size() != count) return;
    Columns.Order = std::move(order);
}

// A null list is ignored. An existing entry is reused, keeping its own list copy, and only a new
// entry clones FolderPIDL. The entry then goes to index 0, and the oldest entries beyond FCapacity
// are destroyed.
void TQZColumnSizeManager::AddColumns(LPCITEMIDLIST FolderPIDL, const TQZColumnLayout& Columns) {
    if (!FolderPIDL) return;
    std::unique_ptr<TQZColumnSizes> entry;
    for (size_t i = 0; i < FEntries.size(); ++i)
        if (winshell::ILIsEqual(FEntries[i]->FolderPIDL(), FolderPIDL)) {
            entry = std::move(FEntries[i]);
            FEntries.erase(FEntries.begin() + ptrdiff_t(i));
            break;
        }
    if (!entry)
        entry = std::make_unique<TQZColumnSizes>(this,
                                                 PidlManager->ClonePIDL(FolderPIDL, "TQZColumnSizeManager: AddColumns"));
    entry->Store(Columns);
    FEntries.insert(FEntries.begin(), std::move(entry));
    while (int(FEntries.size()) > FCapacity) FEntries.pop_back();
}

// This is a linear search with ILIsEqual; unlike AddColumns it leaves the list's order alone.
TQZColumnSizes* TQZColumnSizeManager::GetColumns(LPCITEMIDLIST FolderPIDL) const {
    if (!FolderPIDL) return nullptr;
    for (const auto& e : FEntries)
        if (winshell::ILIsEqual(e->FolderPIDL(), FolderPIDL)) return e.get();
    return nullptr;
}

bool TQZColumnSizeManager::IsOrderValid(const TQZColumnSizes* Entry) {
    if (!Entry) return false;
    return std::any_of(Entry->Order().begin(), Entry->Order().end(), [](int v) { return v != 0; });
}

void TQZColumnSizeManager::Delete(int Index) {
    if (Index < 0 || Index >= Count()) throw rtl::EListError(rtl::Format("List index out of bounds (%d)", Index));
    FEntries.erase(FEntries.begin() + Index);
}

TQZColumnSizes* TQZColumnSizeManager::Items(int Index) const {
    if (Index < 0 || Index >= Count()) throw rtl::EListError(rtl::Format("List index out of bounds (%d)", Index));
    return FEntries[size_t(Index)].get();
}

// The manager is built on the first call and shared by every caller after that.
TQZColumnSizeManager& ColumnSizeManager() {
    static TQZColumnSizeManager manager;
    return manager;
}

}  // namespace shell
