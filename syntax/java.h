// The Java highlighter: block and documentation comments carry across lines.
#pragma once

#include "syntax/scanner.h"

namespace syntax {

enum class TJavaTokenKind : uint8_t {
    tkComment, tkDocument, tkIdentifier, tkInvalid, tkKey, tkNull, tkNumber, tkSpace, tkString, tkSymbol, tkUnknown
};

enum class TJavaRangeState : uint8_t { rsComment = 1, rsDocument, rsNormal };

class TDcjJavaSyn : public TTableHighLighter<TDcjJavaSyn, TJavaTokenKind, TJavaRangeState> {
public:
    explicit TDcjJavaSyn(rtl::TComponent* AOwner = nullptr);

    std::string GetLanguageName() override { return "Java"; }
    void NextToken() override;
    void ResetRange() override { FRange = TJavaRangeState::rsNormal; }

    TteHighLightAttributes* CommentAttri() const { return KindAttri(TJavaTokenKind::tkComment); }
    TteHighLightAttributes* DocumentAttri() const { return KindAttri(TJavaTokenKind::tkDocument); }
    TteHighLightAttributes* IdentifierAttri() const { return KindAttri(TJavaTokenKind::tkIdentifier); }
    TteHighLightAttributes* InvalidAttri() const { return KindAttri(TJavaTokenKind::tkInvalid); }
    TteHighLightAttributes* KeyAttri() const { return KindAttri(TJavaTokenKind::tkKey); }
    TteHighLightAttributes* NumberAttri() const { return KindAttri(TJavaTokenKind::tkNumber); }
    TteHighLightAttributes* SpaceAttri() const { return KindAttri(TJavaTokenKind::tkSpace); }
    TteHighLightAttributes* StringAttri() const { return KindAttri(TJavaTokenKind::tkString); }
    TteHighLightAttributes* SymbolAttri() const { return KindAttri(TJavaTokenKind::tkSymbol); }

private:
    void MakeMethodTables();
    void CommentContinue();
    // Runs to the end of the line or through */, which returns to normal code.
    void CommentBody();
    void SlashProc();
    void StringProc();
    void CharProc();
    void NumberProc();
    void IdentProc();
    void EqualFollowsProc();  // ! = * % ^
    void AndProc();
    void OrProc();
    void PlusProc();
    void MinusProc();
    void LowerProc();
    void GreaterProc();
    void InvalidProc();
    // A literal up to its closing Quote; a backslash escapes the quote and itself.
    void LiteralBody(char Quote);
};

}  // namespace syntax
