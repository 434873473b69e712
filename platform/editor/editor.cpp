// The editor control's line model: stored ranges, rescans and the paint loop.

#include "platform/editor/editor.h"

#include <algorithm>
#include <stdexcept>

#include "platform/rtl/text.h"

namespace editor {

// Unregisters from the highlighter so that it no longer holds this editor as a client once the
// editor is destroyed.
TteCustomEdit::~TteCustomEdit() {
    if (FHighlighter) FHighlighter->RemoveEditor(this);
}

// Moves the editor from the old highlighter's client list to the new one's. With lazy ranges,
// RescanAll only forgets the known ranges; otherwise every line is rescanned at once. A null Value
// leaves the stored ranges as they were, because Rescan returns early without a highlighter.
void TteCustomEdit::SetHighlighter(THighlighterScanner* Value) {
    if (Value == FHighlighter) return;
    if (FHighlighter) FHighlighter->RemoveEditor(this);
    FHighlighter = Value;
    if (FHighlighter) FHighlighter->AddEditor(this);
    RescanAll();
    Invalidate();
}

// Does not call RemoveEditor, because the highlighter is the one going away. Zeroing the ranges
// keeps FRanges the same length as FLines.
void TteCustomEdit::HighlighterFreed(THighlighterScanner* Value) {
    if (Value != FHighlighter) return;
    FHighlighter = nullptr;
    std::fill(FRanges.begin(), FRanges.end(), 0);
    Invalidate();
}

// FRanges is kept parallel to FLines, one start range per line. If no lines result, Changed(0, -1)
// finds 0 not below LineCount and only invalidates.
void TteCustomEdit::SetText(std::string_view Text) {
    TextEditing(0, 0);
    FLines.clear();
    for (std::string_view line : rtl::SplitLines(Text)) FLines.emplace_back(line);
    FRanges.assign(FLines.size(), 0);
    Changed(0, LineCount() - 1);
}

void TteCustomEdit::SetLines(std::vector<std::string> Lines) {
    TextEditing(0, 0);
    FLines = std::move(Lines);
    FRanges.assign(FLines.size(), 0);
    Changed(0, LineCount() - 1);
}

// CR LF follows every line, including the last, so the lines "a" and "b" give "a\r\nb\r\n".
std::string TteCustomEdit::Text() const {
    std::string s;
    for (auto& l : FLines) {
        s += l;
        s += "\r\n";
    }
    return s;
}

// FKnown is reset here directly because no Changed call follows to lower it.
void TteCustomEdit::Clear() {
    TextEditing(0, 0);
    FLines.clear();
    FRanges.clear();
    FKnown = 0;
    Invalidate();
}

// FLines.at throws std::out_of_range for a bad Index. Rescanning from Index runs on past it while
// the end range of the line differs from the next line's stored start range.
void TteCustomEdit::PutLine(int Index, std::string Text) {
    TextEditing(Index, 0);
    FLines.at(size_t(Index)) = std::move(Text);
    Changed(Index, Index);
}

// Index equal to LineCount appends. For Index 0, max keeps First at 0, so Rescan restarts from the
// reset range.
void TteCustomEdit::InsertLine(int Index, std::string Text) {
    if (Index < 0 || Index > LineCount()) throw std::out_of_range("line index");
    TextEditing(Index, 0);
    FLines.insert(FLines.begin() + Index, std::move(Text));
    FRanges.insert(FRanges.begin() + Index, 0);
    // The new line's start is the end of the line before it.
    Changed(std::max(Index - 1, 0), Index);
}

// When the last line is removed, no following line has a start range to update, so the editor only
// repaints. Otherwise, rescanning Index-1 yields the start range of the line that moved into
// Index.
void TteCustomEdit::DeleteLine(int Index) {
    if (Index < 0 || Index >= LineCount()) throw std::out_of_range("line index");
    TextEditing(Index, 0);
    FLines.erase(FLines.begin() + Index);
    FRanges.erase(FRanges.begin() + Index);
    if (Index < LineCount()) Changed(std::max(Index - 1, 0), Index);
    else Invalidate();
}

void TteCustomEdit::InsertText(int Line, int Column, std::string_view Text) {
    if (FLines.empty() && Line == 0) {
        FLines.emplace_back();
        FRanges.push_back(0);
    }
    std::string& l = FLines.at(size_t(Line));
    size_t col = std::min(size_t(std::max(Column, 0)), l.size());
    TextEditing(Line, int(col));
    std::string tail = l.substr(col);
    l.erase(col);
    int last = Line;
    size_t start = 0;
    for (size_t i = 0; i < Text.size(); ++i) {
        if (Text[i] == '\r' || Text[i] == '\n') {
            FLines[size_t(last)].append(Text.substr(start, i - start));
            if (Text[i] == '\r' && i + 1 < Text.size() && Text[i + 1] == '\n') ++i;
            start = i + 1;
            ++last;
            FLines.insert(FLines.begin() + last, std::string());
            FRanges.insert(FRanges.begin() + last, 0);
        }
    }
    FLines[size_t(last)].append(Text.substr(start));
    FLines[size_t(last)].append(tail);
    Changed(Line, last);
}

// Each join of the next line costs one from Count. Example: lines "ab" and "cd" with DeleteText(0,
// 1, 3): removing "b" leaves 2, joining gives "acd" and leaves 1, removing "c" gives "ad". When no
// line is left to join, the remaining Count is dropped.
void TteCustomEdit::DeleteText(int Line, int Column, int Count) {
    if (Line < 0 || Line >= LineCount() || Count <= 0) return;
    size_t col = std::min(size_t(std::max(Column, 0)), FLines[size_t(Line)].size());
    TextEditing(Line, int(col));
    while (Count > 0) {
        std::string& l = FLines[size_t(Line)];
        size_t take = std::min(size_t(Count), l.size() - col);
        l.erase(col, take);
        Count -= int(take);
        if (Count > 0) {
            if (Line + 1 >= LineCount()) break;
            l += FLines[size_t(Line) + 1];  // the line break goes
            FLines.erase(FLines.begin() + Line + 1);
            FRanges.erase(FRanges.begin() + Line + 1);
            --Count;
        }
    }
    // Only Line is marked because the later lines were merged into it. Rescan still runs on until
    // the stored ranges agree again.
    Changed(Line, Line);
}

// Positions are clamped into the text, and ELine never precedes BLine. Line breaks split Text into
// pieces, as in InsertText.
void TteCustomEdit::ReplaceText(int BLine, int BColumn, int ELine, int EColumn, std::string_view Text) {
    if (FLines.empty()) {
        FLines.emplace_back();
        FRanges.push_back(0);
    }
    const int last = LineCount() - 1;
    BLine = std::clamp(BLine, 0, last);
    ELine = std::clamp(ELine, BLine, last);
    const size_t b = std::min(size_t(std::max(BColumn, 0)), FLines[size_t(BLine)].size());
    size_t e = std::min(size_t(std::max(EColumn, 0)), FLines[size_t(ELine)].size());
    if (ELine == BLine) e = std::max(e, b);
    TextEditing(BLine, int(b));
    std::vector<std::string_view> pieces(1);
    size_t start = 0;
    for (size_t i = 0; i < Text.size(); ++i) {
        if (Text[i] == '\r' || Text[i] == '\n') {
            pieces.back() = Text.substr(start, i - start);
            if (Text[i] == '\r' && i + 1 < Text.size() && Text[i + 1] == '\n') ++i;
            start = i + 1;
            pieces.emplace_back();
        }
    }
    pieces.back() = Text.substr(start);
    std::string& first = FLines[size_t(BLine)];
    // A same-line replacement without breaks edits the string in place. FEditedBytes counts only
    // what follows b.
    if (pieces.size() == 1 && ELine == BLine) {
        // within one line: only what follows the change moves
        FEditedBytes += int64_t(Text.size() + first.size() - e);
        first.replace(b, e - b, Text);
        Changed(BLine, BLine);
        return;
    }
    std::string tail = FLines[size_t(ELine)].substr(e);
    FEditedBytes += int64_t(Text.size() + tail.size() + first.size() - b);
    first.resize(b);
    first.append(pieces[0]);
    // lines BLine+1..ELine give way to the pieces after the first, in one move of the rest
    const int removed = ELine - BLine, added = int(pieces.size()) - 1;
    const auto at = ptrdiff_t(BLine) + 1;
    // Resizing the vectors once, instead of inserting or erasing per line, moves the lines after
    // ELine only one time. Example: replacing (0,1)-(2,1) of "ab", "cd", "ef" with "X\nY" gives
    // pieces "X" and "Y" and tail "f". This erases one line and yields "aX" and "Yf".
    if (added > removed) {
        FLines.insert(FLines.begin() + at + removed, size_t(added - removed), std::string());
        FRanges.insert(FRanges.begin() + at + removed, size_t(added - removed), 0);
    } else if (added < removed) {
        FLines.erase(FLines.begin() + at + added, FLines.begin() + at + removed);
        FRanges.erase(FRanges.begin() + at + added, FRanges.begin() + at + removed);
    }
    for (int k = 1; k <= added; ++k) FLines[size_t(BLine + k)].assign(pieces[size_t(k)]);
    FLines[size_t(BLine + added)].append(tail);
    Changed(BLine, BLine + added);
}

// Only the outermost EndUpdate rescans; an unmatched call is ignored. FDirtyLast is clamped
// because lines may have been deleted while locked.
void TteCustomEdit::EndUpdate() {
    if (FUpdateCount > 0 && --FUpdateCount == 0 && FDirtyFirst >= 0) {
        int first = FDirtyFirst, last = std::min(FDirtyLast, LineCount() - 1);
        FDirtyFirst = FDirtyLast = -1;
        if (first < LineCount()) Rescan(first, last);
        Invalidate();
    }
}

// While locked, marked spans are merged into one. Example: Changed(5,5) and then Changed(2,3)
// leave 2..5 dirty.
void TteCustomEdit::Changed(int First, int Last) {
    if (FUpdateCount > 0) {
        FDirtyFirst = FDirtyFirst < 0 ? First : std::min(FDirtyFirst, First);
        FDirtyLast = std::max(FDirtyLast, Last);
        return;
    }
    if (First < LineCount()) Rescan(First, std::min(Last, LineCount() - 1));
    Invalidate();
}

void TteCustomEdit::RescanAll() {
    if (FLazy) FKnown = 0;
    if (FLines.empty()) return;
    if (FUpdateCount > 0) {
        FDirtyFirst = 0;
        FDirtyLast = LineCount() - 1;
        return;
    }
    Rescan(0, LineCount() - 1);
}

// Turning lazy ranges off rescans everything at once; turning them on only forgets the ranges.
void TteCustomEdit::SetLazyRanges(bool Value) {
    if (Value == FLazy) return;
    FLazy = Value;
    FKnown = 0;
    if (!FLazy) RescanAll();
}

void TteCustomEdit::EnsureRanges(int Last) const {
    if (!FLazy || !FHighlighter || FLines.empty()) return;
    Last = std::min(Last, LineCount() - 1);
    if (Last < FKnown) return;
    THighlighterScanner* h = FHighlighter;
    if (FKnown == 0) {
        h->ResetRange();
        FRanges[0] = h->GetRange();
        FKnown = 1;
    }
    // from the end of the last known line on
    h->SetRange(uint8_t(FRanges[size_t(FKnown - 1)]));
    h->SetLine(FLines[size_t(FKnown - 1)], FKnown - 1);
    h->NextToLineEnd();
    ++FScannedLines;
    for (int i = FKnown; i <= Last; ++i) {
        FRanges[size_t(i)] = h->GetRange();
        FKnown = i + 1;
        if (i == Last) break;
        h->SetLine(FLines[size_t(i)], i);
        h->NextToLineEnd();
        ++FScannedLines;
    }
}

void TteCustomEdit::Rescan(int First, int Last) {
    // Lowering FKnown makes EnsureRanges recompute every range from First on.
    if (FLazy) {
        // scanned again when asked for
        FKnown = std::min(FKnown, First);
        return;
    }
    if (!FHighlighter || FLines.empty()) return;
    if (First == 0) {
        FHighlighter->ResetRange();
        FRanges[0] = FHighlighter->GetRange();
    }
    FHighlighter->SetRange(uint8_t(FRanges[size_t(First)]));
    FHighlighter->SetLine(FLines[size_t(First)], First);
    FHighlighter->NextToLineEnd();
    ++FScannedLines;
    // Past Last, an unchanged start range means that every later line would scan the same, so the
    // loop stops there.
    for (int i = First + 1; i < LineCount(); ++i) {
        uintptr_t r = FHighlighter->GetRange();
        if (i > Last && FRanges[size_t(i)] == r) break;
        FRanges[size_t(i)] = r;
        FHighlighter->SetLine(FLines[size_t(i)], i);
        FHighlighter->NextToLineEnd();
        ++FScannedLines;
    }
}

// Start and end are ordered lexicographically by (line, column), so a selection given backwards is
// swapped.
void TteCustomEdit::SetSelection(int StartLine, int StartColumn, int EndLine, int EndColumn) {
    if (std::make_pair(EndLine, EndColumn) < std::make_pair(StartLine, StartColumn)) {
        std::swap(StartLine, EndLine);
        std::swap(StartColumn, EndColumn);
    }
    FSelStartLine = StartLine;
    FSelStartCol = StartColumn;
    FSelEndLine = EndLine;
    FSelEndCol = EndColumn;
    Invalidate();
}

// The interval is half-open: the end position itself is not selected, and equal ends select
// nothing.
bool TteCustomEdit::Selected(int Line, int Column) const {
    auto p = std::make_pair(Line, Column);
    return std::make_pair(FSelStartLine, FSelStartCol) <= p && p < std::make_pair(FSelEndLine, FSelEndCol);
}

void TteCustomEdit::Paint(TTokenCanvas& Canvas, int TopLine, int Rows) {
    // Without a highlighter, lines are drawn in the default window colours with no style.
    if (!FHighlighter) {
        for (int row = 0; row < Rows && TopLine + row < LineCount(); ++row) {
            if (TopLine + row < 0) continue;
            Canvas.SetBrushColor(clWindow);
            Canvas.SetFontColor(clWindowText);
            Canvas.SetFontStyle({});
            Canvas.TextOut(0, row, FLines[size_t(TopLine + row)]);
        }
        return;
    }
    EnsureRanges(TopLine + Rows - 1);
    FHighlighter->SetCanvas(&Canvas);
    for (int row = 0; row < Rows && TopLine + row < LineCount(); ++row) {
        int line = TopLine + row;
        if (line < 0) continue;
        FHighlighter->SetRange(uint8_t(FRanges[size_t(line)]));
        FHighlighter->SetLine(FLines[size_t(line)], line);
        while (!FHighlighter->IsEndOfLine()) {
            std::string token = FHighlighter->GetToken();
            int start = FHighlighter->GetTokenStart();
            // Cut the token where the selection starts or ends.
            size_t from = 0;
            while (from < token.size()) {
                bool sel = Selected(line, start + int(from));
                size_t to = from + 1;
                while (to < token.size() && Selected(line, start + int(to)) == sel) ++to;
                if (sel) {
                    // The token's colours are restored after a selected run so that the next
                    // unselected run uses them again.
                    TColor brush = Canvas.BrushColor(), font = Canvas.FontColor();
                    Canvas.SetBrushColor(SelectedColor);
                    Canvas.SetFontColor(SelectedTextColor);
                    Canvas.TextOut(start + int(from), row, std::string_view(token).substr(from, to - from));
                    Canvas.SetBrushColor(brush);
                    Canvas.SetFontColor(font);
                } else {
                    Canvas.TextOut(start + int(from), row, std::string_view(token).substr(from, to - from));
                }
                from = to;
            }
            FHighlighter->NextToken();
        }
    }
    // Clears the canvas pointer so that the highlighter does not keep it beyond this paint.
    FHighlighter->SetCanvas(nullptr);
}

}  // namespace editor
