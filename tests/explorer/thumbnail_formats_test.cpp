// Thumbnails of pictures that ImageMagick wrote, in every format the image library reads,
// made by the list view's worker; and the list view's snapshot program.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "imaging/imagelib.h"
#include "explorer/listview.h"
#include "test_support/process.h"
#include "test_support/temp_dir.h"

using namespace shell;
namespace fs = std::filesystem;

namespace {

// The image library is started before each test and stopped after it, around a fresh temporary
// folder.
class ImageLibrary : public ::testing::Test {
protected:
    void SetUp() override { imaging::StartImageLibrary(); }
    void TearDown() override { imaging::StopImageLibrary(); }
    qztest::TempDir FTemp;
};

// Writes a 30 x 20 picture of one colour with ImageMagick.
std::string Make(const std::string& dir, const std::string& name, const char* color) {
    std::string path = dir + "/" + name;
    // The xc: source fills the canvas with the named colour; both arguments go through q because
    // paths may contain spaces.
    qztest::ProcessResult r = qztest::run("convert -size 30x20 " + qztest::q(std::string("xc:") + color) + " " + qztest::q(path));
    // A non-zero exit fails the test but still returns the path, so later checks fail on the
    // missing picture.
    EXPECT_EQ(r.code, 0) << r.out;
    return path;
}

// TColor is read as red in the low byte, then green, then blue. Each channel may differ by less
// than 12, which leaves room for lossy formats such as JPEG.
bool Near(vcl::TColor c, int r, int g, int b) {
    int cr = c & 0xFF, cg = (c >> 8) & 0xFF, cb = (c >> 16) & 0xFF;
    return std::abs(cr - r) < 12 && std::abs(cg - g) < 12 && std::abs(cb - b) < 12;
}

TEST_F(ImageLibrary, ThumbnailsOfEveryFormatAnotherToolWrote) {
    std::string dir = FTemp.file("pictures");
    fs::create_directories(dir);
    const char* names[] = {"a.png", "b.gif", "c.jpg", "d.tif", "e.tga", "f.pcx", "g.bmp", "h.dcx"};
    for (const char* n : names) Make(dir, n, "rgb(200,40,20)");
    TQZExplorerListView view;
    view.SetViewStyleEx(TQZViewStyle::gvsThumb);
    view.Width = 800;
    view.Height = 600;
    view.SetDirectory(dir);
    ASSERT_EQ(view.ItemCount(), 8);
    vcl::TBitmap shot;
    shot.SetSize(view.Width, view.Height);
    // The view is painted once before waiting for thumbnails; each row's ImageIndex then picks its
    // picture from ThumbList.
    view.PaintTo(*shot.Canvas(), 0, 0);
    view.ItemData().WaitForThumbnails();
    for (int i = 0; i < view.ItemCount(); ++i) {
        vcl::TBitmap* thumb = view.ThumbList().Image(view.FetchRow(i).ImageIndex);
        ASSERT_NE(thumb, nullptr) << names[i];
        // 30 x 20 sits unscaled at (14, 29) of the 60 x 80 thumbnail.
        EXPECT_TRUE(Near(thumb->Canvas()->GetPixel(14, 29), 200, 40, 20)) << view.FetchRow(i).Caption;
        EXPECT_TRUE(Near(thumb->Canvas()->GetPixel(43, 48), 200, 40, 20)) << view.FetchRow(i).Caption;
        // (14, 28) is the row just above the picture and must not have its colour. The two checks
        // above hit opposite corners of the 30-wide (14 to 43) and 20-tall (29 to 48) area.
        EXPECT_FALSE(Near(thumb->Canvas()->GetPixel(14, 28), 200, 40, 20)) << view.FetchRow(i).Caption;
    }
}

TEST_F(ImageLibrary, TruncatedPictureGetsTheIcon) {
    std::string dir = FTemp.file("pictures");
    fs::create_directories(dir);
    std::string good = Make(dir, "whole.png", "blue");
    // The same file cut short: the reader raises and the icon stands in.
    std::string data;
    {
        std::ifstream in(good, std::ios::binary);
        data.assign((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    std::ofstream(dir + "/cut.png", std::ios::binary) << data.substr(0, data.size() / 2);
    // Half a PNG makes the reader raise, so Render must give the same 60 x 80 picture as for the
    // empty path, compared on every third pixel.
    auto cut = TQZThumbThread::Render(dir + "/cut.png", nullptr, 60, 80);
    auto none = TQZThumbThread::Render("", nullptr, 60, 80);
    for (int y = 0; y < 80; y += 3)
        for (int x = 0; x < 60; x += 3)
            ASSERT_EQ(cut->Canvas()->GetPixel(x, y), none->Canvas()->GetPixel(x, y)) << x << "," << y;
}

// Runs the snapshot program in each style on a folder holding a subfolder, a text file and a
// picture, with notes.txt selected. Each run must exit 0, list notes.txt marked with '* ' and
// write a 480 x 320 PNG. A missing folder exits 1.
TEST(ListViewSnapshots, EachStylePaintsToAPng) {
    std::string tool = std::string(QZ_BINARY_DIR) + "/tools/explorer/qzlistview";
    if (!fs::exists(tool)) GTEST_SKIP() << "qzlistview not built";
    qztest::TempDir temp;
    std::string dir = temp.file("folder");
    fs::create_directories(dir + "/sub");
    std::ofstream(dir + "/notes.txt") << "hello";
    qztest::run("convert -size 40x30 xc:green " + qztest::q(dir + "/green.png"));
    for (const char* style : {"icons", "small", "list", "report", "thumbs"}) {
        std::string png = temp.file(std::string(style) + ".png");
        qztest::ProcessResult r = qztest::run(qztest::q(tool) + " " + qztest::q(dir) + " --style " + style +
                                              " --select notes.txt --snapshot " + qztest::q(png));
        EXPECT_EQ(r.code, 0) << r.out;
        EXPECT_NE(r.out.find("* notes.txt"), std::string::npos) << r.out;
        ASSERT_TRUE(fs::exists(png)) << style;
        qztest::ProcessResult id = qztest::run("identify -format '%w %h' " + qztest::q(png));
        EXPECT_EQ(id.out, "480 320") << style;
    }
    qztest::ProcessResult bad = qztest::run(qztest::q(tool) + " " + qztest::q(dir + "/missing"));
    EXPECT_EQ(bad.code, 1) << bad.out;
}

// Relative names, '.', '..', and paths with '.' or '..' parts, run from different working folders,
// must all resolve to folder, which shows in the listing as notes.txt.
TEST(ListViewSnapshots, RelativeAndClimbingNamesShowTheFolderTheyName) {
    std::string tool = std::string(QZ_BINARY_DIR) + "/tools/explorer/qzlistview";
    if (!fs::exists(tool)) GTEST_SKIP() << "qzlistview not built";
    qztest::TempDir temp;
    std::string dir = temp.file("folder");
    fs::create_directories(dir + "/sub");
    std::ofstream(dir + "/notes.txt") << "hello";
    fs::create_directory_symlink(dir + "/sub", temp.file("link"));
    struct Case {
        std::string cwd, name;
    } cases[] = {
        {temp.file(""), "folder"},
        {dir, "."},
        {dir + "/sub", ".."},
        {temp.file(""), dir + "/sub/../"},
        {temp.file(""), dir + "/./sub/.."},
        // Through the link, ".." climbs from the folder the link leads to, as the kernel does.
        {temp.file(""), temp.file("link") + "/.."},
    };
    for (const Case& c : cases) {
        // Each case runs in its own shell after cd, so the program sees c.cwd as its working
        // folder.
        qztest::ProcessResult r =
            qztest::run("cd " + qztest::q(c.cwd) + " && " + qztest::q(tool) + " " + qztest::q(c.name) + " --style list");
        EXPECT_EQ(r.code, 0) << c.cwd << " " << c.name << "\n" << r.out;
        EXPECT_NE(r.out.find("notes.txt"), std::string::npos) << c.cwd << " " << c.name << "\n" << r.out;
    }
}

}  // namespace
