/*
 * Reads RTF text into a TRtfDocument of paragraphs, runs, fonts and colors in a single pass over
 * the bytes. A stack of group states is pushed on each '{' as a copy of the enclosing group and
 * popped on '}', so character, paragraph and destination changes made inside a group end with it.
 * Each text character goes to its group's destination: the font table, the color table, nowhere
 * for skipped groups, or the current paragraph, where it joins a run of equal format and cell.
 * Table cells gather into one paragraph per row until \row or a paragraph end closes it. Malformed
 * input throws ERichEditError.
 */
#include "platform/richedit/rtfreader.h"

#include <cctype>
#include <algorithm>
#include <cstdint>

namespace richedit {

namespace {

// Deeper nesting than any writer produces is taken for a hostile file.
constexpr size_t kMaxDepth = 512;
// Ten digits still fit in int64_t (at most 9,999,999,999), so the int32 range check after reading
// the parameter cannot itself overflow.
constexpr size_t kMaxParameterDigits = 10;

// Windows-1252 code points for the bytes 0x80-0x9F; the rest of the page is Latin-1.
constexpr uint16_t kCp1252High[32] = {
    0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD,
    0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178};

// Encodes in one to four bytes by range; values past U+10FFFF and lone surrogates become U+FFFD.
// Example: 0x2014 is below 0x10000, giving 0xE2, 0x80, 0x94.
void AppendUtf8(std::string& out, uint32_t cp) {
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

// Only 0x80-0x9F go through the table; every other byte is taken as the code point of the same
// value.
uint32_t AnsiToCodePoint(uint8_t b) { return b >= 0x80 && b < 0xA0 ? kCp1252High[b - 0x80] : b; }

// Where a group's characters go.
enum class TDest { Text, Skip, FontTable, ColorTable };

// Copied into each nested group, so changes made inside it are gone when the group closes.
struct TGroupState {
    TDest Dest = TDest::Text;
    TRtfCharFormat Char;
    TRtfParaFormat Para;
    bool InTable = false;  // the paragraph is in a table's cell
    int UnicodeSkip = 1;
};

// Widest cell edge kept (twips; 22 inches).
constexpr int kMaxCellX = 31680;

// Every rejection throws the same error, so callers cannot tell the causes apart.
[[noreturn]] void Fail() { throw ERichEditError(SRichEditLoadFail); }

// Destinations whose content is not document text.
bool IsSkippedDestination(std::string_view word) {
    // Compared only against whole words; a parameter has already been split off, so "pict1"
    // matches "pict".
    static const char* const kSkipped[] = {
        "pict", "object", "stylesheet", "info", "header", "headerl", "headerr", "headerf", "footer", "footerl", "footerr",
        "footerf", "footnote", "fldinst", "listtable", "listoverridetable", "rsidtbl", "themedata", "colorschememapping",
        "latentstyles", "datastore", "xmlnstbl", "generator", "filetbl", "revtbl", "pgdsctbl", "bkmkstart", "bkmkend",
        "nonshppict", "shppict", "objdata", "datafield", "comment", "annotation", "atnid", "atnauthor", "xe", "tc", "userprops",
        "docvar", "template", "mmathPr", "wgrffmtfilter", "fchars", "lchars", "private"};
    for (const char* s : kSkipped)
        if (word == s) return true;
    return false;
}

// Holds only a view of the data, which must outlive the parser.
class TRtfParser {
public:
    explicit TRtfParser(std::string_view data) : FData(data) {}

    // Leading whitespace is allowed before "{\rtf". Reading stops when the outermost group closes,
    // and anything after it is ignored.
    TRtfDocument Parse() {
        size_t start = 0;
        while (start < FData.size() && std::isspace(static_cast<unsigned char>(FData[start]))) ++start;
        if (FData.substr(start, 5) != "{\\rtf") Fail();
        FPos = start;
        bool closed = false;
        while (FPos < FData.size() && !closed) {
            char c = FData[FPos++];
            switch (c) {
                case '{':
                    if (FStack.size() >= kMaxDepth) Fail();
                    // The outermost group starts from default state; each inner group starts from
                    // its parent's.
                    FStack.push_back(FStack.empty() ? TGroupState() : FStack.back());
                    break;
                case '}':
                    if (FStack.empty()) Fail();
                    // The last paragraph needs no \par; it keeps the document's paragraph format.
                    if (FStack.size() == 1 && !FPara.Runs.empty()) endParagraph();
                    endGroup();
                    closed = FStack.empty();
                    break;
                case '\\':
                    controlWord();
                    break;
                // Raw line breaks are layout in RTF, not text.
                case '\r':
                case '\n':
                    break;
                default:
                    // A text byte outside every group fails.
                    if (FStack.empty()) Fail();
                    character(AnsiToCodePoint(static_cast<uint8_t>(c)));
                    break;
            }
        }
        // Data that ends before the outermost group closes fails.
        if (!closed) Fail();
        if (!FPara.Runs.empty()) endParagraph();
        return std::move(FDoc);
    }

private:
    // Fails for a control word outside every group, e.g. "{\rtf1}\b".
    TGroupState& state() {
        if (FStack.empty()) Fail();
        return FStack.back();
    }

    // A font name left without its ';' is stored when its group closes.
    void endGroup() {
        TGroupState& s = FStack.back();
        if (s.Dest == TDest::FontTable && !FFontName.empty() && FCurrentFont >= 0) flushFontName();
        TDest dest = s.Dest;
        FStack.pop_back();
        // A font entry in its own group ends with the group.
        if (dest == TDest::FontTable && (FStack.empty() || FStack.back().Dest != TDest::FontTable)) FCurrentFont = -1;
    }

    // Only the first name for a font number is kept; later duplicates are dropped, but the buffer
    // is cleared either way.
    void flushFontName() {
        std::string name = rtl::Trim(FFontName);
        if (FCurrentFont >= 0 && !FDoc.Fonts.count(FCurrentFont)) FDoc.Fonts[FCurrentFont] = name;
        FFontName.clear();
    }

    void character(uint32_t cp) {
        if (FSkipChars > 0) {
            --FSkipChars;
            return;
        }
        TGroupState& s = state();
        switch (s.Dest) {
            case TDest::Skip:
                return;
            case TDest::FontTable:
                if (cp == ';') {
                    flushFontName();
                } else {
                    AppendUtf8(FFontName, cp);
                }
                return;
            case TDest::ColorTable:
                if (cp == ';') {
                    FDoc.Colors.push_back(FColor);
                    FColor = TRtfColor();
                }
                return;
            case TDest::Text:
                break;
        }
        // A high surrogate waits for the next character. Example: 0xD83D then 0xDE00 gives 0x10000
        // + (0x3D << 10) + 0x200 = 0x1F600.
        if (FPendingHigh) {
            uint32_t high = FPendingHigh;
            FPendingHigh = 0;
            if (cp >= 0xDC00 && cp <= 0xDFFF) {
                cp = 0x10000 + ((high - 0xD800) << 10) + (cp - 0xDC00);
            } else {
                // An unpaired high surrogate becomes U+FFFD, and the character that followed it is
                // still handled below.
                emit(0xFFFD, s);
            }
        }
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            FPendingHigh = cp;
            return;
        }
        emit(cp, s);
    }

    // A new run starts whenever the format or the table cell differs from the last run's.
    void emit(uint32_t cp, const TGroupState& s) {
        if (FPara.Runs.empty() || !(FPara.Runs.back().Format == s.Char) || FPara.Runs.back().Cell != FCell)
            FPara.Runs.push_back(TRtfRun{{}, s.Char, FCell});
        AppendUtf8(FPara.Runs.back().Text, cp);
    }

    void endParagraph() {
        // The paragraph takes the format of the innermost group open at its end, not the format in
        // force when it began.
        FPara.Format = FStack.empty() ? TRtfParaFormat() : FStack.back().Para;
        if (FRowOpen) {
            // a row ended without \row still shows as one
            FPara.CellX = FRowCellX;
            FPara.CellBorders = FRowBorders;
            if (FPara.CellX.empty()) FPara.CellX.push_back(kDefaultCellX);
            FPara.CellBorders.resize(FPara.CellX.size());
            FRowOpen = false;
            FCell = 0;
        }
        FDoc.Paragraphs.push_back(std::move(FPara));
        FPara = TRtfParagraph();
    }

    // Text of a table's cell gathers in one paragraph for the whole row.
    bool inRow() const { return FRowOpen && !FStack.empty() && FStack.back().InTable; }

    // A word is at most 32 letters; letters beyond that are read as text after it.
    void controlWord() {
        if (FPos >= FData.size()) Fail();
        char c = FData[FPos];
        // A non-letter after the backslash is a one-character control symbol.
        if (!std::isalpha(static_cast<unsigned char>(c))) {
            ++FPos;
            controlSymbol(c);
            return;
        }
        size_t start = FPos;
        while (FPos < FData.size() && std::isalpha(static_cast<unsigned char>(FData[FPos])) && FPos - start < 32) ++FPos;
        std::string_view word = FData.substr(start, FPos - start);
        bool hasParam = false;
        bool negative = false;
        int64_t param = 0;
        // Example: "\li-360 " gives word "li" with parameter -360, and the single space is
        // consumed as the delimiter.
        if (FPos < FData.size() && FData[FPos] == '-') {
            negative = true;
            ++FPos;
        }
        size_t digits = 0;
        while (FPos < FData.size() && std::isdigit(static_cast<unsigned char>(FData[FPos]))) {
            if (++digits > kMaxParameterDigits) Fail();
            param = param * 10 + (FData[FPos++] - '0');
            hasParam = true;
        }
        // A '-' with no digits after it fails.
        if (negative && !hasParam) Fail();
        if (negative) param = -param;
        if (param > INT32_MAX || param < INT32_MIN) Fail();
        if (FPos < FData.size() && FData[FPos] == ' ') ++FPos;
        apply(word, hasParam, int32_t(param));
    }

    void controlSymbol(char c) {
        switch (c) {
            case '\\':
            case '{':
            case '}':
                // Escaped braces and backslashes are literal text.
                character(uint8_t(c));
                break;
            case '~':
                character(0xA0);
                break;
            case '_':
                character(0x2011);
                break;
            case '\'': {
                // Needs two hex digits: "\'e9" gives byte 0xE9, which lies outside 0x80-0x9F and
                // so stays code point 0xE9.
                if (FPos + 2 > FData.size() || !std::isxdigit(static_cast<unsigned char>(FData[FPos])) ||
                    !std::isxdigit(static_cast<unsigned char>(FData[FPos + 1])))
                    Fail();
                uint8_t b = uint8_t(std::stoi(std::string(FData.substr(FPos, 2)), nullptr, 16));
                FPos += 2;
                character(AnsiToCodePoint(b));
                break;
            }
            case '*':
                state().Dest = TDest::Skip;
                break;
            case '\r':
            case '\n':
                // A backslash before a raw line break acts as \par.
                apply("par", false, 0);
                break;
            default:  // optional hyphen, formula and index marks: nothing to show
                break;
        }
    }

    // A word without a parameter counts as 1: "\b" sets bold and "\b0" clears it.
    void apply(std::string_view word, bool hasParam, int32_t param) {
        TGroupState& s = state();
        int32_t value = hasParam ? param : 1;
        // Handled before the skip check, so binary bytes are jumped over in every destination and
        // never read as RTF.
        if (word == "bin") {
            // Binary data: skipped, and it must be there.
            if (!hasParam || param < 0 || size_t(param) > FData.size() - FPos) Fail();
            FPos += size_t(param);
            return;
        }
        if (word == "u") {
            if (!hasParam) return;
            uint32_t cp = uint32_t(param < 0 ? param + 65536 : param) & 0xFFFF;
            FSkipChars = 0;
            character(cp);
            FSkipChars = s.UnicodeSkip;
            return;
        }
        // In a skipped group every other word is ignored.
        if (s.Dest == TDest::Skip) return;
        if (word == "fonttbl") {
            s.Dest = TDest::FontTable;
        } else if (word == "colortbl") {
            s.Dest = TDest::ColorTable;
            FColor = TRtfColor();
        } else if (IsSkippedDestination(word)) {
            s.Dest = TDest::Skip;
        } else if (s.Dest == TDest::FontTable) {
            // In the font table \f starts a new entry; a pending name from the previous one is
            // stored first.
            if (word == "f" && hasParam) {
                if (!FFontName.empty()) flushFontName();
                FCurrentFont = param;
            }
        } else if (s.Dest == TDest::ColorTable) {
            // Components are clamped to 0..255; the entry is stored only at its ';', and one with
            // no components keeps its default.
            uint8_t v = uint8_t(std::clamp(param, 0, 255));
            if (word == "red") FColor.Red = v, FColor.Auto = false;
            else if (word == "green") FColor.Green = v, FColor.Auto = false;
            else if (word == "blue") FColor.Blue = v, FColor.Auto = false;
        } else if (word == "uc") {
            s.UnicodeSkip = std::clamp(param, 0, 16);
        } else if (word == "trowd") {
            // a row's definition, before its cells or after them: their edges follow
            FRowCellX.clear();
            FRowBorders.clear();
            FCellBorders = FBorderSide = 0;
            FRowOpen = true;
        } else if (word == "clbrdrt" || word == "clbrdrl" || word == "clbrdrb" || word == "clbrdrr") {
            // the next cell's border on that side; the border words after it say how it looks
            FBorderSide = word == "clbrdrt" ? kBorderTop : word == "clbrdrl" ? kBorderLeft
                        : word == "clbrdrb" ? kBorderBottom : kBorderRight;
            FCellBorders |= FBorderSide;
        } else if (word == "brdrnone" || word == "brdrnil" || word == "brdrtbl") {
            FCellBorders &= uint8_t(~FBorderSide);
        } else if (word == "cellx") {
            // Edges are kept only while they increase and there is room: after \cellx2000,
            // \cellx1500 is dropped, though the border state is still reset.
            const int x = std::clamp(param, 0, kMaxCellX);
            if (FRowCellX.size() < size_t(kMaxTableCells) && (FRowCellX.empty() || x > FRowCellX.back())) {
                FRowCellX.push_back(x);
                FRowBorders.push_back(FCellBorders);
            }
            FCellBorders = FBorderSide = 0;
        } else if (word == "intbl") {
            // Marks both the group and the row, so a later \par stays inside the row.
            s.InTable = true;
            FRowOpen = true;
        } else if (word == "cell") {
            // Capped at the last cell, so text of further cells joins it.
            if (FRowOpen && FCell < kMaxTableCells - 1) ++FCell;
        } else if (word == "row") {
            // Ends the row's paragraph, which then carries the row's edges and borders.
            if (FRowOpen) endParagraph();
        } else if (word == "par" && inRow()) {
            character('\n');  // a paragraph within a cell: a line of the cell
        } else if (word == "par" || word == "sect" || word == "page") {
            endParagraph();
        } else if (word == "line") {
            character('\n');
        } else if (word == "tab") {
            character('\t');
        } else if (word == "emdash") {
            character(0x2014);
        } else if (word == "endash") {
            character(0x2013);
        } else if (word == "bullet") {
            character(0x2022);
        } else if (word == "lquote") {
            character(0x2018);
        } else if (word == "rquote") {
            character(0x2019);
        } else if (word == "ldblquote") {
            character(0x201C);
        } else if (word == "rdblquote") {
            character(0x201D);
        } else if (word == "plain") {
            s.Char = TRtfCharFormat();
        } else if (word == "b") {
            s.Char.Bold = value != 0;
        } else if (word == "i") {
            s.Char.Italic = value != 0;
        } else if (word == "ul") {
            s.Char.Underline = value != 0;
        } else if (word == "ulnone") {
            s.Char.Underline = false;
        } else if (word == "fs") {
            // A missing or zero size means 24 half-points; sizes above 3276 are capped.
            s.Char.SizeHalfPoints = hasParam && param > 0 ? std::min(param, 3276) : 24;
        } else if (word == "f") {
            // Negative numbers become 0; with no parameter this is font 0.
            s.Char.Font = std::max(param, 0);
        } else if (word == "cf") {
            s.Char.Color = std::max(param, 0);
        } else if (word == "pard") {
            // Resets the paragraph format and the group's table flag; an open row stays open.
            s.Para = TRtfParaFormat();
            s.InTable = false;
        } else if (word == "ql") {
            s.Para.Alignment = TRtfAlignment::Left;
        } else if (word == "qc") {
            s.Para.Alignment = TRtfAlignment::Center;
        } else if (word == "qr") {
            s.Para.Alignment = TRtfAlignment::Right;
        } else if (word == "qj") {
            s.Para.Alignment = TRtfAlignment::Justify;
        } else if (word == "li") {
            // Indents are stored in twips as given, without clamping.
            s.Para.LeftIndent = param;
        } else if (word == "ri") {
            s.Para.RightIndent = param;
        } else if (word == "fi") {
            s.Para.FirstIndent = param;
        } else if (word == "sb" || word == "sa") {
            // Space before or after the paragraph, up to a page's height.
            (word == "sb" ? s.Para.SpaceBefore : s.Para.SpaceAfter) = std::clamp(param, 0, kMaxParagraphSpace);
        } else if (word == "tx") {
            // Tab stops beyond a sane count add nothing but memory.
            if (s.Para.Tabs.size() < 64) s.Para.Tabs.push_back(param);
        }
    }

    std::string_view FData;
    // Read position in FData; every consumer advances it.
    size_t FPos = 0;
    std::vector<TGroupState> FStack;
    TRtfDocument FDoc;
    TRtfParagraph FPara;
    std::string FFontName;
    // -1 while no font entry is open.
    int FCurrentFont = -1;
    TRtfColor FColor;
    int FSkipChars = 0;
    // 0 while no high surrogate waits.
    uint32_t FPendingHigh = 0;
    // the table row being read: its cells' edges, and the cell text goes to
    static constexpr int kDefaultCellX = 1440;
    std::vector<int> FRowCellX;
    std::vector<uint8_t> FRowBorders;
    uint8_t FCellBorders = 0, FBorderSide = 0;  // of the cell whose edge comes next
    bool FRowOpen = false;
    int FCell = 0;
};

}  // namespace

// Adds a tab for each cell step between runs: runs in cells 0 and 2 give two tabs, so empty cells
// still count.
std::string TRtfParagraph::Text() const {
    std::string out;
    int cell = 0;
    for (const TRtfRun& r : Runs) {
        for (; cell < r.Cell; ++cell) out += '\t';
        out += r.Text;
    }
    return out;
}

// Every paragraph is followed by "\n", so text with paragraphs always ends in one; no paragraphs
// gives an empty string.
std::string TRtfDocument::PlainText() const {
    std::string out;
    for (const TRtfParagraph& p : Paragraphs) out += p.Text() + "\n";
    return out;
}

// A fresh parser for each call, so no state carries from one read to the next.
TRtfDocument ReadRtf(std::string_view data) { return TRtfParser(data).Parse(); }

}  // namespace richedit
