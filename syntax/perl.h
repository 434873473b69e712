// The Perl highlighter: every line scans on its own.
#pragma once

#include "syntax/highlighter.h"

namespace syntax {

enum class TPerlTokenKind : uint8_t {
    tkComment, tkIdentifier, tkKey, tkNull, tkNumber, tkOperator, tkPragma, tkSpace, tkString, tkSymbol, tkUnknown,
    tkVariable
};

class TDcjPerlSyn : public TteCustomHighLighter {
public:
    explicit TDcjPerlSyn(rtl::TComponent* AOwner = nullptr);

    TIdentChars GetIdentifierChars() override;
    std::string GetLanguageName() override { return "Perl"; }
    bool IsEndOfLine() override { return FTokenID == TPerlTokenKind::tkNull; }
    uintptr_t GetRange() override { return FRange; }
    int GetTokenKind() override { return int(FTokenID); }
    void NextToken() override;
    void SetRange(uint8_t Value) override { FRange = Value; }
    void ResetRange() override { FRange = 0; }

    TteHighLightAttributes* CommentAttri() const { return FCommentAttri; }
    TteHighLightAttributes* IdentifierAttri() const { return FIdentifierAttri; }
    TteHighLightAttributes* InvalidAttri() const { return FInvalidAttri; }
    TteHighLightAttributes* KeyAttri() const { return FKeyAttri; }
    TteHighLightAttributes* NumberAttri() const { return FNumberAttri; }
    TteHighLightAttributes* OperatorAttri() const { return FOperatorAttri; }
    TteHighLightAttributes* PragmaAttri() const { return FPragmaAttri; }
    TteHighLightAttributes* SpaceAttri() const { return FSpaceAttri; }
    TteHighLightAttributes* StringAttri() const { return FStringAttri; }
    TteHighLightAttributes* SymbolAttri() const { return FSymbolAttri; }
    TteHighLightAttributes* VariableAttri() const { return FVariableAttri; }

private:
    using TProc = void (*)(TDcjPerlSyn&);
    void MakeMethodTables();
    void NullProc();
    void SpaceProc();
    void LineBreakProc();
    void CommentProc();
    void StringInterpProc();
    void StringLiteralProc();
    void NotSymbolProc();
    void AndSymbolProc();
    void SymbolProc();
    void StarProc();
    void PlusProc();
    void MinusProc();
    void SlashProc();
    void ColonProc();
    void LowerProc();
    void EqualProc();
    void GreaterProc();
    void XOrSymbolProc();
    void OrSymbolProc();
    void DotProc();
    void NumberProc();
    void UnknownProc();
    void IdentProc();
    // A symbol: the longest of the given forms that follows the first character, else that character.
    void SymbolForms(std::initializer_list<const char*> Forms);

    TProc FProcTable[256];
    TPerlTokenKind FTokenID = TPerlTokenKind::tkNull;
    uint8_t FRange = 0;
    TteHighLightAttributes *FCommentAttri, *FIdentifierAttri, *FInvalidAttri, *FKeyAttri, *FNumberAttri,
        *FOperatorAttri, *FPragmaAttri, *FSpaceAttri, *FStringAttri, *FSymbolAttri, *FVariableAttri;
};

}  // namespace syntax
