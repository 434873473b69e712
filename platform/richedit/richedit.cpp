/*
 * Shows a rich-text document read with ReadRtf as wrapped lines, and supports selecting and
 * copying, but not editing. Layout turns paragraphs into TLayoutLine entries of positioned pieces.
 * TParagraphLayout wraps ordinary paragraphs, and LayoutRow places table rows cell by cell. The
 * lines are cached until the control's size changes or a new document is loaded, and the caret and
 * anchor are reset whenever they are rebuilt. Positions are (line, byte offset) pairs into
 * TLayoutLine::Text, where a tab or a cell start counts as one byte. OffsetX and OffsetAtX convert
 * between offsets and x, and the key, mouse and paint handlers all go through them.
 */
#include "platform/richedit/richedit.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <utility>

#include "platform/gdi/gdi.h"
#include "platform/rtl/scope_guard.h"
#include "platform/rtl/text.h"
#include "platform/vcl/clipbrd.h"
#include "platform/vcl/edges.h"
#include "platform/graphics/graphics.h"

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
// The system's colours of selected text and of its background.
constexpr vcl::TColor kHighlight = vcl::TColor(0x8000000Du), kHighlightText = vcl::TColor(0x8000000Eu);
// Width of a table's cell whose edge the row does not give.
constexpr int kDefaultCellTwips = 1440;

gdi::HFONT MakeFont(const TRtfDocument& doc, const TRtfCharFormat& f) {
    gdi::LOGFONT lf;
    // Half points become pixels at 96 per inch. 24 half points (12 points) give a height of -16,
    // where the minus sign asks for the character height. Any size below 2 pixels becomes 1.
    lf.lfHeight = -std::max(1, f.SizeHalfPoints * 96 / 144);
    lf.lfWeight = f.Bold ? gdi::FW_BOLD : gdi::FW_NORMAL;
    lf.lfItalic = f.Italic;
    lf.lfUnderline = f.Underline;
    auto it = doc.Fonts.find(f.Font);
    // A font number that is missing from the document's table falls back to Arial.
    std::string face = it != doc.Fonts.end() ? it->second : std::string("Arial");
    std::strncpy(lf.lfFaceName, face.c_str(), sizeof lf.lfFaceName - 1);
    return gdi::CreateFontIndirect(&lf);
}

gdi::COLORREF RunColor(const TRtfDocument& doc, const TRtfCharFormat& f) {
    // Index 0, an index outside the table and an automatic colour all give 0. COLORREF holds red
    // in the low byte.
    if (f.Color <= 0 || size_t(f.Color) >= doc.Colors.size() || doc.Colors[size_t(f.Color)].Auto) return 0;
    const TRtfColor& c = doc.Colors[size_t(f.Color)];
    return gdi::COLORREF(c.Red | (c.Green << 8) | (c.Blue << 16));
}

// The fonts of one document on one device context, made once per character format.
class TFonts {
public:
    // Each font is created on first use and kept until destruction. The first Select remembers the
    // DC's original font, and the destructor selects it back before deleting the fonts, so none is
    // deleted while selected.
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
    // Only the fields that MakeFont reads are in the key. Colour is set separately when drawing,
    // so formats that differ only in colour share a font.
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

// "ab  c\td" becomes Word "ab", Space "  ", Word "c", Tab, Word "d". Segments never cross runs,
// and each points to its run's format, so para must outlive the result.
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
    TParagraphLayout(TFonts& fonts, const TRtfParagraph& para, int index, int left, int right,
                     std::vector<TLayoutLine>& out)
        : FFonts(fonts), FPara(para), FIndex(index), FOut(out), FOrigin(left + kMarginX) {
        const TRtfParaFormat& pf = para.Format;
        FLeft = FOrigin + TwipsToPixels(pf.LeftIndent);
        // FRight stays at least one pixel right of FLeft, so even a very narrow box has a line to
        // fill.
        FRight = std::max(FLeft + 1, right - kMarginX - TwipsToPixels(pf.RightIndent));
        FFirstLeft = std::max(0, FLeft + TwipsToPixels(pf.FirstIndent));
        // An empty paragraph still takes a line of its format's height.
        FEmptyFormat = para.Runs.empty() ? TRtfCharFormat() : para.Runs.back().Format;
    }

    // Walks the segments once and ends each line at a forced break, at a tab past the right edge,
    // or when a run of words would overflow. The paragraph always yields at least one line.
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
                // A tab past the right edge wraps only when the line already holds something. On
                // an empty line it is placed anyway, with its width clamped to zero or more.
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
                // The run wraps only if the line already has a word. On a line with no word yet,
                // PlaceWord cuts the run where the line ends.
                if (FX + width > FRight && FHasWord) {
                    EndLine(segs[i].Format);
                    StartLine(true);
                }
                for (; i < j; ++i) PlaceWord(segs[i]);
            }
        }
        // The final line is ended with the last run's format, so an empty paragraph or a trailing
        // break still gets that format's height.
        EndLine(&FEmptyFormat);
        // Space after is added to the paragraph's last line only.
        FOut.back().Height += TwipsToPixels(FPara.Format.SpaceAfter);
    }

private:
    void StartLine(bool wrapped = false) {
        FLine = TLayoutLine();
        FLine.Paragraph = FIndex;
        // Only the paragraph's first line starts at the first-line indent; every later line starts
        // at FLeft.
        FX = FLineLeft = FFirstLine ? FFirstLeft : FLeft;
        FFirstLine = false;
        FWrapped = wrapped;
        FLine.Continued = wrapped;
        FHasWord = false;
    }

    // The line is as tall as its tallest ascent plus its deepest descent. For example, pieces with
    // (height, ascent) of (20, 16) and (30, 24) give ascent 24, descent max(4, 6) = 6 and height
    // 30.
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
        // For example, with FLineLeft 2, FRight 202 and a line from 2 to 102, the shift is 2 +
        // (200 - 100) / 2 - 2 = 50. A negative shift, from a line wider than its room, is ignored.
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
                // The min keeps a truncated sequence at the end of the word from reaching past it.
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
                // The placed part is measured again as one string, rather than taking the sum of
                // its characters' widths.
                Place(part, *s.Format, FFonts.Width(*s.Format, part));
                FHasWord = true;
                rest.remove_prefix(fit);
            }
            if (rest.empty()) return;
            EndLine(s.Format);
            StartLine(true);
        }
    }

    // The first explicit stop to the right of x wins. After the explicit stops, the default stops
    // every 720 twips take over.
    int NextTab(int x) const {
        for (int t : FPara.Format.Tabs) {
            int px = FOrigin + TwipsToPixels(t);
            if (px > x) return px;
        }
        int step = TwipsToPixels(kDefaultTabTwips);
        int from = x - FOrigin;
        // For example, with FOrigin 2 and x 50, from is 48 and the step is 48, giving 2 + 2 × 48 =
        // 98. An x exactly on a stop moves to the next one.
        return FOrigin + (from / step + 1) * step;
    }

    TFonts& FFonts;
    const TRtfParagraph& FPara;
    int FIndex;
    std::vector<TLayoutLine>& FOut;
    int FOrigin;  // where the indents and tab stops count from
    int FLeft = 0, FRight = 0, FFirstLeft = 0;
    TRtfCharFormat FEmptyFormat;
    TLayoutLine FLine;
    int FX = 0, FLineLeft = 0;
    bool FFirstLine = true, FWrapped = false, FHasWord = false, FFirstOut = true;
};

// A table row: each cell laid out between its edges, and the cells' lines side by side, the
// row as tall as its tallest cell. A cell after the first starts with an empty piece, which
// its text shows as a tab.
// The left and right edges of a row's cells, in pixels from the control's left.
std::vector<std::pair<int, int>> CellEdges(const TRtfParagraph& row) {
    // A row has as many cells as its edge list, or as the highest cell index used by a run plus
    // one, whichever is larger.
    int cells = int(row.CellX.size());
    for (const TRtfRun& r : row.Runs) cells = std::max(cells, r.Cell + 1);
    std::vector<std::pair<int, int>> edges;
    int left = 0;
    for (int c = 0; c < cells; ++c) {
        // Given edges are counted from the control's margin. A cell past them is 1440 twips (96
        // pixels) wide.
        int right = c < int(row.CellX.size()) ? kMarginX + TwipsToPixels(row.CellX[size_t(c)])
                                              : left + TwipsToPixels(kDefaultCellTwips);
        // Each cell is at least 2 × kMarginX + 1 = 5 pixels wide. With edges of 1440 and 2880
        // twips, the cells are (0, 98) and (98, 194).
        right = std::max(right, left + 2 * kMarginX + 1);
        edges.emplace_back(left, right);
        left = right;
    }
    return edges;
}

// Each cell is laid out as its own paragraph with the row's format. Then line k of the row is made
// of line k of every cell.
void LayoutRow(TFonts& fonts, const TRtfParagraph& row, int index, std::vector<TLayoutLine>& out) {
    const std::vector<std::pair<int, int>> edges = CellEdges(row);
    const int cells = int(edges.size());
    std::vector<std::vector<TLayoutLine>> lines(static_cast<size_t>(cells));
    std::vector<int> lefts(static_cast<size_t>(cells));
    for (int c = 0; c < cells; ++c) {
        const auto [left, right] = edges[size_t(c)];
        TRtfParagraph cell;
        cell.Format = row.Format;
        for (const TRtfRun& r : row.Runs)
            if (r.Cell == c) cell.Runs.push_back(r);
        // The cell's lines take the row's index, so every line of a table row points back to the
        // same paragraph.
        TParagraphLayout(fonts, cell, index, left, right, lines[size_t(c)]).Run();
        lefts[size_t(c)] = left;
    }
    size_t count = 0;
    for (const auto& l : lines) count = std::max(count, l.size());
    for (size_t k = 0; k < count; ++k) {
        TLayoutLine line;
        line.Paragraph = index;
        int descent = 0;
        for (int c = 0; c < cells; ++c) {
            // Every cell after the first adds a mark at its left edge, even when it has no line k.
            // This keeps a cell's byte offsets the same on every line of the row.
            if (c > 0) {
                TLayoutPiece mark;
                mark.X = lefts[size_t(c)];
                line.Pieces.push_back(mark);
            }
            if (k >= lines[size_t(c)].size()) continue;
            TLayoutLine& part = lines[size_t(c)][k];
            line.Ascent = std::max(line.Ascent, part.Ascent);
            descent = std::max(descent, part.Height - part.Ascent);
            for (TLayoutPiece& p : part.Pieces) line.Pieces.push_back(std::move(p));
        }
        // The merged line is as tall as the tallest ascent plus the deepest descent among the
        // cells' lines.
        line.Height = line.Ascent + descent;
        out.push_back(std::move(line));
    }
}

// Measures the laid-out text on a device context of its own.
class TMeasure {
public:
    // Measuring uses its own memory DC, so it leaves the fonts of the DC being painted untouched.
    // If that DC cannot be created, Width falls back to the pieces' stored widths.
    explicit TMeasure(const TRtfDocument& doc) : FDC(gdi::CreateCompatibleDC(nullptr)), FFonts(doc, FDC) {}
    ~TMeasure() {
        if (FDC) gdi::DeleteDC(FDC);
    }
    TMeasure(const TMeasure&) = delete;
    TMeasure& operator=(const TMeasure&) = delete;
    // The pixel offset of a byte offset of the piece's text.
    int Width(const TLayoutPiece& p, size_t bytes) {
        // An empty piece, such as a tab or a cell mark, is either not reached (0 bytes) or passed
        // completely.
        if (p.Text.empty() || !FDC) return bytes ? p.Width : 0;
        if (bytes >= p.Text.size()) return p.Width;
        return FFonts.Width(p.Format, std::string_view(p.Text).substr(0, bytes));
    }

private:
    gdi::HDC FDC;
    TFonts FFonts;
};

// The bytes a piece takes of its line's text: a tab or a cell's start takes one.
size_t PieceBytes(const TLayoutPiece& p) { return p.Text.empty() ? 1 : p.Text.size(); }

// The x of a byte offset of a line, from the control's left.
int OffsetX(TMeasure& m, const TLayoutLine& line, int offset) {
    // An offset past every piece gives the end of the last piece. A line with no pieces gives
    // kMarginX.
    int at = 0;
    for (const TLayoutPiece& p : line.Pieces) {
        const int n = int(PieceBytes(p));
        if (offset < at + n) return p.X + (p.Text.empty() ? 0 : m.Width(p, size_t(offset - at)));
        at += n;
    }
    if (line.Pieces.empty()) return kMarginX;
    const TLayoutPiece& last = line.Pieces.back();
    return last.X + last.Width;
}

// The byte offset of a line at the character boundary nearest an x from the control's left.
int OffsetAtX(TMeasure& m, const TLayoutLine& line, int X) {
    int at = 0;
    for (const TLayoutPiece& p : line.Pieces) {
        const int n = int(PieceBytes(p));
        // The last piece also catches any x beyond the line's end.
        if (X < p.X + p.Width || &p == &line.Pieces.back()) {
            if (X >= p.X + p.Width) return at + n;
            // A tab or a mark counts as passed once x is more than half its width into it.
            if (p.Text.empty()) return at + (X - p.X > p.Width / 2 ? 1 : 0);
            size_t i = 0;
            int before = p.X;
            while (i < p.Text.size()) {
                size_t next = i + 1;
                while (next < p.Text.size() && (static_cast<unsigned char>(p.Text[next]) & 0xC0) == 0x80) ++next;
                const int after = p.X + m.Width(p, next);
                // The nearer boundary wins. With boundaries at x 10 and 20, x 16 is 6 from the
                // first and 4 from the second, so the offset after the character is chosen.
                if (X < after) return at + int(X - before > after - X ? next : i);
                before = after;
                i = next;
            }
            return at + n;
        }
        at += n;
    }
    return at;
}

}  // namespace

std::string TLayoutLine::Text() const {
    std::string out;
    // A tab or a cell mark contributes one '\t', which matches the one byte given by PieceBytes.
    for (const TLayoutPiece& p : Pieces) out += p.Text.empty() ? "\t" : p.Text;
    return out;
}

TRichEditPack::TRichEditPack(rtl::TComponent* owner) : vcl::TWinControl(owner) { Color = vcl::clWindow; }

void TRichEditPack::LoadFromStream(rtl::TStream& Stream) {
    // Only the stream from its current position to its end is read.
    int64_t size = Stream.Size() - Stream.Position();
    std::string data(size_t(std::max<int64_t>(0, size)), '\0');
    if (!data.empty()) Stream.ReadBuffer(data.data(), int64_t(data.size()));
    // An empty stream is an empty document; anything else must be rich text.
    FDocument = data.empty() ? TRtfDocument() : ReadRtf(data);
    // A new document makes the cached lines, the scroll position and the caret all stale.
    FLayoutValid = false;
    FTopLine = 0;
    FCaret = FAnchor = {};
    FGoalX = -1;
}

void TRichEditPack::KeyPress(char& key) {
    vcl::TWinControl::KeyPress(key);
    // The key is cleared after the base class has seen it.
    key = 0;
}

// Fills FLines from scratch. If no memory DC can be created, the lines stay empty.
void TRichEditPack::LayoutAt(int width) const {
    FLines.clear();
    gdi::HDC dc = gdi::CreateCompatibleDC(nullptr);
    if (!dc) return;
    rtl::ScopeGuard freeDC([&] { gdi::DeleteDC(dc); });
    TFonts fonts(FDocument, dc);
    for (size_t i = 0; i < FDocument.Paragraphs.size(); ++i) {
        const TRtfParagraph& para = FDocument.Paragraphs[i];
        if (para.IsTableRow()) LayoutRow(fonts, para, int(i), FLines);
        else TParagraphLayout(fonts, para, int(i), 0, width, FLines).Run();
    }
}

void TRichEditPack::Layout() const {
    // The lines are rebuilt only when they are invalid or the control's size has changed.
    if (FLayoutValid && FLayoutWidth == Width && FLayoutHeight == Height) return;
    FLayoutWidth = Width;
    FLayoutHeight = Height;
    FLayoutValid = true;
    FScrollBar = false;
    FCaret = FAnchor = {};  // the places were in the old lines
    FGoalX = -1;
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
    // At least 1 whenever there are lines, so paging always moves, even when a single line is
    // taller than the view.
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
    // Ctrl+A selects all, and Ctrl+C or Ctrl+Insert copies. With Shift also held, these fall
    // through to the rest of the handler.
    if (ctrl && (key == 'A' || key == 'C' || key == kVkInsert) && !(shift & kShiftShift)) {
        if (key == 'A') SelectAll();
        else CopyToClipboard();
        return true;
    }
    const auto& lines = Lines();
    const bool select = (shift & kShiftShift) != 0;
    TTextPos p = clampPos(FCaret);
    const std::string text = lines.empty() ? std::string() : lines[size_t(p.Line)].Text();
    switch (key) {
        case kVkLeft:
            if (ctrl) return false;
            if (p.Offset > 0) {
                // Steps back over UTF-8 continuation bytes, so the caret lands on the first byte
                // of a character.
                do --p.Offset;
                while (p.Offset > 0 && (static_cast<unsigned char>(text[size_t(p.Offset)]) & 0xC0) == 0x80);
            } else if (p.Line > 0) {
                p = {p.Line - 1, int(lines[size_t(p.Line - 1)].Text().size())};
            }
            break;
        case kVkRight:
            if (ctrl) return false;
            if (p.Offset < int(text.size())) {
                do ++p.Offset;
                while (p.Offset < int(text.size()) && (static_cast<unsigned char>(text[size_t(p.Offset)]) & 0xC0) == 0x80);
            } else if (p.Line + 1 < int(lines.size())) {
                p = {p.Line + 1, 0};
            }
            break;
        case kVkUp:
        case kVkDown:
        case kVkPrior:
        case kVkNext: {
            // Ctrl with these keys is declined. With no lines, the key is consumed and nothing
            // moves.
            if (ctrl || lines.empty()) return !ctrl;
            // the caret keeps its x over lines of other fonts and sizes, until it moves sideways
            TMeasure m(FDocument);
            const int goal = FGoalX >= 0 ? FGoalX : OffsetX(m, lines[size_t(p.Line)], p.Offset);
            if (key == kVkUp || key == kVkDown) {
                p.Line += key == kVkDown ? 1 : -1;
            } else {
                // the view goes a page and the caret with it
                const int page = key == kVkNext ? VisibleLineCount() : -VisibleLineCount();
                // The view moves a page first, then the caret moves by the same count. moveCaret
                // then scrolls only if the caret has left the view.
                SetTopLine(FTopLine + page);
                p.Line += page;
            }
            p.Line = std::clamp(p.Line, 0, int(lines.size()) - 1);
            p.Offset = OffsetAtX(m, lines[size_t(p.Line)], goal);
            moveCaret(p, select);
            // The goal is stored after moveCaret, because moveCaret clears it.
            FGoalX = goal;
            return true;
        }
        // Ctrl+Home goes to the document's start, and Home alone to the start of the line.
        case kVkHome: p = ctrl ? TTextPos{} : TTextPos{p.Line, 0}; break;
        case kVkEnd:
            p = lines.empty() ? TTextPos{}
                : ctrl        ? TTextPos{int(lines.size()) - 1, int(lines.back().Text().size())}
                              : TTextPos{p.Line, int(text.size())};
            break;
        default: return false;
    }
    moveCaret(p, select);
    return true;
}

void TRichEditPack::updateBar() {
    const int page = VisibleLineCount();
    // The bar's range is the highest top line plus one page, so its thumb reaches the end exactly
    // when the last line shows.
    FBar.Update(ScrollBarShown() ? vcl::Rect(Width - kScrollBarSize, 0, Width, Height) : vcl::Rect(0, 0, 0, 0),
                MaxTopLine() + page, page, FTopLine);
}

TTextPos TRichEditPack::clampPos(TTextPos p) const {
    const auto& lines = Lines();
    if (lines.empty()) return {};
    p.Line = std::clamp(p.Line, 0, int(lines.size()) - 1);
    p.Offset = std::clamp(p.Offset, 0, int(lines[size_t(p.Line)].Text().size()));
    return p;
}

void TRichEditPack::scrollToCaret() {
    // A caret above the view becomes the top line. A caret below it becomes the last visible line.
    if (FCaret.Line < FTopLine) SetTopLine(FCaret.Line);
    else if (FCaret.Line >= FTopLine + VisibleLineCount()) SetTopLine(FCaret.Line - VisibleLineCount() + 1);
}

void TRichEditPack::moveCaret(TTextPos p, bool select) {
    // Any caret move clears the remembered x. Without selection, the anchor follows the caret, so
    // nothing stays selected.
    FGoalX = -1;
    FCaret = clampPos(p);
    if (!select) FAnchor = FCaret;
    scrollToCaret();
}

TTextPos TRichEditPack::PositionAt(int X, int Y) const {
    const auto& lines = Lines();
    if (lines.empty()) return {};
    // The line is found by adding line heights down from the top line. A point below the last line
    // picks the last line.
    int line = std::clamp(FTopLine, 0, int(lines.size()) - 1);
    if (Y < kMarginY) {
        line = std::max(0, line - 1);  // above the view: the line before it
    } else {
        for (int y = kMarginY + lines[size_t(line)].Height; y <= Y && line + 1 < int(lines.size()); ++line)
            y += lines[size_t(line + 1)].Height;
    }
    TMeasure m(FDocument);
    return {line, OffsetAtX(m, lines[size_t(line)], X)};
}

std::string TRichEditPack::SelText() const {
    if (!SelAvail()) return {};
    const auto& lines = Lines();
    const TTextPos b = clampPos(SelStart()), e = clampPos(SelEnd());
    std::string out;
    for (int i = b.Line; i <= e.Line && i < int(lines.size()); ++i) {
        const std::string text = lines[size_t(i)].Text();
        // A line that starts a new paragraph is preceded by CRLF in the copied text. A wrapped
        // continuation is joined directly to the line before it.
        if (i > b.Line && !lines[size_t(i)].Continued) out += "\r\n";
        const size_t from = i == b.Line ? size_t(b.Offset) : 0, to = i == e.Line ? size_t(e.Offset) : text.size();
        if (from < to) out += text.substr(from, to - from);
    }
    return out;
}

void TRichEditPack::SelectAll() {
    const auto& lines = Lines();
    FGoalX = -1;
    FAnchor = {};
    FCaret = lines.empty() ? TTextPos{} : TTextPos{int(lines.size()) - 1, int(lines.back().Text().size())};
}

void TRichEditPack::CopyToClipboard() const {
    if (!SelAvail()) return;
    const std::string text = SelText();
    vcl::TClipboard& c = vcl::Clipboard();
    c.Open();
    c.Clear();
    // The selection's bytes go on the clipboard unchanged, as UTF-8.
    c.SetAsBytes(vcl::CF_TEXT, std::vector<uint8_t>(text.begin(), text.end()));
    c.Close();
}

bool TRichEditPack::MouseDown(vcl::TMouseButton Button, uint8_t Shift, int X, int Y) {
    // the second press of a double click ends without a click
    FPressed = !std::exchange(FSecondPress, false);
    const bool doubled = std::exchange(FDoubled, false);
    if (Button != vcl::TMouseButton::mbLeft) return false;
    updateBar();
    int position = 0;
    // A press on the scroll bar takes precedence over moving the caret.
    FPressOnBar = FBar.MouseDown(X, Y, position);
    if (FPressOnBar) {
        SetTopLine(position);
        return true;
    }
    if (doubled) return true;  // the second press of a double click keeps the word
    const int top = FTopLine;
    moveCaret(PositionAt(X, Y), (Shift & kShiftShift) != 0);
    FTopLine = top;  // a press scrolls nothing
    FSelecting = true;
    return true;
}

bool TRichEditPack::MouseMove(uint8_t, int X, int Y) {
    int position = 0;
    // A drag that started on the bar scrolls before any text selection is considered.
    if (FBar.MouseMove(X, Y, position)) {
        SetTopLine(position);
        return true;
    }
    if (!FSelecting) return false;
    moveCaret(PositionAt(X, Y), true);
    return true;
}

bool TRichEditPack::MouseUp(vcl::TMouseButton, uint8_t Shift, int X, int Y) {
    int position = 0;
    if (FBar.MouseUp(X, Y, position)) {
        SetTopLine(position);
        return true;
    }
    if (!FSelecting) return false;
    // The release point is applied as a last move before the drag ends.
    MouseMove(Shift, X, Y);
    FSelecting = false;
    return true;
}

// Selects the run of word characters around the caret on its line. FDoubled makes the next press
// keep that selection.
void TRichEditPack::DblClick() {
    vcl::TWinControl::DblClick();
    FSecondPress = true;
    if (FPressOnBar) return;  // a double click on the bar is two presses there
    FSelecting = false;
    const auto& lines = Lines();
    if (lines.empty()) return;
    const TTextPos p = clampPos(FCaret);
    const std::string text = lines[size_t(p.Line)].Text();
    int b = p.Offset, e = p.Offset;
    while (b > 0 && rtl::IsWordChar(text[size_t(b - 1)])) --b;
    while (e < int(text.size()) && rtl::IsWordChar(text[size_t(e)])) ++e;
    FAnchor = {p.Line, b};
    FCaret = {p.Line, e};
    FGoalX = -1;
    FDoubled = true;
}

void TRichEditPack::ClickAt(int X, int Y) {
    // When no real press came first, a press and release are simulated at the point. Click is
    // raised only outside the bar.
    if (!FPressed) {
        MouseDown(vcl::TMouseButton::mbLeft, 0, X, Y);
        MouseUp(vcl::TMouseButton::mbLeft, 0, X, Y);
    }
    FPressed = false;
    if (!PtInRect(FBar.Bounds(), vcl::TPoint{X, Y})) Click();
}

void TRichEditPack::PaintTo(vcl::TCanvas& Canvas, int X, int Y) {
    Canvas.Brush.Color = Color;
    Canvas.Brush.Clear = false;
    Canvas.FillRect(vcl::Bounds(X, Y, Width, Height));
    gdi::HDC dc = Canvas.Handle();
    if (!dc) return;
    const auto& lines = Lines();
    // The top line is clamped again here, because the height may have changed since it was set.
    FTopLine = std::clamp(FTopLine, 0, MaxTopLine());
    const TTextPos selB = clampPos(SelStart()), selE = clampPos(SelEnd());
    const bool selection = SelAvail();
    // Text is drawn transparently, so it does not paint over the highlight behind it.
    int oldMode = gdi::SetBkMode(dc, gdi::TRANSPARENT);
    {
        TFonts fonts(FDocument, dc);
        TMeasure measure(FDocument);
        auto drawText = [&](const TLayoutLine& line, int y, bool selected) {
            for (const TLayoutPiece& p : line.Pieces) {
                if (p.Text.empty()) continue;
                fonts.Select(p.Format);
                gdi::SetTextColor(dc, selected ? vcl::ColorToRGB(kHighlightText) : RunColor(FDocument, p.Format));
                // Each piece is placed so that its baseline sits on the line's baseline.
                gdi::TextOut(dc, X + p.X, y + line.Ascent - p.Ascent, p.Text.data(), int(p.Text.size()));
            }
        };
        int y = Y + kMarginY;
        for (size_t i = size_t(FTopLine); i < lines.size() && y < Y + Height; ++i) {
            const TLayoutLine& line = lines[i];
            const int li = int(i);
            if (selection && li >= selB.Line && li <= selE.Line) {
                // the selected part on the highlight colour, its text in the highlight's text colour
                const int len = int(line.Text().size());
                const int from = li == selB.Line ? selB.Offset : 0, to = li == selE.Line ? selE.Offset : len;
                int left = OffsetX(measure, line, from), right = OffsetX(measure, line, to);
                if (li < selE.Line) right += 4;  // the line's end is selected too
                // The line is drawn normally first. The highlight is then filled over the selected
                // span, and the text is drawn again clipped to that span in the highlight's text
                // colour.
                drawText(line, y, false);
                if (right > left) {
                    const vcl::TRect r = vcl::Rect(X + left, y, X + right, y + line.Height);
                    Canvas.Brush.Color = kHighlight;
                    Canvas.FillRect(r);
                    vcl::TClipScope clip(Canvas, r);
                    drawText(line, y, true);
                }
            } else {
                drawText(line, y, false);
            }
            // Borders are drawn for lines that belong to a table row.
            if (FDocument.Paragraphs[size_t(line.Paragraph)].IsTableRow()) drawBorders(Canvas, li, X, y);
            if (li == FCaret.Line && Focused()) {
                // the caret, as tall as the text where it stands
                const TTextPos caret = clampPos(FCaret);
                const TLayoutPiece* piece = nullptr;  // the last text starting at the caret or before it
                int at = 0;
                for (const TLayoutPiece& p : line.Pieces) {
                    // Picks the last piece with text whose start is at or before the caret's
                    // offset, so the caret takes that font's height.
                    if (at > caret.Offset && piece) break;
                    if (!p.Text.empty()) piece = &p;
                    at += int(PieceBytes(p));
                }
                const int height = piece ? fonts.Metrics(piece->Format).first : line.Height;
                const int cx = X + OffsetX(measure, line, caret.Offset);
                const int top = piece ? y + line.Ascent - piece->Ascent : y;
                Canvas.Brush.Color = vcl::clBlack;
                // The caret is one pixel wide and is cut off at the bottom of its line.
                Canvas.FillRect(vcl::Rect(cx, top, cx + 1, std::min(top + height, y + line.Height)));
            }
            y += line.Height;
        }
    }
    gdi::SetBkMode(dc, oldMode);
    if (FScrollBar) {
        updateBar();
        FBar.Paint(Canvas, X, Y);
    }
}

void TRichEditPack::drawBorders(vcl::TCanvas& Canvas, int Line, int X, int Y) const {
    const auto& lines = Lines();
    const TLayoutLine& line = lines[size_t(Line)];
    const TRtfParagraph& row = FDocument.Paragraphs[size_t(line.Paragraph)];
    // a row of several lines has its top border over the first and its bottom under the last
    const bool first = Line == 0 || lines[size_t(Line - 1)].Paragraph != line.Paragraph;
    const bool last = Line + 1 == int(lines.size()) || lines[size_t(Line + 1)].Paragraph != line.Paragraph;
    const std::vector<std::pair<int, int>> edges = CellEdges(row);
    Canvas.Brush.Color = vcl::clBlack;
    // Borders are drawn only for cells that have both edges and a border byte.
    for (size_t c = 0; c < edges.size() && c < row.CellBorders.size(); ++c) {
        const uint8_t b = row.CellBorders[c];
        const int l = X + edges[c].first, r = X + edges[c].second, bottom = Y + line.Height;
        // Top and bottom borders reach r + 1 so they meet the right border's column.
        if ((b & kBorderTop) && first) Canvas.FillRect(vcl::Rect(l, Y, r + 1, Y + 1));
        if ((b & kBorderBottom) && last) Canvas.FillRect(vcl::Rect(l, bottom - 1, r + 1, bottom));
        if (b & kBorderLeft) Canvas.FillRect(vcl::Rect(l, Y, l + 1, bottom));
        if (b & kBorderRight) Canvas.FillRect(vcl::Rect(r, Y, r + 1, bottom));
    }
}

std::string TRichEditPack::DescribeState() const {
    std::string s = "paragraphs=" + std::to_string(FDocument.Paragraphs.size());
    if (ReadOnly) s += " read-only";
    const auto& lines = Lines();
    s += " lines=" + std::to_string(lines.size()) + " top line " + std::to_string(FTopLine + 1);
    if (FScrollBar) s += " scroll bar";
    if (SelAvail()) {
        // the selected text with its line breaks and tabs as \n and \t, its first 57 bytes when long
        std::string sel = SelText();
        for (size_t at = 0; (at = sel.find("\r\n", at)) != std::string::npos;) sel.replace(at, 2, "\n");
        const bool cut = sel.size() > 60;
        if (cut) {
            size_t n = 57;
            while (n > 0 && (static_cast<unsigned char>(sel[n]) & 0xC0) == 0x80) --n;
            sel.resize(n);
        }
        std::string shown;
        for (char c : sel) shown += c == '\n' ? std::string("\\n") : c == '\t' ? std::string("\\t") : std::string(1, c);
        s += " selection \"" + shown + (cut ? "...\"" : "\"");
    }
    if (size_t(FTopLine) < lines.size()) {
        std::string first = lines[size_t(FTopLine)].Text();
        if (first.size() > 60) first = first.substr(0, 57) + "...";
        s += " \"" + first + "\"";
    }
    const TTextPos caret = clampPos(FCaret);
    // The line and offset are shown counting from 1.
    s += " caret " + std::to_string(caret.Line + 1) + ":" + std::to_string(caret.Offset + 1);
    return s;
}

}  // namespace richedit
