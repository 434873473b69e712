#include "platform/richedit/richedit.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "platform/gdi/gdi.h"
#include "platform/rtl/scope_guard.h"
#include "platform/vcl/graphics.h"

namespace richedit {

namespace {

// Twips to pixels at 96 pixels per inch.
int TwipsToPixels(int twips) { return int(int64_t(twips) * 96 / 1440); }

// Room left of the text and above the first line, as the control leaves it.
constexpr int kMarginX = 2, kMarginY = 1;
// Words up to this length are measured whole before they are cut.
constexpr size_t kWholeWordBytes = 256;
// Default tab stops, every half inch.
constexpr int kDefaultTabTwips = 720;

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

// The fonts of one document on one device context, made once per character format.
class TFonts {
public:
    TFonts(const TRtfDocument& doc, gdi::HDC dc) : FDoc(doc), FDC(dc) {}
    ~TFonts() {
        if (FOld) gdi::SelectObject(FDC, FOld);
        for (auto& [format, font] : FFonts) gdi::DeleteObject(font);
    }
    TFonts(const TFonts&) = delete;
    TFonts& operator=(const TFonts&) = delete;

    void Select(const TRtfCharFormat& f) {
        auto key = Key(f);
        auto it = FFonts.find(key);
        if (it == FFonts.end()) it = FFonts.emplace(key, MakeFont(FDoc, f)).first;
        gdi::HGDIOBJ old = gdi::SelectObject(FDC, it->second);
        if (!FOld) FOld = old;
    }
    int Width(const TRtfCharFormat& f, std::string_view text) {
        Select(f);
        gdi::SIZE sz{};
        gdi::GetTextExtentPoint32(FDC, text.data(), int(text.size()), &sz);
        return sz.cx;
    }
    // Height and ascent of the format's font.
    std::pair<int, int> Metrics(const TRtfCharFormat& f) {
        Select(f);
        gdi::TEXTMETRIC tm{};
        gdi::GetTextMetrics(FDC, &tm);
        return {std::max<int>(1, tm.tmHeight), std::max<int>(0, tm.tmAscent)};
    }

private:
    static std::tuple<int, int, bool, bool, bool> Key(const TRtfCharFormat& f) {
        return {f.Font, f.SizeHalfPoints, f.Bold, f.Italic, f.Underline};
    }
    const TRtfDocument& FDoc;
    gdi::HDC FDC;
    gdi::HGDIOBJ FOld = nullptr;
    std::map<std::tuple<int, int, bool, bool, bool>, gdi::HFONT> FFonts;
};

// Length of the UTF-8 sequence that starts with b.
size_t Utf8Length(unsigned char b) { return b < 0xC0 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4; }

// One word, a run of blanks, a tab or a forced line break, in one format.
struct TSegment {
    enum Kind { Word, Space, Tab, Break } kind;
    std::string Text;
    const TRtfCharFormat* Format;
};

std::vector<TSegment> Segments(const TRtfParagraph& para) {
    std::vector<TSegment> out;
    for (const TRtfRun& run : para.Runs) {
        size_t i = 0;
        while (i < run.Text.size()) {
            char c = run.Text[i];
            if (c == '\n' || c == '\t') {
                out.push_back({c == '\n' ? TSegment::Break : TSegment::Tab, std::string(1, c), &run.Format});
                ++i;
                continue;
            }
            bool space = c == ' ';
            size_t j = i;
            while (j < run.Text.size() && run.Text[j] != '\n' && run.Text[j] != '\t' && (run.Text[j] == ' ') == space) ++j;
            out.push_back({space ? TSegment::Space : TSegment::Word, run.Text.substr(i, j - i), &run.Format});
            i = j;
        }
    }
    return out;
}

// Lays out one paragraph's lines, wrapped between left and right (pixels from the control's edge).
class TParagraphLayout {
public:
    TParagraphLayout(TFonts& fonts, const TRtfParagraph& para, int index, int width, std::vector<TLayoutLine>& out)
        : FFonts(fonts), FPara(para), FIndex(index), FOut(out) {
        const TRtfParaFormat& pf = para.Format;
        FLeft = kMarginX + TwipsToPixels(pf.LeftIndent);
        FRight = std::max(FLeft + 1, width - kMarginX - TwipsToPixels(pf.RightIndent));
        FFirstLeft = std::max(0, FLeft + TwipsToPixels(pf.FirstIndent));
        // An empty paragraph still takes a line of its format's height.
        FEmptyFormat = para.Runs.empty() ? TRtfCharFormat() : para.Runs.back().Format;
    }

    void Run() {
        std::vector<TSegment> segs = Segments(FPara);
        StartLine();
        size_t i = 0;
        while (i < segs.size()) {
            const TSegment& s = segs[i];
            if (s.kind == TSegment::Break) {
                EndLine(s.Format);
                StartLine();
                ++i;
            } else if (s.kind == TSegment::Space) {
                // Blanks never start a wrapped line; they stay at the end of the one before.
                if (!(FWrapped && FLine.Pieces.empty())) Place(s.Text, *s.Format, FFonts.Width(*s.Format, s.Text));
                ++i;
            } else if (s.kind == TSegment::Tab) {
                int stop = NextTab(FX);
                if (stop > FRight && !FLine.Pieces.empty()) {
                    EndLine(s.Format);
                    StartLine();
                    stop = NextTab(FX);
                }
                Place("", *s.Format, std::max(0, stop - FX));
                ++i;
            } else {
                // Words of different formats that touch wrap as one.
                size_t j = i;
                int width = 0;
                while (j < segs.size() && segs[j].kind == TSegment::Word) width += FFonts.Width(*segs[j].Format, segs[j].Text), ++j;
                if (FX + width > FRight && FHasWord) {
                    EndLine(segs[i].Format);
                    StartLine(true);
                }
                for (; i < j; ++i) PlaceWord(segs[i]);
            }
        }
        EndLine(&FEmptyFormat);
        FOut.back().Height += TwipsToPixels(FPara.Format.SpaceAfter);
    }

private:
    void StartLine(bool wrapped = false) {
        FLine = TLayoutLine();
        FLine.Paragraph = FIndex;
        FX = FLineLeft = FFirstLine ? FFirstLeft : FLeft;
        FFirstLine = false;
        FWrapped = wrapped;
        FHasWord = false;
    }

    void EndLine(const TRtfCharFormat* lastFormat) {
        auto [h, a] = FFonts.Metrics(*lastFormat);
        int height = FLine.Pieces.empty() ? h : 0, ascent = FLine.Pieces.empty() ? a : 0;
        for (const TLayoutPiece& p : FLine.Pieces) {
            auto [ph, pa] = FFonts.Metrics(p.Format);
            ascent = std::max(ascent, pa);
            height = std::max(height, ph - pa);  // descent for now
        }
        FLine.Ascent = ascent;
        FLine.Height = FLine.Pieces.empty() ? h : ascent + height;
        // Alignment moves the line by its width without the blanks at its end.
        int end = FLine.Pieces.empty() ? 0 : FLine.Pieces.front().X;
        for (const TLayoutPiece& p : FLine.Pieces)
            if (p.Text.find_first_not_of(' ') != std::string::npos || p.Text.empty()) end = p.X + p.Width;
        int start = FLine.Pieces.empty() ? 0 : FLine.Pieces.front().X;
        int shift = 0;
        if (FPara.Format.Alignment == TRtfAlignment::Center) shift = FLineLeft + (FRight - FLineLeft - (end - start)) / 2 - start;
        else if (FPara.Format.Alignment == TRtfAlignment::Right) shift = FRight - end;
        if (shift > 0)
            for (TLayoutPiece& p : FLine.Pieces) p.X += shift;
        // The paragraph's space before goes above its first line, its space after below its last.
        if (FFirstOut) {
            int before = TwipsToPixels(FPara.Format.SpaceBefore);
            FLine.Height += before;
            FLine.Ascent += before;
            FFirstOut = false;
        }
        FOut.push_back(std::move(FLine));
    }

    void Place(const std::string& text, const TRtfCharFormat& f, int width) {
        TLayoutPiece p;
        p.Text = text;
        p.Format = f;
        p.X = FX;
        p.Width = width;
        p.Ascent = FFonts.Metrics(f).second;
        FLine.Pieces.push_back(std::move(p));
        FX += width;
    }

    // A word wider than a whole line is cut where the line ends, at character boundaries. The
    // cut is found adding up the characters' widths, so a long word costs time in its length.
    void PlaceWord(const TSegment& s) {
        std::string_view rest = s.Text;
        while (!rest.empty()) {
            // Most words fit as they are: measured whole, once.
            if (rest.size() <= kWholeWordBytes) {
                int whole = FFonts.Width(*s.Format, rest);
                if (FX + whole <= FRight) {
                    Place(std::string(rest), *s.Format, whole);
                    FHasWord = true;
                    return;
                }
            }
            size_t fit = 0;
            int width = 0;
            while (fit < rest.size()) {
                size_t n = std::min(rest.size() - fit, Utf8Length(static_cast<unsigned char>(rest[fit])));
                int w = FFonts.Width(*s.Format, rest.substr(fit, n));
                if (FX + width + w > FRight) break;
                width += w;
                fit += n;
            }
            // A line that holds nothing yet takes at least one character.
            if (fit == 0 && !FHasWord && FLine.Pieces.empty())
                fit = std::min(rest.size(), Utf8Length(static_cast<unsigned char>(rest[0])));
            if (fit > 0) {
                std::string part(rest.substr(0, fit));
                Place(part, *s.Format, FFonts.Width(*s.Format, part));
                FHasWord = true;
                rest.remove_prefix(fit);
            }
            if (rest.empty()) return;
            EndLine(s.Format);
            StartLine(true);
        }
    }

    int NextTab(int x) const {
        for (int t : FPara.Format.Tabs) {
            int px = kMarginX + TwipsToPixels(t);
            if (px > x) return px;
        }
        int step = TwipsToPixels(kDefaultTabTwips);
        int from = x - kMarginX;
        return kMarginX + (from / step + 1) * step;
    }

    TFonts& FFonts;
    const TRtfParagraph& FPara;
    int FIndex;
    std::vector<TLayoutLine>& FOut;
    int FLeft = 0, FRight = 0, FFirstLeft = 0;
    TRtfCharFormat FEmptyFormat;
    TLayoutLine FLine;
    int FX = 0, FLineLeft = 0;
    bool FFirstLine = true, FWrapped = false, FHasWord = false, FFirstOut = true;
};

}  // namespace

std::string TLayoutLine::Text() const {
    std::string out;
    for (const TLayoutPiece& p : Pieces) out += p.Text.empty() ? "\t" : p.Text;
    return out;
}

TRichEditPack::TRichEditPack(rtl::TComponent* owner) : vcl::TWinControl(owner) { Color = vcl::clWindow; }

void TRichEditPack::LoadFromStream(rtl::TStream& Stream) {
    int64_t size = Stream.Size() - Stream.Position();
    std::string data(size_t(std::max<int64_t>(0, size)), '\0');
    if (!data.empty()) Stream.ReadBuffer(data.data(), int64_t(data.size()));
    // An empty stream is an empty document; anything else must be rich text.
    FDocument = data.empty() ? TRtfDocument() : ReadRtf(data);
    FLayoutValid = false;
    FTopLine = 0;
}

void TRichEditPack::KeyPress(char& key) {
    vcl::TWinControl::KeyPress(key);
    key = 0;
}

void TRichEditPack::LayoutAt(int width) const {
    FLines.clear();
    gdi::HDC dc = gdi::CreateCompatibleDC(nullptr);
    if (!dc) return;
    rtl::ScopeGuard freeDC([&] { gdi::DeleteDC(dc); });
    TFonts fonts(FDocument, dc);
    for (size_t i = 0; i < FDocument.Paragraphs.size(); ++i)
        TParagraphLayout(fonts, FDocument.Paragraphs[i], int(i), width, FLines).Run();
}

void TRichEditPack::Layout() const {
    if (FLayoutValid && FLayoutWidth == Width && FLayoutHeight == Height) return;
    FLayoutWidth = Width;
    FLayoutHeight = Height;
    FLayoutValid = true;
    FScrollBar = false;
    LayoutAt(Width);
    bool vertical = ScrollBars == TScrollStyle::ssVertical || ScrollBars == TScrollStyle::ssBoth;
    if (!vertical) return;
    int total = 0;
    for (const TLayoutLine& l : FLines) total += l.Height;
    // The bar shows only when the text is taller than the view, and then takes its width.
    if (kMarginY + total > Height) {
        FScrollBar = true;
        LayoutAt(std::max(1, Width - kScrollBarSize));
    }
}

const std::vector<TLayoutLine>& TRichEditPack::Lines() const {
    Layout();
    return FLines;
}

bool TRichEditPack::ScrollBarShown() const {
    Layout();
    return FScrollBar;
}

int TRichEditPack::MaxTopLine() const {
    const auto& lines = Lines();
    int room = Height - kMarginY;
    int top = int(lines.size());
    while (top > 0 && room - lines[size_t(top - 1)].Height >= 0) room -= lines[size_t(--top)].Height;
    return std::min(top, std::max(0, int(lines.size()) - 1));
}

int TRichEditPack::VisibleLineCount() const {
    const auto& lines = Lines();
    int room = Height - kMarginY, n = 0;
    for (size_t i = size_t(std::max(0, FTopLine)); i < lines.size() && lines[i].Height <= room; ++i, ++n) room -= lines[i].Height;
    return lines.empty() ? 0 : std::max(1, n);
}

void TRichEditPack::SetTopLine(int line) { FTopLine = std::clamp(line, 0, MaxTopLine()); }

bool TRichEditPack::MouseWheel(int WheelDelta, uint8_t Shift, int, int) {
    // the text wraps at the control's width: nothing to scroll sideways
    if ((Shift & kShiftShift) || MaxTopLine() == 0) return false;
    SetTopLine(FTopLine + vcl::WheelLines(WheelDelta));
    return true;
}

bool TRichEditPack::KeyDown(uint16_t key, uint8_t shift) {
    bool ctrl = (shift & kShiftCtrl) != 0;
    switch (key) {
    case kVkUp: SetTopLine(FTopLine - 1); return true;
    case kVkDown: SetTopLine(FTopLine + 1); return true;
    case kVkPrior: SetTopLine(FTopLine - VisibleLineCount()); return true;
    case kVkNext: SetTopLine(FTopLine + VisibleLineCount()); return true;
    case kVkHome:
        if (!ctrl) return false;
        SetTopLine(0);
        return true;
    case kVkEnd:
        if (!ctrl) return false;
        SetTopLine(MaxTopLine());
        return true;
    default: return false;
    }
}

std::pair<int, int> TRichEditPack::Thumb() const {
    int max = MaxTopLine();
    int track = std::max(1, Height - 2 * kScrollBarSize);
    int thumb = std::min(track, std::max(8, track * VisibleLineCount() / std::max(1, LineCount())));
    return {kScrollBarSize + (max > 0 ? (track - thumb) * FTopLine / max : 0), thumb};
}

void TRichEditPack::ClickAt(int X, int Y) {
    if (!ScrollBarShown() || X < Width - kScrollBarSize || X >= Width || Y < 0 || Y >= Height) {
        vcl::TWinControl::ClickAt(X, Y);
        return;
    }
    auto [thumbTop, thumb] = Thumb();
    if (Y < kScrollBarSize) SetTopLine(FTopLine - 1);
    else if (Y >= Height - kScrollBarSize) SetTopLine(FTopLine + 1);
    else if (Y < thumbTop) SetTopLine(FTopLine - VisibleLineCount());
    else if (Y >= thumbTop + thumb) SetTopLine(FTopLine + VisibleLineCount());
}

void TRichEditPack::PaintTo(vcl::TCanvas& Canvas, int X, int Y) {
    Canvas.Brush.Color = Color;
    Canvas.Brush.Clear = false;
    Canvas.FillRect(vcl::Bounds(X, Y, Width, Height));
    gdi::HDC dc = Canvas.Handle();
    if (!dc) return;
    const auto& lines = Lines();
    FTopLine = std::clamp(FTopLine, 0, MaxTopLine());
    int oldMode = gdi::SetBkMode(dc, gdi::TRANSPARENT);
    {
        TFonts fonts(FDocument, dc);
        int y = Y + kMarginY;
        for (size_t i = size_t(FTopLine); i < lines.size() && y < Y + Height; ++i) {
            const TLayoutLine& line = lines[i];
            for (const TLayoutPiece& p : line.Pieces) {
                if (p.Text.empty()) continue;
                fonts.Select(p.Format);
                gdi::SetTextColor(dc, RunColor(FDocument, p.Format));
                gdi::TextOut(dc, X + p.X, y + line.Ascent - p.Ascent, p.Text.data(), int(p.Text.size()));
            }
            y += line.Height;
        }
    }
    gdi::SetBkMode(dc, oldMode);
    if (FScrollBar) {
        // The bar: a track, an arrow button at each end and a thumb as long as the view's share.
        int bx = X + Width - kScrollBarSize;
        Canvas.Brush.Color = 0xF0F0F0;
        Canvas.FillRect(vcl::Bounds(bx, Y, kScrollBarSize, Height));
        Canvas.Brush.Color = 0xCDCDCD;
        Canvas.FillRect(vcl::Bounds(bx + 1, Y + 1, kScrollBarSize - 2, kScrollBarSize - 2));
        Canvas.FillRect(vcl::Bounds(bx + 1, Y + Height - kScrollBarSize + 1, kScrollBarSize - 2, kScrollBarSize - 2));
        auto [thumbTop, thumb] = Thumb();
        Canvas.Brush.Color = 0xA6A6A6;
        Canvas.FillRect(vcl::Bounds(bx + 2, Y + thumbTop, kScrollBarSize - 4, thumb));
    }
}

std::string TRichEditPack::DescribeState() const {
    std::string s = "paragraphs=" + std::to_string(FDocument.Paragraphs.size());
    if (ReadOnly) s += " read-only";
    const auto& lines = Lines();
    s += " lines=" + std::to_string(lines.size()) + " top line " + std::to_string(FTopLine + 1);
    if (FScrollBar) s += " scroll bar";
    if (size_t(FTopLine) < lines.size()) {
        std::string first = lines[size_t(FTopLine)].Text();
        if (first.size() > 60) first = first.substr(0, 57) + "...";
        s += " \"" + first + "\"";
    }
    return s;
}

}  // namespace richedit
