// The Object Pascal highlighter, with asm blocks and the words reserved inside property declarations.
#pragma once

#include "syntax/highlighter.h"

namespace syntax {

enum class TPasTokenKind : uint8_t {
    tkAsm, tkComment, tkIdentifier, tkKey, tkNull, tkNumber, tkSpace, tkString, tkSymbol, tkUnknown
};

enum class TPasRangeState : uint8_t {
    rsStarComment = 1, rsStarCommentInAsm, rsAsmBlock, rsBraceComment, rsBraceCommentInAsm, rsPropertyDecl, rsCode
};

class TtePasSyn : public TteCustomHighLighter {
public:
    explicit TtePasSyn(rtl::TComponent* AOwner = nullptr);

    TIdentChars GetIdentifierChars() override;
    std::string GetLanguageName() override { return "ObjectPascal"; }
    THighlighterCapabilities GetCapabilities() override { return {capUserSchemes, capRegistryStorage, capTokenExport}; }
    void ExportNext() override;
    bool IsEndOfLine() override { return FTokenID == TPasTokenKind::tkNull; }
    uintptr_t GetRange() override { return uintptr_t(FRange); }
    int GetTokenKind() override;
    void NextToken() override;
    void SetExportLine(std::string_view Text) override;
    void SetRange(uint8_t Value) override { FRange = TPasRangeState(Value); }
    void ResetRange() override { FRange = TPasRangeState::rsCode; }
    bool LoadUserScheme(int Index) override;
    void ListUserSchemes(rtl::TStringList& List) override;

    // Enables "overload", "Reintroduce" and "Implements"; editors showing the text rescan.
    bool D4syntax() const { return FD4syntax; }
    void SetD4syntax(bool Value) {
        if (Value == FD4syntax) return;
        FD4syntax = Value;
        ScanRulesChanged();
    }

    TteHighLightAttributes* AsmAttri() const { return FAsmAttri; }
    TteHighLightAttributes* CommentAttri() const { return FCommentAttri; }
    TteHighLightAttributes* IdentifierAttri() const { return FIdentifierAttri; }
    TteHighLightAttributes* KeyAttri() const { return FKeyAttri; }
    TteHighLightAttributes* NumberAttri() const { return FNumberAttri; }
    TteHighLightAttributes* SpaceAttri() const { return FSpaceAttri; }
    TteHighLightAttributes* StringAttri() const { return FStringAttri; }
    TteHighLightAttributes* SymbolAttri() const { return FSymbolAttri; }

    // Versions under HKEY_LOCAL_MACHINE, colours per version under HKEY_CURRENT_USER.
    static constexpr const char* IdeProductKey = "\\SOFTWARE\\Borland\\Delphi";

private:
    using TProc = void (*)(TtePasSyn&);
    void MakeMethodTables();
    void Scan();
    TteHighLightAttributes* KindAttribute(TPasTokenKind Kind) const;
    void CommentContinue();
    void StarCommentBody();
    void BraceCommentBody();
    void NullProc();
    void SpaceProc();
    void LineBreakProc();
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
    void UnknownProc();
    void SymbolProc();

    TProc FProcTable[256];
    TPasTokenKind FTokenID = TPasTokenKind::tkNull;
    TPasRangeState FRange = TPasRangeState::rsCode;
    bool FAsmStart = false;
    bool FD4syntax = true;
    TteHighLightAttributes *FAsmAttri, *FCommentAttri, *FIdentifierAttri, *FKeyAttri, *FNumberAttri, *FSpaceAttri,
        *FStringAttri, *FSymbolAttri;
};

}  // namespace syntax
