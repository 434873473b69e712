// The source viewer library through COM as the host uses it: registration of its 21
// extensions, the highlighter each extension gets, missing files, form files in text and
// binary form, and snapshots through the host.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/com/comobj.h"
#include "platform/axctrls/axctrls.h"
#include "platform/win/registry.h"
#include "test_support/process.h"
#include "test_support/temp_dir.h"
#include "viewer_framework/viewer_info.h"

using namespace com;

namespace {

const vf::ViewerInfo& info() { return vf::GetViewerInfo(vf::ViewerKind::Syntax); }

bool keyExists(const std::string& key) {
    win::TRegistry r(win::KEY_READ);
    r.SetRootKey(win::HKEY_CLASSES_ROOT);
    return r.KeyExists(key);
}

std::string slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

class SyntaxViewer : public ::testing::Test {
protected:
    void SetUp() override {
        win::SetRegistryMode(win::RegistryMode::InMemory);
        win::ClearMemoryRegistry();
        lib = std::make_unique<TLibrary>(QZ_SYNTAX_VIEWER);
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
    // The editor's line of the form dump.
    std::string editorState() {
        std::string d = describe();
        size_t p = d.find("TteCustomEdit teCustomEdit1");
        if (p == std::string::npos) return d;
        return d.substr(p, d.find('\n', p) - p);
    }
    std::string write(const std::string& name, const std::string& content) {
        std::string path = dir.path() + "/" + name;
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }
    std::unique_ptr<TLibrary> lib;
    ComPtr<IUnknown> control;
    ComPtr<IPersistFile> persist;
    ComPtr<vcl::IQzViewObject> view;
    qztest::TempDir dir;
};

TEST_F(SyntaxViewer, RegistersAllTwentyOneExtensionsInOrderAndRemovesThem) {
    const std::vector<std::string> exts = {".PAS", ".DPR", ".INC", ".CPP", ".H",   ".HPP",  ".PL",
                                           ".PM",  ".CGI", ".S",   ".SOU", ".A",   ".HP",   ".PRG",
                                           ".CH",  ".DFM", ".JAVA", ".SQL", ".AWK", ".VBS", ".GTV"};
    EXPECT_EQ(info().extensions, exts);
    std::string clsid = GUIDToString(info().clsid);
    EXPECT_EQ(clsid, "{75188767-17A6-11D3-914D-00207814F6ED}");
    for (const auto& e : exts) EXPECT_TRUE(keyExists("\\QZFileviewers\\" + e + "\\" + clsid)) << e;
    win::TRegistry r(win::KEY_READ);
    r.SetRootKey(win::HKEY_CLASSES_ROOT);
    ASSERT_TRUE(r.OpenKeyReadOnly("\\QZFileviewers\\Viewers\\Syntax Viewer"));
    EXPECT_EQ(r.ReadString("Description"), "Viewer for viewing text files with syntax highlighting");
    EXPECT_EQ(r.ReadString("CLSID"), clsid);
    r.CloseKey();
    auto unreg = reinterpret_cast<DllRegisterServerFn>(lib->Symbol("DllUnregisterServer"));
    ASSERT_EQ(unreg(), S_OK);
    EXPECT_FALSE(keyExists("\\QZFileviewers\\Viewers\\Syntax Viewer"));
    for (const auto& e : exts) EXPECT_FALSE(keyExists("\\QZFileviewers\\" + e + "\\" + clsid)) << e;
}

TEST_F(SyntaxViewer, FormBeforeAnyFile) {
    std::string d = describe();
    EXPECT_NE(d.find("SyntaxViewer"), std::string::npos) << d;
    EXPECT_NE(editorState().find("highlighter SynGeneral"), std::string::npos) << d;
}

TEST_F(SyntaxViewer, ExtensionPicksTheHighlighter) {
    struct Case {
        const char* file;
        const char* highlighter;
    } cases[] = {
        {"a.pas", "synPascal"},     {"a.PAS", "synPascal"},   {"a.dpr", "SynGeneral"},  {"a.inc", "synPascal"},
        {"a.cpp", "SynCPP"},        {"a.h", "SynCPP"},        {"a.hpp", "SynCPP"},      {"a.pl", "SynPerl"},
        {"a.pm", "SynPerl"},        {"a.cgi", "SynPerl"},     {"a.s", "SynHP"},         {"a.sou", "SynHP"},
        {"a.a", "SynHP"},           {"a.hp", "SynHP"},        {"a.prg", "SynClipper"},  {"a.ch", "SynClipper"},
        {"a.java", "DcjJavaSyn1"},  {"a.sql", "wmSQLSyn1"},   {"a.awk", "hkAWKSyn1"},   {"a.vbs", "lbVbsSyn1"},
        {"a.gtv", "mkGalaxySyn1"},  {"a.txt", "mkGalaxySyn1"}, {"a.htm", "hkHTMLSyn1"}, {"a.tcl", "SynGeneral"},
        {"noext", "SynGeneral"},    {"a.dfm", "synPascal"},   {"a.p", "SynGeneral"},    {"a.pa", "SynGeneral"},
    };
    for (const auto& c : cases) {
        std::string path = write(c.file, "x\n");
        ASSERT_EQ(load(path), S_OK) << c.file;
        std::string s = editorState();
        std::string want = std::string("highlighter ") + c.highlighter;
        EXPECT_EQ(s.substr(s.find("highlighter ")), want) << c.file;
    }
}

TEST_F(SyntaxViewer, MissingFileGivesUnexpectedAndAnEmptyEditor) {
    ASSERT_EQ(load(write("a.pas", "begin\nend.\n")), S_OK);
    EXPECT_NE(editorState().find("2 lines"), std::string::npos);
    EXPECT_EQ(load(dir.path() + "/missing.pas"), E_UNEXPECTED);
    EXPECT_NE(editorState().find("0 lines"), std::string::npos) << editorState();
}

TEST_F(SyntaxViewer, TextFormFileIsShownAsItIs) {
    std::string text = slurp(std::string(QZ_FIXTURES_DIR) + "/dfm/simple.txt");
    ASSERT_EQ(load(write("Unit1.DFM", text)), S_OK);
    std::string s = editorState();
    EXPECT_NE(s.find("20 lines"), std::string::npos) << s;
    EXPECT_NE(s.find("highlighter synPascal"), std::string::npos) << s;
}

TEST_F(SyntaxViewer, BinaryFormFileIsShownAsText) {
    std::string bin = slurp(std::string(QZ_FIXTURES_DIR) + "/dfm/simple.dfm");
    ASSERT_EQ(load(write("Unit1.dfm", bin)), S_OK);
    std::string s = editorState();
    EXPECT_NE(s.find("20 lines"), std::string::npos) << s;
    EXPECT_NE(s.find("highlighter synPascal"), std::string::npos) << s;
    // a truncated one: its error as the only line, and still S_OK
    ASSERT_EQ(load(write("Cut.dfm", bin.substr(0, bin.size() / 2))), S_OK);
    s = editorState();
    EXPECT_NE(s.find("1 lines"), std::string::npos) << s;
}

}  // namespace
