// The picture viewer library through COM as the host uses it: registration of its 14
// extensions, Load of good and corrupt pictures, the popup menu and the conversion command.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "imaging/dcx.h"
#include "imaging/icon.h"
#include "platform/com/comobj.h"
#include "platform/axctrls/axctrls.h"
#include "platform/vcl/dialogs.h"
#include "platform/rtl/threads.h"
#include "platform/graphics/metafile.h"
#include "platform/metafile/player.h"
#include "platform/win/registry.h"
#include "test_support/env_var.h"
#include "test_support/process.h"
#include "test_support/shell_changes.h"
#include "test_support/temp_dir.h"
#include "test_support/viewer_com.h"
#include "test_support/wmf_builder.h"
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

// A 24-bit BMP of w x h whose pixel (x, y) has the colour 0xRRGGBB that colour(x, y) gives.
template <typename Colour>
void writeBmp(const std::string& path, int w, int h, Colour colour) {
    std::ofstream out(path, std::ios::binary);
    auto put = [&out](uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) out.put(char(v >> (8 * i)));
    };
    const uint32_t stride = (uint32_t(w) * 3 + 3) & ~3u, image = stride * uint32_t(h);
    out << "BM";
    put(54 + image, 4); put(0, 4); put(54, 4);
    put(40, 4); put(uint32_t(w), 4); put(uint32_t(h), 4); put(1, 2); put(24, 2); put(0, 4); put(image, 4);
    put(0, 4); put(0, 4); put(0, 4); put(0, 4);
    for (int y = h - 1; y >= 0; --y) {  // bottom-up
        for (int x = 0; x < w; ++x) put(colour(x, y), 3);
        put(0, int(stride) - w * 3);
    }
}

// A different colour for every pixel of a picture up to 1000 x 720.
uint32_t pattern(int x, int y) {
    return uint32_t(x % 251) << 16 | uint32_t(y % 241) << 8 | uint32_t(x / 251 * 50 + y / 241 * 17);
}

class GraphicViewer : public qztest::ViewerComTest {
protected:
    GraphicViewer() : ViewerComTest(QZ_GRAPHIC_VIEWER, info()) {}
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
    // An item is found by the caption it shows too, with or without "&" and the dots.
    for (const char* caption : {"&Convert...", "Convert...", "Convert", "convert", "CONVERT."})
        EXPECT_EQ(menu(caption), S_FALSE) << caption;
    EXPECT_EQ(menu("Convert it"), E_INVALIDARG);
}

TEST_F(GraphicViewer, LoadsPicturesAndKeepsTheViewWhenALoadFails) {
    std::string gif = fixture("gif/four-colors.gif");
    if (!std::filesystem::exists(gif)) FAIL() << "fixture " << gif << " is absent";
    EXPECT_EQ(load(gif), S_OK);
    std::string d = describe();
    EXPECT_NE(d.find("TImage Image1 (0,0,2,2) Picture: 2x2 TGIFImage"), std::string::npos) << d;

    std::string bmp = fixture("bmp/simple_v4.bmp");
    if (std::filesystem::exists(bmp)) {
        EXPECT_EQ(load(bmp), S_OK);
        EXPECT_NE(describe().find("Picture: "), std::string::npos);
        EXPECT_EQ(describe().find("TGIFImage"), std::string::npos);
    }
    // A file that cannot be read answers E_UNEXPECTED with its cause, as the other viewers
    // do, and the picture shown before stays: a text named .png, damaged pictures of the PNG
    // suite (bad CRC, bad signature), a cut GIF, a missing file, an unknown extension.
    std::string corrupt = dir.file("corrupt.gif"), text = dir.file("bad.png");
    std::ofstream(corrupt) << "GIF89a\x02";
    std::ofstream(text) << "not a picture\n";
    vcl::TScriptedDialogService dialogs;  // the PNG reader's boxes
    vcl::TDialogServiceScope scope(dialogs);
    for (const std::string& bad : {text, fixture("png/xcsn0g01.png"), fixture("png/xs1n0g01.png"), corrupt,
                                   dir.file("missing.gif"), dir.file("notes.xyz")}) {
        ASSERT_EQ(load(gif), S_OK);
        SetErrorInfo(0, nullptr);
        EXPECT_EQ(load(bad), E_UNEXPECTED) << bad;
        IErrorInfo* error = nullptr;
        ASSERT_EQ(GetErrorInfo(0, &error), S_OK) << bad;
        ASSERT_NE(error, nullptr) << bad;
        BSTR why = nullptr;
        EXPECT_EQ(error->GetDescription(&why), S_OK);
        EXPECT_FALSE(BstrToUtf8(why).empty()) << bad;
        SysFreeString(why);
        error->Release();
        EXPECT_NE(describe().find("TImage Image1 (0,0,2,2) Picture: 2x2 TGIFImage"), std::string::npos) << bad;
        LPOLESTR cur = nullptr;
        ASSERT_EQ(persist->GetCurFile(&cur), S_OK);
        EXPECT_EQ(rtl::WideToUtf8(std::u16string_view(cur, OleStrLen(cur))), bad);
        CoTaskMemFree(cur);
    }
}

// The image library shows its warnings through the box the viewer lends it: a PNG whose
// ancillary chunk is damaged shows one "PNG Error" box, and the picture still loads.
TEST_F(GraphicViewer, PngWarningsShowAPngErrorBox) {
    std::ifstream in(fixture("png/g03n2c08.png"), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(bytes.size(), 40u);
    bytes[33 + 8 + 3] ^= 0x55;  // gAMA's data: its CRC no longer matches
    const std::string damaged = dir.file("damaged.png");
    std::ofstream(damaged, std::ios::binary) << bytes;
    vcl::TScriptedDialogService dialogs;
    vcl::TDialogServiceScope scope(dialogs);
    EXPECT_EQ(load(damaged), S_OK);
    EXPECT_NE(describe().find("Picture: 32x32 TPngGraphic"), std::string::npos) << describe();
    ASSERT_EQ(dialogs.Transcript.size(), 1u);
    EXPECT_EQ(dialogs.Transcript[0].rfind("MessageBox \"PNG Error\" [OK]: ", 0), 0u) << dialogs.Transcript[0];
}

// The view scrolls by the bars' arrows and track; a smaller picture loaded afterwards takes
// the view back within its size, and one that fits shows from its corner again.
TEST_F(GraphicViewer, ScrollsByItsBarsAndASmallerPictureClampsTheView) {
    const std::string big = dir.file("big.bmp"), wide = dir.file("wide.bmp"), small = dir.file("small.bmp");
    writeBmp(big, 1000, 720, pattern);
    writeBmp(wide, 700, 520, pattern);
    writeBmp(small, 100, 100, pattern);
    ASSERT_EQ(load(big), S_OK);
    // the client area is 639 x 464: the down arrow, the horizontal track right of its thumb,
    // the vertical track below its thumb
    for (auto [x, y] : {std::pair{646, 455}, {600, 472}, {646, 400}}) ASSERT_EQ(view->ClickAt(x, y), S_OK);
    std::string d = describe();
    EXPECT_NE(d.find("TScrollBox ScrollBox1 (0,0,655,480) HorzScrollBar.Position: 361 VertScrollBar.Position: 256\n"),
              std::string::npos) << d;
    EXPECT_NE(d.find("TImage Image1 (-361,-256,1000,720) Picture: 1000x720 TBitmap"), std::string::npos) << d;
    ASSERT_EQ(load(wide), S_OK);
    d = describe();
    EXPECT_NE(d.find("TScrollBox ScrollBox1 (0,0,655,480) HorzScrollBar.Position: 61 VertScrollBar.Position: 56\n"),
              std::string::npos) << d;
    EXPECT_NE(d.find("TImage Image1 (-61,-56,700,520)"), std::string::npos) << d;
    ASSERT_EQ(load(small), S_OK);
    d = describe();
    EXPECT_NE(d.find("TScrollBox ScrollBox1 (0,0,655,480)\n"), std::string::npos) << d;
    EXPECT_NE(d.find("TImage Image1 (0,0,100,100)"), std::string::npos) << d;
    // the popup menu is still the picture's
    EXPECT_EQ(menu("Print1"), S_FALSE);
    EXPECT_NE(describe().find("TMenuItem Convert1 \"&Convert...\"\n"), std::string::npos) << describe();
}

// A metafile is played once for each picture the viewer is given, and every paint of the
// form after the first, wherever it lies, shows that drawing: the picture's pixels as the
// metafile draws them over the scroll box's colour. A new picture is played anew.
TEST_F(GraphicViewer, AMetafileIsPlayedOncePerPictureAndRepaintedFromItsDrawing) {
    // placeable Windows metafiles of 96 x 48 pixels: the left half red (or blue), and a
    // black line across
    const auto write = [&](const std::string& name, uint16_t red, uint16_t blue) {
        qztest::WmfBuilder builder(0, 0, 1000, 500, 1000);
        builder.Record(0x020C, {500, 1000})                   // SetWindowExt
            .Record(0x02FC, {0, red, blue, 0})                // CreateBrushIndirect: solid
            .Record(0x012D, {0})                              // SelectObject
            .Record(0x041B, {500, 500, 0, 0})                 // Rectangle
            .Record(0x0214, {250, 0}).Record(0x0213, {250, 1000});  // MoveTo, LineTo
        const std::vector<uint8_t> bytes = builder.Finish();
        const std::string path = dir.file(name);
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return path;
    };
    const std::string red = write("red.wmf", 0x00FF, 0), blue = write("blue.wmf", 0, 0x00FF);
    int32_t fw = 0, fh = 0;
    ASSERT_EQ(view->GetFormSize(&fw, &fh), S_OK);
    // the form painted at an offset onto a bitmap; answers the picture's pixels
    const auto paint = [&](int x, int y) {
        vcl::TBitmap b;
        b.SetPixelFormat(vcl::TPixelFormat::pf24bit);
        b.SetSize(fw + x, fh + y);
        EXPECT_EQ(view->PaintTo(b.Canvas()->Handle(), x, y), S_OK);
        std::vector<vcl::TColor> px;
        for (int row = 0; row < 48; ++row)
            for (int col = 0; col < 96; ++col) px.push_back(b.Canvas()->GetPixel(x + col, y + row) & 0xFFFFFF);
        return px;
    };
    // the same picture drawn straight onto the scroll box's colour
    const auto direct = [&](const std::string& path) {
        vcl::TMetafile m;
        m.LoadFromFile(path);
        vcl::TBitmap b;
        b.SetPixelFormat(vcl::TPixelFormat::pf24bit);
        b.SetSize(96, 48);
        b.Canvas()->Brush.Color = vcl::clBtnFace;
        b.Canvas()->FillRect(vcl::Rect(0, 0, 96, 48));
        b.Canvas()->StretchDraw(vcl::Rect(0, 0, 96, 48), &m);
        std::vector<vcl::TColor> px;
        for (int row = 0; row < 48; ++row)
            for (int col = 0; col < 96; ++col) px.push_back(b.Canvas()->GetPixel(col, row) & 0xFFFFFF);
        return px;
    };
    const std::vector<vcl::TColor> redDrawn = direct(red), blueDrawn = direct(blue);
    ASSERT_EQ(redDrawn[20 * 96 + 20], vcl::TColor(0x0000FF));
    ASSERT_EQ(blueDrawn[20 * 96 + 20], vcl::TColor(0xFF0000));

    uint64_t before = metafile::PicturesPlayed();
    ASSERT_EQ(load(red), S_OK);
    EXPECT_EQ(paint(0, 0), redDrawn);
    EXPECT_EQ(paint(0, 0), redDrawn);
    EXPECT_EQ(paint(13, 7), redDrawn);
    EXPECT_EQ(metafile::PicturesPlayed() - before, 1u);
    // another picture, then the first again: each played once
    for (const auto& [path, drawn] : {std::pair{blue, blueDrawn}, std::pair{red, redDrawn}}) {
        before = metafile::PicturesPlayed();
        ASSERT_EQ(load(path), S_OK);
        EXPECT_EQ(paint(0, 0), drawn);
        EXPECT_EQ(paint(3, 5), drawn);
        EXPECT_EQ(metafile::PicturesPlayed() - before, 1u);
    }
}

TEST_F(GraphicViewer, ConversionMessages) {
    std::string gif = fixture("gif/four-colors.gif");
    if (!std::filesystem::exists(gif)) FAIL() << "fixture " << gif << " is absent";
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

// A conversion that cannot be written says so naming the file the user asked for, whatever
// was written on the way, and leaves nothing behind.
TEST_F(GraphicViewer, AFailedConversionNamesTheUsersTarget) {
    std::string gif = fixture("gif/four-colors.gif");
    if (!std::filesystem::exists(gif)) FAIL() << "fixture " << gif << " is absent";
    std::filesystem::copy_file(gif, dir.file("pic.gif"));
    ASSERT_EQ(load(dir.file("pic.gif")), S_OK);
    std::filesystem::create_directory(dir.file("taken.png"));
    const std::string targets[] = {dir.file("no such folder/x.png"), dir.file("taken.png")};
    for (const std::string& target : targets) {
        SCOPED_TRACE(target);
        const auto t = convert(target);
        ASSERT_EQ(t.size(), 2u);
        EXPECT_NE(t[1].find("\"" + target + "\""), std::string::npos) << t[1];
        EXPECT_EQ(t[1].find(".tmp"), std::string::npos) << t[1];
    }
    EXPECT_TRUE(std::filesystem::is_directory(dir.file("taken.png")));
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) left.push_back(e.path().filename());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"pic.gif", "taken.png"}));
}

TEST_F(GraphicViewer, SamePictureExtensionIgnoresCase) {
    std::string gif = fixture("gif/four-colors.gif");
    if (!std::filesystem::exists(gif)) FAIL() << "fixture " << gif << " is absent";
    std::filesystem::copy_file(gif, dir.file("shot.GIF"));
    ASSERT_EQ(load(dir.file("shot.GIF")), S_OK);
    auto t = convert("shot2.gif");
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(t[1], "MessageDlg Error [OK]: This file is already in the requested format");
}

// A converted picture is announced to folder views; a refused conversion is not.
TEST_F(GraphicViewer, AConvertedPictureIsAnnouncedToFolderViews) {
    std::string gif = fixture("gif/four-colors.gif");
    if (!std::filesystem::exists(gif)) FAIL() << "fixture " << gif << " is absent";
    std::filesystem::copy_file(gif, dir.file("pic.gif"));
    ASSERT_EQ(load(dir.file("pic.gif")), S_OK);
    qztest::ShellChanges changes;
    convert("noextension");
    vcl::Application().ProcessMessages();
    EXPECT_TRUE(changes.Seen.empty());
    convert(dir.file("out.png"));
    ASSERT_TRUE(std::filesystem::exists(dir.file("out.png")));
    vcl::Application().ProcessMessages();
    EXPECT_EQ(changes.Seen, (std::vector<std::pair<int32_t, std::string>>{{winshell::SHCNE_CREATE, dir.file("out.png")}}));
}

// ---- through the registration tool and the host, as separate processes --------------------

namespace {

using Output = qztest::ProcessResult;
using qztest::q;
using qztest::run;

bool haveTool(const std::string& t) { return run("command -v " + t).code == 0; }

// RGB pixels of a PNG as another program reads it.
std::vector<uint8_t> pngPixels(const std::string& png, int& w, int& h) {
    Output r = run("pngtopam " + q(png) + " 2>/dev/null");
    w = h = 0;
    std::istringstream in(r.out);
    std::string magic;
    int maxval = 0;
    in >> magic >> w >> h >> maxval;
    in.get();
    if (magic != "P6" || maxval != 255) return {};
    std::vector<uint8_t> px(size_t(w) * size_t(h) * 3);
    in.read(reinterpret_cast<char*>(px.data()), std::streamsize(px.size()));
    return px;
}

// A snapshot's pixels, as 0xRRGGBB.
struct Shot {
    int w = 0, h = 0;
    std::vector<uint8_t> px;
    explicit Shot(const std::string& png) : px(pngPixels(png, w, h)) {}
    uint32_t rgb(int x, int y) const {
        const uint8_t* p = &px[(size_t(y) * size_t(w) + size_t(x)) * 3];
        return (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2];
    }
};

// The expected RGBA frame against the snapshot's top-left corner; transparent pixels show
// the form's colour.
::testing::AssertionResult snapshotShows(const std::string& png, const std::string& rgba, int fw, int fh) {
    int w, h;
    std::vector<uint8_t> px = pngPixels(png, w, h);
    if (px.empty()) return ::testing::AssertionFailure() << "pngtopam cannot read " << png;
    std::ifstream in(rgba, std::ios::binary);
    std::vector<uint8_t> want((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (want.size() != size_t(fw) * size_t(fh) * 4) return ::testing::AssertionFailure() << rgba << " size";
    for (int y = 0; y < fh; ++y)
        for (int x = 0; x < fw; ++x) {
            const uint8_t* e = &want[(size_t(y) * size_t(fw) + size_t(x)) * 4];
            const uint8_t* g = &px[(size_t(y) * size_t(w) + size_t(x)) * 3];
            if (e[3] && (g[0] != e[0] || g[1] != e[1] || g[2] != e[2]))
                return ::testing::AssertionFailure() << "pixel " << x << "," << y << " of " << png;
        }
    return ::testing::AssertionSuccess();
}

class GraphicViewerHost : public ::testing::Test {
protected:
    void SetUp() override {
        Output r = run(q(QZ_REGSVR_BIN) + " " + q(QZ_GRAPHIC_VIEWER));
        ASSERT_EQ(r.code, 0) << r.out;
    }
    Output viewFile(const std::string& file, const std::string& extra = "") {
        return run(q(QZ_HOST_BIN) + " view " + q(file) + " " + extra);
    }
    qztest::TempDir reg, files;
    qztest::EnvVar registry{"QZ_REGISTRY_DIR", reg.path()};
};

}  // namespace

namespace {

// The picture as another program reads it, as P6 RGB.
std::vector<uint8_t> toolPixels(const std::string& cmd, int& w, int& h) {
    Output r = run("(" + cmd + ") 2>/dev/null | pamdepth 255 2>/dev/null | ppmtoppm 2>/dev/null");
    w = h = 0;
    std::istringstream in(r.out);
    std::string magic;
    int maxval = 0;
    in >> magic >> w >> h >> maxval;
    in.get();
    if (magic != "P6" || maxval != 255) return {};
    std::vector<uint8_t> px(size_t(w) * size_t(h) * 3);
    in.read(reinterpret_cast<char*>(px.data()), std::streamsize(px.size()));
    return px;
}

// The snapshot's top-left corner shows the tool's reading of the picture (as much of it as
// the form holds).
::testing::AssertionResult snapshotShowsPicture(const std::string& png, const std::string& reader) {
    int sw, sh, pw, ph;
    std::vector<uint8_t> shot = pngPixels(png, sw, sh), pic = toolPixels(reader, pw, ph);
    if (shot.empty() || pic.empty()) return ::testing::AssertionFailure() << "unreadable: " << png << " / " << reader;
    for (int y = 0; y < std::min(ph, 200); ++y)
        for (int x = 0; x < std::min(pw, 200); ++x) {
            const uint8_t* a = &shot[(size_t(y) * size_t(sw) + size_t(x)) * 3];
            const uint8_t* b = &pic[(size_t(y) * size_t(pw) + size_t(x)) * 3];
            if (a[0] != b[0] || a[1] != b[1] || a[2] != b[2])
                return ::testing::AssertionFailure() << "pixel " << x << "," << y << " of " << png << " differs from "
                                                     << reader;
        }
    return ::testing::AssertionSuccess();
}

}  // namespace

TEST_F(GraphicViewerHost, ListsTheViewerForItsExtensions) {
    Output r = run(q(QZ_HOST_BIN) + " viewers");
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("Graphic Viewer {FB124522-19DC-11D3-9153-00207814F6ED} \"Viewer for graphic and picture files\""),
              std::string::npos) << r.out;
    for (const char* e : {".BMP", ".GIF", ".AFI", ".PCC"})
        EXPECT_NE(r.out.find(std::string(e) + " {FB124522-19DC-11D3-9153-00207814F6ED} Graphic Viewer"), std::string::npos) << e;
}

TEST_F(GraphicViewerHost, LoadsTheFixturesOfLandedFormatsAndSurvivesCorruptFiles) {
    if (!std::filesystem::exists(fixture("gif/four-colors.gif"))) FAIL() << "image fixtures absent";
    struct Case {
        std::string file, picture;
    } cases[] = {{fixture("gif/four-colors.gif"), "Picture: 2x2 TGIFImage"},
                 {fixture("gif/animation.gif"), "Picture: 2x2 TGIFImage"},
                 {fixture("bmp/simple_v4.bmp"), "TBitmap"}};
    for (const auto& c : cases) {
        Output r = viewFile(c.file);
        EXPECT_EQ(r.code, 0) << r.out;
        EXPECT_NE(r.out.find("Load: S_OK 0x00000000"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find(c.picture), std::string::npos) << r.out;
    }
    // a few pictures of every fixture folder answer S_OK, shown or not (formats still to
    // come show nothing)
    for (const char* folder : {"gif", "bmp", "png", "jpeg", "tiff", "tga", "pcx"}) {
        std::vector<std::string> pictures;
        // a fixture folder gone or emptied is a fault, not a case to pass over
        ASSERT_TRUE(std::filesystem::is_directory(fixture(folder))) << fixture(folder);
        for (const auto& entry : std::filesystem::directory_iterator(fixture(folder))) {
            std::string ext = rtl::UpperCase(entry.path().extension().string());
            for (const char* e : {".GIF", ".BMP", ".PNG", ".JPG", ".TIF", ".TGA", ".PCX"})
                if (ext == e) pictures.push_back(entry.path().string());
            // the viewer goes by its own three-letter extensions: a long one is shown under it
            for (const auto& [longer, own] : {std::pair<std::string, std::string>{".TIFF", ".TIF"}, {".JPEG", ".JPG"}})
                if (ext == longer) {
                    std::string copy = files.file(entry.path().stem().string() + own);
                    std::filesystem::copy_file(entry.path(), copy, std::filesystem::copy_options::overwrite_existing);
                    pictures.push_back(copy);
                }
        }
        ASSERT_FALSE(pictures.empty()) << "no picture in " << fixture(folder);
        std::sort(pictures.begin(), pictures.end());
        pictures.resize(std::min<size_t>(pictures.size(), 2));
        for (const auto& p : pictures) {
            Output r = viewFile(p);
            EXPECT_EQ(r.code, 0) << p << r.out;
            EXPECT_NE(r.out.find("Load: S_OK 0x00000000"), std::string::npos) << p << r.out;
        }
    }
    // a picture that cannot be read does not load, and a fresh view stays empty
    std::string corrupt = files.file("broken.gif"), text = files.file("bad.png");
    std::ofstream(corrupt) << "GIF89a\x10\x00\x10\x00\xF7";
    std::ofstream(text) << "not a picture\n";
    for (const std::string& bad : {corrupt, text, fixture("png/xcsn0g01.png")}) {
        Output r = viewFile(bad);
        EXPECT_NE(r.out.find("Load: E_UNEXPECTED 0x8000FFFF"), std::string::npos) << bad << r.out;
        EXPECT_NE(r.out.find("Picture: (none)"), std::string::npos) << bad << r.out;
    }
}

TEST_F(GraphicViewerHost, SnapshotsShowTheFirstFrameAndLaterFramesOnTheClock) {
    if (!std::filesystem::exists(fixture("gif/animation.gif"))) FAIL() << "image fixtures absent";
    if (!haveTool("pngtopam")) GTEST_SKIP() << "pngtopam (netpbm) is not installed";
    std::string png = files.file("still.png");
    Output r = viewFile(fixture("gif/four-colors.gif"), "--snapshot " + q(png));
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("snapshot: " + png + " 655x480 at 0 ms"), std::string::npos) << r.out;
    EXPECT_TRUE(snapshotShows(png, fixture("gif/four-colors.rgba"), 2, 2));
    const char* frames[] = {"animation.0.rgba", "animation.1.rgba", "animation.2.rgba", "animation.3.rgba"};
    for (int k = 0; k < 4; ++k) {
        std::string shot = files.file("anim" + std::to_string(k) + ".png");
        r = viewFile(fixture("gif/animation.gif"), "--snapshot " + q(shot) + " --at " + std::to_string(k * 600 + 300));
        ASSERT_EQ(r.code, 0) << r.out;
        EXPECT_TRUE(snapshotShows(shot, fixture(std::string("gif/") + frames[k]), 2, 2)) << "frame " << k;
    }
    // a disposal that restores the previous picture, at its last frame
    std::string shot = files.file("previous.png");
    r = viewFile(fixture("gif/dispose-restore-previous.gif"), "--snapshot " + q(shot) + " --at " + std::to_string(120 + 3 * 600));
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_TRUE(snapshotShows(shot, fixture("gif/animation.3.rgba"), 2, 2));
}

// A picture larger than the viewer: the scroll box shows both scroll bars in the snapshot.
TEST_F(GraphicViewerHost, SnapshotOfALargerPictureShowsTheScrollBars) {
    if (!haveTool("pngtopam")) GTEST_SKIP() << "pngtopam (netpbm) is not installed";
    const int pw = 800, ph = 600;
    std::string bmp = files.file("large.bmp");
    writeBmp(bmp, pw, ph, [](int, int) { return 0x008000u; });  // green
    std::string png = files.file("large.png");
    Output r = viewFile(bmp, "--snapshot " + q(png));
    ASSERT_EQ(r.code, 0) << r.out;
    const Shot shot(png);
    ASSERT_EQ(shot.w, 655);
    ASSERT_EQ(shot.h, 480);
    auto rgb = [&shot](int x, int y) { return shot.rgb(x, y); };
    EXPECT_EQ(rgb(300, 200), 0x008000u) << "the picture";
    EXPECT_EQ(rgb(646, 5), 0u) << "the up arrow";
    EXPECT_EQ(rgb(646, 456), 0u) << "the down arrow";
    EXPECT_EQ(rgb(646, 400), 0xE0E0E0u) << "the vertical track";
    EXPECT_EQ(rgb(5, 471), 0u) << "the left arrow";
    EXPECT_EQ(rgb(600, 472), 0xE0E0E0u) << "the horizontal track";
    EXPECT_EQ(rgb(650, 475), 0xC0C0C0u) << "the corner";
}

// A picture larger than the viewer scrolls headless as in a window: the wheel turned to the
// end both ways shows the picture's lower-right part pixel for pixel, and the bars' arrows
// and tracks show the part they scrolled to, with the thumbs where the view is.
TEST_F(GraphicViewerHost, ScrolledSnapshotsShowThePartOfThePictureScrolledTo) {
    if (!haveTool("pngtopam")) GTEST_SKIP() << "pngtopam (netpbm) is not installed";
    const int pw = 800, ph = 600, cw = 655 - 16, ch = 480 - 16;
    const std::string bmp = files.file("big.bmp");
    writeBmp(bmp, pw, ph, pattern);
    struct Case {
        std::string steps;
        int h, v;  // the view's place in the picture
        std::vector<std::string> said;
    } cases[] = {
        {"--wheel 100 --wheel Shift+100", pw - cw, ph - ch, {"wheel 100: scrolled", "wheel Shift+100: scrolled"}},
        {"--wheel 2@10,10 --wheel Shift+-1", 0, 48, {"wheel 2@10,10: scrolled"}},
        // the down arrow twice, the horizontal track right of the thumb (a page, to the end)
        {"--click 646,455 --click 646,455 --click 550,472", pw - cw, 16, {"click 646,455: done", "click 550,472: done"}},
        // the up arrow and the left arrow
        {"--wheel 100 --wheel Shift+1 --click 646,5 --click 5,472", 24 - 8, ph - ch - 8, {"click 5,472: done"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.steps);
        const std::string png = files.file("scrolled.png");
        Output r = viewFile(bmp, c.steps + " --snapshot " + q(png));
        ASSERT_EQ(r.code, 0) << r.out;
        for (const std::string& said : c.said) EXPECT_NE(r.out.find(said), std::string::npos) << r.out;
        EXPECT_NE(r.out.find(rtl::Format("HorzScrollBar.Position: %d VertScrollBar.Position: %d", c.h, c.v)),
                  std::string::npos) << r.out;
        const Shot shot(png);
        ASSERT_EQ(shot.w, 655);
        ASSERT_EQ(shot.h, 480);
        auto rgb = [&shot](int x, int y) { return shot.rgb(x, y); };
        int wrong = 0;
        for (int y = 0; y < ch; ++y)
            for (int x = 0; x < cw; ++x)
                if (rgb(x, y) != pattern(x + c.h, y + c.v) && wrong++ < 5)
                    ADD_FAILURE() << "pixel " << x << "," << y << " shows " << std::hex << rgb(x, y) << " for "
                                  << pattern(x + c.h, y + c.v);
        EXPECT_EQ(wrong, 0);
        // the vertical thumb (334 of a 432-pixel track) stands where the view is
        const int top = 16 + (432 - 334) * c.v / (ph - ch);
        EXPECT_EQ(rgb(646, top + 3), 0xC0C0C0u);
        EXPECT_EQ(rgb(646, top + 334 - 4), 0xC0C0C0u);
        if (top > 18) {
            EXPECT_EQ(rgb(646, top - 2), 0xE0E0E0u);
        }
        if (top + 334 < 446) {
            EXPECT_EQ(rgb(646, top + 334 + 1), 0xE0E0E0u);
        }
    }
}

// An animation larger than the viewer, scrolled to its end both ways, shows each frame's
// lower-right part as ImageMagick reads that frame.
TEST_F(GraphicViewerHost, ScrolledAnimationShowsItsFramesLowerRightPart) {
    for (const char* t : {"convert", "pngtopam"})
        if (!haveTool(t)) GTEST_SKIP() << t << " is not installed";
    const std::string gif = files.file("anim.gif");
    Output made = run("convert -size 800x600 -delay 50 -seed 3 plasma: -seed 4 plasma: -loop 0 " + q(gif));
    ASSERT_EQ(made.code, 0) << made.out;
    const int cw = 655 - 16, ch = 480 - 16, h = 800 - cw, v = 600 - ch;
    for (int frame : {0, 1}) {
        SCOPED_TRACE(frame);
        const std::string png = files.file("frame.png");
        Output r = viewFile(gif, "--wheel 100 --wheel Shift+100 --snapshot " + q(png) + " --at " +
                                     std::to_string(200 + 500 * frame));
        ASSERT_EQ(r.code, 0) << r.out;
        const Shot shot(png);
        ASSERT_EQ(shot.w, 655);
        int fw, fh;
        const std::vector<uint8_t> want = toolPixels(
            rtl::Format("convert '%s[%d]' -crop %dx%d+%d+%d +repage ppm:-", gif.c_str(), frame, cw, ch, h, v), fw, fh);
        ASSERT_EQ(fw, cw);
        ASSERT_EQ(fh, ch);
        int wrong = 0;
        for (int y = 0; y < ch; ++y)
            for (int x = 0; x < cw; ++x) {
                const uint8_t* p = &want[(size_t(y) * size_t(cw) + size_t(x)) * 3];
                wrong += shot.rgb(x, y) != (uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]);
            }
        EXPECT_EQ(wrong, 0);
    }
}

TEST_F(GraphicViewerHost, ConversionThroughTheHost) {
    if (!std::filesystem::exists(fixture("gif/four-colors.gif"))) FAIL() << "image fixtures absent";
    std::filesystem::copy_file(fixture("bmp/simple_v4.bmp"), files.file("pic.bmp"));
    Output r = viewFile(files.file("pic.bmp"), "--menu Convert1 --answer out.gif");
    EXPECT_NE(r.out.find("menu Convert1: clicked"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("dialog: MessageDlg Error [OK]: The filename must have a valid extension"), std::string::npos) << r.out;
    EXPECT_FALSE(std::filesystem::exists(files.file("out.gif")));

    // every target the library writes: from a GIF picture through the target class's generic
    // Assign, from a TDibGraphic picture (a PNG) also to GIF; each file reads in netpbm with
    // the source's pixels (JPEG within its loss)
    std::filesystem::copy_file(fixture("gif/four-colors.gif"), files.file("pic.gif"));
    std::filesystem::copy_file(fixture("png/g04n2c08.png"), files.file("pic.png"));
    struct Target {
        const char* source;
        const char* ext;
        const char* reader;
    } targets[] = {{"pic.gif", "png", "pngtopam"}, {"pic.gif", "tif", "tifftopnm"}, {"pic.gif", "jpg", "jpegtopnm"},
                   {"pic.gif", "pcx", "pcxtoppm"}, {"pic.gif", "tga", "tgatoppm"},  {"pic.png", "gif", "giftopnm"},
                   {"pic.png", "tif", "tifftopnm"}, {"pic.png", "jpg", "jpegtopnm"}, {"pic.png", "pcx", "pcxtoppm"},
                   {"pic.png", "tga", "tgatoppm"}};
    for (const auto& t : targets) {
        SCOPED_TRACE(std::string(t.source) + " to " + t.ext);
        std::string out = files.file(std::string("conv_") + t.source + "." + t.ext);
        r = viewFile(files.file(t.source), std::string("--menu Convert1 --answer ") + q(out));
        ASSERT_EQ(r.code, 0) << r.out;
        ASSERT_TRUE(std::filesystem::exists(out)) << r.out;
        if (!haveTool(t.reader) || !haveTool("pngtopam")) continue;
        int w1, h1, w2, h2;
        std::string sourceReader = std::string(t.source) == "pic.gif" ? "giftopnm" : "pngtopam";
        if (!haveTool(sourceReader)) continue;
        std::vector<uint8_t> want = toolPixels(sourceReader + " " + q(files.file(t.source)), w1, h1);
        std::vector<uint8_t> got = toolPixels(std::string(t.reader) + " " + q(out), w2, h2);
        ASSERT_FALSE(got.empty()) << t.reader << " cannot read " << out;
        ASSERT_EQ(w1, w2);
        ASSERT_EQ(h1, h2);
        // four colours in 2x2 pixels share one chroma sample in JPEG: only readable
        if (std::string(t.ext) == "jpg" && sourceReader == "giftopnm") continue;
        // JPEG loses detail and GIF reduces a true-colour picture to 256 colours: close on
        // average; the others exact
        double error = 0;
        for (size_t i = 0; i < want.size(); ++i) error += std::abs(int(want[i]) - int(got[i]));
        error /= double(want.size());
        EXPECT_LE(error, std::string(t.ext) == "jpg" ? 24.0 : std::string(t.ext) == "gif" ? 8.0 : 0.0);
    }
}

TEST_F(GraphicViewerHost, OpensOneFileOfEveryRasterExtensionAndShowsIt) {  // metafiles: below
    if (!std::filesystem::exists(fixture("png/g04n2c08.png"))) GTEST_SKIP() << "image fixtures absent";
    for (const char* t : {"pngtopam", "pamdepth", "ppmtoppm", "djpeg", "tgatoppm", "pcxtoppm", "tifftopnm", "bmptopnm"})
        if (!haveTool(t)) GTEST_SKIP() << t << " is not installed";
    auto copy = [&](const std::string& from, const std::string& name) {
        std::filesystem::copy_file(fixture(from), files.file(name));
        return files.file(name);
    };
    // a DCX of one page, made by the library from a PCX fixture
    std::string dcx = files.file("fax.dcx");
    {
        imaging::TPcxGraphic page;
        page.LoadFromFile(fixture("pcx/test-bpp8.pcx"));
        imaging::TDcxGraphic d;
        d.Assign(&page);
        d.SaveToFile(dcx);
    }
    // an icon, made by the library from a Targa fixture
    std::string ico = files.file("a.ico");
    {
        imaging::TTgaGraphic tga;
        tga.LoadFromFile(fixture("tga/ctc24.tga"));
        imaging::TIconGraphic icon;
        icon.Assign(&tga);
        icon.SaveToFile(ico);
    }
    struct Case {
        std::string file, picture, reader;
    } cases[] = {
        {copy("bmp/simple_v4.bmp", "a.bmp"), "TBitmap", "bmptopnm"},
        {ico, "TIcon", ""},
        {copy("gif/four-colors.gif", "a.gif"), "TGIFImage", "giftopnm"},
        {copy("jpeg/subsampling_420.jpg", "a.jpg"), "TJpegGraphic", "djpeg -pnm"},
        {copy("png/g04n2c08.png", "a.png"), "TPngGraphic", "pngtopam"},  // gamma 0.45: nothing corrected
        {copy("tga/ctc24.tga", "a.tga"), "TTgaGraphic", "tgatoppm"},
        {copy("tga/ucm8.tga", "a.vst"), "TTgaGraphic", "tgatoppm"},
        {copy("tga/cbw8.tga", "a.afi"), "TTgaGraphic", "tgatoppm"},
        {copy("tiff/sample-rgb24-packbits.tiff", "a.tif"), "TTiffGraphic", "tifftopnm"},
        {copy("pcx/test-bpp24.pcx", "a.pcx"), "TPcxGraphic", "pcxtoppm"},
        {copy("pcx/test-bpp4.pcx", "a.pcc"), "TPcxGraphic", "pcxtoppm"},
        {dcx, "TDcxGraphic", "pcxtoppm <"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        std::string shot = c.file + ".shot.png";
        Output r = viewFile(c.file, "--snapshot " + q(shot));
        ASSERT_EQ(r.code, 0) << r.out;
        EXPECT_NE(r.out.find("Load: S_OK 0x00000000"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find(c.picture), std::string::npos) << r.out;
        if (c.reader.empty() || (c.reader == "giftopnm" && !haveTool("giftopnm"))) continue;
        // the DCX's page is the PCX it was made from
        std::string source = c.file == dcx ? fixture("pcx/test-bpp8.pcx") : c.file;
        EXPECT_TRUE(snapshotShowsPicture(shot, c.reader + " " + q(source)));
    }
}

TEST_F(GraphicViewerHost, OpensMetafilesAndShowsThem) {
    if (!haveTool("pngtopam")) GTEST_SKIP() << "pngtopam (netpbm) is not installed";
    // a placeable Windows metafile: 1 x 0.5 inch (96 x 48 pixels), a red rectangle on the
    // left half
    qztest::WmfBuilder builder(0, 0, 1000, 500, 1000);
    builder.Record(0x020C, {500, 1000})                // SetWindowExt
        .Record(0x02FC, {0, 0x00FF, 0, 0})             // CreateBrushIndirect: solid red
        .Record(0x012D, {0})                           // SelectObject
        .Record(0x041B, {500, 500, 0, 0});             // Rectangle
    const std::vector<uint8_t> bytes = builder.Finish();
    std::string wmf = files.file("red.wmf");
    std::ofstream(wmf, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    std::string shot = files.file("wmf.png");
    Output r = viewFile(wmf, "--snapshot " + q(shot));
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("TMetafile"), std::string::npos) << r.out;
    int w, h;
    std::vector<uint8_t> px = pngPixels(shot, w, h);
    ASSERT_FALSE(px.empty());
    auto rgb = [&](int x, int y) {
        const uint8_t* p = &px[(size_t(y) * size_t(w) + size_t(x)) * 3];
        return std::vector<int>{p[0], p[1], p[2]};
    };
    EXPECT_EQ(rgb(20, 20), (std::vector<int>{255, 0, 0}));
#ifdef QZ_EMF_WRITER
    // an enhanced metafile of libEMF's: its red rectangle at (10, 10)-(60, 50) of 200 x 100
    // reference pixels, shown at the picture's size of 236 x 118
    std::string emf = files.file("shapes.emf");
    ASSERT_EQ(run(q(QZ_EMF_WRITER) + " " + q(emf)).code, 0);
    shot = files.file("emf.png");
    r = viewFile(emf, "--snapshot " + q(shot));
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("TMetafile"), std::string::npos) << r.out;
    px = pngPixels(shot, w, h);
    ASSERT_FALSE(px.empty());
    EXPECT_EQ(rgb(41, 35), (std::vector<int>{255, 0, 0}));
    EXPECT_EQ(rgb(130, 47), (std::vector<int>{0, 255, 0}));
#endif
}
