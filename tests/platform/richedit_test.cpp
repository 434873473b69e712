#include <gtest/gtest.h>

#include <string>

#include "platform/gdi/gdi.h"
#include "platform/richedit/richedit.h"
#include "platform/vcl/graphics.h"

using namespace richedit;

namespace {

void LoadText(TRichEditPack& edit, const std::string& rtf) {
    rtl::TMemoryStream s;
    if (!rtf.empty()) s.WriteBuffer(rtf.data(), int64_t(rtf.size()));
    s.SetPosition(0);
    edit.LoadFromStream(s);
}

// Pixels that are not white in columns [l, r) of the painted control.
int Ink(const std::vector<uint32_t>& px, int w, int h, int l, int r) {
    int n = 0;
    for (int y = 0; y < h; ++y)
        for (int x = l; x < r; ++x) n += (px[size_t(y * w + x)] & 0xFFFFFF) != 0xFFFFFF;
    return n;
}

std::vector<uint32_t> Paint(TRichEditPack& edit) {
    gdi::BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof(gdi::BITMAPINFOHEADER);
    bi.bmiHeader.biWidth = edit.Width;
    bi.bmiHeader.biHeight = -edit.Height;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    gdi::HBITMAP dib = gdi::CreateDIBSection(nullptr, &bi, gdi::DIB_RGB_COLORS, &bits, nullptr, 0);
    gdi::HDC dc = gdi::CreateCompatibleDC(nullptr);
    gdi::HGDIOBJ old = gdi::SelectObject(dc, dib);
    {
        vcl::TCanvas canvas(dc);
        edit.PaintTo(canvas, 0, 0);
    }
    auto* p = static_cast<const uint32_t*>(bits);
    std::vector<uint32_t> px(p, p + size_t(edit.Width) * size_t(edit.Height));
    gdi::SelectObject(dc, old);
    gdi::DeleteDC(dc);
    gdi::DeleteObject(dib);
    return px;
}

}  // namespace

TEST(RichEditPack, LoadReplacesTheDocumentAndAFailedLoadKeepsIt) {
    TRichEditPack edit(nullptr);
    LoadText(edit, "{\\rtf1 first\\par second}");
    EXPECT_EQ(edit.Text(), "first\nsecond\n");
    EXPECT_THROW(LoadText(edit, "{\\rtf1 broken"), ERichEditError);
    EXPECT_EQ(edit.Text(), "first\nsecond\n");
    LoadText(edit, "{\\rtf1 third}");
    EXPECT_EQ(edit.Text(), "third\n");
    LoadText(edit, "");
    EXPECT_EQ(edit.Text(), "");
    EXPECT_TRUE(edit.Document().Paragraphs.empty());
}

TEST(RichEditPack, TypingChangesNothing) {
    TRichEditPack edit(nullptr);
    edit.ReadOnly = true;
    LoadText(edit, "{\\rtf1 text}");
    char key = 'x';
    edit.KeyPress(key);
    EXPECT_EQ(key, 0);
    EXPECT_EQ(edit.Text(), "text\n");
}

TEST(RichEditPack, PaintsParagraphsWhereTheirAlignmentPutsThem) {
    TRichEditPack edit(nullptr);
    edit.SetBounds(0, 0, 300, 60);
    edit.Color = 0xFFFFFF;
    LoadText(edit, "{\\rtf1 \\pard\\qr\\fs28 Right}");
    auto right = Paint(edit);
    EXPECT_EQ(Ink(right, 300, 60, 0, 150), 0);
    EXPECT_GT(Ink(right, 300, 60, 150, 300), 20);
    LoadText(edit, "{\\rtf1 \\pard\\fs28 Left}");
    auto left = Paint(edit);
    EXPECT_GT(Ink(left, 300, 60, 0, 150), 20);
    EXPECT_EQ(Ink(left, 300, 60, 150, 300), 0);
}
