#include "platform/richedit/richedit.h"

#include <algorithm>
#include <cstring>

#include "platform/gdi/gdi.h"
#include "platform/vcl/graphics.h"

namespace richedit {

namespace {

// Twips to pixels at 96 pixels per inch.
int TwipsToPixels(int twips) { return int(int64_t(twips) * 96 / 1440); }

gdi::HFONT MakeFont(const TRtfDocument& doc, const TRtfCharFormat& f) {
    gdi::LOGFONT lf;
    lf.lfHeight = -std::max(1, f.SizeHalfPoints * 96 / 144);
    lf.lfWeight = f.Bold ? gdi::FW_BOLD : gdi::FW_NORMAL;
    lf.lfItalic = f.Italic;
    lf.lfUnderline = f.Underline;
    auto it = doc.Fonts.find(f.Font);
    std::string face = it != doc.Fonts.end() ? it->second : std::string("Arial");
    std::strncpy(lf.lfFaceName, face.c_str(), sizeof lf.lfFaceName - 1);
    return gdi::CreateFontIndirect(&lf);
}

gdi::COLORREF RunColor(const TRtfDocument& doc, const TRtfCharFormat& f) {
    if (f.Color <= 0 || size_t(f.Color) >= doc.Colors.size() || doc.Colors[size_t(f.Color)].Auto) return 0;
    const TRtfColor& c = doc.Colors[size_t(f.Color)];
    return gdi::COLORREF(c.Red | (c.Green << 8) | (c.Blue << 16));
}

struct TPiece {
    std::string Text;
    const TRtfCharFormat* Format;
};

}  // namespace

TRichEditPack::TRichEditPack(rtl::TComponent* owner) : vcl::TWinControl(owner) { Color = vcl::clWindow; }

void TRichEditPack::LoadFromStream(rtl::TStream& Stream) {
    int64_t size = Stream.Size() - Stream.Position();
    std::string data(size_t(std::max<int64_t>(0, size)), '\0');
    if (!data.empty()) Stream.ReadBuffer(data.data(), int64_t(data.size()));
    // An empty stream is an empty document; anything else must be rich text.
    FDocument = data.empty() ? TRtfDocument() : ReadRtf(data);
}

void TRichEditPack::KeyPress(char& key) {
    vcl::TWinControl::KeyPress(key);
    key = 0;
}

void TRichEditPack::PaintTo(vcl::TCanvas& Canvas, int X, int Y) {
    Canvas.Brush.Color = Color;
    Canvas.Brush.Clear = false;
    Canvas.FillRect(vcl::Bounds(X, Y, Width, Height));
    gdi::HDC dc = Canvas.Handle();
    if (!dc) return;
    int oldMode = gdi::SetBkMode(dc, gdi::TRANSPARENT);
    int y = Y + 1;
    for (const TRtfParagraph& para : FDocument.Paragraphs) {
        // A paragraph is cut into lines at its line breaks; lines are not wrapped.
        std::vector<std::vector<TPiece>> lines(1);
        for (const TRtfRun& run : para.Runs) {
            size_t start = 0;
            while (start <= run.Text.size()) {
                size_t nl = run.Text.find('\n', start);
                std::string part = run.Text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
                std::replace(part.begin(), part.end(), '\t', ' ');
                if (!part.empty()) lines.back().push_back({part, &run.Format});
                if (nl == std::string::npos) break;
                lines.emplace_back();
                start = nl + 1;
            }
        }
        bool first = true;
        for (const auto& line : lines) {
            int width = 0, height = 16;
            std::vector<int> widths;
            for (const TPiece& p : line) {
                gdi::HFONT font = MakeFont(FDocument, *p.Format);
                gdi::HGDIOBJ old = gdi::SelectObject(dc, font);
                gdi::SIZE sz{};
                gdi::GetTextExtentPoint32(dc, p.Text.data(), int(p.Text.size()), &sz);
                gdi::SelectObject(dc, old);
                gdi::DeleteObject(font);
                widths.push_back(sz.cx);
                width += sz.cx;
                height = std::max<int>(height, sz.cy);
            }
            const TRtfParaFormat& pf = para.Format;
            int left = TwipsToPixels(pf.LeftIndent + (first ? pf.FirstIndent : 0)) + 2;
            int right = Width - TwipsToPixels(pf.RightIndent) - 2;
            int x = left;
            if (pf.Alignment == TRtfAlignment::Center) x = left + (right - left - width) / 2;
            else if (pf.Alignment == TRtfAlignment::Right) x = right - width;
            x = std::max(x, 0);
            for (size_t i = 0; i < line.size(); ++i) {
                gdi::HFONT font = MakeFont(FDocument, *line[i].Format);
                gdi::HGDIOBJ old = gdi::SelectObject(dc, font);
                gdi::SetTextColor(dc, RunColor(FDocument, *line[i].Format));
                gdi::TextOut(dc, X + x, y, line[i].Text.data(), int(line[i].Text.size()));
                gdi::SelectObject(dc, old);
                gdi::DeleteObject(font);
                x += widths[i];
            }
            y += height;
            first = false;
            if (y - Y > Height) break;
        }
        if (y - Y > Height) break;
    }
    gdi::SetBkMode(dc, oldMode);
}

std::string TRichEditPack::DescribeState() const {
    return "paragraphs=" + std::to_string(FDocument.Paragraphs.size()) + (ReadOnly ? " read-only" : "");
}

}  // namespace richedit
