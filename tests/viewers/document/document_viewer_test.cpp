// The document viewer library through COM as the host uses it: documents converted to rich
// text, files no converter takes, failures that keep what was shown.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>

#include "platform/axctrls/axctrls.h"
#include "platform/com/comobj.h"
#include "platform/rtl/text.h"
#include "platform/textconv/terichconv.h"
#include "platform/win/registry.h"
#include "test_support/temp_dir.h"
#include "viewer_framework/viewer_info.h"

using namespace com;

namespace {

const vf::ViewerInfo& info() { return vf::GetViewerInfo(vf::ViewerKind::MSCnv); }

class DocumentViewer : public ::testing::Test {
protected:
    void SetUp() override {
        win::SetRegistryMode(win::RegistryMode::InMemory);
        win::ClearMemoryRegistry();
        lib = std::make_unique<TLibrary>(QZ_DOCUMENT_VIEWER);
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
        ::unsetenv("QZ_CONVERTER_NOINIT");
        win::ClearMemoryRegistry();
        win::SetRegistryMode(win::RegistryMode::FileBacked);
    }
    HRESULT load(const std::string& path) {
        std::u16string w = rtl::Utf8ToWide(path);
        return persist->Load(w.c_str(), 0);
    }
    // The rich-edit control's line of the form dump.
    std::string editState() {
        BSTR text = nullptr;
        EXPECT_EQ(view->Describe(&text), S_OK);
        std::string d = BstrToUtf8(text);
        SysFreeString(text);
        size_t p = d.find("TRichEditPack RichEditPack1");
        if (p == std::string::npos) return d;
        return d.substr(p, d.find('\n', p) - p);
    }
    std::string write(const std::string& name, const std::string& content) {
        std::string path = dir.file(name);
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }

    qztest::TempDir dir;
    std::unique_ptr<TLibrary> lib;
    ComPtr<IUnknown> control;
    ComPtr<IPersistFile> persist;
    ComPtr<vcl::IQzViewObject> view;
};

}  // namespace

TEST_F(DocumentViewer, RegistersItsThreeExtensions) {
    EXPECT_EQ(info().extensions, (std::vector<std::string>{".DOC", ".WRI", ".XLS"}));
    EXPECT_EQ(info().name, "Microsoft Converter Viewer");
}

TEST_F(DocumentViewer, FileNoConverterTakesShowsAnEmptyDocument) {
    EXPECT_EQ(load(write("letter.wri", std::string("\x31\xbe\0\0", 4))), S_OK);
    EXPECT_NE(editState().find("paragraphs=0 read-only"), std::string::npos) << editState();
}

TEST_F(DocumentViewer, SecondDocumentReplacesTheFirstAndFailuresKeepIt) {
    ASSERT_EQ(load(write("a.rtf", "{\\rtf1 one\\par two\\par three}")), S_OK);
    EXPECT_NE(editState().find("paragraphs=3"), std::string::npos) << editState();
    ASSERT_EQ(load(write("b.rtf", "{\\rtf1 {\\b only}}")), S_OK);
    EXPECT_NE(editState().find("paragraphs=1"), std::string::npos) << editState();
    // Text the control cannot read.
    EXPECT_EQ(load(write("bad.rtf", "{\\rtf1 unterminated")), E_UNEXPECTED);
    EXPECT_NE(editState().find("paragraphs=1"), std::string::npos) << editState();
    // A converter that cannot start.
    {
        win::TRegistry reg;
        reg.SetRootKey(win::HKEY_LOCAL_MACHINE);
        ASSERT_TRUE(reg.OpenKey(std::string(textconv::kImportKey) + "\\Test", true));
        reg.WriteString("Name", "Test converter");
        reg.WriteString("Extensions", "doc");
        reg.WriteString("Path", QZ_TEST_CONVERTER_A);
    }
    textconv::FreeImportFilters();
    ::setenv("QZ_CONVERTER_NOINIT", "A", 1);
    EXPECT_EQ(load(write("x.doc", "A:accept")), E_UNEXPECTED);
    EXPECT_NE(editState().find("paragraphs=1"), std::string::npos) << editState();
    ::unsetenv("QZ_CONVERTER_NOINIT");
    ASSERT_EQ(load(dir.file("x.doc")), S_OK);
    EXPECT_NE(editState().find("paragraphs=1"), std::string::npos) << editState();
    textconv::FreeImportFilters();
}
