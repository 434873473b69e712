// The VBScript highlighter; also the script editor's. Lines are coloured independently.
#pragma once

#include "syntax/scanner.h"

namespace syntax {

enum class TVbsTokenKind : uint8_t {
    tkComment, tkIdentifier, tkKey, tkNull, tkNumber, tkSpace, tkString, tkSymbol, tkUnknown
};

class TlbVbsSyn : public TTableHighLighter<TlbVbsSyn, TVbsTokenKind, uint8_t> {
public:
    explicit TlbVbsSyn(rtl::TComponent* AOwner = nullptr);

    std::string GetLanguageName() override { return "MS VBScript"; }
    THighlighterCapabilities GetCapabilities() override { return {capUserSchemes, capRegistryStorage}; }
    void NextToken() override;
    // Scanning never changes the range; it keeps what SetRange or ResetRange gave.
    void ResetRange() override { FRange = 1; }

    TteHighLightAttributes* CommentAttri() const { return KindAttri(TVbsTokenKind::tkComment); }
    TteHighLightAttributes* IdentifierAttri() const { return KindAttri(TVbsTokenKind::tkIdentifier); }
    TteHighLightAttributes* KeyAttri() const { return KindAttri(TVbsTokenKind::tkKey); }
    TteHighLightAttributes* NumberAttri() const { return KindAttri(TVbsTokenKind::tkNumber); }
    TteHighLightAttributes* SpaceAttri() const { return KindAttri(TVbsTokenKind::tkSpace); }
    TteHighLightAttributes* StringAttri() const { return KindAttri(TVbsTokenKind::tkString); }
    TteHighLightAttributes* SymbolAttri() const { return KindAttri(TVbsTokenKind::tkSymbol); }

private:
    void MakeMethodTables();
    void ApostropheProc();
    void StringProc();
    void DateProc();
    void NumberProc();
    void IdentProc();
    void LowerProc();
    void GreaterProc();
    void UnknownProc();
    // Runs to the next Quote on the line; the closing quote, or the CR/LF the scan stopped at,
    // belongs to the token.
    void QuotedBody(char Quote);
};

}  // namespace syntax
