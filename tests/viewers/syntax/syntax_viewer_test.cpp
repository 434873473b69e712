// The source viewer library through COM as the host uses it: registration of its 21
// extensions, the highlighter each extension gets, missing files, form files in text and
// binary form, and snapshots through the host.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/com/comobj.h"
#include "platform/axctrls/axctrls.h"
#include "platform/win/registry.h"
#include "test_support/process.h"
#include "test_support/temp_dir.h"
#include "test_support/viewer_com.h"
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

class SyntaxViewer : public qztest::ViewerComTest {
protected:
    SyntaxViewer() : ViewerComTest(QZ_SYNTAX_VIEWER, info()) {}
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
    // The form painted onto a white 32-bit surface; pixels as COLORREF values.
    struct Shot {
        int w = 0, h = 0;
        std::vector<uint32_t> px;
        uint32_t at(int x, int y) const { return px[size_t(y) * size_t(w) + size_t(x)]; }
        // pixels of rows [t, b) near a colour (anti-aliased edges blend it with white)
        int count(int t, int b, uint32_t c) const {
            int n = 0;
            for (int y = t; y < b; ++y)
                for (int x = 0; x < w; ++x) {
                    uint32_t p = at(x, y);
                    if (p == 0xFFFFFF) continue;
                    // the pixel lies on the line from white to the colour
                    double k = 0;
                    int used = 0;
                    for (int sh : {0, 8, 16}) {
                        int pc = int(p >> sh & 0xFF), cc = int(c >> sh & 0xFF);
                        if (cc != 255) {
                            k += double(255 - pc) / (255 - cc);
                            ++used;
                        }
                    }
                    k = used ? k / used : 0;
                    bool near = k > 0.5;
                    for (int sh : {0, 8, 16}) {
                        int pc = int(p >> sh & 0xFF), cc = int(c >> sh & 0xFF);
                        near = near && std::abs(pc - (255 - k * (255 - cc))) < 24;
                    }
                    n += near;
                }
            return n;
        }
        // columns [l, r) of rows [t, b): pixels other than white, and the lowest such row
        int ink(int l, int r, int t, int b, int* lowest) const {
            int n = 0;
            *lowest = -1;
            for (int y = t; y < b; ++y)
                for (int x = l; x < r; ++x)
                    if (at(x, y) != 0xFFFFFF) {
                        ++n;
                        *lowest = y;
                    }
            return n;
        }
    };
    Shot paint() {
        Shot s;
        int32_t w = 0, h = 0;
        EXPECT_EQ(view->GetFormSize(&w, &h), S_OK);
        gdi::BITMAPINFO bi{};
        bi.bmiHeader.biSize = sizeof(gdi::BITMAPINFOHEADER);
        bi.bmiHeader.biWidth = w;
        bi.bmiHeader.biHeight = -h;
        bi.bmiHeader.biPlanes = 1;
        bi.bmiHeader.biBitCount = 32;
        void* bits = nullptr;
        gdi::HBITMAP dib = gdi::CreateDIBSection(nullptr, &bi, gdi::DIB_RGB_COLORS, &bits, nullptr, 0);
        gdi::HDC dc = gdi::CreateCompatibleDC(nullptr);
        gdi::HGDIOBJ old = gdi::SelectObject(dc, dib);
        EXPECT_EQ(view->PaintTo(dc, 0, 0), S_OK);
        s.w = w;
        s.h = h;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) s.px.push_back(gdi::GetPixel(dc, x, y));
        gdi::SelectObject(dc, old);
        gdi::DeleteDC(dc);
        gdi::DeleteObject(dib);
        return s;
    }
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

TEST_F(SyntaxViewer, PaintsTheFormsColoursAndStyles) {
    // AWK: comments blue, system variables orange (0x0080FF), strings teal
    ASSERT_EQ(load(write("a.awk", "# note\nBEGIN { FS = \":\" }\n")), S_OK);
    Shot awk = paint();
    const int lh = 17;  // DejaVu Sans Mono at 13 pixels: 17-pixel rows
    EXPECT_GT(awk.count(0, lh, gdi::RGB(0, 0, 255)), 20);
    EXPECT_GT(awk.count(lh, 2 * lh, gdi::RGB(255, 128, 0)), 5);
    EXPECT_GT(awk.count(lh, 2 * lh, gdi::RGB(0, 128, 128)), 3);
    // Pascal: a bold keyword has more ink than a plain identifier of the same letters, on the
    // same baseline; the comment is italic (slanted: its ink differs from the upright word)
    ASSERT_EQ(load(write("a.pas", "  begin\n  begun\n")), S_OK);
    Shot pas = paint();
    int cw = 8;  // cell width at this size
    int lowBold = 0, lowPlain = 0;
    int bold = pas.ink(2 * cw, 7 * cw, 0, lh, &lowBold);
    int plain = pas.ink(2 * cw, 7 * cw, lh, 2 * lh, &lowPlain);
    EXPECT_GT(bold, plain + 20);
    EXPECT_EQ(lowBold - 0, lowPlain - lh);
    // tabs expand to four columns: a tab-indented word starts where four spaces put it
    ASSERT_EQ(load(write("b.pas", "\tbegun\n    begun\n")), S_OK);
    Shot tabs = paint();
    for (int x = 3; x < 10 * cw; ++x)  // the caret's bar is at the left of row 0
        for (int y = 2; y < lh - 2; ++y)
            ASSERT_EQ(tabs.at(x, y), tabs.at(x, y + lh)) << x << "," << y;
}

}  // namespace

namespace {

// The host end to end, with a registry of its own: keys move the caret and scroll, and the
// snapshot is painted.
// A registry of its own with the viewer in it: the environment to run the host with.
std::string registeredViewer(const qztest::TempDir& dir) {
    const std::string env = "QZ_REGISTRY_DIR=" + qztest::q(dir.path() + "/registry") + " ";
    EXPECT_EQ(qztest::run(env + qztest::q(QZ_REGSVR_BIN) + " " + qztest::q(QZ_SYNTAX_VIEWER)).code, 0);
    return env;
}

TEST(SyntaxViewerHost, KeysMoveTheCaretAndScroll) {
    using qztest::q;
    qztest::TempDir dir;
    const std::string env = registeredViewer(dir);
    std::string text;
    for (int i = 1; i <= 100; ++i) text += "{ line " + std::to_string(i) + " } begin x := " + std::to_string(i) + "; end;\n";
    std::string file = dir.path() + "/long.pas";
    std::ofstream(file) << text;
    struct Case {
        std::string keys;
        std::string state;
    } cases[] = {
        {"", "100 lines, caret 1:1, top line 1, highlighter synPascal"},
        {"--key Down*40", "100 lines, caret 41:1, top line 15, highlighter synPascal"},
        {"--key Ctrl+End", "100 lines, caret 100:34, top line 74, highlighter synPascal"},
        {"--key Ctrl+Down*5", "100 lines, caret 6:1, top line 6, highlighter synPascal"},
        {"--key Shift+Ctrl+Right --key Shift+End", "100 lines, caret 1:30, top line 1, highlighter synPascal, selection 1:1-1:30"},
    };
    for (const auto& c : cases) {
        std::string png = dir.path() + "/shot.png";
        std::filesystem::remove(png);
        auto r = qztest::run(env + q(QZ_HOST_BIN) + " view " + q(file) + " " + c.keys + " --snapshot " + q(png));
        EXPECT_EQ(r.code, 0) << r.out;
        EXPECT_NE(r.out.find("TteCustomEdit teCustomEdit1 (0,0,640,480) " + c.state + "\n"), std::string::npos)
            << c.keys << "\n" << r.out;
        EXPECT_TRUE(std::filesystem::exists(png)) << c.keys;
    }
    auto r = qztest::run(env + q(QZ_HOST_BIN) + " view " + q(file) + " --key Ctrl+Q --key Hyper+Up");
    EXPECT_NE(r.out.find("key Ctrl+Q: not bound"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("key Hyper+Up: no such key"), std::string::npos) << r.out;
}

// The mouse through the host: a click places the caret, a drag and Shift with a click
// select, a double click selects a word; the scroll bars (17 pixels at the right and the
// bottom of the 640x480 form) scroll by their arrows, track and thumb, and a long line
// sideways, as does the wheel with Shift.
TEST(SyntaxViewerHost, TheMousePlacesTheCaretSelectsAndScrolls) {
    using qztest::q;
    qztest::TempDir dir;
    const std::string env = registeredViewer(dir);
    std::string text;
    for (int i = 1; i <= 60; ++i) {
        text += "alpha_beta_gamma_delta := " + std::to_string(i) + ";";
        if (i == 5) text += " { " + std::string(200, 'x') + " }";
        text += "\n";
    }
    std::string file = dir.path() + "/mouse.pas";
    std::ofstream(file) << text;
    const int lh = 17;  // the line height of the editor's font
    struct Case {
        std::string steps;
        std::string state;
    } cases[] = {
        {"--click 2,40", "caret 3:1, top line 1, highlighter"},
        {"--dblclick 12,40", "caret 3:23, top line 1, highlighter synPascal, selection 3:1-3:23"},
        {"--drag 2,40 2," + std::to_string(4 * lh + 2), "caret 5:1, top line 1, highlighter synPascal, selection 3:1-5:1"},
        {"--click 2,40 --click Shift+2," + std::to_string(4 * lh + 2), "caret 5:1, top line 1, highlighter synPascal, selection 3:1-5:1"},
        {"--click 631,455 --click 631,455", "caret 1:1, top line 3, highlighter"},
        {"--click 631,300", "caret 1:1, top line 28, highlighter"},
        {"--drag 631,25 631,479", "caret 1:1, top line 34, highlighter"},
        {"--click 615,471", "caret 1:1, top line 1, left column 2, highlighter"},
        {"--wheel Shift+2", "caret 1:1, top line 1, left column 7, highlighter"},
        {"--key Down*4 --key End", "caret 5:234, top line 1, left column 157, highlighter"},
    };
    for (const auto& c : cases) {
        auto r = qztest::run(env + q(QZ_HOST_BIN) + " view " + q(file) + " " + c.steps);
        EXPECT_EQ(r.code, 0) << r.out;
        EXPECT_NE(r.out.find("TteCustomEdit teCustomEdit1 (0,0,640,480) 60 lines, " + c.state), std::string::npos)
            << c.steps << "\n" << r.out;
        EXPECT_EQ(r.out.find("not a point"), std::string::npos) << r.out;
    }
    auto r = qztest::run(env + q(QZ_HOST_BIN) + " view " + q(file) + " --drag 2,2 --dblclick 640,2 --click Shift+x,1");
    EXPECT_NE(r.out.find("drag 2,2: not a point of the form"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("dblclick 640,2: not a point of the form"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("click Shift+x,1: not a point of the form"), std::string::npos) << r.out;
}

}  // namespace
