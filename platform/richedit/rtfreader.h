// Reads rich text (RTF) into a document of paragraphs and formatted runs, as the rich-edit
// control shows it. Pictures, objects and other destinations it cannot show are skipped.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/rtl/sysutils.h"

namespace richedit {

RTL_EXCEPTION(ERichEditError, rtl::Exception);

inline constexpr const char* SRichEditLoadFail = "Failed to Load Stream";
// Largest space before or after a paragraph that is kept (twips; 22 inches).
inline constexpr int kMaxParagraphSpace = 31680;

struct TRtfCharFormat {
    int Font = 0;          // index into the font table
    int SizeHalfPoints = 24;
    bool Bold = false;
    bool Italic = false;
    bool Underline = false;
    int Color = 0;         // index into the colour table; 0 is the automatic colour
    bool operator==(const TRtfCharFormat&) const = default;
};

enum class TRtfAlignment { Left, Center, Right, Justify };

struct TRtfParaFormat {
    TRtfAlignment Alignment = TRtfAlignment::Left;
    int LeftIndent = 0;    // twips
    int RightIndent = 0;
    int FirstIndent = 0;
    int SpaceBefore = 0;   // twips
    int SpaceAfter = 0;
    std::vector<int> Tabs;
    bool operator==(const TRtfParaFormat&) const = default;
};

// Most cells a table row keeps apart; text of further cells goes into the last.
inline constexpr int kMaxTableCells = 64;
// The sides of a table's cell that have a border.
inline constexpr uint8_t kBorderTop = 1, kBorderLeft = 2, kBorderBottom = 4, kBorderRight = 8;

struct TRtfRun {
    std::string Text;      // UTF-8
    TRtfCharFormat Format;
    int Cell = 0;          // in a table row, the cell it is in
};

struct TRtfParagraph {
    TRtfParaFormat Format;
    std::vector<TRtfRun> Runs;
    // A table row: the right edge of each of its cells (twips from the left margin); empty
    // for a paragraph of running text. A cell's paragraphs are lines of the cell.
    std::vector<int> CellX;
    // Each cell's borders, as the row asks for them (kBorderTop | kBorderLeft ...).
    std::vector<uint8_t> CellBorders;
    bool IsTableRow() const { return !CellX.empty(); }
    // The text; the cells of a row are parted by tabs.
    std::string Text() const;
};

struct TRtfColor {
    uint8_t Red = 0, Green = 0, Blue = 0;
    bool Auto = true;
};

struct TRtfDocument {
    std::map<int, std::string> Fonts;
    std::vector<TRtfColor> Colors;
    std::vector<TRtfParagraph> Paragraphs;
    // The paragraphs' text, one line each.
    std::string PlainText() const;
};

// ERichEditError "Failed to Load Stream" when the data is no well-formed rich text.
TRtfDocument ReadRtf(std::string_view data);

}  // namespace richedit
