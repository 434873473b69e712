/*
 * Lays out, paints and handles input for the common controls: tool buttons on a tool bar, the
 * bands of a cool bar, status panels, a progress bar, a date-time picker and a report-style list
 * view. Each control gets its geometry from its own fields at layout or paint time, so the bars
 * follow their buttons, bands or panels as they are then. The list view keeps its row selection
 * and focus in FSel, addressed by each row's FIndex, so every change to the rows must keep those
 * indices and the selection's row count in step. Its scroll offsets are stored raw and clamped on
 * read. Mouse presses try a header divider first, then the vertical bar, then the horizontal bar,
 * then the rows, and FPressed lets ClickAt skip the click that ends a press already handled.
 */
#include "platform/vcl/comctrls.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "platform/vcl/actnlist.h"
#include "platform/vcl/edges.h"
#include "platform/vcl/imglist.h"

namespace vcl {

namespace {

constexpr int kSeparatorWidth = 8;
constexpr int kGripWidth = 10;  // a cool-bar band's grip and the gap after it
constexpr int kSizeGrip = 14;
constexpr TColor kHighlight = 0x6A240A;  // the selection colour

// The image list of the tool bar a button sits on.
TCustomImageList* imagesOf(const TToolButton& b) {
    // A button whose parent is not a TToolBar, or that has no parent, yields null here and so
    // paints no image.
    auto* bar = dynamic_cast<TToolBar*>(b.Parent());
    return bar ? bar->Images : nullptr;
}

}  // namespace

// ---- tool buttons ------------------------------------------------------------------------

int TToolButton::ShownImageIndex() const { return Action ? Action->ImageIndex : ImageIndex; }

// Returns a reference into the action or the button, which stays valid only while that object
// lives.
const std::string& TToolButton::ShownHint() const { return Action ? Action->Hint : Hint; }

bool TToolButton::Enabled() const {
    // A separator is never enabled, so Click does nothing for it.
    if (Style == TToolButtonStyle::tbsSeparator) return false;
    // The action's Enabled is read on every call, so the button follows the action without being
    // told of a change.
    return TControl::Enabled() && (!Action || Action->Enabled);
}

// Checking Enabled first keeps a disabled action from being executed through its button.
void TToolButton::Click() {
    if (!Enabled()) return;
    if (Action) Action->Execute();
    else TControl::Click();
}

void TToolButton::PaintTo(TCanvas& Canvas, int X, int Y) {
    if (Style == TToolButtonStyle::tbsSeparator) {
        // an etched line down the middle
        const int x = X + Width / 2 - 1;
        // Example: Width 8 gives x = X+3, a 2-pixel etched line from X+3 to X+5, inset one pixel
        // at the top and bottom.
        DrawEdge(Canvas, TRect{x, Y + 1, x + 2, Y + Height - 1}, TEdgeKind::Sunken);
        return;
    }
    // A flat button shows no face until pointed at: only its image.
    TCustomImageList* images = imagesOf(*this);
    // Without an image list nothing is drawn at all, not even a face.
    if (!images) return;
    // The image is centred: Width 23 with a 16-pixel image puts it at X+3; Enabled() is passed on
    // so a disabled button's image is drawn greyed.
    images->Draw(Canvas, X + (Width - images->Width()) / 2, Y + (Height - images->Height()) / 2, ShownImageIndex(),
                 Enabled());
}

std::string TToolButton::DescribeState() const {
    if (Style == TToolButtonStyle::tbsSeparator) return "separator";
    std::string s = Action ? "action " + Action->Name() : std::string();
    // Example: action "actSave" with hint "Save" gives action actSave hint "Save", and " disabled"
    // is appended when the button is disabled.
    if (!ShownHint().empty()) s += (s.empty() ? "" : " ") + std::string("hint \"") + ShownHint() + "\"";
    if (!Enabled()) s += " disabled";
    return s;
}

// ---- tool bar --------------------------------------------------------------------------

TToolBar::TToolBar(TComponent* owner) : TWinControl(owner) {
    // The 4 extra pixels give the 2-pixel margin above and below that Realign uses for its y of 2.
    Height = ButtonHeight + 4;
}

TToolButton* TToolBar::AddButton(const std::string& name, TAction* action) {
    auto* b = new TToolButton(this);
    b->SetName(name);
    b->Action = action;
    // A null action is what makes the button a separator, so it takes the narrow width in Realign.
    if (!action) b->Style = TToolButtonStyle::tbsSeparator;
    // The button must be a child before Realign runs, because Realign places only what Controls
    // lists.
    b->SetParent(this);
    Realign();
    return b;
}

void TToolBar::Realign() {
    int x = 0;
    // Hidden controls take no room. Example: a button, a separator and a button are placed at x 0,
    // 23 and 31.
    for (int i = 0; i < ControlCount(); ++i) {
        TControl* c = Controls(i);
        if (!c->Visible()) continue;
        auto* b = dynamic_cast<TToolButton*>(c);
        const int w = b && b->Style == TToolButtonStyle::tbsSeparator ? kSeparatorWidth : ButtonWidth;
        c->SetBounds(x, 2, w, ButtonHeight);
        x += w;
    }
}

// ---- cool bar --------------------------------------------------------------------------

TCoolBar::TCoolBar(TComponent* owner) : TWinControl(owner) {
    Align = TAlign::alTop;
    // Only a starting height: Realign replaces it with the tallest band plus 4.
    Height = 30;
}

void TCoolBar::Realign() {
    int x = 0, tallest = 0;
    for (int i = 0; i < ControlCount(); ++i) {
        TControl* c = Controls(i);
        if (!c->Visible()) continue;
        // The first pass finds the tallest visible band so that the bar can grow to hold it.
        tallest = std::max(tallest, c->Height);
    }
    const int count = ControlCount();
    for (int i = 0; i < count; ++i) {
        TControl* c = Controls(i);
        if (!c->Visible()) continue;
        // the bands share the width; the last one takes what is left
        const int w = i + 1 == count ? Width - x : std::max(0, Width / count);
        // Each band's control starts after its grip and keeps 2 pixels free at its right. With w
        // 100 it gets x+10 and width 88; std::max stops a narrow share from giving a negative
        // width.
        c->SetBounds(x + kGripWidth, 2, std::max(0, w - kGripWidth - 2), c->Height);
        // Lets the band's own child, such as a tool bar, lay out its controls inside the new
        // bounds.
        c->Realign();
        x += w;
    }
    if (tallest > 0) Height = tallest + 4;
}

void TCoolBar::PaintTo(TCanvas& Canvas, int X, int Y) {
    TWinControl::PaintTo(Canvas, X, Y);
    // an etched line above and below the bands, a raised grip at each band's left
    DrawEdge(Canvas, TRect{X, Y, X + Width, Y + 2}, TEdgeKind::Etched);
    DrawEdge(Canvas, TRect{X, Y + Height - 2, X + Width, Y + Height}, TEdgeKind::Etched);
    for (int i = 0; i < ControlCount(); ++i) {
        const TControl* c = Controls(i);
        if (!c->Visible()) continue;
        // The grip sits 2 pixels right of the band's start, which is its control's Left minus
        // kGripWidth; it is 3 pixels wide and inset 3 pixels from the top and bottom.
        const int gx = X + c->Left - kGripWidth + 2;
        DrawEdge(Canvas, TRect{gx, Y + 3, gx + 3, Y + Height - 3}, TEdgeKind::Raised);
    }
}

// ---- status bar ------------------------------------------------------------------------

TStatusBar::TStatusBar(TComponent* owner) : TWinControl(owner) {
    Align = TAlign::alBottom;
    Height = 19;
}

TRect TStatusBar::PanelRect(int i) const {
    // An index outside the panels gives an empty rectangle, which PaintTo skips because its width
    // is 0.
    if (i < 0 || i >= int(Panels.size())) return {};
    int x = 0;
    // Each earlier panel adds its width plus a 2-pixel gap.
    for (int k = 0; k < i; ++k) x += Panels[size_t(k)].Width + 2;
    // Example: widths 100 and 50 and a third panel on a 400-pixel bar with its grip give 0..100,
    // 102..152 and 154..386.
    int right = i + 1 == int(Panels.size()) ? Width - (SizeGrip ? kSizeGrip : 0) : x + Panels[size_t(i)].Width;
    // std::max keeps Right no less than Left when the panels run past the bar's width.
    return TRect{x, 2, std::max(x, right), Height};
}

void TStatusBar::PaintTo(TCanvas& Canvas, int X, int Y) {
    TWinControl::PaintTo(Canvas, X, Y);
    Canvas.Font.Assign(Font);
    // "Wg" measures a line with both ascenders and descenders, which is used to centre the text
    // vertically.
    const int textHeight = Canvas.TextHeight("Wg");
    for (int i = 0; i < int(Panels.size()); ++i) {
        TRect r = PanelRect(i);
        r = TRect{X + r.Left, Y + r.Top, X + r.Right, Y + r.Bottom};
        // Panels pushed past the bar's width paint nothing.
        if (r.Width() <= 0) continue;
        DrawEdge(Canvas, r, TEdgeKind::Sunken);
        // the text stays inside its panel
        TClipScope clip(Canvas, TRect{r.Left + 1, r.Top + 1, r.Right - 1, r.Bottom - 1});
        // A clear brush draws the text without a background over the sunken face; it is reset
        // afterwards so that later fills paint.
        Canvas.Brush.Clear = true;
        Canvas.TextOut(r.Left + 3, r.Top + (r.Height() - textHeight) / 2, Panels[size_t(i)].Text);
        Canvas.Brush.Clear = false;
    }
    if (SizeGrip) {
        // three pairs of diagonal lines in the bottom-right corner
        const int right = X + Width - 1, bottom = Y + Height - 1;
        for (int k = 0; k < 3; ++k)
            for (int j = 0; j < 2; ++j) {
                // The distances are 3,4 then 7,8 then 11,12: each pair is a highlight line
                // followed by a shadow line, drawn at 45 degrees across the corner.
                const int d = 3 + 4 * k + j;
                Canvas.Pen.Color = j == 0 ? kEdgeHighlight : kEdgeShadow;
                Canvas.MoveTo(right - d, bottom);
                Canvas.LineTo(right + 1, bottom - d - 1);
            }
    }
}

std::string TStatusBar::DescribeState() const {
    std::string s;
    // Example: panels "Ready" and "" give [Ready] [].
    for (const auto& p : Panels) s += (s.empty() ? "" : " ") + std::string("[") + p.Text + "]";
    return s;
}

// ---- progress bar ----------------------------------------------------------------------

void TProgressBar::SetPosition(int value) {
    // The upper bound is max(Min, Max) because std::clamp needs hi not below lo; with Max below
    // Min every value becomes Min. Example: 0..100 and 150 give 100.
    value = std::clamp(value, Min, std::max(Min, Max));
    // An unchanged position neither counts a repaint nor invalidates.
    if (value == FPosition) return;
    FPosition = value;
    ++FRepaints;
    Invalidate();
}

void TProgressBar::PaintTo(TCanvas& Canvas, int X, int Y) {
    TWinControl::PaintTo(Canvas, X, Y);
    DrawEdge(Canvas, Bounds(X, Y, Width, Height), TEdgeKind::Sunken);
    // Two pixels of sunken edge come off each side.
    const int inner = std::max(0, Width - 4);
    const int64_t span = std::max<int64_t>(int64_t(Max) - Min, 1);
    // The product is taken in 64 bits so it cannot overflow, and span is at least 1, so Min equal
    // to Max does not divide by zero. Example: Width 104, 0..200 and Position 50 fill 100*50/200 =
    // 25 pixels.
    const int filled = int(std::clamp<int64_t>(int64_t(inner) * (int64_t(FPosition) - Min) / span, 0, inner));
    Canvas.Brush.Clear = false;
    Canvas.Brush.Color = kHighlight;
    Canvas.FillRect(Bounds(X + 2, Y + 2, filled, std::max(0, Height - 4)));
}

// ---- date-time picker -----------------------------------------------------------------

TDateTimePicker::TDateTimePicker(TComponent* owner) : TWinControl(owner) {
    Color = clWindow;
    // The picker takes the focus with Tab, which the keyboard editing needs.
    TabStop = true;
}

namespace {

int daysIn(int year, int month) {
    static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // A month out of range answers 31 rather than reading outside the table.
    if (month < 1 || month > 12) return 31;
    // Example: 1900 is not a leap year (divisible by 100 but not by 400), while 2000 and 2024 are,
    // so February has 29 days in them.
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return days[month - 1] + (month == 2 && leap ? 1 : 0);
}

// Each part's place in the text "YYYY-MM-DD hh:mm:ss", its width and its range.
struct TPartRange {
    int Offset, Width, Low, High;
};
// The offsets match DescribeState's format, so PaintTo can measure the text up to a part to
// highlight it.
constexpr TPartRange kParts[6] = {{0, 4, 1601, 9999}, {5, 2, 1, 12}, {8, 2, 1, 31},
                                  {11, 2, 0, 23},     {14, 2, 0, 59}, {17, 2, 0, 59}};

}  // namespace

bool TDateTimePicker::setPart(int part, int value) {
    // part must be 0..5, because kParts and this table are indexed with it unchecked.
    int* field[6] = {&Year, &Month, &Day, &Hour, &Minute, &Second};
    if (value < kParts[part].Low || value > kParts[part].High) return false;
    // The day is checked against the month as it stands now.
    if (part == 2 && value > daysIn(Year, Month)) return false;
    // An unchanged value reports success without OnChange.
    if (*field[part] == value) return true;
    *field[part] = value;
    // A changed year or month pulls the day in. Example: 2024-01-31 with Month set to 2 becomes
    // 2024-02-29, and OnChange runs once.
    Day = std::min(Day, daysIn(Year, Month));
    if (OnChange) OnChange(this);
    return true;
}

bool TDateTimePicker::KeyDown(uint16_t key, uint8_t shift) {
    // Any modifier leaves the key unhandled.
    if (shift) return false;
    int* field[6] = {&Year, &Month, &Day, &Hour, &Minute, &Second};
    switch (key) {
        // Adding 5 rather than subtracting 1 keeps the remainder non-negative, so Left from the
        // year wraps to the second.
        case VK_LEFT: FPart = (FPart + 5) % 6; break;
        case VK_RIGHT: FPart = (FPart + 1) % 6; break;
        case VK_UP:
        case VK_DOWN: {
            // steps round within the part's range
            const int low = kParts[FPart].Low, high = FPart == 2 ? daysIn(Year, Month) : kParts[FPart].High;
            const int span = high - low + 1, step = key == VK_UP ? 1 : -1;
            // The remainder is shifted by span because C++ % keeps a negative sign. Example: Month
            // 1 Down gives (1-1-1)%12 = -1, then (-1+12)%12 = 11, so Month 12; Month 12 Up gives
            // 1.
            setPart(FPart, low + ((*field[FPart] - low + step) % span + span) % span);
            break;
        }
        default: return false;
    }
    // Moving or stepping a part drops any half-typed digits, so the next digit starts a new value.
    FTyped.clear();
    return true;
}

void TDateTimePicker::KeyPress(char& key) {
    // The digit test comes after the base handler, which takes the key by reference.
    TWinControl::KeyPress(key);
    if (key < '0' || key > '9') return;
    FTyped += key;
    const int value = std::atoi(FTyped.c_str());
    const bool complete = int(FTyped.size()) >= kParts[FPart].Width;
    // a part takes the digits as they come when they make one of its values
    if (complete || FPart != 0) setPart(FPart, value);
    // A complete entry moves to the next part even when setPart rejected it (such as month 13),
    // leaving the old value. After the second's digits the part stays on the second.
    if (complete) {
        FTyped.clear();
        FPart = std::min(FPart + 1, 5);
    }
}

std::string TDateTimePicker::DescribeState() const {
    char b[80];
    std::snprintf(b, sizeof b, "%04d-%02d-%02d %02d:%02d:%02d", Year, Month, Day, Hour, Minute, Second);
    return b;
}

bool TDateTimePicker::SetValueText(const std::string& text) {
    int v[6];
    char end;
    // The trailing %c makes sscanf return 7 when anything follows the seconds, so only text that
    // ends there counts as 6 and is accepted.
    if (std::sscanf(text.c_str(), "%d-%d-%d %d:%d:%d%c", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &end) != 6)
        return false;
    const bool changed = Year != v[0] || Month != v[1] || Day != v[2] || Hour != v[3] || Minute != v[4] || Second != v[5];
    Year = v[0], Month = v[1], Day = v[2], Hour = v[3], Minute = v[4], Second = v[5];
    // OnChange runs only when some field differs from before.
    if (changed && OnChange) OnChange(this);
    return true;
}

void TDateTimePicker::PaintTo(TCanvas& Canvas, int X, int Y) {
    TWinControl::PaintTo(Canvas, X, Y);
    DrawEdge(Canvas, Bounds(X, Y, Width, Height), TEdgeKind::Sunken);
    Canvas.Font.Assign(Font);
    if (Canvas.Font.Color == clDefault) Canvas.Font.Color = clWindowText;
    TClipScope clip(Canvas, TRect{X + 2, Y + 2, X + Width - 2, Y + Height - 2});
    const std::string text = DescribeState();
    const int ty = Y + (Height - Canvas.TextHeight("Wg")) / 2;
    Canvas.Brush.Clear = true;
    Canvas.TextOut(X + 4, ty, text);
    if (Focused() && Enabled()) {
        // the chosen part shows selected
        const TPartRange& p = kParts[FPart];
        // Example: with the month chosen the offset is 5, so the highlight starts after the width
        // of "2024-".
        const int left = X + 4 + Canvas.TextWidth(text.substr(0, size_t(p.Offset)));
        // The highlighted text is the part's own digits, redrawn in white on the highlight.
        const std::string part = text.substr(size_t(p.Offset), size_t(p.Width));
        Canvas.Brush.Clear = false;
        Canvas.Brush.Color = 0x6A240A;
        Canvas.FillRect(TRect{left, ty, left + Canvas.TextWidth(part), ty + Canvas.TextHeight("Wg")});
        Canvas.Font.Color = clWhite;
        Canvas.Brush.Clear = true;
        Canvas.TextOut(left, ty, part);
    }
    // The brush is left filling for whatever paints next.
    Canvas.Brush.Clear = false;
}

}  // namespace vcl

namespace vcl {

// ---- list view ----------------------------------------------------------------------------

namespace {

constexpr int kListBar = 17;     // the width of the vertical scroll bar, the height of the horizontal one
constexpr int kListIcon = 18;    // a 16-pixel small image and its gap
constexpr int kListScrollStep = 16;  // pixels an arrow of the horizontal bar scrolls
constexpr int kDividerReach = 3;     // how far from a header divider a press still takes it
constexpr TColor kListHighlightText = clWhite;

}  // namespace

// This reads by FIndex, so FIndex must match the row's place, which Add, Delete and CustomSort
// keep.
bool TListItem::Selected() const { return FOwner->FSel.Selected(FIndex); }

void TListItem::SetSelected(bool value) { FOwner->SetItemSelected(*this, value); }

bool TListItem::Focused() const { return FOwner->ItemFocused() == this; }

void TListItem::SetFocused(bool value) {
    // Unfocusing a row that is not the focused one changes nothing.
    if (value) FOwner->SetItemFocused(this);
    else if (Focused()) FOwner->SetItemFocused(nullptr);
}

TListItem* TListItems::Add() {
    FItems.push_back(std::make_unique<TListItem>(FOwner));
    FItems.back()->FIndex = Count() - 1;
    // The selection gains a row for each item, keeping its count equal to Items.Count().
    FOwner.FSel.Add();
    return FItems.back().get();
}

void TListItems::Delete(int i) {
    if (i < 0 || i >= Count()) return;
    // The selection drops the row at its old index before the items shift down.
    FOwner.FSel.Delete(i);
    FItems.erase(FItems.begin() + i);
    // Only rows from i on moved, so only those are renumbered.
    Renumber(size_t(i));
}

void TListItems::Clear() {
    FOwner.FSel.Reset(0);
    FItems.clear();
    // The stored top row goes back to 0 along with the rows.
    FOwner.FTopIndex = 0;  // rows filled in again start at the top
}

void TListItems::Renumber(size_t from) {
    for (size_t i = from; i < FItems.size(); ++i) FItems[i]->FIndex = int(i);
}

TListView::TListView(TComponent* owner) : TWinControl(owner) {
    Color = clWindow;
    TabStop = true;
    FSel.OnChange = [this](int row, bool value) {
        // The selection reports rows by index, mapped here to the item; Item checks the bounds
        // with at().
        if (OnSelectItem) OnSelectItem(this, Items.Item(row), value);
    };
}

TListView::~TListView() = default;

TListSelection& TListView::Sel() {
    // The public MultiSelect is copied before every use through Sel, so a change to it takes
    // effect on the next selection change.
    FSel.MultiSelect = MultiSelect;
    return FSel;
}

TListItem* TListView::Selected() const {
    const int first = FSel.First();
    // A negative First() means no row is selected.
    return first >= 0 ? Items.Item(first) : nullptr;
}

void TListView::SetItemFocused(TListItem* item) {
    // A null item or one from another view clears the focus.
    FSel.SetFocused(item && item->ListView() == this ? item->Index() : -1);
}

void TListView::SetItemSelected(TListItem& item, bool value) { Sel().Set(item.Index(), value); }

void TListView::SelectAll() { Sel().SelectAll(); }

void TListView::ClearSelection() { Sel().Clear(); }

void TListView::ColumnClick(int column) {
    if (column < 0 || column >= int(Columns.size())) return;
    if (OnColumnClick) OnColumnClick(this, column);
}

void TListView::CustomSort(const std::function<int(const TListItem&, const TListItem&)>& compare) {
    // stable_sort keeps equal rows in their order; compare answering <0 means a goes before b.
    std::stable_sort(Items.FItems.begin(), Items.FItems.end(),
                     [&](const auto& a, const auto& b) { return compare(*a, *b) < 0; });
    // the rows still know where they were: the selection follows them there
    std::vector<int> to(Items.FItems.size());
    // FIndex still holds each row's old place, so to maps old to new. Example: A,B,C sorted to
    // C,A,B gives to[2]=0, to[0]=1, to[1]=2.
    for (size_t i = 0; i < to.size(); ++i) to[size_t(Items.FItems[i]->FIndex)] = int(i);
    FSel.Reorder(to);
    // Renumbering must come after the map is built, since the map reads the old indices.
    Items.Renumber();
}

// Example: Height 200 with no horizontal bar gives (200-19)/17 = 10 whole rows.
int TListView::VisibleRowCount() const { return std::max(0, (RowsBottom() - HeaderHeight) / RowHeight); }

int TListView::ColumnsWidth() const {
    int w = 0;
    for (const TListColumn& c : Columns) w += c.Width;
    return w;
}

// The bars take room from each other: a vertical bar may make the columns too wide, and a
// horizontal one may leave too little room for the rows.
bool TListView::hasHorzBar() const {
    // This uses the full Height, not RowsBottom, because RowsBottom asks this function. Example:
    // Width 300, columns 290 and 20 rows in 200 pixels: the rows need a vertical bar, and 290 >
    // 283, so the horizontal bar shows too.
    const int columns = ColumnsWidth();
    if (columns > Width) return true;
    const bool vertical = Width > kListBar && Items.Count() > std::max(0, (Height - HeaderHeight) / RowHeight);
    return vertical && columns > Width - kListBar;
}

int TListView::RowsBottom() const { return hasHorzBar() ? std::max(0, Height - kListBar) : Height; }

bool TListView::hasVertBar() const { return Width > kListBar && Items.Count() > VisibleRowCount(); }

// Example: 400 pixels of columns in 283 pixels of rows allow scrolling from 0 to 117.
int TListView::ScrollLeft() const { return std::clamp(FScrollLeft, 0, std::max(0, ColumnsWidth() - RowsWidth())); }

void TListView::SetScrollLeft(int pixels) {
    FScrollLeft = pixels;
    // The raw value is stored and then clamped through the getter.
    FScrollLeft = ScrollLeft();
}

// Clamped when read as well: the rows and the height may have changed since it was set.
int TListView::TopIndex() const { return std::clamp(FTopIndex, 0, std::max(0, Items.Count() - VisibleRowCount())); }

void TListView::SetTopIndex(int index) {
    FTopIndex = index;
    // As with the sideways scroll, the index is stored and then clamped through the getter.
    FTopIndex = TopIndex();
}

void TListView::MakeVisible(int index) {
    if (index < TopIndex()) SetTopIndex(index);
    else if (index >= TopIndex() + VisibleRowCount()) SetTopIndex(index - std::max(1, VisibleRowCount()) + 1);
}

void TListView::UpdateBar() {
    // An empty rectangle hides the bar; it is given the total, the page and the position in rows.
    FBar.Update(hasVertBar() ? Rect(Width - kListBar, 0, Width, RowsBottom()) : Rect(0, 0, 0, 0), Items.Count(),
                VisibleRowCount(), TopIndex());
    // The horizontal bar works in pixels and steps kListScrollStep per arrow.
    FHorzBar.Update(hasHorzBar() ? Rect(0, RowsBottom(), RowsWidth(), Height) : Rect(0, 0, 0, 0), ColumnsWidth(),
                    RowsWidth(), ScrollLeft(), kListScrollStep);
}

int TListView::RowsWidth() const { return hasVertBar() ? std::max(0, Width - kListBar) : Width; }

TListItem* TListView::GetItemAt(int X, int Y) const {
    if (X < 0 || X >= RowsWidth() || Y < HeaderHeight || Y >= RowsBottom()) return nullptr;
    // Example: Y 55 with top 3 gives row 3 + (55-19)/17 = 5.
    const int row = TopIndex() + (Y - HeaderHeight) / RowHeight;
    return row < Items.Count() ? Items.Item(row) : nullptr;
}

void TListView::PickRow(int index, uint8_t Shift, bool toggle) {
    if (index < 0 || index >= Items.Count()) return;
    Sel().Pick(index, Shift & kShift, Shift & kCtrl, toggle);
    // The picked row is scrolled into view, whether a press or a key picked it.
    MakeVisible(index);
}

int TListView::DividerAt(int X, int Y) const {
    if (Y < 0 || Y >= HeaderHeight || X < 0 || X >= RowsWidth()) return -1;
    // the last one near: a column dragged down to nothing can be widened again
    int found = -1;
    // Edges start at -ScrollLeft so they line up with the scrolled header.
    for (int c = 0, edge = -ScrollLeft(); c < int(Columns.size()); ++c) {
        edge += Columns[size_t(c)].Width;
        // A later column near the point replaces an earlier one. Example: widths 100 and 0 put
        // both edges at 100, so column 1 is chosen and dragging right widens it.
        if (X >= edge - kDividerReach && X <= edge + kDividerReach) found = c;
    }
    return found;
}

bool TListView::MouseDown(TMouseButton Button, uint8_t Shift, int X, int Y) {
    FPressed = false;
    FSizing = -1;
    // The bars are given the current geometry before they are tested for the press.
    UpdateBar();
    if (Button == TMouseButton::mbLeft) {
        if (const int c = DividerAt(X, Y); c >= 0) {
            FSizing = c;
            FSizingFrom = X;
            FSizingWidth = Columns[size_t(c)].Width;
            FPressed = true;  // no column click at the release
            return true;
        }
    }
    int position = 0;
    if (Button == TMouseButton::mbLeft && FBar.MouseDown(X, Y, position)) {
        SetTopIndex(position);
        FPressed = true;
        return true;
    }
    if (Button == TMouseButton::mbLeft && FHorzBar.MouseDown(X, Y, position)) {
        SetScrollLeft(position);
        FPressed = true;
        return true;
    }
    // A press on the header away from a divider, on a bar's area, or with another button is left
    // unhandled.
    if (Button != TMouseButton::mbLeft || Y < HeaderHeight || X >= RowsWidth() || Y >= RowsBottom()) return false;
    if (TListItem* it = GetItemAt(X, Y)) PickRow(it->Index(), Shift, true);
    else if (!(Shift & (kShift | kCtrl))) ClearSelection();  // below the rows
    FPressed = true;
    return true;
}

bool TListView::MouseMove(uint8_t, int X, int Y) {
    if (FSizing >= 0 && FSizing < int(Columns.size())) {
        // the divider follows the pointer, wherever on the divider it was pressed
        Columns[size_t(FSizing)].Width = std::max(0, FSizingWidth + X - FSizingFrom);
        FResized = true;
        return true;
    }
    int position = 0;
    if (FHorzBar.MouseMove(X, Y, position)) {
        SetScrollLeft(position);
        return true;
    }
    if (!FBar.MouseMove(X, Y, position)) return false;
    SetTopIndex(position);
    return true;
}

bool TListView::MouseUp(TMouseButton, uint8_t Shift, int X, int Y) {
    if (FSizing >= 0) {
        // The release position is applied as a last move before sizing ends.
        MouseMove(Shift, X, Y);
        FSizing = -1;
        return true;
    }
    int position = 0;
    if (FHorzBar.MouseUp(X, Y, position)) {
        SetScrollLeft(position);
        return true;
    }
    if (!FBar.MouseUp(X, Y, position)) return false;
    SetTopIndex(position);
    return true;
}

void TListView::ClickAt(int X, int Y) {
    // std::exchange reads and clears the flag, so only the click right after a handled press is
    // skipped.
    if (std::exchange(FPressed, false)) return;
    if (Y < HeaderHeight && X < RowsWidth()) {
        // The columns are tested at their scrolled places; a zero-width column can never match.
        for (int c = 0, left = -ScrollLeft(); c < int(Columns.size()); left += Columns[size_t(c)].Width, ++c)
            if (X >= left && X < left + Columns[size_t(c)].Width) ColumnClick(c);
        return;
    }
    // a click that no press came before: the press and the release in one
    if (MouseDown(TMouseButton::mbLeft, 0, X, Y)) MouseUp(TMouseButton::mbLeft, 0, X, Y);
    FPressed = false;
}

bool TListView::MouseWheel(int WheelDelta, uint8_t Shift, int, int) {
    if (Shift & kShift) {
        if (!hasHorzBar()) return false;
        // Each wheel line scrolls kListScrollStep pixels sideways.
        SetScrollLeft(ScrollLeft() + WheelLines(WheelDelta) * kListScrollStep);
        return true;
    }
    // With every row shown there is nothing to scroll and the wheel is left unhandled.
    if (Items.Count() <= VisibleRowCount()) return false;
    SetTopIndex(TopIndex() + WheelLines(WheelDelta));
    return true;
}

bool TListView::KeyDown(uint16_t Key, uint8_t Shift) {
    if (Shift & kAlt) return false;
    const int n = Items.Count(), page = std::max(1, VisibleRowCount());
    const int at = FSel.Focused(), top = TopIndex();
    int to = 0;
    switch (Key) {
        case VK_UP: to = std::max(0, at - 1); break;
        // With no focused row (-1) Down and Up both go to row 0.
        case VK_DOWN: to = at < 0 ? 0 : std::min(n - 1, at + 1); break;
        case VK_HOME: to = 0; break;
        case VK_END: to = n - 1; break;
        // the first row shown, or a page up when the focus is there already
        case VK_PRIOR: to = at > top ? top : std::max(0, at - (page - 1)); break;
        // the last row shown, or a page down when the focus is there already
        case VK_NEXT: {
            const int bottom = std::min(n - 1, top + page - 1);
            // Example: top 0, page 10, 50 rows: focus 3 goes to 9; focus 9 goes to 18.
            to = at >= top && at < bottom ? bottom : std::min(n - 1, std::max(at, 0) + page - 1);
            break;
        }
        case VK_SPACE:
            Sel().Space(Shift & kShift, Shift & kCtrl);
            return true;
        case 'A':
            // Only Ctrl alone counts; Ctrl+Shift+A is not handled.
            if (Shift != kCtrl || !MultiSelect) return false;
            SelectAll();
            return true;
        default: return false;
    }
    // With no rows the key still counts as handled but selects nothing.
    if (n > 0) PickRow(to, Shift, false);
    return true;
}

void TListView::Describe(std::string& out, int indent) const {
    TWinControl::Describe(out, indent);
    const std::string pad(size_t(indent + 1) * 2, ' ');
    out += pad + "columns:";
    for (const auto& c : Columns) out += " \"" + c.Caption + "\"";
    if (FResized) {
        // Widths are listed only after the user has sized a column.
        out += ", sized";
        for (const auto& c : Columns) out += " " + std::to_string(c.Width);
    }
    if (ScrollLeft() > 0) out += ", scrolled " + std::to_string(ScrollLeft()) + " of " + std::to_string(ColumnsWidth()) + " pixels";
    out += "\n";
    for (const TListItem& it : Items) {
        // Selected rows are marked "* "; the others get two spaces so that the captions line up.
        out += pad + (it.Selected() ? "* " : "  ") + it.Caption;
        for (const auto& s : it.SubItems) out += " | " + s;
        out += "\n";
    }
}

void TListView::PaintTo(TCanvas& Canvas, int X, int Y) {
    // The bars are laid out from the current sizes before anything is drawn.
    UpdateBar();
    Canvas.Brush.Clear = false;
    Canvas.Brush.Color = Color;
    Canvas.FillRect(Bounds(X, Y, Width, Height));
    FBar.Paint(Canvas, X, Y);
    FHorzBar.Paint(Canvas, X, Y);
    if (FBar.Shown() && FHorzBar.Shown()) {
        // the corner between the bars
        Canvas.Brush.Color = clBtnFace;
        // The square where the two bars meet belongs to neither bar, so it is filled with the
        // button face.
        Canvas.FillRect(TRect{X + RowsWidth(), Y + RowsBottom(), X + Width, Y + Height});
    }
    Canvas.Font.Assign(Font);
    if (Canvas.Font.Color == clDefault) Canvas.Font.Color = clWindowText;
    const TColor textColor = Canvas.Font.Color;
    const int right = X + RowsWidth(), bottom = Y + RowsBottom();
    // Everything after this is clipped to the rows' area, so rows and header never paint over the
    // bars.
    TClipScope area(Canvas, TRect{X, Y, right, bottom});
    // the columns as scrolled sideways
    const int X0 = X - ScrollLeft();
    const int columnsRight = X0 + ColumnsWidth();
    // the header: a button face for each column and one for the rest of the width
    int cx = X0;
    for (const TListColumn& c : Columns) {
        // Faces are cut at the right of the rows' area, so a column running past the view shows
        // only its visible part.
        PaintRaisedFace(Canvas, TRect{cx, Y, std::min(cx + c.Width, right), Y + HeaderHeight});
        {
            TClipScope clip(Canvas, TRect{cx, Y, std::min(cx + c.Width - 2, right), Y + HeaderHeight - 2});
            Canvas.Brush.Clear = true;
            Canvas.Font.Color = textColor;
            Canvas.TextOut(cx + 4, Y + 3, EllipsisText(Canvas, c.Caption, c.Width - 8));
            Canvas.Brush.Clear = false;
        }
        cx += c.Width;
    }
    // A last face fills the header past the final column.
    if (cx < right) PaintRaisedFace(Canvas, TRect{cx, Y, right, Y + HeaderHeight});
    int ry = Y + HeaderHeight;
    // Rows are drawn from the top row until one would start at or below the bottom, so a partly
    // visible last row is drawn and clipped.
    for (int i = TopIndex(); i < Items.Count() && ry < bottom; ++i, ry += RowHeight) {
        const TListItem& it = Items[i];
        const int col0 = Columns.empty() ? 0 : Columns[0].Width;
        // the first column starts with the row's small image
        const int indent = SmallImages && it.ImageIndex >= 0 && col0 >= kListIcon + 2 ? kListIcon : 0;
        if (it.Selected()) {
            Canvas.Brush.Clear = false;
            Canvas.Brush.Color = kHighlight;
            // With RowSelect the highlight spans all columns; otherwise it covers the caption's
            // text after the image, limited to the first column.
            if (RowSelect) Canvas.FillRect(TRect{X0, ry, std::min(columnsRight, right), ry + RowHeight});
            else
                Canvas.FillRect(TRect{X0 + indent + 2, ry,
                                      std::min({X0 + col0, right, X0 + indent + 6 + Canvas.TextWidth(it.Caption)}),
                                      ry + RowHeight});
        }
        if (indent) SmallImages->Draw(Canvas, X0 + 2, ry, it.ImageIndex);
        cx = X0;
        for (size_t col = 0; col < Columns.size() && cx < right; ++col) {
            const std::string& text = col == 0 ? it.Caption : col - 1 < it.SubItems.size() ? it.SubItems[col - 1] : std::string();
            const int width = Columns[col].Width, in = col == 0 ? indent : 0;
            const bool light = it.Selected() && (RowSelect || col == 0);
            TClipScope clip(Canvas, TRect{cx + in, ry, std::min(cx + width - 4, right), ry + RowHeight});
            Canvas.Brush.Clear = true;
            // Highlighted text is white; other text keeps the font's colour.
            Canvas.Font.Color = light ? kListHighlightText : textColor;
            // a text wider than its column ends in dots rather than being cut mid-figure
            Canvas.TextOut(cx + 4 + in, ry + 2, EllipsisText(Canvas, text, width - 8 - in));
            Canvas.Brush.Clear = false;
            cx += width;
        }
        // The focus rectangle shows only while the control itself has the focus.
        if (FSel.Focused() == it.Index() && Focused())
            DrawFocusRect(Canvas, TRect{X0 + (RowSelect ? 0 : indent + 2), ry,
                                        RowSelect ? std::min(columnsRight, right) : std::min(X0 + col0, right), ry + RowHeight});
    }
    // The font colour is put back after the per-cell changes.
    Canvas.Font.Color = textColor;
}

}  // namespace vcl
