/*
 * Checks the viewer registration functions against an in-memory registry by rendering the
 * QZFileviewers subtree as text and comparing it with expected dumps. It also checks the built-in
 * viewer table returned by GetViewerInfo. Each registration case clears the registry, runs its
 * steps and compares one dump, so cases never see each other's keys. The fixture switches to the
 * in-memory registry before each test and back to file-backed after it.
 */
#include <gtest/gtest.h>

#include <functional>

#include "platform/win/registry.h"
#include "viewer_framework/viewer_registration.h"
#include "viewer_framework/viewer_info.h"

using namespace vf;

namespace {

const com::CLSID A = com::StringToGUID("{FB124522-19DC-11D3-9153-00207814F6ED}");
const com::CLSID B = com::StringToGUID("{E50A993F-169B-11D3-914A-00207814F6ED}");

// Every key below QZFileviewers as "path" lines, values as "path:name=value".
std::string dumpTree() {
    std::string out;
    // Walks depth first: a key's own line, then its values, then its child keys. A missing start
    // key gives an empty string. walk is a std::function so that the lambda can call itself.
    std::function<void(const std::string&)> walk = [&](const std::string& path) {
        win::TRegistry r(win::KEY_READ);
        r.SetRootKey(win::HKEY_CLASSES_ROOT);
        if (!r.OpenKeyReadOnly(path)) return;
        out += path + "\n";
        rtl::TStringList values, keys;
        r.GetValueNames(values);
        for (int i = 0; i < values.Count(); ++i) out += path + ":" + values[i] + "=" + r.ReadString(values[i]) + "\n";
        r.GetKeyNames(keys);
        for (int i = 0; i < keys.Count(); ++i) walk(path + "\\" + keys[i]);
    };
    walk("\\QZFileviewers");
    return out;
}

class ViewerRegistration : public ::testing::Test {
protected:
    void SetUp() override {
        win::SetRegistryMode(win::RegistryMode::InMemory);
        win::ClearMemoryRegistry();
    }
    void TearDown() override { win::SetRegistryMode(win::RegistryMode::FileBacked); }
};

}  // namespace

// Extensions are keys under QZFileviewers with one subkey per owning CLSID. Viewers are keys under
// Viewers holding Description and CLSID values.
TEST_F(ViewerRegistration, EdgeCases) {
    struct Case {
        const char* what;
        std::function<void()> steps;
        const char* tree;
    };
    const std::string a = com::GUIDToString(A), b = com::GUIDToString(B);
    const Case cases[] = {
        {"the viewer registered last owns an extension; unregistering it leaves the key empty",
         [] { RegisterFormat(".PCX", A); RegisterFormat(".PCX", B); UnRegisterFormat(".PCX", B); },
         "\\QZFileviewers\n\\QZFileviewers\\.PCX\n"},
        {"unregistering A after B took the extension leaves B",
         [] { RegisterFormat(".PCX", A); RegisterFormat(".PCX", B); UnRegisterFormat(".PCX", A); },
         "\\QZFileviewers\n\\QZFileviewers\\.PCX\n\\QZFileviewers\\.PCX\\{E50A993F-169B-11D3-914A-00207814F6ED}\n"},
        {"unregistering on an empty registry creates the keys empty",
         [] { UnregisterViewer("Graphic Viewer"); UnRegisterFormat(".GIF", A); },
         "\\QZFileviewers\n\\QZFileviewers\\.GIF\n\\QZFileviewers\\Viewers\n"},
        {"registering twice leaves one owner and one viewer key with the same two values",
         [] {
             for (int i = 0; i < 2; ++i) {
                 RegisterViewer("Graphic Viewer", "Viewer for graphic and picture files", A);
                 RegisterFormat(".GIF", A);
             }
         },
         "\\QZFileviewers\n\\QZFileviewers\\.GIF\n\\QZFileviewers\\.GIF\\{FB124522-19DC-11D3-9153-00207814F6ED}\n"
         "\\QZFileviewers\\Viewers\n\\QZFileviewers\\Viewers\\Graphic Viewer\n"
         "\\QZFileviewers\\Viewers\\Graphic Viewer:Description=Viewer for graphic and picture files\n"
         "\\QZFileviewers\\Viewers\\Graphic Viewer:CLSID={FB124522-19DC-11D3-9153-00207814F6ED}\n"},
        {"an extension keeps the letter case the viewer passes",
         [] { RegisterFormat(".avi", B); },
         "\\QZFileviewers\n\\QZFileviewers\\.avi\n\\QZFileviewers\\.avi\\{E50A993F-169B-11D3-914A-00207814F6ED}\n"},
        {"registering takes the extension from every other owner, even several",
         [] {
             win::TRegistry r;
             r.SetRootKey(win::HKEY_CLASSES_ROOT);
             // There are two hand-made owners, one of them not even a GUID. RegisterFormat removes
             // both and leaves only A.
             r.CreateKey("\\QZFileviewers\\.TXT\\{00000000-0000-0000-0000-000000000001}");
             r.CreateKey("\\QZFileviewers\\.TXT\\junk");
             RegisterFormat(".TXT", A);
         },
         "\\QZFileviewers\n\\QZFileviewers\\.TXT\n\\QZFileviewers\\.TXT\\{FB124522-19DC-11D3-9153-00207814F6ED}\n"},
        {"unregistering a viewer removes its key with everything below it",
         [] {
             RegisterViewer("Graphic Viewer", "d", A);
             win::TRegistry r;
             r.SetRootKey(win::HKEY_CLASSES_ROOT);
             // A subkey below the viewer key shows that UnregisterViewer removes the whole
             // subtree, not just the values.
             r.CreateKey("\\QZFileviewers\\Viewers\\Graphic Viewer\\Extra");
             UnregisterViewer("Graphic Viewer");
         },
         "\\QZFileviewers\n\\QZFileviewers\\Viewers\n"},
    };
    // Clearing before each case keeps every dump independent of the case before it.
    for (const Case& c : cases) {
        win::ClearMemoryRegistry();
        c.steps();
        EXPECT_EQ(dumpTree(), c.tree) << c.what;
    }
}

// The CLSID value under the viewer and the owner subkey under the extension must be the same
// GUIDToString text, so one can be matched to the other by plain string comparison.
TEST_F(ViewerRegistration, ClsidValueAndOwnerKeyAreTheSameText) {
    RegisterViewer("Graphic Viewer", "x", A);
    RegisterFormat(".GIF", A);
    win::TRegistry r;
    r.SetRootKey(win::HKEY_CLASSES_ROOT);
    ASSERT_TRUE(r.OpenKey("\\QZFileviewers\\Viewers\\Graphic Viewer", false));
    std::string value = r.ReadString("CLSID");
    ASSERT_TRUE(r.OpenKey("\\QZFileviewers\\.GIF", false));
    rtl::TStringList owners;
    r.GetKeyNames(owners);
    ASSERT_EQ(owners.Count(), 1);
    EXPECT_EQ(owners[0], value);
    EXPECT_EQ(value, "{FB124522-19DC-11D3-9153-00207814F6ED}");
}

// In every row the three ids share all groups but the first. For Graphic, FB124522 minus 4 is the
// interface FB12451E and minus 2 is the events FB124520, and the other rows follow the same steps.
TEST(ViewerTable, IdentifiersFollowTheirLibraryGuid) {
    struct Row { ViewerKind kind; const char* clsid; const char* iid; const char* events; size_t exts; };
    const Row rows[] = {
        {ViewerKind::Graphic, "{FB124522-19DC-11D3-9153-00207814F6ED}", "{FB12451E-19DC-11D3-9153-00207814F6ED}", "{FB124520-19DC-11D3-9153-00207814F6ED}", 14},
        {ViewerKind::DBF, "{E50A993F-169B-11D3-914A-00207814F6ED}", "{E50A993B-169B-11D3-914A-00207814F6ED}", "{E50A993D-169B-11D3-914A-00207814F6ED}", 1},
        {ViewerKind::Archive, "{F8B50AB3-3DEF-11D3-80B3-00C04F681584}", "{F8B50AAF-3DEF-11D3-80B3-00C04F681584}", "{F8B50AB1-3DEF-11D3-80B3-00C04F681584}", 1},
        {ViewerKind::Syntax, "{75188767-17A6-11D3-914D-00207814F6ED}", "{75188763-17A6-11D3-914D-00207814F6ED}", "{75188765-17A6-11D3-914D-00207814F6ED}", 21},
        {ViewerKind::MSCnv, "{BD07AC72-6607-11D3-B88C-00207814F6ED}", "{BD07AC6E-6607-11D3-B88C-00207814F6ED}", "{BD07AC70-6607-11D3-B88C-00207814F6ED}", 3},
        {ViewerKind::MM, "{D41BE2C5-362A-11D3-BE49-ED8663FB7174}", "{D41BE2C1-362A-11D3-BE49-ED8663FB7174}", "{D41BE2C3-362A-11D3-BE49-ED8663FB7174}", 7},
    };
    for (const Row& r : rows) {
        const ViewerInfo& v = GetViewerInfo(r.kind);
        EXPECT_EQ(com::GUIDToString(v.clsid), r.clsid) << v.library;
        EXPECT_EQ(com::GUIDToString(v.iid), r.iid) << v.library;
        EXPECT_EQ(com::GUIDToString(v.eventsIid), r.events) << v.library;
        EXPECT_EQ(v.extensions.size(), r.exts) << v.library;
        EXPECT_EQ(v.intfName, "I" + v.coclass);
        EXPECT_EQ(v.eventsName, "I" + v.coclass + "Events");
    }
    EXPECT_EQ(GetViewerInfo(ViewerKind::MM).className, "TQZMMViewerX");
    EXPECT_EQ(GetViewerInfo(ViewerKind::MM).factoryName, "TMMViewerFactory");
    EXPECT_EQ(GetViewerInfo(ViewerKind::MSCnv).unitName, "QZMSConverterImpl1");
    EXPECT_EQ(GetViewerInfo(ViewerKind::DBF).toolboxBitmap, 2);
    // Each extensions list keeps its order and letter case: Graphic's list ends with .AFI, and
    // MM's starts with a lowercase .avi.
    EXPECT_EQ(GetViewerInfo(ViewerKind::Graphic).extensions.back(), ".AFI");
    EXPECT_EQ(GetViewerInfo(ViewerKind::MM).extensions.front(), ".avi");
}
