/*
 * Checks the explorer list view against a temporary folder holding two folders, one of them named
 * like a text file, plus four files of known sizes. The view is driven by calling its handlers
 * directly (SetDirectory, ColClick, MouseDown, KeyDown, MouseWheel, DragOver, DropFiles); rows are
 * then read through FetchRow and records through ItemData. Covered areas include sorting and
 * filtering, detail texts and lazy loading, thumbnails made by a worker thread, drag and drop,
 * context menus, the folder watch, per-folder column layouts, and the links to a path combo box
 * and a tree view. Where timing or user answers would vary, a manual clock, scripted dialogs, a
 * menu chooser and a replaced drag loop are used.
 */
#include "explorer/listview.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "platform/shell/shcontextmenu.h"
#include "platform/shell/shfileop.h"
#include "platform/shell/shlobj.h"
#include "platform/vcl/dialogs.h"
#include "platform/rtl/threads.h"
#include "test_support/env_var.h"
#include "explorer/pathcombo.h"
#include "test_support/manual_clock.h"
#include "test_support/olefile.h"
#include "test_support/process.h"
#include "test_support/pump.h"
#include "test_support/random_names.h"
#include "test_support/temp_dir.h"
#include "test_support/wait.h"

using namespace shell;
using namespace winshell;
namespace fs = std::filesystem;

namespace {

// Seeking to size - 1 and writing one byte gives a file of exactly that length without writing the
// rest; size 0 leaves it empty.
void WriteFile(const std::string& path, size_t size) {
    std::ofstream f(path, std::ios::binary);
    if (size > 0) {
        f.seekp(std::streamoff(size - 1));
        f.put('x');
    }
}

// Sets access and modification time together. A failed ASSERT here returns only from this helper,
// not from the caller.
void SetMTime(const std::string& path, time_t t) {
    struct utimbuf b{t, t};
    ASSERT_EQ(utime(path.c_str(), &b), 0);
}

// Every row's caption in row order.
std::vector<std::string> Names(TQZExplorerListView& v) {
    std::vector<std::string> out;
    for (int i = 0; i < v.ItemCount(); ++i) out.push_back(v.FetchRow(i).Caption);
    return out;
}

// -1 for a caption not shown, which lets checks assert that a row went away.
int RowOf(TQZExplorerListView& v, const std::string& name) {
    for (int i = 0; i < v.ItemCount(); ++i)
        if (v.FetchRow(i).Caption == name) return i;
    return -1;
}

class ListViewTest : public ::testing::Test {
protected:
    // dir.txt is a folder whose name fits *.txt masks, so filters and sorts can show folders
    // handled as folders. The file sizes give known kilobyte texts: 3000 bytes is 3KB, 1 and 10
    // bytes round up to 1KB, and 1234567 bytes is 1,206KB.
    void SetUp() override {
        FDir = FTemp.file("folder");
        fs::create_directories(FDir + "/sub");
        fs::create_directories(FDir + "/dir.txt");
        WriteFile(FDir + "/a.txt", 3000);
        WriteFile(FDir + "/b.txt", 1);
        WriteFile(FDir + "/readme.txt", 10);
        WriteFile(FDir + "/c.doc", 1234567);
    }
    // Setting the directory reads the folder afresh, so calling Show again picks up files written
    // after the first read.
    void Show() { FView.SetDirectory(FDir); }

    qztest::TempDir FTemp;
    std::string FDir;
    TQZExplorerListView FView;
};

TEST_F(ListViewTest, ShowsTheFolderFoldersFirstByName) {
    int totals = 0;
    FView.OnTotalSizeChange = [&](rtl::TObject*) { ++totals; };
    Show();
    EXPECT_EQ(FView.Directory(), FDir);
    EXPECT_TRUE(FView.FileSystemFolder());
    // Folders come first, then files, each group ordered by name.
    EXPECT_EQ(Names(FView), (std::vector<std::string>{"dir.txt", "sub", "a.txt", "b.txt", "c.doc", "readme.txt"}));
    // Kilobytes rounded, nothing below 1: 3 + 1 + 1206 + 1.
    EXPECT_EQ(FView.TotalSize(), 3 + 1 + 1206 + 1);
    // Reading the folder raises a single total-size event, not one per file.
    EXPECT_EQ(totals, 1);
    // Five columns, the size column right-justified; column 3 is the modified date.
    ASSERT_EQ(FView.ColumnCount(), 5);
    EXPECT_EQ(FView.Column(0).Caption, "Name");
    EXPECT_EQ(FView.Column(1).Alignment, TAlignment::taRightJustify);
    EXPECT_EQ(FView.Column(3).Caption, "Modified");
}

TEST_F(ListViewTest, MissingFolderShowsNoRows) {
    // A path that does not exist gives an empty view rather than an error, and the next valid
    // folder fills normally.
    FView.SetDirectory(FDir + "/nothing-here");
    EXPECT_EQ(FView.ItemCount(), 0);
    Show();
    EXPECT_EQ(FView.ItemCount(), 6);
    fs::remove_all(FDir);
    FView.FillView();  // a folder that cannot be enumerated shows no rows
    EXPECT_EQ(FView.ItemCount(), 0);
}

struct FilterCase {
    const char* label;
    std::vector<std::string> filters;
    TQZFilterOptions options;
    std::vector<std::string> expected;
};

class ListViewFilterTest : public ListViewTest, public ::testing::WithParamInterface<FilterCase> {};

TEST_P(ListViewFilterTest, FiltersByMasks) {
    const FilterCase& c = GetParam();
    WriteFile(FDir + "/we*ird.txt", 5);  // a legal name here, holding a wildcard
    Show();
    FView.SetFilterOptions(c.options);
    FView.SetFilters(c.filters);
    EXPECT_EQ(Names(FView), c.expected) << c.label;
}

// A mask reaching the wildcard in "we*ird.txt" cannot match it, so that file shows only when there
// are no filters at all. With exclusions alone no file is included, and folders stay unless
// foFilterFolders is set. Inclusion masks ignore case and any one of them is enough; the folder
// dir.txt fits *.txt, while sub fits none of them.
INSTANTIATE_TEST_SUITE_P(
    Masks, ListViewFilterTest,
    ::testing::Values(
        FilterCase{"inclusion and exclusion", {"*.txt", "-readme.txt"}, 0, {"dir.txt", "sub", "a.txt", "b.txt"}},
        FilterCase{"folders filtered too", {"*.txt", "-readme.txt"}, foFilterFolders, {"dir.txt", "a.txt", "b.txt"}},
        FilterCase{"exclusions only: folders stay", {"-readme.txt"}, 0, {"dir.txt", "sub"}},
        FilterCase{"exclusions only, folders filtered: nothing", {"-readme.txt"}, foFilterFolders, {}},
        FilterCase{"case ignored, several inclusions", {"*.DOC", "B.*"}, foFilterFolders, {"b.txt", "c.doc"}},
        FilterCase{"star and dot", {"*.*"}, foFilterFolders, {"dir.txt", "sub", "a.txt", "b.txt", "c.doc", "readme.txt"}},
        FilterCase{"no filters: everything",
                   {},
                   foFilterFolders,
                   {"dir.txt", "sub", "a.txt", "b.txt", "c.doc", "readme.txt", "we*ird.txt"}}),
    [](const ::testing::TestParamInfo<FilterCase>& i) { return "Case" + std::to_string(i.index); });

TEST(ListViewSizes, SizeTexts) {
    struct Case {
        int64_t bytes;
        TQZSizeStyle style;
        const char* text;
    } cases[] = {
        {1, TQZSizeStyle::ssAbbreviated, "1KB"},        {1, TQZSizeStyle::ssFull, "1"},
        {0, TQZSizeStyle::ssAbbreviated, "1KB"},        {0, TQZSizeStyle::ssFull, "0"},
        {1234567, TQZSizeStyle::ssAbbreviated, "1,206KB"}, {1234567, TQZSizeStyle::ssFull, "1,234,567"},
        {1536, TQZSizeStyle::ssAbbreviated, "2KB"},     {2560, TQZSizeStyle::ssAbbreviated, "2KB"},  // halves to even
        {2561, TQZSizeStyle::ssAbbreviated, "3KB"},     {5368709120, TQZSizeStyle::ssFull, "5,368,709,120"},
        {5368709120, TQZSizeStyle::ssAbbreviated, "5,242,880KB"},
    };
    // Abbreviated sizes are bytes / 1024 rounded half to even, never below 1KB, with thousands
    // separators: 1536 is 1.5 and rounds to 2, 2560 is 2.5 and also rounds to 2, 2561 rounds to 3,
    // and 5368709120 / 1024 gives 5,242,880KB. The full style prints the byte count with
    // separators, 0 included.
    for (const Case& c : cases) EXPECT_EQ(SizeText(c.bytes, c.style), c.text) << c.bytes;
}

TEST_F(ListViewTest, SizeColumnInBothStyles) {
    Show();
    FView.SetViewStyleEx(TQZViewStyle::gvsReport);
    TQZListRow b = FView.FetchRow(RowOf(FView, "b.txt"));
    // The row fetched before loading has no details; LoadItemRange fills the records, so the row
    // must be fetched again.
    FView.LoadItemRange(0, FView.ItemCount() - 1);
    b = FView.FetchRow(RowOf(FView, "b.txt"));
    // SubItems[i] holds the text of column i + 1: size, type, modified date, attributes.
    ASSERT_EQ(b.SubItems.size(), 4u);
    EXPECT_EQ(b.SubItems[0], "1KB");
    // The shell's type name of the item.
    EXPECT_EQ(b.SubItems[1], GetTypeName(FView.ItemData().Items(RowOf(FView, "b.txt"))->FAbsolutePIDL));
    EXPECT_FALSE(b.SubItems[1].empty());
    EXPECT_EQ(FView.FetchRow(RowOf(FView, "c.doc")).SubItems[0], "1,206KB");
    EXPECT_EQ(FView.FetchRow(RowOf(FView, "sub")).SubItems[0], "");  // folders show no size
    FView.SetSizeStyle(TQZSizeStyle::ssFull);
    FView.LoadItemRange(0, FView.ItemCount() - 1);
    EXPECT_EQ(FView.FetchRow(RowOf(FView, "b.txt")).SubItems[0], "1");
    EXPECT_EQ(FView.FetchRow(RowOf(FView, "c.doc")).SubItems[0], "1,234,567");
}

TEST_F(ListViewTest, DetailTexts) {
    fs::create_directories(FDir + "/.hid");
    WriteFile(FDir + "/ro.txt", 1);
    chmod((FDir + "/ro.txt").c_str(), 0444);
    SetMTime(FDir + "/a.txt", 1700000000);
    // Hidden items are listed only with ftIncludeHidden set, which the .hid folder needs.
    FView.SetFolderTypes(ftFolders | ftNonFolders | ftIncludeHidden | ftIncludeSystem);
    Show();
    FView.SetViewStyleEx(TQZViewStyle::gvsReport);
    FView.LoadItemRange(0, FView.ItemCount() - 1);
    auto row = [&](const char* n) { return FView.FetchRow(RowOf(FView, n)); };
    EXPECT_EQ(row(".hid").SubItems[3], "H");
    EXPECT_TRUE(row(".hid").Cut);  // hidden items are drawn ghosted
    if (geteuid() != 0) {
        EXPECT_EQ(row("ro.txt").SubItems[3], "R");
    }
    // The modified column carries the packed date it sorts by.
    TQZItemData* a = FView.ItemData().Items(RowOf(FView, "a.txt"));
    // The modified column's object holds the packed file date made from the local time, and that
    // packed value is what sorting compares.
    uint32_t packed = rtl::DateTimeToFileDate(rtl::TimeTToLocalDateTime(1700000000));
    EXPECT_EQ(a->DetailObject(2), int64_t(packed));
    EXPECT_EQ(a->Detail(2).substr(0, 4), "2023");
    // Before 1980 there is no packed date: empty text, no object.
    SetMTime(FDir + "/b.txt", 0);
    FView.FillView();
    FView.LoadItemRange(0, FView.ItemCount() - 1);
    TQZItemData* b = FView.ItemData().Items(RowOf(FView, "b.txt"));
    EXPECT_EQ(b->Detail(2), "");
    EXPECT_EQ(b->DetailObject(2), 0);
}

TEST_F(ListViewTest, SortingRules) {
    // e.txt has the same size as a.txt, so size sorting must break the tie by name.
    WriteFile(FDir + "/e.txt", 3000);  // the same size as a.txt
    SetMTime(FDir + "/a.txt", 1600000000);
    SetMTime(FDir + "/b.txt", 1700000000);
    SetMTime(FDir + "/c.doc", 1500000000);
    SetMTime(FDir + "/readme.txt", 1650000000);
    SetMTime(FDir + "/e.txt", 1550000000);
    Show();
    const std::vector<std::string> byName = {"dir.txt", "sub", "a.txt", "b.txt", "c.doc", "e.txt", "readme.txt"};
    EXPECT_EQ(Names(FView), byName);
    FView.ColClick(0);  // the same column again reverses
    EXPECT_EQ(FView.SortDirection(), TQZSortDirection::sdDesc);
    EXPECT_EQ(Names(FView), std::vector<std::string>(byName.rbegin(), byName.rend()));
    FView.ColClick(0);
    EXPECT_EQ(Names(FView), byName);

    FView.ColClick(1);  // size: folders first in both directions, equal sizes by name
    EXPECT_EQ(FView.SortColumn(), 1);
    // Ascending by size: b (1 byte), readme (10), then a and e (3000 each, by name), then c.doc.
    EXPECT_EQ(Names(FView), (std::vector<std::string>{"dir.txt", "sub", "b.txt", "readme.txt", "a.txt", "e.txt", "c.doc"}));
    FView.ColClick(1);
    // Descending: the folders stay first but in reverse name order; files run largest first, and
    // the tie between a and e reverses too.
    EXPECT_EQ(Names(FView), (std::vector<std::string>{"sub", "dir.txt", "c.doc", "e.txt", "a.txt", "readme.txt", "b.txt"}));

    FView.ColClick(3);  // modified, in the direction in force: descending puts the oldest first
    EXPECT_EQ(FView.SortDirection(), TQZSortDirection::sdDesc);
    FView.ColClick(3);  // ascending: newest first
    EXPECT_EQ(FView.SortDirection(), TQZSortDirection::sdAsc);
    std::vector<std::string> names = Names(FView);
    // The two folders are left out because their times are whenever they were created; the files
    // run from the newest time to the oldest.
    EXPECT_EQ(std::vector<std::string>(names.begin() + 2, names.end()),
              (std::vector<std::string>{"b.txt", "readme.txt", "a.txt", "e.txt", "c.doc"}));

    FView.ColClick(7);  // beyond the columns: ignored
    EXPECT_EQ(FView.SortColumn(), 3);
    FView.SetSortColumn(-1);
    // A negative column is ignored in the same way as one beyond the columns.
    EXPECT_EQ(FView.SortColumn(), 3);
}

TEST_F(ListViewTest, SelectionKeptAcrossResort) {
    Show();
    int b = RowOf(FView, "b.txt"), c = RowOf(FView, "c.doc");
    FView.SetSelected(b, true);
    FView.SetSelected(c, true);
    // The mark on the row that is not the first selected one after the re-sort, so that a
    // mark put back on the first selected row would show.
    FView.SetSelectionMark(b);
    // Size ascending, then descending, moves both selected rows.
    FView.ColClick(1);
    FView.ColClick(1);
    std::set<std::string> selected;
    int firstSelected = -1;
    for (int i = 0; i < FView.ItemCount(); ++i)
        if (FView.Selected(i)) {
            selected.insert(FView.FetchRow(i).Caption);
            if (firstSelected < 0) firstSelected = i;
        }
    EXPECT_EQ(selected, (std::set<std::string>{"b.txt", "c.doc"}));
    // Fails early if b.txt came first among the selected rows, since then a mark put back on the
    // first selected row would not be told apart.
    ASSERT_NE(firstSelected, RowOf(FView, "b.txt"));
    EXPECT_NE(RowOf(FView, "b.txt"), b);  // it moved ...
    EXPECT_EQ(FView.SelectionMark(), RowOf(FView, "b.txt"));  // ... and the mark with it
}

// Every column in both directions sorts as the records' comparers order them pair by pair,
// over names equal but for case, names that begin others, UTF-8 letters, digits, dots,
// folders and files mixed, and sizes and dates shared by many.
TEST(ListViewSortOrder, EveryColumnAndDirectionAsThePairwiseComparers) {
    qztest::TempDir temp;
    std::string dir = temp.file("many");
    fs::create_directories(dir);
    const std::vector<std::string> names = qztest::RandomNames(11, 300);
    for (size_t i = 0; i < names.size(); ++i) {
        std::string path = dir + "/" + names[i];
        // Every seventh entry is a folder; sizes cycle through four multiples of 1500 plus 0 to 2
        // bytes, and times cycle over five days, so many rows share a size or a date.
        if (i % 7 == 0) fs::create_directory(path);
        else WriteFile(path, i % 4 * 1500 + i % 3);
        SetMTime(path, 1600000000 + time_t(i % 5) * 86400);
    }
    TQZExplorerListView view;
    view.SetViewStyleEx(TQZViewStyle::gvsReport);
    view.SetDirectory(dir);
    ASSERT_EQ(view.ItemCount(), int(names.size()));
    ASSERT_EQ(view.Column(2).Caption, "Type");
    TQZItemDataList& data = view.ItemData();
    using Comparer = int (TQZItemDataList::*)(TQZItemData*, TQZItemData*);
    const Comparer comparers[] = {&TQZItemDataList::CompareByName, &TQZItemDataList::CompareBySize,
                                  &TQZItemDataList::CompareByColumn, &TQZItemDataList::CompareByModified};
    for (int column = 0; column < 4; ++column)
        for (TQZSortDirection direction : {TQZSortDirection::sdAsc, TQZSortDirection::sdDesc}) {
            view.SetSortColumn(column);
            view.SetSortDirection(direction);
            // The comparers are called after the direction is set, so they must apply the
            // direction themselves.
            auto compare = [&](TQZItemData* a, TQZItemData* b) { return (data.*comparers[column])(a, b); };
            std::vector<TQZItemData*> rows;
            for (int i = 0; i < data.Count(); ++i) rows.push_back(data.Items(i));
            std::vector<TQZItemData*> expected = rows;
            // For std::sort to reproduce the view's order, the comparer has to be a strict total
            // order; the pairwise check below also proves it never calls two different rows equal.
            std::sort(expected.begin(), expected.end(), [&](auto* a, auto* b) { return compare(a, b) < 0; });
            EXPECT_TRUE(rows == expected) << "column " << column << " direction " << int(direction);
            for (size_t i = 0; i + 1 < rows.size(); ++i)
                ASSERT_LT(compare(rows[i], rows[i + 1]), 0) << "column " << column << " row " << i;
            // FKind 0 is a folder. Ascending, or sorting by any column but the name, puts a folder
            // first, while descending by name puts a file first, since there the whole order
            // reverses.
            EXPECT_EQ(rows.front()->FKind, direction == TQZSortDirection::sdAsc || column > 0 ? 0 : 1);
        }
}

// A folder whose CompareIDs fails answers an error code whose low byte reads as "greater"
// both ways round; sorting its rows must stay inside them and keep every row.
class TFailingCompareFolder : public com::TRefCounted, public IShellFolder {
public:
    // Wraps a real folder and forwards every call to it, except CompareIDs.
    explicit TFailingCompareFolder(IShellFolder* inner) : FInner(inner) {}
    ULONG AddRef() override { return DoAddRef(); }
    ULONG Release() override { return DoRelease(); }
    // Only IUnknown and IShellFolder are answered; asking for any other interface gets
    // E_NOINTERFACE, even when the wrapped folder has it.
    HRESULT QueryInterface(const com::IID& riid, void** ppv) override {
        if (riid != com::IID_IUnknown && riid != IID_IShellFolder) {
            *ppv = nullptr;
            return com::E_NOINTERFACE;
        }
        *ppv = static_cast<IShellFolder*>(this);
        AddRef();
        return com::S_OK;
    }
    HRESULT ParseDisplayName(HWND o, void* b, const char16_t* n, ULONG* e, LPITEMIDLIST* p, DWORD* a) override {
        return FInner->ParseDisplayName(o, b, n, e, p, a);
    }
    HRESULT EnumObjects(HWND o, DWORD f, IEnumIDList** e) override { return FInner->EnumObjects(o, f, e); }
    HRESULT BindToObject(LPCITEMIDLIST p, void* b, const com::IID& r, void** v) override {
        return FInner->BindToObject(p, b, r, v);
    }
    // Every comparison fails, whichever two items are given.
    HRESULT CompareIDs(intptr_t, LPCITEMIDLIST, LPCITEMIDLIST) override { return com::E_FAIL; }
    HRESULT GetAttributesOf(ULONG c, LPCITEMIDLIST* p, DWORD* a) override { return FInner->GetAttributesOf(c, p, a); }
    HRESULT GetUIObjectOf(HWND o, ULONG c, LPCITEMIDLIST* p, const com::IID& r, unsigned* x, void** v) override {
        return FInner->GetUIObjectOf(o, c, p, r, x, v);
    }
    HRESULT GetDisplayNameOf(LPCITEMIDLIST p, DWORD f, STRRET* n) override { return FInner->GetDisplayNameOf(p, f, n); }
    HRESULT SetNameOf(HWND o, LPCITEMIDLIST p, const char16_t* n, DWORD f, LPITEMIDLIST* q) override {
        return FInner->SetNameOf(o, p, n, f, q);
    }

private:
    // Holds a reference to the wrapped folder for as long as the wrapper lives.
    com::ComPtr<IShellFolder> FInner;
};

TEST_F(ListViewTest, AFolderThatFailsToCompareKeepsEveryRow) {
    for (int i = 0; i < 40; ++i) WriteFile(FDir + "/f" + std::to_string(i), size_t(i));
    Show();
    const std::vector<std::string> shown = Names(FView);
    // 40 extra files plus the six in the fixture.
    ASSERT_EQ(shown.size(), 46u);
    com::ComPtr<IShellFolder> failing(new TFailingCompareFolder(FView.Folder()));
    TPIDLHolder abs(PidlManager->ClonePIDL(FView.FolderPIDL(), "test"));
    // Same PIDL and the same items, but every comparison the view makes through the folder now
    // fails.
    FView.SetFolderandPIDL(failing.get(), abs.get());
    for (int column : {0, 1, 0}) {
        FView.ColClick(column);
        std::vector<std::string> names = Names(FView);
        // Only the multiset is compared: any order is accepted, but each row must appear exactly
        // once, with none lost or repeated.
        EXPECT_EQ(std::multiset<std::string>(names.begin(), names.end()),
                  std::multiset<std::string>(shown.begin(), shown.end()));
    }
}

TEST_F(ListViewTest, StyleSwitchesRestoreSpacing) {
    Show();
    FView.SetIconSpacing(90, 70);
    FView.SetViewStyleEx(TQZViewStyle::gvsThumb);
    EXPECT_EQ(FView.ViewStyle(), TViewStyle::vsIcon);
    // In the thumbnail style, spacing is the thumbnail size (60 x 80 by default) plus a thumbnail
    // space of 40 in each direction.
    EXPECT_EQ(FView.IconSpacing().X, 60 + 40);
    EXPECT_EQ(FView.IconSpacing().Y, 80 + 40);
    FView.SetThumbSpace(10, 20);
    // 60 + 10 and 80 + 20: the new space is added to the thumbnail size.
    EXPECT_EQ(FView.IconSpacing().X, 70);
    EXPECT_EQ(FView.IconSpacing().Y, 100);
    FView.SetViewStyleEx(TQZViewStyle::gvsIcon);
    // Leaving the thumbnail style puts back the icon spacing that was in force before it.
    EXPECT_EQ(FView.IconSpacing().X, 90);
    EXPECT_EQ(FView.IconSpacing().Y, 70);
    for (TQZViewStyle s : {TQZViewStyle::gvsSmallIcon, TQZViewStyle::gvsList, TQZViewStyle::gvsReport}) {
        FView.SetViewStyleEx(s);
        // These styles map to the plain view style of the same numeric value.
        EXPECT_EQ(int(FView.ViewStyle()), int(s));
    }
    // Through thumbnails into the report style: the spacing in force before comes back too.
    FView.SetViewStyleEx(TQZViewStyle::gvsThumb);
    FView.SetViewStyleEx(TQZViewStyle::gvsReport);
    EXPECT_EQ(FView.IconSpacing().X, 90);
    EXPECT_EQ(FView.ViewStyle(), TViewStyle::vsReport);
}

TEST(ListViewLazy, OnlyShownRowsLoad) {
    qztest::TempDir temp;
    std::string dir = temp.file("many");
    fs::create_directories(dir);
    for (int i = 0; i < 2000; ++i) WriteFile(dir + "/f" + std::to_string(10000 + i) + ".txt", size_t(i % 7));
    TQZExplorerListView view;
    view.SetViewStyleEx(TQZViewStyle::gvsReport);
    view.SetDirectory(dir);
    EXPECT_EQ(view.ItemCount(), 2000);
    // Reading the folder only creates the records; names, details and icons load when rows are
    // painted or asked for.
    EXPECT_EQ(view.LoadCount(), 0);  // reading the folder loads nothing
    vcl::TBitmap shot;
    shot.SetPixelFormat(vcl::TPixelFormat::pf24bit);
    shot.SetSize(view.Width, view.Height);
    // Painting loads the rows it draws, and that is what the counts below measure.
    view.PaintTo(*shot.Canvas(), 0, 0);
    int last = view.LastVisibleIndex();
    EXPECT_EQ(view.FirstVisibleIndex(), 0);
    // 300 pixels minus a 19-pixel header leaves 281, which fits 16 whole rows of 17, plus one
    // partly shown; so the last index is 17 and 18 rows loaded.
    EXPECT_EQ(last, (300 - 19) / 17 + 1);  // the rows on show, and one more
    EXPECT_EQ(view.LoadCount(), last + 1);
    EXPECT_EQ(view.DetailLoadCount(), last + 1);
    // The row just past the painted range and the very last row still have the same pending bits.
    EXPECT_EQ(view.ItemData().Items(last + 1)->FPending, 15);
    EXPECT_EQ(view.ItemData().Items(1999)->FPending, 15);
    view.Scroll(100);
    view.PaintTo(*shot.Canvas(), 0, 0);
    EXPECT_EQ(view.FirstVisibleIndex(), 100);
    // Scrolling to row 100 and painting loads a second set of 18 rows, which does not overlap the
    // first.
    EXPECT_EQ(view.LoadCount(), 2 * (last + 1));
    // Sorting by a detail column needs every record's details.
    view.ColClick(1);
    EXPECT_EQ(view.DetailLoadCount(), 2000);
    // Type-ahead finds names from a start row, wrapping when asked.
    EXPECT_EQ(view.FetchRow(view.FindCaption("F11999", 0, false)).Caption, "f11999.txt");
    EXPECT_EQ(view.FindCaption("f10000", 1999, false), -1);
    EXPECT_GE(view.FindCaption("f10000", 1999, true), 0);
}

TEST_F(ListViewTest, VisibleRangeInIconStyles) {
    for (int i = 0; i < 40; ++i) WriteFile(FDir + "/x" + std::to_string(i), 1);
    Show();
    FView.SetIconSpacing(100, 100);
    // 400 x 300: four per line, three lines begun.
    EXPECT_EQ(FView.FirstVisibleIndex(), 0);
    // 100-pixel spacing gives four items a line; 300 pixels of height start three lines, so
    // indexes 0 to 11.
    EXPECT_EQ(FView.LastVisibleIndex(), 11);
    FView.Scroll(2);
    // Scrolling two lines skips 2 x 4 items.
    EXPECT_EQ(FView.FirstVisibleIndex(), 8);
    // The point (150, 50) lies in the second cell of the top line shown: 8 + 1.
    EXPECT_EQ(FView.ItemIndexAt(150, 50), 9);
    FView.SetViewStyleEx(TQZViewStyle::gvsList);
    // 17 rows a column, two whole columns of 160 pixels: top + 34 + 1.
    EXPECT_EQ(FView.LastVisibleIndex(), 35);
    // EnsureVisible scrolls as far as needed to bring row 45 into the shown range.
    FView.EnsureVisible(45);
    EXPECT_LE(FView.FirstVisibleIndex(), 45);
    EXPECT_GE(FView.LastVisibleIndex(), 45);
}

// The wheel scrolls three lines a notch until the last line of items is in view: rows in
// the report style (Shift with it is left to the parent), columns in the list style (its
// items run down the columns). The selection stays.
TEST_F(ListViewTest, TheWheelScrollsLinesUntilTheLastIsInView) {
    // No folder is shown yet, so the wheel is not handled.
    EXPECT_FALSE(FView.MouseWheel(-120, 0, 10, 40));  // nothing to scroll yet
    for (int i = 0; i < 40; ++i) WriteFile(FDir + "/x" + std::to_string(i), 1);
    Show();
    FView.SetViewStyleEx(TQZViewStyle::gvsReport);
    ASSERT_EQ(FView.ItemCount(), 46);
    FView.SetSelected(1, true);
    // 400 x 300 in the report style: sixteen whole rows below the header
    const std::pair<int, int> rows[] = {{120, 0}, {-120, 3}, {-240, 9}, {-120 * 100, 30}, {120, 27}, {120 * 100, 0}};
    for (const auto& [delta, top] : rows) {
        EXPECT_TRUE(FView.MouseWheel(delta, 0, 10, 40)) << delta;
        EXPECT_EQ(FView.TopIndex(), top) << delta;
    }
    // In the report style a wheel with Shift is not handled and the top row does not move.
    EXPECT_FALSE(FView.MouseWheel(-120, ssShift, 10, 40));
    EXPECT_EQ(FView.TopIndex(), 0);
    // the list style: two columns of 17 rows shown, one more column to come
    FView.SetViewStyleEx(TQZViewStyle::gvsList);
    // 46 items in columns of 17 make columns starting at 0, 17 and 34; with two columns shown, the
    // last is in view once the top is 17, so a second notch down stays there.
    const std::pair<int, int> columns[] = {{-120, 17}, {-120, 17}, {120, 0}};
    for (const auto& [delta, top] : columns) {
        EXPECT_TRUE(FView.MouseWheel(delta, 0, 10, 40)) << delta;
        EXPECT_EQ(FView.TopIndex(), top) << delta;
    }
    // Unlike the report style, the list style handles Shift with the wheel too.
    EXPECT_TRUE(FView.MouseWheel(-120, ssShift, 10, 40));
    EXPECT_EQ(FView.TopIndex(), 17);
    // The wheel moves only the view; the selection stays as it was.
    EXPECT_TRUE(FView.Selected(1));
    EXPECT_EQ(FView.SelCount(), 1);
}

TEST_F(ListViewTest, RefreshFollowsTheFolder) {
    Show();
    FView.SetSelected(RowOf(FView, "b.txt"), true);
    fs::remove(FDir + "/a.txt");
    WriteFile(FDir + "/new.txt", 2048);
    int totals = 0;
    FView.OnTotalSizeChange = [&](rtl::TObject*) { ++totals; };
    // Reads the folder again: a.txt goes, new.txt (2048 bytes, 2KB) comes in, so the total is b 1
    // + c 1206 + readme 1 + new 2.
    FView.RefreshView(false);
    std::vector<std::string> names = Names(FView);
    EXPECT_EQ(std::count(names.begin(), names.end(), "a.txt"), 0);
    EXPECT_EQ(std::count(names.begin(), names.end(), "new.txt"), 1);
    EXPECT_EQ(FView.TotalSize(), 1 + 1206 + 1 + 2);
    EXPECT_EQ(totals, 1);
    EXPECT_TRUE(FView.Selected(RowOf(FView, "b.txt")));  // the selection stays on its row
    FView.RefreshView(false);
    EXPECT_EQ(totals, 1);  // nothing changed: no event
}

TEST_F(ListViewTest, DeletingTheHighlightedRecordClearsIt) {
    Show();
    TQZItemDataList& items = FView.ItemData();
    TQZItemData* sub = items.Items(RowOf(FView, "sub"));
    // Only one record can be drop-highlighted; highlighting another clears the previous one.
    items.SetHighlighted(sub);
    EXPECT_TRUE(sub->FDropHighlighted);
    EXPECT_TRUE(FView.FetchRow(RowOf(FView, "sub")).DropHighlighted);
    items.SetHighlighted(items.Items(0));
    EXPECT_FALSE(sub->FDropHighlighted);
    FView.DeleteItemAt(0);
    // Deleting the highlighted record (row 0, dir.txt) clears Highlighted, so it never points at a
    // removed record.
    EXPECT_EQ(items.Highlighted(), nullptr);
    EXPECT_EQ(FView.ItemCount(), 5);
}

// ---- thumbnails ---------------------------------------------------------------------------

TEST(ThumbnailPlacement, CentresOrScales) {
    struct Case {
        int pw, ph, w, h;
        vcl::TRect r;
    } cases[] = {
        {30, 30, 60, 80, vcl::Bounds(14, 24, 30, 30)},   // fits: centred unscaled
        {58, 78, 60, 80, vcl::Bounds(0, 0, 58, 78)},     // exactly fits
        {600, 300, 60, 80, vcl::Bounds(0, 24, 58, 29)},  // wide: width 58, centred vertically
        {300, 600, 60, 80, vcl::Bounds(9, 0, 39, 78)},   // tall: height 78, centred horizontally
        {59, 10, 60, 80, vcl::Bounds(0, 34, 58, 9)},     // one pixel too wide
        {1, 1000, 60, 80, vcl::Bounds(29, 0, 0, 78)},    // a sliver truncates to nothing
        {0, 10, 60, 80, vcl::Rect(0, 0, 0, 0)},          // no picture
    };
    // The picture is placed inside 58 x 80 less the frame, that is 58 x 78, with offsets
    // truncated. Traced: 30 x 30 goes at ((58-30)/2, (78-30)/2) = (14, 24); 600 x 300 scales to 58
    // x 29 at top (78-29)/2 = 24; 300 x 600 scales to 39 x 78 at left 9; 59 x 10 scales to 58 x 9
    // at top 34; 1 x 1000 scales to width 0 at left 29; a zero-width picture gives an empty rect.
    for (const Case& c : cases) {
        vcl::TRect r = TQZThumbThread::PlacePicture(c.pw, c.ph, c.w, c.h);
        EXPECT_EQ(r, c.r) << c.pw << "x" << c.ph << " got " << r.Left << "," << r.Top << " " << r.Width() << "x"
                          << r.Height();
    }
}

// Saves a bitmap of one solid colour, so the checks can tell picture pixels from frame and
// background.
void SaveBitmap(const std::string& path, int w, int h, vcl::TColor color) {
    vcl::TBitmap b;
    b.SetPixelFormat(vcl::TPixelFormat::pf24bit);
    b.SetSize(w, h);
    b.Canvas()->Brush.Color = color;
    b.Canvas()->FillRect(vcl::Rect(0, 0, w, h));
    b.SaveToFile(path);
}

TEST(ThumbnailRender, PictureCentredAndFramed) {
    qztest::TempDir temp;
    std::string path = temp.file("red.bmp");
    SaveBitmap(path, 30, 30, 0x0000FF);
    auto bmp = TQZThumbThread::Render(path, nullptr, 60, 80);
    ASSERT_EQ(bmp->Width(), 60);
    ASSERT_EQ(bmp->Height(), 80);
    vcl::TCanvas& c = *bmp->Canvas();
    // The picture covers exactly (14, 24) to (43, 53), the rect PlacePicture gave, with no pixel
    // outside it.
    EXPECT_EQ(c.GetPixel(14, 24), 0x0000FF);
    EXPECT_EQ(c.GetPixel(43, 53), 0x0000FF);
    EXPECT_NE(c.GetPixel(13, 24), 0x0000FF);
    EXPECT_NE(c.GetPixel(44, 53), 0x0000FF);
    EXPECT_EQ(vcl::ColorToRGB(c.GetPixel(5, 5)), vcl::ColorToRGB(vcl::clBtnFace));
    EXPECT_EQ(c.GetPixel(59, 79), vcl::clBlack);       // outer frame, bottom-right
    EXPECT_EQ(c.GetPixel(1, 1), vcl::clWhite);         // inner frame, top-left
    EXPECT_EQ(c.GetPixel(58, 78), 0x808080);           // inner frame, bottom-right
    // Scaled: 600 x 300 fills the width, 29 rows high from row 24.
    std::string wide = temp.file("wide.bmp");
    SaveBitmap(wide, 600, 300, 0x00FF00);
    auto w = TQZThumbThread::Render(wide, nullptr, 60, 80);
    // Scaled to 58 x 29 at row 24, so it covers rows 24 to 52, leaving rows 23 and 53 without it.
    EXPECT_EQ(w->Canvas()->GetPixel(2, 24), 0x00FF00);
    EXPECT_EQ(w->Canvas()->GetPixel(57, 52), 0x00FF00);
    EXPECT_NE(w->Canvas()->GetPixel(30, 23), 0x00FF00);
    EXPECT_NE(w->Canvas()->GetPixel(30, 53), 0x00FF00);
}

TEST(ThumbnailRender, CorruptPictureFallsBackToTheIcon) {
    qztest::TempDir temp;
    std::string bad = temp.file("broken.bmp");
    std::ofstream(bad, std::ios::binary) << "BM this is not a bitmap";
    std::string unknown = temp.file("notes.xyz");
    std::ofstream(unknown) << "text";
    TPIDLHolder badList(SHSimpleIDListFromPath(bad));
    // Both calls get the same item list, so each falls back to the same icon: one because the file
    // cannot be decoded, the other because the file is missing.
    auto fromBad = TQZThumbThread::Render(bad, badList.get(), 60, 80);
    auto fromMissing = TQZThumbThread::Render(temp.file("gone.bmp"), badList.get(), 60, 80);
    // Both show the item's icon: the same pixels, and not just the face colour.
    int differ = 0, drawn = 0;
    for (int y = 0; y < 80; ++y)
        for (int x = 0; x < 60; ++x) {
            differ += fromBad->Canvas()->GetPixel(x, y) != fromMissing->Canvas()->GetPixel(x, y);
            // Counts only pixels inside the frame, x from 3 to 56 and y from 3 to 76, that differ
            // from the face colour.
            drawn += x > 2 && y > 2 && x < 57 && y < 77 &&
                     vcl::ColorToRGB(fromBad->Canvas()->GetPixel(x, y)) != vcl::ColorToRGB(vcl::clBtnFace);
        }
    EXPECT_EQ(differ, 0);
    EXPECT_GT(drawn, 100);
}

class ThumbnailViewTest : public ListViewTest {};

TEST_F(ThumbnailViewTest, WorkerStoresThroughTheUIThreadOnly) {
    SaveBitmap(FDir + "/p1.bmp", 20, 20, 0x0000FF);
    SaveBitmap(FDir + "/p2.bmp", 200, 100, 0x00FF00);
    std::ofstream(FDir + "/p3.bmp", std::ios::binary) << "corrupt";
    Show();
    FView.SetViewStyleEx(TQZViewStyle::gvsThumb);
    // Index 0 of the thumbnail list is the blank frame; it is there before any thumbnail is made.
    EXPECT_EQ(FView.ThumbList().Count(), 1);  // the blank frame
    vcl::TBitmap shot;
    shot.SetSize(FView.Width, FView.Height);
    FView.PaintTo(*shot.Canvas(), 0, 0);  // queues the shown rows and starts the worker
    int queued = FView.ItemData().QueuedThumbnails();
    // Few enough rows that all of them are painted, and so all are queued.
    EXPECT_EQ(queued, FView.ItemCount());
    // Without this thread processing its queue the worker cannot store anything: it has made
    // a thumbnail and waits to hand it over.
    ASSERT_TRUE(vcl::Application().WaitUntilQueued());
    EXPECT_EQ(FView.ThumbList().Count(), 1);
    EXPECT_EQ(FView.ItemData().QueuedThumbnails(), queued);
    // Processes the hand-overs until no request is left, so every thumbnail gets stored.
    FView.ItemData().WaitForThumbnails();
    EXPECT_EQ(FView.ItemData().QueuedThumbnails(), 0);
    // One thumbnail per row, the corrupt p3.bmp and the folders included, on top of the blank
    // frame.
    EXPECT_EQ(FView.ThumbList().Count(), 1 + FView.ItemCount());
    for (int i = 0; i < FView.ItemCount(); ++i) {
        EXPECT_EQ(FView.ItemData().Items(i)->FPending & 8, 0);
        EXPECT_EQ(FView.FetchRow(i).ImageIndex, FView.ItemData().Items(i)->FThumbIndex);
    }
    vcl::TBitmap* red = FView.ThumbList().Image(FView.FetchRow(RowOf(FView, "p1.bmp")).ImageIndex);
    ASSERT_NE(red, nullptr);
    // A 20 x 20 picture sits at (19, 29) to (38, 48) in a 60 x 80 thumbnail, so (29, 39) falls
    // within it.
    EXPECT_EQ(red->Canvas()->GetPixel(29, 39), 0x0000FF);
    // Reading the folder again while the worker runs stops it cleanly.
    FView.PaintTo(*shot.Canvas(), 0, 0);
    FView.FillView();
    FView.PaintTo(*shot.Canvas(), 0, 0);
    FView.FillView();
    // Two fills, each right after a paint that restarted the worker, and at the end no worker is
    // left running.
    EXPECT_FALSE(FView.ItemData().ThumbnailsRunning());
}

// ---- interaction --------------------------------------------------------------------------

TEST_F(ListViewTest, OpeningFoldersAndFolderShortcuts) {
    WriteFile(FDir + "/sub/inner.txt", 1);
    fs::create_directories(FTemp.file("elsewhere/deep"));
    // The .lnk name belongs to a symlink; the view treats it as the folder it points to.
    ASSERT_EQ(symlink(FTemp.file("elsewhere").c_str(), (FDir + "/to-elsewhere.lnk").c_str()), 0);
    Show();
    FView.SetSelected(RowOf(FView, "sub"), true);
    FView.DblClick();
    EXPECT_EQ(FView.Directory(), FDir + "/sub");
    EXPECT_EQ(Names(FView), std::vector<std::string>{"inner.txt"});
    Show();
    int link = RowOf(FView, "to-elsewhere.lnk");
    ASSERT_GE(link, 0);
    EXPECT_EQ(FView.ItemData().Items(link)->FKind, 0);  // a link to a folder is a folder here
    FView.SetSelected(link, true);
    // 13 is Enter; KeyDown returns true when the key was handled.
    EXPECT_TRUE(FView.KeyDown(13, 0));  // Enter opens
    EXPECT_EQ(Names(FView), std::vector<std::string>{"deep"});
}

TEST_F(ListViewTest, OpeningADocumentRecordsItInTheDesktopsRecentFiles) {
    qztest::EnvVar data("XDG_DATA_HOME", FTemp.file("data"));
    // The "true" program opens nothing, so documents are only recorded; the default is put back
    // afterwards.
    SetOpenProgram("true");
    Show();
    FView.Options = tvoAllowExecute;
    const std::string tool = FDir + "/tool.sh";
    std::ofstream(tool) << "#!/bin/sh\n";
    chmod(tool.c_str(), 0755);
    Show();
    // The shell script is run as a program rather than opened, and readme.txt is opened twice.
    for (const char* name : {"readme.txt", "tool.sh", "c.doc", "readme.txt"}) {
        FView.ClearSelection();
        FView.SetSelected(RowOf(FView, name), true);
        FView.DblClick();
    }
    SetOpenProgram("xdg-open");
    // The list as another reader of the freedesktop format sees it: one entry a document,
    // the program not among them, the second opening counted on the first entry.
    const std::string list = FTemp.file("data/recently-used.xbel");
    ASSERT_EQ(RecentDocsFile(), list);
    // An independent XML parser reads the list and prints each bookmark's href, MIME type and
    // application count, within the freedesktop namespaces.
    qztest::ProcessResult r = qztest::run(
        "/usr/bin/python3 -c \"import sys, xml.etree.ElementTree as E\n"
        "ns = {'b': 'http://www.freedesktop.org/standards/desktop-bookmarks',"
        " 'm': 'http://www.freedesktop.org/standards/shared-mime-info'}\n"
        "for b in E.parse(sys.argv[1]).getroot().findall('bookmark'):\n"
        "    app = b.find('info/metadata/b:applications/b:application', ns)\n"
        "    print(b.get('href'), b.find('info/metadata/m:mime-type', ns).get('type'), app.get('count'))\n\" " +
        qztest::q(list));
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(r.out, "file://" + FDir + "/readme.txt text/plain 2\nfile://" + FDir + "/c.doc application/msword 1\n");
    // A list that cannot be read is not replaced.
    std::ofstream(list) << "<xbel><bookmark";
    // Opens readme.txt again (it is still selected); the file that cannot be parsed stays exactly
    // as it was.
    FView.DblClick();
    EXPECT_EQ(qztest::ReadWholeFile(list), "<xbel><bookmark");
}

TEST_F(ListViewTest, AltDoubleClickShowsProperties) {
    Show();
    vcl::TScriptedDialogService dialogs;
    vcl::TDialogServiceScope scope(dialogs);
    FView.SetSelected(RowOf(FView, "b.txt"), true);
    FView.AltDown = true;
    FView.DblClick();
    ASSERT_EQ(dialogs.Transcript.size(), 1u);
    EXPECT_NE(dialogs.Transcript[0].find("b.txt"), std::string::npos) << dialogs.Transcript[0];
    // Alt with a double click shows the item's properties in a single dialog naming it, and does
    // not navigate.
    EXPECT_EQ(FView.Directory(), FDir);
}

TEST_F(ListViewTest, Rename) {
    Show();
    int b = RowOf(FView, "b.txt");
    // CanEdit does not look at tvoAllowRename; Edit does, and refuses.
    EXPECT_TRUE(FView.CanEdit(b));
    EXPECT_FALSE(FView.Edit(b, "b2.txt"));  // renaming is not allowed by the options
    FView.Options = tvoAllowRename;
    EXPECT_FALSE(FView.Edit(b, "a.txt"));  // the shell refuses an existing name
    EXPECT_EQ(FView.FetchRow(b).Caption, "b.txt");
    EXPECT_TRUE(fs::exists(FDir + "/a.txt"));
    EXPECT_TRUE(FView.Edit(b, "b2.txt"));
    EXPECT_TRUE(fs::exists(FDir + "/b2.txt"));
    EXPECT_EQ(FView.FetchRow(b).Caption, "b2.txt");
    EXPECT_TRUE(FView.ItemData().Items(b)->FPending & 2);  // its icon reloads
    FView.ReadOnly = true;
    EXPECT_FALSE(FView.CanEdit(b));
}

TEST_F(ListViewTest, StickySelectAndClicks) {
    Show();
    FView.SetViewStyleEx(TQZViewStyle::gvsReport);
    // Aims at row n of the report: 19 pixels of header, 17 per row, 5 pixels into the row.
    auto click = [&](int row, uint8_t shift) { FView.MouseDown(30, 19 + row * 17 + 5, shift); };
    click(0, 0);
    click(1, 0);
    // Without sticky select, a plain click replaces the selection.
    EXPECT_EQ(FView.SelCount(), 1);
    FView.StickySelect = true;
    click(2, 0);
    click(3, 0);
    // With sticky select each click toggles its row, so rows 1, 2 and 3 add up.
    EXPECT_EQ(FView.SelCount(), 3);
    click(2, 0);  // toggles off again
    EXPECT_EQ(FView.SelCount(), 2);
    FView.StickySelect = false;
    click(4, ssShift);
    EXPECT_EQ(FView.SelCount(), 3);  // rows 2 to 4, from the mark the last click left
    EXPECT_TRUE(FView.Selected(2));
    EXPECT_TRUE(FView.Selected(4));
    EXPECT_FALSE(FView.Selected(1));
    click(0, ssShift | ssCtrl);  // adds the range from the mark, as the class library's list does
    EXPECT_EQ(FView.SelCount(), 5);
    EXPECT_TRUE(FView.Selected(1));
    // Shift with Ctrl leaves the mark where it was and moves only the focus to the clicked row.
    EXPECT_EQ(FView.SelectionMark(), 2);
    EXPECT_EQ(FView.ItemFocused(), 0);
}

TEST_F(ListViewTest, CtrlKeypadPlusFitsColumns) {
    Show();
    FView.SetViewStyleEx(TQZViewStyle::gvsIcon);
    // 107 is the keypad plus key; outside the report style it is not handled.
    EXPECT_FALSE(FView.KeyDown(107, ssCtrl));  // only in the report style
    FView.SetViewStyleEx(TQZViewStyle::gvsReport);
    EXPECT_TRUE(FView.KeyDown(107, ssCtrl));
    vcl::TBitmap measure;
    measure.SetSize(1, 1);
    measure.Canvas()->Font.Name = FView.Font.Name;
    measure.Canvas()->Font.Size = FView.Font.Size;
    // Each column fits its widest text: readme.txt plus 24 pixels for the name column, and 1,206KB
    // plus 20 for the size column.
    EXPECT_EQ(FView.Column(0).Width, measure.Canvas()->TextWidth("readme.txt") + 24);
    EXPECT_EQ(FView.Column(1).Width, measure.Canvas()->TextWidth("1,206KB") + 20);
}

TEST_F(ListViewTest, DropTwoFilesOnAProgramPassesAnArgumentVector) {
    std::string out = FTemp.file("args.out");
    std::string script = FDir + "/run.sh";
    {
        std::ofstream s(script);
        // Writing to a .part file and renaming it only at the end means waitFor never sees
        // half-written output.
        s << "#!/bin/sh\n{ pwd; for a in \"$@\"; do echo \"[$a]\"; done; } > '" << out << ".part'\nmv '" << out
          << ".part' '" << out << "'\n";
    }
    chmod(script.c_str(), 0755);
    fs::create_directories(FTemp.file("src"));
    // The space, the semicolon and the $HOME in these names must reach the program untouched, one
    // argument each.
    std::string one = FTemp.file("src/two words.txt"), two = FTemp.file("src/semi;colon $HOME.txt");
    WriteFile(one, 1);
    WriteFile(two, 1);
    Show();
    TDropPIDLTarget drop;
    ASSERT_TRUE(drop.SetFromPaths({one, two}));
    FView.DragEnter(&drop);
    int row = RowOf(FView, "run.sh");
    FView.DragOver(row);
    EXPECT_TRUE(FView.ItemData().Items(row)->FDropHighlighted);
    // Over a program the answer is a copy, even though a move and a link are allowed too.
    EXPECT_EQ(FView.GetDropEffect(0, row, 100, DROPEFFECT_COPY | DROPEFFECT_MOVE | DROPEFFECT_LINK), DROPEFFECT_COPY);
    FView.DropFiles(DROPEFFECT_COPY, row);
    EXPECT_FALSE(FView.ItemData().Items(row)->FDropHighlighted);
    qztest::waitFor([&] { return fs::exists(out); });
    std::ifstream in(out);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The folder above the shown one, then each path as one argument.
    EXPECT_EQ(text, fs::path(FDir).parent_path().string() + "\n[" + one + "]\n[" + two + "]\n");
}

TEST_F(ListViewTest, DropEffectsAndCopies) {
    fs::create_directories(FTemp.file("src"));
    std::string one = FTemp.file("src/one.txt");
    WriteFile(one, 5);
    Show();
    FView.Options = tvoAllowPaste;
    const uint32_t all = DROPEFFECT_COPY | DROPEFFECT_MOVE | DROPEFFECT_LINK;
    TDropPIDLTarget drop;
    ASSERT_TRUE(drop.SetFromPaths({one}));
    FView.DragEnter(&drop);
    // Source and target share a file system, so a move is the most the drag can offer.
    EXPECT_EQ(FView.MaxDragEffect(), DROPEFFECT_MOVE);
    int sub = RowOf(FView, "sub"), file = RowOf(FView, "b.txt");
    struct Case {
        TShiftState shift;
        int row;
        uint32_t effect;
    } cases[] = {
        {ssCtrl, -1, DROPEFFECT_COPY},
        {ssShift | ssCtrl, -1, DROPEFFECT_LINK},
        {0, -1, DROPEFFECT_MOVE},           // the same file system
        {0, sub, DROPEFFECT_MOVE},
        {ssCtrl, file, DROPEFFECT_COPY},    // over a file: into the shown folder
    };
    for (const Case& c : cases) EXPECT_EQ(FView.GetDropEffect(c.shift, c.row, 100, all), c.effect) << c.row;
    // At 5 rather than 100 in the third argument, the answer also carries DROPEFFECT_SCROLL.
    EXPECT_EQ(FView.GetDropEffect(ssCtrl, -1, 5, all), DROPEFFECT_COPY | DROPEFFECT_SCROLL);
    FView.Options = 0;
    EXPECT_EQ(FView.GetDropEffect(ssCtrl, -1, 100, all), DROPEFFECT_NONE);  // pasting not allowed
    FView.Options = tvoAllowPaste;
    FView.DropFiles(DROPEFFECT_COPY, -1);
    EXPECT_TRUE(fs::exists(FDir + "/one.txt"));
    EXPECT_TRUE(fs::exists(one));
    EXPECT_GE(RowOf(FView, "one.txt"), 0);  // the view followed its own operation
    // Moving onto the sub row puts the file into that folder and removes it from its source.
    FView.DropFiles(DROPEFFECT_MOVE, sub);
    EXPECT_TRUE(fs::exists(FDir + "/sub/one.txt"));
    EXPECT_FALSE(fs::exists(one));
}

TEST_F(ListViewTest, DropOntoTheFolderItCameFrom) {
    Show();
    FView.Options = tvoAllowPaste;
    const uint32_t all = DROPEFFECT_COPY | DROPEFFECT_MOVE | DROPEFFECT_LINK;
    const std::string a = qztest::ReadWholeFile(FDir + "/a.txt"), b = qztest::ReadWholeFile(FDir + "/b.txt");
    TDropPIDLTarget drop;
    // The dragged files come from the very folder the view shows.
    ASSERT_TRUE(drop.SetFromPaths({FDir + "/a.txt", FDir + "/b.txt"}));
    FView.DragEnter(&drop);
    // Over one of the folder's file rows: a copy, whatever the keys.
    for (TShiftState shift : {0u, unsigned(ssCtrl), unsigned(ssShift), unsigned(ssShift | ssCtrl)})
        EXPECT_EQ(FView.GetDropEffect(shift, RowOf(FView, "c.doc"), 100, all), DROPEFFECT_COPY) << shift;
    // Over empty space the keys and the drive decide, as anywhere else.
    struct Case {
        TShiftState shift;
        uint32_t effect;
    } cases[] = {{0, DROPEFFECT_MOVE}, {ssCtrl, DROPEFFECT_COPY}, {ssShift, DROPEFFECT_MOVE},
                 {ssShift | ssCtrl, DROPEFFECT_LINK}};
    for (const Case& c : cases) EXPECT_EQ(FView.GetDropEffect(c.shift, -1, 100, all), c.effect) << c.shift;
    // Into a subfolder of it is a different folder.
    EXPECT_EQ(FView.GetDropEffect(ssCtrl, RowOf(FView, "sub"), 100, all), DROPEFFECT_COPY);
    // The copy takes free names beside the originals; moving them where they are loses nothing.
    FView.DropFiles(DROPEFFECT_COPY, RowOf(FView, "c.doc"));
    EXPECT_EQ(qztest::ReadWholeFile(FDir + "/Copy of a.txt"), a);
    EXPECT_EQ(qztest::ReadWholeFile(FDir + "/Copy of b.txt"), b);
    FView.DropFiles(DROPEFFECT_MOVE, -1);
    EXPECT_EQ(qztest::ReadWholeFile(FDir + "/a.txt"), a);
    EXPECT_EQ(qztest::ReadWholeFile(FDir + "/b.txt"), b);
    EXPECT_GE(RowOf(FView, "Copy of a.txt"), 0);
}

TEST_F(ListViewTest, DraggingOutAMoveRemovesTheRows) {
    Show();
    FView.SetSelected(RowOf(FView, "a.txt"), true);
    FView.SetSelected(RowOf(FView, "b.txt"), true);
    std::string dest = FTemp.file("dest");
    fs::create_directories(dest);
    // The drag loop is replaced: it takes the dragged paths, moves them itself and reports a move,
    // which is what makes the view drop their rows.
    auto old = TDropPIDLSource::SetDragLoop([&](TDropPIDLSource& source) -> uint32_t {
        TDropPIDLTarget target;
        if (!source.GetData(target)) return DROPEFFECT_NONE;
        for (int i = 0; i < target.Files().Count(); ++i)
            fs::rename(target.Files()[i], dest + "/" + fs::path(target.Files()[i]).filename().string());
        return DROPEFFECT_MOVE;
    });
    EXPECT_EQ(FView.DoStartDrag(), DROPEFFECT_MOVE);
    // Puts back the drag loop that was there before, so later drags are not affected.
    TDropPIDLSource::SetDragLoop(old);
    EXPECT_EQ(RowOf(FView, "a.txt"), -1);
    EXPECT_EQ(RowOf(FView, "b.txt"), -1);
    EXPECT_EQ(FView.ItemCount(), 4);
    EXPECT_TRUE(fs::exists(dest + "/a.txt"));
    FView.ReadOnly = true;
    FView.SetSelected(0, true);
    // A read-only view starts no drag.
    EXPECT_EQ(FView.DoStartDrag(), DROPEFFECT_NONE);
}

TEST_F(ListViewTest, ContextMenuAndVerbs) {
    Show();
    EXPECT_FALSE(FView.InvokeVerbOnSelection("properties"));  // no selection
    FView.SetSelected(RowOf(FView, "b.txt"), true);
    std::vector<std::string> offered, hints;
    bool forwarded = false;
    // The chooser returns the chosen command's ID, or 0 for none; the first entry's hint follows
    // below.
    auto old = SetMenuChooser([&](const TPopupMenuData& menu, int, int) -> unsigned {
        // While the menu is open its messages reach the shell's menu, and a command's help
        // shows as the application's hint, as in the tree view.
        bool handled = false;
        FView.MenuMessage(WM_INITMENUPOPUP, 0, 0, handled);
        forwarded = handled;
        for (const TMenuEntry& e : menu.Entries) {
            FView.MenuMessage(WM_MENUSELECT, e.Id, 0, handled);
            hints.push_back(vcl::Application().Hint);
        }
        for (const TMenuEntry& e : menu.Entries) offered.push_back(e.Caption);
        for (const TMenuEntry& e : menu.Entries)
            if (e.Caption == "Rena&me") return e.Id;
        return 0;
    });
    int edits = 0;
    FView.OnStartEdit = [&](rtl::TObject*) { ++edits; };
    FView.ShowSelectionContextMenu(10, 10);
    EXPECT_TRUE(offered.empty());  // no menu without tvoContextMenu
    FView.Options = tvoContextMenu;
    FView.ShowSelectionContextMenu(10, 10);
    SetMenuChooser(old);
    EXPECT_FALSE(offered.empty());
    EXPECT_EQ(edits, 1);  // Rename starts the in-place edit and invokes nothing
    EXPECT_TRUE(fs::exists(FDir + "/b.txt"));
    EXPECT_TRUE(forwarded);
    ASSERT_FALSE(hints.empty());
    EXPECT_EQ(hints[0], "Opens the selected items with their default application.");
    // Once the menu is done nothing is forwarded.
    bool handled = true;
    FView.MenuMessage(WM_INITMENUPOPUP, 0, 0, handled);
    EXPECT_FALSE(handled);
}

TEST_F(ListViewTest, InfoTips) {
    Show();
    int c = RowOf(FView, "c.doc");
    // Tips are off by default, and the text is empty.
    EXPECT_EQ(FView.InfoTip(c), "");
    FView.InfoTips = true;
    std::string tip = FView.InfoTip(c);
    // The shell's tip of the item, as its tip object words it.
    std::u16string shell = QueryInfoTip(FView.Folder(), FView.ItemData().Items(c)->FRelativePIDL);
    EXPECT_FALSE(shell.empty());
    EXPECT_EQ(tip, rtl::WideToUtf8(shell));
    EXPECT_NE(tip.find("Size: "), std::string::npos) << tip;
    // A small buffer takes what fits with its terminator.
    EXPECT_EQ(FView.InfoTip(c, 6), rtl::WideToUtf8(shell.substr(0, 5)));
    EXPECT_EQ(FView.InfoTip(c, 1), "");
    // A row beyond the items gives an empty tip.
    EXPECT_EQ(FView.InfoTip(99), "");
}

TEST_F(ListViewTest, AddNewItemAndShellChanges) {
    Show();
    fs::create_directories(FDir + "/later");
    TPIDLHolder later(SHSimpleIDListFromPath(FDir + "/later"));
    int row = FView.AddNewItem(later.get());
    // A new item is added at the end, not at its sorted place, and as a folder it gets FKind 0.
    EXPECT_EQ(row, FView.ItemCount() - 1);
    EXPECT_EQ(FView.ItemData().Items(row)->FKind, 0);
    EXPECT_EQ(FView.FetchRow(row).Caption, "later");
    // Rows of a file-system folder follow the folder watch, not these notifications ...
    TPIDLHolder a(SHSimpleIDListFromPath(FDir + "/a.txt"));
    LPITEMIDLIST pair[2] = {a.get(), nullptr};
    FView.FileChange(EventBit(TQZShellChangeEvent::Delete), pair);
    EXPECT_GE(RowOf(FView, "a.txt"), 0);
    // ... except a drive that went.
    FView.SetSelected(RowOf(FView, "a.txt"), true);
    int selects = 0;
    FView.OnSelectItem = [&](rtl::TObject*) { ++selects; };
    // Removing a drive does remove the row, clears the selection and fires OnSelectItem once.
    FView.FileChange(EventBit(TQZShellChangeEvent::DriveRemoved), pair);
    EXPECT_EQ(RowOf(FView, "a.txt"), -1);
    EXPECT_EQ(selects, 1);
    EXPECT_EQ(FView.SelCount(), 0);
}

TEST(ListViewDesktop, NonFileSystemFolderFollowsShellNotifications) {
    TQZExplorerListView view;
    com::ComPtr<IShellFolder> desktop;
    ASSERT_EQ(SHGetDesktopFolder(desktop.put()), com::S_OK);
    TPIDLHolder computer;
    ASSERT_EQ(SHGetSpecialFolderLocation(nullptr, CSIDL_DRIVES, computer.put()), com::S_OK);
    com::ComPtr<IShellFolder> folder;
    ASSERT_EQ(desktop->BindToObject(computer.get(), nullptr, IID_IShellFolder, folder.putVoid()), com::S_OK);
    // The drives folder is not on a file system, so its rows and details come from the folder
    // object.
    view.SetFolderandPIDL(folder.get(), computer.get());
    EXPECT_FALSE(view.FileSystemFolder());
    EXPECT_GT(view.ItemCount(), 0);  // the drives
    view.SetViewStyleEx(TQZViewStyle::gvsReport);
    view.LoadItemRange(0, view.ItemCount() - 1);
    // The same four detail columns as a file-system folder.
    EXPECT_EQ(view.FetchRow(0).SubItems.size(), 4u);
    // Sorting by a detail column of such a folder uses the column's texts.
    view.ColClick(2);
    EXPECT_EQ(view.SortColumn(), 2);
}

}  // namespace

namespace {

using qztest::Pump;
using qztest::PumpUntil;

TEST_F(ListViewTest, FollowsChangesThroughTheFolderWatch) {
    // The watch only refreshes once its settle time has passed on this clock, so a burst cannot
    // leak through early.
    qztest::ManualClock clock;  // the watch's settle time passes on it
    // The watch takes in what changed, then its settle time passes.
    auto settle = [&] {
        ASSERT_TRUE(vcl::Application().ProcessUntilIdle());
        clock.Step(FView.Watcher().SettleTime());
    };
    Show();
    ASSERT_EQ(FView.Watcher().WatchCount(), 1);
    // The worker is in its wait before anything changes.
    ASSERT_TRUE(vcl::Application().ProcessUntilIdle(qztest::kWaitMs));
    int totals = 0;
    FView.OnTotalSizeChange = [&](rtl::TObject*) { ++totals; };
    for (int i = 0; i < 10; ++i) WriteFile(FDir + "/copy" + std::to_string(i) + ".txt", 100);
    ASSERT_TRUE(vcl::Application().ProcessUntilIdle());
    EXPECT_EQ(FView.ItemCount(), 6) << "refreshed before the burst settled";
    settle();
    EXPECT_TRUE(PumpUntil([&] { return FView.ItemCount() == 16; }));
    // The ten writes, once settled, cause one refresh and a single total-size event.
    EXPECT_EQ(totals, 1);  // one settled burst, one refresh
    // A size change reloads the shown rows' details.
    FView.SetViewStyleEx(TQZViewStyle::gvsReport);
    FView.SetSizeStyle(TQZSizeStyle::ssFull);
    FView.LoadItemRange(0, FView.ItemCount() - 1);
    int a = RowOf(FView, "a.txt");
    EXPECT_EQ(FView.FetchRow(a).SubItems[0], "3,000");
    ASSERT_TRUE(vcl::Application().ProcessUntilIdle(qztest::kWaitMs));
    // a.txt keeps its row, since the sort is by name and its name is unchanged.
    WriteFile(FDir + "/a.txt", 4000);
    settle();
    EXPECT_TRUE(PumpUntil([&] { return FView.FetchRow(a).SubItems[0] == "4,000"; }));
    // Switched off around our own operations: no watch, then re-armed with a refresh.
    FView.SetWatchActive(false);
    EXPECT_EQ(FView.Watcher().WatchCount(), 0);
    fs::remove(FDir + "/b.txt");
    FView.SetWatchActive(true);
    EXPECT_EQ(FView.Watcher().WatchCount(), 1);
    // Switching the watch back on refreshes the view, so a removal made while it was off is
    // already shown.
    EXPECT_EQ(RowOf(FView, "b.txt"), -1);
    // The folder itself going closes it.
    ASSERT_TRUE(vcl::Application().ProcessUntilIdle(qztest::kWaitMs));
    fs::remove_all(FDir);
    // Removing the shown folder closes the view: no folder, no rows, no watch.
    EXPECT_TRUE(PumpUntil([&] { return FView.FolderPIDL() == nullptr; }));
    EXPECT_EQ(FView.ItemCount(), 0);
    EXPECT_EQ(FView.Watcher().WatchCount(), 0);
}

TEST_F(ListViewTest, AutoRefreshOffWatchesNothing) {
    // With auto-refresh off, showing a folder sets up no watch; switching it on watches the shown
    // folder.
    FView.SetAutoRefresh(false);
    Show();
    EXPECT_EQ(FView.Watcher().WatchCount(), 0);
    FView.SetAutoRefresh(true);
    EXPECT_EQ(FView.Watcher().WatchCount(), 1);
}

TEST_F(ListViewTest, ColumnWidthsAndOrderPerFolder) {
    // Layouts are kept per folder in a process-wide store, cleared before and after so other
    // checks never see these entries.
    ColumnSizeManager().Clear();
    Show();
    FView.Column(0).Width = 321;
    FView.SetColumnOrder({0, 2, 1, 3, 4});
    FView.SetDirectory(FDir + "/sub");  // leaving the folder stores its layout
    EXPECT_EQ(FView.Column(0).Width, 321);  // a folder never seen keeps the columns as they are
    FView.Column(0).Width = 150;
    FView.SetColumnOrder({0, 1, 2, 3, 4});
    Show();
    EXPECT_EQ(FView.Column(0).Width, 321);
    // Coming back restores both the width and the order stored on leaving.
    EXPECT_EQ(FView.ColumnOrder(), (std::vector<int>{0, 2, 1, 3, 4}));
    FView.SetDirectory(FDir + "/sub");
    EXPECT_EQ(FView.Column(0).Width, 150);
    EXPECT_EQ(FView.ColumnOrder(), (std::vector<int>{0, 1, 2, 3, 4}));
    ColumnSizeManager().Clear();
}

}  // namespace

namespace {

TEST_F(ListViewTest, PathComboBoxFollowsAndDrivesTheView) {
    TQZPathComboBox combo;
    FView.SetDirectory(FDir + "/sub");
    // Binding the box makes it select the folder the view is showing.
    FView.SetPathComboBox(&combo);
    ASSERT_NE(combo.SelectedPIDL(), nullptr);
    EXPECT_TRUE(ILIsEqual(combo.SelectedPIDL(), FView.FolderPIDL()));
    Show();
    EXPECT_TRUE(ILIsEqual(combo.SelectedPIDL(), FView.FolderPIDL()));  // kept showing the folder
    // Picking the entry above in the box shows that folder.
    int here = combo.ItemIndex();
    ASSERT_GT(here, 0);
    combo.SelectIndex(here - 1);
    EXPECT_EQ(FView.Directory(), fs::path(FDir).parent_path().string());
    // The parent of the fixture folder is the temporary folder, which holds only "folder".
    EXPECT_EQ(Names(FView), std::vector<std::string>{"folder"});
    FView.SetPathComboBox(nullptr);
    combo.SelectIndex(combo.ItemIndex() - 1);  // unbound: the view stays
    EXPECT_EQ(FView.Directory(), fs::path(FDir).parent_path().string());
}

}  // namespace

namespace {

TEST_F(ListViewTest, DragImageOfOneOrSeveralRows) {
    Show();
    // Nothing selected, so no drag image.
    EXPECT_EQ(FView.CreateDragImage(), nullptr);
    FView.SetSelected(RowOf(FView, "a.txt"), true);
    auto one = FView.CreateDragImage();
    ASSERT_NE(one, nullptr);
    vcl::TBitmap measure;
    measure.SetSize(1, 1);
    measure.Canvas()->Font.Name = FView.Font.Name;
    measure.Canvas()->Font.Size = FView.Font.Size;
    // 18 pixels for the icon, the caption's width, then 2 more.
    EXPECT_EQ(one->Width(), 18 + measure.Canvas()->TextWidth("a.txt") + 2);
    FView.SetSelected(RowOf(FView, "b.txt"), true);
    FView.SetSelected(RowOf(FView, "c.doc"), true);
    auto three = FView.CreateDragImage();
    ASSERT_NE(three, nullptr);
    // With several rows the caption is replaced by a count of the objects.
    EXPECT_EQ(three->Width(), 18 + measure.Canvas()->TextWidth("3 objects") + 2);
    EXPECT_EQ(three->Height(), std::max(16, measure.Canvas()->TextHeight("Wg")));
    // The top-right pixel is the mask colour, so the background around the text stays see-through.
    EXPECT_EQ(three->Canvas()->GetPixel(three->Width() - 1, 0), TQZExplorerListView::kDragMaskColor);
    int dark = 0;
    for (int x = 18; x < three->Width(); ++x)
        for (int y = 0; y < three->Height(); ++y)
            dark += three->Canvas()->GetPixel(x, y) != TQZExplorerListView::kDragMaskColor;
    // More than 30 pixels beside the icon differ from the mask colour, showing text was drawn.
    EXPECT_GT(dark, 30);  // the text is drawn
}

TEST_F(ListViewTest, FastScrollingGivesFilesStandByIcons) {
    WriteFile(FDir + "/tool.exe", 1);
    Show();
    // FastScroll is on by default, so tracking the scroll box makes the view scroll fast.
    FView.ThumbTrack(true);
    EXPECT_TRUE(FView.Scrolling());
    FView.LoadItemRange(0, FView.ItemCount() - 1);
    TQZItemData* sub = FView.ItemData().Items(RowOf(FView, "sub"));
    TQZItemData* doc = FView.ItemData().Items(RowOf(FView, "c.doc"));
    TQZItemData* exe = FView.ItemData().Items(RowOf(FView, "tool.exe"));
    EXPECT_EQ(sub->FPending & 2, 0);  // folders get their real icon at once
    EXPECT_EQ(sub->FImageIndex, siFolder);
    EXPECT_NE(doc->FPending & 2, 0);  // files keep waiting for theirs
    // During fast scrolling, a file's icon comes from a pattern: the .exe by its own extension,
    // the .doc by a fixed pattern, not by looking up the item itself.
    EXPECT_EQ(doc->FImageIndex, GetFileIconIndex("*.TTT", FILE_ATTRIBUTE_NORMAL));
    EXPECT_EQ(exe->FImageIndex, GetFileIconIndex("*.EXE", FILE_ATTRIBUTE_NORMAL));
    FView.ThumbTrack(false);  // let go: the visible rows load their icons
    EXPECT_FALSE(FView.Scrolling());
    EXPECT_EQ(doc->FPending & 2, 0);
    EXPECT_EQ(doc->FImageIndex, GetPIDLIconIndex(doc->FAbsolutePIDL, false));
    FView.FastScroll = false;
    // With FastScroll off, tracking the scroll box does not switch to fast scrolling.
    FView.ThumbTrack(true);
    EXPECT_FALSE(FView.Scrolling());
}

TEST_F(ListViewTest, ShowImagesAndThumbnailSize) {
    Show();
    FView.LoadItemRange(0, FView.ItemCount() - 1);
    EXPECT_GE(FView.FetchRow(0).ImageIndex, 0);
    FView.SetShowImages(false);  // reads the folder again; icons wait until shown
    FView.LoadItemRange(0, FView.ItemCount() - 1);
    // With images off, icons stay pending even for loaded rows; turning images on loads them.
    EXPECT_NE(FView.ItemData().Items(0)->FPending & 2, 0);
    FView.SetShowImages(true);
    FView.LoadItemRange(0, FView.ItemCount() - 1);
    EXPECT_EQ(FView.ItemData().Items(0)->FPending & 2, 0);
    FView.SetViewStyleEx(TQZViewStyle::gvsThumb);
    FView.SetThumbSize(100, 90);
    EXPECT_EQ(FView.ThumbList().Count(), 1);  // just the blank frame, at the new size
    EXPECT_EQ(FView.ThumbList().Image(0)->Width(), 100);
    // Thumbnail size 100 x 90 plus the default space of 40 each way.
    EXPECT_EQ(FView.IconSpacing().X, 140);
    EXPECT_EQ(FView.IconSpacing().Y, 130);
    // A zero width is ignored and the earlier size stays.
    FView.SetThumbSize(0, 90);  // refused
    EXPECT_EQ(FView.ThumbWidth(), 100);
}

TEST_F(ListViewTest, HeaderShowsTheSortArrow) {
    Show();
    FView.SetViewStyleEx(TQZViewStyle::gvsReport);
    // Scans the rightmost part of the column's header (from 14 to 4 pixels left of its right edge,
    // rows 4 to 13), working out that edge from the displayed column order, and counts the grey
    // arrow pixels.
    auto arrowPixels = [&](int column) {
        vcl::TBitmap shot;
        shot.SetPixelFormat(vcl::TPixelFormat::pf24bit);
        shot.SetSize(FView.Width, FView.Height);
        FView.PaintTo(*shot.Canvas(), 0, 0);
        int right = 0;
        for (int c : FView.ColumnOrder()) {
            right += FView.Column(c).Width;
            if (c == column) break;
        }
        int n = 0;
        for (int x = right - 14; x <= right - 4; ++x)
            for (int y = 4; y < 14; ++y) n += shot.Canvas()->GetPixel(x, y) == 0x808080;
        return n;
    };
    // The sort arrow is shown on the name column by default and moves to whichever column was
    // clicked.
    EXPECT_GT(arrowPixels(0), 0);
    EXPECT_EQ(arrowPixels(2), 0);
    FView.ColClick(2);
    EXPECT_GT(arrowPixels(2), 0);
    EXPECT_EQ(arrowPixels(0), 0);
}

}  // namespace

namespace {

TEST_F(ListViewTest, TreeViewDrivesTheView) {
    WriteFile(FDir + "/sub/inner.txt", 1);
    TQZExplorerTreeView tree;
    tree.SetCustomRootDirectory(FDir);
    tree.CreateWnd();
    FView.SetTreeView(&tree);
    // Selecting a node in the tree shows its folder in the view.
    tree.SelectPath(FDir + "/sub");  // the tree's selection is shown
    EXPECT_EQ(FView.Directory(), FDir + "/sub");
    EXPECT_EQ(Names(FView), std::vector<std::string>{"inner.txt"});
    // Setting the directory goes through the tree, which selects that folder's node.
    FView.SetDirectory(FDir);  // through the tree: its node is selected
    ASSERT_NE(tree.Selected(), nullptr);
    EXPECT_EQ(tree.GetSelectedPath(), FDir);
    EXPECT_EQ(FView.ItemCount(), 6);
    FView.SetSelected(RowOf(FView, "dir.txt"), true);
    // Opening a folder row selects its node in the tree, and the tree in turn changes the view.
    FView.DblClick();  // opening a folder row selects it in the tree
    EXPECT_EQ(tree.GetSelectedPath(), FDir + "/dir.txt");
    EXPECT_EQ(FView.Directory(), FDir + "/dir.txt");
    FView.SetTreeView(nullptr);
    tree.SelectPath(FDir + "/sub");
    EXPECT_EQ(FView.Directory(), FDir + "/dir.txt");  // unbound
}

TEST_F(ListViewTest, AttachedToATreeItShowsItsSelectionAndClosesWithoutOne) {
    WriteFile(FDir + "/sub/inner.txt", 1);
    TQZExplorerTreeView tree;
    tree.SetCustomRootDirectory(FDir);
    tree.CreateWnd();
    tree.SelectPath(FDir + "/sub");
    ASSERT_NE(tree.Selected(), nullptr);
    // Linking shows the folder already selected in the tree.
    FView.SetTreeView(&tree);
    EXPECT_EQ(FView.Directory(), FDir + "/sub");
    EXPECT_EQ(Names(FView), std::vector<std::string>{"inner.txt"});
    // No selection: the view closes its folder.
    tree.SetSelected(nullptr);
    EXPECT_EQ(FView.FolderPIDL(), nullptr);
    EXPECT_EQ(FView.ItemCount(), 0);
    FView.SetTreeView(nullptr);
}

// Files dropped on the tree's selected folder, which this view shows: the view's folder
// watch is off while the file operation runs and on again afterwards, however it ends.
TEST_F(ListViewTest, TreePasteCommandPausesTheWatch) {
    TQZExplorerTreeView tree;
    tree.SetCustomRootDirectory(FDir);
    tree.CreateWnd();
    // Watching means the watch is active with exactly one folder watched.
    auto watching = [&] { return FView.Watcher().Active() && FView.Watcher().WatchCount() == 1; };
    // Without an attached list view nothing is switched.
    const bool before = FView.Watcher().Active();
    tree.VerbInvoked("paste", false);
    EXPECT_EQ(FView.Watcher().Active(), before);
    FView.SetTreeView(&tree);
    tree.SelectPath(FDir + "/sub");
    ASSERT_TRUE(watching());
    struct Case {
        const char* verb;
        bool pauses;
    };
    // Verbs are matched ignoring case, and only paste switches the watch off; the second
    // VerbInvoked argument marks the end of the command.
    const Case cases[] = {{"paste", true}, {"PASTE", true}, {"Paste", true}, {"copy", false}, {"open", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.verb);
        tree.VerbInvoked(c.verb, false);
        EXPECT_EQ(watching(), !c.pauses) << "while the command runs";
        tree.VerbInvoked(c.verb, true);
        EXPECT_TRUE(watching()) << "after the command";
    }
    FView.SetTreeView(nullptr);
    tree.VerbInvoked("paste", false);
    EXPECT_TRUE(watching()) << "a detached view is left alone";
}

TEST_F(ListViewTest, TreeDropOnTheShownFolderPausesTheWatch) {
    const std::string src = FTemp.file("src");
    fs::create_directories(src);
    TQZExplorerTreeView tree;
    tree.SetCustomRootDirectory(FDir);
    tree.CreateWnd();
    FView.SetTreeView(&tree);
    tree.SelectPath(FDir + "/sub");
    ASSERT_EQ(FView.Directory(), FDir + "/sub");
    TPIDLHolder otherPidl(SHSimpleIDListFromPath(FDir + "/dir.txt"));
    TQZTreeNode* shown = tree.Selected();
    TQZTreeNode* other = tree.FindNode(otherPidl.get());
    ASSERT_TRUE(shown && other);

    struct Case {
        const char* what;
        const char* name;
        uint32_t effect;
        TQZTreeNode* target;
        bool cancel, vanish;  // the progress answers cancel; the file is gone before the drop
        bool watchDuring, done;
    };
    // watchDuring is false for drops on the shown folder, since the watch is off while the copy
    // runs; cancel stops the operation from its first progress report, and vanish removes the
    // source before the drop.
    const Case cases[] = {
        {"copy onto the shown folder", "copied.txt", DROPEFFECT_COPY, shown, false, false, false, true},
        {"move onto the shown folder", "moved.txt", DROPEFFECT_MOVE, shown, false, false, false, true},
        {"cancelled copy", "cancelled.txt", DROPEFFECT_COPY, shown, true, false, false, false},
        {"failed copy", "vanished.txt", DROPEFFECT_COPY, shown, false, true, false, false},
        {"another folder keeps the watch", "elsewhere.txt", DROPEFFECT_COPY, other, false, false, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string file = src + "/" + c.name;
        WriteFile(file, 100);
        TDropPIDLTarget data;
        ASSERT_TRUE(data.SetFromPaths({file}));
        if (c.vanish) fs::remove(file);
        std::vector<bool> seen;  // the watch's state at each progress report
        SetFileOpProgressObserver([&](const TFileOpProgress&) {
            seen.push_back(FView.Watcher().Active() && FView.Watcher().WatchCount() == 1);
            return !c.cancel;
        });
        vcl::TScriptedDialogService dialogs;
        {
            vcl::TDialogServiceScope scope(dialogs);
            tree.DragEnter(&data);
            tree.DropFiles(c.effect, c.target);
            tree.DragEnter(nullptr);
        }
        // A missing source produces one error dialog; the other cases show none.
        EXPECT_EQ(dialogs.Transcript.size(), c.vanish ? 1u : 0u);
        SetFileOpProgressObserver(nullptr);
        EXPECT_EQ(seen.empty(), c.vanish);  // a missing file fails before any copying
        for (bool on : seen) EXPECT_EQ(on, c.watchDuring);
        // Whether the drop finished, was cancelled or failed, the watch ends up back on the shown
        // folder.
        EXPECT_TRUE(FView.Watcher().Active());
        EXPECT_EQ(FView.Watcher().WatchCount(), 1);
        // Where the file would arrive if the drop had gone ahead.
        const std::string landed = tree.GetNodePath(c.target) + "/" + c.name;
        EXPECT_EQ(fs::exists(landed), c.done);
        if (c.target == shown) {
            auto names = Names(FView);  // shown again once the watch is back on
            EXPECT_EQ(std::count(names.begin(), names.end(), c.name), c.done ? 1 : 0);
        }
    }
    FView.SetTreeView(nullptr);
}

}  // namespace

namespace {

TEST_F(ListViewTest, BackgroundTilesMoveWithTheRows) {
    for (int i = 0; i < 60; ++i) WriteFile(FDir + "/r" + std::to_string(i), 1);
    Show();
    FView.SetViewStyleEx(TQZViewStyle::gvsList);
    vcl::TBitmap tile;
    tile.SetPixelFormat(vcl::TPixelFormat::pf24bit);
    tile.SetSize(7, 10);
    tile.Canvas()->Brush.Color = 0x00FF00;
    tile.Canvas()->FillRect(vcl::Rect(0, 0, 7, 10));
    tile.Canvas()->Brush.Color = 0xFF0000;
    tile.Canvas()->FillRect(vcl::Rect(0, 0, 7, 1));  // a blue first row marks each tile's top
    vcl::TPicture picture;
    picture.SetGraphic(&tile);
    FView.SetBackground(&picture);
    auto topMarks = [&] {
        vcl::TBitmap shot;
        shot.SetPixelFormat(vcl::TPixelFormat::pf24bit);
        shot.SetSize(FView.Width, FView.Height);
        FView.PaintTo(*shot.Canvas(), 0, 0);
        std::vector<int> rows;
        for (int y = 0; y < 40; ++y)
            if (shot.Canvas()->GetPixel(FView.Width - 2, y) == 0xFF0000) rows.push_back(y);
        return rows;
    };
    // Tiles are 10 pixels high, so in the list style their tops fall at 0, 10, 20 and 30.
    EXPECT_EQ(topMarks(), (std::vector<int>{0, 10, 20, 30}));
    FView.SetViewStyleEx(TQZViewStyle::gvsIcon);
    FView.SetIconSpacing(100, 33);
    FView.Scroll(1);  // one line of 33 pixels up: the tiles follow
    // Scrolling one 33-pixel line shifts the tiles up by 33: they start at -33, and counting on in
    // steps of 10 the first top in view is 7.
    EXPECT_EQ(topMarks(), (std::vector<int>{7, 17, 27, 37}));
    FView.HotTrack = true;  // hot tracking ignores the picture
    // With hot tracking on, the background picture is not drawn and no tile tops are found.
    EXPECT_TRUE(topMarks().empty());
}

}  // namespace
