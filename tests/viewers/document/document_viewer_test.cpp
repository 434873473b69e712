// The document viewer library through COM as the host uses it: documents converted to rich
// text, files no converter takes, failures that keep what was shown.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>

#include "platform/richedit/rtfreader.h"
#include "platform/rtl/endian.h"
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
    void registerConverter(const std::string& name, const std::string& extensions, const std::string& path) {
        win::TRegistry reg;
        reg.SetRootKey(win::HKEY_LOCAL_MACHINE);
        ASSERT_TRUE(reg.OpenKey(std::string(textconv::kImportKey) + "\\" + name, true));
        reg.WriteString("Name", name);
        reg.WriteString("Extensions", extensions);
        reg.WriteString("Path", path);
        textconv::FreeImportFilters();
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

namespace {

// A Windows Write document: header page, text, one page of character runs and one of
// paragraph properties, as Write lays them out.
std::string WriteDocument() {
    const std::string text = "Title\r\nHello {bold} w\xf6rld\r\n";
    const uint32_t fcMac = 128 + uint32_t(text.size());
    std::string file(128 * 4, '\0');
    auto* d = reinterpret_cast<uint8_t*>(file.data());
    rtl::StoreLE16(d, 0xBE31);
    rtl::StoreLE16(d + 4, 0xAB00);
    rtl::StoreLE32(d + 14, fcMac);
    rtl::StoreLE16(d + 18, 3);  // paragraph page
    rtl::StoreLE16(d + 20, 4);  // font table page: none follows
    rtl::StoreLE16(d + 96, 4);
    file.replace(128, text.size(), text);
    // A page of two runs: [128, limit) with the property bytes, the rest with none.
    auto page = [&](uint8_t* pg, uint32_t limit, std::initializer_list<uint8_t> prop) {
        rtl::StoreLE32(pg, 128);
        rtl::StoreLE32(pg + 4, limit);
        rtl::StoreLE16(pg + 8, 20);
        rtl::StoreLE32(pg + 10, fcMac);
        rtl::StoreLE16(pg + 14, 0xFFFF);
        pg[24] = uint8_t(prop.size());
        std::copy(prop.begin(), prop.end(), pg + 25);
        pg[127] = 2;
    };
    page(d + 256, 133, {1, 1, 32});  // "Title" bold at 16 points
    page(d + 384, 135, {0x3D, 1});   // the first paragraph centred
    return file;
}

}  // namespace

TEST_F(DocumentViewer, WriteDocumentThroughOurConverter) {
    registerConverter("Write", "wri", QZ_WRITE_CONVERTER);
    std::string file = write("Letter.WRI", WriteDocument());
    rtl::TMemoryStream rtf;
    textconv::ImportFileAsRtf(file, rtf);
    richedit::TRtfDocument doc = richedit::ReadRtf(std::string(rtf.Bytes().begin(), rtf.Bytes().end()));
    EXPECT_EQ(doc.PlainText(), "Title\nHello {bold} w\u00f6rld\n");
    ASSERT_EQ(doc.Paragraphs.size(), 2u);
    EXPECT_EQ(doc.Paragraphs[0].Format.Alignment, richedit::TRtfAlignment::Center);
    EXPECT_EQ(doc.Paragraphs[1].Format.Alignment, richedit::TRtfAlignment::Left);
    EXPECT_TRUE(doc.Paragraphs[0].Runs[0].Format.Bold);
    EXPECT_EQ(doc.Paragraphs[0].Runs[0].Format.SizeHalfPoints, 32);
    EXPECT_FALSE(doc.Paragraphs[1].Runs[0].Format.Bold);
    ASSERT_EQ(load(file), S_OK);
    EXPECT_NE(editState().find("paragraphs=2"), std::string::npos) << editState();
    // Not a Write file: refused, so nothing is shown.
    EXPECT_EQ(load(write("other.wri", std::string(300, 'x'))), S_OK);
    EXPECT_NE(editState().find("paragraphs=0"), std::string::npos) << editState();
    // Pages that lie about their runs are cut to the page.
    std::string bad = WriteDocument();
    bad[256 + 127] = char(0xFF);
    bad[256 + 8] = char(0xF0);
    EXPECT_EQ(load(write("bad.wri", bad)), S_OK);
}
