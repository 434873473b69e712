// The AWK highlighter: reserved words, built-in functions and variables; no state across lines.
#pragma once

#include "syntax/scanner.h"

namespace syntax {

// Token kinds; tkNull is the only one without an entry in the attribute table of awk.cpp.
enum class TAwkTokenKind : uint8_t {
    tkComment, tkIdentifier, tkInterFunc, tkKey, tkNull, tkNumber, tkSpace, tkString, tkSymbol, tkSysVar
};

class ThkAWKSyn : public TTableHighLighter<ThkAWKSyn, TAwkTokenKind, uint8_t> {
public:
    explicit ThkAWKSyn(rtl::TComponent* AOwner = nullptr);

    // Letters and digits qualify, a wider set than the letter runs IdentProc looks up.
    TIdentChars GetIdentifierChars() override;
    std::string GetLanguageName() override { return "AWK Script"; }
    THighlighterCapabilities GetCapabilities() override {
        return {capUserSchemes, capRegistryStorage, capTokenExport};
    }
    // Scans the next token of the line set by SetExportLine and exports it with its attribute.
    void ExportNext() override;
    void NextToken() override;
    void SetExportLine(std::string_view Text) override;
    // Zero is the only range the scanner uses; no Proc writes FRange.
    void ResetRange() override { FRange = 0; }

    // Each accessor returns the attribute of its kind, as registered from the Tokens table in the
    // constructor.
    TteHighLightAttributes* CommentAttri() const { return KindAttri(TAwkTokenKind::tkComment); }
    TteHighLightAttributes* IdentifierAttri() const { return KindAttri(TAwkTokenKind::tkIdentifier); }
    TteHighLightAttributes* InterFuncAttri() const { return KindAttri(TAwkTokenKind::tkInterFunc); }
    TteHighLightAttributes* KeyAttri() const { return KindAttri(TAwkTokenKind::tkKey); }
    TteHighLightAttributes* NumberAttri() const { return KindAttri(TAwkTokenKind::tkNumber); }
    TteHighLightAttributes* SpaceAttri() const { return KindAttri(TAwkTokenKind::tkSpace); }
    TteHighLightAttributes* SymbolAttri() const { return KindAttri(TAwkTokenKind::tkSymbol); }
    TteHighLightAttributes* SysVarAttri() const { return KindAttri(TAwkTokenKind::tkSysVar); }
    TteHighLightAttributes* StringAttri() const { return KindAttri(TAwkTokenKind::tkString); }

private:
    // Fills the first-character dispatch table; the constructor calls it before any scan.
    void MakeMethodTables();
    // Marks the token start, then runs the Proc chosen by the character at FRun.
    void Scan();
    void CommentProc();
    void StringProc();
    void NumberProc();
    void IdentProc();
    void DollarProc();
    void EqualFollowsProc();  // % * / < = > ^
    void NotProc();
    void PlusProc();
    void MinusProc();
    void AndProc();
    void OrProc();
    void QuestionProc();
    void BracketProc();
    // A symbol when the next character is Second, else a one-character identifier.
    void DoubledOrIdentifier(char Second);

};

}  // namespace syntax
