// qzscript end to end: keys, typing, menu entries and scripted answers, the printed state,
// and the window painted into a PNG.
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "script_editor/storage.h"
#include "test_support/olefile.h"
#include "test_support/process.h"
#include "test_support/temp_dir.h"

namespace {

using qztest::q;

qztest::ProcessResult Qzscript(const std::string& args) {
    return qztest::run("QZ_REGISTRY_DIR=" + q(std::string(QZ_BINARY_DIR) + "/qzscript-registry") + " " + q(QZSCRIPT) +
                       " " + args + " </dev/null");
}

TEST(Qzscript, TypeSaveReopenAndCheck) {
    qztest::TempDir dir;
    std::string path = dir.file("hello.qzs");
    auto r = Qzscript("--key End --type " + q("  MsgBox \"hi\"") + " --menu Save --answer " + q(path));
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("caption: QZExplorer Script Editor - hello.qzs\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("modified: no\n"), std::string::npos) << r.out;
    EXPECT_NE(qztest::OlefileDump(path).find("Script=" + qztest::Hex("Sub Main\r\n  MsgBox \"hi\"\r\nEnd Sub\r\n")),
              std::string::npos);

    r = Qzscript(q(path) + " --menu " + q("Syntax check"));
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("  |  MsgBox \"hi\"\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("status: (1,1)\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Syntax check completed with no errors"), std::string::npos) << r.out;

    // "End Sub" deleted: the error is at the end of the text; then New is refused.
    r = Qzscript(q(path) + " --key Ctrl+End --key Shift+Home --key Del --menu acSyntaxCheck --menu New --answer ok --answer no");
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("An error occurred at line 4\r\nExpected 'End'"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Warning, you will lose any changes you have made, continue?"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("modified: yes\n"), std::string::npos) << r.out;
}

// Scripts whose names are not UTF-8 (a Latin-1 é, a lone 0xFF byte) save and open under
// their bytes; the caption shows such a byte as U+FFFD.
TEST(Qzscript, NamesThatAreNotUtf8SaveAndOpen) {
    qztest::TempDir dir;
    const std::string first = dir.file("d\xE9mo.qzs"), second = dir.file("\xFF.qzs");
    auto r = Qzscript("--key End --type x --menu 'Save as' --answer " + q(first));
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("caption: QZExplorer Script Editor - d\xEF\xBF\xBDmo.qzs\n"), std::string::npos) << r.out;
    const std::string stored = qztest::OlefileDump(first);
    EXPECT_NE(stored.find("Script=" + qztest::Hex("Sub Main\r\nx\r\nEnd Sub\r\n")), std::string::npos) << stored;

    r = Qzscript("--menu Open --answer " + q(first) + " --key End --type y --menu 'Save as' --answer " + q(second));
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("  |Sub Mainy\n  |x\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("caption: QZExplorer Script Editor - \xEF\xBF\xBD.qzs\n"), std::string::npos) << r.out;
    EXPECT_NE(qztest::OlefileDump(second).find("Script=" + qztest::Hex("Sub Mainy\r\nx\r\nEnd Sub\r\n")),
              std::string::npos);
    r = Qzscript(q(second));
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("  |Sub Mainy\n  |x\n"), std::string::npos) << r.out;
}

TEST(Qzscript, BadArgumentsAndFiles) {
    EXPECT_EQ(Qzscript("--bogus").code, 2);
    EXPECT_EQ(Qzscript("--menu Nothing").code, 2);
    EXPECT_EQ(Qzscript("--key Hyper+Q").code, 2);
    qztest::TempDir dir;
    auto r = Qzscript(q(dir.file("missing.qzs")));
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.out.find("Could not open script as an error occurred"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  |Sub Main\n"), std::string::npos) << r.out;
}

// Reads a PNG through libpng as 8-bit RGB; empty when it cannot be read.
struct RgbImage {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
    // 0xRRGGBB
    uint32_t Pixel(int x, int y) const {
        const uint8_t* p = &rgb[(size_t(y) * size_t(width) + size_t(x)) * 3];
        return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
    }
    // The number of pixels in rows [top, bottom), columns [left, right) darker than mid-grey.
    int DarkPixels(int top, int bottom, int left = 0, int right = 1 << 30) const {
        int n = 0;
        for (int y = top; y < bottom && y < height; ++y)
            for (int x = left; x < right && x < width; ++x) {
                uint32_t p = Pixel(x, y);
                if ((p >> 16) + ((p >> 8) & 0xFF) + (p & 0xFF) < 3 * 128) ++n;
            }
        return n;
    }
    // Pixels of the area other than the face colour; with greys, also other than its grey
    // shadow and white highlight.
    int ColouredPixels(int left, int top, int right, int bottom, bool greys = false) const {
        int n = 0;
        for (int y = top; y < bottom && y < height; ++y)
            for (int x = left; x < right && x < width; ++x) {
                uint32_t p = Pixel(x, y);
                n += p != 0xC0C0C0 && (greys || (p != 0x808080 && p != 0xFFFFFF));
            }
        return n;
    }
};

RgbImage ReadPng(const std::string& path) {
    RgbImage img;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return img;
    image.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> buf(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, buf.data(), 0, nullptr)) {
        png_image_free(&image);
        return img;
    }
    img.width = int(image.width);
    img.height = int(image.height);
    img.rgb = std::move(buf);
    return img;
}

// The window's layout: menu bar, cool bar with the tool bar, the editor, the status bar;
// the editor's text leaves room for its scroll bars at the right and the bottom.
constexpr int kWidth = 480, kHeight = 320, kEditorTop = 50, kStatusTop = 301, kScrollBar = 17;
constexpr int kTextRight = kWidth - kScrollBar, kTextBottom = kStatusTop - kScrollBar;

TEST(Qzscript, SnapshotPaintsTheEditor) {
    qztest::TempDir dir;
    std::string script = dir.file("shot.qzs");
    auto r = Qzscript("--key End --type " + q("  MsgBox \"a long line of text to be seen\"") + " --menu Save --answer " +
                      q(script));
    ASSERT_EQ(r.code, 0) << r.out;

    std::string png = dir.file("shot.png");
    r = Qzscript(q(script) + " --snapshot " + q(png));
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("snapshot: " + png + " 480x320\n"), std::string::npos) << r.out;
    RgbImage shot = ReadPng(png);
    ASSERT_EQ(shot.width, kWidth);
    ASSERT_EQ(shot.height, kHeight);
    // Three lines of text at the top of the editor, nothing below them; the long middle line is the widest.
    const int t = kEditorTop;
    EXPECT_GT(shot.DarkPixels(t, t + 16, 0, kTextRight), 50);
    EXPECT_GT(shot.DarkPixels(t + 17, t + 33, 0, kTextRight), shot.DarkPixels(t, t + 16, 0, kTextRight));
    EXPECT_GT(shot.DarkPixels(t + 34, t + 50, 0, kTextRight), 50);
    EXPECT_EQ(shot.DarkPixels(t + 60, kTextBottom, 0, kTextRight), 0);
    // the scroll bars' arrows
    EXPECT_GT(shot.DarkPixels(t, t + kScrollBar, kTextRight, kWidth), 0);
    EXPECT_GT(shot.DarkPixels(kTextBottom, kStatusTop, 0, kScrollBar), 0);

    // Typing before the snapshot shows: the first line grows, the scroll stays at column 1.
    std::string typed = dir.file("typed.png");
    r = Qzscript(q(script) + " --type " + q("Rem comment here ") + " --snapshot " + q(typed));
    ASSERT_EQ(r.code, 0) << r.out;
    RgbImage after = ReadPng(typed);
    ASSERT_EQ(after.width, kWidth);
    EXPECT_GT(after.DarkPixels(t, t + 16, 0, kTextRight), shot.DarkPixels(t, t + 16, 0, kTextRight));
    EXPECT_EQ(after.DarkPixels(t + 34, t + 50, 0, kTextRight), shot.DarkPixels(t + 34, t + 50, 0, kTextRight));
}

// The menu bar, the tool buttons greyed or not as the actions' idle updates left them, and
// the caret position in the status bar.
TEST(Qzscript, SnapshotShowsTheBars) {
    qztest::TempDir dir;
    struct Button {
        const char* action;
        int left;
    } buttons[] = {{"acNew", 10}, {"acOpen", 33}, {"acSave", 56}, {"acCut", 87}, {"acCopy", 110}, {"acPaste", 133}};
    struct Case {
        std::string steps;
        std::vector<std::string> enabled;  // the buttons shown in colour
        std::string status;
    } cases[] = {
        {"", {"acNew", "acOpen"}, "(2,2)"},
        // typing enables Save; a selection enables Cut and Copy, and Copy fills the clipboard for Paste
        {"--type x", {"acNew", "acOpen", "acSave"}, "(3,2)"},
        {"--key Ctrl+Home --key Shift+End", {"acNew", "acOpen", "acCut", "acCopy"}, "(9,1)"},
        {"--key Ctrl+Home --key Shift+End --menu Copy", {"acNew", "acOpen", "acCut", "acCopy", "acPaste"}, "(9,1)"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.steps);
        std::string png = dir.file("bars" + std::to_string(++n) + ".png");
        auto r = Qzscript(c.steps + " --snapshot " + q(png));
        ASSERT_EQ(r.code, 0) << r.out;
        EXPECT_NE(r.out.find("status: " + c.status + "\n"), std::string::npos) << r.out;
        RgbImage shot = ReadPng(png);
        ASSERT_EQ(shot.width, kWidth);
        // "File Edit Tools Help" in the menu bar, nothing at its right end
        EXPECT_GT(shot.DarkPixels(0, 20, 0, 200), 60);
        EXPECT_EQ(shot.DarkPixels(0, 20, 240, kWidth), 0);
        for (const Button& b : buttons) {
            bool enabled = std::find(c.enabled.begin(), c.enabled.end(), b.action) != c.enabled.end();
            int coloured = shot.ColouredPixels(b.left, 24, b.left + 23, 46);
            if (enabled) EXPECT_GT(coloured, 10) << b.action;
            else EXPECT_EQ(coloured, 0) << b.action << " greyed";
            EXPECT_GT(shot.ColouredPixels(b.left, 24, b.left + 23, 46, true), 20) << b.action << " drawn";
        }
        // the caret position in the first panel, the second panel empty
        EXPECT_GT(shot.DarkPixels(kStatusTop + 3, kHeight - 1, 1, 49), 10);
        EXPECT_EQ(shot.DarkPixels(kStatusTop + 3, kHeight - 1, 53, kWidth - 20), 0);
    }
}

// The properties dialog painted as it opens: the script's fields, its icon and the main
// procedure; the options dialog with the form's defaults for the first element (comment).
TEST(Qzscript, DialogSnapshots) {
    qztest::TempDir dir;
    script_editor::TScript s;
    for (const char* line : {"Sub Helper", "End Sub", "Sub Main", "  Helper", "End Sub"}) s.Lines.Add(line);
    s.Name = "Tidy names";
    s.Main = "MAIN";
    s.Icon->LoadFromFile(std::string(QZ_FIXTURES_DIR) + "/images/ico/basn2c08.ico");
    std::string script = dir.file("props.qzs");
    ASSERT_TRUE(s.SaveToFile(script));

    std::string png = dir.file("props.png");
    auto r = Qzscript(q(script) + " --menu Properties --answer cancel --dialog-snapshot " + q(png));
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("snapshot: " + png + " 360x408\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("modified: no\n"), std::string::npos) << r.out;
    RgbImage p = ReadPng(png);
    ASSERT_EQ(p.width, 360);
    ASSERT_EQ(p.height, 408);
    EXPECT_GT(p.DarkPixels(150, 167, 110, 200), 30) << "the name";
    EXPECT_EQ(p.DarkPixels(174, 191, 110, 330), 0) << "the empty menu caption";
    EXPECT_GT(p.ColouredPixels(110, 222, 142, 254), 100) << "the icon";
    EXPECT_GT(p.DarkPixels(326, 343, 30, 120), 20) << "the main procedure, selected";
    EXPECT_GT(p.DarkPixels(20, 140, 20, 340), 300) << "the explanation of the script ID";

    // Without a script's icon the panel stays empty; a script with no Main selects nothing.
    std::string bare = dir.file("bare.png");
    r = Qzscript("--menu Properties --answer cancel --dialog-snapshot " + q(bare));
    ASSERT_EQ(r.code, 0) << r.out;
    RgbImage b = ReadPng(bare);
    ASSERT_EQ(b.width, 360);
    EXPECT_EQ(b.ColouredPixels(110, 222, 142, 254), 0);
    EXPECT_EQ(b.DarkPixels(326, 343, 30, 300), 0);

    std::string opt = dir.file("options.png");
    r = Qzscript("--menu Options --answer cancel --dialog-snapshot " + q(opt));
    ASSERT_EQ(r.code, 0) << r.out;
    RgbImage o = ReadPng(opt);
    ASSERT_EQ(o.width, 320);
    ASSERT_EQ(o.height, 236);
    EXPECT_GT(o.DarkPixels(63, 76, 104, 200), 20) << "the element's name";
    EXPECT_EQ(o.Pixel(120, 94), 0x000000u) << "foreground swatch: window text";
    EXPECT_EQ(o.Pixel(120, 122), 0xFFFFFFu) << "background swatch: window";
    EXPECT_EQ(o.DarkPixels(90, 99, 218, 227), 0) << "Bold not checked";
    EXPECT_GT(o.DarkPixels(108, 117, 218, 227), 10) << "Italic checked";

    // No dialog to paint.
    r = Qzscript("--dialog-snapshot " + q(dir.file("none.png")));
    EXPECT_EQ(r.code, 5) << r.out;
    EXPECT_NE(r.out.find("no dialog was shown"), std::string::npos) << r.out;
    EXPECT_FALSE(std::filesystem::exists(dir.file("none.png")));
}

TEST(Qzscript, SnapshotFailures) {
    qztest::TempDir dir;
    std::string png = dir.file("no/such/dir/shot.png");
    auto r = Qzscript("--snapshot " + q(png));
    EXPECT_NE(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("cannot create " + png), std::string::npos) << r.out;
    EXPECT_FALSE(std::filesystem::exists(png));
    EXPECT_EQ(Qzscript("--snapshot").code, 2);
    EXPECT_EQ(Qzscript("--snapshot " + q(dir.file("a.png")) + " --snapshot " + q(dir.file("b.png"))).code, 2);
}

}  // namespace

// A check box ticked by an answer is clicked as the user clicks it: the options dialog
// applies the new style to the element shown (the comment, italic) and OK saves it.
// Headless, the dialog also takes Tab, Space and Enter after the step that opens it.
TEST(Qzscript, AnswersAndKeysWorkTheOptionsDialogAsClicksDo) {
    qztest::TempDir dir;
    for (const std::string& steps : {std::string("--menu Options --answer cbBold=1 --answer ok"),
                                    std::string("--menu Options --key Tab*3 --key Space --key Enter")}) {
        SCOPED_TRACE(steps);
        std::filesystem::remove_all(dir.file("registry"));
        auto r = qztest::run("QZ_REGISTRY_DIR=" + q(dir.file("registry")) + " " + q(QZSCRIPT) + " " + steps + " </dev/null");
        ASSERT_EQ(r.code, 0) << r.out;
        std::ifstream in(dir.file("registry") + "/HKEY_CURRENT_USER.reg");
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const size_t at = text.find("[Software\\QZExplorer\\QZScript\\comment]");
        ASSERT_NE(at, std::string::npos) << text << r.out;
        const size_t style = text.find("\"Style\"=", at);
        ASSERT_NE(style, std::string::npos) << text;
        EXPECT_EQ(text.substr(style, 22), "\"Style\"=dword:00000003") << "italic and now bold\n" << r.out;
    }
}
