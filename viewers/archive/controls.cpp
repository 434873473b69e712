/*
 * Draws and drives two headless controls, a flat button bound to an action and a report-style list
 * view, using plain GDI calls on the canvas's device context. Every piece of text goes through one
 * helper that selects a font made from the control's font into the DC for that call only; the same
 * path measures text and shortens it with dots. The list view keeps its rows and their Selected
 * flags in Items, plus a scroll offset that is clamped each time it is read. ClickAt and
 * MouseWheel turn pixels and wheel notches into column clicks, row selections and scrolling, using
 * the fixed row geometry that PaintTo also uses.
 */
#include "viewers/archive/controls.h"

#include <algorithm>
#include <cstdio>
#include <numeric>

#include "platform/gdi/gdi.h"
#include "platform/rtl/sysutils.h"
#include "platform/vcl/dialogs.h"
#include "explorer/sysicons.h"

namespace archiveviewer {

namespace {

// Drops single '&' accelerator marks and leaves one '&' of each doubled pair. In "A&&B" the first
// '&' is kept because '&' follows it, and the second is dropped because 'B' follows it, giving
// "A&B". "&OK" gives "OK", and a trailing '&' is kept.
std::string withoutAccelerator(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '&' && i + 1 < s.size() && s[i + 1] != '&') continue;
        out += s[i];
    }
    return out;
}

// The brush is made solid first so the fill is painted; the pen draws the one-pixel outline.
void frame(vcl::TCanvas& c, int x, int y, int w, int h, vcl::TColor fill, vcl::TColor pen) {
    c.Brush.Color = fill;
    c.Brush.Clear = false;
    c.Pen.Color = pen;
    c.Rectangle(x, y, x + w, y + h);
}

}  // namespace

namespace {

// The control's font selected into a device context for as long as it lives.
class TControlFont {
public:
    // Only the font's name and its bold style carry over, and the height is always the same. The
    // face name is cut to fit the LOGFONT buffer. If the font cannot be created, nothing is
    // selected and the text uses the DC's current font.
    TControlFont(gdi::HDC dc, const vcl::TFont& font) : FDC(dc) {
        gdi::LOGFONT lf;
        lf.lfHeight = -11;  // 8 points at 96 pixels per inch
        lf.lfWeight = (font.Style & vcl::fsBold) ? gdi::FW_BOLD : gdi::FW_NORMAL;
        std::snprintf(lf.lfFaceName, sizeof lf.lfFaceName, "%s", font.Name.c_str());
        FFont = gdi::CreateFontIndirect(&lf);
        FOld = FFont ? gdi::SelectObject(dc, FFont) : nullptr;
    }
    // The old object is selected back before the created font is deleted, because GDI should not
    // delete a font that is still selected into a DC.
    ~TControlFont() {
        if (FOld) gdi::SelectObject(FDC, FOld);
        if (FFont) gdi::DeleteObject(FFont);
    }
    TControlFont(const TControlFont&) = delete;
    TControlFont& operator=(const TControlFont&) = delete;

private:
    gdi::HDC FDC;
    gdi::HFONT FFont = nullptr;
    gdi::HGDIOBJ FOld = nullptr;
};

// Measures the width in the font currently selected into dc. If the call fails the result is 0,
// because sz starts zeroed.
int extentOf(gdi::HDC dc, const std::string& text) {
    gdi::SIZE sz{};
    gdi::GetTextExtentPoint32(dc, text.data(), int(text.size()), &sz);
    return sz.cx;
}

}  // namespace

// Returns without drawing when there is no DC, no text or an empty clip. Disabled text is drawn
// mid grey on a transparent background.
void DrawControlText(vcl::TCanvas& canvas, const vcl::TFont& font, int x, int y, const vcl::TRect& clip,
                     const std::string& text, bool enabled) {
    gdi::HDC dc = canvas.Handle();
    if (!dc || text.empty() || clip.Width() <= 0 || clip.Height() <= 0) return;
    TControlFont f(dc, font);
    gdi::SetBkMode(dc, gdi::TRANSPARENT);
    gdi::SetTextColor(dc, enabled ? vcl::ColorToRGB(font.Color) : gdi::RGB(128, 128, 128));
    const gdi::RECT r{clip.Left, clip.Top, clip.Right, clip.Bottom};
    gdi::ExtTextOut(dc, x, y, gdi::ETO_CLIPPED, &r, text.c_str(), gdi::UINT(text.size()), nullptr);
}

int ControlTextWidth(vcl::TCanvas& canvas, const vcl::TFont& font, const std::string& text) {
    // A canvas without a handle is measured on a temporary memory DC compatible with the screen.
    gdi::HDC dc = canvas.Handle() ? canvas.Handle() : gdi::CreateCompatibleDC(nullptr);
    int w = 0;
    {
        TControlFont f(dc, font);
        w = extentOf(dc, text);
    }
    if (!canvas.Handle()) gdi::DeleteDC(dc);
    return w;
}

std::string FitControlText(vcl::TCanvas& canvas, const vcl::TFont& font, const std::string& text, int width) {
    // Text that already fits comes back unchanged, without dots.
    if (ControlTextWidth(canvas, font, text) <= width) return text;
    // Whole characters are dropped from the end until the rest and the dots fit.
    std::string head = text;
    // Trailing UTF-8 continuation bytes (10xxxxxx) go first and then their lead byte, so "ab"
    // followed by C3 A9 loses both bytes and becomes "ab". If nothing fits, the result is "..."
    // alone.
    while (!head.empty()) {
        while (!head.empty() && (uint8_t(head.back()) & 0xC0) == 0x80) head.pop_back();
        if (!head.empty()) head.pop_back();
        if (ControlTextWidth(canvas, font, head + "...") <= width) break;
    }
    return head + "...";
}

void TSpeedButton::Click() {
    // A button whose action is disabled ignores clicks as well.
    if (!Enabled()) return;
    // What a handler raises ends as the message loop ends it: shown, a silent abort not.
    try {
        if (Action) Action->Execute();
        else vcl::TControl::Click();
    } catch (const rtl::EAbort&) {
    } catch (const std::exception& e) {
        // Exceptions of other types leave Click uncaught.
        vcl::ShowException(e);
    }
}

std::string TSpeedButton::DescribeState() const {
    // Returns empty without an action. Otherwise it gives the name, the quoted caption and "
    // disabled" when the action is off, for example: action actGo "&Go" disabled.
    if (!Action) return {};
    return "action " + Action->Name() + " \"" + Action->Caption + "\"" + (Action->Enabled ? "" : " disabled");
}

void TSpeedButton::PaintTo(vcl::TCanvas& canvas, int x, int y) {
    frame(canvas, x, y, Width, Height, vcl::clBtnFace, 0x808080);
    // The action's caption wins over the button's own. It is drawn 6 pixels in and clipped to the
    // button.
    std::string text = withoutAccelerator(Action ? Action->Caption : Caption);
    DrawControlText(canvas, Font, x + 6, y + 6, vcl::Bounds(x, y, Width, Height), text, Enabled());
}

void TListView::Clear() {
    Items.clear();
    FTopIndex = 0;  // rows filled in again start at the top
}

int TListView::SelCount() const {
    return int(std::count_if(Items.begin(), Items.end(), [](const TListItem& i) { return i.Selected; }));
}

void TListView::ColumnClick(int column) {
    // Indexes outside Columns are dropped, so OnColumnClick only ever receives a valid column.
    if (column < 0 || column >= int(Columns.size())) return;
    if (OnColumnClick) OnColumnClick(this, column);
}

void TListView::SelectItem(int index, bool selected) {
    if (index < 0 || index >= int(Items.size())) return;
    // Without MultiSelect, selecting a row first clears every other selected row and fires
    // OnSelectItem(false) for each. This happens even when the row itself is already selected.
    if (selected && !MultiSelect)
        for (int i = 0; i < int(Items.size()); ++i)
            if (i != index && Items[size_t(i)].Selected) {
                Items[size_t(i)].Selected = false;
                if (OnSelectItem) OnSelectItem(this, i, false);
            }
    // OnSelectItem fires only when this row's state really changes.
    if (Items[size_t(index)].Selected == selected) return;
    Items[size_t(index)].Selected = selected;
    if (OnSelectItem) OnSelectItem(this, index, selected);
}

namespace {

// ClickAt and PaintTo share this geometry. The header is one row plus 2, that is 19 pixels.
constexpr int kRowHeight = 17;
constexpr int kHeaderHeight = kRowHeight + 2;
constexpr int kImageWidth = 18;  // a 16-pixel icon and its gap

}  // namespace

void TListView::ClickAt(int X, int Y) {
    if (Y < kHeaderHeight) {
        // Columns lie side by side from X 0. With widths 100 and 80, X=120 falls in [100,180) and
        // clicks column 1.
        for (int c = 0, left = 0; c < int(Columns.size()); left += Columns[size_t(c)].Width, ++c)
            if (X >= left && X < left + Columns[size_t(c)].Width) ColumnClick(c);
        return;
    }
    // With the 19-pixel header and 17-pixel rows, Y=58 gives (58-19)/17 = 2, so the row is
    // TopIndex()+2.
    const int row = TopIndex() + (Y - kHeaderHeight) / kRowHeight;
    for (int i = 0; i < int(Items.size()); ++i)
        if (i != row) SelectItem(i, false);
    // SelectItem ignores a row past the items, so a click below them leaves every row deselected.
    SelectItem(row, true);
}

void TListView::CustomSort(const std::function<int(const TListItem&, const TListItem&)>& compare) {
    // The three-way result becomes the strict "less than" that std::stable_sort needs.
    std::stable_sort(Items.begin(), Items.end(),
                     [&](const TListItem& a, const TListItem& b) { return compare(a, b) < 0; });
}

// A height of 200 gives (200-19)/17 = 10 whole rows; a height below the header gives 0.
int TListView::VisibleRowCount() const { return std::max(0, (Height - kHeaderHeight) / kRowHeight); }

// Clamped when read as well: the rows and the height may have changed since it was set.
int TListView::TopIndex() const {
    // Keeps the offset between 0 and rows minus visible. With 25 rows and 10 visible, the offset
    // can be 0 to 15. The inner max stops the upper bound going negative, which std::clamp
    // forbids.
    return std::clamp(FTopIndex, 0, std::max(0, int(Items.size()) - VisibleRowCount()));
}

void TListView::SetTopIndex(int index) {
    // The raw value is stored and then replaced by its clamped form, so the field itself stays in
    // range.
    FTopIndex = index;
    FTopIndex = TopIndex();
}

bool TListView::MouseWheel(int WheelDelta, uint8_t Shift, int, int) {
    // When the lowest Shift bit is set, or when every row fits, the wheel is left to the caller
    // and false is returned.
    if ((Shift & 1) || int(Items.size()) <= VisibleRowCount()) return false;
    SetTopIndex(TopIndex() + vcl::WheelLines(WheelDelta));
    return true;
}

void TListView::Describe(std::string& out, int indent) const {
    vcl::TWinControl::Describe(out, indent);
    // Each nesting level below indent adds two spaces. Selected rows start with "* " and sub-items
    // follow " | ".
    const std::string pad(size_t(indent + 1) * 2, ' ');
    out += pad + "columns:";
    for (const auto& c : Columns) out += " \"" + c.Caption + "\"";
    out += "\n";
    for (const auto& it : Items) {
        out += pad + (it.Selected ? "* " : "  ") + it.Caption;
        for (const auto& s : it.SubItems) out += " | " + s;
        out += "\n";
    }
}

void TListView::PaintTo(vcl::TCanvas& canvas, int x, int y) {
    canvas.Brush.Color = vcl::clWindow;
    canvas.Brush.Clear = false;
    canvas.FillRect(vcl::Bounds(x, y, Width, Height));
    const int rowHeight = kRowHeight;
    int cx = x;
    for (const auto& c : Columns) {
        // Header cells are 19 pixels tall, and their captions are clipped 2 pixels short of the
        // column edge.
        frame(canvas, cx, y, c.Width, rowHeight + 2, vcl::clBtnFace, 0x808080);
        DrawControlText(canvas, Font, cx + 4, y + 3, vcl::Bounds(cx, y, c.Width - 2, rowHeight), c.Caption);
        cx += c.Width;
    }
    int ry = y + rowHeight + 2;
    // A row is painted while its top is above the bottom edge, so the last one may be cut off.
    for (size_t i = size_t(TopIndex()); i < Items.size(); ++i) {
        const TListItem& it = Items[i];
        if (ry >= y + Height) break;
        if (it.Selected) {
            canvas.Brush.Color = 0x6A240A;  // highlight
            canvas.FillRect(vcl::Bounds(x, ry, Width, rowHeight));
        }
        // This per-row copy holds the text colour, white on the highlight, without touching the
        // control's Font.
        vcl::TFont font;
        font.Assign(Font);
        font.Color = it.Selected ? vcl::clWhite : vcl::clBlack;
        cx = x;
        for (size_t col = 0; col < Columns.size(); ++col) {
            // Column n shows sub-item n-1, and a missing sub-item is drawn as empty text.
            const std::string& text = col == 0 ? it.Caption : col - 1 < it.SubItems.size() ? it.SubItems[col - 1] : std::string();
            const int width = Columns[col].Width;
            // The first column starts with the row's small image.
            const int indent = col == 0 && SmallImages && it.ImageIndex >= 0 && width >= kImageWidth + 2 ? kImageWidth : 0;
            // The icon needs a column at least 20 pixels wide and shifts the text by 18. A
            // 100-pixel column with an icon shortens text to 100-8-18 = 74 pixels.
            if (indent) shell::PaintSystemIcon(canvas, cx + 2, ry, it.ImageIndex, 16);
            // A text wider than its column ends in dots rather than being cut mid-figure.
            DrawControlText(canvas, font, cx + 4 + indent, ry + 2,
                            vcl::Bounds(cx + indent, ry, width - 4 - indent, rowHeight),
                            FitControlText(canvas, font, text, width - 8 - indent));
            cx += width;
        }
        ry += rowHeight;
    }
}

}  // namespace archiveviewer
