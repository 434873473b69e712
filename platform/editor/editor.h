// The editor control stand-in: lines of text with the scanner range stored at the start of
// each line, rescanning after edits, and painting tokens through a highlighter.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/editor/highlighter_intf.h"

namespace editor {

class TteCustomEdit : public THighlighterClient {
public:
    TteCustomEdit() = default;
    TteCustomEdit(const TteCustomEdit&) = delete;
    TteCustomEdit& operator=(const TteCustomEdit&) = delete;
    ~TteCustomEdit() override;

    // Taking a highlighter adds the editor to its list and rescans every line; none removes it.
    void SetHighlighter(THighlighterScanner* Value);
    THighlighterScanner* Highlighter() const { return FHighlighter; }

    // Replaces the text; lines are split at CR LF, LF or CR.
    void SetText(std::string_view Text);
    std::string Text() const;  // lines joined by CR LF
    // Replaces the text by these lines, taken as they are.
    void SetLines(std::vector<std::string> Lines);
    const std::vector<std::string>& AllLines() const { return FLines; }
    void Clear();
    int LineCount() const { return int(FLines.size()); }
    const std::string& Lines(int Index) const { return FLines.at(size_t(Index)); }
    // The range stored for the start of a line (scanned up to it first with lazy ranges).
    uintptr_t LineRange(int Index) const {
        EnsureRanges(Index);
        return FRanges.at(size_t(Index));
    }
    // Lazy ranges: a new text or highlighter scans nothing at once; a line's start range is
    // scanned when the line is first asked for (painted), so a large file shows its first
    // screen without waiting for the whole text. Edits forget the ranges from the edited line on.
    void SetLazyRanges(bool Value);
    bool LazyRanges() const { return FLazy; }

    // Edits; each rescans from the first changed line until the stored ranges agree again.
    void PutLine(int Index, std::string Text);
    void InsertLine(int Index, std::string Text);
    void DeleteLine(int Index);
    // Inserts text (which may hold line breaks) at a column of a line.
    void InsertText(int Line, int Column, std::string_view Text);
    // Deletes Count characters from a position; line breaks count as one character each.
    void DeleteText(int Line, int Column, int Count);
    // Replaces the text from (BLine, BColumn) to (ELine, EColumn) by Text (which may hold line
    // breaks); positions are taken within their lines. Costs what the changed lines hold
    // after the start, however many lines the text has.
    void ReplaceText(int BLine, int BColumn, int ELine, int EColumn, std::string_view Text);

    // Paint locking: edits while locked only mark lines, the rescan runs at the end.
    void BeginUpdate() { ++FUpdateCount; }
    void EndUpdate();

    // Selection, in (line, column) positions; empty when start equals end.
    void SetSelection(int StartLine, int StartColumn, int EndLine, int EndColumn);
    TColor SelectedColor = clHighlight;
    TColor SelectedTextColor = clHighlightText;

    // Paints LineCount lines from TopLine; row 0 is TopLine, columns are character offsets.
    void Paint(TTokenCanvas& Canvas, int TopLine, int Rows);

    void Invalidate() override { ++FInvalidateCount; }
    void RescanAll() override;
    void HighlighterFreed(THighlighterScanner* Value) override;

    int InvalidateCount() const { return FInvalidateCount; }
    // Lines scanned by rescans so far (tests watch how far a rescan ran).
    int64_t ScannedLines() const { return FScannedLines; }
    // Bytes of text that edits have copied or moved so far (tests watch what an edit costs).
    int64_t EditedBytes() const { return FEditedBytes; }

protected:
    // Told before every change of the text: nothing before (Line, Column) changes.
    virtual void TextEditing(int Line, int Column) {
        (void)Line;
        (void)Column;
    }

private:
    // Rescans from line First; lines up to Last are always rescanned.
    void Rescan(int First, int Last);
    void Changed(int First, int Last);
    bool Selected(int Line, int Column) const;
    void EnsureRanges(int Last) const;

    THighlighterScanner* FHighlighter = nullptr;
    std::vector<std::string> FLines;
    mutable std::vector<uintptr_t> FRanges;
    bool FLazy = false;
    mutable int FKnown = 0;  // with lazy ranges: lines whose start range is known
    int FUpdateCount = 0;
    int FDirtyFirst = -1;
    int FDirtyLast = -1;
    int FInvalidateCount = 0;
    mutable int64_t FScannedLines = 0;
    int64_t FEditedBytes = 0;
    int FSelStartLine = 0, FSelStartCol = 0, FSelEndLine = 0, FSelEndCol = 0;
};

}  // namespace editor

