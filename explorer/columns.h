// Per-folder column layouts of the list views: for each folder shown, the widths and the
// display order of its columns, so that coming back to a folder restores its layout. One
// process-wide list of the most recently stored folders, held in memory only.
#pragma once

#include <array>
#include <memory>
#include <vector>

#include "platform/rtl/classes.h"
#include "explorer/shellcommon.h"

namespace shell {

constexpr int kRememberedColumns = 11;

// A list view's columns as the header has them: width of each column in column order,
// and the order array (the column shown at each position).
struct TQZColumnLayout {
    std::vector<int> Widths;
    std::vector<int> Order;
};

class TQZColumnSizeManager;

class TQZColumnSizes : public rtl::TObject {
public:
    TQZColumnSizes(TQZColumnSizeManager* manager, LPITEMIDLIST folderPidl);  // takes the list
    ~TQZColumnSizes() override;
    TQZColumnSizes(const TQZColumnSizes&) = delete;
    TQZColumnSizes& operator=(const TQZColumnSizes&) = delete;

    // Keeps the widths and order of the first columns; the rest become 0.
    void Store(const TQZColumnLayout& Columns);
    // Sets each column's non-zero stored width and, when the stored order is valid, the order.
    void Restore(TQZColumnLayout& Columns) const;

    TQZColumnSizeManager* Manager() const { return FManager; }
    LPCITEMIDLIST FolderPIDL() const { return FFolderPIDL; }
    const std::array<int, kRememberedColumns>& Widths() const { return FWidths; }
    const std::array<int, kRememberedColumns>& Order() const { return FOrder; }

private:
    TQZColumnSizeManager* FManager;
    LPITEMIDLIST FFolderPIDL;
    std::array<int, kRememberedColumns> FWidths{};
    std::array<int, kRememberedColumns> FOrder{};
};

class TQZColumnSizeManager : public rtl::TObject {
public:
    void AddColumns(LPCITEMIDLIST FolderPIDL, const TQZColumnLayout& Columns);
    // The entry of the folder, or null; the list keeps its order.
    TQZColumnSizes* GetColumns(LPCITEMIDLIST FolderPIDL) const;
    // At least one order entry is not 0.
    static bool IsOrderValid(const TQZColumnSizes* Entry);
    void Clear() { FEntries.clear(); }
    int Count() const { return int(FEntries.size()); }
    void Delete(int Index);
    TQZColumnSizes* Items(int Index) const;  // 0 is the most recently stored
    int Capacity() const { return FCapacity; }

private:
    std::vector<std::unique_ptr<TQZColumnSizes>> FEntries;
    int FCapacity = 100;
};

// The process's one manager.
TQZColumnSizeManager& ColumnSizeManager();

}  // namespace shell
