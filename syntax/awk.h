// The AWK highlighter: reserved words, built-in functions and variables; no state across lines.
#pragma once

#include "syntax/highlighter.h"

namespace syntax {

enum class TAwkTokenKind : uint8_t {
    tkComment, tkIdentifier, tkInterFunc, tkKey, tkNull, tkNumber, tkSpace, tkString, tkSymbol, tkSysVar
};

class ThkAWKSyn : public TteCustomHighLighter {
public:
    explicit ThkAWKSyn(rtl::TComponent* AOwner = nullptr);

    TIdentChars GetIdentifierChars() override;
    std::string GetLanguageName() override { return "AWK Script"; }
    THighlighterCapabilities GetCapabilities() override {
        return {capUserSchemes, capRegistryStorage, capTokenExport};
    }
    void ExportNext() override;
    bool IsEndOfLine() override { return FTokenID == TAwkTokenKind::tkNull; }
    uintptr_t GetRange() override { return FRange; }
    int GetTokenKind() override { return int(FTokenID); }
    void NextToken() override;
    void SetExportLine(std::string_view Text) override;
    void SetRange(uint8_t Value) override { FRange = Value; }
    void ResetRange() override { FRange = 0; }

    TteHighLightAttributes* CommentAttri() const { return FCommentAttri; }
    TteHighLightAttributes* IdentifierAttri() const { return FIdentifierAttri; }
    TteHighLightAttributes* InterFuncAttri() const { return FInterFuncAttri; }
    TteHighLightAttributes* KeyAttri() const { return FKeyAttri; }
    TteHighLightAttributes* NumberAttri() const { return FNumberAttri; }
    TteHighLightAttributes* SpaceAttri() const { return FSpaceAttri; }
    TteHighLightAttributes* SymbolAttri() const { return FSymbolAttri; }
    TteHighLightAttributes* SysVarAttri() const { return FSysVarAttri; }
    TteHighLightAttributes* StringAttri() const { return FStringAttri; }

private:
    using TProc = void (*)(ThkAWKSyn&);
    void MakeMethodTables();
    void Scan();
    TteHighLightAttributes* KindAttribute(TAwkTokenKind Kind) const;
    void NullProc();
    void SpaceProc();
    void LineBreakProc();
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
    void SymbolProc();
    // Two-character symbol when the next character is one of Seconds, else one.
    void SymbolPair(const char* Seconds);
    // A symbol when the next character is Second, else a one-character identifier.
    void DoubledOrIdentifier(char Second);

    TProc FProcTable[256];
    TAwkTokenKind FTokenID = TAwkTokenKind::tkNull;
    uint8_t FRange = 0;
    TteHighLightAttributes *FCommentAttri, *FIdentifierAttri, *FInterFuncAttri, *FKeyAttri, *FNumberAttri,
        *FSpaceAttri, *FStringAttri, *FSymbolAttri, *FSysVarAttri;
};

}  // namespace syntax
