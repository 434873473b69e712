// The rich-edit control of the RichEditPack pack, as a headless control: it shows rich text
// read from a stream, each paragraph with its alignment, indents, tabs and character formats,
// wrapped at the control's width, and scrolls it by lines and pages.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/richedit/rtfreader.h"
#include "platform/vcl/forms.h"

namespace richedit {

using vcl::TScrollStyle;

// Virtual-key codes the control answers.
inline constexpr uint16_t kVkPrior = 0x21, kVkNext = 0x22, kVkEnd = 0x23, kVkHome = 0x24, kVkLeft = 0x25, kVkUp = 0x26,
                          kVkRight = 0x27, kVkDown = 0x28, kVkInsert = 0x2D;
inline constexpr uint8_t kShiftShift = 1, kShiftCtrl = 4;
// Width of the vertical scroll bar and height of its arrow buttons.
inline constexpr int kScrollBarSize = 17;

// One piece of a laid-out line: text in one format, at X pixels from the control's left.
struct TLayoutPiece {
    std::string Text;
    TRtfCharFormat Format;
    int X = 0;
    int Width = 0;
    int Ascent = 0;
};

struct TLayoutLine {
    int Paragraph = 0;
    int Height = 0;
    int Ascent = 0;
    // A line the paragraph wrapped onto: copied text joins it to the line before without a break.
    bool Continued = false;
    std::vector<TLayoutPiece> Pieces;
    // Its text; a tab, and the start of a table's cell after the first, is a tab.
    std::string Text() const;
};

// A place in the laid-out text: a line and a byte offset in its text.
struct TTextPos {
    int Line = 0, Offset = 0;
    bool operator==(const TTextPos&) const = default;
    auto operator<=>(const TTextPos&) const = default;
};

class TRichEditPack : public vcl::TWinControl {
public:
    explicit TRichEditPack(rtl::TComponent* owner);
    std::string ClassName() const override { return "TRichEditPack"; }

    bool ReadOnly = false;
    bool PlainRTF = false;
    bool BorderNone = false;
    TScrollStyle ScrollBars = TScrollStyle::ssNone;
    int UndoLimit = 100;
    bool AutoURLDetect = true;
    bool SelectionBar = true;
    bool AllowInPlace = true;
    int Language = 1033;
    bool AutoFont = true;

    // Replaces the shown document with the rich text of the stream from its position on; the
    // control keeps what it showed when the text cannot be read. The view goes to the top.
    void LoadFromStream(rtl::TStream& Stream);
    const TRtfDocument& Document() const { return FDocument; }
    std::string Text() const { return FDocument.PlainText(); }
    // Typing changes nothing: the control only shows.
    void KeyPress(char& key) override;
    // The caret moves: Left and Right a character, Up and Down a line, PgUp and PgDn a page
    // (the view with it), these four keeping to the x they started from, Home and End to the line's ends, Ctrl+Home and Ctrl+End to the
    // text's; the view follows it. With Shift they move the end of the selection. Ctrl+A
    // selects all, Ctrl+C and Ctrl+Ins copy the selection to the clipboard as text.
    bool KeyDown(uint16_t key, uint8_t shift) override;
    // On the scroll bar a press scrolls (the arrows a line, the track a page) or takes the
    // thumb. In the text a press places the caret (with Shift it extends the selection) and
    // moves with the button down select; a double click selects the word.
    bool MouseDown(vcl::TMouseButton Button, uint8_t Shift, int X, int Y) override;
    bool MouseMove(uint8_t Shift, int X, int Y) override;
    bool MouseUp(vcl::TMouseButton Button, uint8_t Shift, int X, int Y) override;
    void DblClick() override;
    // A click without a press before it (headless) is a press and a release there.
    void ClickAt(int X, int Y) override;
    // The wheel scrolls by lines while there is more than a view of text.
    bool MouseWheel(int WheelDelta, uint8_t Shift, int X, int Y) override;

    // The selection, from the anchor to the caret; a new layout (another width) drops it.
    TTextPos SelStart() const { return std::min(FAnchor, FCaret); }
    TTextPos SelEnd() const { return std::max(FAnchor, FCaret); }
    TTextPos CaretPos() const { return FCaret; }
    bool SelAvail() const {
        Layout();
        return FAnchor != FCaret;
    }
    // The selected text: the lines of a paragraph joined, paragraphs and table rows ended by CR LF.
    std::string SelText() const;
    void SelectAll();
    void CopyToClipboard() const;
    // The place nearest a point of the control.
    TTextPos PositionAt(int X, int Y) const;

    // The document's lines as wrapped at the control's present width.
    const std::vector<TLayoutLine>& Lines() const;
    int LineCount() const { return int(Lines().size()); }
    int TopLine() const { return FTopLine; }
    // Scrolls so that the line is at the top, as far as the document goes.
    void SetTopLine(int line);
    // Lines wholly visible from the top line on (at least one while there are lines).
    int VisibleLineCount() const;
    // The largest top line: the last line then ends at the bottom of the view.
    int MaxTopLine() const;
    bool ScrollBarShown() const;

    // The text, the selection, the table cells' borders the text asks for and, with the
    // focus, the caret.
    void PaintTo(vcl::TCanvas& Canvas, int X, int Y) override;
    // The document's size, the view and the selection, and the caret as "caret LINE:COLUMN".
    std::string DescribeState() const override;

private:
    // The borders of a table row's cells along one of its lines, whose top is at Y.
    void drawBorders(vcl::TCanvas& Canvas, int Line, int X, int Y) const;
    void Layout() const;
    void LayoutAt(int width) const;
    void updateBar();
    void moveCaret(TTextPos p, bool select);
    TTextPos clampPos(TTextPos p) const;
    // Keeps the caret's line in view.
    void scrollToCaret();

    TRtfDocument FDocument;
    // The layout follows the document and the control's size; it is made when first needed.
    mutable std::vector<TLayoutLine> FLines;
    mutable bool FLayoutValid = false;
    mutable int FLayoutWidth = -1, FLayoutHeight = -1;
    mutable bool FScrollBar = false;
    int FTopLine = 0;
    mutable TTextPos FCaret, FAnchor;
    // The x from the control's left that Up, Down, PgUp and PgDn keep the caret at; -1 until
    // one of them moves it, and again after any other move.
    mutable int FGoalX = -1;
    vcl::TOwnScrollBar FBar{false};
    bool FPressed = false, FSecondPress = false, FSelecting = false, FDoubled = false, FPressOnBar = false;
};

}  // namespace richedit
