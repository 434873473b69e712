// qzscript end to end: keys, typing, menu entries and scripted answers, the printed state,
// and the window painted into a PNG.
#include <gtest/gtest.h>
#include <png.h>

#include <filesystem>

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
    // The number of pixels in rows [top, bottom) darker than mid-grey.
    int DarkPixels(int top, int bottom) const {
        int n = 0;
        for (int y = top; y < bottom && y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const uint8_t* p = &rgb[(size_t(y) * size_t(width) + size_t(x)) * 3];
                if (p[0] + p[1] + p[2] < 3 * 128) ++n;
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

TEST(Qzscript, SnapshotPaintsTheEditor) {
    qztest::TempDir dir;
    std::string script = dir.file("shot.qzs");
    auto r = Qzscript("--key End --type " + q("  MsgBox \"a long line of text to be seen\"") + " --menu Save --answer " +
                      q(script));
    ASSERT_EQ(r.code, 0) << r.out;

    std::string png = dir.file("shot.png");
    r = Qzscript(q(script) + " --snapshot " + q(png));
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("snapshot: " + png + " 320x240\n"), std::string::npos) << r.out;
    RgbImage shot = ReadPng(png);
    ASSERT_EQ(shot.width, 320);
    ASSERT_EQ(shot.height, 240);
    // Three lines of text at the top, nothing below them; the long middle line is the widest.
    EXPECT_GT(shot.DarkPixels(0, 16), 50);
    EXPECT_GT(shot.DarkPixels(17, 33), shot.DarkPixels(0, 16));
    EXPECT_GT(shot.DarkPixels(34, 50), 50);
    EXPECT_EQ(shot.DarkPixels(60, 240), 0);

    // Typing before the snapshot shows: the first line grows, the scroll stays at column 1.
    std::string typed = dir.file("typed.png");
    r = Qzscript(q(script) + " --type " + q("Rem comment here ") + " --snapshot " + q(typed));
    ASSERT_EQ(r.code, 0) << r.out;
    RgbImage after = ReadPng(typed);
    ASSERT_EQ(after.width, 320);
    EXPECT_GT(after.DarkPixels(0, 16), shot.DarkPixels(0, 16));
    EXPECT_EQ(after.DarkPixels(34, 50), shot.DarkPixels(34, 50));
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
