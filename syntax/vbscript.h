// The VBScript highlighter; also the script editor's. Lines are coloured independently.
#pragma once

#include "syntax/highlighter.h"

namespace syntax {

enum class TVbsTokenKind : uint8_t {
    tkComment, tkIdentifier, tkKey, tkNull, tkNumber, tkSpace, tkString, tkSymbol, tkUnknown
};

class TlbVbsSyn : public TteCustomHighLighter {
public:
    explicit TlbVbsSyn(rtl::TComponent* AOwner = nullptr);

    TIdentChars GetIdentifierChars() override;
    std::string GetLanguageName() override { return "MS VBScript"; }
    THighlighterCapabilities GetCapabilities() override { return {capUserSchemes, capRegistryStorage}; }
    bool IsEndOfLine() override { return FTokenID == TVbsTokenKind::tkNull; }
    // Scanning never changes the range; it keeps what SetRange or ResetRange gave.
    uintptr_t GetRange() override { return FRange; }
    int GetTokenKind() override { return int(FTokenID); }
    void NextToken() override;
    void SetRange(uint8_t Value) override { FRange = Value; }
    void ResetRange() override { FRange = 1; }

    TteHighLightAttributes* CommentAttri() const { return FCommentAttri; }
    TteHighLightAttributes* IdentifierAttri() const { return FIdentifierAttri; }
    TteHighLightAttributes* KeyAttri() const { return FKeyAttri; }
    TteHighLightAttributes* NumberAttri() const { return FNumberAttri; }
    TteHighLightAttributes* SpaceAttri() const { return FSpaceAttri; }
    TteHighLightAttributes* StringAttri() const { return FStringAttri; }
    TteHighLightAttributes* SymbolAttri() const { return FSymbolAttri; }

private:
    using TProc = void (*)(TlbVbsSyn&);
    void MakeMethodTables();
    void NullProc();
    void SpaceProc();
    void LineBreakProc();
    void ApostropheProc();
    void StringProc();
    void DateProc();
    void NumberProc();
    void IdentProc();
    void LowerProc();
    void GreaterProc();
    void SymbolProc();
    void UnknownProc();
    // Runs to the next Quote on the line; the closing quote, or the CR/LF the scan stopped at,
    // belongs to the token.
    void QuotedBody(char Quote);

    TProc FProcTable[256];
    TVbsTokenKind FTokenID = TVbsTokenKind::tkNull;
    uint8_t FRange = 1;
    TteHighLightAttributes *FCommentAttri, *FIdentifierAttri, *FKeyAttri, *FNumberAttri, *FSpaceAttri,
        *FStringAttri, *FSymbolAttri;
};

}  // namespace syntax
