/*
 * Checks the per-folder column memory. TQZColumnSizeManager keeps one TQZColumnSizes entry per
 * folder ID list, with the newest store at index 0, and holds at most 100 entries, dropping the
 * one stored longest ago. Each entry keeps its own copy of the list and fixed 11-slot width and
 * order arrays. Restore writes those arrays into a view's TQZColumnLayout. The fixture gives each
 * TEST_F a fresh, empty manager, and the parameterized suite builds its own.
 */
#include "explorer/columns.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/rtl/sysutils.h"

using namespace shell;

namespace {

// Builds the ID list for a path inside a TPIDLHolder; tests pass get() to the manager, which
// copies what it keeps.
TPIDLHolder Folder(const std::string& path) { return TPIDLHolder(winshell::SHSimpleIDListFromPath(path)); }

class ColumnSizeManagerTest : public ::testing::Test {
protected:
    TQZColumnSizeManager FManager;
};

// Folder i stores 100 + i as its first width, so 101 stores overfill the 100 slots and push out
// folder 0. Folder 1 then reads 101, and the newest, folder 100, sits at index 0 with 200.
TEST_F(ColumnSizeManagerTest, OneHundredAndOneFoldersForgetTheFirst) {
    for (int i = 0; i <= 100; ++i) {
        TPIDLHolder f = Folder("/data/folder " + std::to_string(i));
        FManager.AddColumns(f.get(), {{100 + i, 60}, {0, 1}});
    }
    EXPECT_EQ(FManager.Count(), 100);
    EXPECT_EQ(FManager.GetColumns(Folder("/data/folder 0").get()), nullptr);
    TQZColumnSizes* second = FManager.GetColumns(Folder("/data/folder 1").get());
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->Widths()[0], 101);
    EXPECT_EQ(second->Manager(), &FManager);
    EXPECT_EQ(FManager.Items(0)->Widths()[0], 200);  // the most recent first
}

TEST_F(ColumnSizeManagerTest, StoringAgainMovesTheFolderToTheFrontAndLookupsDoNot) {
    TPIDLHolder a = Folder("/a"), b = Folder("/b"), c = Folder("/c");
    FManager.AddColumns(a.get(), {{10}, {0}});
    FManager.AddColumns(b.get(), {{20}, {0}});
    FManager.AddColumns(c.get(), {{30}, {0}});
    // A lookup leaves the order alone, so a, stored first, is still last at index 2.
    FManager.GetColumns(a.get());
    EXPECT_EQ(FManager.Items(2)->Widths()[0], 10);
    // Storing a again replaces its entry and moves it to the front, so the order becomes a, c, b
    // and the count stays 3.
    FManager.AddColumns(a.get(), {{11}, {0}});
    EXPECT_EQ(FManager.Count(), 3);
    EXPECT_EQ(FManager.Items(0)->Widths()[0], 11);
    EXPECT_EQ(FManager.Items(1)->Widths()[0], 30);
    // The manager keeps its own copy of the list.
    EXPECT_NE(FManager.Items(0)->FolderPIDL(), a.get());
    EXPECT_TRUE(winshell::ILIsEqual(FManager.Items(0)->FolderPIDL(), a.get()));
    // Storing a 100th after that drops the least recently stored, not the least looked up.
    for (int i = 0; i < 98; ++i) FManager.AddColumns(Folder("/x" + std::to_string(i)).get(), {{1}, {0}});
    EXPECT_EQ(FManager.Count(), 100);
    FManager.AddColumns(Folder("/last").get(), {{1}, {0}});
    EXPECT_EQ(FManager.GetColumns(b.get()), nullptr);
    EXPECT_NE(FManager.GetColumns(a.get()), nullptr);
}

TEST_F(ColumnSizeManagerTest, StoringClearsWhatAWiderViewLeft) {
    TPIDLHolder f = Folder("/f");
    FManager.AddColumns(f.get(), {{1, 2, 3, 4, 5}, {4, 3, 2, 1, 0}});
    // The second store has only two columns, so slots 2 to 10 must read zero rather than keep 3, 4
    // and 5 from the first store.
    FManager.AddColumns(f.get(), {{7, 8}, {1, 0}});
    const TQZColumnSizes* e = FManager.GetColumns(f.get());
    EXPECT_EQ(e->Widths(), (std::array<int, 11>{7, 8}));
    EXPECT_EQ(e->Order(), (std::array<int, 11>{1, 0}));
}

// stored goes to AddColumns, before is the view's layout handed to Restore, and after is what
// Restore must leave in it.
struct RestoreCase {
    const char* what;
    TQZColumnLayout stored, before, after;
};

class ColumnRestore : public testing::TestWithParam<RestoreCase> {};

TEST_P(ColumnRestore, AppliesWhatWasStored) {
    const RestoreCase& c = GetParam();
    TQZColumnSizeManager manager;
    TPIDLHolder f = Folder("/restore");
    manager.AddColumns(f.get(), c.stored);
    TQZColumnLayout layout = c.before;
    manager.GetColumns(f.get())->Restore(layout);
    EXPECT_EQ(layout.Widths, c.after.Widths) << c.what;
    EXPECT_EQ(layout.Order, c.after.Order) << c.what;
}

// Returns n ascending values starting at from; Iota(13, 100) is 100 through 112.
std::vector<int> Iota(int n, int from = 0) {
    std::vector<int> v(size_t(n), 0);
    for (int i = 0; i < n; ++i) v[size_t(i)] = from + i;
    return v;
}

// A stored width overwrites the view's unless it is 0 or the view has no such column. A stored
// order is applied only when it is a permutation of the view's columns, so {3,2,1,0} for two
// columns, {1,0,0} for three, and {1,1,0} all keep the view's order. Only eleven slots are stored,
// so for thirteen columns the first eleven widths and order entries come back, while columns 11
// and 12 keep width 5 and their own places.
INSTANTIATE_TEST_SUITE_P(Table, ColumnRestore, testing::Values(
    RestoreCase{"never reordered", {{150, 80, 60}, {0, 1, 2}}, {{50, 50, 50}, {2, 1, 0}},
                {{150, 80, 60}, {0, 1, 2}}},
    RestoreCase{"reordered", {{150, 80, 60}, {2, 0, 1}}, {{50, 50, 50}, {0, 1, 2}}, {{150, 80, 60}, {2, 0, 1}}},
    RestoreCase{"one column: order 0 is invalid", {{150}, {0}}, {{50}, {0}}, {{150}, {0}}},
    RestoreCase{"width 0 keeps the default", {{0, 120, 0}, {0, 1, 2}}, {{50, 51, 52}, {0, 1, 2}},
                {{50, 120, 52}, {0, 1, 2}}},
    RestoreCase{"fewer columns now", {{10, 20, 30, 40}, {3, 2, 1, 0}}, {{50, 50}, {0, 1}}, {{10, 20}, {0, 1}}},
    // The stored order is padded with zeros, so it names column 0 twice for the wider view.
    RestoreCase{"more columns now", {{10, 20}, {1, 0}}, {{50, 50, 50}, {0, 2, 1}}, {{10, 20, 50}, {0, 2, 1}}},
    RestoreCase{"columns past the eleventh", {Iota(13, 100), {1, 0, 2, 3, 4, 5, 6, 7, 8, 9, 10, 12, 11}},
                {std::vector<int>(13, 5), Iota(13)},
                {{100, 101, 102, 103, 104, 105, 106, 107, 108, 109, 110, 5, 5},
                 {1, 0, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}}},
    RestoreCase{"a stored column twice", {{1, 2, 3}, {1, 1, 0}}, {{5, 5, 5}, {0, 1, 2}}, {{1, 2, 3}, {0, 1, 2}}}));

// IsOrderValid rejects an order that repeats a column as well as a null entry. GetColumns answers
// null for a null list, and AddColumns ignores one.
TEST_F(ColumnSizeManagerTest, OrderValidityAndLookups) {
    TPIDLHolder f = Folder("/v");
    FManager.AddColumns(f.get(), {{1, 2}, {0, 0}});
    EXPECT_FALSE(TQZColumnSizeManager::IsOrderValid(FManager.GetColumns(f.get())));
    FManager.AddColumns(f.get(), {{1, 2}, {0, 1}});
    EXPECT_TRUE(TQZColumnSizeManager::IsOrderValid(FManager.GetColumns(f.get())));
    EXPECT_FALSE(TQZColumnSizeManager::IsOrderValid(nullptr));
    EXPECT_EQ(FManager.GetColumns(nullptr), nullptr);
    FManager.AddColumns(nullptr, {{1}, {0}});
    EXPECT_EQ(FManager.Count(), 1);
    // The desktop's empty list is a folder like any other.
    TPIDLHolder desktop = Folder("/");
    ASSERT_NE(desktop.get(), nullptr);
    FManager.AddColumns(desktop.get(), {{9}, {0}});
    EXPECT_EQ(FManager.GetColumns(desktop.get())->Widths()[0], 9);
    // Only f and the desktop are stored, so index 2 is past the end; index 0 is the desktop,
    // because it was stored last.
    EXPECT_THROW(FManager.Delete(2), rtl::EListError);
    EXPECT_THROW(FManager.Items(-1), rtl::EListError);
    FManager.Delete(0);
    EXPECT_EQ(FManager.GetColumns(desktop.get()), nullptr);
    FManager.Clear();
    EXPECT_EQ(FManager.Count(), 0);
    // ColumnSizeManager() hands back one shared instance, distinct from the fixture's member, with
    // the 100-entry cap.
    EXPECT_EQ(&ColumnSizeManager(), &ColumnSizeManager());
    EXPECT_EQ(ColumnSizeManager().Capacity(), 100);
}

}  // namespace
