// The Perl highlighter: every line scans on its own.
#pragma once

#include "syntax/scanner.h"

namespace syntax {

// tkUnknown is exposed as InvalidAttri and named illegal char; tkNull has no attribute entry.
enum class TPerlTokenKind : uint8_t {
    tkComment, tkIdentifier, tkKey, tkNull, tkNumber, tkOperator, tkPragma, tkSpace, tkString, tkSymbol, tkUnknown,
    tkVariable
};

// The range is a plain byte: ResetRange sets it to 0 and no handler changes it.
class TDcjPerlSyn : public TTableHighLighter<TDcjPerlSyn, TPerlTokenKind, uint8_t> {
public:
    explicit TDcjPerlSyn(rtl::TComponent* AOwner = nullptr);

    std::string GetLanguageName() override { return "Perl"; }
    // Dispatches from FTokenPos through the method table and paints FTokenID directly.
    void NextToken() override;
    void ResetRange() override { FRange = 0; }

    TteHighLightAttributes* CommentAttri() const { return KindAttri(TPerlTokenKind::tkComment); }
    TteHighLightAttributes* IdentifierAttri() const { return KindAttri(TPerlTokenKind::tkIdentifier); }
    TteHighLightAttributes* InvalidAttri() const { return KindAttri(TPerlTokenKind::tkUnknown); }
    TteHighLightAttributes* KeyAttri() const { return KindAttri(TPerlTokenKind::tkKey); }
    TteHighLightAttributes* NumberAttri() const { return KindAttri(TPerlTokenKind::tkNumber); }
    TteHighLightAttributes* OperatorAttri() const { return KindAttri(TPerlTokenKind::tkOperator); }
    TteHighLightAttributes* PragmaAttri() const { return KindAttri(TPerlTokenKind::tkPragma); }
    TteHighLightAttributes* SpaceAttri() const { return KindAttri(TPerlTokenKind::tkSpace); }
    TteHighLightAttributes* StringAttri() const { return KindAttri(TPerlTokenKind::tkString); }
    TteHighLightAttributes* SymbolAttri() const { return KindAttri(TPerlTokenKind::tkSymbol); }
    TteHighLightAttributes* VariableAttri() const { return KindAttri(TPerlTokenKind::tkVariable); }

private:
    // Fills the method table; the constructor calls it once.
    void MakeMethodTables();
    // Each handler starts at FRun on the character it was registered for and leaves FRun just past
    // the token.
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
    // Handles sigil variables, the % and x operators, and words with their keyword kinds.
    void IdentProc();
    // A symbol: the longest of the given forms that follows the first character, else that character.
    void SymbolForms(std::initializer_list<const char*> Forms);

};

}  // namespace syntax
