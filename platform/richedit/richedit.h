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

enum class TScrollStyle { ssNone, ssHorizontal, ssVertical, ssBoth };

// Virtual-key codes the control answers.
inline constexpr uint16_t kVkPrior = 0x21, kVkNext = 0x22, kVkEnd = 0x23, kVkHome = 0x24, kVkUp = 0x26, kVkDown = 0x28;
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
    std::vector<TLayoutPiece> Pieces;
    std::string Text() const;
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
    // Up and Down scroll a line, PgUp and PgDn a page, Ctrl+Home and Ctrl+End to either end.
    bool KeyDown(uint16_t key, uint8_t shift) override;
    // On the scroll bar: the arrows scroll a line, the track a page.
    void ClickAt(int X, int Y) override;
    // The wheel scrolls by lines while there is more than a view of text.
    bool MouseWheel(int WheelDelta, uint8_t Shift, int X, int Y) override;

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

    void PaintTo(vcl::TCanvas& Canvas, int X, int Y) override;
    std::string DescribeState() const override;

private:
    void Layout() const;
    void LayoutAt(int width) const;
    // Top and length of the scroll bar's thumb, in pixels from the control's top.
    std::pair<int, int> Thumb() const;

    TRtfDocument FDocument;
    // The layout follows the document and the control's size; it is made when first needed.
    mutable std::vector<TLayoutLine> FLines;
    mutable bool FLayoutValid = false;
    mutable int FLayoutWidth = -1, FLayoutHeight = -1;
    mutable bool FScrollBar = false;
    int FTopLine = 0;
};

}  // namespace richedit
