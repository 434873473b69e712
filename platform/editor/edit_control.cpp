/*
 * Implements a text editor control. It holds a caret and an anchor that bound the selection, a top
 * line and left column for scrolling, and a cached tab-aware display column. Keys go through a
 * binding table to ExecuteCommand, which runs the command and then fires OnSelectionChange if the
 * caret or anchor moved. Every text change goes SelReplace → editRange → replaceRange →
 * ReplaceText and records its inverse for undo. Mouse events go to the scroll bars first, then to
 * caret placement and drag selection. PaintTo draws the text token by token with the highlighter's
 * colours, splitting runs where the selection starts or ends.
 */
#include "platform/editor/edit_control.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/rtl/text.h"
#include "platform/vcl/clipbrd.h"
#include "platform/vcl/edges.h"

namespace editor {

namespace {

constexpr uint16_t kTextFormat = 1;  // CF_TEXT

// Builds the default key table, one entry per key and exact shift state. KeyDown takes the first
// entry that matches, so a pair listed twice would only ever use its first command. Some commands
// have two keys: ecCopy has Ctrl+Ins and Ctrl+C, ecLineBreak has Return and Ctrl+M.
std::vector<TteKeyBinding> makeBindings() {
    std::vector<TteKeyBinding> b = {
        {VK_UP, 0, ecUp}, {VK_UP, ssShift, ecSelUp}, {VK_UP, ssCtrl, ecScrollUp},
        {VK_DOWN, 0, ecDown}, {VK_DOWN, ssShift, ecSelDown}, {VK_DOWN, ssCtrl, ecScrollDown},
        {VK_LEFT, 0, ecLeft}, {VK_LEFT, ssShift, ecSelLeft}, {VK_LEFT, ssCtrl, ecWordLeft},
        {VK_LEFT, ssShift | ssCtrl, ecSelWordLeft},
        {VK_RIGHT, 0, ecRight}, {VK_RIGHT, ssShift, ecSelRight}, {VK_RIGHT, ssCtrl, ecWordRight},
        {VK_RIGHT, ssShift | ssCtrl, ecSelWordRight},
        {VK_NEXT, 0, ecPageDown}, {VK_NEXT, ssShift, ecSelPageDown}, {VK_NEXT, ssCtrl, ecPageBottom},
        {VK_NEXT, ssShift | ssCtrl, ecSelPageBottom},
        {VK_PRIOR, 0, ecPageUp}, {VK_PRIOR, ssShift, ecSelPageUp}, {VK_PRIOR, ssCtrl, ecPageTop},
        {VK_PRIOR, ssShift | ssCtrl, ecSelPageTop},
        {VK_HOME, 0, ecLineStart}, {VK_HOME, ssShift, ecSelLineStart}, {VK_HOME, ssCtrl, ecEditorTop},
        {VK_HOME, ssShift | ssCtrl, ecSelEditorTop},
        {VK_END, 0, ecLineEnd}, {VK_END, ssShift, ecSelLineEnd}, {VK_END, ssCtrl, ecEditorBottom},
        {VK_END, ssShift | ssCtrl, ecSelEditorBottom},
        {VK_INSERT, 0, ecToggleMode}, {VK_INSERT, ssShift, ecPaste}, {VK_INSERT, ssCtrl, ecCopy},
        {VK_DELETE, 0, ecDeleteChar}, {VK_DELETE, ssShift, ecCut},
        {VK_BACK, 0, ecDeleteLastChar}, {VK_BACK, ssCtrl, ecDeleteLastWord}, {VK_BACK, ssAlt, ecUndo},
        {VK_BACK, ssShift | ssAlt, ecRedo},
        {VK_RETURN, 0, ecLineBreak},
        {'A', ssCtrl, ecSelectAll}, {'C', ssCtrl, ecCopy}, {'I', ssShift | ssCtrl, ecBlockIndent},
        {'M', ssCtrl, ecLineBreak}, {'N', ssCtrl, ecInsertLine}, {'T', ssCtrl, ecDeleteWord},
        {'U', ssShift | ssCtrl, ecBlockUnindent}, {'V', ssCtrl, ecPaste}, {'X', ssCtrl, ecCut},
        {'Y', ssCtrl, ecDeleteLine}, {'Y', ssShift | ssCtrl, ecDeleteEOL}, {'Z', ssCtrl, ecUndo},
        {'Z', ssShift | ssCtrl, ecRedo},
    };
    // Ctrl+digit jumps to bookmark n and Ctrl+Shift+digit sets it. runCommand checks the ranges
    // ecGotoMarker0..+9 and ecSetMarker0..+9, so these commands must stay consecutive.
    for (int i = 0; i < 10; ++i) {
        b.push_back({uint16_t('0' + i), ssCtrl, TteCommand(ecGotoMarker0 + i)});
        b.push_back({uint16_t('0' + i), ssShift | ssCtrl, TteCommand(ecSetMarker0 + i)});
    }
    return b;
}

// What the highlighter sets for each token; the control reads it back to draw.
class TStateCanvas : public TTokenCanvas {
public:
    TColor BrushColor() const override { return brush; }
    void SetBrushColor(TColor c) override { brush = c; }
    TColor FontColor() const override { return font; }
    void SetFontColor(TColor c) override { font = c; }
    TFontStyles FontStyle() const override { return style; }
    void SetFontStyle(TFontStyles s) override { style = s; }
    // Draws nothing: PaintTo draws the text itself with the brush, font colour and style the
    // highlighter left here.
    void TextOut(int, int, std::string_view) override {}
    TColor brush = clWindow, font = clWindowText;
    TFontStyles style;
};

// The four style variants of the control's font, made for one paint.
class TFontSet {
public:
    // Makes one font for each of the 16 combinations of index bits: 1 bold, 2 italic, 4 underline,
    // 8 strikeout. The height converts points to pixels, rounded to nearest: size 10 at 96 ppi
    // gives (960+36)/72 = 13. It is negated so GDI matches the character height rather than the
    // cell height.
    TFontSet(const vcl::TFont& f, int pixelsPerInch) {
        for (int i = 0; i < 16; ++i) {
            gdi::LOGFONT lf;
            lf.lfHeight = -((f.Size * pixelsPerInch + 36) / 72);
            lf.lfWeight = (i & 1) ? gdi::FW_BOLD : gdi::FW_NORMAL;
            lf.lfItalic = (i & 2) ? 1 : 0;
            lf.lfUnderline = (i & 4) ? 1 : 0;
            lf.lfStrikeOut = (i & 8) ? 1 : 0;
            // A face name longer than the array is cut to LF_FACESIZE-1 bytes.
            std::strncpy(lf.lfFaceName, f.Name.c_str(), gdi::LF_FACESIZE - 1);
            fonts[size_t(i)] = gdi::CreateFontIndirect(&lf);
        }
    }
    // Deletes all 16 fonts. Each caller must select its old font back into the DC before this set
    // goes out of scope, as fontMetrics and PaintTo do.
    ~TFontSet() {
        for (auto f : fonts) gdi::DeleteObject(f);
    }
    // The style's lowest four bits are the index, so they must mean bold, italic, underline and
    // strikeout in the same order the constructor uses.
    gdi::HFONT For(TFontStyles s) const { return fonts[s.Bits() & 0x0F]; }

private:
    std::array<gdi::HFONT, 16> fonts{};
};

}  // namespace

// Built once, on first use, as a function-local static; each control's KeyBindings starts from
// this table.
const std::vector<TteKeyBinding>& DefaultKeyBindings() {
    static const std::vector<TteKeyBinding> b = makeBindings();
    return b;
}

TteEditControl::TteEditControl(rtl::TComponent* owner) : vcl::TWinControl(owner), KeyBindings(DefaultKeyBindings()) {
    Color = vcl::clWindow;
    Font.Name = "Courier New";
    Font.Size = 10;
    SetLazyRanges(true);
}

// Measures the average character width and line height of the plain font at 96 ppi in a memory DC.
// The result is cached by name and size, so a style change alone is not measured again. If
// GetTextMetrics fails it falls back to 8×16, so later divisions by these values never see zero.
void TteEditControl::fontMetrics() {
    std::string key = Font.Name + "/" + std::to_string(Font.Size);
    if (key == FMetricsFor && FLineHeight > 0) return;
    FMetricsFor = key;
    gdi::HDC dc = gdi::CreateCompatibleDC(nullptr);
    TFontSet fonts(Font, 96);
    gdi::HGDIOBJ old = gdi::SelectObject(dc, fonts.For({}));
    gdi::TEXTMETRIC tm{};
    if (gdi::GetTextMetrics(dc, &tm)) {
        FCharWidth = std::max<int>(1, tm.tmAveCharWidth);
        FLineHeight = std::max<int>(1, tm.tmHeight);
    } else {
        FCharWidth = 8;
        FLineHeight = 16;
    }
    gdi::SelectObject(dc, old);
    gdi::DeleteDC(dc);
}

int TteEditControl::CharWidth() { fontMetrics(); return FCharWidth; }
int TteEditControl::LineHeight() { fontMetrics(); return FLineHeight; }
// Both window sizes are floored to whole lines or characters and kept at least 1. For example, a
// 100-pixel text height with 16-pixel lines gives 6.
int TteEditControl::LinesInWindow() { return std::max(1, TextHeight() / LineHeight()); }
int TteEditControl::CharsInWindow() { return std::max(1, TextWidth() / CharWidth()); }

// The text area is the control less the system scroll bar width, taken only when ScrollBars
// enables that bar. It is never negative.
int TteEditControl::TextWidth() const {
    return std::max(0, Width - (vcl::HasVertical(ScrollBars) ? gdi::GetSystemMetrics(gdi::SM_CXVSCROLL) : 0));
}

int TteEditControl::TextHeight() const {
    return std::max(0, Height - (vcl::HasHorizontal(ScrollBars) ? gdi::GetSystemMetrics(gdi::SM_CYHSCROLL) : 0));
}

// Sets each bar's rectangle, range, page and position; a disabled bar gets an empty rectangle.
// With 100 lines, 20 rows and no ScrollPastEOL, the vertical range is 80+20 = 100 with page 20.
// The horizontal range uses the larger of FLeftChar and maxLeftChar, so a view scrolled further
// than the shown lines need keeps its thumb in range.
void TteEditControl::updateBars() {
    const int tw = TextWidth(), th = TextHeight();
    FVertBar.Update(vcl::HasVertical(ScrollBars) ? vcl::Rect(tw, 0, Width, th) : vcl::Rect(0, 0, 0, 0),
                    maxTopLine() + LinesInWindow(), LinesInWindow(), FTopLine);
    FHorzBar.Update(vcl::HasHorizontal(ScrollBars) ? vcl::Rect(0, th, tw, Height) : vcl::Rect(0, 0, 0, 0),
                    std::max(FLeftChar, maxLeftChar()) + CharsInWindow(), CharsInWindow(), FLeftChar);
}

TPosition TteEditControl::PositionAt(int X, int Y) {
    const int lh = LineHeight(), cw = CharWidth();
    // Floor division for points above the window too: Y = -1 with 16-pixel lines gives row -1. The
    // line is then clamped into the text.
    const int row = Y >= 0 ? Y / lh : -((-Y + lh - 1) / lh);
    TPosition p;
    p.Line = std::clamp(FTopLine + row, 0, std::max(0, LineCount() - 1));
    // the character boundary nearest the point
    const int target = std::max(0, FLeftChar + (std::max(X, 0) + cw / 2) / cw);
    const std::string& s = p.Line < LineCount() ? Lines(p.Line) : std::string();
    const int tab = std::max(1, TabIndent);
    int d = 0;
    size_t i = 0;
    // Walks the line one character at a time, skipping UTF-8 continuation bytes, so the resulting
    // column is always a byte offset at a character start. Tabs advance d to the next tab stop.
    while (i < s.size()) {
        if (target <= d) break;
        size_t next = i + 1;
        while (next < s.size() && (static_cast<unsigned char>(s[next]) & 0xC0) == 0x80) ++next;
        const int after = s[i] == '\t' ? d + tab - d % tab : d + 1;
        // The target falls inside a wide cell such as a tab, so the nearer edge is chosen. With
        // tab 4 and "\tx", target 3 (3-0 > 4-3) lands after the tab, while target 2 stays before
        // it.
        if (target < after) {
            if (target - d > after - target) i = next;
            break;
        }
        d = after;
        i = next;
    }
    p.Column = int(i);
    // Past the line's end, ScrollPastEOL adds the remaining display cells to the byte column, one
    // per cell.
    if (i == s.size() && target > d && ScrollPastEOL) p.Column += target - d;
    return p;
}

// Offers the event to the vertical bar and then to the horizontal one. The first bar that takes it
// reports a position, which SetTopLine or SetLeftChar clamps before applying.
bool TteEditControl::onBars(const std::function<bool(vcl::TOwnScrollBar&, int&)>& action) {
    int position = 0;
    if (action(FVertBar, position)) {
        SetTopLine(position);
        return true;
    }
    if (action(FHorzBar, position)) {
        SetLeftChar(position);
        return true;
    }
    return false;
}

// Callers take a snapshot of the caret and anchor before a change; the event fires only if either
// one differs afterwards.
void TteEditControl::selectionMoved(TPosition caret, TPosition anchor) {
    if ((caret != FCaret || anchor != FAnchor) && OnSelectionChange) OnSelectionChange(this);
}

// Grows the selection over word characters on both sides of the caret, counting bytes; a caret
// past the line's end starts from the end. For "foo bar" with the caret at 5, the anchor goes to 4
// and the caret to 7. Between two non-word characters the selection stays empty.
void TteEditControl::SelectWordAtCaret() {
    if (FCaret.Line >= LineCount()) return;
    const TPosition caret = FCaret, anchor = FAnchor;
    const std::string& s = Lines(FCaret.Line);
    int b = std::min(FCaret.Column, int(s.size())), e = b;
    while (b > 0 && rtl::IsWordChar(s[size_t(b - 1)])) --b;
    while (e < int(s.size()) && rtl::IsWordChar(s[size_t(e)])) ++e;
    FAnchor = {FCaret.Line, b};
    FCaret = {FCaret.Line, e};
    ensureCaretVisible();
    selectionMoved(caret, anchor);
}

bool TteEditControl::MouseDown(vcl::TMouseButton Button, uint8_t Shift, int X, int Y) {
    // the second press of a double click ends without a click
    FPressed = !std::exchange(FSecondPress, false);
    const bool doubled = std::exchange(FDoubled, false);
    if (Button != vcl::TMouseButton::mbLeft) return false;
    // The bars' rectangles are brought up to date before the hit test, since the size or content
    // may have changed since the last paint.
    updateBars();
    // FPressOnBar is cleared only when a press reaches the text; DblClick reads it to tell a
    // double click on a bar.
    FPressOnBar = true;
    if (onBars([&](vcl::TOwnScrollBar& bar, int& position) { return bar.MouseDown(X, Y, position); })) return true;
    if (X >= TextWidth() || Y >= TextHeight()) return true;  // the corner between the bars
    FPressOnBar = false;
    // the second press of a double click keeps the word it selected
    if (doubled) return true;
    const TPosition caret = FCaret, anchor = FAnchor;
    // Shift keeps the anchor, extending the selection. FSelecting then makes MouseMove drag the
    // caret until MouseUp.
    moveCaret(PositionAt(X, Y), (Shift & ssShift) != 0);
    FSelecting = true;
    selectionMoved(caret, anchor);
    return true;
}

bool TteEditControl::MouseMove(uint8_t, int X, int Y) {
    // A press that started on a bar keeps its drag there, for example a thumb being dragged.
    if (onBars([&](vcl::TOwnScrollBar& bar, int& position) { return bar.MouseMove(X, Y, position); })) return true;
    if (!FSelecting) return false;
    const TPosition caret = FCaret, anchor = FAnchor;
    moveCaret(PositionAt(X, Y), true);
    selectionMoved(caret, anchor);
    return true;
}

bool TteEditControl::MouseUp(vcl::TMouseButton, uint8_t Shift, int X, int Y) {
    if (onBars([&](vcl::TOwnScrollBar& bar, int& position) { return bar.MouseUp(X, Y, position); })) return true;
    if (!FSelecting) return false;
    // Moves the caret to the release point before ending the drag, so the last stretch of the drag
    // is not lost.
    MouseMove(Shift, X, Y);
    FSelecting = false;
    return true;
}

void TteEditControl::DblClick() {
    vcl::TWinControl::DblClick();
    // Marks the press that follows as the double click's second one, which ClickAt must not
    // repeat. FDoubled then makes that press keep the selected word.
    FSecondPress = true;
    if (FPressOnBar) return;  // a double click on a bar is two presses there
    FSelecting = false;
    SelectWordAtCaret();
    FDoubled = true;
}

// A headless click with no press before it presses and releases at the point. FPressed is reset in
// both cases, so the next bare click presses again.
void TteEditControl::ClickAt(int X, int Y) {
    if (!FPressed) {
        MouseDown(vcl::TMouseButton::mbLeft, 0, X, Y);
        MouseUp(vcl::TMouseButton::mbLeft, 0, X, Y);
    }
    FPressed = false;
}

// Length in bytes; 0 for a line outside the text.
int TteEditControl::lineLength(int line) const {
    return line >= 0 && line < LineCount() ? int(Lines(line).size()) : 0;
}

// Converts a byte column to display cells: tabs go to the next multiple of TabIndent, continuation
// bytes take no cell, and each column past the end takes one. With tab 4 and "\tab", column 1
// gives 4 and column 3 gives 6. A line outside the text returns the column unchanged.
int TteEditControl::DisplayColumn(int line, int column) const {
    if (line < 0 || line >= LineCount()) return column;
    const std::string& s = Lines(line);
    const int tab = std::max(1, TabIndent);
    int i = 0, d = 0;
    // Resumes from the last measured point when it is on the same line, with the same tab width
    // and not past the target. Walking left to right through a line then costs linear time instead
    // of quadratic.
    if (FMeasured.Line == line && FMeasured.Tab == tab && FMeasured.Column <= column) {
        i = FMeasured.Column;
        d = FMeasured.Display;
    }
    FMeasuredChars += std::max(0, column - i);
    for (; i < column; ++i) {
        if (size_t(i) < s.size() && s[size_t(i)] == '\t') d += tab - d % tab;
        // continuation bytes of a character take no cell
        else if (size_t(i) >= s.size() || (static_cast<unsigned char>(s[size_t(i)]) & 0xC0) != 0x80) ++d;
    }
    if (column >= 0) FMeasured = {line, column, d, tab};
    return d;
}

// Only an edit before the cached point can change the cells in front of it, so only such an edit
// drops the cache. An edit on an earlier line is always before it, which also covers changes to
// line numbers.
void TteEditControl::TextEditing(int Line, int Column) {
    if (TPosition{Line, Column} < TPosition{FMeasured.Line, FMeasured.Column}) FMeasured.Line = -1;
}

// After the whole text is replaced, positions, scrolling and bookmarks start again from zero.
void TteEditControl::TextReplaced() {
    FCaret = FAnchor = {};
    FTopLine = FLeftChar = 0;
    FBookmarkSet.fill(false);
}

void TteEditControl::SetCaretXY(TPosition p) { moveCaret(p, false); }

void TteEditControl::SetTopLine(int line) { FTopLine = std::clamp(line, 0, maxTopLine()); }

// Without ScrollPastEOL the last page fills the window: 100 lines in 20 rows gives 80. With it,
// any line may be at the top, giving 99.
int TteEditControl::maxTopLine() {
    int last = std::max(0, LineCount() - 1);
    return ScrollPastEOL ? last : std::max(0, LineCount() - LinesInWindow());
}

// Measures only the lines now shown. The +1 leaves a cell for the caret after the widest line:
// widest 90 in 80 columns gives 11.
int TteEditControl::maxLeftChar() {
    int widest = 0;
    for (int l = FTopLine, end = std::min(LineCount(), FTopLine + LinesInWindow()); l < end; ++l)
        widest = std::max(widest, DisplayColumn(l, lineLength(l)));
    return std::max(0, widest - CharsInWindow() + 1);
}

// The upper bound includes the current FLeftChar, so a view scrolled beyond what the shown lines
// need may stay there but cannot scroll further right.
void TteEditControl::SetLeftChar(int column) { FLeftChar = std::clamp(column, 0, std::max(FLeftChar, maxLeftChar())); }

// Returns false, reporting the wheel as not taken, when there is nothing to scroll in that
// direction.
bool TteEditControl::MouseWheel(int WheelDelta, uint8_t Shift, int, int) {
    const int lines = vcl::WheelLines(WheelDelta);
    if (Shift & ssShift) {
        if (maxLeftChar() == 0 && FLeftChar == 0) return false;  // nothing to scroll sideways
        SetLeftChar(FLeftChar + lines);
        return true;
    }
    if (maxTopLine() == 0) return false;
    SetTopLine(FTopLine + lines);
    return true;
}

// Only slots 0 to 9 that have been set give a position.
bool TteEditControl::Bookmark(int n, TPosition& p) const {
    if (n < 0 || n > 9 || !FBookmarkSet[size_t(n)]) return false;
    p = FBookmarks[size_t(n)];
    return true;
}

// Clamps the line into the text and the column to the line's length; with ScrollPastEOL the column
// only has to be non-negative. Without select, the anchor follows, which collapses the selection.
void TteEditControl::moveCaret(TPosition p, bool select) {
    p.Line = std::clamp(p.Line, 0, std::max(0, LineCount() - 1));
    p.Column = std::clamp(p.Column, 0, ScrollPastEOL ? std::max(p.Column, 0) : lineLength(p.Line));
    FCaret = p;
    if (!select) FAnchor = p;
    ensureCaretVisible();
}

void TteEditControl::ensureCaretVisible() {
    int rows = LinesInWindow();
    if (FCaret.Line < FTopLine) FTopLine = FCaret.Line;
    else if (FCaret.Line >= FTopLine + rows) FTopLine = FCaret.Line - rows + 1;
    FTopLine = std::clamp(FTopLine, 0, maxTopLine());
    int d = DisplayColumn(FCaret.Line, FCaret.Column), cols = CharsInWindow();
    if (d < FLeftChar) FLeftChar = d;
    else if (d >= FLeftChar + cols) FLeftChar = d - cols + 1;
}

// At a line's start it goes to the end of the previous line. Otherwise it skips non-word
// characters and then word characters to the left, landing at a word's start: "foo  bar" from
// column 5 gives 0.
TPosition TteEditControl::wordLeft(TPosition p) const {
    if (p.Column == 0) {
        if (p.Line == 0) return p;
        return {p.Line - 1, lineLength(p.Line - 1)};
    }
    const std::string& s = Lines(p.Line);
    int c = std::min(p.Column, int(s.size()));
    while (c > 0 && !rtl::IsWordChar(s[size_t(c - 1)])) --c;
    while (c > 0 && rtl::IsWordChar(s[size_t(c - 1)])) --c;
    return {p.Line, c};
}

// Skips the rest of the current word and then the gap after it, landing at the next word's start:
// "foo  bar" from 1 gives 5. At a line's end it goes to the first word character of the next line,
// or stays at the end on the last line.
TPosition TteEditControl::wordRight(TPosition p) const {
    if (LineCount() == 0) return p;
    const std::string& s = Lines(p.Line);
    if (p.Column >= int(s.size())) {
        if (p.Line + 1 >= LineCount()) return {p.Line, int(s.size())};
        // the first word of the next line
        const std::string& n = Lines(p.Line + 1);
        int c = 0;
        while (c < int(n.size()) && !rtl::IsWordChar(n[size_t(c)])) ++c;
        return {p.Line + 1, c};
    }
    int c = p.Column;
    while (c < int(s.size()) && rtl::IsWordChar(s[size_t(c)])) ++c;
    while (c < int(s.size()) && !rtl::IsWordChar(s[size_t(c)])) ++c;
    return {p.Line, c};
}

// Uses CRLF breaks, the form the text goes to the clipboard in.
std::string TteEditControl::SelText() const { return SelAvail() ? textBetween(BlockBegin(), BlockEnd(), "\r\n") : std::string(); }

// Columns are clamped to their lines, and a break is added after each line except the last. Lines
// past the text are dropped, so an end beyond the text yields no trailing break.
std::string TteEditControl::textBetween(TPosition b, TPosition e, std::string_view lineBreak) const {
    std::string out;
    for (int line = std::max(b.Line, 0); line <= e.Line && line < LineCount(); ++line) {
        const std::string& s = Lines(line);
        size_t from = line == b.Line ? std::min(size_t(std::max(b.Column, 0)), s.size()) : 0;
        size_t to = line == e.Line ? std::min(size_t(std::max(e.Column, 0)), s.size()) : s.size();
        if (to > from) out.append(s, from, to - from);
        if (line != e.Line) out += lineBreak;
    }
    return out;
}

bool TteEditControl::ExecuteCommand(TteCommand cmd) {
    TPosition caret = FCaret, anchor = FAnchor;
    bool known = runCommand(cmd);
    if ((caret != FCaret || anchor != FAnchor) && OnSelectionChange) OnSelectionChange(this);
    return known;
}

// Bookmark, select-all, copy and scroll commands are handled first. The edit commands are the enum
// range ecDeleteLastChar..ecDeleteEOL; when ReadOnly they are taken but do nothing. Returns false
// only for a command it does not know.
bool TteEditControl::runCommand(TteCommand cmd) {
    if (cmd >= ecGotoMarker0 && cmd <= ecGotoMarker0 + 9) {
        TPosition p;
        if (Bookmark(cmd - ecGotoMarker0, p)) moveCaret(p, false);
        return true;
    }
    if (cmd >= ecSetMarker0 && cmd <= ecSetMarker0 + 9) {
        FBookmarks[size_t(cmd - ecSetMarker0)] = FCaret;
        FBookmarkSet[size_t(cmd - ecSetMarker0)] = true;
        return true;
    }
    if (cmd == ecSelectAll) {
        FAnchor = {};
        int last = std::max(0, LineCount() - 1);
        FCaret = {last, lineLength(last)};
        ensureCaretVisible();
        return true;
    }
    if (cmd == ecCopy) {
        if (SelAvail()) {
            std::string text = SelText();
            vcl::TClipboard& c = vcl::Clipboard();
            c.Open();
            c.Clear();
            c.SetAsBytes(kTextFormat, std::vector<uint8_t>(text.begin(), text.end()));
            c.Close();
        }
        return true;
    }
    // Scrolls by one line and pulls the caret back into the window if it would leave. A pulled
    // caret drops the selection and keeps its column, cut to the new line's length.
    if (cmd == ecScrollUp || cmd == ecScrollDown) {
        SetTopLine(FTopLine + (cmd == ecScrollUp ? -1 : 1));
        // the caret stays inside the window
        int rows = LinesInWindow();
        int line = std::clamp(FCaret.Line, FTopLine, std::max(FTopLine, FTopLine + rows - 1));
        if (line != FCaret.Line) {
            TPosition p{line, std::min(FCaret.Column, lineLength(line))};
            FCaret = FAnchor = p;
        }
        return true;
    }
    if (cmd >= ecDeleteLastChar && cmd <= ecDeleteEOL) {
        if (ReadOnly) return true;
        editCommand(cmd);
        return true;
    }
    // Each selecting command is its plain move plus ecSelection, so subtracting gives the move.
    // This relies on the enum keeping that spacing between ecSelection and ecSelectAll.
    bool select = cmd > ecSelection && cmd < ecSelectAll;
    int move = select ? cmd - ecSelection : cmd;
    if (move < ecLeft || move > ecEditorBottom) return false;
    if (LineCount() == 0) return true;
    TPosition p = FCaret;
    int rows = LinesInWindow();
    switch (move) {
        case ecLeft:
            // From a column past the line's end, Left goes to one before the end: column 7 on a
            // 3-byte line gives 2.
            if (p.Column > 0) p.Column = std::min(p.Column, lineLength(p.Line)) - 1;
            else if (p.Line > 0) p = {p.Line - 1, lineLength(p.Line - 1)};
            break;
        case ecRight:
            // Without ScrollPastEOL, Right at a line's end wraps to the start of the next line.
            if (p.Column < lineLength(p.Line) || ScrollPastEOL) ++p.Column;
            else if (p.Line + 1 < LineCount()) p = {p.Line + 1, 0};
            break;
        case ecUp: p.Line = std::max(0, p.Line - 1); break;
        case ecDown: p.Line = std::min(LineCount() - 1, p.Line + 1); break;
        case ecWordLeft: p = wordLeft(p); break;
        case ecWordRight: p = wordRight(p); break;
        case ecLineStart: p.Column = 0; break;
        case ecLineEnd: p.Column = lineLength(p.Line); break;
        // The window and the caret move by the same number of rows, so the caret keeps its place
        // on screen where the text allows.
        case ecPageUp:
            SetTopLine(FTopLine - rows);
            p.Line = std::max(0, p.Line - rows);
            break;
        case ecPageDown:
            SetTopLine(FTopLine + rows);
            p.Line = std::min(LineCount() - 1, p.Line + rows);
            break;
        case ecPageTop: p.Line = FTopLine; break;
        case ecPageBottom: p.Line = std::min(LineCount() - 1, FTopLine + rows - 1); break;
        case ecEditorTop: p = {}; break;
        case ecEditorBottom: p = {LineCount() - 1, lineLength(LineCount() - 1)}; break;
        default: return false;
    }
    // Moving onto a shorter line cuts the column to it; the wider column is not remembered for
    // later moves.
    if (!ScrollPastEOL) p.Column = std::min(p.Column, lineLength(p.Line));
    moveCaret(p, select);
    return true;
}

// The shift state must match exactly, so Ctrl+Shift+Left does not fall back to the Ctrl+Left
// entry. Unbound keys return false.
bool TteEditControl::KeyDown(uint16_t key, uint8_t shift) {
    for (const auto& b : KeyBindings)
        if (b.Key == key && b.Shift == shift) return ExecuteCommand(b.Command);
    return false;
}

// The background is filled even without a device context; everything after that needs the handle.
// Metrics and bars are refreshed before drawing so the layout matches the current font and size.
void TteEditControl::PaintTo(vcl::TCanvas& Canvas, int X, int Y) {
    gdi::HDC dc = Canvas.Handle();
    Canvas.Brush.Color = Color;
    Canvas.Brush.Clear = false;
    Canvas.FillRect(vcl::Bounds(X, Y, Width, Height));
    if (!dc) return;
    fontMetrics();
    updateBars();
    FVertBar.Paint(Canvas, X, Y);
    FHorzBar.Paint(Canvas, X, Y);
    if (FVertBar.Shown() && FHorzBar.Shown()) {
        // the square where the bars meet
        Canvas.Brush.Color = vcl::clBtnFace;
        Canvas.FillRect(vcl::Rect(X + TextWidth(), Y + TextHeight(), X + Width, Y + Height));
    }
    vcl::TClipScope clip(Canvas, vcl::Bounds(X, Y, TextWidth(), TextHeight()));
    TFontSet fonts(Font, 96);
    gdi::HGDIOBJ oldFont = gdi::SelectObject(dc, fonts.For({}));
    int oldMode = gdi::SetBkMode(dc, gdi::OPAQUE);
    const int cw = FCharWidth, lh = FLineHeight;
    // One more row than fits whole, so a partly visible last line is drawn as well.
    const int rows = TextHeight() / lh + 1;
    const int tab = std::max(1, TabIndent);
    if (FTopLine < LineCount()) LineRange(std::min(LineCount() - 1, FTopLine + rows - 1));  // scans what is shown
    TStateCanvas state;
    THighlighterScanner* hl = Highlighter();
    if (hl) hl->SetCanvas(&state);
    TPosition selB = BlockBegin(), selE = BlockEnd();
    auto selected = [&](int line, int col) {
        TPosition p{line, col};
        // The selection is half-open: it covers BlockBegin up to, but not including, BlockEnd.
        return SelAvail() && selB <= p && p < selE;
    };
    std::string cells;
    for (int row = 0; row < rows && FTopLine + row < LineCount(); ++row) {
        const int line = FTopLine + row;
        const std::string& s = Lines(line);
        const int y = Y + row * lh;
        // draws bytes [from, to) of the line, which start at display column d
        auto draw = [&](size_t from, size_t to, int& d, TColor brush, TColor font, TFontStyles style) {
            cells.clear();
            int start = d;
            for (size_t i = from; i < to; ++i) {
                if (s[i] == '\t') {
                    int n = tab - d % tab;
                    cells.append(size_t(n), ' ');
                    d += n;
                } else {
                    cells += s[i];
                    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) ++d;
                }
            }
            if (d <= FLeftChar || start - FLeftChar > TextWidth() / cw + 1) return;
            gdi::SelectObject(dc, fonts.For(style));
            gdi::SetTextColor(dc, vcl::ColorToRGB(font));
            gdi::SetBkColor(dc, vcl::ColorToRGB(brush));
            gdi::RECT r{X + (start - FLeftChar) * cw, y, X + (d - FLeftChar) * cw, y + lh};
            gdi::ExtTextOut(dc, r.left, y, gdi::ETO_OPAQUE | gdi::ETO_CLIPPED, &r, cells.data(), gdi::UINT(cells.size()),
                            nullptr);
        };
        int d = 0;
        // Splits a token wherever its selection state changes, drawing selected parts in the
        // selection colours while keeping the token's style.
        auto run = [&](size_t from, size_t to, TColor brush, TColor font, TFontStyles style) {
            // cut where the selection starts or ends
            while (from < to) {
                bool sel = selected(line, int(from));
                size_t end = from + 1;
                while (end < to && selected(line, int(end)) == sel) ++end;
                if (sel) draw(from, end, d, SelectedColor, SelectedTextColor, style);
                else draw(from, end, d, brush, font, style);
                from = end;
            }
        };
        if (hl) {
            // Each line starts the highlighter in the range state stored for it, so tokens that
            // span lines (such as comments) start right.
            hl->SetRange(uint8_t(LineRange(line)));
            hl->SetLine(s, line);
            while (!hl->IsEndOfLine()) {
                size_t start = size_t(std::max(0, hl->GetTokenStart()));
                size_t len = hl->GetToken().size();
                // A token starting past the line's text is skipped; one running past its end is
                // cut to it.
                if (start < s.size()) run(start, std::min(s.size(), start + len), state.brush, state.font, state.style);
                hl->NextToken();
            }
        } else {
            run(0, s.size(), clWindow, clWindowText, {});
        }
        // a selection running past the line's end marks the line break
        if (selected(line, int(s.size())) && line < selE.Line) {
            gdi::RECT r{X + (d - FLeftChar) * cw, y, X + (d - FLeftChar + 1) * cw, y + lh};
            Canvas.Brush.Color = SelectedColor;
            Canvas.FillRect(vcl::Rect(r.left, r.top, r.right, r.bottom));
        }
    }
    if (hl) hl->SetCanvas(nullptr);
    if (RightEdge >= 0) {
        int x = X + (RightEdge - FLeftChar) * cw;
        Canvas.Pen.Color = TColor(0xC0C0C0);
        Canvas.MoveTo(x, Y);
        Canvas.LineTo(x, Y + TextHeight());
    }
    // the caret: a bar at the left of its cell
    if (FCaret.Line >= FTopLine && FCaret.Line < FTopLine + rows) {
        int cx = X + (DisplayColumn(FCaret.Line, FCaret.Column) - FLeftChar) * cw;
        int cy = Y + (FCaret.Line - FTopLine) * lh;
        Canvas.Brush.Color = clWindowText;
        // overwrite mode shows a block under the lower third of the cell
        if (InsertMode) Canvas.FillRect(vcl::Rect(cx, cy, cx + 2, cy + lh));
        else Canvas.FillRect(vcl::Rect(cx, cy + lh * 2 / 3, cx + cw, cy + lh));
    }
    gdi::SetBkMode(dc, oldMode);
    gdi::SelectObject(dc, oldFont);
}

// Line and column numbers are shown one-based.
std::string TteEditControl::DescribeState() const {
    std::string s = std::to_string(LineCount()) + " lines, caret " + std::to_string(FCaret.Line + 1) + ":" +
                    std::to_string(FCaret.Column + 1) + ", top line " + std::to_string(FTopLine + 1);
    if (FLeftChar > 0) s += ", left column " + std::to_string(FLeftChar + 1);
    if (auto* c = dynamic_cast<rtl::TComponent*>(Highlighter())) s += ", highlighter " + c->Name();
    if (SelAvail())
        s += ", selection " + std::to_string(BlockBegin().Line + 1) + ":" + std::to_string(BlockBegin().Column + 1) +
             "-" + std::to_string(BlockEnd().Line + 1) + ":" + std::to_string(BlockEnd().Column + 1);
    return s;
}

}  // namespace editor

namespace editor {

namespace {

bool isContinuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

// Any new edit clears redo. A MaxUndo of 0 or less stores nothing; otherwise the oldest steps are
// dropped beyond MaxUndo.
void TteEditControl::pushUndo(TUndoStep step) {
    FRedo.clear();
    if (MaxUndo <= 0) return;
    FUndo.push_back(std::move(step));
    while (int(FUndo.size()) > MaxUndo) FUndo.pop_front();
}

// Applies the stored step through replaceRange, which fills back with the inverse edit: the range
// of the new text and the text it replaced. That inverse goes on the other stack, so undo and redo
// can alternate.
void TteEditControl::undoRedo(bool redo) {
    std::deque<TUndoStep>& from = redo ? FRedo : FUndo;
    std::deque<TUndoStep>& to = redo ? FUndo : FRedo;
    if (from.empty()) return;
    TUndoStep step = std::move(from.back());
    from.pop_back();
    TUndoStep back{{}, {}, {}, FCaret, FAnchor};
    replaceRange(step.Begin, step.End, step.Text, back);
    to.push_back(std::move(back));
    while (int(to.size()) > std::max(MaxUndo, 1)) to.pop_front();
    // Restores the caret and anchor saved when the step was recorded, which were the positions
    // before that edit.
    FCaret = step.Caret;
    FAnchor = step.Anchor;
    Modified = true;
    ensureCaretVisible();
    Invalidate();
    if (OnChange) OnChange(this);
}

// Moves the selected lines (the caret's line without a selection) right by TabIndent spaces,
// or left by up to that many leading spaces (a leading tab counts as a whole step). A
// selection that ends at the start of a line leaves that line alone.
void TteEditControl::indentBlock(bool indent) {
    if (LineCount() == 0) return;
    const TPosition b = BlockBegin(), e = BlockEnd();
    const int first = std::clamp(b.Line, 0, LineCount() - 1);
    int last = std::clamp(e.Line, first, LineCount() - 1);
    // A selection ending at column 0 of a later line does not include that line.
    if (SelAvail() && e.Column == 0 && last > first) --last;
    const int step = std::max(1, TabIndent);
    std::vector<int> shift(size_t(last - first + 1), 0);
    for (int l = first; l <= last; ++l) {
        const std::string& s = Lines(l);
        int n = 0;
        // Indenting always adds TabIndent spaces. Unindenting removes one leading tab, or else up
        // to TabIndent leading spaces, stored as a negative shift.
        if (indent) n = step;
        else if (!s.empty() && s[0] == '\t') n = -1;
        else {
            while (n < step && size_t(n) < s.size() && s[size_t(n)] == ' ') ++n;
            n = -n;
        }
        shift[size_t(l - first)] = n;
    }
    bool changes = false;
    for (int v : shift) changes = changes || v != 0;
    // If no line would change, nothing is edited and no undo step is pushed.
    if (!changes) return;
    std::string block;
    for (int l = first; l <= last; ++l) {
        const int v = shift[size_t(l - first)];
        const std::string& s = Lines(l);
        if (v > 0) block.append(size_t(v), ' ').append(s);
        else block.append(s, size_t(-v));
        if (l < last) block += '\n';
    }
    // The whole block is replaced in one editRange, so one undo restores every line.
    editRange({first, 0}, {last, lineLength(last)}, block);
    // the caret and the anchor keep their places in the text; one at a line's start stays there
    auto moved = [&](TPosition p) {
        if (p.Line < first || p.Line > last || p.Column == 0) return p;
        // With TabIndent 2, a caret at column 5 goes to 7 on indent and to 3 on unindent; it is
        // never moved below 0.
        p.Column = std::max(0, p.Column + shift[size_t(p.Line - first)]);
        return p;
    };
    FCaret = moved(FCaret);
    FAnchor = moved(FAnchor);
    edited();
}

// The shared ending of every edit: mark modified, keep the caret visible, repaint and notify.
void TteEditControl::edited() {
    Modified = true;
    ensureCaretVisible();
    Invalidate();
    if (OnChange) OnChange(this);
}

TPosition TteEditControl::replaceRange(TPosition b, TPosition e, std::string_view text, TUndoStep& back) {
    // An empty text gets one empty line first, so the clamps below have a line to refer to.
    if (LineCount() == 0) InsertLine(0, {});
    b.Line = std::clamp(b.Line, 0, LineCount() - 1);
    e.Line = std::clamp(e.Line, b.Line, LineCount() - 1);
    // A start past the end of its line: the spaces up to it are part of the new text.
    const int pad = std::max(0, b.Column - lineLength(b.Line));
    b.Column = std::clamp(b.Column, 0, lineLength(b.Line));
    e.Column = std::clamp(e.Column, 0, lineLength(e.Line));
    if (e.Line == b.Line) e.Column = std::max(e.Column, b.Column);
    std::string padded;
    if (pad) text = padded.assign(size_t(pad), ' ').append(text);
    TPosition end = b;
    // Finds where the inserted text ends: each CR, LF or CRLF starts a line, and each byte adds a
    // column.
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' || text[i] == '\n') {
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            ++end.Line;
            end.Column = 0;
        } else {
            ++end.Column;
        }
    }
    // The inverse edit replaces [b, end) with the old text, which is joined with plain LF.
    back.Begin = b;
    back.End = end;
    back.Text = textBetween(b, e, "\n");
    ReplaceText(b.Line, b.Column, e.Line, e.Column, text);
    return end;
}

// Records the caret and anchor from before the edit, so undo can put them back.
TPosition TteEditControl::editRange(TPosition b, TPosition e, std::string_view text) {
    TUndoStep back{{}, {}, {}, FCaret, FAnchor};
    const TPosition end = replaceRange(b, e, text, back);
    pushUndo(std::move(back));
    return end;
}

// Replaces the selection, or inserts at the caret when there is none. The caret and anchor both go
// to the end of the new text. ReadOnly ignores the call.
void TteEditControl::SelReplace(std::string_view text) {
    if (ReadOnly) return;
    TPosition caret = FCaret, anchor = FAnchor;
    FCaret = FAnchor = editRange(BlockBegin(), BlockEnd(), text);
    edited();
    if ((caret != FCaret || anchor != FAnchor) && OnSelectionChange) OnSelectionChange(this);
}

void TteEditControl::KeyPress(char& key) {
    // A key set to 0 during the base handling is dropped by the check below.
    vcl::TWinControl::KeyPress(key);
    // Control characters come through key bindings; a tab is text only when WantTabs.
    unsigned char c = static_cast<unsigned char>(key);
    if (key == 0 || ReadOnly || (c < 0x20 && !(key == '\t' && WantTabs)) || c == 0x7F) return;
    // In overwrite mode, without a selection, the whole UTF-8 character under the caret is
    // selected so the typed byte replaces it. At a line's end the key simply inserts.
    if (!InsertMode && !SelAvail() && FCaret.Line < LineCount() && FCaret.Column < lineLength(FCaret.Line)) {
        // overwrite: the whole character under the caret goes
        const std::string& s = Lines(FCaret.Line);
        int to = FCaret.Column + 1;
        while (to < int(s.size()) && isContinuation(s[size_t(to)])) ++to;
        FAnchor = {FCaret.Line, to};
    }
    SelReplace(std::string_view(&key, 1));
}

bool TteEditControl::editCommand(TteCommand cmd) {
    TPosition caret = FCaret;
    int count = LineCount();
    // Line lengths use the line count taken before the edit; lines beyond it count as empty.
    auto lineLen = [&](int l) { return l < count ? int(Lines(l).size()) : 0; };
    switch (cmd) {
        case ecUndo:
        case ecRedo:
            undoRedo(cmd == ecRedo);
            return true;
        case ecToggleMode:
            InsertMode = !InsertMode;
            Invalidate();
            return true;
        case ecBlockIndent:
        case ecBlockUnindent:
            indentBlock(cmd == ecBlockIndent);
            return true;
        case ecDeleteWord:
            if (SelAvail()) {
                SelReplace({});
            } else if (caret.Column >= lineLen(caret.Line)) {
                // at the end of a line: joins the next one
                if (caret.Line + 1 < count) {
                    FAnchor = {caret.Line + 1, 0};
                    SelReplace({});
                }
            } else {
                // the rest of the word and the spaces after it
                FAnchor = wordRight(caret);
                // A word end found on the next line is cut back to this line's end, so deleting a
                // word never joins lines.
                if (FAnchor.Line != caret.Line) FAnchor = {caret.Line, lineLen(caret.Line)};
                SelReplace({});
            }
            return true;
        case ecDeleteLastWord:
            if (SelAvail()) {
                SelReplace({});
            } else if (caret.Column > lineLen(caret.Line)) {
                moveCaret({caret.Line, lineLen(caret.Line)}, false);
            } else if (caret != TPosition{}) {
                FAnchor = wordLeft(caret);
                SelReplace({});
            }
            return true;
        case ecCut:
            if (!SelAvail()) return true;
            // Copies first, so the clipboard holds the text before it is removed.
            runCommand(ecCopy);
            SelReplace({});
            return true;
        case ecPaste: {
            vcl::TClipboard& c = vcl::Clipboard();
            std::vector<uint8_t> data;
            c.Open();
            bool ok = c.GetAsBytes(kTextFormat, data);
            c.Close();
            if (!ok) return true;
            std::string text(data.begin(), data.end());
            // Text clipboard data may end in a NUL; everything from the first NUL on is dropped.
            size_t zero = text.find('\0');
            if (zero != std::string::npos) text.resize(zero);
            SelReplace(text);
            return true;
        }
        case ecLineBreak:
            SelReplace("\n");
            return true;
        case ecInsertLine: {
            TPosition at = BlockBegin();
            SelReplace("\n");
            // The line is broken, but the caret returns to where the break was, before it.
            FCaret = FAnchor = at;
            return true;
        }
        case ecDeleteLastChar:
            if (SelAvail()) {
                SelReplace({});
            } else if (caret.Column > lineLen(caret.Line)) {
                moveCaret({caret.Line, caret.Column - 1}, false);
            } else if (caret.Column > 0) {
                const std::string& s = Lines(caret.Line);
                int from = caret.Column - 1;
                while (from > 0 && isContinuation(s[size_t(from)])) --from;
                FAnchor = {caret.Line, from};
                SelReplace({});
            } else if (caret.Line > 0) {
                FAnchor = {caret.Line - 1, lineLen(caret.Line - 1)};
                SelReplace({});
            }
            return true;
        case ecDeleteChar:
            if (SelAvail()) {
                SelReplace({});
            } else if (caret.Column < lineLen(caret.Line)) {
                const std::string& s = Lines(caret.Line);
                int to = caret.Column + 1;
                while (to < int(s.size()) && isContinuation(s[size_t(to)])) ++to;
                FAnchor = {caret.Line, to};
                SelReplace({});
            } else if (caret.Line + 1 < count) {
                FAnchor = {caret.Line + 1, 0};
                SelReplace({});
            }
            return true;
        case ecDeleteEOL:
            if (caret.Column < lineLen(caret.Line)) {
                FAnchor = {caret.Line, lineLen(caret.Line)};
                SelReplace({});
                // The caret stays where it was, and the selection is left empty.
                FCaret = FAnchor = caret;
            }
            return true;
        case ecDeleteLine:
            if (caret.Line >= count) return true;
            // the line with one of the breaks beside it
            if (count == 1) editRange({0, 0}, {0, lineLen(0)}, {});
            else if (caret.Line + 1 < count) editRange({caret.Line, 0}, {caret.Line + 1, 0}, {});
            else editRange({caret.Line - 1, lineLen(caret.Line - 1)}, {caret.Line, lineLen(caret.Line)}, {});
            // The caret goes to the start of the same line number, or of the new last line when
            // the last line was removed.
            FCaret = FAnchor = {std::min(caret.Line, LineCount() - 1), 0};
            edited();
            return true;
        default:
            return true;
    }
}

}  // namespace editor
