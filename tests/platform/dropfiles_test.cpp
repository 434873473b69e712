// Dropped-file lists and the data object that carries them: the layout the shell hands
// over, lists damaged in every field, and the file drop target.
#include "platform/shell/dropfiles.h"

#include <gtest/gtest.h>

#include <cstring>

#include "platform/rtl/endian.h"
#include "platform/rtl/names.h"

using namespace winshell;

namespace {

// A list written byte by byte: header (offset, point, flags, wide flag), then the names.
HDROP rawList(uint32_t offset, bool wide, const std::string& names, size_t extraHeader = 0) {
    // The block holds the DROPFILES_SIZE header, an optional gap of extraHeader bytes, then the
    // names; offset is stored as given and not derived from the gap, so a test can point it
    // anywhere, even outside the block.
    const size_t size = DROPFILES_SIZE + extraHeader + names.size();
    // The point and flag fields at bytes 4 to 15 are never written, so they keep the zeros that
    // GHND gives.
    HDROP h = win::GlobalAlloc(win::GHND, size);
    auto* p = static_cast<uint8_t*>(win::GlobalLock(h));
    rtl::StoreLE32(p, offset);
    // Byte 16 is the wide flag: 1 marks UTF-16 names, 0 single-byte names.
    rtl::StoreLE32(p + 16, wide ? 1 : 0);
    std::memcpy(p + DROPFILES_SIZE + extraHeader, names.data(), names.size());
    win::GlobalUnlock(h);
    return h;
}

std::string wideNames(const std::u16string& s) {
    std::string out;
    // Each UTF-16 unit is written low byte first, so u"/w" becomes the bytes '/', 0, 'w', 0.
    for (char16_t c : s) out += char(c & 0xFF), out += char(c >> 8);
    return out;
}

TEST(DropFiles, ListRoundTripsNamesOfAnyLength) {
    // A 600-character directory and non-ASCII letters check names longer than any fixed buffer and
    // their conversion to UTF-16 and back.
    const std::string longName = "/tmp/" + std::string(600, 'n') + "/file ünïcode.txt";
    HDROP h = CreateDropFiles({"/a b/c.txt", longName, "/x"});
    ASSERT_NE(h, nullptr);
    // The shell's layout: names after a 20-byte header, in UTF-16, ended by two zeros.
    const auto* p = static_cast<const uint8_t*>(win::GlobalLock(h));
    EXPECT_EQ(rtl::LoadLE32(p), DROPFILES_SIZE);
    EXPECT_EQ(rtl::LoadLE32(p + 16), 1u);
    EXPECT_EQ(rtl::LoadLE16(p + DROPFILES_SIZE), uint16_t('/'));
    // The last two units are zero: one ends the last name, the next ends the list.
    EXPECT_EQ(rtl::LoadLE16(p + win::GlobalSize(h) - 2), 0);
    EXPECT_EQ(rtl::LoadLE16(p + win::GlobalSize(h) - 4), 0);
    win::GlobalUnlock(h);

    // Index 0xFFFFFFFF asks for the number of names rather than a name.
    EXPECT_EQ(DragQueryFile(h, 0xFFFFFFFF, nullptr, 0), 3u);
    EXPECT_EQ(DragQueryFile(h, 1, nullptr, 0), longName.size());
    char buf[8];
    // The 8-byte buffer takes 7 characters and the terminator; the return counts only the
    // characters copied.
    EXPECT_EQ(DragQueryFile(h, 0, buf, sizeof buf), 7u);  // cut to the buffer, terminated
    EXPECT_STREQ(buf, "/a b/c.");
    EXPECT_EQ(DragQueryFile(h, 3, buf, sizeof buf), 0u);
    std::vector<std::string> names;
    ASSERT_TRUE(DragQueryFiles(h, names));
    EXPECT_EQ(names, (std::vector<std::string>{"/a b/c.txt", longName, "/x"}));
    DragFinish(h);
}

// Names that are not UTF-8 cross the wide list as escapes and come back as their bytes;
// a list another program wrote with such escapes names those bytes.
TEST(DropFiles, NamesThatAreNotUtf8KeepTheirBytes) {
    const std::vector<std::string> paths = {"/tmp/caf\xE9.txt", "/tmp/\xFF", "/tmp/sub\xE9/d\xC3\xA9j\xC3\xA0"};
    HDROP h = CreateDropFiles(paths);
    ASSERT_NE(h, nullptr);
    const auto* p = static_cast<const uint8_t*>(win::GlobalLock(h));
    // "/tmp/caf" is 8 units long, so the lone byte 0xE9 sits at byte offset 2 * 8 and is stored as
    // 0xDC00 + 0xE9 = 0xDCE9.
    EXPECT_EQ(rtl::LoadLE16(p + DROPFILES_SIZE + 2 * 8), 0xDCE9);  // the Latin-1 é
    win::GlobalUnlock(h);
    std::vector<std::string> names;
    ASSERT_TRUE(DragQueryFiles(h, names));
    EXPECT_EQ(names, paths);
    char buf[16];
    // "/tmp/\xFF" comes back as its 6 original bytes, and the count is in those bytes.
    EXPECT_EQ(DragQueryFile(h, 1, buf, sizeof buf), 6u);
    EXPECT_STREQ(buf, "/tmp/\xFF");
    DragFinish(h);

    com::ComPtr<com::IDataObject> data;
    ASSERT_EQ(CreateFileDataObject(paths, data.put()), com::S_OK);
    EXPECT_EQ(GetDroppedFiles(data.get(), names), com::S_OK);
    EXPECT_EQ(names, paths);

    // Five units: '/', 'x', 0xDCFF, then the two zeros that end the name and the list.
    h = rawList(DROPFILES_SIZE, true, wideNames(std::u16string(u"/x\xDCFF\0\0", 5)));
    ASSERT_TRUE(DragQueryFiles(h, names));
    EXPECT_EQ(names, (std::vector<std::string>{"/x\xFF"}));
    DragFinish(h);
}

TEST(DropFiles, DamagedListsAreRefusedWithinTheirBlock) {
    struct Case {
        const char* what;
        uint32_t offset;
        bool wide;
        std::string names;
        bool ok;
        std::vector<std::string> expected;
    } cases[] = {
        {"narrow names", DROPFILES_SIZE, false, std::string("/a\0/b\0\0", 7), true, {"/a", "/b"}},
        {"wide names", DROPFILES_SIZE, true, wideNames(std::u16string(u"/w\0\0", 4)), true, {"/w"}},
        {"empty list", DROPFILES_SIZE, false, std::string("\0", 1), true, {}},
        {"no list end", DROPFILES_SIZE, false, std::string("/a\0/b", 5), false, {}},
        {"no end at all", DROPFILES_SIZE, false, "/abc", false, {}},
        {"offset past the block", 4096, false, std::string("/a\0\0", 4), false, {}},
        {"offset inside the header", 4, false, std::string("/a\0\0", 4), false, {}},
        {"offset at the very end", DROPFILES_SIZE + 4, false, std::string("/a\0\0", 4), false, {}},
        {"odd wide tail", DROPFILES_SIZE, true, std::string("/\0a", 3), false, {}},
    };
    // In the "offset at the very end" case the block is DROPFILES_SIZE + 4 bytes, so the offset
    // names the first byte past it.
    for (const auto& c : cases) {
        HDROP h = rawList(c.offset, c.wide, c.names);
        // The vector starts non-empty, so each case also checks whether a refused list leaves the
        // caller's names cleared.
        std::vector<std::string> names{"stale"};
        EXPECT_EQ(DragQueryFiles(h, names), c.ok) << c.what;
        EXPECT_EQ(names, c.expected) << c.what;
        // A damaged list also counts as zero names when queried by count.
        EXPECT_EQ(DragQueryFile(h, 0xFFFFFFFF, nullptr, 0), c.ok ? c.expected.size() : 0u) << c.what;
        DragFinish(h);
    }
    // A header alone, shorter than its own size, and no list at all.
    HDROP tiny = win::GlobalAlloc(win::GHND, 8);
    // An 8-byte block is shorter than the header, so there is no offset to follow.
    EXPECT_EQ(DragQueryFile(tiny, 0xFFFFFFFF, nullptr, 0), 0u);
    DragFinish(tiny);
    EXPECT_EQ(DragQueryFile(nullptr, 0xFFFFFFFF, nullptr, 0), 0u);
}

TEST(DropFiles, DataObjectOffersTheListAsCF_HDROPOnly) {
    com::ComPtr<com::IDataObject> data;
    ASSERT_EQ(CreateFileDataObject({"/one", "/two"}, data.put()), com::S_OK);
    com::FORMATETC f;
    f.cfFormat = CF_HDROP;
    EXPECT_EQ(data->QueryGetData(&f), com::S_OK);
    com::STGMEDIUM m;
    ASSERT_EQ(data->GetData(&f, &m), com::S_OK);
    EXPECT_EQ(m.tymed, com::TYMED_HGLOBAL);
    EXPECT_EQ(DragQueryFile(m.hGlobal, 0xFFFFFFFF, nullptr, 0), 2u);
    // Releasing the medium frees its block and clears hGlobal, which the next check relies on.
    com::ReleaseStgMedium(&m);
    EXPECT_EQ(m.hGlobal, nullptr);

    com::FORMATETC text = f;
    // Each variant changes one field of a valid request, so every error code is tied to exactly
    // the field that is wrong.
    text.cfFormat = 1;  // CF_TEXT
    EXPECT_EQ(data->GetData(&text, &m), com::DV_E_FORMATETC);
    com::FORMATETC file = f;
    file.tymed = 2;  // a file medium
    EXPECT_EQ(data->GetData(&file, &m), com::DV_E_TYMED);
    com::FORMATETC icon = f;
    icon.dwAspect = 4;
    EXPECT_EQ(data->QueryGetData(&icon), com::DV_E_DVASPECT);

    std::vector<std::string> names;
    EXPECT_EQ(GetDroppedFiles(data.get(), names), com::S_OK);
    EXPECT_EQ(names, (std::vector<std::string>{"/one", "/two"}));
    // A null data object is rejected before anything is read.
    EXPECT_EQ(GetDroppedFiles(nullptr, names), com::E_INVALIDARG);
}

TEST(DropFiles, TargetTakesFilesOnlyWhenRegisteredAndCarryingAList) {
    TDropFileTarget target;
    std::vector<std::string> got;
    // The handler reads Files() while the drop is under way, so got holds whatever the target took
    // from the data object.
    target.OnDrop = [&](rtl::TObject*, uint32_t&) { got = target.Files(); };
    com::ComPtr<com::IDataObject> data;
    ASSERT_EQ(CreateFileDataObject({"/f"}, data.put()), com::S_OK);
    // Until Register is called the target refuses every drop.
    EXPECT_EQ(target.Drop(data.get()), DROPEFFECT_NONE);  // nothing registered
    EXPECT_TRUE(got.empty());
    rtl::TComponent list;
    target.Register(&list);
    EXPECT_EQ(target.Drop(data.get()), DROPEFFECT_COPY);
    EXPECT_EQ(got, std::vector<std::string>{"/f"});
    got.clear();
    // A handler that lowers the effect to none stops the drop before OnDrop runs.
    target.OnGetDropEffect = [](rtl::TObject*, uint32_t& effect) { effect = DROPEFFECT_NONE; };
    EXPECT_EQ(target.Drop(data.get()), DROPEFFECT_NONE);  // refused: no drop
    EXPECT_TRUE(got.empty());
    com::ComPtr<com::IDataObject> empty;
    ASSERT_EQ(CreateFileDataObject({}, empty.put()), com::S_OK);
    target.OnGetDropEffect = nullptr;
    // With the handler cleared, an empty list is still refused.
    EXPECT_EQ(target.Drop(empty.get()), DROPEFFECT_NONE);
}

}  // namespace
