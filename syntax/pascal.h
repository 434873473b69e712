// The Object Pascal highlighter, with asm blocks and the words reserved inside property declarations.
#pragma once

#include "syntax/scanner.h"

namespace syntax {

// tkAsm is never stored in FTokenID; GetTokenKind substitutes it for tokens inside an asm block.
enum class TPasTokenKind : uint8_t {
    tkAsm, tkComment, tkIdentifier, tkKey, tkNull, tkNumber, tkSpace, tkString, tkSymbol, tkUnknown
};

// Values start at 1. Each comment range has an InAsm twin so that closing the comment knows
// whether to go back to rsAsmBlock or rsCode; rsCode is the reset state.
enum class TPasRangeState : uint8_t {
    rsStarComment = 1, rsStarCommentInAsm, rsAsmBlock, rsBraceComment, rsBraceCommentInAsm, rsPropertyDecl, rsCode
};

class TtePasSyn : public TTableHighLighter<TtePasSyn, TPasTokenKind, TPasRangeState> {
public:
    explicit TtePasSyn(rtl::TComponent* AOwner = nullptr);

    std::string GetLanguageName() override { return "ObjectPascal"; }
    // Advertises user colour schemes, registry storage and token export, matching the overrides
    // declared below.
    THighlighterCapabilities GetCapabilities() override { return {capUserSchemes, capRegistryStorage, capTokenExport}; }
    void ExportNext() override;
    // Returns the kind to display, which differs from FTokenID inside asm blocks.
    int GetTokenKind() override;
    void NextToken() override;
    // Starts export of a line; ExportNext then moves on to each following token.
    void SetExportLine(std::string_view Text) override;
    void ResetRange() override { FRange = TPasRangeState::rsCode; }
    bool LoadUserScheme(int Index) override;
    void ListUserSchemes(rtl::TStringList& List) override;

    // Enables "overload", "Reintroduce" and "Implements"; editors showing the text rescan.
    bool D4syntax() const { return FD4syntax; }
    // An unchanged value returns early so no rescan is requested.
    void SetD4syntax(bool Value) {
        if (Value == FD4syntax) return;
        FD4syntax = Value;
        ScanRulesChanged();
    }

    TteHighLightAttributes* AsmAttri() const { return KindAttri(TPasTokenKind::tkAsm); }
    TteHighLightAttributes* CommentAttri() const { return KindAttri(TPasTokenKind::tkComment); }
    TteHighLightAttributes* IdentifierAttri() const { return KindAttri(TPasTokenKind::tkIdentifier); }
    TteHighLightAttributes* KeyAttri() const { return KindAttri(TPasTokenKind::tkKey); }
    TteHighLightAttributes* NumberAttri() const { return KindAttri(TPasTokenKind::tkNumber); }
    TteHighLightAttributes* SpaceAttri() const { return KindAttri(TPasTokenKind::tkSpace); }
    TteHighLightAttributes* StringAttri() const { return KindAttri(TPasTokenKind::tkString); }
    TteHighLightAttributes* SymbolAttri() const { return KindAttri(TPasTokenKind::tkSymbol); }

    // Versions under HKEY_LOCAL_MACHINE, colours per version under HKEY_CURRENT_USER.
    static constexpr const char* IdeProductKey = "\\SOFTWARE\\Borland\\Delphi";

private:
    void MakeMethodTables();
    // Shared by NextToken and ExportNext: resumes an open comment or dispatches on the current
    // character.
    void Scan();
    void CommentContinue();
    void StarCommentBody();
    void BraceCommentBody();
    void AsciiCharProc();
    void IntegerProc();
    void StringProc();
    void RoundOpenProc();
    void BraceOpenProc();
    void SlashProc();
    void PointProc();
    void ColonProc();
    void LowerProc();
    void GreaterProc();
    void AddressOpProc();
    void NumberProc();
    void IdentProc();

    // True only while the token that scanned asm is current; Scan clears it before each token.
    bool FAsmStart = false;
    // On by default, so the D4 keywords are reserved unless turned off.
    bool FD4syntax = true;
};

}  // namespace syntax
