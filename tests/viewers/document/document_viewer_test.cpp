// The document viewer library through COM as the host uses it: documents converted to rich
// text, files no converter takes, failures that keep what was shown.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>

#include "platform/textconv/terichconv.h"
#include "platform/win/registry.h"
#include "test_support/temp_dir.h"
#include "test_support/viewer_com.h"

using namespace com;

namespace {

const vf::ViewerInfo& info() { return vf::GetViewerInfo(vf::ViewerKind::MSCnv); }

class DocumentViewer : public qztest::ViewerComTest {
protected:
    DocumentViewer() : qztest::ViewerComTest(QZ_DOCUMENT_VIEWER, info()) {}
    void TearDown() override {
        ::unsetenv("QZ_CONVERTER_NOINIT");
        textconv::FreeImportFilters();
        qztest::ViewerComTest::TearDown();
    }
    // The rich-edit control's line of the form dump.
    std::string editState() {
        std::string d = describe();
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
