// The C and C++ highlighter, with inline assembler statements and blocks.
#pragma once

#include "syntax/scanner.h"

namespace syntax {

// No handler sets tkAsm; it comes only from GetTokenKind, for tokens inside asm ranges.
enum class TCppTokenKind : uint8_t {
    tkAsm, tkComment, tkPreprocessor, tkIdentifier, tkKey, tkNull, tkNumber, tkSpace, tkString, tkSymbol, tkUnknown
};

enum class TCppRangeState : uint8_t {
    rsCComment = 1, rsCCommentInAsm, rsCCommentInAsmBlock, rsAsmStatement, rsAsmBlock, rsCode
};

class TDcjCppSyn : public TTableHighLighter<TDcjCppSyn, TCppTokenKind, TCppRangeState> {
public:
    explicit TDcjCppSyn(rtl::TComponent* AOwner = nullptr);

    std::string GetLanguageName() override { return "C++"; }
    THighlighterCapabilities GetCapabilities() override { return {capUserSchemes, capRegistryStorage}; }
    // Reports tkAsm in place of FTokenID inside asm ranges; NextToken paints what this returns.
    int GetTokenKind() override;
    void NextToken() override;
    // Returns to plain code, dropping any open comment or asm range.
    void ResetRange() override { FRange = TCppRangeState::rsCode; }
    bool LoadUserScheme(int Index) override;
    void ListUserSchemes(rtl::TStringList& List) override;

    // Colours the tokens that GetTokenKind reports as tkAsm.
    TteHighLightAttributes* AsmAttri() const { return KindAttri(TCppTokenKind::tkAsm); }
    TteHighLightAttributes* CommentAttri() const { return KindAttri(TCppTokenKind::tkComment); }
    TteHighLightAttributes* DirecAttri() const { return KindAttri(TCppTokenKind::tkPreprocessor); }
    TteHighLightAttributes* IdentifierAttri() const { return KindAttri(TCppTokenKind::tkIdentifier); }
    TteHighLightAttributes* InvalidAttri() const { return KindAttri(TCppTokenKind::tkUnknown); }
    TteHighLightAttributes* KeyAttri() const { return KindAttri(TCppTokenKind::tkKey); }
    TteHighLightAttributes* NumberAttri() const { return KindAttri(TCppTokenKind::tkNumber); }
    TteHighLightAttributes* SpaceAttri() const { return KindAttri(TCppTokenKind::tkSpace); }
    TteHighLightAttributes* StringAttri() const { return KindAttri(TCppTokenKind::tkString); }
    TteHighLightAttributes* SymbolAttri() const { return KindAttri(TCppTokenKind::tkSymbol); }

    // Where the development environment keeps its versions (under HKEY_LOCAL_MACHINE) and
    // each version's editor colours (under HKEY_CURRENT_USER).
    static constexpr const char* IdeProductKey = "\\SOFTWARE\\Borland\\C++Builder";

private:
    void MakeMethodTables();
    void CommentContinue();
    void CommentBody();
    void DirectiveProc();
    void StringProc();
    void CharProc();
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

    // True only for the token that opened an asm statement or block, from its handler to the
    // paint. NextToken clears it first.
    bool FAsmStart = false;
};

}  // namespace syntax
