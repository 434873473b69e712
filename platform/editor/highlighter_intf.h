// What the editor control and a highlighter know of each other: the canvas a highlighter
// colours, the editor it tells about changes, and the scanning calls the editor makes.
// Header only, so highlighters depend on no editor code.
#pragma once

#include <bitset>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace editor {

// A colour as the class library keeps it: 0x00BBGGRR, or a system colour with the high bit set.
using TColor = int32_t;

constexpr TColor clBlack = 0x000000;
constexpr TColor clMaroon = 0x000080;
constexpr TColor clGreen = 0x008000;
constexpr TColor clOlive = 0x008080;
constexpr TColor clNavy = 0x800000;
constexpr TColor clPurple = 0x800080;
constexpr TColor clTeal = 0x808000;
constexpr TColor clGray = 0x808080;
constexpr TColor clSilver = 0xC0C0C0;
constexpr TColor clRed = 0x0000FF;
constexpr TColor clLime = 0x00FF00;
constexpr TColor clYellow = 0x00FFFF;
constexpr TColor clBlue = 0xFF0000;
constexpr TColor clFuchsia = 0xFF00FF;
constexpr TColor clAqua = 0xFFFF00;
constexpr TColor clWhite = 0xFFFFFF;
constexpr TColor clWindow = TColor(0x80000005u);
constexpr TColor clWindowText = TColor(0x80000008u);
constexpr TColor clHighlight = TColor(0x8000000Du);
constexpr TColor clHighlightText = TColor(0x8000000Eu);

enum TFontStyle : uint8_t { fsBold, fsItalic, fsUnderline, fsStrikeOut };

// A set of font styles, one bit per TFontStyle.
class TFontStyles {
public:
    constexpr TFontStyles() = default;
    constexpr TFontStyles(std::initializer_list<TFontStyle> styles) {
        for (auto s : styles) FBits = uint8_t(FBits | (1u << s));
    }
    static constexpr TFontStyles FromBits(uint8_t bits) {
        TFontStyles r;
        r.FBits = uint8_t(bits & 0x0F);
        return r;
    }
    constexpr uint8_t Bits() const { return FBits; }
    constexpr bool Contains(TFontStyle s) const { return (FBits >> s) & 1u; }
    constexpr bool Empty() const { return FBits == 0; }
    constexpr TFontStyles& Include(TFontStyle s) { FBits = uint8_t(FBits | (1u << s)); return *this; }
    constexpr TFontStyles& Exclude(TFontStyle s) { FBits = uint8_t(FBits & ~(1u << s)); return *this; }
    constexpr bool operator==(const TFontStyles&) const = default;

private:
    uint8_t FBits = 0;
};

// The drawing surface of one paint: a highlighter sets the brush (token background), the
// font colour and the font style; the editor then writes the token's text with them.
class TTokenCanvas {
public:
    virtual ~TTokenCanvas() = default;
    virtual TColor BrushColor() const = 0;
    virtual void SetBrushColor(TColor c) = 0;
    virtual TColor FontColor() const = 0;
    virtual void SetFontColor(TColor c) = 0;
    virtual TFontStyles FontStyle() const = 0;
    virtual void SetFontStyle(TFontStyles s) = 0;
    // Text at a character cell (column, row), in the current brush, font colour and style.
    virtual void TextOut(int column, int row, std::string_view text) = 0;
};

class THighlighterScanner;

// An editor control as a highlighter sees it.
class THighlighterClient {
public:
    virtual ~THighlighterClient() = default;
    // Colours or styles changed: repaint.
    virtual void Invalidate() = 0;
    // The scanning rules changed (comment styles, keywords...): every stored line range is stale.
    virtual void RescanAll() = 0;
    // The highlighter is being destroyed; the editor must forget it.
    virtual void HighlighterFreed(THighlighterScanner* highlighter) = 0;
};

using TIdentChars = std::bitset<256>;

// The scanning calls the editor control makes on its highlighter.
class THighlighterScanner {
public:
    virtual ~THighlighterScanner() = default;
    virtual TIdentChars GetIdentifierChars() = 0;
    virtual bool IsEndOfLine() = 0;
    // The range (scanner state) at the current position, zero-extended.
    virtual uintptr_t GetRange() = 0;
    virtual std::string GetToken() = 0;
    // 0-based offset of the current token in the line.
    virtual int GetTokenStart() = 0;
    virtual void NextToken() = 0;
    virtual void SetCanvas(TTokenCanvas* canvas) = 0;
    // Starts scanning Text (its line break removed; a NUL byte ends it) and scans the first token.
    virtual void SetLine(std::string_view Text, int LineNumber) = 0;
    virtual void SetRange(uint8_t Value) = 0;
    virtual void ResetRange() = 0;
    virtual void AddEditor(THighlighterClient* editor) = 0;
    virtual void RemoveEditor(THighlighterClient* editor) = 0;

    void NextToLineEnd() {
        while (!IsEndOfLine()) NextToken();
    }
};

}  // namespace editor
