// The C and C++ highlighter, with inline assembler statements and blocks.
#pragma once

#include "syntax/highlighter.h"

namespace syntax {

enum class TCppTokenKind : uint8_t {
    tkAsm, tkComment, tkPreprocessor, tkIdentifier, tkKey, tkNull, tkNumber, tkSpace, tkString, tkSymbol, tkUnknown
};

enum class TCppRangeState : uint8_t {
    rsCComment = 1, rsCCommentInAsm, rsCCommentInAsmBlock, rsAsmStatement, rsAsmBlock, rsCode
};

class TDcjCppSyn : public TteCustomHighLighter {
public:
    explicit TDcjCppSyn(rtl::TComponent* AOwner = nullptr);

    TIdentChars GetIdentifierChars() override;
    std::string GetLanguageName() override { return "C++"; }
    THighlighterCapabilities GetCapabilities() override { return {capUserSchemes, capRegistryStorage}; }
    bool IsEndOfLine() override { return FTokenID == TCppTokenKind::tkNull; }
    uintptr_t GetRange() override { return uintptr_t(FRange); }
    int GetTokenKind() override;
    void NextToken() override;
    void SetRange(uint8_t Value) override { FRange = TCppRangeState(Value); }
    void ResetRange() override { FRange = TCppRangeState::rsCode; }
    bool LoadUserScheme(int Index) override;
    void ListUserSchemes(rtl::TStringList& List) override;

    TteHighLightAttributes* AsmAttri() const { return FAsmAttri; }
    TteHighLightAttributes* CommentAttri() const { return FCommentAttri; }
    TteHighLightAttributes* DirecAttri() const { return FDirecAttri; }
    TteHighLightAttributes* IdentifierAttri() const { return FIdentifierAttri; }
    TteHighLightAttributes* InvalidAttri() const { return FInvalidAttri; }
    TteHighLightAttributes* KeyAttri() const { return FKeyAttri; }
    TteHighLightAttributes* NumberAttri() const { return FNumberAttri; }
    TteHighLightAttributes* SpaceAttri() const { return FSpaceAttri; }
    TteHighLightAttributes* StringAttri() const { return FStringAttri; }
    TteHighLightAttributes* SymbolAttri() const { return FSymbolAttri; }

    // Where the development environment keeps its versions (under HKEY_LOCAL_MACHINE) and
    // each version's editor colours (under HKEY_CURRENT_USER).
    static constexpr const char* IdeProductKey = "\\SOFTWARE\\Borland\\C++Builder";

private:
    using TProc = void (*)(TDcjCppSyn&);
    void MakeMethodTables();
    void CommentContinue();
    void CommentBody();
    void NullProc();
    void SpaceProc();
    void LineBreakProc();
    void DirectiveProc();
    void StringProc();
    void CharProc();
    void UnknownProc();
    void SymbolProc();
    void AndProc();
    void NotProc();
    void ModProc();
    void StarProc();
    void PlusProc();
    void MinusProc();
    void DotProc();
    void SlashProc();
    void NumberProc();
    void ColonProc();
    void SemiColonProc();
    void LowerProc();
    void EqualProc();
    void GreaterProc();
    void XorProc();
    void OrProc();
    void BraceOpenProc();
    void BraceCloseProc();
    void IdentProc();
    // One- or two-character symbol: the second character when it is one of Seconds.
    void SymbolPair(const char* Seconds);

    TProc FProcTable[256];
    TCppTokenKind FTokenID = TCppTokenKind::tkNull;
    TCppRangeState FRange = TCppRangeState::rsCode;
    bool FAsmStart = false;
    TteHighLightAttributes *FAsmAttri, *FCommentAttri, *FDirecAttri, *FIdentifierAttri, *FInvalidAttri, *FKeyAttri,
        *FNumberAttri, *FSpaceAttri, *FStringAttri, *FSymbolAttri;
};

}  // namespace syntax
