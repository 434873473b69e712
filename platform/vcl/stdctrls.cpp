/*
 * Draws and drives standard dialog controls on a TCanvas: group box, static text, push button,
 * one-line edit, combo box, check box, radio button, bevel and page control, each with its
 * keyboard, mouse and accelerator handling. Text editing in the edit and in a drop-down combo goes
 * through TLineEditor, which holds UTF-8 bytes plus a Caret and an Anchor whose span is the
 * selection. Controls copy MaxLength (and, in the edit, Secret) into their editor before using it,
 * then compare the text with a copy taken beforehand to decide whether OnChange fires. Clipboard
 * transfers use CF_TEXT bytes, and a paste keeps only the first line. Small helpers in the
 * anonymous namespaces share the sunken field frame, button edges, font choice and caret placement
 * between controls.
 */
#include "platform/vcl/stdctrls.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <utility>

#include "platform/rtl/sysutils.h"
#include "platform/rtl/text.h"
#include "platform/vcl/clipbrd.h"
#include "platform/vcl/edges.h"
#include "platform/vcl/keynames.h"

namespace vcl {

namespace {

// Height in pixels of the page control's tab row. Realign places the sheets below it, and PaintTo
// draws the sheet frame from it downward.
constexpr int kTabHeight = 20;

// Sets Brush.Clear to false first, because text drawing elsewhere leaves it true and the fill must
// still paint the colour.
void fill(TCanvas& c, TColor color, const TRect& r) {
    c.Brush.Clear = false;
    c.Brush.Color = color;
    c.FillRect(r);
}

// The two-pixel sunken border of an edit field around its inside.
void fieldFrame(TCanvas& c, const TRect& r, TColor inside = clWindow) {
    // The inside is filled first so that the edge and the frames drawn next paint over its outer
    // two pixels.
    fill(c, inside, r);
    DrawEdge(c, r, TEdgeKind::Sunken);
    // The black frame one pixel in is drawn whole; the two grey fills that follow overwrite its
    // bottom row and right column.
    c.Brush.Color = clBlack;
    c.FrameRect(TRect{r.Left + 1, r.Top + 1, r.Right - 1, r.Bottom - 1});
    c.Brush.Color = 0xC0C0C0;
    // the inner frame is dark only on the top and left
    c.FillRect(TRect{r.Left + 1, r.Bottom - 2, r.Right - 1, r.Bottom - 1});
    c.FillRect(TRect{r.Right - 2, r.Top + 1, r.Right - 1, r.Bottom - 1});
}

// The edges of a push button: light outer top-left, black outer bottom-right, grey inner
// bottom-right.
void buttonEdges(TCanvas& c, const TRect& r) {
    DrawEdge(c, r, TEdgeKind::Raised);
    c.Brush.Color = clBlack;
    c.FillRect(TRect{r.Left, r.Bottom - 1, r.Right, r.Bottom});
    c.FillRect(TRect{r.Right - 1, r.Top, r.Right, r.Bottom});
    // Shadow on the row and column one pixel inside the black ones, stopping one pixel short of
    // each corner.
    c.Brush.Color = kEdgeShadow;
    c.FillRect(TRect{r.Left + 1, r.Bottom - 2, r.Right - 1, r.Bottom - 1});
    c.FillRect(TRect{r.Right - 2, r.Top + 1, r.Right - 1, r.Bottom - 1});
}

void buttonFace(TCanvas& c, const TRect& r) {
    fill(c, clBtnFace, r);
    buttonEdges(c, r);
}

// clDefault in a control's font is replaced with clWindowText, so the canvas always has a concrete
// colour to draw with.
void selectFont(TCanvas& c, const TControl& control) {
    c.Font.Assign(control.Font);
    if (c.Font.Color == clDefault) c.Font.Color = clWindowText;
}

// Shared by the edit's selection, the combo list's hot row and the focused item of a list-style
// combo.
constexpr TColor kSelection = 0x6A240A, kSelectionText = clWhite;

// A check box's or radio button's accelerator: focused, and clicked once it has the focus.
bool focusAndClick(TWinControl& box, char Key) {
    // Returns true whenever the key is the accelerator and the box can take focus, even if
    // SetFocus did not succeed and no click happened, so the key is consumed either way.
    if (!IsAccel(Key, box.Caption) || !box.CanFocus()) return false;
    box.SetFocus();
    if (box.Focused()) box.Click();
    return true;
}


// A check box's or radio button's caption beside its mark, framed when it has the focus.
void captionWithFocus(TCanvas& c, const TWinControl& control, int X, int Y) {
    // "Wg" covers both ascent and descent, so th is the full line height. The caption is centred
    // vertically: with Height 17 and th 13, y is Y + 2.
    const int th = c.TextHeight("Wg"), y = Y + (control.Height - th) / 2;
    DrawCaption(c, X, y, control.Caption, control.Enabled());
    // The focus frame runs 2 pixels beyond the caption on each side and 1 pixel above and below.
    // An empty caption gets no frame.
    if (control.Focused() && !control.Caption.empty())
        DrawFocusRect(c, TRect{X - 2, y - 1, X + CaptionWidth(c, control.Caption) + 2, y + th + 1});
}

// UTF-8 continuation bytes have the form 10xxxxxx (0x80 to 0xBF), so masking with 0xC0 leaves 0x80
// only for them.
bool isContinuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Steps back to the lead byte of the previous character. In "aé" (61 C3 A9), prevChar(3) moves to
// 2, a continuation byte, and stops at 1. At 0 it stays at 0.
size_t prevChar(const std::string& t, size_t i) {
    if (i == 0) return 0;
    --i;
    while (i > 0 && isContinuation(t[i])) --i;
    return i;
}

// Moves past the whole character that starts at i, and is clamped at the end of the text, so
// calling it at t.size() returns t.size() again.
size_t nextChar(const std::string& t, size_t i) {
    if (i >= t.size()) return t.size();
    ++i;
    while (i < t.size() && isContinuation(t[i])) ++i;
    return i;
}

// Whole characters of text within n bytes.
size_t cutAt(const std::string& text, size_t n) {
    if (n >= text.size()) return text.size();
    while (n > 0 && isContinuation(text[n])) --n;
    return n;
}

// Open and Close bracket the read. A failed read gives an empty string, which inserts nothing.
std::string clipboardText() {
    std::vector<uint8_t> data;
    TClipboard& c = Clipboard();
    c.Open();
    const bool ok = c.GetAsBytes(CF_TEXT, data);
    c.Close();
    if (!ok) return {};
    std::string text(data.begin(), data.end());
    // a one-line field takes the first line
    const size_t end = text.find_first_of(std::string("\0\r\n", 3));
    if (end != std::string::npos) text.resize(end);
    return text;
}

// Writes the text's bytes only, with no terminating zero, after clearing the clipboard.
void setClipboardText(const std::string& text) {
    TClipboard& c = Clipboard();
    c.Open();
    c.Clear();
    c.SetAsBytes(CF_TEXT, std::vector<uint8_t>(text.begin(), text.end()));
    c.Close();
}

}  // namespace

// ---- the line editor -------------------------------------------------------------------------

size_t TLineEditor::fitting(const std::string& text, size_t room) const {
    // With no Measure, room is a byte count and the cut simply keeps whole characters. With
    // Measure, each character's measure is added until the total passes room, and that character
    // is left out. For example, with room 5 and every character measuring 2, two characters fit
    // (4) and the third would make 6.
    if (!Measure) return cutAt(text, room);
    size_t end = 0, used = 0;
    while (end < text.size()) {
        const size_t next = nextChar(text, end);
        used += Measure(std::string_view(text).substr(end, next - end));
        if (used > room) break;
        end = next;
    }
    return end;
}

void TLineEditor::Assign(const std::string& value) {
    // MaxLength 0 means no limit. A longer value is silently cut, and the caret is placed at the
    // end with nothing selected.
    Text = value.substr(0, MaxLength ? fitting(value, MaxLength) : value.size());
    Caret = Anchor = Text.size();
    // Drops any half-typed multibyte character, so its remaining bytes cannot attach to the new
    // text.
    FPartial.clear();
}

// Replaces the selection with text; an empty text just deletes the selection, which is how Delete,
// Backspace and Cut work.
void TLineEditor::Insert(const std::string& text) {
    const size_t from = SelStart(), to = SelEnd();
    std::string add = text;
    if (MaxLength) {
        // kept is the size of the text that stays, meaning everything outside the selection. With
        // a MaxLength of 10 bytes, 8 bytes of text and 2 of them selected, kept is 6 and at most 4
        // bytes of the new text go in.
        const size_t kept = Measure ? Measure(Text.substr(0, from) + Text.substr(to)) : Text.size() - (to - from);
        add.resize(fitting(add, kept >= MaxLength ? 0 : MaxLength - kept));
    }
    Text.replace(from, to - from, add);
    // Caret and anchor both land after the inserted part, leaving nothing selected.
    Caret = Anchor = from + add.size();
}

// Returns true when the key was used. Any key combination with Alt is left to the caller. Shift
// extends the selection by keeping Anchor where it is; without Shift, the move lambda collapses
// the selection onto the caret.
bool TLineEditor::KeyDown(uint16_t key, uint8_t shift) {
    const bool sel = shift & kShift, ctrl = shift & kCtrl;
    if (shift & kAlt) return false;
    auto move = [&](size_t to) {
        Caret = to;
        if (!sel) Anchor = Caret;
        return true;
    };
    switch (key) {
        case VK_LEFT:
            // With a selection and no Shift, Left only collapses the selection to its start and
            // does not also move one character.
            if (!sel && Caret != Anchor) return move(SelStart());
            if (ctrl) {
                // Ctrl+Left first skips non-word bytes, then word bytes, so it stops at the start
                // of the word before the caret.
                size_t i = Caret;
                while (i > 0 && !rtl::IsWordChar(Text[i - 1])) i = prevChar(Text, i);
                while (i > 0 && rtl::IsWordChar(Text[i - 1])) i = prevChar(Text, i);
                return move(i);
            }
            return move(prevChar(Text, Caret));
        case VK_RIGHT:
            // Likewise, Right with a selection and no Shift collapses to the selection's end.
            if (!sel && Caret != Anchor) return move(SelEnd());
            if (ctrl) {
                // Ctrl+Right skips the rest of the current word and then the gap, so it lands at
                // the start of the next word, or at the end of the text.
                size_t i = Caret;
                while (i < Text.size() && rtl::IsWordChar(Text[i])) i = nextChar(Text, i);
                while (i < Text.size() && !rtl::IsWordChar(Text[i])) i = nextChar(Text, i);
                return move(i);
            }
            return move(nextChar(Text, Caret));
        case VK_HOME: return move(0);
        case VK_END: return move(Text.size());
        case VK_DELETE:
            // Shift+Ctrl+Del does not enter this branch; it deletes like a plain Delete. A
            // password is never put on the clipboard, but its selection is still removed.
            if (sel && !ctrl) {  // Shift+Del cuts
                if (!Secret && Caret != Anchor) setClipboardText(Text.substr(SelStart(), SelEnd() - SelStart()));
                if (Caret != Anchor) Insert({});
                return true;
            }
            // With no selection, the following character is selected first so that Insert({})
            // removes it; Ctrl+Delete also removes just one character.
            if (Caret == Anchor) Anchor = nextChar(Text, Caret);
            Insert({});
            return true;
        case VK_INSERT:
            // Ctrl+Insert copies and Shift+Insert pastes. Any other combination with Insert is not
            // used.
            if (ctrl && !sel) {
                if (!Secret && Caret != Anchor) setClipboardText(Text.substr(SelStart(), SelEnd() - SelStart()));
                return true;
            }
            if (sel && !ctrl) {
                Insert(clipboardText());
                return true;
            }
            return false;
        default: break;
    }
    // Only Ctrl without Shift reaches the letter shortcuts. The letter keys compare as their
    // uppercase characters.
    if (!ctrl || sel) return false;
    switch (key) {
        case 'A': SelectAll(); return true;
        case 'C':
            if (!Secret && Caret != Anchor) setClipboardText(Text.substr(SelStart(), SelEnd() - SelStart()));
            return true;
        // On a password field, Ctrl+X neither copies nor deletes, but the key still counts as
        // used.
        case 'X':
            if (!Secret && Caret != Anchor) {
                setClipboardText(Text.substr(SelStart(), SelEnd() - SelStart()));
                Insert({});
            }
            return true;
        case 'V': Insert(clipboardText()); return true;
        default: return false;
    }
}

// Multibyte characters arrive one byte per call and are gathered in FPartial. Nothing is inserted
// until the character is complete, and each such byte is reported as used.
bool TLineEditor::KeyPress(char key) {
    const auto byte = static_cast<unsigned char>(key);
    if (byte >= 0x80) {
        // A character's bytes come one key at a time: it goes in whole or not at all.
        if (byte >= 0xC0) FPartial.assign(1, key);
        else if (FPartial.empty()) return true;  // no character starts with this byte
        else FPartial += key;
        const auto lead = static_cast<unsigned char>(FPartial[0]);
        // The lead byte gives the length: 0xF0 and above means 4 bytes, 0xE0 and above means 3,
        // otherwise 2. For "é" (C3 A9), C3 waits with a size of 1, and A9 makes a size of 2, which
        // inserts the character.
        if (FPartial.size() < (lead >= 0xF0 ? 4u : lead >= 0xE0 ? 3u : 2u)) return true;
        const std::string character = std::move(FPartial);
        FPartial.clear();
        Insert(character);
        return true;
    }
    // A single-byte key drops any unfinished multibyte character.
    FPartial.clear();
    // Backspace, code 8. With no selection it first selects the previous whole character, and with
    // a selection it deletes the selection.
    if (key == 8) {
        if (Caret == Anchor) Anchor = prevChar(Text, Caret);
        Insert({});
        return true;
    }
    // Other control codes and DEL (127) return false, so the caller can handle them.
    if (static_cast<unsigned char>(key) < 32 || key == 127) return false;
    Insert(std::string(1, key));
    return true;
}

namespace {

// The offset in the shown text of an offset of the text: a password shows one mark a character.
size_t shownOffset(const TLineEditor& e, size_t pos) {
    // For a password, the shown text has one mark per character, so a byte offset maps to the
    // number of lead bytes before it. In "aé", offset 3 becomes 2.
    if (!e.Secret) return pos;
    size_t n = 0;
    for (size_t i = 0; i < pos && i < e.Text.size(); ++i) n += !isContinuation(e.Text[i]);
    return n;
}

}  // namespace

// The scroll is worked out again from the caret each time and is never stored. It is the amount by
// which the caret would pass Width - 2, otherwise 0. With Width 100 and a caret at 130, the scroll
// is 32.
int TLineEditor::ScrollFor(TCanvas& Canvas, const std::string& shown, int Width) const {
    const int caretX = Canvas.TextWidth(shown.substr(0, shownOffset(*this, Caret)));
    return caretX > Width - 2 ? caretX - (Width - 2) : 0;
}

// Picks the character boundary whose shown width is closest to x. It starts from offset 0 at
// distance |x|, and on a tie the earlier boundary wins.
void TLineEditor::CaretAt(TCanvas& Canvas, const std::string& shown, int x, bool extend) {
    size_t best = 0;
    int bestDistance = std::abs(x);
    for (size_t i = nextChar(Text, 0); i <= Text.size(); i = nextChar(Text, i)) {
        const int d = std::abs(Canvas.TextWidth(shown.substr(0, shownOffset(*this, i))) - x);
        if (d < bestDistance) {
            best = i;
            bestDistance = d;
        }
        // This break is required: at the end of the text nextChar returns Text.size() again, so
        // the loop would never end.
        if (i == Text.size()) break;
    }
    Caret = best;
    if (!extend) Anchor = Caret;
}

void TLineEditor::SelectWordAt(TCanvas& Canvas, const std::string& shown, int x) {
    if (Secret) {  // a password gives away no word breaks
        SelectAll();
        return;
    }
    // the character under the point, not the nearest caret position: the right half of a
    // word's last letter still belongs to the word
    size_t i = 0;
    // Moves forward while x is at or past the right edge of the character that starts at i, and
    // stops at the last character, so a point beyond the text picks that one.
    while (i < Text.size()) {
        const size_t next = nextChar(Text, i);
        if (next >= Text.size() || x < Canvas.TextWidth(shown.substr(0, shownOffset(*this, next)))) break;
        i = next;
    }
    // The word run around that character gives the selection: the anchor at its start and the
    // caret at its end.
    const rtl::TTextRun run = rtl::WordRunAt(Text, i);
    Anchor = run.Start;
    Caret = run.End;
}

void TLineEditor::Paint(TCanvas& Canvas, const TRect& Clip, int X, int Y, const std::string& shown, bool Focus) {
    TClipScope clip(Canvas, Clip);
    // The text is shifted left by the scroll that keeps the caret inside the area from X to the
    // clip's right edge. The same ScrollFor is used when mouse points are converted, so clicks
    // match what is painted.
    const int x = X - ScrollFor(Canvas, shown, Clip.Right - X);
    const int th = Canvas.TextHeight("Wg");
    Canvas.Brush.Clear = true;
    Canvas.TextOut(x, Y, shown);
    // The selected part is painted over the plain text: its background is filled, then the same
    // characters are drawn again in the selection colours. The selection is shown only while the
    // control has focus.
    if (Focus && Caret != Anchor) {
        const size_t a = shownOffset(*this, SelStart()), b = shownOffset(*this, SelEnd());
        const int left = x + Canvas.TextWidth(shown.substr(0, a));
        const std::string part = shown.substr(a, b - a);
        fill(Canvas, kSelection, TRect{left, Y, left + Canvas.TextWidth(part), Y + th});
        const TColor color = Canvas.Font.Color;
        Canvas.Font.Color = kSelectionText;
        Canvas.Brush.Clear = true;
        Canvas.TextOut(left, Y, part);
        // Restores the font colour because the caller's canvas goes on to be used for other
        // drawing.
        Canvas.Font.Color = color;
    }
    if (Focus) {
        // The caret is a bar one pixel wide and one text line tall, placed at the shown offset of
        // Caret.
        const int cx = x + Canvas.TextWidth(shown.substr(0, shownOffset(*this, Caret)));
        fill(Canvas, clBlack, TRect{cx, Y, cx + 1, Y + th});
    }
    Canvas.Brush.Clear = false;
}

// Adds a bottom-aligned panel 40 pixels high holding OK and Cancel buttons, each 75 by 25.
// Cancel's right edge is at Form.Width - 8, and OK sits 6 pixels to its left (164 - 83 - 75). Both
// are owned by the form, so TButton::Click finds it through Owner() and hands it their
// ModalResult.
TPanel* AddOkCancelPanel(TCustomForm& Form, TButton*& Ok, TButton*& Cancel) {
    auto* panel = MakeControl<TPanel>(&Form, &Form, "Panel1", "", 0, 0, Form.Width, 40);
    panel->Align = TAlign::alBottom;
    Ok = MakeControl<TButton>(&Form, panel, "btnOK", "&OK", Form.Width - 164, 8, 75, 25);
    Ok->ModalResult = mrOk;
    Ok->Default = true;
    Cancel = MakeControl<TButton>(&Form, panel, "btnCancel", "&Cancel", Form.Width - 83, 8, 75, 25);
    Cancel->ModalResult = mrCancel;
    Cancel->Cancel = true;
    return panel;
}

// ---- group box ----------------------------------------------------------------------------

bool TGroupBox::DialogChar(char Key) {
    // The accelerator gives focus to the first control in the form's tab order that has this group
    // box anywhere among its ancestors. If there is none, the base handling runs.
    if (IsAccel(Key, Caption) && CanFocus())
        if (TCustomForm* form = GetParentForm(this))
            for (TWinControl* w : form->TabList())
                for (const TControl* p = w->Parent(); p; p = p->Parent())
                    if (p == this) {
                        w->SetFocus();
                        return true;
                    }
    return TWinControl::DialogChar(Key);
}

void TGroupBox::PaintTo(TCanvas& Canvas, int X, int Y) {
    TWinControl::PaintTo(Canvas, X, Y);
    selectFont(Canvas, *this);
    const int th = Canvas.TextHeight("Wg");
    // The etched frame starts half a text line down, so its top line runs through the middle of
    // the caption.
    DrawEdge(Canvas, TRect{X, Y + th / 2, X + Width, Y + Height}, TEdgeKind::Etched);
    if (Caption.empty()) return;
    // the caption interrupts the frame's top line
    fill(Canvas, Color, TRect{X + 6, Y, X + 10 + CaptionWidth(Canvas, Caption), Y + th});
    DrawCaption(Canvas, X + 8, Y, Caption, Enabled());
}

// ---- static text -------------------------------------------------------------------------

std::vector<std::string> TStaticText::WrappedLines(TCanvas& Canvas) const {
    // Greedy wrapping on single spaces at the control's Width, done after accelerator marks are
    // stripped. A word wider than Width sits alone on its line and is not broken. Doubled spaces
    // give empty words, so the extra space is kept in the line.
    std::vector<std::string> lines;
    std::string text = StripAccel(Caption), line;
    size_t i = 0;
    while (i < text.size()) {
        size_t end = text.find(' ', i);
        if (end == std::string::npos) end = text.size();
        std::string word = text.substr(i, end - i);
        std::string tried = line.empty() ? word : line + " " + word;
        if (!line.empty() && Canvas.TextWidth(tried) > Width) {
            lines.push_back(line);
            line = word;
        } else {
            line = tried;
        }
        i = end + 1;
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

void TStaticText::PaintTo(TCanvas& Canvas, int X, int Y) {
    selectFont(Canvas, *this);
    const int th = Canvas.TextHeight("Wg");
    int y = Y;
    std::vector<std::string> lines = WrappedLines(Canvas);
    // A single line is drawn from the original Caption so its accelerator is still underlined.
    // Wrapped lines come from the stripped text and show no accelerator.
    if (lines.size() == 1) {
        DrawCaption(Canvas, X, y, Caption, Enabled());  // keeps the accelerator's underline
        return;
    }
    for (const std::string& line : lines) {
        DrawCaption(Canvas, X, y, line, Enabled());
        y += th;
    }
}

// ---- button ------------------------------------------------------------------------------

TButton::TButton(TComponent* owner) : TWinControl(owner) { TabStop = true; }

bool TButton::KeyDown(uint16_t key, uint8_t shift) {
    // Space or Enter with no modifier presses the button.
    if ((key != VK_SPACE && key != VK_RETURN) || shift) return false;
    Click();
    return true;
}

bool TButton::DialogChar(char Key) {
    // The accelerator presses the button without moving focus to it.
    if (!IsAccel(Key, Caption) || !CanFocus()) return false;
    Click();
    return true;
}

void TButton::Click() {
    // A disabled button ignores clicks, including those from keys and accelerators.
    if (!Enabled()) return;
    TWinControl::Click();
    // After the handlers run, a ModalResult other than mrNone is passed to the owner if the owner
    // is a form.
    if (ModalResult != mrNone)
        if (auto* form = dynamic_cast<TCustomForm*>(Owner())) form->ModalResult = ModalResult;
}

void TButton::PaintTo(TCanvas& Canvas, int X, int Y) {
    TRect r = Bounds(X, Y, Width, Height);
    // The default button's face is drawn one pixel smaller inside the black frame.
    if (Default) {
        // the default button has a black frame around its face
        Canvas.Brush.Color = clBlack;
        Canvas.FrameRect(r);
        r = TRect{r.Left + 1, r.Top + 1, r.Right - 1, r.Bottom - 1};
    }
    buttonFace(Canvas, r);
    selectFont(Canvas, *this);
    const int tw = CaptionWidth(Canvas, Caption), th = Canvas.TextHeight("Wg");
    // The caption is centred in the face. The focus frame is drawn 3 pixels inside it.
    DrawCaption(Canvas, r.Left + (r.Width() - tw) / 2, r.Top + (r.Height() - th) / 2, Caption, Enabled());
    if (Focused()) DrawFocusRect(Canvas, TRect{r.Left + 3, r.Top + 3, r.Right - 3, r.Bottom - 3});
}

// ---- edit ----------------------------------------------------------------------------------

TEdit::TEdit(TComponent* owner) : TWinControl(owner) {
    Color = clWindow;
    TabStop = true;
}

void TEdit::SetText(const std::string& value) {
    const std::string before = FEditor.Text;
    // MaxLength is copied first, so a longer value is cut to fit. OnChange fires only if the
    // stored text differs from before, including when only the cut made it differ.
    FEditor.MaxLength = MaxLength;
    FEditor.Assign(value);
    if (FEditor.Text != before && OnChange) OnChange(this);
}

std::string TEdit::ShownText() const {
    if (!PasswordChar) return FEditor.Text;
    // one mark per character, not per byte
    size_t n = 0;
    // Counts lead bytes, the same count shownOffset uses, so positions in the mask line up with
    // characters.
    for (unsigned char c : FEditor.Text) n += (c & 0xC0) != 0x80;
    return std::string(n, PasswordChar);
}

bool TEdit::SetValueText(const std::string& text) {
    SetText(text);
    return true;
}

// Compares the editor's text with a copy taken before the key, and calls OnChange only on a real
// change.
void TEdit::Edited(const std::string& before) {
    if (FEditor.Text != before && OnChange) OnChange(this);
}

// MaxLength and Secret are refreshed from the properties before each key, so changes to those
// properties take effect on the next key.
bool TEdit::KeyDown(uint16_t key, uint8_t shift) {
    const std::string before = FEditor.Text;
    FEditor.MaxLength = MaxLength;
    FEditor.Secret = PasswordChar != 0;
    const size_t caret = FEditor.Caret, anchor = FEditor.Anchor;
    if (!FEditor.KeyDown(key, shift)) return false;
    // A read-only field still runs the key, so caret moves and copying work, but any change to the
    // text is undone and the caret and anchor are restored. The key is still reported as used.
    if (ReadOnly && FEditor.Text != before) {
        FEditor.Text = before;
        FEditor.Caret = caret;
        FEditor.Anchor = anchor;
    }
    Edited(before);
    return true;
}

void TEdit::KeyPress(char& key) {
    TWinControl::KeyPress(key);
    // If the key is zero after the base KeyPress, nothing is typed. A read-only field takes no
    // typing at all.
    if (!key || ReadOnly) return;
    const std::string before = FEditor.Text;
    FEditor.MaxLength = MaxLength;
    if (FEditor.KeyPress(key)) Edited(before);
}

namespace {

// The text starts 4 pixels right of the field's left edge. PaintTo and the mouse helpers below
// both use this inset.
constexpr int kFieldTextLeft = 4;

// The caret of a field's editor to a point of the field (text from kFieldTextLeft to
// right).
void fieldCaretTo(TLineEditor& e, const TControl& field, const std::string& shown, int right, int X, bool extend) {
    TCanvas measure;
    selectFont(measure, field);
    e.CaretAt(measure, shown, X - kFieldTextLeft + e.ScrollFor(measure, shown, right - kFieldTextLeft), extend);
}

void fieldWordAt(TLineEditor& e, const TControl& field, const std::string& shown, int right, int X) {
    TCanvas measure;
    selectFont(measure, field);
    e.SelectWordAt(measure, shown, X - kFieldTextLeft + e.ScrollFor(measure, shown, right - kFieldTextLeft));
}

}  // namespace

// Secret is refreshed so that widths are measured on the mask for a password. Width - 2 is the
// inside edge of the two-pixel frame.
void TEdit::caretTo(int X, bool extend) {
    FEditor.Secret = PasswordChar != 0;
    fieldCaretTo(FEditor, *this, ShownText(), Width - 2, X, extend);
}

void TEdit::ClickAt(int X, int Y) {
    // FMouseSet means MouseDown has already placed the caret and possibly a dragged or
    // Shift-extended selection; placing it again here would lose that selection.
    if (FMouseSet) {  // the press placed the caret already
        FMouseSet = false;
        TWinControl::ClickAt(X, Y);
        return;
    }
    caretTo(X, false);
    TWinControl::ClickAt(X, Y);
}

void TEdit::DblClick() {
    TWinControl::DblClick();
    // Marks the next left press as the second press of the double click, which MouseDown turns
    // into a word selection.
    FSecondPress = true;
}

bool TEdit::MouseDown(TMouseButton Button, uint8_t Shift, int X, int) {
    if (Button != TMouseButton::mbLeft) return false;
    if (std::exchange(FSecondPress, false)) {
        // the second press of a double click: no click follows
        FEditor.Secret = PasswordChar != 0;
        fieldWordAt(FEditor, *this, ShownText(), Width - 2, X);
        FDragging = FMouseSet = false;
        return true;
    }
    // Shift+press extends the selection from the existing anchor. Dragging then keeps extending it
    // until MouseUp.
    caretTo(X, Shift & kShift);
    FDragging = FMouseSet = true;
    return true;
}

bool TEdit::MouseMove(uint8_t, int X, int) {
    if (!FDragging) return false;
    caretTo(X, true);
    return true;
}

bool TEdit::MouseUp(TMouseButton, uint8_t Shift, int X, int Y) {
    if (!FDragging) return false;
    // The release point updates the selection one last time before dragging ends.
    MouseMove(Shift, X, Y);
    FDragging = false;
    return true;
}

// Entering the field selects all of its text, so typing replaces it.
void TEdit::DoEnter() { FEditor.SelectAll(); }

void TEdit::PaintTo(TCanvas& Canvas, int X, int Y) {
    const TRect r = Bounds(X, Y, Width, Height);
    // a disabled field shows its text grey on the button face, as static text
    fieldFrame(Canvas, r, Enabled() ? clWindow : clBtnFace);
    selectFont(Canvas, *this);
    if (!Enabled()) Canvas.Font.Color = kEdgeShadow;
    FEditor.Secret = PasswordChar != 0;
    // The text area is clipped to the inside of the frame. The text line is centred vertically,
    // and the caret and selection are shown only when the field is focused and enabled.
    FEditor.Paint(Canvas, TRect{r.Left + 2, r.Top + 2, r.Right - 2, r.Bottom - 2}, X + kFieldTextLeft,
                  Y + (Height - Canvas.TextHeight("Wg")) / 2, ShownText(), Focused() && Enabled());
}

// ---- combo box --------------------------------------------------------------------------

TComboBox::TComboBox(TComponent* owner) : TWinControl(owner) {
    Color = clWindow;
    TabStop = true;
}

namespace {

// The item with that text: the same bytes first, else the same letters in another case.
int findItem(const std::vector<std::string>& items, const std::string& text) {
    for (size_t i = 0; i < items.size(); ++i)
        if (items[i] == text) return int(i);
    for (size_t i = 0; i < items.size(); ++i)
        if (rtl::SameText(items[i], text)) return int(i);
    return -1;
}

// Height in pixels of each row of the drop-down list.
constexpr int kListRow = 16;

// Up to 16 pixels, and less on a narrow box, but never negative. With Width 12 it is 8.
int arrowWidth(const TControl& c) { return std::min(16, std::max(0, c.Width - 4)); }

}  // namespace

std::string TComboBox::Text() const {
    // A drop-down combo's text is whatever is typed. A list combo's text is its chosen item, or
    // empty when ItemIndex is out of range.
    if (Style == TComboBoxStyle::csDropDown) return FEditor.Text;
    return ItemIndex >= 0 && ItemIndex < int(Items.size()) ? Items[size_t(ItemIndex)] : std::string();
}

void TComboBox::SetText(const std::string& value) {
    // A list combo only moves to a matching item, and calls Select (and so OnChange) only when
    // that item is not already chosen. Text that matches no item is ignored.
    if (Style == TComboBoxStyle::csDropDownList) {
        const int i = findItem(Items, value);
        if (i >= 0 && i != ItemIndex) Select(i);
        return;
    }
    // In a drop-down combo, ItemIndex follows an exact match of the new text, or is -1. OnChange
    // fires only when the text actually changes.
    ItemIndex = -1;
    for (size_t i = 0; i < Items.size() && ItemIndex < 0; ++i)
        if (Items[i] == value) ItemIndex = int(i);
    if (value == FEditor.Text) return;
    FEditor.Assign(value);
    if (OnChange) OnChange(this);
}

void TComboBox::Select(int index) {
    // Any index out of range becomes -1. A drop-down combo's editor shows the chosen item.
    // OnChange fires even when the index has not changed.
    ItemIndex = index >= 0 && index < int(Items.size()) ? index : -1;
    if (Style == TComboBoxStyle::csDropDown) FEditor.Assign(ItemIndex >= 0 ? Items[size_t(ItemIndex)] : std::string());
    if (OnChange) OnChange(this);
}

// The user's choice: Select, then select all of the editor's text in a drop-down combo, then
// OnSelect. An index out of range does nothing.
void TComboBox::Choose(int index) {
    if (index < 0 || index >= int(Items.size())) return;
    Select(index);
    if (Style == TComboBoxStyle::csDropDown) FEditor.SelectAll();
    if (OnSelect) OnSelect(this);
}

void TComboBox::Edited(const std::string& before) {
    if (FEditor.Text == before) return;
    // Typed text chooses the first item that matches it exactly, otherwise none.
    ItemIndex = -1;
    for (size_t i = 0; i < Items.size() && ItemIndex < 0; ++i)
        if (Items[i] == FEditor.Text) ItemIndex = int(i);
    if (OnChange) OnChange(this);
}

// The list shows as many rows as there are items, at most DropDownCount and at least 1 when there
// are items. With 3 items and DropDownCount 8 it is 3; with no items it is 0.
int TComboBox::ListRows() const { return std::min(int(Items.size()), std::max(DropDownCount, 1)); }

void TComboBox::SetDroppedDown(bool value) {
    // The list opens only when there are items and the combo has focus.
    if (value && (Items.empty() || !Focused())) value = false;
    if (value == FDropped) return;
    FDropped = value;
    if (!value) return;
    // On opening, the current item (or the first) is hot, and it is scrolled so that it appears no
    // lower than the last visible row. With 20 items, 8 rows and ItemIndex 12, FTopRow is 5 and
    // rows 5 to 12 show; with ItemIndex 2, FTopRow is 0.
    FHot = ItemIndex >= 0 ? ItemIndex : 0;
    FTopRow = std::clamp(FHot - ListRows() + 1, 0, std::max(0, int(Items.size()) - ListRows()));
}

TRect TComboBox::PopupRect() const {
    if (!FDropped) return TRect{};
    // The rectangle is relative to the control, directly below it, with 2 extra pixels for the
    // one-pixel border at top and bottom. When the list is closed it is empty.
    return TRect{0, Height, Width, Height + ListRows() * kListRow + 2};
}

void TComboBox::PaintPopup(TCanvas& Canvas, int X, int Y) {
    const TRect r = PopupRect();
    const TRect box{X + r.Left, Y + r.Top, X + r.Right, Y + r.Bottom};
    fill(Canvas, clWindow, box);
    Canvas.Brush.Color = clBlack;
    Canvas.FrameRect(box);
    selectFont(Canvas, *this);
    const int th = Canvas.TextHeight("Wg");
    for (int row = 0; row < ListRows() && FTopRow + row < int(Items.size()); ++row) {
        const int i = FTopRow + row;
        const TRect line{box.Left + 1, box.Top + 1 + row * kListRow, box.Right - 1, box.Top + 1 + (row + 1) * kListRow};
        const TColor color = Canvas.Font.Color;
        if (i == FHot) {
            fill(Canvas, kSelection, line);
            Canvas.Font.Color = kSelectionText;
        }
        // Each row is clipped so a long item cannot draw past its row or the border. The font
        // colour is restored after each row, because the hot row changes it.
        TClipScope clip(Canvas, line);
        Canvas.Brush.Clear = true;
        Canvas.TextOut(line.Left + 2, line.Top + (kListRow - th) / 2, Items[size_t(i)]);
        Canvas.Brush.Clear = false;
        Canvas.Font.Color = color;
    }
}

void TComboBox::PopupClick(int X, int Y, bool Inside) {
    if (Inside) {
        // Y is relative to the control's top. The control's height and the top border are removed
        // before dividing by the row height. With Height 21 and Y 40, this is row (40 - 21 - 1) /
        // 16 = 1. The list is closed before Choose, which ignores an index past the last item.
        const int i = FTopRow + (Y - Height - 1) / kListRow;
        SetDroppedDown(false);
        Choose(i);
        return;
    }
    // a click outside closes the list; on the box itself it also does nothing more
    SetDroppedDown(false);
    (void)X;
}

void TComboBox::ClickAt(int X, int Y) {
    // A list combo toggles its list on any click. A drop-down combo toggles only from the arrow
    // area and otherwise places the caret in its text.
    if (Style == TComboBoxStyle::csDropDownList || X >= Width - 2 - arrowWidth(*this)) {
        SetDroppedDown(!FDropped);
    } else {
        fieldCaretTo(FEditor, *this, FEditor.Text, Width - 2 - arrowWidth(*this), X, false);
    }
    TWinControl::ClickAt(X, Y);
}

void TComboBox::DoEnter() {
    if (Style == TComboBoxStyle::csDropDown) FEditor.SelectAll();
}

bool TComboBox::KeyDown(uint16_t key, uint8_t shift) {
    const int n = int(Items.size());
    // Alt+Up, Alt+Down and F4 toggle the list, whatever the style.
    if (((key == VK_DOWN || key == VK_UP) && shift == kAlt) || (key == VK_F4 && !shift)) {
        SetDroppedDown(!FDropped);
        return true;
    }
    if (FDropped) {
        const int page = ListRows();
        int hot = FHot;
        switch (key) {
            case VK_RETURN: SetDroppedDown(false); Choose(FHot); return true;
            case VK_ESCAPE: SetDroppedDown(false); return true;
            // Tab closes the list and returns false, so the key goes on to move focus.
            case VK_TAB: SetDroppedDown(false); return false;
            case VK_UP: hot -= 1; break;
            case VK_DOWN: hot += 1; break;
            // Page keys move one row less than a page, so the old hot row stays in view.
            case VK_PRIOR: hot -= page - 1; break;
            case VK_NEXT: hot += page - 1; break;
            default:
                // Home and End move through the list only in a list combo. In a drop-down combo
                // they, like other keys, go to the text while the list stays open.
                if (Style == TComboBoxStyle::csDropDownList && (key == VK_HOME || key == VK_END)) hot = key == VK_HOME ? 0 : n - 1;
                else return Style == TComboBoxStyle::csDropDown && KeyDownText(key, shift);
        }
        // The hot row is clamped to the items, and the list scrolls by as little as it needs to
        // show it. With a page of 8, FTopRow 0 and the hot row moving to 8, FTopRow becomes 1.
        FHot = std::clamp(hot, 0, std::max(0, n - 1));
        if (FHot < FTopRow) FTopRow = FHot;
        if (FHot >= FTopRow + page) FTopRow = FHot - page + 1;
        return true;
    }
    if (!shift && n > 0) {
        // -2 marks "no moving key". With no item chosen, both Up and Down go to the first item.
        // The choice, and so OnSelect, happens only when the item changes.
        int to = -2;
        if (key == VK_UP) to = ItemIndex < 0 ? 0 : std::max(0, ItemIndex - 1);
        else if (key == VK_DOWN) to = ItemIndex < 0 ? 0 : std::min(n - 1, ItemIndex + 1);
        else if (Style == TComboBoxStyle::csDropDownList && key == VK_HOME) to = 0;
        else if (Style == TComboBoxStyle::csDropDownList && key == VK_END) to = n - 1;
        if (to != -2) {
            if (to != ItemIndex) Choose(to);
            return true;
        }
    }
    // In a drop-down combo, all other keys edit the text. A list combo takes no other keys.
    return Style == TComboBoxStyle::csDropDown && KeyDownText(key, shift);
}

bool TComboBox::KeyDownText(uint16_t key, uint8_t shift) {
    const std::string before = FEditor.Text;
    // MaxLength is not copied here, so the editor keeps whatever limit it already has.
    if (!FEditor.KeyDown(key, shift)) return false;
    Edited(before);
    return true;
}

void TComboBox::KeyPress(char& key) {
    TWinControl::KeyPress(key);
    if (!key) return;
    if (Style == TComboBoxStyle::csDropDown) {
        const std::string before = FEditor.Text;
        if (FEditor.KeyPress(key)) Edited(before);
        return;
    }
    // a list: the next item starting with the letter typed
    if (static_cast<unsigned char>(key) < 32) return;
    const int n = int(Items.size());
    // The search starts after the current item, or after the hot row when the list is open and it
    // is further down, and wraps round so the current item is tried last. With 5 items and
    // ItemIndex 3, it tries 4, 0, 1, 2 and then 3. With no items the loop does not run, so the
    // modulo never divides by zero.
    for (int k = 1; k <= n; ++k) {
        const int i = (std::max(ItemIndex, FDropped ? FHot : -1) + k) % n;
        // Compares the item's first byte with the key, ignoring case. With the list open it only
        // moves the hot row; with the list closed it chooses the item.
        if (!Items[size_t(i)].empty() && rtl::SameText(Items[size_t(i)].substr(0, 1), std::string(1, key))) {
            if (FDropped) FHot = i;
            else Choose(i);
            return;
        }
    }
}

void TComboBox::PaintTo(TCanvas& Canvas, int X, int Y) {
    const TRect r = Bounds(X, Y, Width, Height);
    fieldFrame(Canvas, r);
    // the arrow button inside the frame at the right
    const int bw = arrowWidth(*this);
    // The arrow button sits inside the frame at the right; the text area ends at its left edge.
    const TRect b{r.Right - 2 - bw, r.Top + 2, r.Right - 2, r.Bottom - 2};
    buttonFace(Canvas, b);
    Canvas.Brush.Color = clBlack;
    const int cx = (b.Left + b.Right) / 2, cy = (b.Top + b.Bottom) / 2 - 1;
    // A downward triangle of four rows, 7, 5, 3 and 1 pixels wide, centred in the button.
    for (int k = 0; k < 4; ++k) Canvas.FillRect(TRect{cx - 3 + k, cy + k, cx + 4 - k, cy + k + 1});
    selectFont(Canvas, *this);
    const int ty = Y + (Height - Canvas.TextHeight("Wg")) / 2;
    const TRect inside{r.Left + 2, r.Top + 2, b.Left, r.Bottom - 2};
    if (Style == TComboBoxStyle::csDropDown) {
        FEditor.Paint(Canvas, inside, X + 4, ty, FEditor.Text, Focused() && Enabled());
        return;
    }
    TClipScope clip(Canvas, inside);
    // A list combo that is focused and closed shows its item in selection colours with a focus
    // frame. While the list is open, the hot row in the list takes that role.
    const bool focus = Focused() && Enabled() && !FDropped;
    if (focus) {
        // the chosen item shows selected in a focused list
        fill(Canvas, kSelection, TRect{inside.Left + 1, inside.Top + 1, inside.Right - 1, inside.Bottom - 1});
        Canvas.Font.Color = kSelectionText;
    }
    Canvas.Brush.Clear = true;
    Canvas.TextOut(X + 4, ty, Text());
    Canvas.Brush.Clear = false;
    if (focus) DrawFocusRect(Canvas, TRect{inside.Left + 1, inside.Top + 1, inside.Right - 1, inside.Bottom - 1});
}

std::string TComboBox::DescribeState() const {
    std::string s;
    // A one-line description of the state: the typed text for a drop-down combo; the chosen item
    // or "no selection" for a list combo; plus a mark when the list is open.
    if (Style == TComboBoxStyle::csDropDown) s = "Text: " + FEditor.Text;
    else s = ItemIndex >= 0 && ItemIndex < int(Items.size()) ? "Selected: " + Text() : std::string("no selection");
    if (FDropped) s += " (dropped down)";
    return s;
}

bool TComboBox::SetValueText(const std::string& text) {
    // A drop-down combo accepts any text. OnSelect also fires when the text matches an item
    // exactly.
    if (Style == TComboBoxStyle::csDropDown) {
        SetText(text);
        if (ItemIndex >= 0 && OnSelect) OnSelect(this);
        return true;
    }
    // A list combo accepts only an existing item, matched exactly or ignoring case, and returns
    // false for any other text.
    const int i = findItem(Items, text);
    if (i < 0) return false;
    Choose(i);
    return true;
}

// ---- check box ---------------------------------------------------------------------------

TCheckBox::TCheckBox(TComponent* owner) : TWinControl(owner) { TabStop = true; }

bool TCheckBox::KeyDown(uint16_t key, uint8_t shift) {
    // Only an unmodified Space toggles the box.
    if (key != VK_SPACE || shift) return false;
    Click();
    return true;
}

bool TCheckBox::DialogChar(char Key) { return focusAndClick(*this, Key); }

void TCheckBox::Click() {
    if (!Enabled()) return;
    // The state is toggled before the base Click, so the handlers see the new state.
    Checked = !Checked;
    TWinControl::Click();
}

void TCheckBox::PaintTo(TCanvas& Canvas, int X, int Y) {
    fill(Canvas, Color, Bounds(X, Y, Width, Height));
    // The 13-pixel box is centred vertically. The caption starts at X + 17.
    const int top = Y + (Height - 13) / 2;
    const TRect box = Bounds(X, top, 13, 13);
    fieldFrame(Canvas, box);
    if (Checked) {
        // a tick of three pixels' thickness
        Canvas.Brush.Color = Enabled() ? clBlack : kEdgeShadow;
        for (int k = 0; k < 7; ++k) {
            // Seven columns, each 3 pixels tall, starting 3 pixels in. The first three step down
            // one pixel each (tops at 5, 6 and 7); the remaining four step back up (tops at 8, 7,
            // 6 and 5), forming the tick.
            const int x = box.Left + 3 + k, y = k < 3 ? box.Top + 5 + k : box.Top + 9 - k + 2;
            Canvas.FillRect(TRect{x, y, x + 1, y + 3});
        }
    }
    selectFont(Canvas, *this);
    captionWithFocus(Canvas, *this, X + 17, Y);
}

bool TCheckBox::SetValueText(const std::string& text) {
    bool checked = false;
    if (!ParseCheckedText(text, checked)) return false;
    // the user's tick is a click: the handler runs
    if (checked != Checked) Click();
    return true;
}

// ---- radio button ----------------------------------------------------------------------

void TRadioButton::SetChecked(bool value) {
    // Checking clears every other radio button with the same parent, setting its field directly so
    // their handlers do not run. OnClick runs each time the button is checked, even if it was
    // already checked; unchecking runs nothing.
    if (value && Parent())
        for (int i = 0; i < Parent()->ControlCount(); ++i)
            if (auto* r = dynamic_cast<TRadioButton*>(Parent()->Controls(i)); r && r != this) r->FChecked = false;
    FChecked = value;
    if (value && OnClick) OnClick(this);
}

TRadioButton::TRadioButton(TComponent* owner) : TWinControl(owner) { TabStop = true; }

void TRadioButton::Click() {
    // A checked button stays checked when clicked again. A disabled button ignores the click.
    if (Enabled()) SetChecked(true);
}

bool TRadioButton::KeyDown(uint16_t key, uint8_t shift) {
    if (shift) return false;
    if (key == VK_SPACE) {
        Click();
        return true;
    }
    // Down and Right step forward, Up and Left step back. The steps move only among visible,
    // enabled siblings, wrapping at the ends, and focus and check the new button.
    const int step = key == VK_DOWN || key == VK_RIGHT ? 1 : key == VK_UP || key == VK_LEFT ? -1 : 0;
    if (!step || !Parent()) return false;
    std::vector<TRadioButton*> group;
    for (int i = 0; i < Parent()->ControlCount(); ++i)
        if (auto* r = dynamic_cast<TRadioButton*>(Parent()->Controls(i)); r && r->Visible() && r->Enabled()) group.push_back(r);
    const auto at = std::find(group.begin(), group.end(), this);
    // A button that is hidden or disabled is not in the list, so it passes the key on.
    if (at == group.end()) return false;
    // Adding n keeps the sum non-negative before the modulo. With n 3, position 0 and step -1, the
    // result is (0 + 3 + 2) % 3 = 2.
    const size_t n = group.size(), i = (size_t(at - group.begin()) + n + size_t(step + int(n))) % n;
    group[i]->SetFocus();
    group[i]->Click();
    return true;
}

bool TRadioButton::DialogChar(char Key) { return focusAndClick(*this, Key); }

bool TRadioButton::SetValueText(const std::string& text) {
    bool checked = false;
    if (!ParseCheckedText(text, checked)) return false;
    // Goes straight to SetChecked, so it works on a disabled button, and an unchecked value can
    // leave the group with no button checked.
    SetChecked(checked);
    return true;
}

void TRadioButton::PaintTo(TCanvas& Canvas, int X, int Y) {
    fill(Canvas, Color, Bounds(X, Y, Width, Height));
    const int top = Y + (Height - 12) / 2;
    // a sunken circle: white inside, its upper rim dark and its lower rim light
    static constexpr int kInset[12] = {4, 2, 1, 1, 0, 0, 0, 0, 1, 1, 2, 4};
    for (int row = 0; row < 12; ++row) {
        // Each row is a span from X + inset to X + 12 - inset. The top and bottom rows are
        // entirely rim; the other rows are white, with rim pixels at both ends.
        const int l = X + kInset[row], r = X + 12 - kInset[row], y = top + row;
        const TColor rim = row < 6 ? kEdgeShadow : kEdgeHighlight;
        fill(Canvas, row == 0 || row == 11 ? rim : clWindow, TRect{l, y, r, y + 1});
        Canvas.SetPixel(l, y, rim);
        Canvas.SetPixel(r - 1, y, rim);
    }
    if (FChecked) {
        Canvas.Brush.Color = Enabled() ? clBlack : kEdgeShadow;
        // Two overlapping rectangles, 4 by 2 and 2 by 4, form the dot in the centre.
        Canvas.FillRect(TRect{X + 4, top + 5, X + 8, top + 7});
        Canvas.FillRect(TRect{X + 5, top + 4, X + 7, top + 8});
    }
    selectFont(Canvas, *this);
    captionWithFocus(Canvas, *this, X + 17, Y);
}

// ---- bevel -------------------------------------------------------------------------------

void TBevel::PaintTo(TCanvas& Canvas, int X, int Y) { DrawEdge(Canvas, Bounds(X, Y, Width, Height), TEdgeKind::Sunken); }

// ---- page control -------------------------------------------------------------------------

TTabSheet* TPageControl::AddPage(const char* name, const std::string& caption) {
    // The sheet has the same owner as the page control when there is one. Realign then sizes it
    // and shows only the active sheet.
    auto* page = new TTabSheet(Owner() ? Owner() : this);
    page->SetName(name);
    page->Caption = caption;
    page->SetParent(this);
    Realign();
    return page;
}

void TPageControl::Realign() {
    int index = 0;
    for (int i = 0; i < ControlCount(); ++i) {
        auto* page = dynamic_cast<TTabSheet*>(Controls(i));
        if (!page) continue;
        // Every sheet gets the same bounds: 4 pixels inside the frame, below the tab row. With
        // Width 300 and Height 200, that is 292 by 172 at (4, 24).
        page->SetBounds(4, kTabHeight + 4, std::max(0, Width - 8), std::max(0, Height - kTabHeight - 8));
        // Sheets are counted alone, ignoring other child controls, and only the one at
        // ActivePageIndex is shown.
        page->SetVisible(index++ == ActivePageIndex);
    }
}

void TPageControl::PaintTo(TCanvas& Canvas, int X, int Y) {
    TWinControl::PaintTo(Canvas, X, Y);
    // the tabs' row keeps the parent's face; the sheet's frame below it
    fill(Canvas, clBtnFace, TRect{X, Y, X + Width, Y + kTabHeight});
    buttonEdges(Canvas, TRect{X, Y + kTabHeight, X + Width, Y + Height});
    selectFont(Canvas, *this);
    int x = X, index = 0;
    for (int i = 0; i < ControlCount(); ++i) {
        auto* page = dynamic_cast<TTabSheet*>(Controls(i));
        if (!page) continue;
        // Each tab is its caption plus 12 pixels, laid out left to right in the same order of
        // children that Realign counts.
        const int w = CaptionWidth(Canvas, page->Caption) + 12;
        const bool active = index++ == ActivePageIndex;
        // the active tab stands two pixels higher and joins its sheet
        const TRect tab{x, Y + (active ? 0 : 2), x + w, Y + kTabHeight + (active ? 1 : 0)};
        fill(Canvas, clBtnFace, tab);
        Canvas.Brush.Color = kEdgeHighlight;
        // Highlight on the left side and the top, with the top's corners cut by 2 pixels; the
        // right side is black.
        Canvas.FillRect(TRect{tab.Left, tab.Top + 2, tab.Left + 1, tab.Bottom});
        Canvas.FillRect(TRect{tab.Left + 2, tab.Top, tab.Right - 2, tab.Top + 1});
        Canvas.Brush.Color = clBlack;
        Canvas.FillRect(TRect{tab.Right - 1, tab.Top + 2, tab.Right, tab.Bottom});
        DrawCaption(Canvas, x + 6, tab.Top + 3, page->Caption, Enabled());
        x += w;
    }
}

}  // namespace vcl
