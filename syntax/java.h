// The Java highlighter: block and documentation comments carry across lines.
#pragma once

#include "syntax/highlighter.h"

namespace syntax {

enum class TJavaTokenKind : uint8_t {
    tkComment, tkDocument, tkIdentifier, tkInvalid, tkKey, tkNull, tkNumber, tkSpace, tkString, tkSymbol, tkUnknown
};

enum class TJavaRangeState : uint8_t { rsComment = 1, rsDocument, rsNormal };

class TDcjJavaSyn : public TteCustomHighLighter {
public:
    explicit TDcjJavaSyn(rtl::TComponent* AOwner = nullptr);

    TIdentChars GetIdentifierChars() override;
    std::string GetLanguageName() override { return "Java"; }
    bool IsEndOfLine() override { return FTokenID == TJavaTokenKind::tkNull; }
    uintptr_t GetRange() override { return uintptr_t(FRange); }
    int GetTokenKind() override { return int(FTokenID); }
    void NextToken() override;
    void SetRange(uint8_t Value) override { FRange = TJavaRangeState(Value); }
    void ResetRange() override { FRange = TJavaRangeState::rsNormal; }

    TteHighLightAttributes* CommentAttri() const { return FCommentAttri; }
    TteHighLightAttributes* DocumentAttri() const { return FDocumentAttri; }
    TteHighLightAttributes* IdentifierAttri() const { return FIdentifierAttri; }
    TteHighLightAttributes* InvalidAttri() const { return FInvalidAttri; }
    TteHighLightAttributes* KeyAttri() const { return FKeyAttri; }
    TteHighLightAttributes* NumberAttri() const { return FNumberAttri; }
    TteHighLightAttributes* SpaceAttri() const { return FSpaceAttri; }
    TteHighLightAttributes* StringAttri() const { return FStringAttri; }
    TteHighLightAttributes* SymbolAttri() const { return FSymbolAttri; }

private:
    using TProc = void (*)(TDcjJavaSyn&);
    void MakeMethodTables();
    void CommentContinue();
    // Runs to the end of the line or through */, which returns to normal code.
    void CommentBody();
    void NullProc();
    void SpaceProc();
    void LineBreakProc();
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
    void SymbolProc();
    void InvalidProc();
    void UnknownProc();
    void SymbolPair(char Second1, char Second2);
    // A literal up to its closing Quote; a backslash escapes the quote and itself.
    void LiteralBody(char Quote);

    TProc FProcTable[256];
    TJavaTokenKind FTokenID = TJavaTokenKind::tkNull;
    TJavaRangeState FRange = TJavaRangeState::rsNormal;
    TteHighLightAttributes *FCommentAttri, *FDocumentAttri, *FIdentifierAttri, *FInvalidAttri, *FKeyAttri,
        *FNumberAttri, *FSpaceAttri, *FStringAttri, *FSymbolAttri;
};

}  // namespace syntax
