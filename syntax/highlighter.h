// The highlighter framework: token attributes, the abstract highlighter with its scanning
// interface, the editors that draw with it, and registry storage of its colours.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/editor/highlighter_intf.h"
#include "platform/rtl/classes.h"
#include "platform/win/registry.h"

namespace syntax {

using editor::TColor;
using editor::TFontStyle;
using editor::TFontStyles;
using editor::TIdentChars;
using editor::TTokenCanvas;
using editor::clWindow;
using editor::clWindowText;
using editor::fsBold;
using editor::fsItalic;
using editor::fsUnderline;
using editor::fsStrikeOut;

// Raised when an operation a highlighter does not implement is called.
RTL_EXCEPTION(EAbstractError, rtl::Exception);

// The 16 colours of the development environments' palette, by index.
extern const TColor IdePalette[16];

class TteHighLightAttributes;
using TAttributeChangeEvent = std::function<void(TteHighLightAttributes* Sender)>;

// One token attribute: colours and font style of one kind of token.
class TteHighLightAttributes : public rtl::TObject {
public:
    explicit TteHighLightAttributes(std::string Name) : FName(std::move(Name)) {}

    const std::string& Name() const { return FName; }
    TColor Background() const { return FBackground; }
    void SetBackground(TColor Value);
    TColor Foreground() const { return FForeground; }
    void SetForeground(TColor Value);
    TFontStyles Style() const { return FStyle; }
    void SetStyle(TFontStyles Value);
    // Bits 0..3 of the style: bold, italic, underline, strike-out.
    int IntegerStyle() const { return FStyle.Bits() & 0x0F; }
    void SetIntegerStyle(int Value);

    // Called whenever Background, Foreground or Style takes a different value.
    TAttributeChangeEvent OnChange;

    // Copies colours, style and name from another attribute without notification;
    // EConvertError for any other source.
    virtual void Assign(const rtl::TObject* Source);
    // Loads one element of a development environment's editor colours; false on any failure.
    virtual bool ImportIdeColors(win::HKEY RootKey, const std::string& KeyPath, bool OldFormat,
                                 const std::string& ElementName);

private:
    void Changed() {
        if (OnChange) OnChange(this);
    }

    std::string FName;
    TColor FBackground = clWindow;
    TColor FForeground = clWindowText;
    TFontStyles FStyle;
};

// The editors currently drawing with one highlighter.
class TteEditorList : public rtl::TList<editor::THighlighterClient> {
public:
    void AddEditor(editor::THighlighterClient* Editor);
    void RemoveEditor(editor::THighlighterClient* Editor);
    void InvalidateEditors();
    void RescanEditors();
};

enum THighlighterCapability : uint8_t { capUserSchemes, capRegistryStorage, capTokenExport };

class THighlighterCapabilities {
public:
    constexpr THighlighterCapabilities() = default;
    constexpr THighlighterCapabilities(std::initializer_list<THighlighterCapability> caps) {
        for (auto c : caps) FBits = uint8_t(FBits | (1u << c));
    }
    constexpr uint8_t Bits() const { return FBits; }
    constexpr bool Contains(THighlighterCapability c) const { return (FBits >> c) & 1u; }
    constexpr bool operator==(const THighlighterCapabilities&) const = default;

private:
    uint8_t FBits = 0;
};

// Receives exported tokens: the text, its attribute (none for the end of the line), a flag for
// comments, strings, symbols and the like, and a flag for white space.
class TteExportFormatter {
public:
    virtual ~TteExportFormatter() = default;
    virtual void FormatToken(const std::string& Text, TteHighLightAttributes* Attribute, bool First,
                             bool Second) = 0;
};

// The abstract highlighter. Concrete highlighters scan one line at a time through the
// protected scanner state below and set FTokenPos/FRun; the range is their own.
class TteCustomHighLighter : public rtl::TComponent, public editor::THighlighterScanner {
public:
    explicit TteCustomHighLighter(rtl::TComponent* AOwner = nullptr);
    ~TteCustomHighLighter() override;

    // Every character from '!' (33) to 255.
    TIdentChars GetIdentifierChars() override;
    virtual std::string GetLanguageName() = 0;
    virtual int GetAttributeCount();
    // The attribute at Index in alphabetical order of names, or none.
    virtual TteHighLightAttributes* GetAttribute(int Index);
    virtual THighlighterCapabilities GetCapabilities();
    virtual std::string GetDefaultFilter();
    virtual void SetDefaultFilter(const std::string& Value);
    virtual void ExportNext();
    bool IsEndOfLine() override = 0;
    uintptr_t GetRange() override = 0;
    std::string GetToken() override;
    virtual int GetTokenKind() = 0;
    int GetTokenStart() override;
    void NextToken() override = 0;
    void SetCanvas(TTokenCanvas* ACanvas) override;
    void SetLine(std::string_view Text, int LineNumber) override;
    virtual void SetExportLine(std::string_view Text);
    void SetRange(uint8_t Value) override = 0;
    void ResetRange() override = 0;
    virtual bool LoadUserScheme(int Index);
    virtual void ListUserSchemes(rtl::TStringList& List);
    virtual bool LoadFromRegistry(win::HKEY RootKey, const std::string& KeyPath);
    virtual bool SaveToRegistry(win::HKEY RootKey, const std::string& KeyPath);

    void AddEditor(editor::THighlighterClient* Editor) override { FEditors.AddEditor(Editor); }
    void RemoveEditor(editor::THighlighterClient* Editor) override { FEditors.RemoveEditor(Editor); }
    const TteEditorList& Editors() const { return FEditors; }

    // The current token without copying; valid until the next scanning call.
    std::string_view GetTokenView() const {
        return std::string_view(FLine + FTokenPos, size_t(FRun - FTokenPos));
    }

    const std::string& DefaultFilter() { return FDefaultFilter; }
    TteExportFormatter* ExportFormatter = nullptr;

    // Adds Attribute under its name and takes ownership; false (and not taken) when the name
    // is already present.
    bool AddAttribute(TteHighLightAttributes* Attribute);
    void AttributeChanged(TteHighLightAttributes* Sender);
    void SetAttributesOnChange(const TAttributeChangeEvent& Handler);
    // A setting that changes how lines scan: editors rebuild their stored ranges and repaint.
    void ScanRulesChanged();

protected:
    // Points the scanner at a private copy of Text (stopping at a NUL), position 0.
    void AssignLine(std::string_view Text);
    // Puts an attribute's colours and style on the canvas, when there is one.
    void PaintAttribute(const TteHighLightAttributes* Attri) {
        if (FCanvas && Attri) {
            FCanvas->SetBrushColor(Attri->Background());
            FCanvas->SetFontColor(Attri->Foreground());
            FCanvas->SetFontStyle(Attri->Style());
        }
    }
    // Shared scanning steps over FLine at FRun.
    static constexpr bool IsBlank(unsigned char c) { return (c >= 1 && c <= 32) && c != 10 && c != 13; }
    // The run of blanks (1..9, 11, 12, 14..32) from FRun.
    void SkipBlanks() {
        while (IsBlank((unsigned char)FLine[FRun])) ++FRun;
    }
    // A line feed, or a carriage return with the line feed after it.
    void SkipLineBreak() {
        if (FLine[FRun] == 13 && FLine[FRun + 1] == 10) ++FRun;
        ++FRun;
    }
    // Advances to the end of the line or to the first CR or LF.
    void SkipToLineEnd() {
        while (FLine[FRun] && FLine[FRun] != 10 && FLine[FRun] != 13) ++FRun;
    }
    // Advances through the first Closer (one or two characters) on the line; false when the
    // line, a CR or an LF comes first (the position then stops there).
    bool SkipPast(char First, char Second = 0) {
        for (char c; (c = FLine[FRun]) != 0 && c != 10 && c != 13; ++FRun) {
            if (c == First && (!Second || FLine[FRun + 1] == Second)) {
                FRun += Second ? 2 : 1;
                return true;
            }
        }
        return false;
    }
    // A number of digits, dots and exponent letters from the current digit; it stops before a
    // dot that another dot follows, so that 1..9 is a range.
    void SkipDecimalNumber() {
        for (++FRun;; ++FRun) {
            char c = FLine[FRun];
            if (c == '.' ? FLine[FRun + 1] == '.' : !((c >= '0' && c <= '9') || c == 'E' || c == 'e')) break;
        }
    }
    // A quoted string whose quote is doubled inside: an opening pair of doubled quotes is
    // skipped, and the string ends at the next quote or the end of the line.
    void SkipQuoted(char Quote) {
        ++FRun;
        if (FLine[FRun] == Quote && FLine[FRun + 1] == Quote) FRun += 2;
        while (FLine[FRun] && FLine[FRun] != 10 && FLine[FRun] != 13 && FLine[FRun] != Quote) ++FRun;
        if (FLine[FRun] == Quote) ++FRun;
    }
    // A prefix character and the run of digits (decimal or hexadecimal) after it: #13, $FF.
    void SkipPrefixedDigits(bool Hex) {
        for (++FRun;; ++FRun) {
            char c = FLine[FRun];
            if (!((c >= '0' && c <= '9') || (Hex && ((c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'))))) break;
        }
    }
    // Creates an attribute in the default colours with a style, and adds it.
    TteHighLightAttributes* CreateAttribute(const char* Name, TFontStyles Style = {}) {
        auto* a = new TteHighLightAttributes(Name);
        a->SetStyle(Style);
        AddAttribute(a);
        return a;
    }
    // Exports the current token to the formatter, when one is set.
    void ExportToken(TteHighLightAttributes* Attri, bool First, bool Second);

    // Scanner state: the line (NUL-terminated), token start and current position.
    const char* FLine = "";
    int FTokenPos = 0;
    int FRun = 0;
    int FLineNumber = 0;
    TTokenCanvas* FCanvas = nullptr;
    std::string FDefaultFilter;
    rtl::TStringList FAttributes;
    TteEditorList FEditors;

private:
    std::unique_ptr<char[]> FLineBuf;
};

// Text of a word list as stored: each word followed by CR LF.
std::string WordListText(const rtl::TStringList& List);

}  // namespace syntax
