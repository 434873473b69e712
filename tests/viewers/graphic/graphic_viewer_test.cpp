// The picture viewer library through COM as the host uses it: registration of its 14
// extensions, Load of good and corrupt pictures, the popup menu and the conversion command.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/com/comobj.h"
#include "platform/vcl/axctrls.h"
#include "platform/vcl/dialogs.h"
#include "platform/win/registry.h"
#include "test_support/temp_dir.h"
#include "viewer_framework/viewer_info.h"

using namespace com;

namespace {

const vf::ViewerInfo& info() { return vf::GetViewerInfo(vf::ViewerKind::Graphic); }

std::string fixture(const std::string& rel) { return std::string(QZ_FIXTURES_DIR) + "/images/" + rel; }

bool keyExists(const std::string& key) {
    win::TRegistry r(win::KEY_READ);
    r.SetRootKey(win::HKEY_CLASSES_ROOT);
    return r.KeyExists(key);
}

class GraphicViewer : public ::testing::Test {
protected:
    void SetUp() override {
        win::SetRegistryMode(win::RegistryMode::InMemory);
        win::ClearMemoryRegistry();
        lib = std::make_unique<TLibrary>(QZ_GRAPHIC_VIEWER);
        auto reg = reinterpret_cast<DllRegisterServerFn>(lib->Symbol("DllRegisterServer"));
        ASSERT_NE(reg, nullptr);
        ASSERT_EQ(reg(), S_OK);
        ASSERT_EQ(CoCreateInstance(info().clsid, nullptr, IID_IUnknown, control.putVoid()), S_OK);
        persist = control.query<IPersistFile>(IID_IPersistFile);
        view = control.query<vcl::IQzViewObject>(vcl::IID_IQzViewObject);
        ASSERT_TRUE(persist && view);
    }
    void TearDown() override {
        persist = {};
        view = {};
        control = {};
        lib.reset();
        win::SetRegistryMode(win::RegistryMode::FileBacked);
    }
    HRESULT load(const std::string& path) {
        std::u16string w = rtl::Utf8ToWide(path);
        return persist->Load(w.c_str(), 0);
    }
    std::string describe() {
        BSTR text = nullptr;
        EXPECT_EQ(view->Describe(&text), S_OK);
        std::string s = BstrToUtf8(text);
        SysFreeString(text);
        return s;
    }
    HRESULT menu(const char* name) {
        BSTR b = SysAllocStringUtf8(name);
        HRESULT hr = view->ClickMenuItem(b);
        SysFreeString(b);
        return hr;
    }
    // Runs the conversion command with the dialog answering `answer`; answers the transcript.
    std::vector<std::string> convert(const std::string& answer, bool ok = true) {
        vcl::TScriptedDialogService dialogs;
        vcl::TDialogServiceScope scope(dialogs);
        dialogs.PushInput(ok ? vcl::mrOk : vcl::mrCancel, answer);
        EXPECT_EQ(menu("Convert1"), S_OK);
        return dialogs.Transcript;
    }
    std::unique_ptr<TLibrary> lib;
    ComPtr<IUnknown> control;
    ComPtr<IPersistFile> persist;
    ComPtr<vcl::IQzViewObject> view;
    qztest::TempDir dir;
};

}  // namespace

TEST_F(GraphicViewer, RegistersAllFourteenExtensionsAndRemovesThem) {
    const char* exts[] = {".BMP", ".JPG", ".WMF", ".GIF", ".ICO", ".PNG", ".TGA",
                          ".TIF", ".EMF", ".PCX", ".DCX", ".PCC", ".VST", ".AFI"};
    std::string clsid = GUIDToString(info().clsid);
    EXPECT_EQ(clsid, "{FB124522-19DC-11D3-9153-00207814F6ED}");
    for (const char* e : exts) EXPECT_TRUE(keyExists(std::string("\\QZFileviewers\\") + e + "\\" + clsid)) << e;
    win::TRegistry r(win::KEY_READ);
    r.SetRootKey(win::HKEY_CLASSES_ROOT);
    ASSERT_TRUE(r.OpenKeyReadOnly("\\QZFileviewers\\Viewers\\Graphic Viewer"));
    EXPECT_EQ(r.ReadString("Description"), "Viewer for graphic and picture files");
    EXPECT_EQ(r.ReadString("CLSID"), clsid);
    r.CloseKey();
    auto unreg = reinterpret_cast<DllRegisterServerFn>(lib->Symbol("DllUnregisterServer"));
    ASSERT_EQ(unreg(), S_OK);
    EXPECT_FALSE(keyExists("\\QZFileviewers\\Viewers\\Graphic Viewer"));
    for (const char* e : exts) {
        EXPECT_FALSE(keyExists(std::string("\\QZFileviewers\\") + e + "\\" + clsid)) << e;
        EXPECT_TRUE(keyExists(std::string("\\QZFileviewers\\") + e)) << e;  // the extension key stays
    }
}

TEST_F(GraphicViewer, FormAndMenuBeforeAnyFile) {
    std::string d = describe();
    std::string first = d.substr(0, d.find('\n'));
    EXPECT_EQ(first.rfind("TGraphicViewer (0,0,655,480)", 0), 0u) << d;
    EXPECT_NE(first.find("\"GraphicViewer\""), std::string::npos) << d;
    EXPECT_NE(d.find("TScrollBox ScrollBox1 (0,0,655,480)"), std::string::npos) << d;
    EXPECT_NE(d.find("TImage Image1 (0,0,105,105) Picture: (none)"), std::string::npos) << d;
    EXPECT_NE(d.find("TMenuItem N1 \"-\" hidden"), std::string::npos) << d;
    // the convert item is disabled before any file was loaded
    EXPECT_EQ(menu("Convert1"), S_FALSE);
    EXPECT_NE(describe().find("TMenuItem Convert1 \"&Convert...\" disabled"), std::string::npos);
    EXPECT_EQ(menu("Print1"), S_FALSE);
    EXPECT_EQ(menu("NoSuchItem"), E_INVALIDARG);
}

TEST_F(GraphicViewer, LoadsPicturesAndClearsOnFailure) {
    std::string gif = fixture("gif/four-colors.gif");
    if (!std::filesystem::exists(gif)) GTEST_SKIP() << "fixture " << gif << " is absent";
    EXPECT_EQ(load(gif), S_OK);
    std::string d = describe();
    EXPECT_NE(d.find("TImage Image1 (0,0,2,2) Picture: 2x2 TGIFImage"), std::string::npos) << d;

    std::string bmp = fixture("bmp/simple_v4.bmp");
    if (std::filesystem::exists(bmp)) {
        EXPECT_EQ(load(bmp), S_OK);
        EXPECT_NE(describe().find("Picture: "), std::string::npos);
        EXPECT_EQ(describe().find("TGIFImage"), std::string::npos);
    }
    // corrupt, unknown and missing files answer S_OK and leave no picture behind
    std::string corrupt = dir.file("corrupt.gif");
    std::ofstream(corrupt) << "GIF89a\x02";
    for (const std::string& bad : {corrupt, dir.file("missing.gif"), dir.file("notes.xyz")}) {
        ASSERT_EQ(load(gif), S_OK);
        EXPECT_EQ(load(bad), S_OK) << bad;
        EXPECT_NE(describe().find("Picture: (none)"), std::string::npos) << bad;
        LPOLESTR cur = nullptr;
        ASSERT_EQ(persist->GetCurFile(&cur), S_OK);
        EXPECT_EQ(rtl::WideToUtf8(std::u16string_view(cur, OleStrLen(cur))), bad);
        CoTaskMemFree(cur);
        // with nothing shown there is nothing to convert
        EXPECT_EQ(menu("Convert1"), S_FALSE);
    }
}

TEST_F(GraphicViewer, ConversionMessages) {
    std::string gif = fixture("gif/four-colors.gif");
    if (!std::filesystem::exists(gif)) GTEST_SKIP() << "fixture " << gif << " is absent";
    std::string copy = dir.file("pic.PNG");
    std::filesystem::copy_file(gif, dir.file("pic.gif"));
    ASSERT_EQ(load(dir.file("pic.gif")), S_OK);

    auto t = convert("noextension");
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(t[0], "InputQuery \"Convert picture\": File name in " + dir.path() + ":");
    EXPECT_EQ(t[1], "MessageDlg Error [OK]: The filename must have a valid extension");

    t = convert("other.GIF");
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(t[1], "MessageDlg Error [OK]: This file is already in the requested format");

    // a GIF picture is not one of the image library's classes, and BMP has none there either
    t = convert(dir.file("out.bmp"));
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(t[1], "MessageDlg Error [OK]: The filename must have a valid extension");
    EXPECT_FALSE(std::filesystem::exists(dir.file("out.bmp")));

    t = convert(dir.file("x.png"), false);  // cancelled
    EXPECT_EQ(t.size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(dir.file("x.png")));

    // an existing target must be confirmed; refusing leaves it untouched
    std::ofstream(dir.file("keep.tif")) << "old";
    {
        vcl::TScriptedDialogService dialogs;
        vcl::TDialogServiceScope scope(dialogs);
        dialogs.PushInput(vcl::mrOk, "keep.tif");
        dialogs.Push(vcl::mrNo);
        EXPECT_EQ(menu("Convert1"), S_OK);
        ASSERT_EQ(dialogs.Transcript.size(), 2u);
        EXPECT_NE(dialogs.Transcript[1].find("keep.tif already exists."), std::string::npos);
    }
    std::ifstream in(dir.file("keep.tif"));
    std::string body;
    std::getline(in, body);
    EXPECT_EQ(body, "old");
}

TEST_F(GraphicViewer, SamePictureExtensionIgnoresCase) {
    std::string gif = fixture("gif/four-colors.gif");
    if (!std::filesystem::exists(gif)) GTEST_SKIP() << "fixture " << gif << " is absent";
    std::filesystem::copy_file(gif, dir.file("shot.GIF"));
    ASSERT_EQ(load(dir.file("shot.GIF")), S_OK);
    auto t = convert("shot2.gif");
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(t[1], "MessageDlg Error [OK]: This file is already in the requested format");
}
