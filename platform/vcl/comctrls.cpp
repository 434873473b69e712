#include "platform/vcl/comctrls.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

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
    auto* bar = dynamic_cast<TToolBar*>(b.Parent());
    return bar ? bar->Images : nullptr;
}

}  // namespace

// ---- tool buttons ------------------------------------------------------------------------

int TToolButton::ShownImageIndex() const { return Action ? Action->ImageIndex : ImageIndex; }

const std::string& TToolButton::ShownHint() const { return Action ? Action->Hint : Hint; }

bool TToolButton::Enabled() const {
    if (Style == TToolButtonStyle::tbsSeparator) return false;
    return TControl::Enabled() && (!Action || Action->Enabled);
}

void TToolButton::Click() {
    if (!Enabled()) return;
    if (Action) Action->Execute();
    else TControl::Click();
}

void TToolButton::PaintTo(TCanvas& Canvas, int X, int Y) {
    if (Style == TToolButtonStyle::tbsSeparator) {
        // an etched line down the middle
        const int x = X + Width / 2 - 1;
        DrawEdge(Canvas, TRect{x, Y + 1, x + 2, Y + Height - 1}, TEdgeKind::Sunken);
        return;
    }
    // A flat button shows no face until pointed at: only its image.
    TCustomImageList* images = imagesOf(*this);
    if (!images) return;
    images->Draw(Canvas, X + (Width - images->Width()) / 2, Y + (Height - images->Height()) / 2, ShownImageIndex(),
                 Enabled());
}

std::string TToolButton::DescribeState() const {
    if (Style == TToolButtonStyle::tbsSeparator) return "separator";
    std::string s = Action ? "action " + Action->Name() : std::string();
    if (!ShownHint().empty()) s += (s.empty() ? "" : " ") + std::string("hint \"") + ShownHint() + "\"";
    if (!Enabled()) s += " disabled";
    return s;
}

// ---- tool bar --------------------------------------------------------------------------

TToolBar::TToolBar(TComponent* owner) : TWinControl(owner) {
    Height = ButtonHeight + 4;
}

TToolButton* TToolBar::AddButton(const std::string& name, TAction* action) {
    auto* b = new TToolButton(this);
    b->SetName(name);
    b->Action = action;
    if (!action) b->Style = TToolButtonStyle::tbsSeparator;
    b->SetParent(this);
    Realign();
    return b;
}

void TToolBar::Realign() {
    int x = 0;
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
    Height = 30;
}

void TCoolBar::Realign() {
    int x = 0, tallest = 0;
    for (int i = 0; i < ControlCount(); ++i) {
        TControl* c = Controls(i);
        if (!c->Visible()) continue;
        tallest = std::max(tallest, c->Height);
    }
    const int count = ControlCount();
    for (int i = 0; i < count; ++i) {
        TControl* c = Controls(i);
        if (!c->Visible()) continue;
        // the bands share the width; the last one takes what is left
        const int w = i + 1 == count ? Width - x : std::max(0, Width / count);
        c->SetBounds(x + kGripWidth, 2, std::max(0, w - kGripWidth - 2), c->Height);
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
    if (i < 0 || i >= int(Panels.size())) return {};
    int x = 0;
    for (int k = 0; k < i; ++k) x += Panels[size_t(k)].Width + 2;
    int right = i + 1 == int(Panels.size()) ? Width - (SizeGrip ? kSizeGrip : 0) : x + Panels[size_t(i)].Width;
    return TRect{x, 2, std::max(x, right), Height};
}

void TStatusBar::PaintTo(TCanvas& Canvas, int X, int Y) {
    TWinControl::PaintTo(Canvas, X, Y);
    Canvas.Font.Assign(Font);
    const int textHeight = Canvas.TextHeight("Wg");
    for (int i = 0; i < int(Panels.size()); ++i) {
        TRect r = PanelRect(i);
        r = TRect{X + r.Left, Y + r.Top, X + r.Right, Y + r.Bottom};
        if (r.Width() <= 0) continue;
        DrawEdge(Canvas, r, TEdgeKind::Sunken);
        // the text stays inside its panel
        TClipScope clip(Canvas, TRect{r.Left + 1, r.Top + 1, r.Right - 1, r.Bottom - 1});
        Canvas.Brush.Clear = true;
        Canvas.TextOut(r.Left + 3, r.Top + (r.Height() - textHeight) / 2, Panels[size_t(i)].Text);
        Canvas.Brush.Clear = false;
    }
    if (SizeGrip) {
        // three pairs of diagonal lines in the bottom-right corner
        const int right = X + Width - 1, bottom = Y + Height - 1;
        for (int k = 0; k < 3; ++k)
            for (int j = 0; j < 2; ++j) {
                const int d = 3 + 4 * k + j;
                Canvas.Pen.Color = j == 0 ? kEdgeHighlight : kEdgeShadow;
                Canvas.MoveTo(right - d, bottom);
                Canvas.LineTo(right + 1, bottom - d - 1);
            }
    }
}

std::string TStatusBar::DescribeState() const {
    std::string s;
    for (const auto& p : Panels) s += (s.empty() ? "" : " ") + std::string("[") + p.Text + "]";
    return s;
}

// ---- progress bar ----------------------------------------------------------------------

void TProgressBar::SetPosition(int value) {
    value = std::clamp(value, Min, std::max(Min, Max));
    if (value == FPosition) return;
    FPosition = value;
    ++FRepaints;
}

void TProgressBar::PaintTo(TCanvas& Canvas, int X, int Y) {
    TWinControl::PaintTo(Canvas, X, Y);
    DrawEdge(Canvas, Bounds(X, Y, Width, Height), TEdgeKind::Sunken);
    const int inner = std::max(0, Width - 4);
    const int64_t span = std::max<int64_t>(int64_t(Max) - Min, 1);
    const int filled = int(std::clamp<int64_t>(int64_t(inner) * (int64_t(FPosition) - Min) / span, 0, inner));
    Canvas.Brush.Clear = false;
    Canvas.Brush.Color = kHighlight;
    Canvas.FillRect(Bounds(X + 2, Y + 2, filled, std::max(0, Height - 4)));
}

// ---- date-time picker -----------------------------------------------------------------

TDateTimePicker::TDateTimePicker(TComponent* owner) : TWinControl(owner) {
    Color = clWindow;
    TabStop = true;
}

namespace {

int daysIn(int year, int month) {
    static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12) return 31;
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return days[month - 1] + (month == 2 && leap ? 1 : 0);
}

// Each part's place in the text "YYYY-MM-DD hh:mm:ss", its width and its range.
struct TPartRange {
    int Offset, Width, Low, High;
};
constexpr TPartRange kParts[6] = {{0, 4, 1601, 9999}, {5, 2, 1, 12}, {8, 2, 1, 31},
                                  {11, 2, 0, 23},     {14, 2, 0, 59}, {17, 2, 0, 59}};

}  // namespace

bool TDateTimePicker::setPart(int part, int value) {
    int* field[6] = {&Year, &Month, &Day, &Hour, &Minute, &Second};
    if (value < kParts[part].Low || value > kParts[part].High) return false;
    if (part == 2 && value > daysIn(Year, Month)) return false;
    if (*field[part] == value) return true;
    *field[part] = value;
    Day = std::min(Day, daysIn(Year, Month));
    if (OnChange) OnChange(this);
    return true;
}

bool TDateTimePicker::KeyDown(uint16_t key, uint8_t shift) {
    if (shift) return false;
    int* field[6] = {&Year, &Month, &Day, &Hour, &Minute, &Second};
    switch (key) {
        case VK_LEFT: FPart = (FPart + 5) % 6; break;
        case VK_RIGHT: FPart = (FPart + 1) % 6; break;
        case VK_UP:
        case VK_DOWN: {
            // steps round within the part's range
            const int low = kParts[FPart].Low, high = FPart == 2 ? daysIn(Year, Month) : kParts[FPart].High;
            const int span = high - low + 1, step = key == VK_UP ? 1 : -1;
            setPart(FPart, low + ((*field[FPart] - low + step) % span + span) % span);
            break;
        }
        default: return false;
    }
    FTyped.clear();
    return true;
}

void TDateTimePicker::KeyPress(char& key) {
    TWinControl::KeyPress(key);
    if (key < '0' || key > '9') return;
    FTyped += key;
    const int value = std::atoi(FTyped.c_str());
    const bool complete = int(FTyped.size()) >= kParts[FPart].Width;
    // a part takes the digits as they come when they make one of its values
    if (complete || FPart != 0) setPart(FPart, value);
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
    if (std::sscanf(text.c_str(), "%d-%d-%d %d:%d:%d%c", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &end) != 6)
        return false;
    const bool changed = Year != v[0] || Month != v[1] || Day != v[2] || Hour != v[3] || Minute != v[4] || Second != v[5];
    Year = v[0], Month = v[1], Day = v[2], Hour = v[3], Minute = v[4], Second = v[5];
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
        const int left = X + 4 + Canvas.TextWidth(text.substr(0, size_t(p.Offset)));
        const std::string part = text.substr(size_t(p.Offset), size_t(p.Width));
        Canvas.Brush.Clear = false;
        Canvas.Brush.Color = 0x6A240A;
        Canvas.FillRect(TRect{left, ty, left + Canvas.TextWidth(part), ty + Canvas.TextHeight("Wg")});
        Canvas.Font.Color = clWhite;
        Canvas.Brush.Clear = true;
        Canvas.TextOut(left, ty, part);
    }
    Canvas.Brush.Clear = false;
}

}  // namespace vcl
