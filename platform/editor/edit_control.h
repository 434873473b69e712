// The editor control on a form: the line model shown through the attached highlighter in a
// monospaced font, with a caret, a selection, key bindings of editor commands, tab
// expansion, a right margin and the clipboard. Read-only use is what the viewers need:
// editing commands change nothing while ReadOnly is set.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "platform/editor/editor.h"
#include "platform/vcl/forms.h"
#include "platform/vcl/scrollbars.h"

namespace editor {

// Editor commands; a selecting variant is its moving command plus ecSelection.
enum TteCommand : int {
    ecNone = 0,
    ecLeft = 1, ecRight, ecUp, ecDown, ecWordLeft, ecWordRight, ecLineStart, ecLineEnd, ecPageUp, ecPageDown,
    ecPageTop, ecPageBottom, ecEditorTop, ecEditorBottom,
    ecSelection = 100,
    ecSelLeft = ecLeft + ecSelection, ecSelRight, ecSelUp, ecSelDown, ecSelWordLeft, ecSelWordRight,
    ecSelLineStart, ecSelLineEnd, ecSelPageUp, ecSelPageDown, ecSelPageTop, ecSelPageBottom, ecSelEditorTop,
    ecSelEditorBottom,
    ecSelectAll = 199,
    ecScrollUp = 211, ecScrollDown,
    ecGotoMarker0 = 301,  // .. ecGotoMarker0 + 9
    ecSetMarker0 = 351,   // .. ecSetMarker0 + 9
    ecCopy = 603,
    // editing commands: nothing happens in a read-only text
    ecDeleteLastChar = 501, ecDeleteChar, ecDeleteWord, ecDeleteLastWord, ecDeleteLine, ecLineBreak,
    ecInsertLine, ecToggleMode, ecUndo, ecRedo, ecCut, ecPaste, ecBlockIndent, ecBlockUnindent,
    ecDeleteEOL,
};

// Key codes and shift states of the key bindings.
constexpr uint16_t VK_BACK = 0x08, VK_RETURN = 0x0D, VK_PRIOR = 0x21, VK_NEXT = 0x22, VK_END = 0x23,
                   VK_HOME = 0x24, VK_LEFT = 0x25, VK_UP = 0x26, VK_RIGHT = 0x27, VK_DOWN = 0x28,
                   VK_INSERT = 0x2D, VK_DELETE = 0x2E;
constexpr uint8_t ssShift = 1, ssAlt = 2, ssCtrl = 4;

struct TteKeyBinding {
    uint16_t Key;
    uint8_t Shift;
    TteCommand Command;
};
// The 73 bindings a source view stores with its form.
const std::vector<TteKeyBinding>& DefaultKeyBindings();

struct TPosition {
    int Line = 0, Column = 0;  // column: byte offset in the line
    bool operator==(const TPosition&) const = default;
    auto operator<=>(const TPosition&) const = default;
};

class TteEditControl : public vcl::TWinControl, public TteCustomEdit {
public:
    explicit TteEditControl(rtl::TComponent* owner);
    std::string ClassName() const override { return "TteCustomEdit"; }
    // The editor's own: its highlighter's lines painted again.
    using TteCustomEdit::Invalidate;

    bool ReadOnly = false;
    bool WantTabs = true;
    int TabIndent = 8;
    int MaxUndo = 10;
    int RightEdge = 80;  // column of the margin line; -1: none
    bool ScrollPastEOL = true;
    bool GutterVisible = false;
    // The bars at the right and the bottom, shown whether or not there is anything to scroll
    // (without a thumb then): the arrows scroll a line or a character, the track a page, the
    // thumb follows a drag.
    vcl::TScrollStyle ScrollBars = vcl::TScrollStyle::ssNone;
    std::vector<TteKeyBinding> KeyBindings;

    // Caret, selection (from the anchor to the caret) and the view.
    TPosition CaretXY() const { return FCaret; }
    void SetCaretXY(TPosition p);
    TPosition BlockBegin() const { return std::min(FAnchor, FCaret); }
    TPosition BlockEnd() const { return std::max(FAnchor, FCaret); }
    bool SelAvail() const { return FAnchor != FCaret; }
    std::string SelText() const;
    int TopLine() const { return FTopLine; }
    void SetTopLine(int line);
    int LeftChar() const { return FLeftChar; }  // first display column shown
    // Scrolls sideways, no further than the end of the longest line shown.
    void SetLeftChar(int column);
    bool Bookmark(int n, TPosition& p) const;

    // Pixel sizes of one character cell, from the font; rows and columns that fit in the
    // text's area (the control less its scroll bars).
    int CharWidth();
    int LineHeight();
    int LinesInWindow();
    int CharsInWindow();
    int TextWidth() const;
    int TextHeight() const;
    // The caret position nearest a point of the text's area; points above, below or beside
    // the text give the nearest line and column.
    TPosition PositionAt(int X, int Y);
    // Selects the word at the caret (its characters of letters, digits and underscores).
    void SelectWordAtCaret();
    // The display column of a byte column of a line (tabs expanded). Measured on from the
    // last column asked for while the text before it is unchanged, so that typing at the end
    // of a long line costs no walk through the line.
    int DisplayColumn(int line, int column) const;
    // Characters walked so far to find display columns (tests watch what a key costs).
    int64_t MeasuredChars() const { return FMeasuredChars; }

    // Runs a command; answers false for one the control does not know.
    bool ExecuteCommand(TteCommand cmd);
    // A key with its shift state: runs its bound command; true when one was bound.
    bool KeyDown(uint16_t key, uint8_t shift) override;
    // The wheel scrolls the view by lines (sideways with Shift); the caret stays where it is.
    bool MouseWheel(int WheelDelta, uint8_t Shift, int X, int Y) override;
    // On a scroll bar a press scrolls or takes the thumb. In the text a press places the
    // caret (with Shift it extends the selection to there) and moves while the button is
    // down select from it; a double click selects the word.
    bool MouseDown(vcl::TMouseButton Button, uint8_t Shift, int X, int Y) override;
    bool MouseMove(uint8_t Shift, int X, int Y) override;
    bool MouseUp(vcl::TMouseButton Button, uint8_t Shift, int X, int Y) override;
    void DblClick() override;
    // A click without a press before it (headless) is a press and a release there.
    void ClickAt(int X, int Y) override;
    // Text replaced: caret and view go to the start, the selection and bookmarks are dropped.
    void TextReplaced();

    // Editing (nothing changes while ReadOnly): typed characters replace the selection; every
    // edit sets Modified, fires OnChange and can be undone, up to MaxUndo steps back.
    bool Modified = false;
    rtl::TNotifyEvent OnChange;
    // Fired when the caret or the selection moved.
    rtl::TNotifyEvent OnSelectionChange;
    void KeyPress(char& key) override;
    // Replaces the selection by text (which may hold line breaks); the caret goes after it.
    void SelReplace(std::string_view text);
    bool CanUndo() const { return !FUndo.empty(); }
    // Undone steps can be redone until the next edit.
    bool CanRedo() const { return !FRedo.empty(); }
    void ClearUndo() {
        FUndo.clear();
        FRedo.clear();
    }
    // Typed characters are inserted; in overwrite mode they replace the character under the
    // caret (ecToggleMode switches).
    bool InsertMode = true;

    void PaintTo(vcl::TCanvas& Canvas, int X, int Y) override;
    std::string DescribeState() const override;

protected:
    void TextEditing(int Line, int Column) override;

private:
    // An edit as the change that takes it back: the text from Begin to End is replaced by
    // Text, and the caret and the anchor return to where they were.
    struct TUndoStep {
        TPosition Begin, End;
        std::string Text;
        TPosition Caret, Anchor;
    };
    bool runCommand(TteCommand cmd);
    bool editCommand(TteCommand cmd);
    // Keeps a step to undo; a new edit ends what could be redone.
    void pushUndo(TUndoStep step);
    // Goes one step back (or forward again), keeping the other direction's step.
    void undoRedo(bool redo);
    void indentBlock(bool indent);
    void edited();
    // Replaces the text from b to e (b <= e) by text as an edit that can be undone; columns
    // past a line's end are filled with spaces. Gives the end of the new text.
    TPosition editRange(TPosition b, TPosition e, std::string_view text);
    // The same, filling in the change that puts the old text back.
    TPosition replaceRange(TPosition b, TPosition e, std::string_view text, TUndoStep& back);
    // The text between two positions, lines joined by the break given.
    std::string textBetween(TPosition b, TPosition e, std::string_view lineBreak) const;
    void moveCaret(TPosition p, bool select);
    void ensureCaretVisible();
    int lineLength(int line) const;
    int maxTopLine();
    int maxLeftChar();
    TPosition wordLeft(TPosition p) const;
    TPosition wordRight(TPosition p) const;
    void fontMetrics();
    // Places the bars for the control's size and the view as they are now.
    void updateBars();
    void selectionMoved(TPosition caret, TPosition anchor);
    // Gives the pointer to the bars; the one that takes it scrolls the view to its position.
    bool onBars(const std::function<bool(vcl::TOwnScrollBar&, int&)>& action);

    TPosition FCaret, FAnchor;
    int FTopLine = 0, FLeftChar = 0;
    std::array<TPosition, 10> FBookmarks{};
    std::array<bool, 10> FBookmarkSet{};
    int FCharWidth = 0, FLineHeight = 0;
    std::string FMetricsFor;
    std::deque<TUndoStep> FUndo, FRedo;
    // The last display column measured: its line, byte column, display column and tab width.
    mutable struct {
        int Line = -1, Column = 0, Display = 0, Tab = 0;
    } FMeasured;
    mutable int64_t FMeasuredChars = 0;
    vcl::TOwnScrollBar FVertBar{false}, FHorzBar{true};
    bool FPressed = false, FSecondPress = false, FSelecting = false, FDoubled = false, FPressOnBar = false;
};

}  // namespace editor
